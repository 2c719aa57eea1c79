// The stored types of the chat database. Each is a table named as the type with one column per
// field (names kept exactly, misspellings included: they are the schema). Links hold the primary
// key of the row they refer to and read as absent once that row is deleted; deleting a row never
// deletes what it links to. "Linking objects" (ofMessage, ofContact, ofVcard) are queries:
// DatabaseInstance::linkingObjects(&Message::mediaMessage, key).
//
// Times written by the library are message-time values (microseconds since 1970 in whole
// milliseconds, in a double); 0 means the event has not happened yet. JSON lists are compact
// JSON arrays in bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "database/object_id.h"
#include "database/object_schema.h"

namespace quorvane {

// ---- message rows ----

class Message : public StoredObject {
 public:
  // senderJid / senderProfileName are the current user's JID and name; messageTime and then
  // messageServerTime are two readings of the clock.
  Message();
  // Skips the clock and current-user calls of the default constructor; the fields keep the initial
  // values written below.
  explicit Message(database::ForReading) {}

  // Primary key. Neither constructor sets it, so the code that makes a message has to.
  std::optional<std::string> messageID;
  // The key by which ContactRows finds the chat's contact. For a message that is not a group
  // message it also decides the contact the row is shown with.
  std::optional<std::string> chatUserJid;
  // For a group message, the key of the contact it is shown with; isMe compares it with the
  // signed-in user's JID.
  std::string senderJid;
  double messageTime = 0;
  // Read from the clock separately, after messageTime, so the two may differ in a new message.
  double messageServerTime = 0;
  std::string senderProfileName;
  // Declared in the schema as a plain field, not a link, so it keeps its text when the message it
  // names is deleted.
  std::string replyForMessageID;
  std::string textContent;
  std::string customTextContent;
  std::string textTranslationMessage;
  bool isTranslated = false;
  // Each of these three links holds the messageID of a row in the named table, since that is the
  // primary key of all three targets.
  std::optional<std::string> contactMessage;   // link to ContactMessage
  std::optional<std::string> locationMessage;  // link to LocationMessage
  std::optional<std::string> mediaMessage;     // link to MediaMessage
  bool isOutgoing = true;
  bool isFavorite = false;
  bool isDeleted = false;
  bool isRecalled = false;
  bool isCarbon = false;
  // Separate from `type` below, which tells a group chat from other chats.
  std::string msgType = "text";
  // Absent and empty are different values here: absent is stored as NULL, an empty list as bytes.
  // The step to schema version 8 sets NULL in older rows.
  std::optional<Bytes> mentionedUsersIds;
  std::int64_t msgStatus = 1;
  // ContactRows compares this with "groupchat" exactly; any other value, this initial one
  // included, is treated as a chat with a single contact.
  std::string type = "singlechat";
};

// The media part of a message, in a table of its own. A Message reaches it through its
// mediaMessage link, and deleting the Message leaves this row in place.
class MediaMessage : public StoredObject {
 public:
  std::optional<std::string> messageID;
  // An integer column, although the name reads like a flag; it and is_uploading are stored as
  // 64-bit numbers, not as bool.
  std::int64_t is_downloaded = 0;
  std::int64_t is_uploading = 0;
  // A signed 32-bit value: the largest size it can hold is 2147483647, so a wider number must be
  // checked before it is assigned.
  std::int32_t fileSize = 0;
  std::string fileURL;
  std::string localFileURL;
  std::string fileName;
  std::string thumbImage;
  std::int32_t duration = 0;
  double oldProgessValue = 0;
  double progessValue = 0;
  // Rows of files older than schema version 3 get their value from migrateSchema.
  std::string fileKey;
  std::string caption;
  // migrateSchema writes the same "file" into rows older than schema version 4; change both
  // together or old and new rows will differ.
  std::string audioType = "file";
  std::int64_t mediaUploadStatus = 0;
  // Must agree with the 4 that migrateSchema writes into rows older than schema version 6.
  std::int64_t mediaDownloadStatus = 4;
};

// Both coordinates start at 0, which is also a real point on the map, so the row alone cannot tell
// an unset position from that one.
class LocationMessage : public StoredObject {
 public:
  std::optional<std::string> messageID;
  double latitude = 0;
  double longitude = 0;
};

// A contact sent as a message, which is distinct from the Contact table. The name is text, while
// the other two values are bytes, and each of them can be absent.
class ContactMessage : public StoredObject {
 public:
  std::optional<std::string> messageID;
  std::optional<std::string> name;
  std::optional<Bytes> phoneNumber;
  std::optional<Bytes> activeStatus;
};

// ---- other rows ----

class Recent : public StoredObject {
 public:
  // Primary key, so there is at most one row for each chat.
  std::optional<std::string> jid;
  // Reads as absent once the Contact is deleted, while this row stays; code that shows the chat
  // must handle a missing contact.
  std::optional<std::string> contact;      // link to Contact
  // Deleting the linked message makes this read as absent; the link does not move to an earlier
  // message by itself, so the deleting code has to set a new one.
  std::optional<std::string> lastMessage;  // link to Message
  double time = 0;
  // Nothing in the type ties this count to unreadStatus; code that changes one must decide about
  // the other. The same holds for isPinned and pinnedTime.
  std::int64_t unreadCount = 0;
  bool unreadStatus = false;
  bool isPinned = false;
  double pinnedTime = 0;
  bool isArchive = false;
};

// Keyed by its own id and not by the message, so one message can have a receipt for each user. The
// key does not stop two receipts for the same message and user.
class Receipt : public StoredObject {
 public:
  // receiptId is a new time-ordered key (database/time_ordered_id.h): 32 lower-case hexadecimal
  // digits, no "-"; the receipts of a group message sort in the order they were made.
  Receipt();
  // Makes no new key, so receiptId stays empty until it is filled in.
  explicit Receipt(database::ForReading) {}

