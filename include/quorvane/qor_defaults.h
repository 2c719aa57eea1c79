// QorDefaults: the library's settings store. Every setting is a static property of QorDefaults:
//   QorDefaults::baseURL()                       read
//   QorDefaults::setBaseURL(value)               write
//   QorDefaults::updateBaseURL([](auto& v) {..}) in-place change (one read, the change, one write)
//
// Each value is stored as its JSON text, AES-256-CBC enciphered under a key derived from the
// setting's key name and the settings IV (QorConstants::userDefaultsIV()), in the application-
// group settings suite once that suite carries the marker "DidMigrateToAppGroups", before that in
// the library's own suite "QuorvaneSDK". A read keeps the decoded value (per thread) until the
// suite changes: every write bumps a change counter the suite shares with the host's second
// process, so a change made by any thread or process is seen at the next read. A read never
// fails: the default stands in for anything missing or unreadable. Safe from any thread.
//
// Settings files hold passwords, tokens and the app-lock PIN: they are owner-only (0600), and no
// value of the store is ever logged.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

// One setting: a key name and the value a read answers when nothing usable is stored. T is one of
// std::string, bool, std::int64_t, double, std::chrono::system_clock::time_point (stored as a
// JSON number of seconds since 2001-01-01 00:00:00 UTC), std::map<std::string, bool> or
// std::map<std::string, std::string>.
template <class T>
struct SDKDefaults {
  std::string key;
  T defaultValue;

  // The stored value, or defaultValue. A value stored as plain JSON (by an older writer, or while
  // no cipher could be made) is read and rewritten in the enciphered form.
  T value() const;
  // Stores the value; a value that cannot be encoded removes the key.
  void setValue(const T& value) const;
  // Reads, lets `change` change the value, writes it back, also when `change` throws (the
  // exception then goes on to the caller).
  void update(const std::function<void(T&)>& change) const;
};

extern template struct SDKDefaults<std::string>;
extern template struct SDKDefaults<bool>;
extern template struct SDKDefaults<std::int64_t>;
extern template struct SDKDefaults<double>;
extern template struct SDKDefaults<std::chrono::system_clock::time_point>;
extern template struct SDKDefaults<std::map<std::string, bool>>;
extern template struct SDKDefaults<std::map<std::string, std::string>>;

#define QOR_SETTING(T, name, Name)   \
  static T name();                   \
  static void set##Name(const T& value); \
  static void update##Name(const std::function<void(T&)>& change);

class QorDefaults {
 public:
  QorDefaults() = delete;

  using Date = std::chrono::system_clock::time_point;
  using BoolMap = std::map<std::string, bool>;
  using TextMap = std::map<std::string, std::string>;

  // Removes every stored setting of both suites, so that afterwards each setting reads its
  // default whichever suite is selected later. What selects the suite stays: the marker
  // "DidMigrateToAppGroups" and the start-up builder's plain "appGroupContainerID" in the selected
  // suite, and every plain entry of the other suite. A login made after the clear is therefore
  // stored in the suite that the next start selects.
  static void clearAllQorDefaults();
  // Copies every entry of the own suite into the application-group suite unchanged, once: does
  // nothing when that suite already carries the marker; sets the marker afterwards.
  static void migrateQorDefaults();

  // ---- configuration written by the chat start-up builder ----
  QOR_SETTING(std::string, baseURL, BaseURL)                          // "baseURL", ""
  QOR_SETTING(std::int64_t, maximumRecentChatPin, MaximumRecentChatPin)  // "maximumRecentChatPin", 4
  QOR_SETTING(bool, useProfileName, UseProfileName)                   // "useProfileName", false
  QOR_SETTING(bool, deleteMediaFromDevice, DeleteMediaFromDevice)     // "deleteMediaFromDevice", true
  QOR_SETTING(std::string, appGroupContainerID, AppGroupContainerID)  // "appGroupContainerID", ""
  QOR_SETTING(std::string, signalServerUrl, SignalServerUrl)          // "signalsServer", ""
  QOR_SETTING(std::string, IV, IV)                                    // "IV", "7be3a94d01f8c62e"
  QOR_SETTING(std::string, profileIV, ProfileIV)                      // "profileIV", ""

