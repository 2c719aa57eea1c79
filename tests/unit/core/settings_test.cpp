// The settings store: every QorDefaults property with its key, type and default, the stored form,
// the choice of suite, migration and clearing.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <poll.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <thread>

#include "core/file_encryption.h"
#include "core/settings_store.h"
#include "platform/locations.h"
#include "platform/settings_suite.h"
#include "quorvane/qor_constants.h"
#include "quorvane/qor_defaults.h"
#include "support/test_support.h"

using namespace quorvane;
using platform::SettingsSuite;
using platform::SettingsValue;
using json = nlohmann::json;
using Date = QorDefaults::Date;

namespace {

const std::string kDefaultIV = "7be3a94d01f8c62e";
const std::string kGroup = "group.com.example.host";

Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

std::optional<std::string> decipher(const std::string& key, const Bytes& stored, const std::string& iv) {
  const auto record = QorEncryption::make(*QorEncryption::sha256(key), iv);
  auto plain = record->crypt(stored, QorEncryption::kDecrypt);
  if (!plain) return std::nullopt;
  return std::string(plain->begin(), plain->end());
}
Bytes encipher(const std::string& key, std::string_view plain, const std::string& iv) {
  return *QorEncryption::make(*QorEncryption::sha256(key), iv)->crypt(bytes(plain), QorEncryption::kEncrypt);
}

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::Locations::setDeviceRoot(tmp.path());
    QorConstants::setSuiteName("");
    QorConstants::setUserDefaultsIV(kDefaultIV);
  }
  void TearDown() override {
    QorConstants::setSuiteName("");
    QorConstants::setUserDefaultsIV(kDefaultIV);
    platform::Locations::setDeviceRoot({});
  }
  std::shared_ptr<SettingsSuite> own() { return SettingsSuite::named("QuorvaneSDK"); }
  std::shared_ptr<SettingsSuite> group() { return SettingsSuite::forAppGroup(kGroup); }
  void clearSuite(const std::shared_ptr<SettingsSuite>& suite) {
    for (const auto& entry : suite->dictionaryRepresentation()) suite->remove(entry.first);
  }
  std::optional<Bytes> storedBytes(const std::shared_ptr<SettingsSuite>& suite, const std::string& key) {
    auto v = suite->object(key);
    if (!v || !std::holds_alternative<Bytes>(*v)) return std::nullopt;
    return std::get<Bytes>(*v);
  }

  qortest::TempDir tmp;
};

// One row of the settings tables: the property's key, its default and a sample value, as JSON.
struct Row {
  const char* property;
  std::string key;
  std::function<json()> read;
  std::function<void()> writeSample;
  json defaultValue;
  json sample;
};

using TextMap = std::map<std::string, std::string>;
using BoolMap = std::map<std::string, bool>;
const std::string kText = "sample \xc3\xa9 \"quoted\" / + =";
const TextMap kTextMap{{"user1@chat.example", "message1"}, {"g@mix.chat.example", ""}};
const BoolMap kBoolMap{{"photo", true}, {"videos", false}};

