// Web login without a server: the QR text and the sealed credentials against the `openssl`
// command, the stored web sessions, the web-logout notice, and the answers the manager gives
// before any connection exists.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <mutex>
#include <thread>

#include "account/web_login_cipher.h"
#include "account/web_login_manager.h"
#include "core/login_key.h"
#include "database/qor_database_controller.h"
#include "database/stored_rows.h"
#include "platform/dispatch.h"
#include "quorvane/qor_defaults.h"
#include "quorvane/qor_utils_jid.h"
#include "quorvane/web_logins_manager.h"
#include "support/chat_db_fixture.h"
#include "support/web_client.h"

namespace {

using namespace quorvane;
using account::WebLoginCipher;
using Json = nlohmann::json;

const bool kHostPumped = platform::MainLoop::setMode(platform::MainLoopMode::HostPumped);
constexpr char kMaterial[] = "web-login-material";
constexpr char kIV[] = "a1b2c3d4e5f60718";
constexpr char kGoodJson[] = R"({"browser":"Firefox 128","platform":"Linux x86_64","token":"tok/+=1"})";

struct Answer {
  bool success = false;
  std::string text;
  std::thread::id thread;
};

struct Answers {
  std::mutex mutex;
  std::vector<Answer> list;
  WebLoginsManager::CompletionHandler handler() {
    return [this](bool ok, const std::string& text) {
      std::lock_guard lock(mutex);
      list.push_back({ok, text, std::this_thread::get_id()});
    };
  }
  std::vector<Answer> all() {
    std::lock_guard lock(mutex);
    return list;
  }
};

class WebLoginTest : public qortest::ChatDbTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kHostPumped);
    ChatDbTest::SetUp();
    setLoginKeyMaterial(kMaterial);
    QorDefaults::setIV(kIV);
  }
  void TearDown() override {
    WebLoginsManager::shared().reset();
    WebLoginsManager::shared().setWebLogoutDelegate(nullptr);
    platform::MainLoop::runUntilIdle();
    setLoginKeyMaterial("");
    ChatDbTest::TearDown();
  }
  qortest::WebClient web{kMaterial, kIV};
};

