// The chat start-up builder and the enciphered login parameters.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>
#include <nlohmann/json.hpp>

#include "core/no_internet.h"
#include "core_fixture.h"
#include "platform/settings_suite.h"
#include "quorvane/chat_sdk.h"
#include "quorvane/error.h"
#include "quorvane/qor_defaults.h"
#include "quorvane/qor_log.h"
#include "quorvane/qor_utils.h"
#include "support/scope_exit.h"

using namespace quorvane;

namespace {

// Configures the chat builder through its chained setters, runs the build, and then checks what
// was stored, both through the typed settings and directly in the settings suites. The own suite
// keeps the app group id in plain text, and with a group named the other settings go to the
// group's suite. The selected suite name and the settings IV are process-wide, so several tests
// reset the suite name to imitate a new process. Later tests cover the network monitor, the
// enciphered login parameters and the offline mark for the friends list.
constexpr const char* kMessageIV = "0123456789abcdef";
constexpr const char* kProfileIV = "fedcba9876543210";
constexpr const char* kDefaultIV = "7be3a94d01f8c62e";

class ChatSdkTest : public qortest::CoreFixture {
 protected:
  std::shared_ptr<platform::SettingsSuite> ownSuite() { return platform::SettingsSuite::named("QuorvaneSDK"); }
  std::shared_ptr<platform::SettingsSuite> groupSuite(const std::string& id) {
    return platform::SettingsSuite::forAppGroup(id);
  }
  // Reads the value as the suite holds it, without the deciphering that the typed settings do. An
  // absent key and a value that is not a string both give nullopt.
  std::optional<std::string> plainText(platform::SettingsSuite& suite, const char* key) {
    auto v = suite.object(key);
    if (!v) return std::nullopt;
    if (auto* s = std::get_if<std::string>(&*v)) return *s;
    return std::nullopt;
  }
};

// Turns the thrown error into a value that can be compared; nullopt means the build went through.
// Exceptions of other types are not caught and fail the test.
std::optional<QorError> buildError(ChatSDK& sdk) {
  try {
    sdk.buildAndInitialize();
  } catch (const QorError& e) {
    return e;
  }
  return std::nullopt;
}

}  // namespace

TEST_F(ChatSdkTest, AFullConfigurationWritesEverySetting) {
  // Before any build the message IV has a default while the profile IV is empty, so the checks at
  // the end show a real change.
  EXPECT_EQ(QorDefaults::IV(), kDefaultIV);
  EXPECT_EQ(QorDefaults::profileIV(), "");
  ChatSDK sdk;
  sdk.setDomainBaseUrl("https://api.example.com/")
      .setAppGroupContainerID("group.com.example")
      .setEncryptionIVs(kMessageIV, kProfileIV)
      .setMaximumPinningForRecentChat(7)
      .deleteMediaFromDevice(false)
      .useProfileName(true)
      .signalServer("https://signal.example.com")
      .buildAndInitialize();

  EXPECT_EQ(QorConstants::suiteName(), "group.com.example");
  auto group = groupSuite("group.com.example");
  ASSERT_TRUE(group);
  EXPECT_TRUE(group->boolValue("DidMigrateToAppGroups"));
  // Only the presence of the key is checked, since the raw value is enciphered; the readable value
  // is compared through the typed settings below.
  EXPECT_TRUE(group->object("baseURL"));  // the settings went to the group suite
  EXPECT_TRUE(group->object("signalsServer"));
  // The id has to stay in the own suite: a later start that names no group looks there to find out
  // which group suite to use.
  EXPECT_EQ(plainText(*ownSuite(), "appGroupContainerID"), "group.com.example");
  EXPECT_FALSE(ownSuite()->object("baseURL"));

  EXPECT_EQ(QorDefaults::baseURL(), "https://api.example.com/");
  EXPECT_EQ(QorDefaults::maximumRecentChatPin(), 7);
  EXPECT_FALSE(QorDefaults::deleteMediaFromDevice());
  EXPECT_TRUE(QorDefaults::useProfileName());
  EXPECT_EQ(QorDefaults::appGroupContainerID(), "group.com.example");
  EXPECT_EQ(QorDefaults::signalServerUrl(), "https://signal.example.com");
  EXPECT_EQ(QorDefaults::IV(), kMessageIV);
  EXPECT_EQ(QorDefaults::profileIV(), kProfileIV);
}