#define ROW(name, Name, key, T, def, sample) \
  Row{#name, key, [] { return json(QorDefaults::name()); }, [] { QorDefaults::set##Name(T(sample)); }, json(T(def)), json(T(sample))}
#define TEXT(name, Name, key, def) ROW(name, Name, key, std::string, def, kText)
#define FLAG(name, Name, key, def) ROW(name, Name, key, bool, def, !def)
#define INT(name, Name, key, def) ROW(name, Name, key, std::int64_t, def, -9007199254740993LL)
#define REAL(name, Name, key) ROW(name, Name, key, double, 0.0, 1.7e15 + 0.5)

std::vector<Row> rows() {
  return {
      // written by the chat start-up builder
      TEXT(baseURL, BaseURL, "baseURL", ""),
      INT(maximumRecentChatPin, MaximumRecentChatPin, "maximumRecentChatPin", 4),
      FLAG(useProfileName, UseProfileName, "useProfileName", false),
      FLAG(deleteMediaFromDevice, DeleteMediaFromDevice, "deleteMediaFromDevice", true),
      TEXT(appGroupContainerID, AppGroupContainerID, "appGroupContainerID", ""),
      TEXT(signalServerUrl, SignalServerUrl, "signalsServer", ""),
      TEXT(IV, IV, "IV", "7be3a94d01f8c62e"),
      TEXT(profileIV, ProfileIV, "profileIV", ""),
      // account, connection and profile
      TEXT(xmppDomain, XmppDomain, "xmppDomain", ""),
      INT(xmppPort, XmppPort, "xmppPort", 0),
      TEXT(xmppCAFile, XmppCAFile, "xmppCAFile", ""),
      TEXT(webCAFile, WebCAFile, "webCAFile", ""),
      TEXT(myXmppUsername, MyXmppUsername, "myXmppUsername", ""),
      TEXT(myXmppPassword, MyXmppPassword, "myXmppPassword", ""),
      TEXT(myXmppResource, MyXmppResource, "myXmppResource", ""),
      TEXT(myJid, MyJid, "myJid", ""),
      TEXT(lastLoginJid, LastLoginJid, "lastLoginJid", ""),
      FLAG(isLoggedIn, IsLoggedIn, "isLoggedIn", false),
      FLAG(isNewLoggedIn, IsNewLoggedIn, "isNewLoggedIn", false),
      FLAG(isMobileNumberLogin, IsMobileNumberLogin, "isMobileNumberLogin", false),
      TEXT(authtoken, Authtoken, "authtoken", ""),
      TEXT(deviceType, DeviceType, "deviceType", "ios"),
      TEXT(pushServerType, PushServerType, "pushServerType", "apns"),
      TEXT(SDKVersion, SDKVersion, "SDKVersion", ""),
      FLAG(offlineParam, OfflineParam, "offlineParam", false),
      TEXT(countryCode, CountryCode, "countryCode", ""),
      FLAG(isBlockedByAdmin, IsBlockedByAdmin, "isBlockedByAdmin", false),
      TEXT(lastMessageTime, LastMessageTime, "lastMessageTime", "0"),
      TEXT(xmppMyJID, XmppMyJID, "xmppMyJID", ""),
      TEXT(myPassword, MyPassword, "password", ""),
      TEXT(initializationVector, InitializationVector, "i_vector", ""),
      TEXT(webLoginUrl, WebLoginUrl, "webLoginUrl", ""),
      TEXT(localPath, LocalPath, "localPath", ""),
      TEXT(myName, MyName, "my_name", ""),
      TEXT(myNickName, MyNickName, "myNickName", ""),
      TEXT(myImageUrl, MyImageUrl, "my_image_url", ""),
      TEXT(myProfileImageUrl, MyProfileImageUrl, "my_profile_image_url", ""),
      TEXT(myImageToken, MyImageToken, "my_image_token", ""),
      TEXT(myMobileNumber, MyMobileNumber, "my_mobile_number", ""),
      TEXT(myStatus, MyStatus, "my_status", ""),
      TEXT(myEmail, MyEmail, "my_email", ""),
      FLAG(isProfileUpdated, IsProfileUpdated, "isProfileUpdated", false),
      FLAG(hideLastSeen, HideLastSeen, "hideLastSeenActivity", false),
      FLAG(isUserBusyStatusEnabled, IsUserBusyStatusEnabled, "isUserBusyStatusEnabled", false),
      FLAG(isBusyStatusEnabled, IsBusyStatusEnabled, "busyStatus", false),
      TEXT(userBusyStatus, UserBusyStatus, "userBusyStatus", ""),
      // chats, media and notifications
      FLAG(chatHistoryEnabled, ChatHistoryEnabled, "chatHistoryEnable", false),
      FLAG(enableChatHistory, EnableChatHistory, "enableChatHistory", false),
      FLAG(isArchivedChatEnabled, IsArchivedChatEnabled, "isArchivedChatEnabled", true),
      FLAG(isArchivedChatsFetched, IsArchivedChatsFetched, "isArchivedChatsFetched", false),
      FLAG(isGroupsFetched, IsGroupsFetched, "isGroupsFetched", false),
      INT(maxInGroup, MaxInGroup, "maxInGroup", 300),
      FLAG(enableGroupCreation, EnableGroupCreation, "enableGroupCreation", false),
      FLAG(adminOnlyChange, AdminOnlyChange, "adminOnlyChange", false),
      FLAG(enableFileEncryption, EnableFileEncryption, "enableFileEncryption", false),
      FLAG(isTranlationEnabled, IsTranlationEnabled, "isTranlationEnabled", false),
      TEXT(selectedLanguage, SelectedLanguage, "selectedLanguage", "English"),
      TEXT(targetLanguageCode, TargetLanguageCode, "targetLanguageCode", "en"),
      ROW(setLastSeenJids, SetLastSeenJids, "setLastSeenJids", TextMap, TextMap{}, kTextMap),
      FLAG(autoDownloadEnable, AutoDownloadEnable, "autoDownloadEnable", false),
      REAL(autoDownloadLastEnabledTime, AutoDownloadLastEnabledTime, "autoDownloadLastEnabledTime"),
      ROW(autoDownloadMobile, AutoDownloadMobile, "autoDownloadMobile", BoolMap, BoolMap{}, kBoolMap),
      ROW(autoDownloadWifi, AutoDownloadWifi, "autoDownloadWifi", BoolMap, BoolMap{}, kBoolMap),
      REAL(autoDownloadTimeMobileDataImage, AutoDownloadTimeMobileDataImage, "autoDownloadTimeMobileDataImage"),
      REAL(autoDownloadTimeMobileDataVideo, AutoDownloadTimeMobileDataVideo, "autoDownloadTimeMobileDataVideo"),
      REAL(autoDownloadTimeMobileDataAudio, AutoDownloadTimeMobileDataAudio, "autoDownloadTimeMobileDataAudio"),
      REAL(autoDownloadTimeMobileDataDocument, AutoDownloadTimeMobileDataDocument, "autoDownloadTimeMobileDataDocument"),
      REAL(autoDownloadTimeWifiImage, AutoDownloadTimeWifiImage, "autoDownloadTimeWifiImage"),
      REAL(autoDownloadTimeWifiVideo, AutoDownloadTimeWifiVideo, "autoDownloadTimeWifiVideo"),
      REAL(autoDownloadTimeWifiAudio, AutoDownloadTimeWifiAudio, "autoDownloadTimeWifiAudio"),
      REAL(autoDownloadTimeWifiDocument, AutoDownloadTimeWifiDocument, "autoDownloadTimeWifiDocument"),
      INT(notificationSoundID, NotificationSoundID, "notificationSoundID", 0),
      TEXT(notificationSoundUrl, NotificationSoundUrl, "notificationSoundUrl", "/System/Library/Audio/UISounds/Default"),
      ROW(selectedNotificationSoundName, SelectedNotificationSoundName, "selectedNotificationSoundName", TextMap,
          (TextMap{{"name", "Default"}, {"file", "Default"}, {"extension", "mp3"}}), TextMap{}),
      FLAG(notificationSoundEnable, NotificationSoundEnable, "notificationSoundEnable", true),
      FLAG(notificationPopUPEnable, NotificationPopUPEnable, "notificationPopUPEnable", true),
      FLAG(vibrationEnable, VibrationEnable, "vibrationEnable", false),
      FLAG(muteNotificationEnable, MuteNotificationEnable, "muteNotificationEnable", false),
      FLAG(hideNotificationContent, HideNotificationContent, "hideNotificationContent", false),
      FLAG(remotePush, RemotePush, "remotePush", false),
      FLAG(localPush, LocalPush, "localPush", true),
      TEXT(lastNotificationId, LastNotificationId, "lastNotificationId", ""),
      TEXT(appName, AppName, "appName", ""),
      // contacts, calls, backup and app lock
      FLAG(enableContactSync, EnableContactSync, "enableContactSync", false),
      FLAG(isLoginContactSyncDone, IsLoginContactSyncDone, "isLoginContactSyncDone", false),
      FLAG(isContactSyncNeeded, IsContactSyncNeeded, "isContactSyncNeeded", false),
      FLAG(isContactPermissionSkipped, IsContactPermissionSkipped, "isContactPermissionSkipped", false),
      FLAG(isContactPermissionDenied, IsContactPermissionDenied, "isContactPermissionDenied", true),
      FLAG(isContactPermissionChanged, IsContactPermissionChanged, "isContactPermissionChanged", false),
      FLAG(isFriendsListSyncPending, IsFriendsListSyncPending, "isFriendsListSyncPending", true),
      TEXT(callMediaServer, CallMediaServer, "callMediaServer", kDefaultCallMediaServer),
      TEXT(callIceServers, CallIceServers, "callIceServers", ""),
      INT(unreadMissedCallCount, UnreadMissedCallCount, "unreadMissedCallCount", 0),
      TEXT(roomId, RoomId, "roomId", ""),
      TEXT(pingTime, PingTime, "pingTime", ""),
      TEXT(timeDifference, TimeDifference, "timeDifference", ""),
      FLAG(isLive, IsLive, "isLive", false),
      FLAG(isBackupInProgress, IsBackupInProgress, "isBackupInProgress", false),
      FLAG(isBackupCompleted, IsBackupCompleted, "isBackupCompleted", true),
      FLAG(appLockenable, AppLockenable, "appLockenable", false),
      FLAG(showAppLock, ShowAppLock, "showAppLock", false),
      FLAG(appFingerprintenable, AppFingerprintenable, "appFingerprintenable", false),
      TEXT(appLockPassword, AppLockPassword, "appLockPassword", ""),
      TEXT(pinChangeAlertShownDate, PinChangeAlertShownDate, "pinChangeAlertShownDate", ""),
      FLAG(faceOrFingerAuthenticationFails, FaceOrFingerAuthenticationFails, "faceOrFingerAuthenticationFails", false),
      INT(passwordAuthenticationAttemps, PasswordAuthenticationAttemps, "passwordAuthenticationAttemps", 0),
  };
}

}  // namespace

