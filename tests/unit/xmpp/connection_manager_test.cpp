// XMPPConnectionManager over a fake stream: life cycle order, timer, presence, IQ completions.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <stdexcept>
#include <thread>
#include <mutex>

#include "platform/application.h"
#include "platform/dispatch.h"
#include "support/test_support.h"
#include "xmpp/libstrophe_transport.h"
#include "xmpp/xmpp_connection_manager.h"
#include "xmpp_fakes.h"

namespace {
using namespace quorvane;
using platform::Application;
using platform::ApplicationState;
using platform::DispatchQueue;
using platform::MainLoop;
using platform::MainLoopMode;
using qortest::CompletionLog;
using qortest::FakeTransport;
using qortest::Recorder;

// Set during static initialisation, before a test can queue work. The tests rely on main-queue
// tasks running only when a test pumps them, so SetUp asserts that the mode was accepted.
const bool kHostPumped = MainLoop::setMode(MainLoopMode::HostPumped);
// The wording is not asserted anywhere; the tests that use it care only that a refusal happened.
constexpr char kConnectionRefusedForTest[] = "the server refused the connection";

// Gives each test a manager that owns a fake stream, with one recorder as its connection, logout
// and profile delegate. Tests play the server through the transport pointer, pump the queues, then
// read what was sent and which events were recorded.
class ConnectionManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kHostPumped);
    Application::setState(ApplicationState::active);
    auto t = std::make_unique<FakeTransport>();
    // Taken before the move, because the manager owns the transport from then on. The pointer is
    // valid only while that manager lives.
    transport = t.get();
    XmppEnvironment env;
    env.account = [] {
      return XmppAccount{"example.test", 5222, " Alice@Example.Test ", "Mobile-abcd1234", "stored", std::nullopt};
    };
    // Wraps the password visibly, so "record(stored)" in the stream settings shows that the
    // transformed value was used and not the stored one.
    env.transformPassword = [](const std::string& p) { return std::optional<std::string>("record(" + p + ")"); };
    manager = std::make_unique<XMPPConnectionManager>(std::move(t), env);
    manager->setConnectionDelegate(recorder);
    manager->setLogoutDelegate(recorder);
    manager->setProfileDelegate(recorder);
  }
  void TearDown() override {
    // The manager goes first, then the loop is drained, so tasks it left behind run now and not in
    // the next test. The application state is process-wide and a test may have left it in the
    // background.
    manager.reset();
    MainLoop::runUntilIdle();
    Application::setState(ApplicationState::active);
  }
  void pump() {
    // The empty block returns only once everything queued earlier on the serial queue has
    // finished; the main queue is drained after that. Work going from background to main is
    // therefore complete, but a main task that queues new background work needs another pump.
    DispatchQueue::serial(kXmppBackgroundQueue).sync([] {});
    MainLoop::runUntilIdle();
  }
  void login() {
    manager->connect();
    pump();
    // The pump before this lets whatever connect() queued run before the server answers; the one
    // after it carries the outcome to the delegates.
    transport->serverAccepts();
    pump();
  }
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
  FakeTransport* transport = nullptr;
  std::unique_ptr<XMPPConnectionManager> manager;
};

TEST_F(ConnectionManagerTest, ConnectLogsInThenAnnouncesPresenceAndEnablesCarbonsInOrder) {
  login();
  ASSERT_EQ(transport->connects.size(), 1u);
  const auto& s = transport->connects[0];
  EXPECT_EQ(s.host, "example.test");
  EXPECT_EQ(s.port, 5222);
  EXPECT_EQ(s.jid, "alice@example.test/Mobile-abcd1234");
  EXPECT_EQ(s.password, "record(stored)");
  EXPECT_EQ(recorder->copy(), (std::vector<std::string>{"connected", "authorized"}));
  auto sent = transport->sentCopy();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], "<presence><priority>5</priority></presence>");
  EXPECT_NE(sent[1].find("<enable xmlns=\"urn:xmpp:carbons:2\"/>"), std::string::npos);
  EXPECT_TRUE(manager->hasReconnectionTimer());

  // connect() when already logged in only re-announces presence.
  manager->connect();
  pump();
  EXPECT_EQ(transport->connects.size(), 1u);
  EXPECT_EQ(transport->sentCopy().back(), "<presence><priority>5</priority></presence>");
}

