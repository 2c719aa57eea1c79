// Web login against real Socket.IO servers on loopback: a scripted server (honest and hostile
// event sequences, a server that dies, one that never answers) and the local back end, where the
// test plays the web client (its QR text made with openssl), the double checks the credentials,
// and prosody answers the web logout with the server's "logout" notice.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <mutex>
#include <sstream>
#include <thread>

#include "account/web_login_waits.h"
#include "core/login_key.h"
#include "database/qor_database_controller.h"
#include "platform/dispatch.h"
#include "platform/locations.h"
#include "quorvane/qor_defaults.h"
#include "quorvane/web_logins_manager.h"
#include "support/devserver.h"
#include "support/node_server.h"
#include "support/test_support.h"
#include "support/web_client.h"
#include "xmpp/qor_xmpp_controller.h"

namespace {

using namespace quorvane;
using Json = nlohmann::json;
using namespace std::chrono_literals;

const bool kHostPumped = platform::MainLoop::setMode(platform::MainLoopMode::HostPumped);
constexpr char kMaterial[] = "script-material";
constexpr char kIV[] = "0f1e2d3c4b5a6978";
// The library's own waits for the server's id and answer, short so the time-out cases end soon, and
// stretched like every wait of the tests: on a loaded machine the local server's answer that the
// success cases expect can take longer than a quiet machine's 1.5 seconds.
const auto kIdWait = 1500ms * qortest::timeoutScale();
const auto kAnswerWait = 1500ms * qortest::timeoutScale();

// Each answer as "true Success", "false Error", ...
// The handlers share the list: the manager (which lives for the process) answers a handler still
// waiting when a test leaves early as it resets, after the test's locals are gone.
struct Answers {
  struct Shared {
    std::mutex mutex;
    std::vector<std::string> list;
  };
  std::shared_ptr<Shared> shared = std::make_shared<Shared>();
  WebLoginsManager::CompletionHandler handler() {
    return [shared = shared](bool ok, const std::string& text) {
      std::lock_guard lock(shared->mutex);
      shared->list.push_back(std::string(ok ? "true " : "false ") + text);
    };
  }
  std::vector<std::string> all() {
    std::lock_guard lock(shared->mutex);
    return shared->list;
  }
  bool waitFor(std::size_t n, std::chrono::milliseconds timeout = 10s) {
    return qortest::waitUntil([&] { return all().size() >= n; }, timeout);
  }
};

using List = std::vector<std::string>;

class ScriptedServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kHostPumped);
    platform::Locations::setDeviceRoot(dir.path());
    setLoginKeyMaterial(kMaterial);
    QorDefaults::setIV(kIV);
    QorDefaults::setMyXmppUsername("alice");
    QorDefaults::setMyXmppPassword("s3cret/+=");
    account::setWebLoginWaitsForTesting(kIdWait, kAnswerWait);
  }
  void TearDown() override {
    WebLoginsManager::shared().reset();
    account::setWebLoginWaitsForTesting({}, {});
    server.reset();
    QorDefaults::clearAllQorDefaults();
    setLoginKeyMaterial("");
    platform::Locations::setDeviceRoot({});
  }
  void start(const Json& script) {
    int port = 0;
    server = qortest::startOnFreshPorts([&] {
      port = qortest::freeLoopbackPort();
      return std::make_unique<qortest::NodeServer>(
          dir.path(), "weblogin_script_server.js",
          std::vector<std::string>{"--port", std::to_string(port), "--script", script.dump()});
    });
    QorDefaults::setSignalServerUrl("http://127.0.0.1:" + std::to_string(port));
  }
  std::size_t logCount(const std::string& prefix) const {
    std::istringstream in(server->log());
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);) n += line.rfind(prefix, 0) == 0;
    return n;
  }
  std::vector<std::string> qrLogins() const {
    std::istringstream in(server->log());
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);)
      if (line.rfind("qrlogin ", 0) == 0) out.push_back(line.substr(8));
    return out;
  }
  // Lets late events arrive: true when no answer beyond `n` came within the wait.
  static bool noMoreThan(Answers& a, std::size_t n) { return !qortest::waitUntil([&] { return a.all().size() > n; }, 400ms); }

  std::string qr(const std::string& token = "tok-1") const {
    return web.qrText(Json{{"browser", "Firefox"}, {"platform", "Linux"}, {"token", token}}.dump());
  }

  qortest::TempDir dir;
  std::unique_ptr<qortest::NodeServer> server;
  qortest::WebClient web{kMaterial, kIV};
};