TEST_F(SettingsTest, EveryPropertyHasItsKeyTypeAndDefault) {
  std::set<std::string> keys;
  for (const auto& row : rows()) {
    SCOPED_TRACE(row.property);
    EXPECT_TRUE(keys.insert(row.key).second) << "two properties share " << row.key;
    clearSuite(own());
    EXPECT_EQ(row.read(), row.defaultValue);
    EXPECT_TRUE(own()->dictionaryRepresentation().empty());  // a read writes nothing

    row.writeSample();
    const auto entries = own()->dictionaryRepresentation();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries.begin()->first, row.key);
    const auto stored = storedBytes(own(), row.key);
    ASSERT_TRUE(stored);
    // Stored as the JSON text of the value, enciphered under the key name and the settings IV.
    const auto plain = decipher(row.key, *stored, kDefaultIV);
    ASSERT_TRUE(plain);
    EXPECT_EQ(json::parse(*plain), row.sample);
    EXPECT_EQ(row.read(), row.sample);
  }
}

TEST_F(SettingsTest, DateSettingsAreSecondsSince2001AndDefaultToTheirFirstAccess) {
  struct DateRow {
    std::string key;
    std::function<Date()> read;
    std::function<void(Date)> write;
  } dateRows[] = {
      {"appLockPasswordDate", [] { return QorDefaults::appLockPasswordDate(); }, [](Date d) { QorDefaults::setAppLockPasswordDate(d); }},
      {"appBackgroundTime", [] { return QorDefaults::appBackgroundTime(); }, [](Date d) { QorDefaults::setAppBackgroundTime(d); }},
  };
  for (const auto& row : dateRows) {
    SCOPED_TRACE(row.key);
    clearSuite(own());
    const Date first = row.read();
    EXPECT_LE(first, std::chrono::system_clock::now());
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(row.read(), first);  // fixed for the rest of the process

    // 2024-01-01 00:00:00.25 UTC is 725760000.25 seconds (8400 days) after 2001-01-01.
    const Date date = std::chrono::sys_days{std::chrono::year{2024} / 1 / 1} + std::chrono::milliseconds(250);
    row.write(date);
    const auto plain = decipher(row.key, *storedBytes(own(), row.key), kDefaultIV);
    EXPECT_DOUBLE_EQ(json::parse(*plain).get<double>(), 725760000.25);
    EXPECT_EQ(row.read(), date);
  }
}