// Whoever hears of the login (the work after login sends its requests then) finds the presence and
// the carbons request already sent: the server's offline messages come before their answers.
TEST_F(ConnectionManagerTest, TheLoginIsToldAfterThePresenceAndTheCarbonsRequestWentOut) {
  // Counts the stanzas at the moment of the callback. Counting after login() returns would give
  // two whichever came first, the callback or the stanzas.
  struct SentWhenTold : qortest::Recorder {
    FakeTransport* transport = nullptr;
    std::size_t sentWhenAuthorized = 0;
    void xmppDidAuthorized() override { sentWhenAuthorized = transport->sentCopy().size(); }
  };
  auto told = std::make_shared<SentWhenTold>();
  told->transport = transport;
  // Replaces the fixture's recorder as connection delegate. The manager holds delegates weakly, so
  // the local shared pointer has to stay alive through the login.
  manager->setConnectionDelegate(told);
  login();
  EXPECT_EQ(told->sentWhenAuthorized, 2u);
}

TEST_F(ConnectionManagerTest, WithoutTransformedPasswordTheStoredOneIsSent) {
  XmppEnvironment env;
  env.account = [] { return XmppAccount{"example.test", 5222, "bob@example.test", "Mobile-1", "stored", {}}; };
  // An empty optional means there is no transformed password, which is different from an empty
  // one; the account's own password is then used.
  env.transformPassword = [](const std::string&) { return std::optional<std::string>(); };
  manager->setEnvironment(env);
  manager->connect();
  // Asserted without a pump: connect() hands the settings to the transport before it returns.
  ASSERT_EQ(transport->connects.size(), 1u);
  EXPECT_EQ(transport->connects[0].password, "stored");
}

// One SASL failure with the complete list of events it must produce, and whether the reconnection
// timer is still armed afterwards.
struct AuthFailureCase {
  const char* failure;
  std::vector<std::string> events;
  bool timerKept;
};

TEST_F(ConnectionManagerTest, AuthenticationFailures) {
  // A plain not-authorized ends the session: the host is told, logged out, and the timer stops. In
  // the second row the same element stands behind another condition, and that must do none of
  // this, so its mere presence in the failure is not enough.
  const AuthFailureCase cases[] = {
      {"<failure xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><not-authorized/></failure>",
       {"connected", "notAuthorized", "logout(false)"}, false},
      {"<failure xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><bad-auth/><not-authorized/></failure>", {"connected"}, true},
  };
  for (const auto& c : cases) {
    // Called by hand on top of the framework's own call, so each row starts with a new manager and
    // transport. The TearDown at the end of the loop pairs with it; the framework's final one then
    // finds no manager, which reset() accepts.
    SetUp();
    transport->authenticateStarts = false;  // the fake answers the failure itself
    manager->connect();
    pump();
    transport->serverAccepts();
    pump();
    transport->listener->transportDidFailAuthentication(*XmlElement::parse(c.failure));
    pump();
    EXPECT_EQ(recorder->copy()[0], "connected");
    std::vector<std::string> events = recorder->copy();
    EXPECT_EQ(events, c.events) << c.failure;
    EXPECT_EQ(manager->hasReconnectionTimer(), c.timerKept) << c.failure;
    EXPECT_GE(transport->disconnects, 1);
    TearDown();
    // SetUp does not create a recorder, so without this the second row would also see the events
    // of the first.
    recorder = std::make_shared<Recorder>();
  }
}

TEST_F(ConnectionManagerTest, AuthenticationThatCannotStartHidesTheFollowingDisconnect) {
  transport->authenticateStarts = false;
  manager->connect();
  pump();
  transport->serverAccepts();
  pump();
  // A close normally ends in a "disconnected" event, as the IQ completion test shows. Here the
  // login could not even begin, and the host hears nothing after "connected".
  transport->serverCloses();
  pump();
  EXPECT_EQ(recorder->copy(), (std::vector<std::string>{"connected"}));
}

