// What the chat operations that change a chat on the device and the server share: the stores,
// the queue of offline actions, the stream's state and the IQ builder of the chat facade's XMPP
// controller (QorXmppController::current()), the chat kind of a queued action, and the word
// that names a message kind in alert and notification texts.
#pragma once

#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "xmpp/qor_xmpp_controller.h"
#include "database/offline_action_manager.h"
#include "core/jid_rules.h"
#include "database/message_manager.h"
#include "database/qor_database_controller.h"
#include "database/recent_manager.h"
#include "xmpp/iq_manager.h"
#include "xmpp/xmpp_connection_manager.h"
#include "quorvane/error.h"

namespace quorvane::chatops {

inline MessageManager& messages() { return QorDatabaseController::shared().messageManager(); }
inline RecentManager& recents() { return QorDatabaseController::shared().recentManager(); }
inline OfflineActionManager& offlineQueue() { return QorDatabaseController::shared().offlineManager(); }

inline XMPPConnectionManager& xmpp() { return QorXmppController::current().chatConnectionManager(); }
inline const IQManager& iqs() { return *QorXmppController::current().iqManager(); }
// The stream is connected and authenticated: the server can be told now.
inline bool streamUsable() { return xmpp().isConnectedAndAuthenticated(); }

// The completion of a request failed without the server's answer: the stream was not usable, or
// went away with the request on it (the XMPP layer's own no-connection answer). The server may or
// may not have done it; the operations that queue offline queue such a request as they do offline.
inline bool noServerAnswer(const std::optional<QorError>& error) {
  return error && error->errorCase() == QorErrorCase::xmpp_connection_not_available;
}

// A queued action does not store its chat kind: a replay takes it from the JID (an address of the
// group service is a group, anything else one-to-one).
inline ChatType chatTypeOfQueuedJid(const std::string& jid) {
  return jid_rules::isGroupAddress(jid) ? ChatType::groupChat : ChatType::singleChat;
}

// A queued deletion (for everyone, or for the user) replayed after login; the action is removed
// only once the server has taken what it sent (chat_message_deletion.cpp).
void replayMessageDeletion(bool forEveryone, const std::string& actionId, const std::string& toJid,
                           const std::vector<std::string>& ids);

// The wire word of a message kind, capitalised ("Image", "File", "Audiorecorded"): how alert and
// notification texts name a message that is not a text.
inline std::string capitalisedKindWord(MessageType kind) {
  std::string word = toRaw(kind);
  for (auto& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (!word.empty()) word[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
  return word;
}

}  // namespace quorvane::chatops