TEST_F(SettingsTest, IndependentAndSharedKeys) {
  QorDefaults::setChatHistoryEnabled(true);
  EXPECT_FALSE(QorDefaults::enableChatHistory());
  QorDefaults::setHideLastSeen(true);
  own()->set("hideLastSeen", SettingsValue(encipher("hideLastSeen", "false", kDefaultIV)));
  EXPECT_TRUE(QorDefaults::hideLastSeen());
  // The call layer's settings of the same key name are the same stored values.
  for (const std::string key : {"roomId", "pingTime", "timeDifference"}) {
    const SDKDefaults<std::string> callSetting{key, ""};
    callSetting.setValue("from calls " + key);
    EXPECT_EQ(json(key == "roomId" ? QorDefaults::roomId() : key == "pingTime" ? QorDefaults::pingTime() : QorDefaults::timeDifference()),
              json("from calls " + key));
  }
  QorDefaults::setTimeDifference("42");
  EXPECT_EQ((SDKDefaults<std::string>{"timeDifference", ""}.value()), "42");
}

TEST_F(SettingsTest, InPlaceChangeWritesBackEvenWhenTheChangeThrows) {
  QorDefaults::updateSetLastSeenJids([](auto& m) { m["a@x"] = "m1"; });
  QorDefaults::updateSetLastSeenJids([](auto& m) { m["b@x"] = "m2"; });
  EXPECT_EQ(QorDefaults::setLastSeenJids(), (TextMap{{"a@x", "m1"}, {"b@x", "m2"}}));
  for (int i = 0; i < 3; ++i) QorDefaults::updateUnreadMissedCallCount([](auto& n) { ++n; });
  EXPECT_EQ(QorDefaults::unreadMissedCallCount(), 3);
  EXPECT_THROW(QorDefaults::updateUnreadMissedCallCount([](auto& n) {
                 n = 10;
                 throw std::runtime_error("stop");
               }),
               std::runtime_error);
  EXPECT_EQ(QorDefaults::unreadMissedCallCount(), 10);
}