TEST_F(ConnectionManagerTest, DisconnectClosesInEveryStateButDisconnected) {
  // A new manager has no stream, so this call must not reach the transport at all.
  manager->disconnect();
  EXPECT_EQ(transport->disconnects, 0);
  manager->connect();
  pump();
  // The state is written directly to reach this point between the stream opening and the login,
  // which login() would run straight through.
  transport->st = XmppStreamState::connected;  // connected, not yet authenticated
  manager->disconnect();
  EXPECT_EQ(transport->disconnects, 1);
  EXPECT_TRUE(transport->sentCopy().empty());  // no unavailable presence before login
  transport->st = XmppStreamState::authenticated;
  manager->disconnect();
  EXPECT_EQ(transport->disconnects, 2);
  EXPECT_EQ(transport->sentCopy().back(), "<presence type=\"unavailable\"/>");
}

// A logout followed at once by a login as someone else: the close of the old stream is still on
// its way when connect() comes. The new stream starts once the old one has closed, as the account
// stored by then; nothing is announced on the closing stream.
TEST_F(ConnectionManagerTest, AConnectWhileTheStreamClosesStartsTheNextStreamOnceItHasClosed) {
  std::string user = "alice@example.test";
  XmppEnvironment env;
  // Captures the user by reference, so the account is read afresh for each stream. That is how the
  // change to bob below reaches the second stream without a new environment.
  env.account = [&user] { return XmppAccount{"example.test", 5222, user, "Mobile-1", "stored", {}}; };
  manager->setEnvironment(env);
  login();
  transport->st = XmppStreamState::authenticated;
  manager->disconnect();
  // Taken after disconnect(), so the unavailable presence is already counted and any growth could
  // only come from the connect() that follows.
  const auto sentBefore = transport->sentCopy().size();
  user = "bob@example.test";
  manager->connect();
  pump();
  EXPECT_EQ(transport->connectCount(), 1u);
  EXPECT_EQ(transport->sentCopy().size(), sentBefore);  // no presence on the closing stream

  transport->serverCloses();
  pump();
  // No further connect() was made: the close itself starts the attempt that was held back.
  ASSERT_EQ(transport->connectCount(), 2u);
  EXPECT_EQ(transport->connects[1].jid, "bob@example.test/Mobile-1");

  // A close that was reported before the next connect() does not hold that connect back.
  transport->serverAccepts();
  pump();
  // The fake now reports the close as part of disconnect(), so the pump below delivers it before
  // connect() is called and the third stream starts without waiting.
  transport->disconnectCloses = true;
  manager->disconnect();
  pump();
  manager->connect();
  pump();
  EXPECT_EQ(transport->connectCount(), 3u);
}

TEST_F(ConnectionManagerTest, TimerIsNotArmedInTheBackgroundAndAFiringThereDoesNothing) {
  Application::setState(ApplicationState::background);
  manager->connect();
  pump();
  EXPECT_FALSE(manager->hasReconnectionTimer());
  // Counted after connect(), so the check below concerns the timer's firing alone, whatever
  // connect() did in the background.
  const auto attempts = transport->connects.size();
  manager->reconnect();
  EXPECT_EQ(transport->connects.size(), attempts);

  Application::setState(ApplicationState::active);
  // Without this the fake might still look like a login in progress, which a firing leaves alone
  // instead of starting a new attempt.
  transport->st = XmppStreamState::disconnected;
  manager->reconnect();
  pump();
  EXPECT_EQ(transport->connects.size(), attempts + 1);
  EXPECT_EQ(recorder->copy().back(), "reconnecting");
  EXPECT_TRUE(manager->hasReconnectionTimer());
  manager->invalidateReconnectionTimer();
  EXPECT_FALSE(manager->hasReconnectionTimer());
}

