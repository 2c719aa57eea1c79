// The call start-up builder: one table of builders, each a value set and its outcome, with every
// target read back (the settings through QorDefaults and CallDefaults, the call manager's fields,
// its static delegate, the settings suite, the call-log database controller); the shared builder's
// values; concurrent runs.
#include <thread>

#include "call_manager_fixture.h"
#include "quorvane/call_sdk.h"
#include "quorvane/call_utils.h"
#include "quorvane/error.h"

using namespace quorvane;
using namespace qortest;

namespace {

const RtcIceServer kTurn{{"turn:turn.example:3478"}, "user", "credential"};

// Everything buildAndInitialize writes.
struct Targets {
  // The members stand in the order in which read() fills them, and several neighbours have the
  // same type, so both lists must be changed together.
  std::string suiteName;
  std::optional<std::string> ownJID, signalServerUrl, vevorWebSocketUrl;
  ViewControllerHandle callViewController;
  std::optional<std::vector<RtcIceServer>> iceServerList;
  std::shared_ptr<CallManagerDelegate> delegate;
  std::string myJid, myId, baseUrl, signalUrl, vevorUrl, appGroupContainerID, signalsServer, callMediaServer, baseURL;

  // Takes one snapshot of all the targets. Comparing a snapshot from before a run with one from
  // after it shows whether that run changed anything.
  static Targets read() {
    auto& m = CallManager::shared();
    return {QorConstants::suiteName(), m.ownJID(), m.signalServerUrl(), m.vevorWebSocketUrl(), m.callViewController(),
            m.iceServerList(), CallManager::delegate(), QorDefaults::myJid(), CallDefaults::myId(),
            CallDefaults::baseUrl(), CallDefaults::signalUrl(), CallDefaults::vevorUrl(),
            QorDefaults::appGroupContainerID(), QorDefaults::signalServerUrl(), QorDefaults::callMediaServer(),
            QorDefaults::baseURL()};
  }
  // The handle and the delegate compare by pointer, so equal means the very same object.
  friend bool operator==(const Targets&, const Targets&) = default;
};

// Every test starts with old values in the targets, so a write that is missing, or one made by a
// run that should have failed, can be told apart from the new values.
class CallSDKTest : public CallManagerTest {
 protected:
  void SetUp() override {
    CallManagerTest::SetUp();
    // Every target holds an earlier value.
    QorConstants::setSuiteName("");
    auto& m = CallManager::shared();
    m.setOwnJID("old@chat.example");
    m.setSignalServerUrl(std::optional<std::string>("https://old-signal/"));
    m.setVevorWebSocketUrl("wss://old-media/");
    CallManager::setCallViewController(oldScreen);
    m.setIceServerList(std::vector<RtcIceServer>{{{"turn:old"}, "", ""}});
    CallManager::setDelegate(oldDelegate);
    QorDefaults::setMyJid("old@chat.example");
    CallDefaults::setMyId("old-id");
    CallDefaults::setBaseUrl("https://old/");
    CallDefaults::setSignalUrl("https://old-signal/");
    CallDefaults::setVevorUrl("wss://old-media/");
    QorDefaults::setAppGroupContainerID("group.old");
    QorDefaults::setSignalServerUrl("https://old-signal/");
    QorDefaults::setCallMediaServer("wss://old-media/");
    QorDefaults::setBaseURL("https://old/");
  }
  // The suite name and the screen belong to the whole process, so they are cleared here before the
  // base class does its own cleaning.
  void TearDown() override {
    QorConstants::setSuiteName("");
    CallManager::setCallViewController(nullptr);
    CallManagerTest::TearDown();
  }
  // A builder with every value valid; `change` spoils one.
  struct Values {
    // An empty optional means that the setter is not called at all, which is a different case from
    // passing an empty text.
    std::optional<std::string> userId = "me@chat.example";
    std::optional<std::string> baseUrl = "https://api.example/";
    std::optional<std::string> signal = "https://signal.example/";
    std::optional<std::string> media = "wss://media.example/";
    std::optional<std::string> group = "group.com.example.calls";
    bool screen = true;
    std::optional<std::vector<RtcIceServer>> ice = std::vector<RtcIceServer>{kTurn};
    bool delegate = true;
  };
  // A skipped setter leaves the builder's earlier value in place. This makes no difference for a
  // new builder, but on the shared one an absent value would not clear what is there.
  void fill(CallSDK& b, const Values& v) {
    if (v.userId) b.setUserId(*v.userId);
    if (v.baseUrl) b.setDomainBaseUrl(*v.baseUrl);
    if (v.signal) b.setSignalSeverUrl(*v.signal);
    if (v.media) b.setVevorSeverUrl(*v.media);
    if (v.group) b.setAppGroupContainerID(*v.group);
    if (v.screen) b.setCallViewController(newScreen);
    if (v.ice) b.setICEServersList(*v.ice);
    if (v.delegate) b.setCallDelegate(newDelegate);
  }

