#include <gtest/gtest.h>
#include <sqlite3.h>

#include "store_fixture.h"

using namespace quorvane;
using qortest::kAlice;
using qortest::kBob;
using qortest::kGroup;
using qortest::kMe;

namespace {

class MessageStoreTest : public qortest::StoreTest {};

TEST_F(MessageStoreTest, SavingAgainCopiesOnlyTheFourFields) {
  auto m = message("m1", kAlice, 100);
  quorvane::MediaMessage media;
  media.caption = "cap";
  save(m, {media, std::nullopt, std::nullopt});
  messages().updateFavouriteStatus("m1", true);
  messages().updateMessageStatus("m1", std::nullopt, MessageStatus::seen);

  auto again = message("m1", kBob, 999);
  again.isRecalled = true;
  again.isDeleted = true;
  again.replyForMessageID = "m0";
  again.textContent = "edited";
  again.msgStatus = 0;
  EXPECT_FALSE(messages().saveMessage(again));

  auto r = row("m1");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->isRecalled);
  EXPECT_TRUE(r->isDeleted);
  EXPECT_EQ(r->replyForMessageID, "m0");
  EXPECT_EQ(r->textContent, "edited");
  EXPECT_EQ(r->chatUserJid, kAlice);
  EXPECT_EQ(r->messageTime, 100);
  EXPECT_EQ(r->msgStatus, 4);
  EXPECT_TRUE(r->isFavorite);
  ASSERT_EQ(r->mediaMessage, "m1");
  EXPECT_EQ(db->object<MediaMessage>("m1")->caption, "cap");
}

TEST_F(MessageStoreTest, SavingReplacesAPartLeftByHardRemoval) {
  quorvane::MediaMessage old;
  old.caption = "old";
  save(message("m1", kAlice, 1), {old, std::nullopt, std::nullopt});
  messages().deleteMessage("m1");
  ASSERT_TRUE(db->object<MediaMessage>("m1")) << "hard removal leaves the part";
  quorvane::MediaMessage fresh;
  fresh.caption = "new";
  EXPECT_TRUE(messages().saveMessage(message("m1", kAlice, 2), {fresh, std::nullopt, std::nullopt}));
  EXPECT_EQ(db->object<MediaMessage>("m1")->caption, "new");
  EXPECT_EQ(row("m1")->mediaMessage, "m1");
}