  // ---- account, connection and profile ----
  QOR_SETTING(std::string, xmppDomain, XmppDomain)                    // "xmppDomain", ""
  QOR_SETTING(std::int64_t, xmppPort, XmppPort)                       // "xmppPort", 0
  // A PEM file of certificate authorities trusted for the XMPP server besides the system store
  // ("" = the system store alone). The server certificate is always verified.
  QOR_SETTING(std::string, xmppCAFile, XmppCAFile)                    // "xmppCAFile", ""
  // A PEM file of certificate authorities trusted for HTTPS and WSS servers besides the system
  // store ("" = the system store alone). Server certificates are always verified.
  QOR_SETTING(std::string, webCAFile, WebCAFile)                      // "webCAFile", ""
  QOR_SETTING(std::string, myXmppUsername, MyXmppUsername)            // "myXmppUsername", ""
  QOR_SETTING(std::string, myXmppPassword, MyXmppPassword)            // "myXmppPassword", ""
  QOR_SETTING(std::string, myXmppResource, MyXmppResource)            // "myXmppResource", ""
  QOR_SETTING(std::string, myJid, MyJid)                              // "myJid", ""
  QOR_SETTING(std::string, lastLoginJid, LastLoginJid)                // "lastLoginJid", ""
  QOR_SETTING(bool, isLoggedIn, IsLoggedIn)                           // "isLoggedIn", false
  QOR_SETTING(bool, isNewLoggedIn, IsNewLoggedIn)                     // "isNewLoggedIn", false
  QOR_SETTING(bool, isMobileNumberLogin, IsMobileNumberLogin)         // "isMobileNumberLogin", false
  QOR_SETTING(std::string, authtoken, Authtoken)                      // "authtoken", ""
  QOR_SETTING(std::string, deviceType, DeviceType)                    // "deviceType", "ios"
  QOR_SETTING(std::string, pushServerType, PushServerType)            // "pushServerType", "apns"
  QOR_SETTING(std::string, SDKVersion, SDKVersion)                    // "SDKVersion", ""
  QOR_SETTING(bool, offlineParam, OfflineParam)                       // "offlineParam", false
  QOR_SETTING(std::string, countryCode, CountryCode)                  // "countryCode", ""
  QOR_SETTING(bool, isBlockedByAdmin, IsBlockedByAdmin)               // "isBlockedByAdmin", false
  QOR_SETTING(std::string, lastMessageTime, LastMessageTime)          // "lastMessageTime", "0"
  QOR_SETTING(std::string, xmppMyJID, XmppMyJID)                      // "xmppMyJID", ""
  QOR_SETTING(std::string, myPassword, MyPassword)                    // "password", ""
  QOR_SETTING(std::string, initializationVector, InitializationVector)  // "i_vector", ""
  QOR_SETTING(std::string, webLoginUrl, WebLoginUrl)                  // "webLoginUrl", ""
  QOR_SETTING(std::string, localPath, LocalPath)                      // "localPath", ""
  QOR_SETTING(std::string, myName, MyName)                            // "my_name", ""
  QOR_SETTING(std::string, myNickName, MyNickName)                    // "myNickName", ""
  QOR_SETTING(std::string, myImageUrl, MyImageUrl)                    // "my_image_url", ""
  QOR_SETTING(std::string, myProfileImageUrl, MyProfileImageUrl)      // "my_profile_image_url", ""
  QOR_SETTING(std::string, myImageToken, MyImageToken)                // "my_image_token", ""
  QOR_SETTING(std::string, myMobileNumber, MyMobileNumber)            // "my_mobile_number", ""
  QOR_SETTING(std::string, myStatus, MyStatus)                        // "my_status", ""
  QOR_SETTING(std::string, myEmail, MyEmail)                          // "my_email", ""
  QOR_SETTING(bool, isProfileUpdated, IsProfileUpdated)               // "isProfileUpdated", false
  QOR_SETTING(bool, hideLastSeen, HideLastSeen)                       // "hideLastSeenActivity", false
  QOR_SETTING(bool, isUserBusyStatusEnabled, IsUserBusyStatusEnabled)  // "isUserBusyStatusEnabled", false
  QOR_SETTING(bool, isBusyStatusEnabled, IsBusyStatusEnabled)         // "busyStatus", false
  QOR_SETTING(std::string, userBusyStatus, UserBusyStatus)            // "userBusyStatus", ""