  // Plain integers serve as screens because only the identity of the handle is compared.
  std::shared_ptr<int> oldScreen = std::make_shared<int>(1), newScreen = std::make_shared<int>(2);
  std::shared_ptr<RecordingDelegate> oldDelegate = std::make_shared<RecordingDelegate>(),
                                     newDelegate = std::make_shared<RecordingDelegate>();
};

TEST_F(CallSDKTest, ChecksThenWritesEveryTarget) {
  struct Case {
    const char* name;
    std::function<void(Values&)> change;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"all valid", [](Values&) {}, true},
      {"no user id", [](Values& v) { v.userId.reset(); }, false},
      {"empty user id", [](Values& v) { v.userId = ""; }, false},
      {"a bare user id", [](Values& v) { v.userId = "alice"; }, false},
      {"no signalling URL", [](Values& v) { v.signal.reset(); }, false},
      {"signalling over http", [](Values& v) { v.signal = "http://h"; }, false},
      {"https anywhere in the signalling URL", [](Values& v) { v.signal = "x-https-y"; }, true},
      {"no media-server URL", [](Values& v) { v.media.reset(); }, false},
      {"media server in capitals", [](Values& v) { v.media = "WSS://h"; }, false},
      {"wss anywhere in the media-server URL", [](Values& v) { v.media = "xwssy"; }, true},
      {"no ICE list", [](Values& v) { v.ice.reset(); }, false},
      {"an empty ICE list", [](Values& v) { v.ice = std::vector<RtcIceServer>{}; }, false},
      {"no group id", [](Values& v) { v.group.reset(); }, false},
      {"an empty group id", [](Values& v) { v.group = ""; }, false},
      {"no call view controller, every text valid", [](Values& v) { v.screen = false; }, false},
      {"no REST base URL", [](Values& v) { v.baseUrl.reset(); }, false},
      {"an empty REST base URL", [](Values& v) { v.baseUrl = ""; }, false},
      {"no delegate clears the manager's", [](Values& v) { v.delegate = false; }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A successful case leaves its new values in the targets, so each case starts over. The
    // tear-down comes first because the framework has already run SetUp once and will run TearDown
    // after the last case; this order keeps the calls paired.
    TearDown();
    SetUp();
    Values v;
    c.change(v);
    CallSDK builder;
    fill(builder, v);
    // Read after the builder is filled, so the comparison covers only what buildAndInitialize
    // does.
    const auto before = Targets::read();
    if (!c.ok) {
      EXPECT_THROW(builder.buildAndInitialize(), QorCallError);
      // All checks must come before the first write: a run that fails, even on the value checked
      // last, leaves every target at its old value.
      EXPECT_EQ(Targets::read(), before);
      EXPECT_TRUE(actions().empty());
      continue;
    }
    ASSERT_NO_THROW(builder.buildAndInitialize());
    const auto after = Targets::read();
    EXPECT_EQ(after.suiteName, *v.group);
    // One user id goes to three places: the manager's own JID, myJid in QorDefaults and myId in
    // CallDefaults. The two server URLs are likewise stored in the manager and in both settings
    // classes.
    EXPECT_EQ(after.ownJID, v.userId);
    EXPECT_EQ(after.myJid, *v.userId);
    // Without a delegate the run still writes, replacing the old one with null.
    EXPECT_EQ(after.delegate, v.delegate ? std::shared_ptr<CallManagerDelegate>(newDelegate) : nullptr);
    EXPECT_EQ(after.signalServerUrl, v.signal);
    EXPECT_EQ(after.vevorWebSocketUrl, v.media);
    EXPECT_EQ(after.callViewController, newScreen);
    EXPECT_EQ(after.iceServerList, v.ice);
    EXPECT_EQ(after.myId, *v.userId);
    EXPECT_EQ(after.baseUrl, *v.baseUrl);
    EXPECT_EQ(after.signalUrl, *v.signal);
    EXPECT_EQ(after.vevorUrl, *v.media);
    EXPECT_EQ(after.appGroupContainerID, *v.group);
    EXPECT_EQ(after.signalsServer, *v.signal);
    EXPECT_EQ(after.callMediaServer, *v.media);
    EXPECT_EQ(after.baseURL, *v.baseUrl);
    EXPECT_TRUE(actions().empty());
  }
}

TEST_F(CallSDKTest, QorCallErrorHasOneCase) {
  CallSDK builder;
  // The error is caught by hand, not with EXPECT_THROW, because its case and its text are checked
  // as well.
  try {
    builder.buildAndInitialize();
    FAIL() << "no error";
  } catch (const QorCallError& e) {
    EXPECT_EQ(e, QorCallError::invalid_input());
    EXPECT_EQ(e.errorCase(), QorCallError::Case::invalid_input);
    EXPECT_STREQ(e.what(), "invalid_input");
  }
  static_assert(std::is_base_of_v<std::exception, QorCallError>);
  // A handler for QorError does not catch this error; callers need QorCallError or std::exception.
  static_assert(!std::is_base_of_v<QorError, QorCallError>);
}

TEST_F(CallSDKTest, TheSharedBuilderKeepsItsValuesAndRunsAgain) {
  auto& shared = CallSDK::Builder();
  EXPECT_EQ(&shared, &CallSDK::Builder());
  // A builder made directly shares nothing with Builder(). The empty start values are checked on
  // this one, because the shared builder may already hold values from another test.
  CallSDK fresh;
  EXPECT_FALSE(fresh.userId());
  EXPECT_FALSE(fresh.iceServerList());
  EXPECT_FALSE(fresh.callViewController());
  EXPECT_FALSE(fresh.rootViewController());
  EXPECT_FALSE(fresh.delegate());
  fill(shared, Values{});
  shared.setRootViewController(oldScreen);
  // Remembered to show that a second run reuses the same manager and does not replace it.
  auto* manager = &CallManager::shared();
  shared.buildAndInitialize();
  // Only the base URL changes between the runs. The second one succeeds because the first did not
  // use up the other values.
  shared.setDomainBaseUrl("https://api2.example/");
  shared.buildAndInitialize();  // checks and writes again
  EXPECT_EQ(&CallManager::shared(), manager);
  EXPECT_EQ(QorDefaults::baseURL(), "https://api2.example/");
  EXPECT_EQ(shared.userId(), "me@chat.example");
  EXPECT_EQ(shared.restServerBaseUrl(), "https://api2.example/");
  EXPECT_EQ(shared.signalServerUrl(), "https://signal.example/");
  EXPECT_EQ(shared.vevorServerUrl(), "wss://media.example/");
  EXPECT_EQ(shared.appGroupContainerID(), "group.com.example.calls");
  EXPECT_EQ(shared.callViewController(), newScreen);
  EXPECT_EQ(shared.rootViewController(), oldScreen);
  EXPECT_EQ(shared.iceServerList(), std::vector<RtcIceServer>{kTurn});
  EXPECT_EQ(shared.delegate(), newDelegate);
  // The shared builder outlives the test, so the root screen is released here. The values from
  // fill() stay in it.
  shared.setRootViewController(nullptr);
}

// Two builders run at once, while a third thread changes the shared builder that a fourth runs:
// each run writes a whole value set of its own (TSan watches the builders and the targets).
TEST_F(CallSDKTest, ConcurrentRuns) {
  // Each of these two builders is used by one thread only, so what their threads contend for is
  // the targets.
  CallSDK a, b;
  Values va, vb;
  vb.userId = "other@chat.example";
  vb.baseUrl = "https://api-b.example/";
  fill(a, va);
  fill(b, vb);
  auto& shared = CallSDK::Builder();
  // Filled before any thread starts. A run on an incomplete builder would throw, and an exception
  // that leaves a thread's function ends the process.
  fill(shared, va);
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    for (int i = 0; i < 50; ++i) a.buildAndInitialize();
  });
  threads.emplace_back([&] {
    for (int i = 0; i < 50; ++i) b.buildAndInitialize();
  });
  threads.emplace_back([&] {
    // Odd rounds set the id of va and even rounds that of vb. Both are valid, so a run that falls
    // between two changes still passes the checks.
    for (int i = 0; i < 50; ++i) shared.setUserId(i % 2 ? *va.userId : *vb.userId).setDomainBaseUrl(*va.baseUrl);
  });
  threads.emplace_back([&] {
    for (int i = 0; i < 50; ++i) shared.buildAndInitialize();
  });
  // The threads use the builders and values of this function by reference, so they must end before
  // it returns, and the targets are read only once nothing writes any more.
  for (auto& t : threads) t.join();
  const auto t = Targets::read();
  // Which run writes last is open, so either id is accepted for each target. The test does not ask
  // for the three to agree with each other, only that each holds one whole id and not a mixture.
  for (const auto& id : {*t.ownJID, t.myJid, t.myId}) EXPECT_TRUE(id == *va.userId || id == *vb.userId) << id;
  EXPECT_TRUE(t.baseURL == *va.baseUrl || t.baseURL == *vb.baseUrl);
}

}  // namespace