// A returning start with the configuration of the last one stores nothing: neither suite's file
// or log is written and neither change counter moves. A setting that differs is written alone.
TEST_F(ChatSdkTest, AReturningStartWithTheSameConfigurationWritesNothing) {
  // The pin count is the only parameter, so two runs can differ in exactly one setting.
  auto configure = [](ChatSDK& sdk, std::int64_t pins) -> ChatSDK& {
    return sdk.setDomainBaseUrl("https://api.example.com/")
        .setAppGroupContainerID("group.again")
        .setEncryptionIVs(kMessageIV, kProfileIV)
        .setMaximumPinningForRecentChat(pins)
        .signalServer("https://signal.example.com");
  };
  ChatSDK first;
  configure(first, 7).buildAndInitialize();
  auto own = ownSuite();
  auto group = groupSuite("group.again");
  ASSERT_TRUE(own && group);
  auto stamp = [&] {
    std::vector<std::filesystem::file_time_type> times;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
      // Only the database and its write-ahead log are stamped. The "-shm" file beside them is left
      // out, because SQLite may touch it on mere reads.
      const auto name = entry.path().filename().string();
      if (name.ends_with(".sqlite") || name.ends_with(".sqlite-wal")) times.push_back(entry.last_write_time());
    }
    return std::make_tuple(own->changeVersion(), group->changeVersion(), times);
  };
  const auto before = stamp();
  // Two suites with two files each make four. Without this check, a search that found no files
  // would let the comparison below pass for nothing.
  ASSERT_EQ(std::get<2>(before).size(), 4u);  // two suites, each with its log

  // A new builder is used, so the lack of writes must come from comparing with the stored settings
  // and not from something the first builder remembers.
  ChatSDK second;
  configure(second, 7).buildAndInitialize();
  EXPECT_EQ(stamp(), before);

  const auto groupData = group->dictionaryRepresentation();
  ChatSDK third;
  configure(third, 9).buildAndInitialize();
  EXPECT_EQ(QorDefaults::maximumRecentChatPin(), 9);
  EXPECT_NE(group->changeVersion(), std::get<1>(before));
  // The group id is unchanged, so the own suite is not written even though the group suite is.
  EXPECT_EQ(own->changeVersion(), std::get<0>(before));
  const auto changed = group->dictionaryRepresentation();
  // Equal sizes mean that no key was added, and at() below throws if one has gone.
  ASSERT_EQ(changed.size(), groupData.size());
  std::size_t differing = 0;
  // Each comparison adds 0 or 1. Only the pin count went from 7 to 9, so the sum must be 1.
  for (const auto& [key, value] : groupData) differing += changed.at(key) != value;
  EXPECT_EQ(differing, 1u);
}

TEST_F(ChatSdkTest, BadBaseUrlsThrow799BeforeAnythingIsWritten) {
  struct Case { std::optional<std::string> url; const char* message; };
  for (const Case& c : std::initializer_list<Case>{
           {std::nullopt, "Domain url cannot be empty"},
           {"", "Domain url cannot be empty"},
           {"ftp://files.example.com/", "Invalid Domain url"},
           {"https://api.example.com", "Invalid Domain url"},
           {"HTTPS://API.EXAMPLE.COM/", "Invalid Domain url"},  // the test is case-sensitive
       }) {
    ChatSDK sdk;
    // For the absent URL the setter is not called at all, which must give the same message as an
    // empty string.
    if (c.url) sdk.setDomainBaseUrl(*c.url);
    sdk.setAppGroupContainerID("group.bad").setEncryptionIVs(kMessageIV, kProfileIV).signalServer("https://s/");
    EXPECT_EQ(buildError(sdk), QorError::invalid_data(c.message, 799)) << c.url.value_or("<absent>");
  }
  // Even the group id is missing from the own suite, so the URL is checked before the first write.
  // The suite name and the monitor are untouched as well.
  EXPECT_TRUE(ownSuite()->dictionaryRepresentation().empty());
  EXPECT_TRUE(groupSuite("group.bad")->dictionaryRepresentation().empty());
  EXPECT_EQ(QorConstants::suiteName(), "");
  EXPECT_FALSE(NetStatus::shared().isMonitoring());

  ChatSDK badIV;
  // The URL is good here, so the error comes from the IV. A settings IV of the wrong length stops
  // the build, whereas message and profile IVs of the wrong length are merely skipped.
  badIV.setDomainBaseUrl("https://api.example.com/").setSettingsIV("short");
  EXPECT_EQ(buildError(badIV), QorError::invalid_data("Invalid settings IV", 799));
  EXPECT_TRUE(ownSuite()->dictionaryRepresentation().empty());
}

