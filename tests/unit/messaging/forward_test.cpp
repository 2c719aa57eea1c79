// Forwarding stored messages: the order of the local copies and their completions, what a copy
// is (its own row, never a reply, the source's mentions), the recalled and unknown messages and
// targets left out, and the server's media copies stored and sent from the forward answer.
#include "database/recent_manager.h"
#include "messaging/message_pipeline.h"
#include "messaging_fixture.h"
#include "quorvane/json_coding.h"

namespace {
using namespace quorvane;
using qortest::kBob;
using qortest::kDave;
using qortest::kNews;
using qortest::kTeam;
using qortest::MessagingTest;

// One completion call.
struct Reported {
  bool success = false;
  std::optional<QorError> error;
  std::optional<ChatMessage> copy;
};

class Forward : public MessagingTest {
 protected:
  QorCompletion recorder() {
    return [this](bool ok, std::optional<QorError> error, ResultDict result) {
      Reported r{ok, std::move(error), std::nullopt};
      if (const auto* m = result.data<ChatMessage>()) r.copy = *m;
      reported.push_back(std::move(r));
    };
  }
  // A received text in bob's chat.
  void storeSource(const std::string& id, const std::string& text, double time) {
    storeReceivedText(kBob, id, text);
    auto m = db->object<Message>(id).value();
    m.messageTime = time;
    store(m);
  }
  void storeImageSource(const std::string& id, double time) {
    MediaMessage media;
    media.messageID = id;
    media.fileURL = "token-" + id + ".jpg";
    media.fileName = id + ".jpg";
    media.fileSize = 5;
    media.is_downloaded = 1;
    store(media);
    storeSource(id, "", time);
    auto m = db->object<Message>(id).value();
    m.msgType = "image";
    m.mediaMessage = id;
    store(m);
  }
  std::vector<Message> rowsOf(const std::string& chat) {
    return db->objects<Message>(database::Query("\"chatUserJid\" = ?", {chat}));
  }

  std::vector<Reported> reported;
};

TEST_F(Forward, TwoTextsToThreeChatsInChatMajorOrder) {
  storeSource("s1", "first", 1);
  storeSource("s2", "second", 2);
  // The team chat's last message is newer than the sources, older than now.
  storeReceivedText(kTeam, "team-last", "earlier");
  auto last = db->object<Message>("team-last").value();
  last.messageTime = 5;
  store(last);
  QorMessenger::insertOrUpdateRecentChat(kTeam, "team-last", false);
  connectAndLogin();
  const std::vector<std::string> targets = {kTeam, kNews, kBob};
  QorMessenger::composeForwardMessage({"s2", "s1"}, targets, recorder());

  ASSERT_EQ(reported.size(), 6u);  // all before the call returned
  for (std::size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    const auto& r = reported[i];
    ASSERT_TRUE(r.success);
    ASSERT_TRUE(r.copy);
    EXPECT_EQ(r.copy->chatUserJid, targets[i / 2]);
    EXPECT_EQ(r.copy->messageTextContent, i % 2 == 0 ? "first" : "second") << "the store's order";
    EXPECT_NE(r.copy->messageId, "s1");
    EXPECT_NE(r.copy->messageId, "s2");
    EXPECT_TRUE(r.copy->isMessageSentByMe);
    EXPECT_EQ(r.copy->senderUserJid, qortest::kMe);
    EXPECT_GT(r.copy->messageSentTime, 2) << "sent now, not at the source's time";
    const auto row = storedRow(r.copy->messageId);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->chatUserJid, targets[i / 2]);
    EXPECT_EQ(row->msgStatus, 1);
  }
  // Each copy went out (none for the broadcast) under its own id.
  const auto stanzas = sentMessages();
  ASSERT_EQ(stanzas.size(), 4u);
  EXPECT_NE(stanzas[0].find(reported[0].copy->messageId), std::string::npos);
  EXPECT_NE(stanzas[3].find(reported[5].copy->messageId), std::string::npos);
  // A copy becomes its chat's last message: it is sent now, not at its source's time.
  const auto recent = QorDatabaseController::shared().recentManager().getRecent(kTeam);
  ASSERT_TRUE(recent);
  EXPECT_TRUE(recent->lastMessageId == reported[0].copy->messageId ||
              recent->lastMessageId == reported[1].copy->messageId)
      << recent->lastMessageId;
}