// The event sequences of a login: what the server does, and what each handler gets.
TEST_F(ScriptedServerTest, EventSequencesAnswerEachHandlerExactlyOnce) {
  const Json idText = Json::array({"emit", "id", "$id"});
  const Json ok = Json::array({"emit", "loginStatus", {{"statusCode", 200}, {"message", "Login success"}}});
  struct Case {
    const char* name;
    Json connect, qrlogin;
    bool sendQr;
    List ids, logins;
    bool closedByUs;  // the connection ends once the attempt is answered
  } cases[] = {
      // A script of one step is Json::array({step}): a braced {step} of one Json value is a copy of
      // that value with some compilers (clang) and an array of it with others.
      {"id then 200", {idText, {"emit", "id", "again"}}, Json::array({ok}), true, {"true Success"},
       {"true Success"}, true},
      {"id with two values", {{"emit", "id", "$id", "extra"}}, Json::array({ok}), true, {"true Success"},
       {"true Success"}, true},
      {"statusCode as a text", Json::array({idText}), {{"emit", "loginStatus", {{"statusCode", "200"}}}}, true,
       {"true Success"}, {"false Error"}, true},
      {"statusCode 401", Json::array({idText}), {{"emit", "loginStatus", {{"statusCode", 401}}}}, true,
       {"true Success"}, {"false Error"}, true},
      {"loginStatus without values", Json::array({idText}), Json::array({Json::array({"emit", "loginStatus"})}),
       true, {"true Success"}, {"false Error"}, true},
      {"loginStatus not an object", Json::array({idText}), {{"emit", "loginStatus", "200"}}, true, {"true Success"},
       {"false Error"}, true},
      {"two answers", Json::array({idText}), {ok, {"emit", "loginStatus", {{"statusCode", 401}}}}, true,
       {"true Success"}, {"true Success"}, true},
      {"id as a number", {{"emit", "id", 5}}, {}, false, {"false Error"}, {}, false},
      {"id without values", Json::array({Json::array({"emit", "id"})}), {}, false, {"false Error"}, {}, false},
      {"no id: time-out", {}, {}, false, {"false Error"}, {}, true},
      {"server closes before the id", {{"disconnect"}}, {}, false, {"false Error"}, {}, false},
      {"no answer: time-out", Json::array({idText}), {}, true, {"true Success"}, {"false Error"}, true},
      {"server closes while the answer is awaited", Json::array({idText}), {{"disconnect"}}, true, {"true Success"},
       {"false Error"}, false},
      {"server dies while the answer is awaited", Json::array({idText}), {{"exit"}}, true, {"true Success"},
       {"false Error"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start({{"connect", c.connect}, {"qrlogin", c.qrlogin}});
    Answers ids, logins;
    auto& m = WebLoginsManager::shared();
    m.getSocketId(ids.handler());
    ASSERT_TRUE(ids.waitFor(1)) << server->log();
    if (c.sendQr) {
      m.handleQrCodeData(qr(), logins.handler());
      ASSERT_TRUE(logins.waitFor(1)) << server->log();
    }
    EXPECT_TRUE(noMoreThan(ids, c.ids.size()));
    EXPECT_TRUE(noMoreThan(logins, c.logins.size()));
    EXPECT_EQ(ids.all(), c.ids);
    EXPECT_EQ(logins.all(), c.logins);
    if (c.closedByUs) {
      EXPECT_TRUE(qortest::waitUntil([&] { return logCount("disconnect ") == 1; })) << server->log();
    }
    m.reset();
    server.reset();
  }
}

TEST_F(ScriptedServerTest, AnIdThatIsNoTextIsAnsweredOnceAndALaterIdStillNamesTheConnection) {
  start({{"connect", {{"emit", "id", 5}, {"emit", "id", "$id"}}}, {"qrlogin", Json::array()}});
  auto& m = WebLoginsManager::shared();
  Answers first, probe;
  m.getSocketId(first.handler());
  ASSERT_TRUE(first.waitFor(1));
  EXPECT_EQ(first.all(), List{"false Error"});
  // Once the later "id" has arrived a QR text is sent rather than refused at once.
  ASSERT_TRUE(qortest::waitUntil([&] {
    const auto before = probe.all().size();
    m.handleQrCodeData(qr(), probe.handler());
    return probe.all().size() == before;
  }));
  ASSERT_TRUE(qortest::waitUntil([&] { return qrLogins().size() == 1; })) << server->log();
  // The id is known: a new call answers at once, on the same connection.
  Answers again;
  m.getSocketId(again.handler());
  EXPECT_EQ(again.all(), List{"true Success"});
  EXPECT_EQ(logCount("connection "), 1u);
  EXPECT_EQ(first.all().size(), 1u);
}

TEST_F(ScriptedServerTest, TheEmittedQrLoginOpensWithOpensslToTheCredentialsAndTheSocketId) {
  // The login is never answered here, and opening it with openssl takes a while on a busy machine:
  // the short answer wait would drop the connection before the newer QR text below is sent.
  account::setWebLoginWaitsForTesting(kIdWait, 60s);
  start({{"connect", {{"emit", "id", "$id"}}}, {"qrlogin", Json::array()}});
  auto& m = WebLoginsManager::shared();
  Answers ids, logins;
  m.getSocketId(ids.handler());
  ASSERT_TRUE(ids.waitFor(1));
  m.handleQrCodeData(qr("token/+=9"), logins.handler());
  ASSERT_TRUE(qortest::waitUntil([&] { return qrLogins().size() == 1; })) << server->log();
  const Json args = Json::parse(qrLogins()[0]);
  ASSERT_TRUE(args.is_array());
  ASSERT_EQ(args.size(), 1u);  // one text argument
  ASSERT_TRUE(args[0].is_string());
  const std::string text = args[0].get<std::string>();
  EXPECT_NE(text.find('\n'), std::string::npos);  // pretty-printed
  const Json body = Json::parse(text);
  ASSERT_EQ(body.size(), 2u);
  EXPECT_EQ(body["public_key"], "token/+=9");
  const auto opened = web.open(body["id"].get<std::string>());
  ASSERT_TRUE(opened);
  const auto json = qortest::WebClient::decodeUri(*opened);
  ASSERT_TRUE(json);
  const Json credentials = Json::parse(*json);
  // The socket id is the one the server gave this connection ("connection <id>" in its log).
  std::istringstream in(server->log());
  std::string sid;
  for (std::string line; std::getline(in, line);)
    if (line.rfind("connection ", 0) == 0) sid = line.substr(11);
  EXPECT_EQ(credentials, Json({{"username", "alice"}, {"password", "s3cret/+="}, {"socketId", sid}}));
  // A newer QR text replaces the waiting handler, which is answered first.
  Answers newer;
  m.handleQrCodeData(qr("token-2"), newer.handler());
  EXPECT_EQ(logins.all(), List{"false Error"});
  ASSERT_TRUE(qortest::waitUntil([&] { return qrLogins().size() == 2; }));
  EXPECT_TRUE(newer.all().empty());
}

TEST_F(ScriptedServerTest, ANewGetSocketIdWhileTheIdIsAwaitedClosesTheOlderConnection) {
  start({{"connect", Json::array()}, {"qrlogin", Json::array()}});  // never names a connection
  auto& m = WebLoginsManager::shared();
  Answers first, second;
  m.getSocketId(first.handler());
  ASSERT_TRUE(qortest::waitUntil([&] { return logCount("connection ") == 1; }));
  m.getSocketId(second.handler());
  EXPECT_EQ(first.all(), List{"false Error"});
  ASSERT_TRUE(qortest::waitUntil([&] { return logCount("connection ") == 2 && logCount("disconnect ") == 1; }))
      << server->log();
  ASSERT_TRUE(second.waitFor(1));  // its own time-out
  EXPECT_EQ(second.all(), List{"false Error"});
  EXPECT_EQ(first.all().size(), 1u);
}

TEST_F(ScriptedServerTest, AConnectionThatCannotOpenIsAnErrorAndAServerThatDiesBeforeTheIdToo) {
  QorDefaults::setSignalServerUrl("http://127.0.0.1:" + std::to_string(qortest::freeLoopbackPort()));
  Answers refused;
  WebLoginsManager::shared().getSocketId(refused.handler());
  ASSERT_TRUE(refused.waitFor(1));
  EXPECT_TRUE(noMoreThan(refused, 1));
  EXPECT_EQ(refused.all(), List{"false Error"});

  start({{"connect", {{"exit"}}}, {"qrlogin", Json::array()}});
  Answers died;
  WebLoginsManager::shared().getSocketId(died.handler());
  ASSERT_TRUE(died.waitFor(1));
  EXPECT_TRUE(noMoreThan(died, 1));
  EXPECT_EQ(died.all(), List{"false Error"});
}

TEST_F(ScriptedServerTest, AHostileServerSendingBrokenPacketsEndsTheAttemptOnce) {
  int port = 0;
  server = qortest::startOnFreshPorts([&] {
    port = qortest::freeLoopbackPort();
    return std::make_unique<qortest::NodeServer>(dir.path(), "socketio_server.js",
                                                 std::vector<std::string>{"--port", std::to_string(port), "--hostile"});
  });
  QorDefaults::setSignalServerUrl("http://127.0.0.1:" + std::to_string(port));
  Answers ids;
  WebLoginsManager::shared().getSocketId(ids.handler());
  ASSERT_TRUE(ids.waitFor(1));
  EXPECT_TRUE(noMoreThan(ids, 1));
  EXPECT_EQ(ids.all(), List{"false Error"});
}

// ---------------------------------------------------------------- the local back end

class LogoutRecorder : public WebLogoutDelegate {
 public:
  void didLogoutWeb(const std::string& socketId) override {
    std::lock_guard lock(mutex);
    calls.push_back(socketId + (platform::DispatchQueue::isMainThread() ? "@main" : "@other"));
  }
  List all() {
    std::lock_guard lock(mutex);
    return calls;
  }
  std::mutex mutex;
  List calls;
};

class BackEndWebLoginTest : public ::testing::Test {
 protected:
  static qortest::DevServer& server() { return qortest::DevServer::shared(); }
  void SetUp() override {
    ASSERT_TRUE(kHostPumped);
    platform::Locations::setDeviceRoot(dir.path());
    QorDatabaseController::shared().setFileLocationForTesting(dir.path() / "chat.sqlite");
    auto& s = server();
    QorDefaults::setSignalServerUrl(s.socketUrl());
    QorDefaults::setWebCAFile(s.caFile().string());
    QorDefaults::setXmppCAFile(s.caFile().string());
    QorDefaults::setXmppDomain(s.domain());
    QorDefaults::setXmppPort(s.port());
    QorDefaults::setIV(s.messageIV());
    setLoginKeyMaterial(s.loginKeyMaterial());
    web.emplace(s.loginKeyMaterial(), s.messageIV());
  }
  void TearDown() override {
    WebLoginsManager::shared().reset();
    WebLoginsManager::shared().setWebLogoutDelegate(nullptr);
    auto& xmpp = QorXmppController::shared().chatConnectionManager();
    xmpp.invalidateReconnectionTimer();
    xmpp.disconnect();
    qortest::waitUntil([&] { return !xmpp.isConnected(); });
    platform::MainLoop::runFor(50ms);
    QorDatabaseController::shared().setFileLocationForTesting(std::nullopt);
    QorDefaults::clearAllQorDefaults();
    setLoginKeyMaterial("");
    platform::Locations::setDeviceRoot({});
  }
  // Makes the account and stores its XMPP credentials as registration does.
  void signIn(const std::string& user) {
    const auto a = qortest::httpRequest("POST", server().controlUrl() + "/control/users", Json{{"username", user}}.dump());
    ASSERT_EQ(a.status, 200) << a.body;
    QorDefaults::setMyXmppUsername(user);
    QorDefaults::setMyXmppPassword(Json::parse(a.body)["password"].get<std::string>());
    QorDefaults::setMyJid(user + "@" + server().domain());
  }
  static Json webSessions() {
    return Json::parse(qortest::httpRequest("GET", server().controlUrl() + "/control/web-sessions").body);
  }
  std::string qr(const std::string& token) const {
    return web->qrText(Json{{"browser", "Firefox"}, {"platform", "Linux"}, {"token", token}}.dump());
  }

  qortest::TempDir dir;
  std::optional<qortest::WebClient> web;
};

TEST_F(BackEndWebLoginTest, TheDoubleAcceptsTheSealedCredentialsOfThisSocketOnly) {
  const std::string user = "weblogin-" + std::to_string(qortest::freeLoopbackPort());
  signIn(user);
  auto& m = WebLoginsManager::shared();
  Answers ids, logins;
  m.getSocketId(ids.handler());
  ASSERT_TRUE(ids.waitFor(1, 15s)) << server().logTail();
  ASSERT_EQ(ids.all(), List{"true Success"});
  m.handleQrCodeData(qr("T-" + user), logins.handler());
  ASSERT_TRUE(logins.waitFor(1, 15s)) << server().logTail();
  EXPECT_EQ(logins.all(), List{"true Success"});
  bool recorded = false;
  const Json sessions = webSessions();
  for (const auto& s : sessions["sessions"]) recorded |= s["user"] == user && s["token"] == "T-" + user;
  EXPECT_TRUE(recorded);

  // With a wrong stored password the double refuses.
  QorDefaults::setMyXmppPassword("not-the-password");
  Answers ids2, logins2;
  m.getSocketId(ids2.handler());
  ASSERT_TRUE(ids2.waitFor(1, 15s));
  ASSERT_EQ(ids2.all(), List{"true Success"});
  m.handleQrCodeData(qr("T2-" + user), logins2.handler());
  ASSERT_TRUE(logins2.waitFor(1, 15s));
  EXPECT_EQ(logins2.all(), List{"false Error"});
}

TEST_F(BackEndWebLoginTest, LogoutFromDevicesEndsEachStoredSessionThroughTheServersNotice) {
  const std::string user = "weblogout-" + std::to_string(qortest::freeLoopbackPort());
  signIn(user);
  auto& m = WebLoginsManager::shared();
  auto host = std::make_shared<LogoutRecorder>();
  m.setWebLogoutDelegate(host);
  m.saveWebLogin(qr("T1-" + user));
  m.saveWebLogin(qr("T2-" + user));
  ASSERT_EQ(m.getWebLogins().size(), 2u);

  // Not authenticated: nothing is sent, nothing changes.
  m.logoutFromDevices();
  ASSERT_FALSE(qortest::waitUntil([&] { return !host->all().empty(); }, 300ms));
  EXPECT_EQ(m.getWebLogins().size(), 2u);

  auto& xmpp = QorXmppController::shared().chatConnectionManager();
  xmpp.connect();
  ASSERT_TRUE(qortest::waitUntil([&] { return xmpp.isConnectedAndAuthenticated(); }, 15s)) << server().logTail();
  m.logoutFromDevices();
  ASSERT_TRUE(qortest::waitUntil([&] { return host->all().size() == 2; }, 15s)) << server().logTail();
  auto calls = host->all();
  std::sort(calls.begin(), calls.end());
  EXPECT_EQ(calls, (List{"T1-" + user + "@main", "T2-" + user + "@main"}));
  EXPECT_TRUE(m.getWebLogins().empty());
}

}  // namespace
