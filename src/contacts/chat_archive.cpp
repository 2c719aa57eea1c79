/*
 * Writes the archive flag to the device's database first, then sends the server one IQ per JID
 * without a completion, so the local change does not wait for an answer.
 */
#include "contacts/chat_archive.h"

#include "database/qor_database_controller.h"
#include "database/recent_manager.h"
#include "xmpp/qor_xmpp_controller.h"

namespace quorvane {

void ChatArchive::updateChatsArchiveStatus(const std::vector<std::string>& jids, bool archiveStatus) {
  auto& controller = QorXmppController::current();
  auto& xmpp = controller.chatConnectionManager();
  // Checked before the local write.
  if (!xmpp.isConnectedAndAuthenticated()) return;
  QorDatabaseController::shared().recentManager().archiveChats(jids, archiveStatus);
  for (const auto& jid : jids) xmpp.sendIQ(controller.iqManager()->updateArchiveChatIQ(jid, archiveStatus));
}

}  // namespace quorvane