  std::string receiptId;
  std::string userJid;
  std::string messageId;
  std::string broadcastMessageID;
  // The four times are independent columns that start at 0; the type does not enforce their order.
  double sentTime = 0;
  double acknowledgeTime = 0;
  double receivedTime = 0;
  double seenTime = 0;
};

// Keyed by messageId, unlike Receipt: a message has at most one row here, whatever its chat or
// sender.
class OfflineReceipt : public StoredObject {
 public:
  std::optional<std::string> messageId;
  std::optional<std::string> chatJid;
  std::string senderJid;
  std::int64_t currentStatus = 1;
};

// Holds users and groups alike, with the JID as primary key. The stores look here to decide
// whether a message or chat can be shown.
class Contact : public StoredObject {
 public:
  std::optional<std::string> jid;
  std::string activeType = "local";
  // Initial value "singleChat" (capital C) is none of the chat-kind wire values; the roster store
  // writes those.
  std::string type = "singleChat";
  bool isMute = false;
  bool isBlocked = false;
  bool isBlockedMe = false;
  // Starts true, unlike isParticipantSyncNeeded, so a new row is marked for syncing until some
  // code clears it.
  bool isSyncNeeded = true;
  bool isParticipantSyncNeeded = false;
  // Starts as a present, empty text and not as absent, so a has_value() test is true for a new
  // row; test for empty as well.
  std::optional<std::string> colorCode = std::string();
  // Reads as absent after the card is deleted, while the contact itself remains.
  std::optional<std::string> vcard;  // link to Vcard
  // Rows older than schema version 2 are set to false by migrateSchema.
  bool isBlockedByAdmin = false;
};

// Vcard::create names this type in its return type before the class is defined; a declaration is
// enough for that, but a caller needs the full definition.
class UserPrivacy;

// The profile details for a JID, together with the chat's unsent draft and its mentions. Contact
// and GroupMember both link here, so several rows can share one card.
class Vcard : public StoredObject {
 public:
  std::optional<std::string> jid;
  std::string nickName;
  std::string name;
  std::string imageId;
  std::string thumbImageId;
  std::string mobileNumber;
  std::string status;
  std::string email;
  std::string unsentMessage;
  // Vcard::create does not set this, so a new card keeps 0 until the caller gives it a time.
  double createdAt = 0;
  // Belongs to the draft in this card; Message has a column of the same name for its own mentions.
  // Both are cleared in files older than schema version 8.
  std::optional<Bytes> mentionedUsersIds;
  // Opening a version 8 file clears this column and the two after it; a version 9 file loses only
  // the latter two.
  std::optional<Bytes> mentionSearch;
  std::optional<Bytes> mentionLocation;
  std::optional<Bytes> mentionLength;
  // Holds the JID of the privacy row. Vcard::create sets it, while a card built directly has no
  // link.
  std::optional<std::string> privacy;  // link to UserPrivacy