TEST_F(ChatSdkTest, ALaterRunWithoutAGroupIdUsesTheStoredOneAndSkipsTheUrlChecks) {
  ChatSDK first;
  first.setDomainBaseUrl("https://api.example.com/").setAppGroupContainerID("group.stored").buildAndInitialize();
  // Clearing the name imitates a new process: the group is now known only from the id in the own
  // suite.
  QorConstants::setSuiteName("");

  ChatSDK second;
  // With the group id taken from the store, the form of the URL is not checked and this text is
  // saved as it is.
  second.setDomainBaseUrl("no scheme here").buildAndInitialize();
  EXPECT_EQ(second.appGroupContainerID(), "group.stored");
  EXPECT_EQ(QorConstants::suiteName(), "group.stored");
  EXPECT_EQ(QorDefaults::baseURL(), "no scheme here");

  ChatSDK third;  // the base URL was never set: still an error, nothing written
  // A URL that was never set is refused even with a stored group id, and the earlier value stays.
  EXPECT_EQ(buildError(third), QorError::invalid_data("Domain url cannot be empty", 799));
  EXPECT_EQ(QorDefaults::baseURL(), "no scheme here");
}

TEST_F(ChatSdkTest, ALoginAfterAClearSurvivesTheNextStart) {
  // The next start names the group again, names none (takes the stored id), or there is no group.
  for (const char* nextStartGroup : std::initializer_list<const char*>{"group.login", "", nullptr}) {
    SCOPED_TRACE(nextStartGroup ? nextStartGroup : "no group");
    // The group expected after the restart. With "" the first start still names group.login and
    // the next one must find it in the store; with a null pointer no group is ever used.
    const std::string group = nextStartGroup ? "group.login" : "";
    QorConstants::setSuiteName("");
    // Both suites are emptied in each round, so a login or group id left by the round before
    // cannot decide the result.
    for (const auto& suite : {ownSuite(), groupSuite("group.login")})
      for (const auto& entry : suite->dictionaryRepresentation()) suite->remove(entry.first);

    ChatSDK first;
    first.setDomainBaseUrl("https://api.example.com/").setAppGroupContainerID(group).buildAndInitialize();
    QorDefaults::setIsLoggedIn(true);
    QorDefaults::setMyXmppUsername("first-user");
    QorDefaults::setAuthtoken("first-token");

    // The group id must still be found after this clear, or the round with "" could not select
    // group.login on the next start.
    QorDefaults::clearAllQorDefaults();  // logout
    EXPECT_FALSE(QorDefaults::isLoggedIn());
    QorDefaults::setIsLoggedIn(true);  // a new login in the same run
    QorDefaults::setMyXmppUsername("second-user");

    QorConstants::setSuiteName("");  // the next start of the process
    ChatSDK next;
    next.setDomainBaseUrl("https://api.example.com/");
    if (nextStartGroup) next.setAppGroupContainerID(nextStartGroup);
    next.buildAndInitialize();
    EXPECT_EQ(QorConstants::suiteName(), group);
    EXPECT_TRUE(QorDefaults::isLoggedIn());
    EXPECT_EQ(QorDefaults::myXmppUsername(), "second-user");
    // The token was cleared and not set again. Finding "first-token" here would mean that the next
    // start had brought back values from before the logout.
    EXPECT_EQ(QorDefaults::authtoken(), "");
  }
}

