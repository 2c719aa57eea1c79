// ChatManager: single messages and archive flags the engine asks for, the unread separator of a
// chat, senders outside the roster, display names and the busy-reply listener. All run on the
// caller's queue.
#include <charconv>
#include <cmath>

#include "chat/chat_log.h"
#include "chat/chat_xmpp_delegates.h"
#include "quorvane/contact_manager.h"
#include "contacts/roster_manager.h"
#include "contacts/unknown_contact.h"
#include "core/jid_rules.h"
#include "database/message_manager.h"
#include "database/qor_database_controller.h"
#include "database/recent_manager.h"
#include "database/store_support.h"
#include "quorvane/group_manager.h"
#include "quorvane/chat_manager.h"
#include "quorvane/qor_defaults.h"
#include "quorvane/qor_utils_names.h"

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

// ---------------------------------------------------------------- messages and archive flags

std::optional<ChatMessage> ChatManager::getMessageOfId(const std::string& messageId) {
  if (messageId.empty()) return std::nullopt;
  return messages().getMessage(messageId);
}

void ChatManager::archiveChats(const std::vector<std::string>& jids, bool archive) {
  auto& recents = QorDatabaseController::shared().recentManager();
  for (const auto& jid : jids) {
    auto db = stores::openInstance();
    if (!db) {
      chatLog("archive write of " + jid + " skipped: no database");
      continue;
    }
    auto row = db->object<Recent>(jid);
    if (!row) continue;
    recents.updateArchiveStatus(*db, *row, archive);
  }
}

void ChatManager::updateChatsArchiveStatus(const std::vector<std::string>& jids, bool archiveStatus) {
  auto& controller = ChatXmppDelegates::controller();
  auto& xmpp = controller.chatConnectionManager();
  if (!xmpp.isConnectedAndAuthenticated()) return;
  archiveChats(jids, archiveStatus);
  for (const auto& jid : jids) xmpp.sendIQ(controller.iqManager()->updateArchiveChatIQ(jid, archiveStatus));
}

// ---------------------------------------------------------------- the unread separator

std::string ChatManager::getUnreadNotificationMessageId(const std::string& chatUserJid) {
  const auto userPart = jid_rules::userIdOf(chatUserJid);
  return userPart ? "M_" + *userPart : std::string();
}

bool ChatManager::checkUnreadNotificationMessage(const std::string& chatUserJid) {
  const std::string id = getUnreadNotificationMessageId(chatUserJid);
  return !id.empty() && messages().getMessage(id).has_value();
}

void ChatManager::addUnreadNotificationMessage(const std::string& chatUserJid, const std::string& time) {
  if (chatUserJid == onGoingChatUserJid()) return;
  const std::string id = getUnreadNotificationMessageId(chatUserJid);
  if (id.empty() || checkUnreadNotificationMessage(chatUserJid)) return;
  storeSeparator(chatUserJid, id, time);
}

void ChatManager::updateUnreadMessageCount(const std::string& fromJid) {
  const std::string id = getUnreadNotificationMessageId(fromJid);
  if (id.empty()) return;
  const auto count = messages().getUnreadMessageCount(fromJid, id);
  messages().updateTextContent(id, std::to_string(count) + kUnreadSuffix);
}

// ---------------------------------------------------------------- senders outside the roster

void ChatManager::checkAndAddUnknownContact(const std::string& jid, const std::string& name,
                                            const std::optional<ProfileDetails>& pd) {
  if (roster().contactExists(jid) || jid == QorDefaults::myJid()) return;
  const auto found = jid_rules::bareJid(jid);
  if (!found || !jid_rules::isValidJid(*found)) return;
  const std::string& bare = *found;
  const ProfileDetails contact = unknownContactProfile(bare, name, pd);
  qorPrint("#notification checkAndAddUnknownContact " + bare + " " + contact.name + " " + contact.email + " " +
           contact.status + " " + contact.image);
  // The profile request's answer is dropped: the stored contact stays either way.
  if (jid_rules::isGroupAddress(bare)) {
    roster().saveContact({contact}, ChatType::groupChat, true, ContactType::unknown);
    try {
      GroupManager::shared().getGroupProfile(bare, true, false, [](bool, std::optional<QorError>, ResultDict) {});
    } catch (const QorError&) {
    }
  } else {
    roster().saveContact({contact}, ChatType::singleChat, true, ContactType::unknown);
    ContactManager::shared().getUserProfile(bare, true, false, [](bool, std::optional<QorError>, ResultDict) {});
  }
}

std::string ChatManager::getDisplayName(const std::string& jid) {
  if (const auto contact = roster().getContact(jid))
    return QorUtils::getUserName(contact->jid.value_or(""), contact->name, contact->nickName, contact->contactType);
  return jid_rules::isGroupAddress(jid) ? "" : "Qor User";
}

void ChatManager::notifyMessageReceived(const std::optional<ChatMessage>& message, const std::string& chatJid) {
  qorPrint("Success");
  if (!QorDefaults::isArchivedChatEnabled()) updateChatsArchiveStatus({chatJid}, false);
  if (!message) {
    chatLog("busy reply not sent to " + chatJid + ": nothing reaches the host");
    return;
  }
  if (auto d = shared().messageEventsDelegate()) d->onMessageReceived(*message, chatJid);
}

}  // namespace quorvane
