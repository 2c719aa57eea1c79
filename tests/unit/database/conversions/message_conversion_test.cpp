// Stored message rows to ChatMessage and its payloads: scenario tables, rows in, records out.
#include <gtest/gtest.h>

#include "database/database_utils.h"
#include "support/chat_db_fixture.h"

using namespace quorvane;
using qortest::kMe;
using qortest::kMyName;

namespace {

const std::string kAnn = "ann@chat.example";
const std::string kBob = "bob@chat.example";
const std::string kGroup = "team@mix.chat.example";

// Builds a row in memory only; nothing reaches the database until a test calls store. The text is
// made from the id, so row("p", ...) holds "text of p", and later expectations rely on that.
Message row(const std::string& id, const std::string& chat, const std::string& sender, const std::string& type = "singlechat") {
  Message m;
  m.messageID = id;
  m.chatUserJid = chat;
  m.senderJid = sender;
  m.type = type;
  // A whole number below 2^53, so a double holds it exactly and equality checks on it are sound.
  m.messageTime = 1709460300000000.0;
  m.textContent = "text of " + id;
  return m;
}

// One call to convert turns a row into three results: chatMessage for display, and messageDetail
// and messageBody as payloads. Parts such as media are separate rows that the message names by id,
// so a test has to store them before it converts.
class MessageConversion : public qortest::ChatDbTest {
 protected:
  // The contact row is handed in rather than looked up here, which lets a test pair a message with
  // no row or with somebody else's.
  DatabaseUtils::ChatMessageConversion convert(const Message& m, std::optional<Contact> peer = std::nullopt) {
    return DatabaseUtils::getChatMessage(*db, m, peer);
  }
  std::optional<Contact> contact(const std::string& jid) { return db->object<Contact>(jid); }
};

// ---- sender names by chat kind ----

struct SenderCase {
  const char* name;
  std::string type;
  std::string sender;
  std::string peerRow;  // the contact row passed in ("" for none)
  std::string userName, nickName;
  // Expected flags. The deleted flag is later compared with a set optional, so a result that
  // leaves it unset fails even where false is expected.
  bool saved, deleted, byMe;
};

// Which names are used depends on the chat kind. A one-to-one chat takes them from the contact row
// passed in, even for my own messages; a group takes them from the sender's own stored row; a
// broadcast takes them from neither and names only me.
TEST_F(MessageConversion, SenderNamesByChatKind) {
  storeContact(kAnn, "Ann", "annie", "live");
  storeContact(kBob, "Bob", "bobby", "live");
  storeContact("gone@chat.example", "Gone", "g", "deleted");
  // The group cases pass Ann's row on purpose. With Bob as sender the result must still be "Bob"
  // and "bobby", which shows that the passed row is ignored and the sender is looked up in the
  // database.
  const std::vector<SenderCase> cases = {
      {"one-to-one sent by me carries the peer's names", "singlechat", kMe, kAnn, "Ann", "annie", true, false, true},
      {"one-to-one received without a contact row", "singlechat", kAnn, "", "", "", false, false, false},
      {"one-to-one with a deleted peer", "singlechat", "gone@chat.example", "gone@chat.example", "Gone", "g", false,
       true, false},
      {"one-to-one sent by me without a row keeps my name", "singlechat", kMe, "", kMyName, kMyName, false, false, true},
      {"group sent by me", "groupchat", kMe, kAnn, kMyName, kMyName, false, false, true},
      {"group member with a row", "groupchat", kBob, kAnn, "Bob", "bobby", true, false, false},
      {"group member without a row", "groupchat", "nobody@chat.example", kAnn, "", "", false, false, false},
      {"broadcast ignores the contact row", "broadcast", kAnn, kAnn, "", "", false, false, false},
      {"broadcast sent by me", "broadcast", kMe, "", kMyName, kMyName, false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only group cases get the group address; broadcast cases keep Ann's, so the type alone sets
    // them apart from a one-to-one chat.
    Message m = row("m1", c.type == "groupchat" ? kGroup : kAnn, c.sender, c.type);
    auto out = convert(m, c.peerRow.empty() ? std::nullopt : contact(c.peerRow)).chatMessage;
    EXPECT_EQ(out.senderUserName, c.userName);
    EXPECT_EQ(out.senderNickName, c.nickName);
    EXPECT_EQ(out.isSavedContact, c.saved);
    EXPECT_EQ(out.isDeletedUser, std::optional<bool>(c.deleted));
    EXPECT_EQ(out.isMessageSentByMe, c.byMe);
    EXPECT_EQ(out.senderUserJid, c.sender);
  }
}

TEST_F(MessageConversion, PlainFieldsAndUnreadableValues) {
  Message m = row("m2", kAnn, kAnn);
  // Five flags are set at once and checked at once below, so a failure there means that at least
  // one of them was not carried over.
  m.isCarbon = m.isFavorite = m.isRecalled = m.isDeleted = m.isTranslated = true;
  m.textTranslationMessage = "hola";
  m.msgType = "file";
  // The stored forms differ from the names in the record: status 4 reads as seen, and the type
  // text "file" reads as document.
  m.msgStatus = 4;
  // A fractional time shows that the value is copied as it is, without scaling or rounding.
  m.messageTime = 1.5;
  auto out = convert(m).chatMessage;
  EXPECT_EQ(out.messageId, "m2");
  EXPECT_EQ(out.chatUserJid, kAnn);
  EXPECT_EQ(out.messageChatType, ChatType::singleChat);
  EXPECT_TRUE(out.isCarbonMessage && out.isMessageStarred && out.isMessageRecalled && out.isMessageDeleted &&
              out.isMessageTranslated);
  EXPECT_EQ(out.translatedMessageTextContent, "hola");
  EXPECT_EQ(out.messageType, MessageType::document);
  EXPECT_EQ(out.messageStatus, MessageStatus::seen);
  EXPECT_EQ(out.messageSentTime, 1.5);
  EXPECT_FALSE(out.isReplyMessage);
  EXPECT_FALSE(out.replyParentChatMessage);

  // Values outside their enumerations keep the record's defaults.
  m.msgType = "sticker";
  m.type = "channel";
  m.msgStatus = 77;
  // The same row gave document and seen a moment ago. Text and sent now come from a fresh record's
  // defaults, so nothing is carried over from the earlier conversion.
  out = convert(m).chatMessage;
  EXPECT_EQ(out.messageType, MessageType::text);
  EXPECT_EQ(out.messageChatType, ChatType::singleChat);
  EXPECT_EQ(out.messageStatus, MessageStatus::sent);
}

// The bytes count only as a JSON list made up of strings. One wrong element empties the whole
// result: ["a",2] gives no mentions at all, not just "a".
TEST_F(MessageConversion, MentionBytes) {
  const std::vector<std::pair<std::optional<std::string>, std::vector<std::string>>> cases = {
      {std::nullopt, {}},
      {R"(["a","b"])", {"a", "b"}},
      {R"({"a":1})", {}},
      {R"(["a",2])", {}},
      {"not json", {}},
  };
  for (const auto& [bytes, expected] : cases) {
    Message m = row("m3", kAnn, kAnn);
    // The first case leaves the field unset, which is a different input from bytes that cannot be
    // read, though both give an empty list.
    if (bytes) m.mentionedUsersIds = json(*bytes);
    auto conv = convert(m);
    EXPECT_EQ(conv.chatMessage.mentionedUsersIds, expected) << bytes.value_or("<none>");
    EXPECT_EQ(conv.messageDetail.mentionedUsersIds, expected);
    // The body differs from the other two results: with no mentions it leaves the list out, where
    // they carry an empty one.
    EXPECT_EQ(conv.messageBody.mentionedUsersIds.has_value(), !expected.empty());
  }
}

// ---- media states ----

struct MediaCase {
  // The first five values are what the media row stores; the last two are the states that must be
  // worked out from them.
  std::int64_t storedUpload, isUploading;
  double oldProgress;
  std::int64_t storedDownload, isDownloaded;
  MediaUploadStatus upload;
  MediaDownloadStatus download;
};

// For uploads, stored 1 wins over everything, then is_uploading 1 gives uploaded even when 3 is
// stored. Without either, stored 3 gives not_available and an old progress above 1.0 gives failed.
// Downloads follow the same pattern with stored 5 and is_downloaded 1, and share the same old
// progress, so 1.5 fails both sides.
TEST_F(MessageConversion, DerivedMediaStates) {
  using U = MediaUploadStatus;
  using D = MediaDownloadStatus;
  const std::vector<MediaCase> cases = {
      {2, 0, 0.5, 4, 0, U::not_uploaded, D::not_downloaded},  // stored "uploaded" alone is not read
      {2, 1, 0.5, 4, 0, U::uploaded, D::not_downloaded},
      {1, 1, 2.0, 5, 1, U::uploading, D::downloading},        // first match wins
      {3, 0, 0, 6, 0, U::not_available, D::not_downloaded},   // stored 6 is not read
      {3, 1, 0, 7, 1, U::uploaded, D::downloaded},
      {0, 0, 1.5, 4, 0, U::failed, D::failed},
      {0, 0, 1.0, 9, 0, U::not_uploaded, D::not_downloaded},  // exactly 1.0 is not a failure
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    // These cases have no name, so a failure is reported by its index in the table.
    SCOPED_TRACE(i);
    MediaMessage media;
    media.messageID = "m4";
    media.mediaUploadStatus = c.storedUpload;
    media.is_uploading = c.isUploading;
    media.oldProgessValue = c.oldProgress;
    media.mediaDownloadStatus = c.storedDownload;
    media.is_downloaded = c.isDownloaded;
    // Each pass stores under the id "m4" again and so replaces the values of the pass before.
    store(media);
    Message m = row("m4", kAnn, kAnn);
    m.msgType = "image";
    // The link is just the media row's id. The message itself is never stored in this test; the
    // conversion needs only the media row in the database.
    m.mediaMessage = "m4";
    auto conv = convert(m);
    // An assertion, because the lines after it dereference the part.
    ASSERT_TRUE(conv.chatMessage.mediaChatMessage);
    EXPECT_EQ(conv.chatMessage.mediaChatMessage->mediaUploadStatus, c.upload);
    EXPECT_EQ(conv.chatMessage.mediaChatMessage->mediaDownloadStatus, c.download);
    ASSERT_TRUE(conv.messageDetail.media);
    // The payload carries the raw number of the worked-out state, not the stored one. The first
    // case stores upload 2 but must send the number of not_uploaded.
    EXPECT_EQ(conv.messageDetail.media->mediaUploadStatus, toRaw(c.upload));
    EXPECT_EQ(conv.messageDetail.media->mediaDownloadStatus, toRaw(c.download));
    // Despite sharing a name with the row's 0 or 1 column, this payload field repeats the download
    // state. In the plain case below it is 4, next to a mediaDownloadStatus of 4.
    EXPECT_EQ(conv.messageDetail.media->is_downloaded, toRaw(c.download));
  }
}

TEST_F(MessageConversion, MediaPartAndPayloads) {
  MediaMessage media;
  media.messageID = "m5";
  media.fileName = "clip.mp4";
  media.duration = 1200;
  media.fileSize = 4096;
  media.fileURL = "token-1";
  media.localFileURL = "/x/clip.mp4";
  media.thumbImage = "thumb";
  media.caption = "hi";
  // Progress is cut, not rounded: 42.9 must come out as 42, where rounding would give 43.
  media.progessValue = 42.9;
  media.fileKey = "k";
  media.audioType = "file";
  store(media);
  Message m = row("m5", kAnn, kMe);
  m.msgType = "video";
  m.mediaMessage = "m5";
  m.replyForMessageID = "";
  // The height and width numbers expected in the JSON below are not set on the row; the conversion
  // supplies them.
  auto conv = convert(m);
  const auto& p = *conv.chatMessage.mediaChatMessage;
  EXPECT_EQ(p.messageId, "m5");
  EXPECT_EQ(p.mediaFileName, "clip.mp4");
  EXPECT_EQ(p.mediaDuration, 1200);
  EXPECT_EQ(p.messageType, MessageType::video);
  EXPECT_EQ(p.mediaFileSize, 4096);
  // The media row is given no file type; "video" comes from the message's msgType.
  EXPECT_EQ(p.mediaFileType, "video");
  EXPECT_EQ(p.mediaFileUrl, "token-1");
  EXPECT_EQ(p.mediaLocalStoragePath, "/x/clip.mp4");
  EXPECT_EQ(p.mediaThumbImage, "thumb");
  EXPECT_EQ(p.mediaCaptionText, "hi");
  EXPECT_EQ(p.mediaProgressStatus, 42);
  EXPECT_EQ(p.mediaFileKey, "k");
  EXPECT_EQ(p.audioType, AudioType::file);

  // Keys come out sorted.
  EXPECT_EQ(encodeJson(conv.messageDetail),
            R"({"media":{"androidHeight":320,"androidWidth":250,"audioType":"file","caption":"hi","duration":1200,)"
            R"("fileName":"clip.mp4","file_key":"k","file_size":4096,"file_type":"video","file_url":"token-1",)"
            R"("is_downloaded":4,"local_path":"/x/clip.mp4","mediaDownloadStatus":4,"mediaUploadStatus":0,"mid":"m5",)"
            R"("progressStatus":42,"thumb_image":"thumb","webHeight":338,"webWidth":330},"mentionedUsersIds":[],)"
            R"("message":"text of m5","message_type":"video","mid":"m5","nickName":"Me Myself","replyTo":""})");
  ASSERT_TRUE(conv.messageBody.media);
  const auto& b = *conv.messageBody.media;
  EXPECT_EQ(b.duration, 1200);
  EXPECT_EQ(b.caption, "hi");
  EXPECT_EQ(b.file_key, "k");
  EXPECT_FALSE(b.audioType);  // "file" is left out of the body

  // Empty values are left out of the body; a recording keeps its type.
  media.duration = 0;
  media.caption = "";
  media.fileKey = "";
  media.audioType = "recording";
  // The conversion reads the part from the database, so changing the local object has no effect
  // until it is stored again. The message row can stay as it is, since its link is unchanged.
  store(media);
  // This replaces the parts that p and b refer to, so the checks from here on go through conv.
  conv = convert(m);
  EXPECT_FALSE(conv.messageBody.media->duration);
  EXPECT_FALSE(conv.messageBody.media->caption);
  EXPECT_FALSE(conv.messageBody.media->file_key);
  EXPECT_EQ(conv.messageBody.media->audioType, "recording");
  EXPECT_EQ(conv.messageDetail.media->audioType, "recording");
  EXPECT_EQ(conv.chatMessage.mediaChatMessage->audioType, AudioType::recording);
}

// Phone numbers and active states are stored as two JSON lists of strings, and the entries of one
// belong to those of the other by position.
TEST_F(MessageConversion, ContactAndLocationParts) {
  ContactMessage c;
  c.messageID = "m6";
  c.name = "Carl";
  c.phoneNumber = json(R"(["+1 555","+44 20"])");
  c.activeStatus = json(R"(["1","0","true"])");
  store(c);
  Message m = row("m6", kAnn, kAnn);
  m.msgType = "contact";
  m.contactMessage = "m6";
  auto conv = convert(m);
  ASSERT_TRUE(conv.chatMessage.contactChatMessage);
  const auto& part = *conv.chatMessage.contactChatMessage;
  EXPECT_EQ(part.contactName, "Carl");
  // The inner parentheses are needed: without them the macro would split its arguments at the
  // comma inside the braces.
  EXPECT_EQ(part.contactPhoneNumbers, (std::vector<std::string>{"+1 555", "+44 20"}));
  // The record gets real booleans, so "1" and "true" both become true. The detail payload checked
  // below keeps the stored texts unchanged.
  EXPECT_EQ(part.isChatUser, (std::vector<bool>{true, false, true}));
  // The record's part leaves these two empty even though the message has an id; only the payload's
  // mid is filled with "m6".
  EXPECT_EQ(part.messageId, "");
  EXPECT_EQ(part.contactJid, "");
  ASSERT_TRUE(conv.messageDetail.contact);
  EXPECT_EQ(conv.messageDetail.contact->active_status, (std::vector<std::string>{"1", "0", "true"}));
  EXPECT_EQ(conv.messageDetail.contact->mid, "m6");
  EXPECT_EQ(conv.messageBody.contact->name, "Carl");

  // A list that is not a JSON list of strings: no contact part anywhere.
  c.activeStatus = json(R"([1,0])");
  c.name.reset();
  // The phone list is still readable here, yet the part has to vanish from all three results
  // rather than appear half filled.
  store(c);
  conv = convert(m);
  EXPECT_FALSE(conv.chatMessage.contactChatMessage);
  EXPECT_FALSE(conv.messageDetail.contact);
  EXPECT_FALSE(conv.messageBody.contact);

  LocationMessage l;
  l.messageID = "m7";
  l.latitude = 12.5;
  l.longitude = -3.25;
  store(l);
  Message loc = row("m7", kAnn, kAnn);
  loc.msgType = "location";
  loc.locationMessage = "m7";
  conv = convert(loc);
  ASSERT_TRUE(conv.chatMessage.locationChatMessage);
  // 12.5 and -3.25 have exact binary forms, so comparing the doubles for equality is reliable.
  EXPECT_EQ(conv.chatMessage.locationChatMessage->latitude, 12.5);
  EXPECT_EQ(conv.chatMessage.locationChatMessage->mapLocationUrl, "");
  EXPECT_EQ(conv.messageDetail.location->mid, "m7");
  EXPECT_EQ(conv.messageBody.location->longitude, -3.25);
}

// ---- part order and reply parents ----

TEST_F(MessageConversion, PartPriorityAndReplyParent) {
  // The parent is shown only if its chat has a card, so this row must exist before the reply is
  // converted.
  storeContact(kAnn, "Ann", "annie", "live");
  // The parent holds media and a location; the reply holds media and a location too.
  MediaMessage media;
  media.messageID = "p";
  media.fileName = "a.jpg";
  // For a message of its own this would give the state uploaded, and the key would be passed on.
  // Both are set so that the parent checks at the end can show that neither comes through.
  media.is_uploading = 1;
  media.fileKey = "secret";
  store(media);
  LocationMessage loc;
  loc.messageID = "p";
  loc.latitude = 1;
  store(loc);
  Message parent = row("p", kAnn, kMe);
  parent.msgType = "image";
  parent.mediaMessage = "p";
  parent.locationMessage = "p";
  parent.isFavorite = true;
  parent.messageTime = 7;
  // The parent is found by its id in the database. The reply is never stored, as it is handed over
  // directly.
  store(parent);

  Message reply = row("r", kAnn, kAnn);
  reply.replyForMessageID = "p";
  // The reply borrows the parent's part rows; links are plain ids, so two messages can name the
  // same part.
  reply.mediaMessage = "p";
  reply.locationMessage = "p";
  reply.msgType = "image";
  auto out = convert(reply).chatMessage;
  // When a message links several parts only one is shown, and for the message itself media comes
  // before location. The parent below uses another order, so the same two links give it the
  // location instead.
  EXPECT_TRUE(out.mediaChatMessage);
  EXPECT_FALSE(out.locationChatMessage);
  EXPECT_TRUE(out.isReplyMessage);
  ASSERT_TRUE(out.replyParentChatMessage);
  const auto& rp = *out.replyParentChatMessage;
  EXPECT_EQ(rp.messageId, "p");
  EXPECT_EQ(rp.chatUserJid, kAnn);
  EXPECT_TRUE(rp.isMessageSentByMe);
  EXPECT_EQ(rp.messageSentTime, 7);
  // The parent was sent by me, yet it carries the peer's names. No contact row was passed to
  // convert, so they can only come from the database.
  EXPECT_EQ(rp.senderUserName, "Ann");  // the chat's card
  EXPECT_EQ(rp.senderNickName, "annie");
  EXPECT_TRUE(rp.isMessageStarred);
  EXPECT_EQ(rp.messageTextContent, "text of p");
  EXPECT_TRUE(rp.locationChatMessage);  // contact, location, media
  EXPECT_FALSE(rp.mediaChatMessage);
  EXPECT_EQ(rp.isDeletedUser, std::optional<bool>(false));

  // Media of a parent: fixed states, no file key.
  parent.locationMessage.reset();
  // With the location link gone, media is the next part in the parent's order, which makes the
  // checks below possible.
  store(parent);
  // The pointer is copied out because the rest of the result is a temporary that ends with this
  // statement.
  auto parentMedia = convert(reply).chatMessage.replyParentChatMessage->mediaChatMessage;
  ASSERT_TRUE(parentMedia);
  EXPECT_EQ(parentMedia->mediaUploadStatus, MediaUploadStatus::not_uploaded);
  EXPECT_EQ(parentMedia->mediaDownloadStatus, MediaDownloadStatus::not_downloaded);
  EXPECT_EQ(parentMedia->mediaFileKey, "");
  EXPECT_EQ(parentMedia->mediaFileName, "a.jpg");
}

TEST_F(MessageConversion, ReplyParentMissing) {
  // Only Ann's chat gets a card. Each case then has a single reason to fail: an unknown id, a
  // stored parent in Carl's chat, or a parent in the right chat that has no card.
  storeContact(kAnn, "Ann", "annie");
  store(row("other", "carl@chat.example", kMe));    // a message of another chat
  store(row("nocard", "dan@chat.example", kMe));    // a chat without a card
  struct Case {
    const char* name;
    std::string chat, parentId;
  };
  const std::vector<Case> cases = {
      {"parent no longer stored", kAnn, "gone"},
      {"parent of another chat is never shown", kAnn, "other"},
      {"no card for the parent's chat", "dan@chat.example", "nocard"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Message reply = row("r", c.chat, kAnn);
    reply.replyForMessageID = c.parentId;
    auto out = convert(reply).chatMessage;
    // The reply mark depends on the reply id alone, so it stays true even when there is no parent
    // to show.
    EXPECT_TRUE(out.isReplyMessage);
    EXPECT_FALSE(out.replyParentChatMessage);
    EXPECT_FALSE(DatabaseUtils::getReplyParentChatMessage(*db, reply));
  }
}

TEST_F(MessageConversion, IsGroupMessage) {
  EXPECT_TRUE(DatabaseUtils::isGroupMessage(row("a", kGroup, kAnn, "groupchat")));
  EXPECT_FALSE(DatabaseUtils::isGroupMessage(row("a", kAnn, kAnn, "singlechat")));
  // Broadcast has to be false here: group messages look up the sender's contact row, and
  // broadcasts must not.
  EXPECT_FALSE(DatabaseUtils::isGroupMessage(row("a", kAnn, kAnn, "broadcast")));
}

// ---- text payloads ----

TEST_F(MessageConversion, EmptyTextPayloads) {
  Message m = row("m8", kAnn, kAnn);
  m.textContent = "";
  auto conv = convert(m);
  // The row was sent by Ann, but nickName is still the signed-in user's name. Empty text, reply id
  // and mentions are missing from the body, while the detail checked below holds them as empty
  // values.
  EXPECT_EQ(encodeJson(conv.messageBody), R"({"message_type":"text","nickName":"Me Myself"})");
  EXPECT_EQ(conv.messageDetail.message, "");
  EXPECT_EQ(conv.messageDetail.mentionedUsersIds, std::vector<std::string>{});
  EXPECT_EQ(conv.messageDetail.replyTo, "");
  m.replyForMessageID = "x";
  m.textContent = "t";
  conv = convert(m);
  EXPECT_EQ(conv.messageBody.replyTo, "x");
  EXPECT_EQ(conv.messageBody.message, "t");
}

// These two functions start from a finished ChatMessage and take no database. Their rules are not
// quite those of the row conversion, so neither path can stand in for the other.
TEST_F(MessageConversion, PayloadsFromChatMessage) {
  ChatMessage msg;
  msg.messageId = "c1";
  msg.messageType = MessageType::audio;
  msg.messageTextContent = "";
  auto media = std::make_shared<MediaChatMessage>();
  media->mediaCaptionText = "not sent";
  media->mediaFileType = "audio";
  media->mediaDuration = 0;
  media->mediaFileKey = "";
  media->audioType = AudioType::recording;
  media->mediaUploadStatus = MediaUploadStatus::uploaded;
  msg.mediaChatMessage = media;
  msg.locationChatMessage = std::make_shared<LocationChatMessage>();  // media comes first
  auto d = DatabaseUtils::getMessageDetail(msg);
  auto b = DatabaseUtils::getMessageBody(msg);
  ASSERT_TRUE(d.media);
  EXPECT_FALSE(d.location);
  EXPECT_EQ(d.media->caption, "");
  EXPECT_EQ(d.media->is_downloaded, 0);
  EXPECT_EQ(d.media->mediaUploadStatus, 2);
  EXPECT_EQ(d.media->audioType, "recording");
  EXPECT_EQ(d.mid, "c1");
  EXPECT_EQ(d.replyTo, "");
  EXPECT_EQ(d.nickName, kMyName);
  ASSERT_TRUE(b.media);
  EXPECT_EQ(b.media->audioType, "recording");
  // The caption set above is not passed on: both payloads send an empty one in its place.
  EXPECT_EQ(b.media->caption, "");
  EXPECT_FALSE(b.media->duration);
  EXPECT_FALSE(b.media->file_key);
  EXPECT_EQ(b.message, "");  // present also when empty
  // An empty list is present here, while a body made from a stored row leaves it out. Duration,
  // file key and reply id are still dropped when zero or empty.
  EXPECT_EQ(b.mentionedUsersIds, std::vector<std::string>{});
  EXPECT_FALSE(b.replyTo);

  ChatMessage contact;
  contact.messageId = "c2";
  auto part = std::make_shared<ContactChatMessage>();
  part->contactName = "Carl";
  part->contactPhoneNumbers = {"1", "2"};
  part->isChatUser = {true, false};
  contact.contactChatMessage = part;
  d = DatabaseUtils::getMessageDetail(contact);
  b = DatabaseUtils::getMessageBody(contact);
  // Booleans are written as "true" and "false". A payload made from a row would have kept whatever
  // text was stored, such as "1".
  EXPECT_EQ(d.contact->active_status, (std::vector<std::string>{"true", "false"}));
  // The part was given no message id, so "c2" comes from the message around it.
  EXPECT_EQ(d.contact->mid, "c2");
  EXPECT_EQ(b.contact->active_status, (std::vector<std::string>{"true", "false"}));
}

// ---- a page converts as its rows do one by one ----

TEST_F(MessageConversion, PageMatchesRowByRow) {
  // The group gets no contact row, so g3, which replies to g1, has no parent in either way of
  // converting. The comparison covers that case as well.
  storeContact(kAnn, "Ann", "annie", "live");
  storeContact(kBob, "Bob", "bobby", "unknown");
  MediaMessage media;
  media.messageID = "g2";
  media.is_downloaded = 1;
  store(media);
  std::vector<Message> page;
  page.push_back(row("s1", kAnn, kMe));
  page.push_back(row("s2", kAnn, kAnn));
  page.back().replyForMessageID = "s1";
  page.push_back(row("g1", kGroup, kBob, "groupchat"));
  page.push_back(row("g2", kGroup, "x@chat.example", "groupchat"));
  page.back().mediaMessage = "g2";
  page.back().msgType = "image";
  page.push_back(row("g3", kGroup, kMe, "groupchat"));
  page.back().replyForMessageID = "g1";
  page.push_back(row("b1", "list@chat.example", kMe, "broadcast"));
  page.push_back(row("o1", "someone@elsewhere.org", "someone@elsewhere.org"));
  // Parents are looked up in the database, so the rows must be stored before the page is
  // converted.
  for (auto& m : page) store(m);

  auto converted = DatabaseUtils::getChatMessages(*db, page);
  ASSERT_EQ(converted.size(), page.size());
  for (size_t i = 0; i < page.size(); ++i) {
    const Message& m = page[i];
    // The message store's rule: the chat's contact row, for a valid JID only.
    std::optional<Contact> peer;
    // Both the "@" and the fixture's domain are required; otherwise the peer stays empty and the
    // row converts without a contact.
    if (m.chatUserJid->find('@') != std::string::npos && m.chatUserJid->find(qortest::kDomain) != std::string::npos)
      peer = contact(*m.chatUserJid);
    auto one = DatabaseUtils::getChatMessage(*db, m, peer).chatMessage;
    // The sent times are made equal first, for the message and its parent, so this comparison says
    // nothing about times. If only one side has a parent, the texts still differ and the check
    // fails.
    one.messageSentTime = converted[i].messageSentTime;
    if (one.replyParentChatMessage && converted[i].replyParentChatMessage)
      one.replyParentChatMessage->messageSentTime = converted[i].replyParentChatMessage->messageSentTime;
    EXPECT_EQ(encodeJson(converted[i]), encodeJson(one)) << m.messageID.value();
  }
  // Fixed values for a few rows, since the comparison above would also pass if both ways were
  // wrong in the same manner.
  EXPECT_EQ(converted[1].replyParentChatMessage->senderUserName, "Ann");
  EXPECT_EQ(converted[2].senderUserName, "Bob");
  // Bob's name is shown although his contact type is "unknown"; only the saved mark is withheld.
  EXPECT_FALSE(converted[2].isSavedContact);
  EXPECT_EQ(converted[3].mediaChatMessage->mediaDownloadStatus, MediaDownloadStatus::downloaded);
  EXPECT_EQ(converted[4].senderUserName, kMyName);
  EXPECT_TRUE(DatabaseUtils::getChatMessages(*db, {}).empty());
}

// A reply's parent on the same page is taken from the page's row only when that row is a stored
// one: a row that was never stored is no parent, and a stored parent shows its part.
TEST_F(MessageConversion, ParentOnThePage) {
  storeContact(kAnn, "Ann", "annie", "live");
  MediaMessage media;
  media.messageID = "p1";
  media.caption = "seen";
  store(media);
  Message p1 = row("p1", kAnn, kAnn);
  p1.mediaMessage = "p1";
  p1.msgType = "image";
  Message r1 = row("r1", kAnn, kMe);
  r1.replyForMessageID = "p1";
  Message r2 = row("r2", kAnn, kMe);
  // Its parent "p2" is placed on the page below but is deliberately left out of the rows that are
  // stored.
  r2.replyForMessageID = "p2";
  for (const auto* m : {&p1, &r1, &r2}) store(*m);
  // The page as the store reads it, with a row that was never stored among it.
  std::vector<Message> page{*db->object<Message>("p1"), *db->object<Message>("r1"), row("p2", kAnn, kAnn),
                            *db->object<Message>("r2")};

  auto converted = DatabaseUtils::getChatMessages(*db, page);
  // The row that was never stored still converts in its place; it is refused only as a parent.
  ASSERT_EQ(converted.size(), 4u);
  ASSERT_TRUE(converted[1].replyParentChatMessage);
  EXPECT_EQ(converted[1].replyParentChatMessage->messageId, "p1");
  EXPECT_EQ(converted[1].replyParentChatMessage->messageTextContent, "text of p1");
  ASSERT_TRUE(converted[1].replyParentChatMessage->mediaChatMessage);
  EXPECT_EQ(converted[1].replyParentChatMessage->mediaChatMessage->mediaCaptionText, "seen");
  EXPECT_TRUE(converted[3].isReplyMessage);
  EXPECT_FALSE(converted[3].replyParentChatMessage);
}

// ---- value texts ----

TEST(ConversionValues, DoubleTexts) {
  // A whole number keeps ".0", and other values use the shortest text that reads back the same.
  // The exponent form starts below 0.0001 and, at the top, somewhere after 2^54: 18014398509481984
  // is still written out, while 2^55 becomes 3.602879701896397e+16.
  const std::vector<std::pair<double, std::string>> cases = {
      {5, "5.0"},
      {1.5, "1.5"},
      {0, "0.0"},
      {-2.5, "-2.5"},
      {0.1, "0.1"},
      {1.0 / 3, "0.3333333333333333"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {1.5e-7, "1.5e-07"},
      {123456.789, "123456.789"},
      {1709460300000000.0, "1709460300000000.0"},
      {1e16, "10000000000000000.0"},
      {18014398509481984.0, "18014398509481984.0"},
      {36028797018963968.0, "3.602879701896397e+16"},
      {1e20, "1e+20"},
  };
  for (const auto& [v, text] : cases) EXPECT_EQ(DatabaseUtils::doubleText(v), text) << v;

  // Receipt times drop the ".0" that doubleText keeps, so 5 gives "5", but a real fraction such as
  // 1.5 stays.
  const std::vector<std::pair<double, std::string>> receipts = {
      {0, "0"}, {5, "5"}, {1.5, "1.5"}, {1709460300000000.0, "1709460300000000"}, {-3, "-3"}};
  for (const auto& [v, text] : receipts) EXPECT_EQ(DatabaseUtils::receiptTimeText(v), text) << v;
}

TEST(ConversionValues, ReadingTimeTexts) {
  // The whole text must be a number. A space on either side or a trailing letter gives 0 instead
  // of the leading digits, so "5x" is 0, not 5. A result of 0 therefore cannot be told apart from
  // unreadable input.
  const std::vector<std::pair<std::optional<std::string>, double>> cases = {
      {"1.5", 1.5}, {"1709460300000000.0", 1709460300000000.0}, {"5", 5}, {"-2", -2}, {"+5", 5},
      {"1e3", 1000}, {"abc", 0}, {"", 0}, {std::nullopt, 0}, {" 5", 0}, {"5 ", 0}, {"5x", 0}, {"+-5", 0},
  };
  for (const auto& [text, v] : cases) EXPECT_EQ(DatabaseUtils::readTimeText(text), v) << text.value_or("<none>");
}

TEST(ConversionValues, PlatformBooleanTexts) {
  // Leading blanks, one sign and zeros are skipped, and the next character decides. "  +007"
  // reaches the 7 and is true; " 0x1" stops at the x and is false, although a 1 follows.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"1", true},   {"0", false},  {"true", true}, {"false", false}, {"", false},     {"  +007", true},
      {"yes", true}, {"no", false}, {"-1", true},   {"00", false},    {"True", true}, {" 0x1", false},
  };
  for (const auto& [text, b] : cases) EXPECT_EQ(DatabaseUtils::platformBoolValue(text), b) << text;
}

}  // namespace
