// DatabaseUtils: the one place where stored rows become the records handed to the host and to the
// other subsystems (ChatMessage and its parts, the two message payloads, backup, export, recent,
// profile, member, receipt, tag, search and report records), and where backup records become
// new rows. Stateless; it only reads, never opens a write transaction.
//
// Every conversion takes the caller's open database instance and reads on it (on the caller's
// thread). Settings (own JID and name) are read once per call: a page of rows converted in one
// call sees one value of each.
//
// Rows that break the stores' invariants (a kind, chat kind or status outside its enumeration, a
// link to a missing part) are converted with the record's defaults for what cannot be read.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "database/database_instance.h"
#include "database/stored_rows.h"
#include "quorvane/backup_records.h"
#include "quorvane/chat_message.h"
#include "quorvane/group_records.h"
#include "quorvane/message_body.h"
#include "quorvane/message_records.h"
#include "quorvane/profile_details.h"
#include "quorvane/recent_chat.h"
#include "quorvane/report_message.h"

namespace quorvane {

namespace DatabaseUtils {

// The three shapes of one stored message.
struct ChatMessageConversion {
  ChatMessage chatMessage;
  MessageDetail messageDetail;
  MessageBody messageBody;
};

// ---- message rows ----

// One stored message with its part, its reply parent and its sender names. `contact` is the row of
// the chat's peer; it is used only for one-to-one messages (group senders are looked up here).
ChatMessageConversion getChatMessage(DatabaseInstance& db, const Message& message,
                                     const std::optional<Contact>& contact);
// A page of stored messages, in order, with the message store's choice of contact row (the chat's
// peer, looked up as RosterManager::getContactRow does). Contacts, cards, parts and reply parents
// are read with one query each for the whole page.
std::vector<ChatMessage> getChatMessages(DatabaseInstance& db, const std::vector<Message>& messages);
// The same, keeping the payloads too.
std::vector<ChatMessageConversion> getChatMessageConversions(DatabaseInstance& db,
                                                             const std::vector<Message>& messages);

// True when the row's chat kind is "groupchat".
bool isGroupMessage(const Message& message);

// The message the row replies to, taken only from the row's own chat; null when there is none,
// when it belongs to another chat, or when the card of its chat is not stored.
std::shared_ptr<ReplyParentChatMessage> getReplyParentChatMessage(DatabaseInstance& db, const Message& message);

// ---- payloads from a ChatMessage ----

MessageDetail getMessageDetail(const ChatMessage& message);
MessageBody getMessageBody(const ChatMessage& message);

// ---- backup records ----

// A stored message with its parts and one of its receipt rows (a new Receipt when it has none;
// only a receipt with an id is written) as the record of the backup file.
BackupMessage getBackupMessage(DatabaseInstance& db, const Message& message, const Receipt& receipt);
// A recent row with its last message's id and time ("0.0" without one); never muted.
BackupRecentChat getBackupRecentChat(DatabaseInstance& db, const Recent& recent);

// The new, unsaved rows of a restored message. `message` links the parts that are present.
struct RestoredMessage {
  Message message;
  Receipt receipt;  // a new Receipt when the record has no receipt list
  std::optional<ContactMessage> contactMessage;
  std::optional<MediaMessage> mediaMessage;
  std::optional<LocationMessage> locationMessage;
};
// The rows of a backup record. The record's local file is looked for only by its base name in
// the media folder of the message kind; the media statuses follow whether it is there.
RestoredMessage getMessage(const BackupMessage& fromBackup);
// A new recent row linking the restored last message (when it has an id) and the contact; its
// time is the message's time.
Recent getRecent(const BackupRecentChat& fromBackup, const Message& message, const Contact& contact);

// ---- chat export ----

struct ChatExport {
  std::string text;  // one line per message, each ending in a line feed
  std::vector<std::filesystem::path> attachments;  // the media files, in the same order
};
// The export of a chat's rows in the given order; sender names, parts and group names are read
// with one query per table.
ChatExport getExportText(DatabaseInstance& db, const std::vector<Message>& messages);
// Appends one row's line (if any) to the text and its media file (if uploaded or downloaded) to
// the list.
void appendExportLine(DatabaseInstance& db, const Message& message, std::vector<std::filesystem::path>& attachments,
                      std::string& text);

// ---- recent, contact, member, receipt, tag, search and report rows ----

// A recent row with its contact, card and last message. The own JID is that of the stored XMPP
// user name; without one no last message counts as sent by the user.
RecentChat getRecentChat(DatabaseInstance& db, const Recent& recent);
// A page of recent rows, reading contacts, cards and last messages with one query each.
std::vector<RecentChat> getRecentChats(DatabaseInstance& db, const std::vector<Recent>& recents);
// The full profile of a contact row: card fields, privacy flags, contact flags.
ProfileDetails getProfileDetails(DatabaseInstance& db, const Contact& contact);
// Full profiles of many contact rows, in order, reading cards and privacy rows in one query each.
std::vector<ProfileDetails> getProfileDetailsList(DatabaseInstance& db, const std::vector<Contact>& contacts);
// The card fields of a profile, with the contact's type and admin block and the admin flag given.
ProfileDetails getProfileDetails(const Vcard& vcard, const Contact& contact, bool isGroupAdmin);
GroupParticipantDetail getGroupParticipantDetail(const GroupMember& member);
// The time of the status (received and delivered both read the received time) and the
// recipient's full profile (none when the recipient has no contact row).
MessageReceipt getMessageReceipt(DatabaseInstance& db, const Receipt& receipt, MessageStatus status);
DeliveryReceipt getDeliveryReceipt(const Receipt& receipt);
ChatTagsModel getChatTagsModel(const ChatTags& tag);
std::vector<SearchMessage> getSearchMessages(const std::vector<Message>& messages);
// The report of a list of rows of one chat (last row first); absent for an empty list.
std::optional<ReportMessage> getReportMessage(DatabaseInstance& db, const std::vector<Message>& messages);
ReportMessgeData getReportMessageData(DatabaseInstance& db, const Message& message);

// ---- value texts ----

// The platform's default text of a double: shortest digits that read back as the same value,
// ".0" after a whole value, exponent form ("1e-05", "2e+20") below 1e-4 and above 2^54.
std::string doubleText(double value);
// A receipt time: a whole value without fraction or point ("5"), else doubleText.
std::string receiptTimeText(double value);
// The number a time text holds; 0 for an absent or empty text, one starting with white space, or
// one that is not a number.
double readTimeText(const std::optional<std::string>& text);
// The platform's reading of a text as a Boolean: after leading white space, an optional sign and
// leading zeros, it begins with "Y", "y", "T", "t" or a digit 1 to 9.
bool platformBoolValue(const std::string& text);
// The JSON list of strings in the bytes; absent when there are none or they are not such a list.
std::optional<std::vector<std::string>> stringList(const std::optional<Bytes>& bytes);

}  // namespace DatabaseUtils

}  // namespace quorvane
