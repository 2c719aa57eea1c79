// ChatManager: the session clear, the profile and translation reset, the database wipe and the
// data reset. All run on the caller's thread and report nothing.
#include <filesystem>
#include <system_error>

#include "chat/chat_session_clear.h"

#include "chat/chat_log.h"
#include "xmpp/qor_xmpp_controller.h"
#include "core/settings_store.h"
#include "database/qor_database_controller.h"
#include "platform/notification_center.h"
#include "quorvane/chat_manager.h"
#include "quorvane/qor_constants.h"
#include "quorvane/qor_defaults.h"
#include "quorvane/qor_utils_files.h"

namespace quorvane {

namespace {

// The push tokens shared with the host's notification extension (plain entries).
constexpr const char* kTokenEntries[] = {"existingTokenAPNS", "existingTokenVOIP", "existingOSVersion", "token",
                                         "authToken"};

}  // namespace

namespace sessionclear {

void resetProfileAndTranslationSettings() {
  QorDefaults::setIsTranlationEnabled(false);
  QorDefaults::setSelectedLanguage("English");
  QorDefaults::setTargetLanguageCode("en");
  QorDefaults::setMyName("");
  QorDefaults::setMyImageUrl("");
  QorDefaults::setMyMobileNumber("");
  QorDefaults::setMyStatus("");
  QorDefaults::setMyEmail("");
}

void deleteMediaFolder() {
  namespace fs = std::filesystem;
  const auto base = QorUtils::getGroupContainerIDPath();
  if (!base) return;
  const fs::path media = *base / QorConstants::qorMedia;
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(media, ec))) return;
  fs::remove_all(media, ec);
  if (ec) chatLog("Error in deleting media folder " + media.string() + " " + ec.message());
}

}  // namespace sessionclear

void ChatManager::resetQorDefaults() {
  // A suite that cannot be opened keeps its entries; the rest of the clear still runs.
  const auto suite = settings::sharedEntriesSuite();
  setIsConnectionSuspended(true);
  QorDefaults::setOfflineParam(true);
  auto& xmpp = QorXmppController::current().chatConnectionManager();
  xmpp.invalidateReconnectionTimer();
  xmpp.disconnect();
  QorDefaults::setIsLoggedIn(false);
  QorDefaults::setIsLoginContactSyncDone(false);
  QorDefaults::setIsContactSyncNeeded(false);
  QorDefaults::setIsGroupsFetched(false);
  QorDefaults::setIsContactPermissionSkipped(false);
  QorDefaults::setAuthtoken("");
  if (!suite) {
    chatLog("session clear: the shared settings suite cannot be opened; its entries stay");
    return;
  }
  for (const char* key : kTokenEntries) suite->set(key, std::string());
  suite->synchronize();
}

void ChatManager::clearAllTablesInDB() {
  if (auto db = QorDatabaseController::getDatabaseInstance()) {
    db->writeData([&] { db->deleteAll(); });
  } else {
    chatLog(QorConstants::ErrorMessage::databaseError);
  }
  platform::NotificationCenter::defaultCenter().post("LocalDBCleared");
}

void ChatManager::resetSDKData() {
  resetQorDefaults();
  sessionclear::resetProfileAndTranslationSettings();
  QorDefaults::setMyXmppUsername("");
  QorDefaults::setMyXmppPassword("");
  QorDefaults::setXmppDomain("");
  QorDefaults::setXmppPort(0);
  clearAllTablesInDB();
  sessionclear::deleteMediaFolder();
}

}  // namespace quorvane