TEST_F(WebLoginTest, QrTextsDecodeOnlyWhenEveryStepHolds) {
  const std::string good = web.qrText(kGoodJson);
  const qortest::WebClient otherKey("another-material", kIV);
  struct Case {
    const char* name;
    std::string qr;
    bool decodes;
  } cases[] = {
      {"good", good, true},
      {"good, extra member ignored", web.qrText(R"({"browser":"b","platform":"p","token":"t","x":[1]})"), true},
      {"not Base64", "@@not*base64@@", false},
      {"line breaks", good.substr(0, 8) + "\n" + good.substr(8), false},
      {"blank at the end", good + " ", false},
      {"empty", "", false},
      {"wrong key", otherKey.qrText(kGoodJson), false},
      {"not whole blocks", good.substr(0, good.size() - 4), false},
      {"not UTF-8", web.seal("\xff\xfe\x80 not text"), false},
      {"bad percent escape", web.seal("%zz" + qortest::WebClient::uriComponent(kGoodJson)), false},
      {"JSON without a member", web.qrText(R"({"browser":"b","platform":"p"})"), false},
      {"member not a text", web.qrText(R"({"browser":"b","platform":"p","token":7})"), false},
      {"not an object", web.qrText(R"(["b","p","t"])"), false},
      {"not JSON", web.qrText("browser=b"), false},
      {"nested too deep", web.qrText(std::string(5000, '[') + std::string(5000, ']')), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto info = WebLoginsManager::shared().getQrCodeInfo(c.qr);
    ASSERT_EQ(info.has_value(), c.decodes);
    if (c.decodes && std::string(c.name) == "good") {
      EXPECT_EQ(*info, QrCodeInfo("Firefox 128", "Linux x86_64", "tok/+=1"));
    }
    if (c.decodes) continue;
    // An undecodable text is answered on the caller's thread before the call returns, and
    // nothing is stored for it.
    Answers answers;
    WebLoginsManager::shared().handleQrCodeData(c.qr, answers.handler());
    const auto got = answers.all();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_FALSE(got[0].success);
    EXPECT_EQ(got[0].text, "handleQrCodeData Error");
    EXPECT_EQ(got[0].thread, std::this_thread::get_id());
    WebLoginsManager::shared().saveWebLogin(c.qr);
    EXPECT_TRUE(WebLoginsManager::shared().getWebLogins().empty());
  }
}

TEST_F(WebLoginTest, QrTextsNeedTheKeyMaterialAndAValidIV) {
  const std::string good = web.qrText(kGoodJson);
  QorDefaults::setIV("short");
  EXPECT_FALSE(WebLoginCipher::decodeQrCode(good));
  QorDefaults::setIV(kIV);
  setLoginKeyMaterial("caf\xc3\xa9");  // not ASCII: no key
  EXPECT_FALSE(WebLoginCipher::decodeQrCode(good));
}

TEST_F(WebLoginTest, SealedCredentialsOpenWithOpensslToTheCompactRequest) {
  struct Case {
    const char* name;
    QrCodeRequest request;
  } cases[] = {
      {"plain", {"alice", "secret", "sock-1"}},
      {"characters the percent coding must carry", {"bob", "p/a+s=s \"w\"\\\n\xc3\xb6%&?#", "a/b+c="}},
      {"no socket id yet", {"carol", "x", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto sealed = WebLoginCipher::sealCredentials(c.request);
    ASSERT_TRUE(sealed);
    EXPECT_EQ(sealed->find('\n'), std::string::npos);
    const auto opened = web.open(*sealed);
    ASSERT_TRUE(opened);
    // Percent-encoded: no character outside the URL-host set, and none of "/", "+", "=".
    EXPECT_EQ(opened->find_first_of("/+= \n\"\\"), std::string::npos) << *opened;
    const auto json = qortest::WebClient::decodeUri(*opened);
    ASSERT_TRUE(json);
    EXPECT_EQ(json->find('\n'), std::string::npos);  // compact
    const Json parsed = Json::parse(*json);
    EXPECT_EQ(parsed, Json({{"username", c.request.username}, {"password", c.request.password},
                            {"socketId", c.request.socketId}}));
  }
  setLoginKeyMaterial("caf\xc3\xa9");
  EXPECT_FALSE(WebLoginCipher::sealCredentials({"a", "b", "c"}));
  setLoginKeyMaterial(kMaterial);
  EXPECT_FALSE(WebLoginCipher::sealCredentials({"a", "not utf-8 \xff", "c"}));
}

TEST_F(WebLoginTest, QrLoginTextIsPrettyJsonWithExactlyIdAndPublicKey) {
  const std::string text = WebLoginCipher::qrLoginText("c2VhbGVk", "tok-1");
  EXPECT_NE(text.find('\n'), std::string::npos);
  EXPECT_EQ(Json::parse(text), Json({{"id", "c2VhbGVk"}, {"public_key", "tok-1"}}));
  EXPECT_EQ(WebLoginCipher::qrLoginText("c2VhbGVk", "bad \xff"), "");
}

// ---------------------------------------------------------------- stored web sessions

WebLogin row(const std::string& token, double loginTime) {
  WebLogin w;
  w.browser = "browser-" + token;
  w.platform = "platform-" + token;
  w.token = token;
  w.loginTime = loginTime;
  return w;
}

std::vector<std::string> tokens(const std::vector<std::optional<WebLoginInfo>>& list) {
  std::vector<std::string> out;
  for (const auto& i : list) out.push_back(i && i->token ? *i->token : "<none>");
  return out;
}

TEST_F(WebLoginTest, ListsKeepInsertionOrderAndTheRecentOneIsTheLatestFirstStored) {
  auto& m = WebLoginsManager::shared();
  EXPECT_TRUE(m.getWebLogins().empty());
  EXPECT_TRUE(m.getRecentWebLogin().empty());
  store(row("a", 5));
  store(row("b", 9));
  store(row("c", 7));
  EXPECT_EQ(tokens(m.getWebLogins()), (std::vector<std::string>{"a", "b", "c"}));
  const auto recent = m.getRecentWebLogin();
  ASSERT_EQ(recent.size(), 1u);
  WebLoginInfo expected("browser-b", "platform-b", "b");
  expected.loginTime = 9;
  EXPECT_EQ(recent[0], expected);
  // Equal greatest times: the one stored first.
  store(row("d", 9));
  EXPECT_EQ(tokens(m.getRecentWebLogin()), (std::vector<std::string>{"b"}));
}

TEST_F(WebLoginTest, SavingAQrTextStoresItsSessionNowAndReplacesTheSameToken) {
  auto& m = WebLoginsManager::shared();
  store(row("first", 1));
  const double before = QorUtils::getTimeInMillis();
  m.saveWebLogin(web.qrText(kGoodJson));
  auto list = m.getWebLogins();
  ASSERT_EQ(tokens(list), (std::vector<std::string>{"first", "tok/+=1"}));
  EXPECT_EQ(list[1]->browser, "Firefox 128");
  EXPECT_EQ(list[1]->platform, "Linux x86_64");
  const double firstTime = *list[1]->loginTime;
  EXPECT_GE(firstTime, before);
  EXPECT_LE(firstTime, QorUtils::getTimeInMillis());
  // The same token again: one row, same place, the browser and time of the new scan.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  m.saveWebLogin(web.qrText(R"({"browser":"Chrome","platform":"Mac","token":"tok/+=1"})"));
  list = m.getWebLogins();
  ASSERT_EQ(tokens(list), (std::vector<std::string>{"first", "tok/+=1"}));
  EXPECT_EQ(list[1]->browser, "Chrome");
  EXPECT_GT(*list[1]->loginTime, firstTime);
  // The store itself refuses a record with an absent field.
  WebLoginInfo partial;
  partial.browser = "b";
  partial.token = "t";
  QorDatabaseController::shared().webLoginManager().saveWebLogin(partial);
  EXPECT_EQ(list.size(), m.getWebLogins().size());
}

class LogoutRecorder : public WebLogoutDelegate {
 public:
  void didLogoutWeb(const std::string& socketId) override {
    std::lock_guard lock(mutex);
    calls.push_back(socketId + (platform::DispatchQueue::isMainThread() ? "@main" : "@other"));
  }
  std::vector<std::string> all() {
    std::lock_guard lock(mutex);
    return calls;
  }
  std::mutex mutex;
  std::vector<std::string> calls;
};

TEST_F(WebLoginTest, AWebLogoutNoticeDeletesTheRowThenTellsTheHostOnTheMainQueue) {
  auto& m = WebLoginsManager::shared();
  auto host = std::make_shared<LogoutRecorder>();
  m.setWebLogoutDelegate(host);
  store(row("a", 1));
  store(row("b", 2));
  // As the XMPP layer delivers it: on its own queue.
  platform::DispatchQueue::serial("xmppBackgroundQueue").sync([&] { m.didLogoutWeb("a"); });
  EXPECT_EQ(tokens(m.getWebLogins()), (std::vector<std::string>{"b"}));  // deleted before the host hears
  EXPECT_TRUE(host->all().empty());
  platform::MainLoop::runUntilIdle();
  EXPECT_EQ(host->all(), (std::vector<std::string>{"a@main"}));
  // A token without a row: the host is still told.
  m.didLogoutWeb("never-stored");
  platform::MainLoop::runUntilIdle();
  EXPECT_EQ(host->all(), (std::vector<std::string>{"a@main", "never-stored@main"}));
  // Without a host delegate the row still goes.
  m.setWebLogoutDelegate(nullptr);
  m.didLogoutWeb("b");
  platform::MainLoop::runUntilIdle();
  EXPECT_TRUE(m.getWebLogins().empty());
}

TEST_F(WebLoginTest, LogoutFromDevicesWithoutAnAuthenticatedStreamSendsNothingAndKeepsTheRows) {
  store(row("a", 1));
  WebLoginsManager::shared().logoutFromDevices();
  EXPECT_EQ(tokens(WebLoginsManager::shared().getWebLogins()), (std::vector<std::string>{"a"}));
}

// ---------------------------------------------------------------- answers without a connection

TEST_F(WebLoginTest, WithoutASignallingUrlOrASocketIdEveryCallIsAnsweredOnce) {
  auto& m = WebLoginsManager::shared();
  QorDefaults::setSignalServerUrl("");
  Answers ids, logins;
  m.getSocketId(ids.handler());
  // A QR text before any socket id: nothing can be sent.
  m.handleQrCodeData(web.qrText(kGoodJson), logins.handler());
  const auto id = ids.all();
  ASSERT_EQ(id.size(), 1u);
  EXPECT_FALSE(id[0].success);
  EXPECT_EQ(id[0].text, "Error");
  const auto login = logins.all();
  ASSERT_EQ(login.size(), 1u);
  EXPECT_FALSE(login[0].success);
  EXPECT_EQ(login[0].text, "Error");
  // Events that come from no connection answer nobody and break nothing.
  m.didGetSocketId({std::string("sid")});
  m.didLogin({AnyDict{{"statusCode", std::int64_t{200}}}});
  m.onError();
  m.didDisconnect();
  EXPECT_EQ(ids.all().size(), 1u);
  EXPECT_EQ(logins.all().size(), 1u);
}

TEST_F(WebLoginTest, AnInertConnectionSendsNothingAndCallsNoDelegate) {
  QorDefaults::setSignalServerUrl("not a url");
  SocketConnection connection;
  EXPECT_FALSE(connection.hasSocket());
  connection.connect();
  connection.emit("qrlogin", "data");
  connection.emit("", "");
  connection.disConnectFor("id");
  EXPECT_FALSE(connection.hasSocket());
  EXPECT_EQ(SocketConnection::configuration(),
            (std::map<std::string, bool>{{"log", false}, {"forceNew", true}, {"forcePolling", true}}));
  EXPECT_EQ(SocketConnection::reconnectWait(), std::chrono::seconds(1));
}

}  // namespace