TEST_F(SettingsTest, ConcurrentInPlaceChangesAreNeverLost) {
  // Two threads change the same map in place, each its own keys: every change survives.
  QorDefaults::setSetLastSeenJids({});
  auto changer = [](const std::string& prefix) {
    for (int i = 0; i < 50; ++i)
      QorDefaults::updateSetLastSeenJids([&](auto& m) { m[prefix + std::to_string(i)] = "m"; });
  };
  std::thread a(changer, "a"), b(changer, "b");
  a.join();
  b.join();
  EXPECT_EQ(QorDefaults::setLastSeenJids().size(), 100u);
}

TEST_F(SettingsTest, PlainJsonIsReadAndRewrittenEnciphered) {
  own()->set("isLoggedIn", SettingsValue(bytes("true")));
  EXPECT_TRUE(QorDefaults::isLoggedIn());
  const auto stored = storedBytes(own(), "isLoggedIn");
  ASSERT_TRUE(stored);
  EXPECT_NE(*stored, bytes("true"));
  EXPECT_EQ(decipher("isLoggedIn", *stored, kDefaultIV), "true");
  EXPECT_TRUE(QorDefaults::isLoggedIn());
}

TEST_F(SettingsTest, UnreadableValuesReadAsTheDefaultAndStayAsTheyAre) {
  const Bytes valid = encipher("maxInGroup", "7", kDefaultIV);
  const std::pair<const char*, SettingsValue> cases[] = {
      {"a text, not data", SettingsValue(std::string("7"))},
      {"a number, not data", SettingsValue(std::int64_t{7})},
      {"a Boolean, not data", SettingsValue(true)},
      {"random bytes", SettingsValue(Bytes{0x00, 0xff, 0x10, 0x80})},
      {"empty data", SettingsValue(Bytes{})},
      {"truncated ciphertext", SettingsValue(Bytes(valid.begin(), valid.end() - 1))},
      {"enciphered under another IV", SettingsValue(encipher("maxInGroup", "7", "0000000000000000"))},
      {"enciphered under another key", SettingsValue(encipher("maxInGroup2", "7", kDefaultIV))},
      {"JSON of another type", SettingsValue(encipher("maxInGroup", "\"7\"", kDefaultIV))},
      {"a fraction", SettingsValue(encipher("maxInGroup", "7.5", kDefaultIV))},
      {"past the 64-bit range", SettingsValue(encipher("maxInGroup", "18446744073709551615", kDefaultIV))},
      {"plain JSON of another type", SettingsValue(bytes("[7]"))},
  };
  for (const auto& [what, value] : cases) {
    SCOPED_TRACE(what);
    own()->set("maxInGroup", value);
    EXPECT_EQ(QorDefaults::maxInGroup(), 300);
    EXPECT_EQ(own()->object("maxInGroup"), value);
  }
  // Dates beyond what the clock holds, and maps with a value of the wrong type.
  own()->set("appBackgroundTime", SettingsValue(encipher("appBackgroundTime", "1e300", kDefaultIV)));
  EXPECT_EQ(QorDefaults::appBackgroundTime(), QorDefaults::appBackgroundTime());
  EXPECT_LT(QorDefaults::appBackgroundTime(), std::chrono::system_clock::now() + std::chrono::hours(1));
  own()->set("autoDownloadWifi", SettingsValue(encipher("autoDownloadWifi", R"({"photo":1})", kDefaultIV)));
  EXPECT_TRUE(QorDefaults::autoDownloadWifi().empty());
  own()->set("maxInGroup", SettingsValue(encipher("maxInGroup", "7", kDefaultIV)));
  EXPECT_EQ(QorDefaults::maxInGroup(), 7);
}

TEST_F(SettingsTest, TextThatIsNotUtf8CannotBeStoredAndRemovesTheKey) {
  QorDefaults::setMyName("Ann");
  QorDefaults::setMyName("\xff\xfe");
  EXPECT_FALSE(own()->object("my_name"));
  EXPECT_EQ(QorDefaults::myName(), "");
}

TEST_F(SettingsTest, SettingsIvOfTheWrongLengthStoresPlainJson) {
  for (const std::string iv : {"7be3a94d01f8c62", "7be3a94d01f8c62e0"}) {
    SCOPED_TRACE(iv);
    clearSuite(own());
    QorConstants::setUserDefaultsIV(iv);
    QorDefaults::setMyXmppUsername("alice");
    EXPECT_EQ(storedBytes(own(), "myXmppUsername"), bytes("\"alice\""));
    EXPECT_EQ(QorDefaults::myXmppUsername(), "alice");
    // With a valid IV again the value is enciphered at its first read.
    QorConstants::setUserDefaultsIV(kDefaultIV);
    EXPECT_EQ(QorDefaults::myXmppUsername(), "alice");
    EXPECT_EQ(decipher("myXmppUsername", *storedBytes(own(), "myXmppUsername"), kDefaultIV), "\"alice\"");
  }
  // A new settings IV makes the old values unreadable: default, then replaced by the next write.
  QorConstants::setUserDefaultsIV("1111111111111111");
  EXPECT_EQ(QorDefaults::myXmppUsername(), "");
  QorDefaults::setMyXmppUsername("bob");
  EXPECT_EQ(QorDefaults::myXmppUsername(), "bob");
}