  // A new card for the JID with a new privacy row of the same JID linked as its `privacy`; both
  // unstored (the caller adds both).
  static std::pair<Vcard, UserPrivacy> create(const std::string& jid);
};

// Keyed by the same JID as its card but stored on its own, so deleting the card leaves it behind.
// Every flag starts false.
class UserPrivacy : public StoredObject {
 public:
  std::optional<std::string> jid;
  bool profileImageFlag = false;
  bool mobileNumberFlag = false;
  bool lastSeenFlag = false;
  bool statusFlag = false;
  bool presenceFlag = false;
};

// Each new row gets a generated id, so the same text can be stored more than once.
class UserStatus : public StoredObject {
 public:
  UserStatus();
  // Generates no id; statusId keeps ObjectId's default value.
  explicit UserStatus(database::ForReading) {}

  ObjectId statusId;
  std::string satusText;
  double savedTime = 0;
  // The key does not limit how many rows are active, so code that activates one row has to clear
  // the others if only one may be.
  bool isActive = false;
};

// One person's membership in one group. The key is groupMemberId alone, so the pair of groupJid
// and memberJid is unique only if the key is built to make it so.
class GroupMember : public StoredObject {
 public:
  std::optional<std::string> groupMemberId;
  std::optional<std::string> groupJid;
  std::optional<std::string> memberJid;
  std::optional<std::string> memberItemId;
  bool isAdminMember = false;
  // May read as absent when the card is deleted; memberJid still names the member.
  std::optional<std::string> memberVcard;  // link to Vcard
};

// An action kept as a row, with its details as bytes in actionModel. A new row already carries
// "clear_message", so any other action must be set explicitly.
class OfflineAction : public StoredObject {
 public:
  std::optional<std::string> actionId;
  std::optional<std::string> jid;
  std::optional<Bytes> actionModel;
  std::string action = "clear_message";
};

// Has the shape of UserStatus but a table of its own, and its text can be absent where the one in
// UserStatus starts empty.
class UserBusyStatus : public StoredObject {
 public:
  UserBusyStatus();
  explicit UserBusyStatus(database::ForReading) {}

  ObjectId statusId;
  std::optional<std::string> busyStatusText;
  double savedTime = 0;
  bool isActive = false;
};

class WebLogin : public StoredObject {
 public:
  // loginTime is the time of creation.
  WebLogin();
  explicit WebLogin(database::ForReading) {}

