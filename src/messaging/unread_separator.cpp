#include "messaging/unread_separator.h"

#include <charconv>
#include <cmath>

#include "contacts/roster_manager.h"
#include "core/jid_rules.h"
#include "database/commit_group.h"
#include "database/message_manager.h"
#include "database/qor_database_controller.h"
#include "database/unread_count_cache.h"
#include "messaging/ongoing_chat.h"
#include "quorvane/qor_utils_jid.h"

namespace quorvane {

namespace {

constexpr const char* kUnreadSuffix = " UNREAD MESSAGE";

MessageManager& messages() { return QorDatabaseController::shared().messageManager(); }
RosterManager& roster() { return QorDatabaseController::shared().rosterManager(); }

// A message-time text read as a number (the whole text, finite); else the current time.
double messageTimeOf(const std::string& time) {
  double value = 0;
  const auto* end = time.data() + time.size();
  const auto [ptr, ec] = std::from_chars(time.data(), end, value);
  if (ec == std::errc() && ptr == end && std::isfinite(value)) return value;
  return QorUtils::getTimeInMillis();
}

// The separator row as the receive path stores an incoming "notification" body: received, not
// sent by the user, every other text empty; the chat gets a roster contact when it has none.
void storeSeparator(const std::string& chatUserJid, const std::string& id, const std::string& time) {
  Message row;
  row.messageID = id;
  row.chatUserJid = chatUserJid;
  row.senderJid = chatUserJid;
  row.isOutgoing = false;
  row.msgType = "notification";
  row.msgStatus = static_cast<std::int64_t>(MessageStatus::received);
  row.senderProfileName = "";
  row.textContent = std::string("1") + kUnreadSuffix;
  if (jid_rules::isGroupAddress(chatUserJid) && jid_rules::isValidJid(chatUserJid)) row.type = "groupchat";
  row.messageTime = messageTimeOf(time);
  messages().saveMessage(row);
  if (!roster().contactExists(chatUserJid))
    roster().saveContact({ProfileDetails(chatUserJid)}, ChatType::singleChat, true, ContactType::unknown);
}

}  // namespace

std::string UnreadSeparator::messageId(const std::string& chatUserJid) {
  const auto userPart = jid_rules::userIdOf(chatUserJid);
  return userPart ? "M_" + *userPart : std::string();
}

bool UnreadSeparator::isSeparatorId(const std::string& messageId) { return messageId.rfind("M_", 0) == 0; }

bool UnreadSeparator::exists(const std::string& chatUserJid) {
  const std::string id = messageId(chatUserJid);
  return !id.empty() && messages().isStored(id);
}

void UnreadSeparator::add(const std::string& chatUserJid, const std::string& time) {
  if (chatUserJid == OngoingChat::jid()) return;
  const std::string id = messageId(chatUserJid);
  if (id.empty() || exists(chatUserJid)) return;
  storeSeparator(chatUserJid, id, time);
}

void UnreadSeparator::updateCount(const std::string& chatUserJid) {
  const std::string id = messageId(chatUserJid);
  if (id.empty()) return;
  // In a burst of received messages the count is made once for the chat, just before the burst
  // commits, not once a message; it reads the rows stored since the last count where it can.
  CommitGroup::beforeCommit("unread separator " + chatUserJid, [chatUserJid, id] {
    database::UnreadCountCache::rewriteCount(chatUserJid, id, kUnreadSuffix);
  });
}

}  // namespace quorvane