TEST_F(SettingsTest, SuiteChoiceFollowsSuiteNameAndMarker) {
  for (const std::string name : {"", "  ", " \n\t", "\xe2\x80\x83"}) {  // U+2003 em space
    QorConstants::setSuiteName(name);
    QorDefaults::setMyJid("own@x");
    EXPECT_EQ(QorDefaults::myJid(), "own@x");
  }
  EXPECT_TRUE(storedBytes(own(), "myJid"));

  // A group without the marker: still the own suite.
  QorConstants::setSuiteName(kGroup);
  EXPECT_EQ(QorDefaults::myJid(), "own@x");
  QorDefaults::setAuthtoken("token-1");
  EXPECT_TRUE(storedBytes(own(), "authtoken"));
  EXPECT_FALSE(group()->object("authtoken"));

  // Migration copies everything unchanged and sets the marker; the own suite keeps its entries.
  own()->set("appGroupContainerID", SettingsValue(kGroup));
  QorDefaults::migrateQorDefaults();
  EXPECT_TRUE(group()->boolValue("DidMigrateToAppGroups"));
  EXPECT_EQ(group()->object("authtoken"), own()->object("authtoken"));
  EXPECT_EQ(group()->object("appGroupContainerID"), SettingsValue(kGroup));
  EXPECT_EQ(QorDefaults::authtoken(), "token-1");
  // The plain copy of the group id is no stored setting: it reads as the default.
  EXPECT_EQ(QorDefaults::appGroupContainerID(), "");

  QorDefaults::setAuthtoken("token-2");
  EXPECT_EQ(decipher("authtoken", *storedBytes(group(), "authtoken"), kDefaultIV), "\"token-2\"");
  EXPECT_EQ(decipher("authtoken", *storedBytes(own(), "authtoken"), kDefaultIV), "\"token-1\"");

  // A second migration copies nothing.
  own()->set("authtoken", SettingsValue(encipher("authtoken", "\"token-3\"", kDefaultIV)));
  QorDefaults::migrateQorDefaults();
  EXPECT_EQ(QorDefaults::authtoken(), "token-2");
  // Trailing blanks in the group name: chosen by the untrimmed name, a suite without the marker.
  QorConstants::setSuiteName(kGroup + " ");
  EXPECT_EQ(QorDefaults::authtoken(), "token-3");
}

TEST_F(SettingsTest, AfterAClearEverySettingReadsItsDefaultInEitherSuite) {
  // Logged in before the migration, then moved to the group suite.
  QorDefaults::setIsLoggedIn(true);
  QorDefaults::setMyXmppPassword("secret-before");
  QorDefaults::setAuthtoken("token-before");
  own()->set("appGroupContainerID", SettingsValue(kGroup));
  QorConstants::setSuiteName(kGroup);
  QorDefaults::migrateQorDefaults();
  QorDefaults::setAuthtoken("token-after");
  SDKDefaults<std::string>{"my_id", ""}.setValue("call user");

  QorDefaults::clearAllQorDefaults();
  // What selects the suite stays (the marker and the plain group id the migration copied).
  EXPECT_EQ(group()->dictionaryRepresentation(),
            (std::map<std::string, SettingsValue>{{"DidMigrateToAppGroups", SettingsValue(true)},
                                                  {"appGroupContainerID", SettingsValue(kGroup)}}));
  bool groupSelected = false;
  settings::settingsSuite(&groupSelected);
  EXPECT_TRUE(groupSelected);
  // The old login must not come back.
  EXPECT_FALSE(QorDefaults::isLoggedIn());
  EXPECT_EQ(QorDefaults::myXmppPassword(), "");
  EXPECT_EQ(QorDefaults::authtoken(), "");
  EXPECT_EQ((SDKDefaults<std::string>{"my_id", ""}.value()), "");
  EXPECT_EQ(own()->object("appGroupContainerID"), SettingsValue(kGroup));  // plain entries stay
  // Nor when the own suite is selected.
  group()->remove("DidMigrateToAppGroups");
  EXPECT_FALSE(QorDefaults::isLoggedIn());
  EXPECT_EQ(QorDefaults::authtoken(), "");
  group()->setBool("DidMigrateToAppGroups", true);

  // A clear while the own suite is selected also empties the group suite's settings.
  QorDefaults::setIsLoggedIn(true);
  group()->remove("DidMigrateToAppGroups");
  QorDefaults::setMyXmppPassword("own-secret");
  QorDefaults::clearAllQorDefaults();
  EXPECT_EQ(own()->dictionaryRepresentation(),
            (std::map<std::string, SettingsValue>{{"appGroupContainerID", SettingsValue(kGroup)}}));
  EXPECT_FALSE(QorDefaults::isLoggedIn());
  group()->setBool("DidMigrateToAppGroups", true);
  EXPECT_FALSE(QorDefaults::isLoggedIn());
  EXPECT_EQ(QorDefaults::myXmppPassword(), "");
}

