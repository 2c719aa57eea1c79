// QorCoreController: the hub the chat builder creates once at start-up. It holds the four
// controllers the library is organised around (a network controller of its own, the shared
// database, common and XMPP controllers) and is the delegate of all four: through the XMPP
// controller's protocol it turns the pushes handed over by the XMPP layer and the notification
// extension support (chat messages, group events, admin blocks, message recalls) into stored data
// and notification texts; through the database controller's protocol it saves the contact of a
// mentioned user who has none.
//
// Creation: shared() makes the one instance under once-only initialisation (concurrent first
// calls make one), in this order: the shared database controller (opened now if needed), the
// shared common controller, the shared XMPP controller (which builds its IQ and message builders
// now if needed), then a new network controller of its own; then it becomes the delegate of the
// network, database, common and XMPP controllers, in that order. The start-up code reaches it
// through createCoreControllerOnce() (core/core_controller.h), whose maker this file registers.
//
// Ownership: shared() is the one owner, for the life of the process (never destroyed). The
// controller owns its network controller; it refers to the three shared controllers, which live
// for the process too. The delegate references the four controllers hold back to it are
// non-owning (shared pointers without a control block), so there is no ownership cycle.
//
// Threads: the handlers run on their caller's thread and switch no queue themselves; the chat
// push continues on the queue the REST client answers on (main) and then where the push
// processing calls back. The controller keeps no state between calls.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "account/qor_network_controller.h"
#include "core/qor_common_controller.h"
#include "database/qor_database_controller.h"
#include "xmpp/qor_xmpp_controller.h"
#include "xmpp/xmpp_delegates.h"

namespace quorvane {

class QorCoreController final : public QorXmppControllerDelegate,
                                public QorCommonControllerDelegate,
                                public QorDatabaseControllerDelegate,
                                public account::QorNetworkControllerDelegate {
 public:
  static constexpr const char* TAG = "QorCoreController";
  // The four texts a chat push batch completes with.
  using PushCompletion = std::function<void(std::string, std::string, std::string, std::string)>;

  // The one instance; created on first use (see above).
  static QorCoreController& shared();

  QorCoreController(const QorCoreController&) = delete;
  QorCoreController& operator=(const QorCoreController&) = delete;

  account::QorNetworkController* qorNetwork() const { return qorNetwork_.get(); }
  QorDatabaseController& qorDatabase() const { return qorDatabase_; }
  QorCommonController& qorCommon() const { return qorCommon_; }
  QorXmppController& qorXmpp() const { return qorXmpp_; }

  // ---- QorDatabaseControllerDelegate ----

  // A placeholder contact with an empty name (ContactManager::saveTempContact), then a server
  // fetch of the user's profile (not saved as a friend) whose answer is not used; an error of
  // that call is dropped (logged).
  void mentionUsersaveContact(const std::string& userID) override;

  // ---- QorXmppControllerDelegate (payloads: JSON object texts; keys in docs/chat.md) ----

  // A chat push: the delivered status of the pushed message goes to the REST server first; each
  // message record of its answer, in order, is handed to the push processing (records with empty
  // content skipped). `completionHandler` is called exactly once per batch, with (first text,
  // shared text, sender name, group name) for the batch's last record; with four empty texts at
  // once when the answer lists no message (also when the request failed).
  void processPushMessage(const std::optional<std::string>& payload, PushCompletion completionHandler) override;
  // A group-event push: stores the member through the groups facade (as from a push) and answers
  // the notification text; "" when the payload has no text under "message_content".
  std::string processGroupPushMessage(const std::optional<std::string>& payload) override;
  // An admin block ("1") or unblock (any other status) of a user, a group or the user itself;
  // answers the notification text.
  std::string processAdminBlockPushMessage(const std::string& userJid, const std::string& blockStatus) override;
  // A recall: marks recalled the listed messages that `senderJid` sent in `chatJid` (the one-to-one
  // chat with the sender when empty); nothing without a sender. Answers (sender JID, sender name,
  // group name) of the last listed id when it was recalled, else three empty texts.
  std::tuple<std::string, std::string, std::string> processDeleteMessagePushMessage(
      const std::vector<std::string>& messageIds, const std::string& senderJid, const std::string& chatJid) override;

 private:
  QorCoreController();
  template <class T>
  std::shared_ptr<T> unowned() {
    return std::shared_ptr<T>(std::shared_ptr<void>(), static_cast<T*>(this));
  }

  std::unique_ptr<account::QorNetworkController> qorNetwork_;
  QorDatabaseController& qorDatabase_;
  QorCommonController& qorCommon_;
  QorXmppController& qorXmpp_;
};

}  // namespace quorvane