TEST_F(ChatSdkTest, ADamagedSettingsFileFailsTheBuildIsLoggedAndKept) {
  std::vector<std::string> logged;
  // The sink writes into a local vector, so it has to be taken out again before the test returns.
  QorLog::setSink([&](std::string_view line) { logged.emplace_back(line); });
  const auto ownFile = dir.path() / "Library" / "Preferences" / "QuorvaneSDK.sqlite";
  const auto groupFile = dir.path() / "AppGroups" / "group.damaged" / "Library" / "Preferences" / "group.damaged.sqlite";
  // Each case names the file to damage, the group to configure, whether the build must throw, and
  // the base URL that can be read afterwards.
  struct Case {
    const char* name;
    std::filesystem::path damaged;
    const char* group;
    bool fails;
    const char* baseUrlAfter;
  } cases[] = {
      {"own suite", ownFile, "", true, ""},
      // The settings went to the group suite, but the plain id a later start needs was lost.
      {"own suite with a group named", ownFile, "group.damaged", true, "https://api.example.com/"},
      // The group suite cannot be marked: the own suite stays selected and takes the settings.
      {"group suite", groupFile, "group.damaged", false, "https://api.example.com/"},
  };
  // Plain letters without the SQLite file header, so the file cannot be read as a database.
  const std::string garbage(4096, 'x');
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both trees are removed so that each case starts with one damaged file and no settings from
    // the case before.
    std::filesystem::remove_all(dir.path() / "Library");
    std::filesystem::remove_all(dir.path() / "AppGroups");
    // An output stream does not create folders, so the parent has to exist before the file is
    // written.
    std::filesystem::create_directories(c.damaged.parent_path());
    { std::ofstream(c.damaged, std::ios::binary) << garbage; }
    QorConstants::setSuiteName("");
    logged.clear();
    ChatSDK sdk;
    sdk.setDomainBaseUrl("https://api.example.com/").setAppGroupContainerID(c.group);
    auto error = buildError(sdk);
    if (c.fails) {
      EXPECT_EQ(error, QorError::unexpected("Settings store unavailable", 799));
    } else {
      EXPECT_EQ(error, std::nullopt);
    }
    EXPECT_EQ(QorDefaults::baseURL(), c.baseUrlAfter);
    std::ifstream in(c.damaged, std::ios::binary);
    // The bytes must be the same as before: the damaged file is neither repaired nor replaced by
    // an empty store.
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), garbage);
    bool named = false;
    // One line that contains the full path is enough; the wording of the log is not fixed by this
    // test.
    for (const auto& line : logged) named = named || line.find(c.damaged.string()) != std::string::npos;
    EXPECT_TRUE(named) << "no log line names the damaged file";
  }
  QorLog::setSink({});
}

TEST_F(ChatSdkTest, OptionalValuesLeaveStoredOnesAndAnEmptyGroupKeepsTheOwnSuite) {
  ChatSDK sdk;
  sdk.setDomainBaseUrl("http://localhost/").signalServer("wss://signal.one/")
      .setEncryptionIVs(kMessageIV, kProfileIV).buildAndInitialize();
  EXPECT_EQ(QorConstants::suiteName(), "");
  EXPECT_TRUE(ownSuite()->object("baseURL"));  // settings stay in "QuorvaneSDK"
  // Without a group the id is stored as an empty string, not left absent.
  EXPECT_EQ(plainText(*ownSuite(), "appGroupContainerID"), "");

  struct Case { const char* messageIV; const char* profileIV; bool written; };
  // The two IVs are taken only as a pair, and both need 16 characters. Characters count, not
  // bytes: sixteen times the accented letter is 32 bytes in UTF-8 and still accepted. The accepted
  // pair has to come last, because the refused ones expect the IVs of the first build to be still
  // in place.
  for (const Case& c : std::initializer_list<Case>{
           {"aaaaaaaaaaaaaaaa", "bbbbbbbbbbbbbbb", false},        // 16 and 15
           {"aaaaaaaaaaaaaaaaa", "bbbbbbbbbbbbbbbb", false},      // 17 and 16
           {"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9",
            "cccccccccccccccc", true},                           // 16 characters, 32 bytes
       }) {
    // The same builder is used again. The empty signal server does not replace the stored one.
    sdk.signalServer("").setEncryptionIVs(c.messageIV, c.profileIV).buildAndInitialize();
    EXPECT_EQ(QorDefaults::signalServerUrl(), "wss://signal.one/");
    EXPECT_EQ(QorDefaults::IV(), c.written ? c.messageIV : kMessageIV) << c.messageIV;
    EXPECT_EQ(QorDefaults::profileIV(), c.written ? c.profileIV : kProfileIV) << c.profileIV;
  }
  // Zero and negative counts are stored as given, with no lower limit and no fallback to the
  // default.
  for (std::int64_t pins : {0, -3}) {
    sdk.setMaximumPinningForRecentChat(pins).buildAndInitialize();
    EXPECT_EQ(QorDefaults::maximumRecentChatPin(), pins);
  }
}