TEST_F(SettingsTest, FileEncryptionUsesTheIvSetting) {
  const Bytes plain = bytes("picture bytes");
  std::ofstream(tmp / "p.jpg", std::ios::binary).write(reinterpret_cast<const char*>(plain.data()), plain.size());
  QorDefaults::setIV("abcdefghijklmnop");
  auto [file, key] = QorEncryption::encryptFile(tmp.path(), "p.jpg");
  ASSERT_TRUE(file && key);
  // Enciphered under the IV setting, not the default IV.
  EXPECT_FALSE(files::decryptFile(tmp.path(), "p-encrypted.jpg", *key, kDefaultIV).first);
  auto [back, name] = QorEncryption::decryptFile(tmp.path(), "p-encrypted.jpg", *key);
  ASSERT_TRUE(back);
  EXPECT_EQ(name, "p-encrypted.jpg");
}

TEST_F(SettingsTest, ManyThreadsReadAndWriteAtOnce) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      const SDKDefaults<std::int64_t> own{"counter" + std::to_string(t), 0};
      for (int i = 0; i < kRounds; ++i) {
        own.update([](std::int64_t& n) { ++n; });
        (void)QorDefaults::isLoggedIn();
        QorDefaults::setLastMessageTime(std::to_string(i));
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ((SDKDefaults<std::int64_t>{"counter" + std::to_string(t), 0}.value()), kRounds);
}

// A thread's own write keeps what it read before (only its own key changed), but a value another
// writer changed before that write is read afresh, in the same suite and across types.
TEST_F(SettingsTest, AnOwnWriteNeverKeepsAValueAnotherWriterChangedBeforeIt) {
  QorDefaults::setAuthtoken("token-1");
  QorDefaults::setMaxInGroup(10);
  EXPECT_EQ(QorDefaults::authtoken(), "token-1");
  EXPECT_EQ(QorDefaults::maxInGroup(), 10);
  QorDefaults::setLastMessageTime("1.0");  // the only change: what was read stays right
  EXPECT_EQ(QorDefaults::authtoken(), "token-1");
  EXPECT_EQ(QorDefaults::lastMessageTime(), "1.0");
  std::thread([] {
    QorDefaults::setAuthtoken("token-2");
    QorDefaults::setMaxInGroup(20);
  }).join();
  QorDefaults::setLastMessageTime("2.0");  // written after the other thread's changes
  EXPECT_EQ(QorDefaults::authtoken(), "token-2");
  EXPECT_EQ(QorDefaults::maxInGroup(), 20);
  EXPECT_EQ(QorDefaults::lastMessageTime(), "2.0");
  // A raw write of another key between this thread's read and its write.
  EXPECT_EQ(QorDefaults::authtoken(), "token-2");
  own()->set("authtoken", SettingsValue(encipher("authtoken", "\"token-3\"", kDefaultIV)));
  QorDefaults::setLastMessageTime("3.0");
  EXPECT_EQ(QorDefaults::authtoken(), "token-3");
}

// What the threads of the process read stays kept when one of them writes another setting (the
// last message time, written on every message), also through the raw suite (the badge): only the
// key written is read from the file again. A value changed in the file without the change being
// counted shows which values are read again.
TEST_F(SettingsTest, AWriteOfOneSettingKeepsWhatEveryThreadReadOfTheOthers) {
  QorDefaults::setAuthtoken("token-1");
  QorDefaults::setMaxInGroup(10);
  EXPECT_EQ(QorDefaults::authtoken(), "token-1");
  EXPECT_EQ(QorDefaults::maxInGroup(), 10);
  const auto file = platform::Locations::preferencesDirectory() / (std::string(settings::kOwnSuiteName) + ".sqlite");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "UPDATE settings SET value = ?1 WHERE key = 'authtoken'", -1, &st, nullptr), SQLITE_OK);
  const Bytes behind = encipher("authtoken", "\"behind\"", kDefaultIV);
  sqlite3_bind_blob(st, 1, behind.data(), static_cast<int>(behind.size()), SQLITE_TRANSIENT);
  EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
  sqlite3_finalize(st);
  sqlite3_close(db);
  EXPECT_EQ(QorDefaults::authtoken(), "token-1");

  std::thread([] { QorDefaults::setLastMessageTime("1.0"); }).join();
  EXPECT_EQ(QorDefaults::authtoken(), "token-1");
  EXPECT_EQ(QorDefaults::lastMessageTime(), "1.0");
  std::thread([this] { own()->set("maxInGroup", SettingsValue(encipher("maxInGroup", "11", kDefaultIV))); }).join();
  EXPECT_EQ(QorDefaults::maxInGroup(), 11);
  EXPECT_EQ(QorDefaults::authtoken(), "token-1");
  EXPECT_EQ(QorDefaults::lastMessageTime(), "1.0");
}