// A login slower than one timer period (a loaded server, a slow link) is left to finish: giving it
// up at each firing would never let it finish. Past the attempt limit the timer starts another.
TEST_F(ConnectionManagerTest, ATimerFiringDuringALoginLeavesItToFinishUntilTheAttemptLimit) {
  manager->connect();
  pump();
  ASSERT_EQ(transport->connectCount(), 1u);
  // Both states before authentication count as a login under way: the firing is announced as
  // "reconnecting", but the stream is neither closed nor opened again.
  for (auto state : {XmppStreamState::connecting, XmppStreamState::connected}) {
    transport->st = state;
    manager->reconnect();
    pump();
    EXPECT_EQ(transport->disconnectCount(), 0);
    EXPECT_EQ(transport->connectCount(), 1u);
  }
  EXPECT_EQ(recorder->copy().back(), "reconnecting");

  // A limit of zero makes the current attempt overdue at once, so the test need not wait. Since
  // the fake also reports its close, one firing gives both the disconnect and the second connect.
  manager->setLoginAttemptLimit(std::chrono::milliseconds(0));
  transport->disconnectCloses = true;
  manager->reconnect();
  pump();
  EXPECT_EQ(transport->disconnectCount(), 1);
  EXPECT_EQ(transport->connectCount(), 2u);
}

// The timer gave up a login whose server answered meanwhile: the stream being closed is not
// authenticated and nobody hears of a login on it.
TEST_F(ConnectionManagerTest, AStreamClosedBeforeItsLoginFinishedIsNotLoggedIn) {
  manager->connect();
  pump();
  transport->st = XmppStreamState::connected;
  manager->disconnect();  // the stream closes later
  transport->serverAccepts();
  pump();
  EXPECT_NE(transport->st.load(), XmppStreamState::authenticated);
  // Not even "connected" is told, although the server's answer arrived: disconnect() had already
  // given this stream up.
  EXPECT_TRUE(recorder->copy().empty());
  EXPECT_TRUE(transport->sentCopy().empty());
}

TEST_F(ConnectionManagerTest, EveryIqCompletionIsCalledExactlyOnce) {
  CompletionLog log;
  // Not logged in: at once, with the no-connection error, nothing sent.
  manager->sendIQ(*XmlElement::parse("<iq type='get' id='x1'/>"), log.make());
  ASSERT_EQ(log.count(), 1u);
  // Each logged call holds success, an optional error code and a message. The code is 800 when
  // there is no connection and 801 when the server answers with an error.
  EXPECT_EQ(std::get<1>(log.calls[0]), 800);
  EXPECT_TRUE(transport->sentCopy().empty());

  login();
  manager->sendIQ(*XmlElement::parse("<iq type='get' id='e1'/>"), log.make());
  manager->sendIQ(*XmlElement::parse("<iq type='get' id='r1'/>"), log.make());
  manager->sendIQ(*XmlElement::parse("<iq type='get' id='p1'/>"), log.make());
  EXPECT_EQ(manager->pendingCallbackCount(), 3u);

  transport->deliver("<iq type='error' id='e1'><error type='cancel'/></iq>");
  transport->deliver("<iq type='error' id='e1'><error type='cancel'/></iq>");  // second: nothing
  pump();
  transport->deliver("<iq type='result' id='r1'/>");
  pump();
  // Three calls so far: the request refused before login, then e1 and r1. The repeated error for
  // e1 found no pending entry, and p1 is still waiting.
  ASSERT_EQ(log.count(), 3u);
  EXPECT_EQ(log.calls[1], std::make_tuple(false, std::optional<int>(801), std::string("IQ Failure response")));
  EXPECT_EQ(log.calls[2], std::make_tuple(true, std::optional<int>(), std::string()));

  // The stream ends: the request still pending fails, the map is empty.
  transport->serverCloses();
  pump();
  ASSERT_EQ(log.count(), 4u);
  EXPECT_EQ(std::get<1>(log.calls[3]), 800);
  EXPECT_EQ(manager->pendingCallbackCount(), 0u);
  EXPECT_EQ(recorder->copy().back(), "disconnected");
}