TEST_F(ChatSdkTest, TheSettingsIVEnciphersEveryLaterWrite) {
  ChatSDK sdk;
  sdk.setDomainBaseUrl("https://api.example.com/").setSettingsIV("1122334455667788").buildAndInitialize();
  EXPECT_EQ(QorConstants::userDefaultsIV(), "1122334455667788");
  EXPECT_EQ(QorDefaults::baseURL(), "https://api.example.com/");
  // A value that cannot be deciphered reads as an empty string and does not throw. Settings
  // written under one IV are therefore out of reach once another is in use.
  QorConstants::setUserDefaultsIV(kDefaultIV);  // another IV cannot read the value
  EXPECT_EQ(QorDefaults::baseURL(), "");
}

TEST_F(ChatSdkTest, RerunsStartTheMonitorOnlyWhenNeeded) {
  // Atomic, because the handler may run on another thread than the test.
  std::atomic<int> starts{0};
  NetStatus::shared().setDidStartMonitoringHandler([&] { ++starts; });
  // Removed however the test ends: the handler counts into this frame.
  std::optional<qortest::ScopeExit> removed(std::in_place,
                                            [] { NetStatus::shared().setDidStartMonitoringHandler(nullptr); });
  ChatSDK sdk;
  sdk.setDomainBaseUrl("https://api.example.com/");
  sdk.buildAndInitialize();
  sdk.buildAndInitialize();
  // Two builds and this direct call ask for monitoring three times, but the monitor must start
  // only once.
  sdk.initializeDelegate();
  EXPECT_TRUE(NetStatus::shared().isMonitoring());
  // The start may be reported later from another thread, so the count is waited for and not read
  // straight away.
  EXPECT_TRUE(qortest::waitUntil([&] { return starts == 1; }));

  paths->deliver(platform::satisfiedPath());
  ASSERT_TRUE(qortest::waitUntil([] { return NetStatus::shared().isConnected(); }));
  // Stopping does not clear the last known path. This gives the state the next build is tested in:
  // connected, but not monitoring.
  NetStatus::shared().stopMonitoring();
  sdk.buildAndInitialize();  // connected: the monitor is left alone
  EXPECT_FALSE(NetStatus::shared().isMonitoring());
  // Takes the handler out before the final count is read, so that no later call can change it.
  removed.reset();
  EXPECT_EQ(starts, 1);
}

TEST_F(ChatSdkTest, TheSharedBuilderIsOne) {
  // The addresses are compared, so two equal but separate builders would not pass.
  EXPECT_EQ(&ChatSDK::Builder(), &ChatSDK::Builder());
  // The other tests here configure builders of their own, so the shared one still has its initial
  // values.
  EXPECT_EQ(ChatSDK::Builder().maximumRecentChatPin(), 4);
  EXPECT_TRUE(ChatSDK::Builder().deleteMediaFromDevice());
  EXPECT_FALSE(ChatSDK::Builder().useProfileName());
  EXPECT_FALSE(ChatSDK::Builder().baseUrl());
}

