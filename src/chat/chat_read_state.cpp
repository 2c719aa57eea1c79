// ChatManager: marking chats read and unread.
#include <string>
#include <vector>

#include "chat/chat_operation_support.h"
#include "chat/receipt_passes.h"
#include "core/jid_rules.h"
#include "platform/debug_print.h"
#include "quorvane/chat_manager.h"
#include "quorvane/qor_defaults.h"

namespace quorvane {

using namespace chatops;

namespace {

std::vector<std::string> validJids(const std::vector<std::string>& jids) {
  std::vector<std::string> out;
  for (const auto& jid : jids) {
    if (jid_rules::isValidJid(jid)) out.push_back(jid);
  }
  return out;
}

std::string joined(const std::vector<std::string>& jids) {
  std::string out;
  for (const auto& jid : jids) out += (out.empty() ? "" : ",") + jid;
  return out;
}

}  // namespace

void ChatManager::markConversationAsRead(const std::vector<std::string>& jids) {
  const auto chats = validJids(jids);
  if (chats.empty()) return;
  for (const auto& jid : chats) {
    const auto recent = recents().getRecent(jid);
    // The marker tells the work after login which chat may still owe seen receipts. Changed in
    // place only: the background pass removes entries at the same time.
    QorDefaults::updateSetLastSeenJids([&](QorDefaults::TextMap& marks) {
      if (recent)
        marks[jid] = recent->lastMessageId;
      else
        marks.erase(jid);
    });
  }
  qorPrint("#status markAsRead " + joined(chats));
  receiptpasses::startMarkAsReadPass(chats);
  for (const auto& jid : chats) recents().clearUnreadCount(jid);
}

void ChatManager::markConversationAsUnread(const std::vector<std::string>& jids) {
  for (const auto& jid : validJids(jids)) recents().markUnread(jid);
}

}  // namespace quorvane