// Forces a race: the stream ends on another thread after sendIQ has seen it logged in but before
// the completion is registered. Whichever side gets through first, the completion must be called
// once with the no-connection error and must not stay in the map.
TEST_F(ConnectionManagerTest, AStreamEndingBetweenTheStateCheckAndTheRegistrationStillFailsTheRequest) {
  login();
  CompletionLog log;
  std::mutex m;
  std::condition_variable cv;
  bool pendingFailed = false;
  std::thread closer;
  std::atomic<bool> armed{true};
  transport->afterStateRead = [&] {
    // Lets the hook act only once. A later state read would otherwise assign a new thread to a
    // closer that is still joinable, which terminates the process.
    if (!armed.exchange(false)) return;
    // The stream ends while the request is between its check and its registration; the failure
    // of pending requests runs on the main queue, pumped by another thread. Fixed code holds the
    // request's lock here, so that failure can only run afterwards: wait a little, not forever.
    closer = std::thread([&] {
      transport->serverCloses();
      MainLoop::runUntilIdle();
      std::lock_guard lock(m);
      pendingFailed = true;
      cv.notify_all();
    });
    std::unique_lock lock(m);
    // The wait has to be bounded: if the closing thread needs a lock that this caller holds, it
    // cannot finish until the hook returns, and waiting for it without limit would deadlock. The
    // predicate also covers a notification sent before the wait began.
    cv.wait_for(lock, std::chrono::milliseconds(300), [&] { return pendingFailed; });
  };
  manager->sendIQ(*XmlElement::parse("<iq type='get' id='late'/>"), log.make());
  // Must come before the checks, so that the closing thread has finished with the mutex, the
  // condition variable and the flag, all locals of this test.
  closer.join();
  // The hook captures locals by reference while the transport lives on until TearDown, so it is
  // removed before they go out of scope.
  transport->afterStateRead = nullptr;
  pump();
  ASSERT_EQ(log.count(), 1u);
  EXPECT_EQ(std::get<1>(log.calls[0]), 800);
  EXPECT_EQ(manager->pendingCallbackCount(), 0u);
}

TEST_F(ConnectionManagerTest, ASecondRequestUnderTheSameIdFailsTheFirstAtOnce) {
  login();
  CompletionLog first, second;
  manager->sendIQ(*XmlElement::parse("<iq type='get' id='same'/>"), first.make());
  manager->sendIQ(*XmlElement::parse("<iq type='get' id='same'/>"), second.make());
  // Checked before any reply or pump: the first completion is called inside the second sendIQ,
  // because one id can have only one pending request. The reply then belongs to the second.
  EXPECT_EQ(first.count(), 1u);
  transport->deliver("<iq type='result' id='same'/>");
  pump();
  EXPECT_EQ(first.count(), 1u);
  EXPECT_EQ(second.count(), 1u);
  EXPECT_TRUE(std::get<0>(second.calls[0]));
}

struct InboundIqCase {
  const char* iq;
  const char* answer;  // "" = none
};