// The login parameters are checked by deciphering them with the openssl command.
TEST_F(ChatSdkTest, LoginParametersDecipherWithOpenssl) {
  // Without key material the function gives nothing back, rather than a text sealed with an empty
  // key.
  EXPECT_FALSE(QorUtils::encryptLoginParamsData("secret"));  // no key material
  const std::string material = "host-login-key";
  ChatSDK sdk;
  sdk.setDomainBaseUrl("https://api.example.com/").setEncryptionIVs(kMessageIV, kProfileIV)
      .setLoginKeyMaterial(material).buildAndInitialize();

  // The clock is read on both sides of the call, which gives a window for the timestamp inside the
  // sealed text.
  const double before = QorUtils::getUTCTimeInMillis();
  // The quotes, the slash and the letter outside ASCII check that the password survives the JSON
  // escaping and the UTF-8 form.
  auto sealed = QorUtils::encryptLoginParamsData("p\u00e4ss \"word\"/1");
  const double after = QorUtils::getUTCTimeInMillis();
  ASSERT_TRUE(sealed);
  // The base64 text has to be one line, which is also what the -A option of the openssl command
  // below expects.
  EXPECT_EQ(sealed->find('\n'), std::string::npos);

  // openssl takes key and IV as hex digits. Each byte gives two: "a" is 0x61 and becomes "61".
  // Going through unsigned char keeps the shifted index within 0 to 15.
  auto hex = [](const std::string& s) {
    static const char* d = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) out += {d[c >> 4], d[c & 15]};
    return out;
  };
  // Derives the key apart from the code under test. The argument after the script becomes $0, so
  // the shell hashes the material written three times in a row with SHA-256.
  auto [rcKey, digest] = qortest::run({"sh", "-c", "printf %s \"$0$0$0\" | openssl dgst -sha256 -r", material});
  ASSERT_EQ(rcKey, 0);
  // The first 32 hex digits of the digest are used as text, not decoded. As 32 ASCII bytes they
  // make up the 256 bits that AES-256 needs.
  const std::string keyText = digest.substr(0, 32);
  std::ofstream(dir / "sealed.b64") << *sealed;
  auto [rc, plain] = qortest::run({"openssl", "enc", "-d", "-aes-256-cbc", "-K", hex(keyText), "-iv", hex(kMessageIV),
                                   "-base64", "-A", "-in", (dir / "sealed.b64").string()});
  ASSERT_EQ(rc, 0) << plain;
  auto body = nlohmann::json::parse(plain);
  EXPECT_EQ(body.at("password"), "p\u00e4ss \"word\"/1");
  ASSERT_TRUE(body.at("currentTimestamp").is_number_integer());
  const double ts = body.at("currentTimestamp").get<double>();
  // The stored timestamp is a whole number while the clock gives a double, so one millisecond of
  // slack covers the rounding on either side.
  EXPECT_GE(ts, before - 1);
  EXPECT_LE(ts, after + 1);
  // Password and timestamp are the only two keys.
  EXPECT_EQ(body.size(), 2u);
}

TEST_F(ChatSdkTest, UrlSettingsHelpers) {
  QorUtils::setBaseUrl("https://api.example.com/v1/");
  QorUtils::setAppName("Demo");
  EXPECT_EQ(QorDefaults::baseURL(), "https://api.example.com/v1/");
  EXPECT_EQ(QorDefaults::appName(), "Demo");
  // A relative path is put straight after the base URL, which supplies the slash between them.
  EXPECT_EQ(QorUtils::appendBaseURL("users/config"), "https://api.example.com/v1/users/config");
  // A path that already carries http or https is refused with an empty string and not joined to
  // the base.
  EXPECT_EQ(QorUtils::appendBaseURL("https://cdn.example.com/x"), "");
  EXPECT_EQ(QorUtils::appendBaseURL("http://cdn.example.com/x"), "");
}

TEST_F(ChatSdkTest, LoginParametersChangeWithTheTimestamp) {
  setLoginKeyMaterial("k");
  auto a = QorUtils::encryptLoginParamsData("pw");
  // The timestamp counts milliseconds, so a pause of three makes sure it moves. Under the same key
  // and IV, equal plain texts would give equal sealed ones.
  std::this_thread::sleep_for(std::chrono::milliseconds(3));
  auto b = QorUtils::encryptLoginParamsData("pw");
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
}

TEST_F(ChatSdkTest, PendingSyncFormsMarkTheFriendsList) {
  // Cleared first, so that a mark found later must come from the calls under test.
  QorDefaults::setIsFriendsListSyncPending(false);
  ResultDict online;
  // When told it is online, the function answers false and touches neither the mark nor the
  // result.
  EXPECT_FALSE(handleNoInternetPendingSync(true, online));
  EXPECT_FALSE(QorDefaults::isFriendsListSyncPending());
  EXPECT_TRUE(online.empty());
  ResultDict offline;
  // This form asks the shared monitor itself. True means the sync was put off, and the mark is set
  // together with the message in the result.
  EXPECT_TRUE(checkNoInternetPendingSync(offline));  // the shared monitor has no path yet
  EXPECT_TRUE(QorDefaults::isFriendsListSyncPending());
  EXPECT_EQ(offline.message(), "Internet Not Available");
}
