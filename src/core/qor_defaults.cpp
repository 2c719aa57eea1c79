#include "quorvane/qor_defaults.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <mutex>
#include <unordered_map>

#include "core/settings_store.h"
#include "core/unicode_text.h"
#include "platform/application.h"
#include "quorvane/qor_constants.h"

namespace quorvane {

using platform::SettingsSuite;
using Date = QorDefaults::Date;
using BoolMap = QorDefaults::BoolMap;
using TextMap = QorDefaults::TextMap;
using json = nlohmann::json;

namespace settings {
namespace {
thread_local std::uint64_t unstoredWrites = 0;
}  // namespace

std::uint64_t unstoredWritesOnThisThread() { return unstoredWrites; }
}  // namespace settings

// ---- JSON forms -----------------------------------------------------------------------------

namespace {

// Dates are seconds since 2001-01-01 00:00:00 UTC.
constexpr auto kReferenceDate = std::chrono::sys_days{std::chrono::year{2001} / 1 / 1};
// About the range of the clock (±292 years around 1970): beyond it a date cannot be held.
constexpr double kMaxDateSeconds = 9.0e9;

json toJson(const std::string& v) { return v; }
json toJson(bool v) { return v; }
json toJson(std::int64_t v) { return v; }
json toJson(double v) { return v; }
json toJson(const Date& v) { return std::chrono::duration<double>(v - kReferenceDate).count(); }
json toJson(const BoolMap& v) { return v; }
json toJson(const TextMap& v) { return v; }

template <class T>
std::optional<std::string> encode(const T& value) {
  try {
    // Text that is not UTF-8 has no JSON form.
    return toJson(value).dump(-1, ' ', false, json::error_handler_t::strict);
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

template <class T>
std::optional<T> fromJson(const json& j);

template <>
std::optional<std::string> fromJson(const json& j) {
  if (!j.is_string()) return std::nullopt;
  return j.get<std::string>();
}
template <>
std::optional<bool> fromJson(const json& j) {
  if (!j.is_boolean()) return std::nullopt;
  return j.get<bool>();
}
template <>
std::optional<std::int64_t> fromJson(const json& j) {
  if (j.is_number_unsigned()) {
    const auto u = j.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (!j.is_number_integer()) return std::nullopt;
  return j.get<std::int64_t>();
}
template <>
std::optional<double> fromJson(const json& j) {
  if (!j.is_number()) return std::nullopt;
  return j.get<double>();
}
template <>
std::optional<Date> fromJson(const json& j) {
  if (!j.is_number()) return std::nullopt;
  const double seconds = j.get<double>();
  if (!std::isfinite(seconds) || std::fabs(seconds) > kMaxDateSeconds) return std::nullopt;
  return Date(kReferenceDate) +
         std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(seconds));
}
template <class V>
std::optional<std::map<std::string, V>> mapFromJson(const json& j) {
  if (!j.is_object()) return std::nullopt;
  std::map<std::string, V> out;
  for (const auto& [k, v] : j.items()) {
    auto value = fromJson<V>(v);
    if (!value) return std::nullopt;
    out.emplace(k, std::move(*value));
  }
  return out;
}
template <>
std::optional<BoolMap> fromJson(const json& j) {
  return mapFromJson<bool>(j);
}
template <>
std::optional<TextMap> fromJson(const json& j) {
  return mapFromJson<std::string>(j);
}

template <class T>
std::optional<T> decode(const Bytes& bytes) {
  const json j = json::parse(bytes.begin(), bytes.end(), nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) return std::nullopt;
  return fromJson<T>(j);
}

}  // namespace

// ---- SDKDefaults ----------------------------------------------------------------------------

namespace {

// A decoded value read from the chosen suite, with what it was read under: the suite's change
// version (which also tells the suite's file apart: versions of different files never compare
// equal) and the settings IV. Nothing (`value` empty) stands for "the default".
template <class T>
struct KeptValue {
  std::uint64_t version = 0;
  std::string iv;
  std::optional<T> value;
};

// The values the process read, one table for all of its threads: a setting written on one thread
// (the last message time, on every message) leaves what the other threads read valid (see
// keepAfterOwnWrite), where a table per thread made every other thread read and decipher every
// setting again.
template <class T>
struct KeptValues {
  std::mutex mutex;
  std::unordered_map<std::string, KeptValue<T>> values;  // guarded by mutex
};

template <class T>
KeptValues<T>& keptValues() {
  static auto* kept = new KeptValues<T>();  // never destroyed: read by blocks that run at exit
  return *kept;
}

// After this process's write of `key` that was the only change of its suite from version `from`
// to `to` (SettingsSuite::setOwnWriteObserver): what was read under `from` is kept under `to`,
// except `key`'s value, which is dropped (a setValue keeps the value it wrote itself).
void keepAfterOwnWrite(std::uint64_t from, std::uint64_t to, std::string_view key) {
  const auto restamp = [&](auto& kept) {
    std::lock_guard lock(kept.mutex);
    for (auto it = kept.values.begin(); it != kept.values.end();) {
      if (it->first == key) {
        it = kept.values.erase(it);
        continue;
      }
      if (it->second.version == from) it->second.version = to;
      ++it;
    }
  };
  restamp(keptValues<std::string>());
  restamp(keptValues<bool>());
  restamp(keptValues<std::int64_t>());
  restamp(keptValues<double>());
  restamp(keptValues<Date>());
  restamp(keptValues<BoolMap>());
  restamp(keptValues<TextMap>());
  settings::keepMarkerAfterOwnWrite(from, to, key);
}

[[maybe_unused]] const bool kOwnWritesWatched = (SettingsSuite::setOwnWriteObserver(&keepAfterOwnWrite), true);

}  // namespace

template <class T>
T SDKDefaults<T>::value() const {
  const auto& choice = settings::chosenSuite();
  if (!choice.suite) return defaultValue;
  // The version is taken before the read: a change committed after it moves it again.
  const auto version = choice.suite->changeVersion();
  std::string iv = QorConstants::userDefaultsIV();
  auto& kept = keptValues<T>();
  if (version) {
    std::lock_guard lock(kept.mutex);
    const auto found = kept.values.find(key);
    if (found != kept.values.end() && found->second.version == *version && found->second.iv == iv) {
      return found->second.value ? *found->second.value : defaultValue;
    }
  }
  const auto suite = choice.suite;  // the choice may be made again below (a rewrite writes)
  std::optional<T> read;
  const auto object = suite->object(key);
  if (const Bytes* stored = object ? std::get_if<Bytes>(&*object) : nullptr) {
    // Deciphered with the cipher of the key name, or as stored when no cipher can be made.
    if (const auto plain = settings::cryptData(key, *stored, false, iv)) read = decode<T>(*plain);
    if (!read) {
      // Plain JSON from an older writer: take it and store it enciphered.
      read = decode<T>(*stored);
      if (read) setValue(*read);
    }
  }
  if (version) {
    std::lock_guard lock(kept.mutex);
    kept.values.insert_or_assign(key, KeptValue<T>{*version, std::move(iv), read});
  }
  return read ? std::move(*read) : defaultValue;
}

template <class T>
void SDKDefaults<T>::setValue(const T& value) const {
  std::optional<Bytes> bytes;
  if (const auto text = encode(value)) bytes.emplace(text->begin(), text->end());
  std::string iv = QorConstants::userDefaultsIV();
  const auto stored = settings::cryptData(key, bytes, true, iv);
  const auto& choice = settings::chosenSuite(true);
  const auto suite = choice.suite;
  const auto before = suite ? suite->changeVersion() : std::nullopt;
  const bool written = suite && (stored ? suite->set(key, *stored) : suite->remove(key));
  if (!written) {
    ++settings::unstoredWrites;
    return;
  }
  // When this write was the suite's only change since `before`, what the process read under
  // `before` was kept under the new version by keepAfterOwnWrite, and the value written is kept
  // too, so that a setting written on every message does not make every other setting be read and
  // deciphered again.
  const auto after = suite->changeVersion();
  if (!before || !after || *after != *before + 1) return;
  auto& kept = keptValues<T>();
  std::lock_guard lock(kept.mutex);
  kept.values.insert_or_assign(key, KeptValue<T>{*after, std::move(iv), stored ? std::optional<T>(value) : std::nullopt});
}

namespace {
// In-place changes of the process follow one another, so that two threads changing the same
// setting (a map of chats, a counter) never lose one of the changes. Recursive: a change may
// change another setting in place.
std::recursive_mutex& updateMutex() {
  static std::recursive_mutex mutex;
  return mutex;
}
}  // namespace

template <class T>
void SDKDefaults<T>::update(const std::function<void(T&)>& change) const {
  std::lock_guard lock(updateMutex());
  T v = value();
  try {
    change(v);
  } catch (...) {
    setValue(v);
    throw;
  }
  setValue(v);
}

template struct SDKDefaults<std::string>;
template struct SDKDefaults<bool>;
template struct SDKDefaults<std::int64_t>;
template struct SDKDefaults<double>;
template struct SDKDefaults<Date>;
template struct SDKDefaults<BoolMap>;
template struct SDKDefaults<TextMap>;

// ---- QorDefaults ----------------------------------------------------------------------------

void QorDefaults::clearAllQorDefaults() {
  bool groupSelected = false;
  const auto selected = settings::settingsSuite(&groupSelected);
  if (!selected) return;
  // The choice of suite survives the clear: the marker and the builder's plain group id stay, so a
  // login made after the clear is written where the next start reads. Everything else goes.
  for (const auto& [key, value] : selected->dictionaryRepresentation()) {
    const bool keepsSuiteChoice = (key == QorConstants::didMigrateToAppGroups || key == settings::kPlainAppGroupIdKey) &&
                                  !std::holds_alternative<platform::Bytes>(value);
    if (!keepsSuiteChoice) selected->remove(key);
  }
  // The other suite's settings must not come back when it is selected later: remove its stored
  // settings too. Its plain entries (marker, the builder's plain group id) stay.
  std::shared_ptr<SettingsSuite> other;
  if (groupSelected) {
    other = settings::ownSuite();
  } else if (const auto name = QorConstants::suiteName(); !isBlank(name)) {
    other = SettingsSuite::forAppGroup(name);
  }
  if (!other) return;
  for (const auto& [key, value] : other->dictionaryRepresentation())
    if (std::holds_alternative<platform::Bytes>(value)) other->remove(key);
}

void QorDefaults::migrateQorDefaults() {
  const auto own = settings::ownSuite();
  const auto group = SettingsSuite::forAppGroup(QorConstants::suiteName());
  if (!own || !group) return;
  if (group->boolValue(QorConstants::didMigrateToAppGroups)) return;
  for (const auto& [key, value] : own->dictionaryRepresentation()) group->set(key, value);
  group->setBool(QorConstants::didMigrateToAppGroups, true);
  group->synchronize();
}

// Each property's record is made at its first access (thread-safe), with its key and default
// fixed from then on.
#define QOR_SETTING(T, name, Name, keyExpr, defaultExpr)                                        \
  namespace {                                                                                   \
  const SDKDefaults<T>& name##Setting() {                                                       \
    static const auto* setting = new SDKDefaults<T>{std::string(keyExpr), defaultExpr};         \
    return *setting;                                                                            \
  }                                                                                             \
  }                                                                                             \
  T QorDefaults::name() { return name##Setting().value(); }                                     \
  void QorDefaults::set##Name(const T& value) { name##Setting().setValue(value); }              \
  void QorDefaults::update##Name(const std::function<void(T&)>& change) { name##Setting().update(change); }

using Text = std::string;
using Int = std::int64_t;

// configuration written by the chat start-up builder
QOR_SETTING(Text, baseURL, BaseURL, "baseURL", "")
QOR_SETTING(Int, maximumRecentChatPin, MaximumRecentChatPin, "maximumRecentChatPin", 4)
QOR_SETTING(bool, useProfileName, UseProfileName, "useProfileName", false)
QOR_SETTING(bool, deleteMediaFromDevice, DeleteMediaFromDevice, "deleteMediaFromDevice", true)
QOR_SETTING(Text, appGroupContainerID, AppGroupContainerID, "appGroupContainerID", "")
QOR_SETTING(Text, signalServerUrl, SignalServerUrl, QorConstants::signalServer, "")
QOR_SETTING(Text, IV, IV, "IV", "7be3a94d01f8c62e")
QOR_SETTING(Text, profileIV, ProfileIV, QorConstants::profileIV, "")

// account, connection and profile
QOR_SETTING(Text, xmppDomain, XmppDomain, "xmppDomain", "")
QOR_SETTING(Int, xmppPort, XmppPort, "xmppPort", 0)
QOR_SETTING(Text, xmppCAFile, XmppCAFile, "xmppCAFile", "")
QOR_SETTING(Text, webCAFile, WebCAFile, "webCAFile", "")
QOR_SETTING(Text, myXmppUsername, MyXmppUsername, "myXmppUsername", "")
QOR_SETTING(Text, myXmppPassword, MyXmppPassword, "myXmppPassword", "")
QOR_SETTING(Text, myXmppResource, MyXmppResource, "myXmppResource", "")
QOR_SETTING(Text, myJid, MyJid, "myJid", "")
QOR_SETTING(Text, lastLoginJid, LastLoginJid, QorConstants::lastLoginJid, "")
QOR_SETTING(bool, isLoggedIn, IsLoggedIn, "isLoggedIn", false)
QOR_SETTING(bool, isNewLoggedIn, IsNewLoggedIn, "isNewLoggedIn", false)
QOR_SETTING(bool, isMobileNumberLogin, IsMobileNumberLogin, QorConstants::isMobileNumberLogin, false)
QOR_SETTING(Text, authtoken, Authtoken, QorConstants::authtoken, "")
QOR_SETTING(Text, deviceType, DeviceType, QorConstants::deviceType, "ios")
QOR_SETTING(Text, pushServerType, PushServerType, QorConstants::pushServerType, "apns")
QOR_SETTING(Text, SDKVersion, SDKVersion, "SDKVersion", "")
QOR_SETTING(bool, offlineParam, OfflineParam, QorConstants::offlineParam, false)
QOR_SETTING(Text, countryCode, CountryCode, "countryCode", "")
QOR_SETTING(bool, isBlockedByAdmin, IsBlockedByAdmin, QorConstants::isBlockedByAdmin, false)
QOR_SETTING(Text, lastMessageTime, LastMessageTime, QorConstants::lastMessageTime, "0")
QOR_SETTING(Text, xmppMyJID, XmppMyJID, "xmppMyJID", "")
QOR_SETTING(Text, myPassword, MyPassword, "password", "")
QOR_SETTING(Text, initializationVector, InitializationVector, "i_vector", "")
QOR_SETTING(Text, webLoginUrl, WebLoginUrl, QorConstants::webLoginUrl, "")
QOR_SETTING(Text, localPath, LocalPath, QorConstants::localPath, "")
QOR_SETTING(Text, myName, MyName, "my_name", "")
QOR_SETTING(Text, myNickName, MyNickName, "myNickName", "")
QOR_SETTING(Text, myImageUrl, MyImageUrl, "my_image_url", "")
QOR_SETTING(Text, myProfileImageUrl, MyProfileImageUrl, "my_profile_image_url", "")
QOR_SETTING(Text, myImageToken, MyImageToken, "my_image_token", "")
QOR_SETTING(Text, myMobileNumber, MyMobileNumber, "my_mobile_number", "")
QOR_SETTING(Text, myStatus, MyStatus, "my_status", "")
QOR_SETTING(Text, myEmail, MyEmail, "my_email", "")
QOR_SETTING(bool, isProfileUpdated, IsProfileUpdated, "isProfileUpdated", false)
QOR_SETTING(bool, hideLastSeen, HideLastSeen, QorConstants::hideLastSeenActivity, false)
QOR_SETTING(bool, isUserBusyStatusEnabled, IsUserBusyStatusEnabled, QorConstants::isUserBusyStatusEnabled, false)
QOR_SETTING(bool, isBusyStatusEnabled, IsBusyStatusEnabled, "busyStatus", false)
QOR_SETTING(Text, userBusyStatus, UserBusyStatus, QorConstants::userBusyStatus, "")

// chats, media and notifications
QOR_SETTING(bool, chatHistoryEnabled, ChatHistoryEnabled, QorConstants::chatHistoryEnable, false)
QOR_SETTING(bool, enableChatHistory, EnableChatHistory, "enableChatHistory", false)
QOR_SETTING(bool, isArchivedChatEnabled, IsArchivedChatEnabled, QorConstants::isArchivedChatEnabled, true)
QOR_SETTING(bool, isArchivedChatsFetched, IsArchivedChatsFetched, "isArchivedChatsFetched", false)
QOR_SETTING(bool, isGroupsFetched, IsGroupsFetched, "isGroupsFetched", false)
QOR_SETTING(Int, maxInGroup, MaxInGroup, "maxInGroup", 300)
QOR_SETTING(bool, enableGroupCreation, EnableGroupCreation, "enableGroupCreation", false)
QOR_SETTING(bool, adminOnlyChange, AdminOnlyChange, "adminOnlyChange", false)
QOR_SETTING(bool, enableFileEncryption, EnableFileEncryption, QorConstants::enableFileEncryption, false)
QOR_SETTING(bool, isTranlationEnabled, IsTranlationEnabled, QorConstants::isTranlationEnabled, false)
QOR_SETTING(Text, selectedLanguage, SelectedLanguage, QorConstants::selectedLanguage, "English")
QOR_SETTING(Text, targetLanguageCode, TargetLanguageCode, QorConstants::targetLanguageCode, "en")
QOR_SETTING(Text, translationBaseURL, TranslationBaseURL, QorConstants::translationBaseURL, "")
QOR_SETTING(TextMap, setLastSeenJids, SetLastSeenJids, QorConstants::setLastSeenJids, {})
QOR_SETTING(bool, autoDownloadEnable, AutoDownloadEnable, QorConstants::autoDownloadEnable, false)
QOR_SETTING(double, autoDownloadLastEnabledTime, AutoDownloadLastEnabledTime, QorConstants::autoDownloadLastEnabledTime, 0.0)
QOR_SETTING(BoolMap, autoDownloadMobile, AutoDownloadMobile, QorConstants::autoDownloadMobile, {})
QOR_SETTING(BoolMap, autoDownloadWifi, AutoDownloadWifi, QorConstants::autoDownloadWifi, {})
QOR_SETTING(double, autoDownloadTimeMobileDataImage, AutoDownloadTimeMobileDataImage, QorConstants::autoDownloadTimeMobileDataImage, 0.0)
QOR_SETTING(double, autoDownloadTimeMobileDataVideo, AutoDownloadTimeMobileDataVideo, QorConstants::autoDownloadTimeMobileDataVideo, 0.0)
QOR_SETTING(double, autoDownloadTimeMobileDataAudio, AutoDownloadTimeMobileDataAudio, QorConstants::autoDownloadTimeMobileDataAudio, 0.0)
QOR_SETTING(double, autoDownloadTimeMobileDataDocument, AutoDownloadTimeMobileDataDocument, QorConstants::autoDownloadTimeMobileDataDocument, 0.0)
QOR_SETTING(double, autoDownloadTimeWifiImage, AutoDownloadTimeWifiImage, QorConstants::autoDownloadTimeWifiImage, 0.0)
QOR_SETTING(double, autoDownloadTimeWifiVideo, AutoDownloadTimeWifiVideo, QorConstants::autoDownloadTimeWifiVideo, 0.0)
QOR_SETTING(double, autoDownloadTimeWifiAudio, AutoDownloadTimeWifiAudio, QorConstants::autoDownloadTimeWifiAudio, 0.0)
QOR_SETTING(double, autoDownloadTimeWifiDocument, AutoDownloadTimeWifiDocument, QorConstants::autoDownloadTimeWifiDocument, 0.0)
QOR_SETTING(Int, notificationSoundID, NotificationSoundID, QorConstants::notificationSoundID, 0)
QOR_SETTING(Text, notificationSoundUrl, NotificationSoundUrl, QorConstants::notificationSoundUrl, "/System/Library/Audio/UISounds/Default")
QOR_SETTING(TextMap, selectedNotificationSoundName, SelectedNotificationSoundName, QorConstants::selectedNotificationSoundName,
            (TextMap{{"name", "Default"}, {"file", "Default"}, {"extension", "mp3"}}))
QOR_SETTING(bool, notificationSoundEnable, NotificationSoundEnable, QorConstants::notificationSoundEnable, true)
QOR_SETTING(bool, notificationPopUPEnable, NotificationPopUPEnable, QorConstants::notificationPopUPEnable, true)
QOR_SETTING(bool, vibrationEnable, VibrationEnable, QorConstants::vibrationEnable, false)
QOR_SETTING(bool, muteNotificationEnable, MuteNotificationEnable, QorConstants::muteNotificationEnable, false)
QOR_SETTING(bool, hideNotificationContent, HideNotificationContent, QorConstants::hideNotificationContent, false)
QOR_SETTING(bool, remotePush, RemotePush, QorConstants::remotePush, false)
QOR_SETTING(bool, localPush, LocalPush, QorConstants::localPush, true)
QOR_SETTING(Text, lastNotificationId, LastNotificationId, QorConstants::lastNotificationId, "")
QOR_SETTING(Text, appName, AppName, QorConstants::appName(), "")

// contacts, calls, backup and app lock
QOR_SETTING(bool, enableContactSync, EnableContactSync, "enableContactSync", false)
QOR_SETTING(bool, isLoginContactSyncDone, IsLoginContactSyncDone, "isLoginContactSyncDone", false)
QOR_SETTING(bool, isContactSyncNeeded, IsContactSyncNeeded, "isContactSyncNeeded", false)
QOR_SETTING(bool, isContactPermissionSkipped, IsContactPermissionSkipped, QorConstants::isContactPermissionSkipped, false)
QOR_SETTING(bool, isContactPermissionDenied, IsContactPermissionDenied, QorConstants::isContactPermissionDenied(), true)
QOR_SETTING(bool, isContactPermissionChanged, IsContactPermissionChanged, QorConstants::isContactPermissionChanged(), false)
QOR_SETTING(bool, isFriendsListSyncPending, IsFriendsListSyncPending, QorConstants::isFriendsListSyncPending(), true)
QOR_SETTING(Text, callMediaServer, CallMediaServer, QorConstants::callMediaServer(), kDefaultCallMediaServer)
QOR_SETTING(Text, callIceServers, CallIceServers, QorConstants::callIceServers(), "")
QOR_SETTING(Int, unreadMissedCallCount, UnreadMissedCallCount, QorConstants::unreadMissedCallCount, 0)
QOR_SETTING(Text, roomId, RoomId, "roomId", "")
QOR_SETTING(Text, pingTime, PingTime, "pingTime", "")
QOR_SETTING(Text, timeDifference, TimeDifference, "timeDifference", "")
QOR_SETTING(bool, isLive, IsLive, QorConstants::isLive, false)
QOR_SETTING(bool, isBackupInProgress, IsBackupInProgress, QorConstants::isBackupInProgress(), false)
QOR_SETTING(bool, isBackupCompleted, IsBackupCompleted, QorConstants::isBackupCompleted(), true)
QOR_SETTING(bool, appLockenable, AppLockenable, QorConstants::appLockenable, false)
QOR_SETTING(bool, showAppLock, ShowAppLock, QorConstants::showAppLock, false)
QOR_SETTING(bool, appFingerprintenable, AppFingerprintenable, QorConstants::appFingerprintenable, false)
QOR_SETTING(Text, appLockPassword, AppLockPassword, QorConstants::appLockPassword, "")
QOR_SETTING(Date, appLockPasswordDate, AppLockPasswordDate, QorConstants::appLockPasswordDate, std::chrono::system_clock::now())
QOR_SETTING(Text, pinChangeAlertShownDate, PinChangeAlertShownDate, QorConstants::pinChangeAlertShownDate, "")
QOR_SETTING(bool, faceOrFingerAuthenticationFails, FaceOrFingerAuthenticationFails, QorConstants::faceOrFingerAuthenticationFails, false)
QOR_SETTING(Int, passwordAuthenticationAttemps, PasswordAuthenticationAttemps, QorConstants::passwordAuthenticationAttemps, 0)
QOR_SETTING(Date, appBackgroundTime, AppBackgroundTime, QorConstants::appBackgroundTime, std::chrono::system_clock::now())

#undef QOR_SETTING

}  // namespace quorvane