  std::string browser;
  std::string platform;
  // The primary key, although it is declared third: two logins from the same browser are separate
  // rows as long as their tokens differ.
  std::string token;
  // The default constructor replaces this 0 with the current time, so it remains only after
  // construction for reading.
  double loginTime = 0;
};

class ChatTags : public StoredObject {
 public:
  std::optional<std::string> tagId;
  std::optional<std::string> tagname;
  std::optional<std::string> taginfo;
  bool isRecommentedTag = false;
  // Bytes and not a link list: deleting a contact does not change what is stored here.
  std::optional<Bytes> memberIdList;
  std::optional<std::string> currentUserId;
};

// ---- schema ----

namespace database {

// Specializes RowSchema for one type. #T turns the class name into the table name, so renaming a
// class renames its table. R lets the entries write &R::field without repeating the type, and the
// variadic part takes any number of columns.
#define QOR_ROW_SCHEMA(T, ...)                                  \
  template <>                                                   \
  struct RowSchema<T> {                                         \
    using R = T;                                                \
    static constexpr const char* name = #T;                     \
    static constexpr auto columns = std::make_tuple(__VA_ARGS__); \
  };

// Each entry pairs a column name with a member pointer, and the two are independent: a C++ member
// can be renamed while its string stays. A member without an entry is not in the column list. The
// third argument of link() is text, so it must match the target's type name exactly.
QOR_ROW_SCHEMA(Message, primaryKey("messageID", &R::messageID), field("chatUserJid", &R::chatUserJid),
               field("senderJid", &R::senderJid), field("messageTime", &R::messageTime),
               field("messageServerTime", &R::messageServerTime), field("senderProfileName", &R::senderProfileName),
               field("replyForMessageID", &R::replyForMessageID), field("textContent", &R::textContent),
               field("customTextContent", &R::customTextContent),
               field("textTranslationMessage", &R::textTranslationMessage), field("isTranslated", &R::isTranslated),
               link("contactMessage", &R::contactMessage, "ContactMessage"),
               link("locationMessage", &R::locationMessage, "LocationMessage"),
               link("mediaMessage", &R::mediaMessage, "MediaMessage"), field("isOutgoing", &R::isOutgoing),
               field("isFavorite", &R::isFavorite), field("isDeleted", &R::isDeleted),
               field("isRecalled", &R::isRecalled), field("isCarbon", &R::isCarbon), field("msgType", &R::msgType),
               field("mentionedUsersIds", &R::mentionedUsersIds), field("msgStatus", &R::msgStatus),
               field("type", &R::type))

QOR_ROW_SCHEMA(MediaMessage, primaryKey("messageID", &R::messageID), field("is_downloaded", &R::is_downloaded),
               field("is_uploading", &R::is_uploading), field("fileSize", &R::fileSize),
               field("fileURL", &R::fileURL), field("localFileURL", &R::localFileURL),
               field("fileName", &R::fileName), field("thumbImage", &R::thumbImage), field("duration", &R::duration),
               field("oldProgessValue", &R::oldProgessValue), field("progessValue", &R::progessValue),
               field("fileKey", &R::fileKey), field("caption", &R::caption), field("audioType", &R::audioType),
               field("mediaUploadStatus", &R::mediaUploadStatus),
               field("mediaDownloadStatus", &R::mediaDownloadStatus))

QOR_ROW_SCHEMA(LocationMessage, primaryKey("messageID", &R::messageID), field("latitude", &R::latitude),
               field("longitude", &R::longitude))

QOR_ROW_SCHEMA(ContactMessage, primaryKey("messageID", &R::messageID), field("name", &R::name),
               field("phoneNumber", &R::phoneNumber), field("activeStatus", &R::activeStatus))

QOR_ROW_SCHEMA(Recent, primaryKey("jid", &R::jid), link("contact", &R::contact, "Contact"),
               link("lastMessage", &R::lastMessage, "Message"), field("time", &R::time),
               field("unreadCount", &R::unreadCount), field("unreadStatus", &R::unreadStatus),
               field("isPinned", &R::isPinned), field("pinnedTime", &R::pinnedTime), field("isArchive", &R::isArchive))

QOR_ROW_SCHEMA(Receipt, primaryKey("receiptId", &R::receiptId), field("userJid", &R::userJid),
               field("messageId", &R::messageId), field("broadcastMessageID", &R::broadcastMessageID),
               field("sentTime", &R::sentTime), field("acknowledgeTime", &R::acknowledgeTime),
               field("receivedTime", &R::receivedTime), field("seenTime", &R::seenTime))

QOR_ROW_SCHEMA(OfflineReceipt, primaryKey("messageId", &R::messageId), field("chatJid", &R::chatJid),
               field("senderJid", &R::senderJid), field("currentStatus", &R::currentStatus))

QOR_ROW_SCHEMA(Contact, primaryKey("jid", &R::jid), field("activeType", &R::activeType), field("type", &R::type),
               field("isMute", &R::isMute), field("isBlocked", &R::isBlocked), field("isBlockedMe", &R::isBlockedMe),
               field("isSyncNeeded", &R::isSyncNeeded), field("isParticipantSyncNeeded", &R::isParticipantSyncNeeded),
               field("colorCode", &R::colorCode), link("vcard", &R::vcard, "Vcard"),
               field("isBlockedByAdmin", &R::isBlockedByAdmin))

QOR_ROW_SCHEMA(Vcard, primaryKey("jid", &R::jid), field("nickName", &R::nickName), field("name", &R::name),
               field("imageId", &R::imageId), field("thumbImageId", &R::thumbImageId),
               field("mobileNumber", &R::mobileNumber), field("status", &R::status), field("email", &R::email),
               field("unsentMessage", &R::unsentMessage), field("createdAt", &R::createdAt),
               field("mentionedUsersIds", &R::mentionedUsersIds), field("mentionSearch", &R::mentionSearch),
               field("mentionLocation", &R::mentionLocation), field("mentionLength", &R::mentionLength),
               link("privacy", &R::privacy, "UserPrivacy"))

QOR_ROW_SCHEMA(UserPrivacy, primaryKey("jid", &R::jid), field("profileImageFlag", &R::profileImageFlag),
               field("mobileNumberFlag", &R::mobileNumberFlag), field("lastSeenFlag", &R::lastSeenFlag),
               field("statusFlag", &R::statusFlag), field("presenceFlag", &R::presenceFlag))

QOR_ROW_SCHEMA(UserStatus, primaryKey("statusId", &R::statusId), field("satusText", &R::satusText),
               field("savedTime", &R::savedTime), field("isActive", &R::isActive))

QOR_ROW_SCHEMA(GroupMember, primaryKey("groupMemberId", &R::groupMemberId), field("groupJid", &R::groupJid),
               field("memberJid", &R::memberJid), field("memberItemId", &R::memberItemId),
               field("isAdminMember", &R::isAdminMember), link("memberVcard", &R::memberVcard, "Vcard"))

QOR_ROW_SCHEMA(OfflineAction, primaryKey("actionId", &R::actionId), field("jid", &R::jid),
               field("actionModel", &R::actionModel), field("action", &R::action))

QOR_ROW_SCHEMA(UserBusyStatus, primaryKey("statusId", &R::statusId), field("busyStatusText", &R::busyStatusText),
               field("savedTime", &R::savedTime), field("isActive", &R::isActive))

QOR_ROW_SCHEMA(WebLogin, field("browser", &R::browser), field("platform", &R::platform),
               primaryKey("token", &R::token), field("loginTime", &R::loginTime))

QOR_ROW_SCHEMA(ChatTags, primaryKey("tagId", &R::tagId), field("tagname", &R::tagname), field("taginfo", &R::taginfo),
               field("isRecommentedTag", &R::isRecommentedTag), field("memberIdList", &R::memberIdList),
               field("currentUserId", &R::currentUserId))

#undef QOR_ROW_SCHEMA

// Calls fn.template operator()<T>() for each of the 16 stored types, in the configuration's order:
// Contact, GroupMember, Message, ContactMessage, LocationMessage, MediaMessage, OfflineAction,
// OfflineReceipt, Receipt, Recent, UserBusyStatus, UserPrivacy, UserStatus, Vcard, WebLogin,
// ChatTags.
template <class Fn>
void forEachStoredType(Fn&& fn) {
  // The callback needs a templated operator(), as it receives the type as a template argument and
  // no object. A new stored type needs both its RowSchema above and a line here, or code that
  // walks the types will pass it by.
  fn.template operator()<Contact>();
  fn.template operator()<GroupMember>();
  fn.template operator()<Message>();
  fn.template operator()<ContactMessage>();
  fn.template operator()<LocationMessage>();
  fn.template operator()<MediaMessage>();
  fn.template operator()<OfflineAction>();
  fn.template operator()<OfflineReceipt>();
  fn.template operator()<Receipt>();
  fn.template operator()<Recent>();
  fn.template operator()<UserBusyStatus>();
  fn.template operator()<UserPrivacy>();
  fn.template operator()<UserStatus>();
  fn.template operator()<Vcard>();
  fn.template operator()<WebLogin>();
  fn.template operator()<ChatTags>();
}

}  // namespace database
}  // namespace quorvane
