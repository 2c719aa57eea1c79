// ChatManager: busy mode, its switch and its texts. Local to the device; the automatic reply that
// reads them is on the inbound path.
#include "chat/chat_log.h"
#include "contacts/user_busy_status_manager.h"
#include "database/qor_database_controller.h"
#include "quorvane/chat_manager.h"
#include "quorvane/qor_constants.h"
#include "quorvane/qor_defaults.h"

namespace quorvane {

namespace {

UserBusyStatusManager& busyTexts() { return QorDatabaseController::shared().userBusyStatusManager(); }

// Stored once, in this order, when no text is stored.
std::vector<BusyStatus> defaultBusyTexts() {
  return {BusyStatus("I am busy", true), BusyStatus("In meeting", false), BusyStatus("Sleeping", false),
          BusyStatus("Please call me if anything important", false),
          BusyStatus("Driving car. Text you later", false)};
}

// Blanks and tabs only: a line break inside or around the text is part of it.
std::string trimmedBlanksAndTabs(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

}  // namespace

BusyStatus ChatManager::getMyBusyStatus() { return busyTexts().getMyBusyStatus(); }

void ChatManager::setMyBusyStatus(const std::string& status) {
  const std::string text = trimmedBlanksAndTabs(status);
  auto db = QorDatabaseController::getDatabaseInstance();
  if (!db) {
    chatLog(QorConstants::ErrorMessage::databaseError);
    return;
  }
  db->writeData([&] { busyTexts().setMyBusyStatus(*db, text); });
}

void ChatManager::enableDisableBusyStatus(bool status) {
  QorDefaults::setIsUserBusyStatusEnabled(status);
  // A new busy period: every peer gets the automatic reply once again.
  resetBusyReplies();
  getBusyStatusList();
}

std::vector<BusyStatus> ChatManager::getBusyStatusList() { return busyTexts().getBusyStatusList(defaultBusyTexts()); }

bool ChatManager::isBusyStatusEnabled() { return QorDefaults::isUserBusyStatusEnabled(); }

void ChatManager::deleteBusyStatus(const std::string& statusId) { busyTexts().deleteBusyStatus(statusId); }

}  // namespace quorvane
