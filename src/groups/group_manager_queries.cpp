// GroupManager: the answers taken from the stores alone (receipt lists of group messages, the
// users offered for a new or an existing group, counts, membership and admin checks, one stored
// group or member, whether a group's members still have to be fetched).
#include <unordered_set>

#include "contacts/contact_support.h"
#include "contacts/roster_manager.h"
#include "database/qor_database_controller.h"
#include "database/receipts_manager.h"
#include "groups/group_member_manager.h"
#include "platform/debug_print.h"
#include "quorvane/group_manager.h"
#include "quorvane/qor_constants.h"
#include "quorvane/qor_defaults.h"
#include "quorvane/qor_utils.h"

namespace quorvane {

using contacts::roster;

namespace {

GroupMemberManager& memberStore() { return QorDatabaseController::shared().groupMemberManager(); }

struct ReceiptList {
  std::vector<MessageReceipt> reached;
  std::int64_t total = 0;
};

// The receipts of the message that reached `status` and the number of all its receipt rows.
ReceiptList receiptList(const std::string& messageId, MessageStatus status, const char* logName) {
  auto& receipts = QorDatabaseController::shared().receiptsManager();
  ReceiptList list;
  list.reached = receipts.getMessageReceipts(messageId, status);
  list.total = static_cast<std::int64_t>(receipts.getGroupReceipts(messageId).size());
  qorPrint(std::string("MessgeReceipt ") + logName + " " + std::to_string(list.total) + " " +
           std::to_string(list.reached.size()));
  return list;
}

// The live one-to-one contacts less the user's own row; rows without a JID stay.
std::vector<ProfileDetails> contactsToOffer() {
  auto contacts = roster().getRegisteredContacts(ChatType::singleChat, ContactType::live);
  const std::string me = QorDefaults::myJid();
  std::erase_if(contacts, [&](const ProfileDetails& p) { return p.jid && *p.jid == me; });
  return contacts;
}

// Checks a group JID and then a user JID: the message of the first bad one, or "Result".
std::optional<std::string> badJidMessage(const std::string& groupJid, const std::string& participantJid) {
  if (!QorUtils::isValidGroupJid(groupJid)) return std::string(QorConstants::ErrorMessage::invalidGroupJid);
  if (!QorUtils::isValidJid(participantJid)) return std::string(QorConstants::ErrorMessage::invalidJid);
  return std::nullopt;
}

}  // namespace

MessageDeliveredList GroupManager::getMessageDeliveredListBy(const std::string& messageId, const std::string&) {
  auto list = receiptList(messageId, MessageStatus::delivered, "getMessageDeliveredListBy");
  const auto count = static_cast<std::int64_t>(list.reached.size());
  return {std::move(list.reached), count, list.total};
}

MessageSeenList GroupManager::getMessageSeenListBy(const std::string& messageId, const std::string&) {
  auto list = receiptList(messageId, MessageStatus::seen, "getMessageSeenListBy");
  const auto count = static_cast<std::int64_t>(list.reached.size());
  return {std::move(list.reached), count, list.total};
}

std::vector<std::shared_ptr<ProfileDetails>> GroupManager::getUsersListToAddMembersInNewGroup() {
  return contacts::shared(contactsToOffer());
}

std::vector<std::shared_ptr<ProfileDetails>> GroupManager::getUsersListToAddMembersInExistingGroup(
    const std::string& groupJid) {
  auto contacts = contactsToOffer();
  std::unordered_set<std::string> members;
  for (const auto& member : getGroupMemebersFromLocal(groupJid).participantDetailArray)
    members.insert(member.memberJid);
  std::erase_if(contacts, [&](const ProfileDetails& p) { return p.jid && members.contains(*p.jid); });
  return contacts::shared(std::move(contacts));
}

std::int64_t GroupManager::getParticipantCountOfGroup(const std::string& groupJid) {
  return static_cast<std::int64_t>(getGroupMemebersFromLocal(groupJid).participantDetailArray.size());
}

std::int64_t GroupManager::getGroupCount() { return roster().getGroupCount(ChatType::groupChat); }

GroupAdminCheck GroupManager::isAdmin(const std::string& participantJid, const std::string& groupJid) {
  if (auto bad = badJidMessage(groupJid, participantJid)) return {false, *bad};
  return {memberStore().isAdmin(participantJid, groupJid), QorConstants::SuccessMessage::result};
}

GroupMemberCheck GroupManager::isParticiapntExistingIn(const std::string& groupJid, const std::string& participantJid) {
  if (auto bad = badJidMessage(groupJid, participantJid)) return {false, *bad};
  return {memberStore().isMemberExisting(participantJid, groupJid), QorConstants::SuccessMessage::result};
}

std::shared_ptr<ProfileDetails> GroupManager::getAGroupFromLocal(const std::string& groupJid) {
  return contacts::shared(roster().getContact(groupJid));
}

std::optional<GroupParticipantDetail> GroupManager::getAMemberFromGroup(const std::string& groupJid,
                                                                        const std::string& participantJid) {
  return memberStore().getGroupMember(participantJid, groupJid);
}

bool GroupManager::isSyncNeeded(const std::string& groupJid) {
  const auto group = roster().getContact(groupJid);
  return !group || group->isSyncNeeded;
}

}  // namespace quorvane