TEST_F(ConnectionManagerTest, InboundIqAnswers) {
  // Only get and set are answered. A ping gets a result; anything else unhandled gets
  // service-unavailable, including a ping element in another namespace, so the element's name
  // alone does not decide. Result and error stanzas stay unanswered, since replying to replies
  // could go on without end.
  const InboundIqCase cases[] = {
      {"<iq type='get' id='p' from='example.test'><ping xmlns='urn:xmpp:ping'/></iq>",
       "<iq type=\"result\" to=\"example.test\" id=\"p\"/>"},
      {"<iq type='result' id='p2' from='example.test'><ping xmlns='urn:xmpp:ping'/></iq>", ""},
      {"<iq type='get' id='q' from='bob@example.test/r'><query xmlns='jabber:iq:version'/></iq>",
       "<iq type=\"error\" to=\"bob@example.test/r\" id=\"q\"><error type=\"cancel\"><service-unavailable "
       "xmlns=\"urn:ietf:params:xml:ns:xmpp-stanzas\"/></error></iq>"},
      {"<iq type='set' id='s' from='bob@example.test/r'><ping xmlns='urn:other'/></iq>",
       "<iq type=\"error\" to=\"bob@example.test/r\" id=\"s\"><error type=\"cancel\"><service-unavailable "
       "xmlns=\"urn:ietf:params:xml:ns:xmpp-stanzas\"/></error></iq>"},
      {"<iq type='error' id='z' from='example.test'><error/></iq>", ""},
  };
  login();
  for (const auto& c : cases) {
    // The sent list keeps growing over the login and the earlier rows, so each row compares with
    // its own starting size.
    const auto before = transport->sentCopy().size();
    transport->deliver(c.iq);
    pump();
    const auto sent = transport->sentCopy();
    if (std::string(c.answer).empty()) {
      EXPECT_EQ(sent.size(), before) << c.iq;
    } else {
      ASSERT_EQ(sent.size(), before + 1) << c.iq;
      EXPECT_EQ(sent.back(), c.answer);
    }
  }
}

struct PresenceCase {
  const char* presence;
  const char* event;  // "" = none
};

TEST_F(ConnectionManagerTest, InboundPresence) {
  // The resource is cut from the address, and a subscribe counts as online. An error or a missing
  // sender gives nothing. Alice is the logged-in account: another of her resources going offline
  // is not reported, though one coming online is.
  const PresenceCase cases[] = {
      {"<presence from='bob@example.test/r'/>", "online bob@example.test"},
      {"<presence from='bob@example.test/r' type='unavailable'/>", "offline bob@example.test"},
      {"<presence from='bob@example.test/r' type='subscribe'/>", "online bob@example.test"},
      {"<presence from='bob@example.test/r' type='error'/>", ""},
      {"<presence type='unavailable'/>", ""},
      {"<presence from='alice@example.test/other' type='unavailable'/>", ""},
      {"<presence from='alice@example.test/other'/>", "online alice@example.test"},
  };
  login();
  for (const auto& c : cases) {
    const auto before = recorder->copy().size();
    transport->deliver(c.presence);
    pump();
    const auto events = recorder->copy();
    if (std::string(c.event).empty()) {
      EXPECT_EQ(events.size(), before) << c.presence;
    } else {
      ASSERT_EQ(events.size(), before + 1) << c.presence;
      EXPECT_EQ(events.back(), c.event);
    }
  }
}

// Stores the ids of messages and IQs in one list, so a test sees their order across both kinds.
// The mutex guards that list, and tests lock it too when reading.
class MessageCatcher : public XmppInboundHandler {
 public:
  std::mutex mutex;
  std::vector<std::string> ids;
  bool handleIq(const XmlElement& iq) override {
    if (iq.attributeValue("id") == "throws") throw std::runtime_error("handler fault");
    std::lock_guard lock(mutex);
    ids.push_back(iq.attributeValue("id"));
    return true;
  }
  void handleMessage(const XmlElement& m) override {
    // A different exception type from the one in handleIq; the two share only std::exception as a
    // base, so catching just one of them would not be enough for the test.
    if (m.attributeValue("id") == "throws") throw std::out_of_range("handler fault");
    std::lock_guard lock(mutex);
    ids.push_back(m.attributeValue("id"));
  }
};

TEST_F(ConnectionManagerTest, AStanzaWhoseHandlingThrowsIsDroppedAndTheNextOneIsHandled) {
  auto catcher = std::make_shared<MessageCatcher>();
  manager->setInboundHandler(catcher);
  login();
  // Each kind of stanza comes as a pair, one that throws and one that does not. The final list m1,
  // i1 shows that neither exception stopped the stanzas after it.
  transport->deliver("<message id='throws' from='bob@example.test/r'><body>a</body></message>");
  transport->deliver("<message id='m1' from='bob@example.test/r'><body>a</body></message>");
  transport->deliver("<iq type='result' id='throws' from='example.test'/>");
  transport->deliver("<iq type='result' id='i1' from='example.test'/>");
  pump();
  std::lock_guard lock(catcher->mutex);
  EXPECT_EQ(catcher->ids, (std::vector<std::string>{"m1", "i1"}));
}