TEST_F(Forward, WhatIsLeftOutAndWhatACopyKeeps) {
  storeSource("plain", "plain", 1);
  storeSource("recalled", "gone", 2);
  storeSource("reply", "answer", 3);
  auto recalled = db->object<Message>("recalled").value();
  recalled.isRecalled = true;
  store(recalled);
  auto reply = db->object<Message>("reply").value();
  reply.replyForMessageID = "plain";
  reply.mentionedUsersIds = json(R"(["m1","m3"])");
  store(reply);
  auto bob = db->object<Contact>(kBob).value();
  bob.isBlocked = true;  // forwarding does not check blocking
  store(bob);

  QorMessenger::composeForwardMessage({"recalled", "unknown", "reply", "plain"}, {kDave, kBob}, recorder());
  ASSERT_EQ(reported.size(), 2u) << "dave has no contact row; the recalled and unknown ids are left out";
  EXPECT_EQ(reported[0].copy->messageTextContent, "plain");
  const auto& copy = *reported[1].copy;
  EXPECT_EQ(copy.messageTextContent, "answer");
  EXPECT_EQ(copy.mentionedUsersIds, (std::vector<std::string>{"m1", "m3"}));
  EXPECT_FALSE(copy.replyParentChatMessage);
  EXPECT_EQ(storedRow(copy.messageId)->replyForMessageID, "");
  EXPECT_TRUE(rowsOf(kDave).empty());
  EXPECT_TRUE(sentMessages().empty()) << "offline: the copies wait for the resend";

  // Nothing to forward, or nowhere to: nothing at all.
  const auto rows = messageRows();
  QorMessenger::composeForwardMessage({}, {kBob}, recorder());
  QorMessenger::composeForwardMessage({"plain"}, {}, recorder());
  QorMessenger::composeForwardMessage({"recalled"}, {kBob}, recorder());
  EXPECT_EQ(reported.size(), 2u);
  EXPECT_EQ(messageRows(), rows);
}

TEST_F(Forward, MediaIsLeftToTheServer) {
  storeSource("text", "caption-less", 1);
  storeImageSource("pic", 2);
  // The forward request fails (nothing listens there): nothing is stored for the image, and the
  // completion hears only of the text.
  QorDefaults::setBaseURL("http://127.0.0.1:9/");
  QorMessenger::composeForwardMessage({"pic", "text"}, {kTeam}, recorder());
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported[0].copy->messageTextContent, "caption-less");
  EXPECT_EQ(rowsOf(kTeam).size(), 1u);
}

// A copy in the forward answer, as the forward request returns it.
ChatMessage answeredCopy(const std::string& id, const std::string& target, const std::string& token) {
  ChatMessage c;
  c.messageId = id;
  c.chatUserJid = target;
  c.messageType = MessageType::image;
  c.mediaChatMessage = std::make_shared<MediaChatMessage>();
  c.mediaChatMessage->mediaFileUrl = token;
  c.mediaChatMessage->mediaFileName = "pic.jpg";
  c.mediaChatMessage->mediaFileSize = 5;
  return c;
}

TEST_F(Forward, TheForwardAnswerStoresAndSendsEachCopyOnce) {
  connectAndLogin();
  const std::string a = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", b = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb",
                    c = "cccccccccccccccccccccccccccccccc";
  ResultDict answer;
  answer.setData(std::vector<ChatMessage>{answeredCopy(a, kBob, "new-a.jpg"), answeredCopy(b, kDave, "new-b.jpg"),
                                          answeredCopy(c, kTeam, "new-c.jpg")});
  QorMessenger::onForwardMediaResponse(true, answer);

  const auto stanzas = sentMessages();
  ASSERT_EQ(stanzas.size(), 2u) << "dave has no contact row: skipped, the next copy handled";
  EXPECT_NE(stanzas[0].find(a), std::string::npos);
  EXPECT_NE(stanzas[1].find(c), std::string::npos);
  const auto row = storedRow(a);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->chatUserJid, kBob);
  EXPECT_EQ(row->senderJid, qortest::kMe);
  EXPECT_EQ(db->object<MediaMessage>(a)->fileURL, "new-a.jpg");
  EXPECT_FALSE(storedRow(b));

  // The same answer again changes nothing stored and sends nothing.
  auto edited = db->object<Message>(a).value();
  edited.textContent = "kept";
  store(edited);
  QorMessenger::onForwardMediaResponse(true, answer);
  EXPECT_EQ(sentMessages().size(), 2u);
  EXPECT_EQ(storedRow(a)->textContent, "kept");

  // A failed request, or an answer without a list of copies, does nothing.
  const auto rows = messageRows();
  ResultDict wrong;
  wrong.setData(std::string("not copies"));
  QorMessenger::onForwardMediaResponse(false, answer);
  QorMessenger::onForwardMediaResponse(true, wrong);
  QorMessenger::onForwardMediaResponse(true, ResultDict());
  EXPECT_EQ(messageRows(), rows);
}

}  // namespace
