// NetStatus over a manual path source, and the no-internet convention.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "core/no_internet.h"
#include "platform/dispatch.h"
#include "platform/notification_center.h"
#include "platform/path_monitor.h"
#include "quorvane/net_status.h"
#include "quorvane/qor_utils.h"
#include "quorvane/qor_utils_misc.h"
#include "core_fixture.h"
#include "support/test_support.h"

using namespace quorvane;
using platform::DispatchQueue;
using platform::MainLoop;
using platform::MainLoopMode;

namespace {

using qortest::settleNetworkMonitor;
// Comes after each start, stop or delivered path and before the checks that depend on it, since
// these calls do not promise that their effects are in place when they return.
void settle() { settleNetworkMonitor(); }

// Handler call counts; shared with the handlers, which may run after the test's scope ends
// (a destroyed NetStatus still reports its stop).
struct Counters {
  // Atomic, because the handlers need not run on the thread that reads the counts.
  std::atomic<int> started{0}, stopped{0}, changed{0};
  // Each handler holds the pointer by value, so the counts live as long as the last of the three
  // handlers, even when both the test's own pointer and the NetStatus are gone.
  static std::shared_ptr<Counters> attach(NetStatus& ns) {
    auto c = std::make_shared<Counters>();
    ns.setDidStartMonitoringHandler([c] { ++c->started; });
    ns.setDidStopMonitoringHandler([c] { ++c->stopped; });
    ns.setNetStatusChangeHandler([c] { ++c->changed; });
    return c;
  }
};

}  // namespace

TEST(NetStatus, EverySatisfiedPathCallsTheChangeHandlerAndOthersDoNot) {
  auto source = std::make_shared<platform::ManualPathSource>(platform::unsatisfiedPath());
  NetStatus ns(source);
  auto counters = Counters::attach(ns);
  Counters& c = *counters;
  EXPECT_FALSE(ns.isConnected());
  ns.startMonitoring();
  // A second start while monitoring is not reported again: started stays at 1 below.
  ns.startMonitoring();
  settle();
  EXPECT_EQ(c.started, 1);
  EXPECT_TRUE(ns.isMonitoring());
  // The source's first path, an unsatisfied one, has been taken by now; it neither connects nor
  // calls the change handler.
  EXPECT_FALSE(ns.isConnected());
  EXPECT_EQ(c.changed, 0);

  source->deliver(platform::satisfiedPath(/*wifi=*/true));
  source->deliver(platform::satisfiedPath(/*wifi=*/true));
  settle();
  EXPECT_TRUE(ns.isConnected());
  EXPECT_EQ(c.changed, 2);  // no comparison with the previous path
  EXPECT_TRUE(ns.isWifi());
  EXPECT_FALSE(ns.isCellular());

  source->deliver(platform::unsatisfiedPath());
  settle();
  EXPECT_FALSE(ns.isConnected());
  // Losing the path updates the state but leaves the count at 2, so the change handler cannot be
  // used to learn of a lost connection. The notification in the next test covers both directions.
  EXPECT_EQ(c.changed, 2);
  EXPECT_FALSE(ns.isWifi());
}

TEST(NetStatus, EveryPathIsPostedOnTheMainQueue) {
  struct Post { bool available; bool onMain; };
  std::mutex mutex;
  std::vector<Post> posts;
  auto& center = platform::NotificationCenter::defaultCenter();
  // The observer refers to the mutex and the vector of this test, so it has to be removed before
  // they go out of scope, and only after settle has let the posts come through.
  auto token = center.addObserver(NetStatus::networkNotificationObserver, [&](const platform::Notification& n) {
    // info answers a pointer that is null when the key is absent or holds another type, so it is
    // checked before it is read.
    const bool* v = n.info<bool>(NetStatus::isNetworkAvailable);
    ASSERT_NE(v, nullptr);
    EXPECT_FALSE(n.object.has_value());
    std::lock_guard lock(mutex);
    posts.push_back({*v, DispatchQueue::isMainThread()});
  });
  auto source = std::make_shared<platform::ManualPathSource>(platform::satisfiedPath());
  NetStatus ns(source);
  // The path the source was made with is posted as well. It comes first and makes four posts out
  // of three deliveries: true, true, false, false. Paths equal to the one before are not left out.
  ns.startMonitoring();
  source->deliver(platform::satisfiedPath());
  source->deliver(platform::unsatisfiedPath());
  source->deliver(platform::unsatisfiedPath());
  settle();
  center.removeObserver(token);
  std::lock_guard lock(mutex);
  ASSERT_EQ(posts.size(), 4u);
  const bool expected[] = {true, true, false, false};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(posts[i].available, expected[i]) << i;
    EXPECT_TRUE(posts[i].onMain) << i;
  }
}