TEST_F(ConnectionManagerTest, MessagesReachTheHandlerInOrderAndForgedCarbonsAreDropped) {
  auto catcher = std::make_shared<MessageCatcher>();
  manager->setInboundHandler(catcher);
  login();
  const char* carbon = "<message id='%s' from='%s'><received xmlns='urn:xmpp:carbons:2'/></message>";
  char buf[256];
  transport->deliver("<message id='m1' from='bob@example.test/r'><body>a</body></message>");
  std::snprintf(buf, sizeof buf, carbon, "c-own", "alice@example.test");
  transport->deliver(buf);
  // A carbon carries a message said to be the account's own traffic, so it counts only when it
  // comes from the account's bare address. Accepted from anyone else, it would let that sender
  // invent conversations. The later m2 shows that dropping it does not disturb the order.
  std::snprintf(buf, sizeof buf, carbon, "c-forged", "mallory@example.test/x");
  transport->deliver(buf);
  transport->deliver("<message id='m2' from='bob@example.test/r'><body>b</body></message>");
  pump();
  std::lock_guard lock(catcher->mutex);
  EXPECT_EQ(catcher->ids, (std::vector<std::string>{"m1", "c-own", "m2"}));
}

TEST_F(ConnectionManagerTest, AGoneDelegateIsSkippedAndTheRestStillHappens) {
  // This was the only strong reference, so all three delegates are now gone. The request below
  // must still be completed when the stream closes.
  recorder.reset();  // the manager held it weakly
  CompletionLog log;
  login();
  manager->sendIQ(*XmlElement::parse("<iq type='get' id='k'/>"), log.make());
  transport->serverCloses();
  pump();
  EXPECT_EQ(log.count(), 1u);
}