  // ---- chats, media and notifications ----
  QOR_SETTING(bool, chatHistoryEnabled, ChatHistoryEnabled)           // "chatHistoryEnable", false
  QOR_SETTING(bool, enableChatHistory, EnableChatHistory)             // "enableChatHistory", false
  QOR_SETTING(bool, isArchivedChatEnabled, IsArchivedChatEnabled)     // "isArchivedChatEnabled", true
  QOR_SETTING(bool, isArchivedChatsFetched, IsArchivedChatsFetched)   // "isArchivedChatsFetched", false
  QOR_SETTING(bool, isGroupsFetched, IsGroupsFetched)                 // "isGroupsFetched", false
  QOR_SETTING(std::int64_t, maxInGroup, MaxInGroup)                   // "maxInGroup", 300
  QOR_SETTING(bool, enableGroupCreation, EnableGroupCreation)         // "enableGroupCreation", false
  QOR_SETTING(bool, adminOnlyChange, AdminOnlyChange)                 // "adminOnlyChange", false
  QOR_SETTING(bool, enableFileEncryption, EnableFileEncryption)       // "enableFileEncryption", false
  QOR_SETTING(bool, isTranlationEnabled, IsTranlationEnabled)         // "isTranlationEnabled", false
  QOR_SETTING(std::string, selectedLanguage, SelectedLanguage)        // "selectedLanguage", "English"
  QOR_SETTING(std::string, targetLanguageCode, TargetLanguageCode)    // "targetLanguageCode", "en"
  // The base address of the translation service, the part before "/language/translate/v2/"
  // ("" = no translation service: QorTranslationManager answers at once with failure and sends
  // nothing). Only https:// is used (http:// only for a loopback host).
  QOR_SETTING(std::string, translationBaseURL, TranslationBaseURL)    // "translationBaseURL", ""
  // chat JID → id of the chat's last message when it was last marked as read
  QOR_SETTING(TextMap, setLastSeenJids, SetLastSeenJids)  // "setLastSeenJids", {}
  QOR_SETTING(bool, autoDownloadEnable, AutoDownloadEnable)           // "autoDownloadEnable", false
  QOR_SETTING(double, autoDownloadLastEnabledTime, AutoDownloadLastEnabledTime)  // 0.0
  // media kind ("photo", "videos", "audio", "documents") → downloaded automatically
  QOR_SETTING(BoolMap, autoDownloadMobile, AutoDownloadMobile)  // {}
  QOR_SETTING(BoolMap, autoDownloadWifi, AutoDownloadWifi)      // {}
  QOR_SETTING(double, autoDownloadTimeMobileDataImage, AutoDownloadTimeMobileDataImage)        // 0.0
  QOR_SETTING(double, autoDownloadTimeMobileDataVideo, AutoDownloadTimeMobileDataVideo)        // 0.0
  QOR_SETTING(double, autoDownloadTimeMobileDataAudio, AutoDownloadTimeMobileDataAudio)        // 0.0
  QOR_SETTING(double, autoDownloadTimeMobileDataDocument, AutoDownloadTimeMobileDataDocument)  // 0.0
  QOR_SETTING(double, autoDownloadTimeWifiImage, AutoDownloadTimeWifiImage)                    // 0.0
  QOR_SETTING(double, autoDownloadTimeWifiVideo, AutoDownloadTimeWifiVideo)                    // 0.0
  QOR_SETTING(double, autoDownloadTimeWifiAudio, AutoDownloadTimeWifiAudio)                    // 0.0
  QOR_SETTING(double, autoDownloadTimeWifiDocument, AutoDownloadTimeWifiDocument)              // 0.0
  QOR_SETTING(std::int64_t, notificationSoundID, NotificationSoundID)  // "notificationSoundID", 0
  QOR_SETTING(std::string, notificationSoundUrl, NotificationSoundUrl)  // "/System/Library/Audio/UISounds/Default"
  // default {"name": "Default", "file": "Default", "extension": "mp3"}
  QOR_SETTING(TextMap, selectedNotificationSoundName, SelectedNotificationSoundName)
  QOR_SETTING(bool, notificationSoundEnable, NotificationSoundEnable)  // true
  QOR_SETTING(bool, notificationPopUPEnable, NotificationPopUPEnable)  // true
  QOR_SETTING(bool, vibrationEnable, VibrationEnable)                  // false
  QOR_SETTING(bool, muteNotificationEnable, MuteNotificationEnable)    // false
  QOR_SETTING(bool, hideNotificationContent, HideNotificationContent)  // false
  QOR_SETTING(bool, remotePush, RemotePush)                            // false
  QOR_SETTING(bool, localPush, LocalPush)                              // true
  QOR_SETTING(std::string, lastNotificationId, LastNotificationId)     // ""
  QOR_SETTING(std::string, appName, AppName)                           // key QorConstants::appName(), ""

