// The session clear, the data reset and the database wipe: the settings after each, the push
// tokens shared with the notification extension, "LocalDBCleared" and the media folder.
#include <filesystem>
#include <fstream>
#include <thread>

#include "chat_fixture.h"
#include "core/settings_store.h"
#include "platform/locations.h"
#include "platform/notification_center.h"
#include "quorvane/qor_defaults.h"
#include "quorvane/qor_utils_files.h"

namespace {
using namespace quorvane;
using qortest::ChatTest;
namespace fs = std::filesystem;

struct Setting {
  const char* name;
  std::function<void()> dirty;        // sets a value no routine writes
  std::function<std::string()> read;  // the value as text
  std::string dirtyValue;
  // After the session clear, the profile and translation reset (run through the data reset's
  // difference), the data reset; nullopt: untouched.
  std::optional<std::string> afterSessionClear;
  std::optional<std::string> afterDataReset;
};

std::string b(bool v) { return v ? "true" : "false"; }

#define QOR_BOOL(name, Name, session, reset)                                                        \
  Setting { #name, [] { QorDefaults::set##Name(!(session).has_value() || *(session) == "false"); }, \
            [] { return b(QorDefaults::name()); }, "", session, reset }
#define QOR_TEXT(name, Name, session, reset) \
  Setting { #name, [] { QorDefaults::set##Name("dirty"); }, [] { return QorDefaults::name(); }, "dirty", session, reset }

const std::optional<std::string> kUntouched;
const std::optional<std::string> kFalse = "false";
const std::optional<std::string> kTrue = "true";
const std::optional<std::string> kEmpty = "";

std::vector<Setting> settingsTable() {
  return {
      QOR_BOOL(isLoggedIn, IsLoggedIn, kFalse, kFalse),
      QOR_BOOL(isLoginContactSyncDone, IsLoginContactSyncDone, kFalse, kFalse),
      QOR_BOOL(isContactSyncNeeded, IsContactSyncNeeded, kFalse, kFalse),
      QOR_BOOL(isGroupsFetched, IsGroupsFetched, kFalse, kFalse),
      QOR_BOOL(isContactPermissionSkipped, IsContactPermissionSkipped, kFalse, kFalse),
      QOR_TEXT(authtoken, Authtoken, kEmpty, kEmpty),
      QOR_BOOL(offlineParam, OfflineParam, kTrue, kTrue),
      QOR_BOOL(isTranlationEnabled, IsTranlationEnabled, kUntouched, kFalse),
      QOR_TEXT(selectedLanguage, SelectedLanguage, kUntouched, std::optional<std::string>("English")),
      QOR_TEXT(targetLanguageCode, TargetLanguageCode, kUntouched, std::optional<std::string>("en")),
      QOR_TEXT(myName, MyName, kUntouched, kEmpty),
      QOR_TEXT(myImageUrl, MyImageUrl, kUntouched, kEmpty),
      QOR_TEXT(myMobileNumber, MyMobileNumber, kUntouched, kEmpty),
      QOR_TEXT(myStatus, MyStatus, kUntouched, kEmpty),
      QOR_TEXT(myEmail, MyEmail, kUntouched, kEmpty),
      QOR_TEXT(myXmppUsername, MyXmppUsername, kUntouched, kEmpty),
      QOR_TEXT(myXmppPassword, MyXmppPassword, kUntouched, kEmpty),
      QOR_TEXT(xmppDomain, XmppDomain, kUntouched, kEmpty),
      Setting{"xmppPort", [] { QorDefaults::setXmppPort(5222); }, [] { return std::to_string(QorDefaults::xmppPort()); },
              "5222", kUntouched, std::optional<std::string>("0")},
      QOR_TEXT(myJid, MyJid, kUntouched, kUntouched),
      QOR_TEXT(lastLoginJid, LastLoginJid, kUntouched, kUntouched),
      QOR_TEXT(myXmppResource, MyXmppResource, kUntouched, kUntouched),
      QOR_TEXT(SDKVersion, SDKVersion, kUntouched, kUntouched),
      QOR_TEXT(baseURL, BaseURL, kUntouched, kUntouched),
      QOR_TEXT(appGroupContainerID, AppGroupContainerID, kUntouched, kUntouched),
      QOR_BOOL(enableContactSync, EnableContactSync, kUntouched, kUntouched),
  };
}

constexpr const char* kTokens[] = {"existingTokenAPNS", "existingTokenVOIP", "existingOSVersion", "token", "authToken"};

class SessionClear : public ChatTest {
 protected:
  void dirtyAll(std::vector<Setting>& table) {
    for (auto& s : table) {
      s.dirty();
      if (s.dirtyValue.empty()) s.dirtyValue = s.read();
    }
  }
  void fillTokens(platform::SettingsSuite& suite) {
    for (const char* key : kTokens) suite.set(key, std::string("secret-") + key);
  }
  void expectTokens(platform::SettingsSuite& suite, const std::string& prefix) {
    for (const char* key : kTokens) {
      const auto v = suite.object(key);
      ASSERT_TRUE(v) << key;
      EXPECT_EQ(std::get<std::string>(*v), prefix.empty() ? "" : prefix + key) << key;
    }
  }
};

TEST_F(SessionClear, SettingsAfterEachRoutine) {
  for (bool dataReset : {false, true}) {
    SCOPED_TRACE(dataReset ? "data reset" : "session clear");
    auto table = settingsTable();
    dirtyAll(table);
    ChatManager::setIsConnectionSuspended(false);
    dataReset ? chat->resetSDKData() : chat->resetQorDefaults();
    EXPECT_TRUE(ChatManager::isConnectionSuspended());
    for (const auto& s : table) {
      const auto& expected = dataReset ? s.afterDataReset : s.afterSessionClear;
      EXPECT_EQ(s.read(), expected.value_or(s.dirtyValue)) << s.name;
    }
  }
}

TEST_F(SessionClear, TwiceLeavesTheSameStateAsOnce) {
  auto table = settingsTable();
  dirtyAll(table);
  chat->resetQorDefaults();
  std::vector<std::string> once;
  for (const auto& s : table) once.push_back(s.read());
  chat->resetQorDefaults();
  for (std::size_t i = 0; i < table.size(); ++i) EXPECT_EQ(table[i].read(), once[i]) << table[i].name;
}

TEST_F(SessionClear, TokenEntriesAreEmptiedInTheSharedSuite) {
  struct Case {
    std::string suiteName;
    std::string suiteFile;  // the suite that holds the entries
  };
  for (const Case& c : {Case{"", ""}, Case{" \n\t", ""}, Case{"group.tokens", "group.tokens"}}) {
    SCOPED_TRACE("suite name '" + c.suiteName + "'");
    QorConstants::setSuiteName(c.suiteName);
    auto suite = c.suiteFile.empty() ? platform::SettingsSuite::named("QuorvaneSDK")
                                     : platform::SettingsSuite::forAppGroup(c.suiteFile);
    ASSERT_TRUE(suite);
    fillTokens(*suite);
    chat->resetQorDefaults();
    expectTokens(*suite, "");
    QorConstants::setSuiteName("");
  }
}

TEST_F(SessionClear, ASuiteThatCannotBeOpenedKeepsItsEntriesAndTheRestRuns) {
  auto own = platform::SettingsSuite::named("QuorvaneSDK");
  fillTokens(*own);
  QorConstants::setSuiteName("bad/group");  // names no suite
  QorDefaults::setIsLoggedIn(true);
  chat->resetQorDefaults();
  QorConstants::setSuiteName("");
  EXPECT_FALSE(QorDefaults::isLoggedIn());
  expectTokens(*own, "secret-");
}

TEST_F(SessionClear, WhileNotConnectedStopsTheTimerAndSendsNoPresence) {
  signIn();
  world->manager->initiateReconnectionTimer();
  const auto sentBefore = world->stream->sentCopy().size();
  chat->resetQorDefaults();
  EXPECT_FALSE(world->manager->hasReconnectionTimer());
  EXPECT_EQ(world->stream->sentCopy().size(), sentBefore);
}

TEST_F(SessionClear, WhileConnectedSendsUnavailablePresenceAndCloses) {
  signIn();
  setNetwork(true);
  serverAcceptsLogin();
  ASSERT_TRUE(world->manager->isConnectedAndAuthenticated());
  chat->resetQorDefaults();
  settle();
  EXPECT_EQ(world->stream->sentCopy().back(), "<presence type=\"unavailable\"/>");
  EXPECT_FALSE(world->manager->isConnected());
}

TEST_F(SessionClear, DatabaseWipeEmptiesEveryTableAndPostsEvenWithoutADatabase) {
  int posted = 0;
  bool onThisThread = false;
  const auto me = std::this_thread::get_id();
  auto token = platform::NotificationCenter::defaultCenter().addObserver(
      "LocalDBCleared", [&](const platform::Notification&) {
        ++posted;
        onThisThread = std::this_thread::get_id() == me;
      });
  storeContact("bob@chat.example", "Bob", "");
  Message m;
  m.messageID = "m1";
  m.chatUserJid = "bob@chat.example";
  store(m);
  chat->clearAllTablesInDB();
  EXPECT_EQ(db->objects<Message>().size(), 0u);
  EXPECT_EQ(db->objects<Contact>().size(), 0u);
  EXPECT_EQ(db->objects<Vcard>().size(), 0u);
  EXPECT_EQ(posted, 1);
  EXPECT_TRUE(onThisThread);

  // A file that is not a database: nothing opens, the notification still goes out.
  db.reset();
  database::closeThreadConnections();
  const auto notADatabase = tmp.path() / "not-a-db.sqlite";
  std::ofstream(notADatabase) << "this is not a database, just text of some length to fill a header";
  QorDatabaseController::shared().setFileLocationForTesting(notADatabase);
  chat->clearAllTablesInDB();
  EXPECT_EQ(posted, 2);
  platform::NotificationCenter::defaultCenter().removeObserver(token);
  db = QorDatabaseController::getDatabaseInstance();  // for TearDown
}

TEST_F(SessionClear, DataResetRemovesTheMediaFolderWithoutFollowingLinks) {
  const auto base = QorUtils::getGroupContainerIDPath();
  ASSERT_TRUE(base);
  const fs::path outside = tmp.path() / "outside";
  fs::create_directories(outside);
  std::ofstream(outside / "keep.txt") << "keep";
  const fs::path media = *base / "QorMedia";
  fs::create_directories(media / "Image");
  std::ofstream(media / "Image" / "a.jpg") << "jpg";
  fs::create_directory_symlink(outside, media / "Image" / "link");
  chat->resetSDKData();
  EXPECT_FALSE(fs::exists(fs::symlink_status(media)));
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));

  // "QorMedia" itself a link: the link goes, what it points to stays.
  fs::create_directory_symlink(outside, media);
  chat->resetSDKData();
  EXPECT_FALSE(fs::exists(fs::symlink_status(media)));
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));

  // No folder: nothing to do.
  chat->resetSDKData();
  EXPECT_FALSE(fs::exists(fs::symlink_status(media)));
}

}  // namespace
