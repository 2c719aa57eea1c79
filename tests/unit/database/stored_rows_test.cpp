/*
 * Checks what rows hold when they are built, before anything is stored: initial field values,
 * generated keys and the pair made by Vcard::create. The first three tests use plain objects and
 * no fixture. The last one builds on DatabaseTest, since it sets the jid and name that a new
 * Message copies into its sender fields.
 */
#include <regex>
#include <set>

#include "database_fixture.h"

namespace qordbtest {
namespace {

TEST(StoredRows, NewRowsCarryTheirInitialValues) {
  Message m;
  EXPECT_FALSE(m.messageID);
  EXPECT_EQ(m.senderJid, "");
  EXPECT_EQ(m.senderProfileName, "");
  EXPECT_TRUE(m.isOutgoing);
  EXPECT_EQ(m.msgType, "text");
  EXPECT_EQ(m.msgStatus, 1);
  EXPECT_EQ(m.type, "singlechat");
  EXPECT_GT(m.messageTime, 1.6e15);
  EXPECT_GE(m.messageServerTime, m.messageTime);
  EXPECT_FALSE(m.isStored());

  MediaMessage media;
  EXPECT_EQ(media.mediaDownloadStatus, 4);
  EXPECT_EQ(media.audioType, "file");
  EXPECT_EQ(media.mediaUploadStatus, 0);

  Contact contact;
  EXPECT_TRUE(contact.isSyncNeeded);
  EXPECT_EQ(contact.activeType, "local");
  EXPECT_EQ(contact.type, "singleChat");
  // The optional is present and holds an empty string, unlike messageID above, which is absent.
  // ASSERT stops the test before the next line would dereference an empty optional.
  ASSERT_TRUE(contact.colorCode);
  EXPECT_EQ(*contact.colorCode, "");

  OfflineReceipt offline;
  EXPECT_EQ(offline.currentStatus, 1);
  EXPECT_EQ(offline.senderJid, "");
  EXPECT_EQ(OfflineAction().action, "clear_message");
  EXPECT_GT(WebLogin().loginTime, 1.6e15);
}

TEST(StoredRows, GeneratedKeysAreFreshAndWellFormed) {
  const std::regex uuid("[0-9a-f]{32}");
  const std::regex objectId("[0-9a-f]{24}");
  // A set drops duplicates, so the sizes prove freshness: 50 rounds give 50 receipt ids and 2 x 50
  // = 100 status ids. Both status types share one set, so a clash between them would show too.
  std::set<std::string> receipts, statuses;
  for (int i = 0; i < 50; ++i) {
    Receipt r;
    EXPECT_TRUE(std::regex_match(r.receiptId, uuid)) << r.receiptId;
    receipts.insert(r.receiptId);
    UserStatus s;
    UserBusyStatus b;
    EXPECT_TRUE(std::regex_match(s.statusId.stringValue(), objectId));
    statuses.insert(s.statusId.stringValue());
    statuses.insert(b.statusId.stringValue());
  }
  EXPECT_EQ(receipts.size(), 50u);
  EXPECT_EQ(statuses.size(), 100u);
  auto id = ObjectId::generate();
  EXPECT_EQ(ObjectId::fromString(id.stringValue()), id);
  EXPECT_FALSE(ObjectId::fromString("xyz"));
  // The length of 24 is right here, but "zz" is not hexadecimal, so length alone must not be
  // enough.
  EXPECT_FALSE(ObjectId::fromString("zz2b9e04d1a34f6b8e5a0c93"));
}

TEST(StoredRows, VcardCreateLinksANewPrivacyRowOfTheSameJid) {
  auto [card, privacy] = Vcard::create("u1@example.com");
  EXPECT_EQ(card.jid, "u1@example.com");
  EXPECT_EQ(privacy.jid, "u1@example.com");
  EXPECT_EQ(card.privacy, "u1@example.com");
  EXPECT_FALSE(privacy.profileImageFlag || privacy.mobileNumberFlag || privacy.lastSeenFlag || privacy.statusFlag ||
               privacy.presenceFlag);
  EXPECT_EQ(card.name, "");
}

}  // namespace
}  // namespace qordbtest

namespace qordbtest {
namespace {

using StoredRowsWithSettings = DatabaseTest;

TEST_F(StoredRowsWithSettings, NewMessagesCarryTheCurrentUser) {
  QorDefaults::setMyJid("me@example.com");
  QorDefaults::setMyName("Me");
  Message m;
  EXPECT_EQ(m.senderJid, "me@example.com");
  EXPECT_EQ(m.senderProfileName, "Me");
  QorDefaults::setMyJid("");
  QorDefaults::setMyName("");
  EXPECT_EQ(Message().senderJid, "");
}

}  // namespace
}  // namespace qordbtest