// Reads keep decoded values; a write by another thread or by a second process of the host must
// still be seen at the very next read, also when it moves the settings to the group suite. The
// suite is first touched after the fork, so each process maps the change counter on its own and
// the two share it only through the file.
namespace {

// One direction of a pipe between the two processes; a wait gives up after a minute.
struct Channel {
  int fds[2] = {-1, -1};
  bool send(char c) const { return ::write(fds[1], &c, 1) == 1; }
  bool receive(char expected) const {
    pollfd p{fds[0], POLLIN, 0};
    char c = 0;
    return ::poll(&p, 1, 60000) == 1 && ::read(fds[0], &c, 1) == 1 && c == expected;
  }
};

}  // namespace

TEST_F(SettingsTest, AChangeByAnotherThreadOrProcessIsSeenAtTheNextRead) {
  QorConstants::setSuiteName(kGroup);
  Channel toChild, toParent;
  ASSERT_EQ(::pipe(toChild.fds), 0);
  ASSERT_EQ(::pipe(toParent.fds), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Each step: wait for the parent, check what it wrote, change something, hand back.
    if (!toChild.receive('1') || QorDefaults::authtoken() != "parent-1") _exit(10);
    QorDefaults::setAuthtoken("child-1");
    if (!toParent.send('2') || !toChild.receive('3') || QorDefaults::authtoken() != "parent-2") _exit(11);
    QorDefaults::migrateQorDefaults();  // the marker: from now on both read the group suite
    QorDefaults::setAuthtoken("group-1");
    if (!toParent.send('4') || !toChild.receive('5') || QorDefaults::maxInGroup() != 42) _exit(12);
    // A raw write of the stored form, as an older writer would make it.
    SettingsSuite::forAppGroup(kGroup)->set("maxInGroup", SettingsValue(bytes("43")));
    _exit(toParent.send('6') ? 0 : 13);
  }
  QorDefaults::setAuthtoken("parent-1");
  EXPECT_EQ(QorDefaults::authtoken(), "parent-1");
  EXPECT_EQ(QorDefaults::maxInGroup(), 300);
  ASSERT_TRUE(toChild.send('1'));
  ASSERT_TRUE(toParent.receive('2'));
  EXPECT_EQ(QorDefaults::authtoken(), "child-1");
  QorDefaults::setAuthtoken("parent-2");
  ASSERT_TRUE(toChild.send('3'));
  ASSERT_TRUE(toParent.receive('4'));
  EXPECT_EQ(QorDefaults::authtoken(), "group-1");
  bool isGroup = false;
  settings::settingsSuite(&isGroup);
  EXPECT_TRUE(isGroup);
  QorDefaults::setMaxInGroup(42);
  ASSERT_TRUE(toChild.send('5'));
  ASSERT_TRUE(toParent.receive('6'));
  EXPECT_EQ(QorDefaults::maxInGroup(), 43);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  for (int fd : {toChild.fds[0], toChild.fds[1], toParent.fds[0], toParent.fds[1]}) ::close(fd);

  // Another thread of this process, through the settings store and through the raw suite.
  std::thread([] { QorDefaults::setAuthtoken("thread-1"); }).join();
  EXPECT_EQ(QorDefaults::authtoken(), "thread-1");
  std::thread([] { SettingsSuite::forAppGroup(kGroup)->remove("authtoken"); }).join();
  EXPECT_EQ(QorDefaults::authtoken(), "");
  // A new settings IV is a new reading of every stored value.
  QorDefaults::setAuthtoken("under the default IV");
  QorConstants::setUserDefaultsIV("1111111111111111");
  EXPECT_EQ(QorDefaults::authtoken(), "");
  QorConstants::setUserDefaultsIV(kDefaultIV);
  EXPECT_EQ(QorDefaults::authtoken(), "under the default IV");
}