TEST(NetStatus, StopKeepsTheLastStateAndTheStartUpPathRespectsIt) {
  // The flags are wifi first, then cellular: this path is cellular only.
  auto source = std::make_shared<platform::ManualPathSource>(platform::satisfiedPath(false, true));
  NetStatus ns(source);
  auto counters = Counters::attach(ns);
  Counters& c = *counters;
  // Starts the monitor here because nothing is connected yet; after the stop below the same call
  // does nothing.
  ns.startMonitoringIfNeeded();
  settle();
  EXPECT_TRUE(ns.isConnected());
  EXPECT_TRUE(ns.isCellular());

  ns.stopMonitoring();
  ns.stopMonitoring();  // stopping while stopped still reports
  settle();
  EXPECT_EQ(c.stopped, 2);
  EXPECT_FALSE(ns.isMonitoring());
  // Stopping does not reset the state. The last path was a satisfied one, so isConnected goes on
  // answering true, and that is what keeps startMonitoringIfNeeded from starting again.
  EXPECT_TRUE(ns.isConnected());
  EXPECT_FALSE(source->isStarted());

  // Connected: the start-up path leaves the monitor alone.
  ns.startMonitoringIfNeeded();
  settle();
  EXPECT_FALSE(ns.isMonitoring());
  EXPECT_EQ(c.started, 1);

  // A path delivered after the stop is not taken.
  source->deliver(platform::unsatisfiedPath());
  settle();
  EXPECT_TRUE(ns.isConnected());
}

TEST(NetStatus, ADestroyedInstanceIgnoresLatePathsAndReportsItsStop) {
  auto source = std::make_shared<platform::ManualPathSource>(platform::unsatisfiedPath());
  // The count is shared with the handler, which may run after the block below has destroyed the
  // NetStatus.
  auto stoppedCount = std::make_shared<std::atomic<int>>(0);
  std::atomic<int>& stopped = *stoppedCount;
  {
    NetStatus ns(source);
    ns.setDidStopMonitoringHandler([stoppedCount] { ++*stoppedCount; });
    ns.startMonitoring();
    // Lets the start take effect before the block ends, so that the destructor meets a monitor
    // that is running.
    settle();
  }
  source->deliver(platform::satisfiedPath());
  settle();
  // The one stop comes from the destructor, as the test never calls stopMonitoring. The path
  // delivered afterwards finds no listener.
  EXPECT_EQ(stopped, 1);
  EXPECT_FALSE(source->isStarted());
}

// The host's own path replaces the source it was made with: each reported kind is what the
// monitor says, the first source's later paths count no more, and a path source set afterwards
// takes over again.
TEST(NetStatus, TheHostsPathReplacesTheSourceUntilAnotherIsSet) {
  auto source = std::make_shared<platform::ManualPathSource>(platform::unsatisfiedPath());
  NetStatus ns(source);
  auto counters = Counters::attach(ns);
  ns.startMonitoring();
  settle();
  struct Case {
    NetStatus::HostPath path;
    bool connected, wifi, cellular, wired;
  };
  // Four of the five paths are usable: wifi, cellular and wiredEthernet twice. Hence the count of
  // 4 below, with the repeated one counted and none left out. Each kind must also clear the flag
  // of the kind before it.
  for (const Case& c : {Case{NetStatus::HostPath::wifi, true, true, false, false},
                        Case{NetStatus::HostPath::none, false, false, false, false},
                        Case{NetStatus::HostPath::cellular, true, false, true, false},
                        Case{NetStatus::HostPath::wiredEthernet, true, false, false, true},
                        Case{NetStatus::HostPath::wiredEthernet, true, false, false, true}}) {
    ns.setHostPath(c.path);
    settle();
    // HostPath is printed as its number when a check fails.
    const int path = static_cast<int>(c.path);
    EXPECT_TRUE(ns.isMonitoring()) << path;
    EXPECT_EQ(ns.isConnected(), c.connected) << path;
    EXPECT_EQ(ns.isWifi(), c.wifi) << path;
    EXPECT_EQ(ns.isCellular(), c.cellular) << path;
    EXPECT_EQ(ns.isWiredEthernet(), c.wired) << path;
  }
  EXPECT_EQ(counters->changed, 4) << "every usable path, also an unchanged one";
  // setHostPath stops the source it replaces, so that source's unsatisfied path cannot undo the
  // wired connection.
  EXPECT_FALSE(source->isStarted());
  source->deliver(platform::unsatisfiedPath());
  settle();
  EXPECT_TRUE(ns.isConnected()) << "the first source is not heard any more";

  auto again = std::make_shared<platform::ManualPathSource>(platform::unsatisfiedPath());
  ns.setPathSource(again);
  // The new source is started by hand, and its unsatisfied path then takes the place of the wired
  // one. setHostPath needs no such call: the wifi path below is in force after settle alone.
  ns.startMonitoring();
  settle();
  EXPECT_FALSE(ns.isConnected());
  ns.setHostPath(NetStatus::HostPath::wifi);
  settle();
  EXPECT_TRUE(ns.isConnected()) << "a new host source after setPathSource";
  EXPECT_FALSE(again->isStarted());
}

