#include "quorvane/chat_sdk.h"

#include <atomic>

#include "core/core_controller.h"
#include "core/login_key.h"
#include "core/settings_store.h"
#include "core/unicode_text.h"
#include "platform/settings_suite.h"
#include "quorvane/error.h"
#include "quorvane/net_status.h"
#include "quorvane/qor_constants.h"
#include "quorvane/qor_defaults.h"
#include "quorvane/qor_encryption.h"

namespace quorvane {

namespace {

using settings::kOwnSuiteName;
using settings::kPlainAppGroupIdKey;

QorError invalidData(const char* message) { return QorError::invalid_data(message, ErrorCode::INVALID_DATA); }

// The application-group id a previous run remembered in the own suite, or "".
std::string storedAppGroupId() {
  auto suite = platform::SettingsSuite::named(kOwnSuiteName);
  if (!suite) return {};
  auto value = suite->object(kPlainAppGroupIdKey);
  if (!value) return {};
  if (auto* text = std::get_if<std::string>(&*value)) return *text;
  return {};
}

bool hasSixteenCharacters(const std::string& text) { return characterCount(text) == 16; }

}  // namespace

namespace {
// Constant-initialised, so a registration made during static initialisation is never lost.
std::atomic<void (*)()> coreControllerMaker{nullptr};
}  // namespace

void setCoreControllerMaker(void (*maker)()) { coreControllerMaker.store(maker); }

void createCoreControllerOnce() {
  if (auto* maker = coreControllerMaker.load()) maker();
}

ChatSDK& ChatSDK::Builder() {
  static ChatSDK* shared = new ChatSDK();  // lives for the process
  return *shared;
}

#define QOR_BUILDER_SETTER(signature, body) \
  ChatSDK& ChatSDK::signature {             \
    std::lock_guard lock(mutex_);           \
    body;                                   \
    return *this;                           \
  }

QOR_BUILDER_SETTER(setDomainBaseUrl(const std::string& baseUrl), baseUrl_ = baseUrl)
QOR_BUILDER_SETTER(setAppGroupContainerID(const std::string& containerID), appGroupContainerID_ = containerID)
QOR_BUILDER_SETTER(setEncryptionIVs(const std::string& messageIV, const std::string& profileIV),
                   (messageEncryptionIV_ = messageIV, profileEncryptionIV_ = profileIV))
QOR_BUILDER_SETTER(setMaximumPinningForRecentChat(std::int64_t maxPinChat), maximumRecentChatPin_ = maxPinChat)
QOR_BUILDER_SETTER(deleteMediaFromDevice(bool deleteMedia), deleteMediaFromDevice_ = deleteMedia)
QOR_BUILDER_SETTER(setGroupConfiguration(std::shared_ptr<GroupConfig> groupConfig),
                   groupConfiguration_ = std::move(groupConfig))
QOR_BUILDER_SETTER(useProfileName(bool useProfileName), useProfileName_ = useProfileName)
QOR_BUILDER_SETTER(signalServer(const std::string& signalServerUrl), signalServerUrl_ = signalServerUrl)
QOR_BUILDER_SETTER(setSettingsIV(const std::string& settingsIV), settingsIV_ = settingsIV)
QOR_BUILDER_SETTER(setLoginKeyMaterial(const std::string& loginKeyMaterial), loginKeyMaterial_ = loginKeyMaterial)
#undef QOR_BUILDER_SETTER

void ChatSDK::buildAndInitialize() {
  std::unique_lock lock(mutex_);

  // 1. The application-group id: the builder's, else the one a previous run stored, which also
  //    skips the base-URL checks.
  bool fromStore = false;
  if (appGroupContainerID_.empty()) {
    std::string stored = storedAppGroupId();
    if (!stored.empty()) {
      appGroupContainerID_ = stored;
      fromStore = true;
    }
  }

  // 2. Checks; nothing is written before they pass.
  if (!baseUrl_ || (!fromStore && baseUrl_->empty())) throw invalidData("Domain url cannot be empty");
  if (!fromStore) {
    if (baseUrl_->find("http") == std::string::npos) throw invalidData("Invalid Domain url");
    if (baseUrl_->back() != '/') throw invalidData("Invalid Domain url");
  }
  if (settingsIV_ && !QorEncryption::make(std::string(32, '0'), *settingsIV_))
    throw invalidData("Invalid settings IV");

  const std::string groupId = appGroupContainerID_;

  // Every write below must be stored: a settings suite that drops them (a damaged file) would
  // leave the library configured for this run only.
  const std::uint64_t unstoredBefore = settings::unstoredWritesOnThisThread();
  bool plainIdStored = true;

  // 3. Mark the group suite so that the settings store selects it (a group suite that cannot be
  //    used leaves the own suite selected, which the writes below then use).
  if (!groupId.empty()) {
    if (auto suite = platform::SettingsSuite::forAppGroup(groupId)) suite->setBool(QorConstants::didMigrateToAppGroups, true);
  }
  // 4, 5. Select the suite; the settings cipher's IV and the login key material come before the
  //    first write.
  QorConstants::setSuiteName(groupId);
  if (settingsIV_) QorConstants::setUserDefaultsIV(*settingsIV_);
  quorvane::setLoginKeyMaterial(loginKeyMaterial_);

  // 6. The configuration, in this order.
  QorDefaults::setBaseURL(baseUrl_.value_or(std::string()));
  QorDefaults::setMaximumRecentChatPin(maximumRecentChatPin_);
  QorDefaults::setUseProfileName(useProfileName_);
  QorDefaults::setDeleteMediaFromDevice(deleteMediaFromDevice_);
  QorDefaults::setAppGroupContainerID(groupId);

  // 7. A plain copy of the id for a later run without one.
  auto own = platform::SettingsSuite::named(kOwnSuiteName);
  plainIdStored = own && own->set(kPlainAppGroupIdKey, groupId);

  // 8, 9.
  if (!signalServerUrl_.empty()) QorDefaults::setSignalServerUrl(signalServerUrl_);
  if (hasSixteenCharacters(messageEncryptionIV_) && hasSixteenCharacters(profileEncryptionIV_)) {
    QorDefaults::setIV(messageEncryptionIV_);
    QorDefaults::setProfileIV(profileEncryptionIV_);
  }
  if (!plainIdStored || settings::unstoredWritesOnThisThread() != unstoredBefore) {
    throw QorError::unexpected("Settings store unavailable", ErrorCode::INVALID_DATA);
  }
  lock.unlock();

  // 10. The core objects once, then the network monitor unless it runs or reports a connection.
  createCoreControllerOnce();
  NetStatus::shared().startMonitoringIfNeeded();
}

void ChatSDK::initializeDelegate() { createCoreControllerOnce(); }

#define QOR_BUILDER_GETTER(type, name, member) \
  type ChatSDK::name() const {                  \
    std::lock_guard lock(mutex_);               \
    return member;                              \
  }

QOR_BUILDER_GETTER(std::optional<std::string>, baseUrl, baseUrl_)
QOR_BUILDER_GETTER(bool, useProfileName, useProfileName_)
QOR_BUILDER_GETTER(std::int64_t, maximumRecentChatPin, maximumRecentChatPin_)
QOR_BUILDER_GETTER(bool, deleteMediaFromDevice, deleteMediaFromDevice_)
QOR_BUILDER_GETTER(std::shared_ptr<GroupConfig>, groupConfiguration, groupConfiguration_)
QOR_BUILDER_GETTER(std::string, appGroupContainerID, appGroupContainerID_)
QOR_BUILDER_GETTER(std::string, signalServerUrl, signalServerUrl_)
QOR_BUILDER_GETTER(std::string, messageEncryptionIV, messageEncryptionIV_)
QOR_BUILDER_GETTER(std::string, profileEncryptionIV, profileEncryptionIV_)
QOR_BUILDER_GETTER(std::optional<std::string>, settingsIV, settingsIV_)
#undef QOR_BUILDER_GETTER

}  // namespace quorvane
