// QorCoreController: the hub the chat builder creates once at start-up. It holds the four
// controllers the library is organised around (a network controller of its own, the shared
// database, common and XMPP controllers) and is the delegate of the network, database and common
// ones: through the database controller's protocol it saves the contact of a mentioned user who
// has none.
//
// Creation: shared() makes the one instance under once-only initialisation (concurrent first
// calls make one), in this order: the shared database controller (opened now if needed), the
// shared common controller, the shared XMPP controller (which builds its IQ and message builders
// now if needed), then a new network controller of its own; then it becomes the delegate of the
// network, database and common controllers, in that order. The start-up code reaches it
// through createCoreControllerOnce() (core/core_controller.h), whose maker this file registers.
//
// Ownership: shared() is the one owner, for the life of the process (never destroyed). The
// controller owns its network controller; it refers to the three shared controllers, which live
// for the process too. The delegate references the controllers hold back to it are
// non-owning (shared pointers without a control block), so there is no ownership cycle.
//
// Threads: the handlers run on their caller's thread and switch no queue themselves. The
// controller keeps no state between calls.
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

namespace quorvane {

class QorCoreController final : public QorCommonControllerDelegate,
                                public QorDatabaseControllerDelegate,
                                public account::QorNetworkControllerDelegate {
 public:
  static constexpr const char* TAG = "QorCoreController";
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