  // ---- contacts, calls, backup and app lock ----
  QOR_SETTING(bool, enableContactSync, EnableContactSync)              // false
  QOR_SETTING(bool, isLoginContactSyncDone, IsLoginContactSyncDone)    // false
  QOR_SETTING(bool, isContactSyncNeeded, IsContactSyncNeeded)          // false
  QOR_SETTING(bool, isContactPermissionSkipped, IsContactPermissionSkipped)  // false
  QOR_SETTING(bool, isContactPermissionDenied, IsContactPermissionDenied)    // key from QorConstants, true
  QOR_SETTING(bool, isContactPermissionChanged, IsContactPermissionChanged)  // key from QorConstants, false
  QOR_SETTING(bool, isFriendsListSyncPending, IsFriendsListSyncPending)      // key from QorConstants, true
  QOR_SETTING(std::string, callMediaServer, CallMediaServer)  // key from QorConstants, kDefaultCallMediaServer
  QOR_SETTING(std::string, callIceServers, CallIceServers)    // key from QorConstants, "" (JSON array text)
  QOR_SETTING(std::int64_t, unreadMissedCallCount, UnreadMissedCallCount)  // 0
  // The same stored values as the call layer's CallDefaults "roomId", "pingTime", "timeDifference".
  QOR_SETTING(std::string, roomId, RoomId)                    // ""
  QOR_SETTING(std::string, pingTime, PingTime)                // ""
  QOR_SETTING(std::string, timeDifference, TimeDifference)    // ""
  QOR_SETTING(bool, isLive, IsLive)                           // false
  QOR_SETTING(bool, isBackupInProgress, IsBackupInProgress)   // key from QorConstants, false
  QOR_SETTING(bool, isBackupCompleted, IsBackupCompleted)     // key from QorConstants, true
  QOR_SETTING(bool, appLockenable, AppLockenable)             // false
  QOR_SETTING(bool, showAppLock, ShowAppLock)                 // false
  QOR_SETTING(bool, appFingerprintenable, AppFingerprintenable)  // false
  QOR_SETTING(std::string, appLockPassword, AppLockPassword)     // ""
  // The Date settings default to the time of their first access in the process.
  QOR_SETTING(Date, appLockPasswordDate, AppLockPasswordDate)
  QOR_SETTING(std::string, pinChangeAlertShownDate, PinChangeAlertShownDate)  // ""
  QOR_SETTING(bool, faceOrFingerAuthenticationFails, FaceOrFingerAuthenticationFails)  // false
  QOR_SETTING(std::int64_t, passwordAuthenticationAttemps, PasswordAuthenticationAttemps)  // 0
  QOR_SETTING(Date, appBackgroundTime, AppBackgroundTime)
};

#undef QOR_SETTING

// The default of QorDefaults::callMediaServer().
inline constexpr char kDefaultCallMediaServer[] = "wss://localhost:8989";

}  // namespace quorvane
