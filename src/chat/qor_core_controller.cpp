// QorCoreController: creation, ownership and the mentioned-user hand-off. The push hand-offs are
// in qor_core_controller_push.cpp.
#include "chat/qor_core_controller.h"

#include "core/core_controller.h"
#include "platform/debug_print.h"
#include "quorvane/contact_manager.h"
#include "quorvane/error.h"

namespace quorvane {

namespace {

void makeSharedCoreController() { QorCoreController::shared(); }

// The start-up code creates the controller through this maker; registered before main.
[[maybe_unused]] const bool makerRegistered = (setCoreControllerMaker(&makeSharedCoreController), true);

}  // namespace

QorCoreController& QorCoreController::shared() {
  // The one owner, for the life of the process: never destroyed, so the back references the
  // controllers hold stay valid until exit.
  static QorCoreController* const controller = new QorCoreController();
  return *controller;
}

QorCoreController::QorCoreController()
    : qorNetwork_(nullptr),
      qorDatabase_(QorDatabaseController::shared()),
      qorCommon_(QorCommonController::shared()),
      qorXmpp_(QorXmppController::shared()) {
  qorNetwork_ = std::make_unique<account::QorNetworkController>();
  qorNetwork_->delegate = unowned<account::QorNetworkControllerDelegate>();
  qorDatabase_.setDelegate(unowned<QorDatabaseControllerDelegate>());
  qorCommon_.setDelegate(unowned<QorCommonControllerDelegate>());
  qorXmpp_.setDelegate(unowned<QorXmppControllerDelegate>());
}

void QorCoreController::mentionUsersaveContact(const std::string& userID) {
  auto& contacts = ContactManager::shared();
  contacts.saveTempContact(userID, "");
  try {
    contacts.getUserProfile(userID, true, false, [](bool, std::optional<QorError>, ResultDict) {});
  } catch (const QorError& error) {
    qorPrint(std::string(TAG) + " mentionUsersaveContact profile not asked for: " + error.description());
  }
}

}  // namespace quorvane