// The wait after refusals in a row doubles from the first to the cap, and a random part shortens
// each by up to half (never more, never below zero).
TEST(RefusalBackoff, DoublesToItsCapAndTheRandomPartShortensByUpToHalf) {
  using std::chrono::milliseconds;
  // The wait is first × 2^(refusals − 1), at most the cap: three refusals give 20000 ms, while
  // seven would give 320000 and are held to 300000. The count of 1000 checks that doubling cannot
  // overflow. A random value r then cuts r/2 of the wait: 0.5 turns 5000 into 3750. Values outside
  // 0 to 1 are clamped, so 7.0 cuts half and -1.0 cuts nothing.
  const milliseconds first{5000};
  const milliseconds cap{300000};
  const struct {
    unsigned refusals;
    double random;
    milliseconds wait;
  } cases[] = {
      {0, 0.0, milliseconds(0)},          {1, 0.0, milliseconds(5000)},   {2, 0.0, milliseconds(10000)},
      {3, 0.0, milliseconds(20000)},      {7, 0.0, milliseconds(300000)}, {1000, 0.0, milliseconds(300000)},
      {1, 0.5, milliseconds(3750)},       {1, 0.999, milliseconds(2503)}, {7, 0.999, milliseconds(150150)},
      {3, 7.0, milliseconds(10000)},      {3, -1.0, milliseconds(20000)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(XMPPConnectionManager::refusalBackoff(c.refusals, first, cap, c.random), c.wait)
        << c.refusals << " refusals, random " << c.random;
  // A first figure of zero turns the waiting off, however many refusals there were.
  EXPECT_EQ(XMPPConnectionManager::refusalBackoff(5, milliseconds(0), cap, 0.0), milliseconds(0));
}

TEST_F(ConnectionManagerTest, ARefusedAttemptTellsTheHostWhyAndTheNextOneWaits) {
  manager->connect();
  pump();
  ASSERT_EQ(transport->connectCount(), 1u);
  transport->serverRefuses("TLS certificate refused: unable to get local issuer certificate");
  pump();
  EXPECT_EQ(recorder->copy(), (std::vector<std::string>{
                                  "failedToConnect TLS certificate refused: unable to get local issuer certificate",
                                  "disconnected"}));
  // The first wait is 2.5 to 5 s: the timer's firings and the host's connect start nothing before.
  const auto wait = manager->refusalWait();
  // The shortest first wait is 2500 ms, but refusalWait() gives the time still left, so the lower
  // bound allows for half a second passing since the refusal.
  EXPECT_GT(wait, std::chrono::milliseconds(2000));
  EXPECT_LE(wait, XMPPConnectionManager::kRefusalBackoffFirst);
  manager->reconnect();
  manager->connect();
  pump();
  EXPECT_EQ(transport->connectCount(), 1u) << "an attempt at network pace after a refusal";
  EXPECT_TRUE(manager->hasReconnectionTimer()) << "nothing would try again once the wait is over";
  EXPECT_EQ(recorder->copy().size(), 2u) << "no reconnecting while waiting";
}

TEST_F(ConnectionManagerTest, RefusalsInARowWaitLongerAndALoginStartsAfresh) {
  // Small figures keep the test quick: eight refusals wait at most 1, 2, 4 and so on up to 128 ms,
  // 255 ms in all, without reaching the cap.
  manager->setRefusalBackoff(std::chrono::milliseconds(1), std::chrono::milliseconds(400));
  for (int i = 0; i < 8; ++i) {
    // An attempt made before the wait is over starts nothing, and the connect count asserted below
    // would then fall behind.
    ASSERT_TRUE(qortest::waitUntil([&] { return manager->refusalWait().count() == 0; }));
    manager->reconnect();
    pump();
    ASSERT_EQ(transport->connectCount(), static_cast<std::size_t>(i + 1));
    transport->serverRefuses(kConnectionRefusedForTest);
    pump();
  }
  ASSERT_TRUE(qortest::waitUntil([&] { return manager->refusalWait().count() == 0; }));
  login();
  EXPECT_EQ(manager->refusalWait().count(), 0);
  // Closes the logged-in stream, so that the reconnect() below has a new attempt to make for the
  // server to refuse.
  transport->serverCloses();
  pump();
  // One refusal after a login waits the first figure again (1 ms), not the ninth (64 to 128 ms).
  manager->reconnect();
  pump();
  transport->serverRefuses(kConnectionRefusedForTest);
  pump();
  EXPECT_LE(manager->refusalWait(), std::chrono::milliseconds(1));
}

TEST_F(ConnectionManagerTest, AStreamErrorFromTheServerIsToldAsItsCondition) {
  login();
  // The text element comes first on purpose: the reason told must name the condition, conflict,
  // and not simply the first child.
  transport->listener->transportDidReceiveStreamError(*XmlElement::parse(
      "<stream:error xmlns:stream='http://etherx.jabber.org/streams'><text xmlns='urn:ietf:params:xml:ns:xmpp-streams'>"
      "bye</text><conflict xmlns='urn:ietf:params:xml:ns:xmpp-streams'/></stream:error>"));
  pump();
  const auto events = recorder->copy();
  EXPECT_EQ(events.back(), "failedToConnect the server ended the stream: conflict");
  EXPECT_GE(transport->disconnectCount(), 1);
}

// The silence watchdog's figures: a ping after 30 s of silence, the stream dropped 10 s after an
// unanswered one, so the host hears of a dead path within 45 s (the tests of the watchdog itself
// shorten both: tests/integration/xmpp/hostile_stream_test.cpp).
TEST(SilenceWatchdog, ADeadPathIsFoundWithin45Seconds) {
  EXPECT_EQ(LibstropheTransport::kPingAfterSilence, std::chrono::seconds(30));
  EXPECT_EQ(LibstropheTransport::kDropAfterPing, std::chrono::seconds(10));
  // The two figures add up to 40 s, which leaves 5 s of margin; raising either by more than that
  // breaks the promise to the host.
  EXPECT_LE(LibstropheTransport::kPingAfterSilence + LibstropheTransport::kDropAfterPing, std::chrono::seconds(45));
}

}  // namespace