TEST_F(MessageStoreTest, SavingReportsAWriteThatDidNotCommit) {
  // Another connection makes every insert of a message fail: the message must not count as saved.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open((tmp.path() / "chat.sqlite").c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other,
                         "CREATE TRIGGER refuse BEFORE INSERT ON \"Message\" BEGIN SELECT RAISE(ABORT, 'disk full'); END",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  quorvane::MediaMessage part;
  EXPECT_FALSE(messages().saveMessage(message("m1", kAlice, 1), {part, std::nullopt, std::nullopt}));
  EXPECT_FALSE(row("m1"));
  EXPECT_FALSE(db->object<MediaMessage>("m1")) << "nothing half written";
  sqlite3_exec(other, "DROP TRIGGER refuse", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  EXPECT_TRUE(messages().saveMessage(message("m1", kAlice, 1)));
}

TEST_F(MessageStoreTest, StatusRules) {
  struct Case {
    const char* name;
    std::int64_t stored;
    bool group;
    std::optional<std::string> from;
    MessageStatus next;
    std::int64_t expected;
  } cases[] = {
      {"seen is final", 4, false, std::nullopt, MessageStatus::delivered, 4},
      {"seen is final for received", 4, false, std::nullopt, MessageStatus::received, 4},
      {"delivered goes back to acknowledge", 3, false, std::nullopt, MessageStatus::acknowledge, 2},
      {"sent to seen", 1, false, std::nullopt, MessageStatus::seen, 4},
      {"same status", 2, false, std::nullopt, MessageStatus::acknowledge, 2},
      {"group status by my own JID ignored", 2, true, kMe, MessageStatus::delivered, 2},
      {"group status by a member applies", 2, true, kBob, MessageStatus::delivered, 3},
      {"one-to-one status by my JID applies", 2, false, kMe, MessageStatus::delivered, 3},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::string id = "s" + std::to_string(n++);
    auto m = c.group ? groupMessage(id, kMe, 1) : message(id, kAlice, 1, true);
    m.msgStatus = c.stored;
    save(m);
    messages().updateMessageStatus(id, c.from, c.next);
    EXPECT_EQ(row(id)->msgStatus, c.expected) << c.name;
  }
  messages().updateMessageStatus("missing", std::nullopt, MessageStatus::seen);
  EXPECT_FALSE(row("missing"));
}

TEST_F(MessageStoreTest, GroupStatusFromReceipts) {
  EXPECT_EQ(messages().getGroupMessageStatus("g0"), MessageStatus::seen) << "no receipts";
  receipts().addReceiptsForTheMessage("g1", {kAlice}, MessageStatus::sent, 1);
  receipts().addReceiptsForTheMessage("g1", {kBob}, MessageStatus::sent, 1);
  EXPECT_EQ(messages().getGroupMessageStatus("g1"), MessageStatus::notAcknowledged);
  receipts().updateReceiptsTime("g1", MessageStatus::acknowledge, 2);
  EXPECT_EQ(messages().getGroupMessageStatus("g1"), MessageStatus::acknowledge);
  receipts().updateReceiptStatus("g1", kAlice, MessageStatus::delivered, 3);
  EXPECT_EQ(messages().getGroupMessageStatus("g1"), MessageStatus::acknowledge);
  receipts().updateReceiptStatus("g1", kBob, MessageStatus::delivered, 3);
  EXPECT_EQ(messages().getGroupMessageStatus("g1"), MessageStatus::delivered);
  receipts().updateReceiptStatus("g1", kAlice, MessageStatus::seen, 4);
  receipts().updateReceiptStatus("g1", kBob, MessageStatus::seen, 4);
  EXPECT_EQ(messages().getGroupMessageStatus("g1"), MessageStatus::seen);
}

TEST_F(MessageStoreTest, MediaTransferWriters) {
  save(message("t1", kAlice, 1));  // no media part: every writer leaves it alone
  quorvane::MediaMessage part;
  save(message("m1", kAlice, 1), {part, std::nullopt, std::nullopt});
  auto media = [&] { return *db->object<MediaMessage>("m1"); };

  messages().updateMediaProgress("m1", 40.5f);
  messages().updateMediaProgress("m1", 70.0f);
  EXPECT_EQ(media().progessValue, 70.0);
  EXPECT_EQ(media().oldProgessValue, 40.5);
  EXPECT_EQ(media().is_uploading, 0);

  messages().updateMediaUploaded("m1", "https://files/x");
  EXPECT_EQ(media().is_uploading, 1);
  EXPECT_EQ(media().progessValue, 100);
  EXPECT_EQ(media().oldProgessValue, 40.5);
  EXPECT_EQ(media().mediaUploadStatus, 2);
  EXPECT_EQ(media().fileURL, "https://files/x");
  EXPECT_EQ(media().mediaDownloadStatus, 4);

  messages().updateMediaDownloaded("m1", "x.jpg", "/local/x.jpg");
  EXPECT_EQ(media().is_uploading, 0);
  EXPECT_EQ(media().is_downloaded, 1);
  EXPECT_EQ(media().mediaDownloadStatus, 6);
  EXPECT_EQ(media().mediaUploadStatus, 2);
  EXPECT_EQ(media().localFileURL, "/local/x.jpg");
  EXPECT_EQ(media().fileName, "x.jpg");

  messages().updateMediaStatus("m1", std::nullopt, std::nullopt);
  EXPECT_EQ(media().mediaUploadStatus, 0);
  EXPECT_EQ(media().mediaDownloadStatus, 0);
  messages().updateMediaStatus("m1", 1, 5);
  EXPECT_EQ(media().mediaUploadStatus, 1);
  EXPECT_EQ(media().mediaDownloadStatus, 5);

  messages().resetMediaTransfer("m1", true);
  EXPECT_EQ(media().mediaUploadStatus, 3);
  EXPECT_EQ(media().mediaDownloadStatus, 4);
  EXPECT_EQ(media().progessValue, 0);
  EXPECT_EQ(media().oldProgessValue, 0);
  EXPECT_EQ(media().is_downloaded, 0);
  messages().resetMediaTransfer("m1", false);
  EXPECT_EQ(media().mediaUploadStatus, 0);

  messages().updateMediaUploaded("t1", "u");
  EXPECT_FALSE(row("t1")->mediaMessage);
}

TEST_F(MessageStoreTest, TextTranslationFavourites) {
  save(message("m1", kAlice, 1));
  save(message("m2", kBob, 2));
  messages().updateTranslatedMessage("m1", "hola");
  messages().updateTextContent("m1", "new text");
  EXPECT_TRUE(row("m1")->isTranslated);
  EXPECT_EQ(row("m1")->textTranslationMessage, "hola");
  EXPECT_EQ(row("m1")->textContent, "new text");
  messages().updateFavouriteStatus("m1", true);
  messages().updateFavouriteStatus("m2", true);
  messages().clearAllFavourites();
  EXPECT_FALSE(row("m1")->isFavorite);
  EXPECT_FALSE(row("m2")->isFavorite);
}

TEST_F(MessageStoreTest, SingleReadsNeedTheSenderOrChatContact) {
  storeContact(kAlice, "Alice", "al");
  storeContact(kGroup, "Team", "team", "live", "groupchat");
  save(message("a1", kAlice, 1));
  save(message("b1", kBob, 1));
  save(groupMessage("g1", kBob, 2));    // sender without contact
  save(groupMessage("g2", kAlice, 3));  // sender with contact
  save(groupMessage("g3", kMe, 4));     // own message: my JID has no contact row, and needs none

  auto a = messages().getMessage("a1");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->senderUserName, "Alice");
  EXPECT_TRUE(messages().getMessageDetail("a1"));
  EXPECT_TRUE(messages().getMessageBody("a1"));
  EXPECT_FALSE(messages().getMessage("b1"));
  EXPECT_FALSE(messages().getMessage("g1"));
  EXPECT_TRUE(messages().getMessage("g2"));
  const auto own = messages().getMessage("g3");
  ASSERT_TRUE(own) << "the user is a known sender without a contact row";
  EXPECT_TRUE(own->isMessageSentByMe);
  EXPECT_FALSE(messages().getMessage("none"));
}

TEST_F(MessageStoreTest, LastMessageSkipsSentAndTakesTheLaterOfEqualTimes) {
  EXPECT_EQ(messages().getLastMessageId(kAlice), "");
  auto sent = message("s1", kAlice, 500, true);
  sent.msgStatus = 1;
  save(sent);
  EXPECT_EQ(messages().getLastMessageId(kAlice), "") << "only `sent` messages";
  save(message("m1", kAlice, 100));
  save(message("m2", kAlice, 300));
  save(message("m3", kAlice, 300));
  auto deleted = message("m0", kAlice, 200);
  deleted.isDeleted = true;
  save(deleted);
  EXPECT_EQ(messages().getLastMessageId(kAlice), "m3");
  messages().markMessagesDeleted({"m3"});
  EXPECT_EQ(messages().getLastMessageId(kAlice), "m3") << "deleted rows count";
}

}  // namespace
