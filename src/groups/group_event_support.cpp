/*
 * Builds the pieces a group event needs before it is stored, and decides whether the event still
 * counts. The builders turn event fields into a notification message, its id and a member entry;
 * the two checks look in the message database for the event's own id or for a later name or image
 * change. Nothing here writes to the stores, and both checks answer false when there is no
 * database instance.
 */
#include "groups/group_event_support.h"

#include "contacts/contact_support.h"
#include "database/database_instance.h"
#include "database/database_utils_values.h"
#include "database/qor_database_controller.h"
#include "database/recent_manager.h"
#include "database/stored_rows.h"
#include "platform/debug_print.h"
#include "quorvane/qor_constants.h"
#include "quorvane/message_enums.h"
#include "quorvane/qor_utils_jid.h"

namespace quorvane::groups {

MessageDetail notificationDetail(const std::string& messageId, const std::string& text) {
  MessageDetail detail;
  detail.mid = messageId;
  detail.message = text;
  detail.message_type = toRaw(MessageType::notification);
  return detail;
}

std::string eventMessageId(const std::string& stanzaId) {
  return stanzaId.empty() ? Utils::randomString(kNotificationIdLength) : stanzaId;
}

std::string recentIdKeepingLastMessage(const std::string& groupJid, const std::string& messageId) {
  const auto recent = QorDatabaseController::shared().recentManager().getRecent(groupJid);
  return recent && !recent->lastMessageId.empty() ? recent->lastMessageId : messageId;
}

GroupParticipantDetail memberEntry(const ProfileDetails& participant, const std::string& groupJid) {
  // participant.jid must hold a value here, so callers test it first.
  const std::string& jid = *participant.jid;
  GroupParticipantDetail member(jid);
  member.memberJid = jid;
  member.memberItemId = participant.itemId.value_or("");
  member.isAdminMember = participant.affiliation == "o";
  member.groupJid = groupJid;
  return member;
}

std::shared_ptr<ProfileDetails> storedProfile(const std::string& jid) {
  return contacts::shared(contacts::roster().getContact(jid));
}

bool isReplayedEvent(const std::string& groupJid, const std::string& stanzaId, const char* what) {
  if (stanzaId.empty()) return false;
  auto db = QorDatabaseController::getDatabaseInstance();
  if (!db) return false;
  const auto stored = db->object<Message>(stanzaId);
  // An id counts as handled only within its own chat; the same id stored for another chat is no
  // replay.
  if (!stored || stored->chatUserJid != groupJid) return false;
  qorPrint(std::string("GroupManager ") + what + " " + stanzaId + " in " + groupJid + " handled before: dropped");
  return true;
}

bool newerInfoChangeStored(const std::string& groupJid, const std::string& time) {
  const auto eventTime = DatabaseUtils::timeValue(time);  // as the message store reads it
  if (!eventTime) return false;
  auto db = QorDatabaseController::getDatabaseInstance();
  if (!db) return false;
  for (const char* text : {QorConstants::groupNamechangedFrom, QorConstants::groupImageUpdated,
                           QorConstants::groupImageRemoved}) {
    const std::string prefix = text;
    // Strictly later: with a change stored at 2000, an event at 1500 is outdated and one at 2000
    // is not. Only the start of the text is compared, because a name change goes on with the old
    // and new names; substr takes the prefix literally, where LIKE would read % and _ as
    // wildcards.
    const auto newer = db->count<Message>(database::Query(
        "\"chatUserJid\" = ? AND \"msgType\" = ? AND \"messageTime\" > ? AND "
        "substr(\"textContent\", 1, length(?)) = ?",
        {groupJid, toRaw(MessageType::notification), *eventTime, prefix, prefix}));
    if (newer > 0) return true;
  }
  return false;
}

}  // namespace quorvane::groups
