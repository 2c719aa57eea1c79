// DatabaseUtils, the other rows: recent chats, contacts and profiles, group members, receipts,
// tags, search results and reports (database/database_utils.h says what every conversion shares).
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

// ---- recent, contact, member, receipt, tag, search and report rows ----

// A recent row with its contact, card and last message. The own JID is that of the stored XMPP
// user name; without one no last message counts as sent by the user.
RecentChat getRecentChat(DatabaseInstance& db, const Recent& recent);
// A page of recent rows, reading contacts, cards and last messages with one query each.
std::vector<RecentChat> getRecentChats(DatabaseInstance& db, const std::vector<Recent>& recents);
// The full profile of a contact row: card fields, privacy flags, contact flags.
ProfileDetails getProfileDetails(DatabaseInstance& db, const Contact& contact);
// The full profile of the stored contact `jid` on the calling thread's instance; nothing when the
// JID is not valid, no such contact is stored or the database cannot be opened (logged).
std::optional<ProfileDetails> getStoredProfile(const std::string& jid);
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

}  // namespace DatabaseUtils

}  // namespace quorvane