TEST(NoInternet, OfflineFormsAnswerOnceWithCode800AndOnlineFormsDoNothing) {
  const QorError expected = QorError::xmpp_connection_not_available("Internet Not Available", 800);
  int calls = 0;
  std::optional<QorError> seen;
  bool success = true;
  // Shared by several calls in this test, so calls keeps adding up across them; it refers to
  // locals and must not be kept beyond the test.
  QorCompletion completion = [&](bool ok, std::optional<QorError> e, ResultDict d) {
    ++calls;
    success = ok;
    seen = e;
    EXPECT_EQ(d.message(), "Internet Not Available");
  };

  ResultDict online;
  EXPECT_FALSE(handleNoInternet(true, online, completion));
  EXPECT_FALSE(handleNoInternet(true, online, "caller"));
  EXPECT_FALSE(handleNoInternetTag(true, online, "#tag"));
  // noInternetHandler wraps the completion in a function of connected state and dictionary, which
  // answers as the direct form does.
  EXPECT_FALSE(noInternetHandler(completion)(true, online));
  // Being online leaves the dictionary untouched. The true answers further down mean that the
  // caller should give up, because the error has been dealt with.
  EXPECT_TRUE(online.empty());
  EXPECT_EQ(calls, 0);

  ResultDict offline;
  EXPECT_TRUE(handleNoInternet(false, offline, completion));
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(success);
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(offline.size(), 1u);
  EXPECT_EQ(offline.message(), "Internet Not Available");

  // The dictionary already holds the message from the call before; the handler still answers and
  // calls the completion again.
  EXPECT_TRUE(noInternetHandler(completion)(false, offline));
  EXPECT_EQ(calls, 2);

  ResultDict logOnly;
  // The forms that take a text or a tag have no completion to call: they set the message in the
  // dictionary, and the count stays at 2.
  EXPECT_TRUE(handleNoInternet(false, logOnly, "Groups Fetching from ChatManager - xmppDidAuthorized  "));
  EXPECT_TRUE(handleNoInternetTag(false, logOnly, "#tag"));
  EXPECT_EQ(logOnly.message(), "Internet Not Available");
  EXPECT_EQ(calls, 2);

  // Another completion shape with extra arguments passed through.
  int page = 0;
  ResultDict extra;
  // This form passes the success flag and the error, then whatever follows the handler in the
  // call, here the 7. The handler gets no dictionary.
  EXPECT_TRUE(handleNoInternetWith(false, extra, [&](bool ok, std::optional<QorError> e, int p) {
    EXPECT_FALSE(ok);
    EXPECT_EQ(e, expected);
    page = p;
  }, 7));
  EXPECT_EQ(page, 7);
}

using SharedNoInternet = qortest::CoreFixture;

TEST_F(SharedNoInternet, FormsFollowTheSharedInstance) {
  ASSERT_FALSE(NetStatus::shared().isConnected());
  EXPECT_FALSE(QorUtils::isNetworkAvailable());
  int calls = 0;
  ResultDict dict;
  EXPECT_TRUE(QorUtils::inValidNetworkPreCondition(dict, [&](bool ok, std::optional<QorError> e, ResultDict d) {
    ++calls;
    EXPECT_FALSE(ok);
    // An assertion rather than an expectation, since the next line reads through the optional.
    ASSERT_TRUE(e);
    EXPECT_EQ(e->code(), 800);
    EXPECT_EQ(d.message(), "Internet Not Available");
  }));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(dict.message(), "Internet Not Available");
  ResultDict d2;
  EXPECT_TRUE(checkNoInternet(d2, "text"));
  EXPECT_TRUE(checkNoInternetTag(d2, "tag"));
  EXPECT_TRUE(checkNoInternetWith(d2, [&](bool, std::optional<QorError>, ResultDict&) { ++calls; }));
  // One call came from the precondition check and one from checkNoInternetWith; the text and tag
  // forms add none.
  EXPECT_EQ(calls, 2);

  // Once the shared monitor reports a path, the same checks pass.
  setConnected(true);
  ResultDict d3;
  // With a connection the completion must stay silent: the count is still 2 at the end, and the
  // dictionary is empty.
  EXPECT_FALSE(QorUtils::inValidNetworkPreCondition(d3, [&](bool, std::optional<QorError>, ResultDict) { ++calls; }));
  EXPECT_FALSE(checkNoInternet(d3, "text"));
  EXPECT_TRUE(d3.empty());
  EXPECT_EQ(calls, 2);
}

// Connectivity answers the host's path once one is reported, whatever the routing tables say.
TEST_F(SharedNoInternet, ConnectivityFollowsTheHostsPath) {
  auto& ns = NetStatus::shared();
  ns.setHostPath(NetStatus::HostPath::none);
  settle();
  EXPECT_FALSE(Connectivity::isConnectedToInternet());
  ns.setHostPath(NetStatus::HostPath::wifi);
  settle();
  EXPECT_TRUE(Connectivity::isConnectedToInternet());
  EXPECT_TRUE(ns.isConnected());
  ns.setPathSource(paths);  // the fixture's source again, for the tests after this one
}
