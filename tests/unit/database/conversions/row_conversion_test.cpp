// Recent, contact, member, receipt, tag, search and report rows to their records.
#include <gtest/gtest.h>

#include "database/database_utils.h"
#include "quorvane/qor_utils_misc.h"
#include "support/chat_db_fixture.h"

using namespace quorvane;
using qortest::kMe;

namespace {

const std::string kAnn = "ann@chat.example";
const std::string kBob = "bob@chat.example";
const std::string kGroup = "team@mix.chat.example";

// Returns an unsaved row. Status, type and parts are left for the test to set, and the text is
// "text " plus the id, which the tests below expect.
Message message(const std::string& id, const std::string& chat, const std::string& sender) {
  Message m;
  m.messageID = id;
  m.chatUserJid = chat;
  m.senderJid = sender;
  m.textContent = "text " + id;
  // Sixteen digits, still below 2^53 and so exact in a double. The report test relies on the last
  // three digits being other than zero to show that they are cut off.
  m.messageTime = 1709460300123456.0;
  return m;
}

// A recent chat row holds only ids: its contact is found by JID and its last message by message
// id. Tests therefore store those rows first and then convert.
class RowConversion : public qortest::ChatDbTest {
 protected:
  // Passing no id means a chat without a last message. The time 42 is far from any message time,
  // so a mix-up between the two would show.
  Recent recent(const std::string& jid, std::optional<std::string> last) {
    Recent r;
    r.jid = jid;
    r.contact = jid;
    r.lastMessage = std::move(last);
    r.time = 42;
    return r;
  }
};

// ---- recent chats ----

struct RecentCase {
  const char* name;
  // Both go to the contact row: the first decides saved and deleted, the second the chat kind.
  std::string activeType, type;
  std::int64_t unreadCount;
  bool unreadStatus;
  std::optional<std::string> lastSender;      // absent: no last message
  std::optional<std::string> mentionBytes;    // absent: no bytes
  // expected
  bool unread, sentByMe, saved, deleted, isGroup, mentioned;
  std::vector<std::string> mentions;
};

TEST_F(RowConversion, RecentChatTable) {
  const std::vector<RecentCase> cases = {
      {"no last message", "live", "singlechat", 0, false, std::nullopt, std::nullopt, false, false, true, false, false,
       false, {}},
      {"unread mark without a count counts as unread", "local", "singlechat", 0, true, kAnn, std::nullopt, true, false,
       false, false, false, false, {}},
      {"unread count", "live", "singlechat", 3, false, kMe, std::nullopt, true, true, true, false, false, false, {}},
      {"deleted peer", "deleted", "singlechat", 0, false, kAnn, std::nullopt, false, false, false, true, false, false,
       {}},
      {"group, somebody else mentioned", "unknown", "groupchat", 0, false, kBob, R"(["bob"])", false, false, false,
       false, true, true, {"bob"}},
      {"broadcast is not a group", "unknown", "broadcast", 0, false, kMe, R"([])", false, true, false, false, false,
       false, {}},
      {"unreadable mention bytes", "live", "singlechat", 0, false, kAnn, "{", false, false, true, false, false, false,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case reuses the same JID and message id, so everything is removed first; otherwise a
    // last message from an earlier case could still be found.
    db->writeData([&] { db->deleteAll(); });
    storeContact(kAnn, "Ann", "annie", c.activeType, c.type);
    std::optional<std::string> last;
    if (c.lastSender) {
      Message m = message("last", kAnn, *c.lastSender);
      // Status, type and the recalled mark are set to values other than a plain message's, so the
      // checks below prove that they were read from this row.
      m.msgStatus = 4;
      m.msgType = "image";
      m.isRecalled = true;
      if (c.mentionBytes) m.mentionedUsersIds = json(*c.mentionBytes);
      store(m);
      last = "last";
    }
    Recent r = recent(kAnn, last);
    r.unreadCount = c.unreadCount;
    r.unreadStatus = c.unreadStatus;
    r.isArchive = true;
    RecentChat out = DatabaseUtils::getRecentChat(*db, r);
    EXPECT_EQ(out.jid, kAnn);
    EXPECT_EQ(out.profileName, "Ann");
    EXPECT_EQ(out.nickName, "annie");
    EXPECT_EQ(out.profileImage, std::optional<std::string>(""));
    EXPECT_EQ(out.profileType, fromRaw<ChatType>(c.type).value());
    EXPECT_EQ(out.lastMessageTime, 42);  // the row's time, never the message's
    EXPECT_TRUE(out.isChatArchived);
    EXPECT_EQ(out.isConversationUnRead, c.unread);
    EXPECT_EQ(out.isLastMessageSentByMe, c.sentByMe);
    EXPECT_EQ(out.isItSavedContact, c.saved);
    EXPECT_EQ(out.isDeletedUser, c.deleted);
    EXPECT_EQ(out.isGroup, c.isGroup);
    EXPECT_FALSE(out.isBroadCast);
    EXPECT_EQ(out.isMentionedUser, c.mentioned);
    EXPECT_EQ(out.mentionedUsersIds, c.mentions);
    if (c.lastSender) {
      EXPECT_EQ(out.lastMessageId, "last");
      EXPECT_EQ(out.lastMessageContent, "text last");
      EXPECT_EQ(out.lastMessageStatus, MessageStatus::seen);
      EXPECT_EQ(out.lastMessageType, MessageType::image);
      EXPECT_TRUE(out.isLastMessageRecalledByUser);
    } else {
      // Without a last message the texts are empty, but status and type are unset, which keeps "no
      // message" apart from a default value.
      EXPECT_EQ(out.lastMessageId, "");
      EXPECT_EQ(out.lastMessageContent, "");
      EXPECT_FALSE(out.lastMessageStatus);
      EXPECT_FALSE(out.lastMessageType);
    }
  }
}

TEST_F(RowConversion, RecentPageMatchesRowByRowAndNoUserMeansNotSentByMe) {
  storeContact(kAnn, "Ann", "a");
  storeContact(kBob, "Bob", "b", "deleted");
  storeContact(kGroup, "Team", "", "unknown", "groupchat");
  store(message("m1", kAnn, kMe));
  store(message("m2", kGroup, kBob));
  // The last row has neither a contact nor a stored message, so the comparison also covers a chat
  // whose two links lead nowhere.
  std::vector<Recent> rows = {recent(kAnn, "m1"), recent(kBob, std::nullopt), recent(kGroup, "m2"),
                              recent("x@chat.example", "gone")};
  auto page = DatabaseUtils::getRecentChats(*db, rows);
  ASSERT_EQ(page.size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    RecentChat one = DatabaseUtils::getRecentChat(*db, rows[i]);
    EXPECT_EQ(encodeJson(page[i]), encodeJson(one)) << i;
  }
  EXPECT_TRUE(page[0].isLastMessageSentByMe);

  // This changes a setting that the conversions read, so it comes after the page checks. The same
  // row that counted as sent by me must no longer do so.
  QorDefaults::setMyXmppUsername("");  // nobody signed in
  EXPECT_FALSE(DatabaseUtils::getRecentChat(*db, rows[0]).isLastMessageSentByMe);
}

// ---- profiles ----

TEST_F(RowConversion, ProfilesFullAndCardOnly) {
  // This one call creates the card, contact and privacy rows that are read back below. The full
  // profile is put together from all three.
  storeContact(kAnn, "Ann", "annie", "live");
  Vcard v = db->object<Vcard>(kAnn).value();
  v.imageId = "img";
  v.thumbImageId = "th";
  v.status = "busy";
  v.email = "a@b.c";
  v.mobileNumber = "+911";
  v.createdAt = 7;
  store(v);
  UserPrivacy p = db->object<UserPrivacy>(kAnn).value();
  // Only three flags are switched on. The last-seen and mobile number flags must stay false, which
  // would reveal flags copied to the wrong place.
  p.profileImageFlag = p.statusFlag = p.presenceFlag = true;
  store(p);
  Contact c = db->object<Contact>(kAnn).value();
  c.colorCode = "#123";
  c.isMute = c.isBlockedMe = c.isBlockedByAdmin = true;
  // Sync is turned off because the default is true, as the card-only profile below shows; leaving
  // it on would prove nothing.
  c.isSyncNeeded = false;
  store(c);

  ProfileDetails full = DatabaseUtils::getProfileDetails(*db, c);
  EXPECT_EQ(full.jid, kAnn);
  EXPECT_EQ(full.name, "Ann");
  EXPECT_EQ(full.nickName, "annie");
  EXPECT_EQ(full.image, "img");
  EXPECT_EQ(full.thumbImage, "th");
  EXPECT_EQ(full.status, "busy");
  EXPECT_EQ(full.email, "a@b.c");
  EXPECT_EQ(full.mobileNumber, "+911");
  EXPECT_EQ(full.colorCode, "#123");
  EXPECT_EQ(full.groupCreatedTime, 7);
  EXPECT_TRUE(full.isMuted);
  EXPECT_FALSE(full.isBlocked);
  EXPECT_TRUE(full.isBlockedMe);
  EXPECT_TRUE(full.isBlockedByAdmin);
  EXPECT_FALSE(full.isSyncNeeded);
  EXPECT_TRUE(full.isItSavedContact);
  EXPECT_EQ(full.contactType, ContactType::live);
  EXPECT_EQ(full.profileChatType, ChatType::singleChat);
  EXPECT_TRUE(full.imagePrivacyFlag);
  EXPECT_TRUE(full.statusPrivacyFlag);
  EXPECT_FALSE(full.lastSeenPrivacyFlag);
  EXPECT_FALSE(full.mobileNUmberPrivacyFlag);

  // This form takes the card and contact directly and uses no database. From the contact it takes
  // the admin block and the contact type; colour and mute are ignored although both are set. The
  // third argument becomes isGroupAdmin.
  ProfileDetails card = DatabaseUtils::getProfileDetails(v, c, true);
  EXPECT_EQ(card.name, "Ann");
  EXPECT_EQ(card.image, "img");
  EXPECT_EQ(card.mobileNumber, "+911");
  EXPECT_TRUE(card.isGroupAdmin);
  EXPECT_TRUE(card.isBlockedByAdmin);
  EXPECT_EQ(card.contactType, ContactType::live);
  EXPECT_EQ(card.colorCode, "");  // the rest keeps the defaults
  EXPECT_FALSE(card.isMuted);
  EXPECT_FALSE(card.imagePrivacyFlag);
  EXPECT_FALSE(card.isItSavedContact);
  EXPECT_TRUE(card.isSyncNeeded);

  // A local contact is not saved; a group row gives the group chat kind.
  storeContact(kBob, "Bob", "", "local");
  storeContact(kGroup, "Team", "", "unknown", "groupchat");
  auto list = DatabaseUtils::getProfileDetailsList(*db, db->objects<Contact>());
  ASSERT_EQ(list.size(), 3u);
  // Converting as a list must give the same record as converting alone. The checks by index expect
  // the contacts in the order Ann, Bob, group.
  EXPECT_EQ(encodeJson(list[0]), encodeJson(full));
  EXPECT_FALSE(list[1].isItSavedContact);
  EXPECT_EQ(list[1].contactType, ContactType::local);
  EXPECT_EQ(list[2].profileChatType, ChatType::groupChat);
}

// ---- members, receipts, tags, search ----

TEST_F(RowConversion, MemberReceiptsTagsAndSearch) {
  GroupMember gm;
  gm.groupMemberId = "gid-ann";
  gm.memberJid = kAnn;
  gm.memberItemId = "item";
  gm.isAdminMember = true;
  GroupParticipantDetail d = DatabaseUtils::getGroupParticipantDetail(gm);
  EXPECT_EQ(d.groupMemberId, "gid-ann");
  // No group was set on the member, and the record keeps that as unset instead of turning it into
  // an empty text.
  EXPECT_FALSE(d.groupJid);
  EXPECT_EQ(d.memberJid, kAnn);
  EXPECT_EQ(d.memberItemId, "");  // not copied
  EXPECT_TRUE(d.isAdminMember);
  EXPECT_FALSE(d.profileDetail);

  storeContact(kAnn, "Ann", "annie");
  Receipt r;
  r.receiptId = "r1";
  r.userJid = kAnn;
  r.messageId = "m1";
  r.broadcastMessageID = "b1";
  r.sentTime = 1;
  r.acknowledgeTime = 2;
  r.receivedTime = 3;
  r.seenTime = 4;
  // Four different times make a wrong pick visible. Received shares the time of delivered, 3,
  // while a status without a time of its own, or one outside the enumeration, gives 0.
  const std::vector<std::pair<MessageStatus, double>> times = {
      {MessageStatus::sent, 1},     {MessageStatus::acknowledge, 2}, {MessageStatus::delivered, 3},
      {MessageStatus::seen, 4},     {MessageStatus::received, 3},    {MessageStatus::notAcknowledged, 0},
      {static_cast<MessageStatus>(9), 0}};
  for (auto [status, time] : times) {
    SCOPED_TRACE(toRaw(status));
    MessageReceipt mr = DatabaseUtils::getMessageReceipt(*db, r, status);
    EXPECT_EQ(mr.messageId, "m1");
    EXPECT_EQ(mr.time, time);
    ASSERT_TRUE(mr.profileDetails);
    EXPECT_EQ(mr.profileDetails->name, "Ann");
  }
  r.userJid = "nobody@chat.example";
  // An unknown user leaves only the profile out; the receipt is still returned.
  EXPECT_FALSE(DatabaseUtils::getMessageReceipt(*db, r, MessageStatus::seen).profileDetails);

  DeliveryReceipt dr = DatabaseUtils::getDeliveryReceipt(r);
  EXPECT_EQ(dr.receiptId, "r1");
  EXPECT_EQ(dr.broadcastMessageID, "b1");
  EXPECT_EQ(dr.sentTime, 1);
  EXPECT_EQ(dr.seenTime, 4);

  ChatTags tag;
  tag.tagId = "t";
  tag.tagname = "Work";
  tag.isRecommentedTag = true;
  tag.memberIdList = json(R"(["a","b"])");
  ChatTagsModel tm = DatabaseUtils::getChatTagsModel(tag);
  EXPECT_EQ(tm.tagId, "t");
  EXPECT_EQ(tm.tagname, "Work");
  EXPECT_FALSE(tm.taginfo);
  EXPECT_TRUE(tm.isRecommentedTag);
  EXPECT_EQ(tm.memberIdList, (std::vector<std::string>{"a", "b"}));
  // One unreadable list empties the result, just as a missing one does, so numbers are not turned
  // into texts.
  tag.memberIdList = json("[1,2]");
  EXPECT_TRUE(DatabaseUtils::getChatTagsModel(tag).memberIdList.empty());
  tag.memberIdList.reset();
  EXPECT_TRUE(DatabaseUtils::getChatTagsModel(tag).memberIdList.empty());

  auto hits = DatabaseUtils::getSearchMessages({message("m1", kAnn, kMe), message("m2", kBob, kBob)});
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[1].chatUserJid, kBob);
  EXPECT_EQ(hits[1].messageId, "m2");
}

// ---- report ----

TEST_F(RowConversion, ReportBody) {
  // No messages means no report at all, not a report with an empty list.
  EXPECT_FALSE(DatabaseUtils::getReportMessage(*db, {}));

  // Needed for the caption of C: the mention "bob" is resolved to this contact, and the profile
  // name "Bob" is used, not the nickname.
  storeContact(kBob, "Bob", "bobby");
  Message a = message("A", kAnn, kAnn);
  a.messageTime = 1709460300123456.0;  // 16 integer digits: the first 13 remain
  Message b = message("B", kAnn, kMe);
  b.msgType = "image";  // no media part: its text and no file name
  b.messageTime = 1709460300123.9;  // 13 digits kept, fraction cut
  Message c = message("C", kAnn, kAnn);
  c.msgType = "video";
  c.mediaMessage = "C";
  // For a video the caption is reported in place of the text, so this must not appear in the
  // result.
  c.textContent = "ignored";
  c.messageTime = 5;
  MediaMessage media;
  media.messageID = "C";
  // The "@[?]" mark is where a mentioned name goes; with the list ["bob"] the caption becomes "see
  // @Bob".
  media.caption = "see @[?]";
  media.fileName = "clip.mp4";
  store(media);
  c.mentionedUsersIds = json(R"(["bob"])");
  Message d = message("D", kAnn, kAnn);
  d.msgType = "file";
  d.mediaMessage = "C";  // a document reports its text, with the part's file name
  // The fraction is cut toward zero, so -7.9 gives "-7"; rounding down would give "-8". A number
  // this short has no further digits removed.
  d.messageTime = -7.9;

  auto report = DatabaseUtils::getReportMessage(*db, {a, b, c, d});
  ASSERT_TRUE(report);
  // The sender side is the bare user name, while the other side is the full JID of the chat the
  // messages belong to.
  EXPECT_EQ(report->from, "me");
  EXPECT_EQ(report->to, kAnn);
  EXPECT_EQ(report->chatType, "singlechat");
  ASSERT_EQ(report->data.size(), 4u);
  struct Expect {
    std::string id, message, type, file, timestamp, publisher;
  };
  // Rows go in as A, B, C, D and come out the other way round, which for these times is also the
  // earliest first. A and B end with the same timestamp: one loses three digits, the other only
  // its fraction.
  const std::vector<Expect> expected = {
      {"D", "text D", "file", "clip.mp4", "-7", kAnn},
      {"C", "see @Bob", "video", "clip.mp4", "5", kAnn},
      {"B", "text B", "image", "", "1709460300123", kMe},
      {"A", "text A", "text", "", "1709460300123", kAnn},
  };
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].id);
    const auto& got = report->data[i];
    EXPECT_EQ(got.msgId, expected[i].id);
    EXPECT_EQ(got.message, expected[i].message);
    EXPECT_EQ(got.msgType, expected[i].type);
    EXPECT_EQ(got.filename, expected[i].file);
    EXPECT_EQ(got.timestamp, expected[i].timestamp);
    EXPECT_EQ(got.publisherId, expected[i].publisher);
  }
}

}  // namespace
