// The path sources: the manual one, and the rtnetlink watcher inside a network namespace that
// the test creates (skipped where namespaces cannot be made).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <mutex>
#include <thread>

#include "platform/path_monitor.h"
#include "support/test_support.h"

using namespace quorvane::platform;

namespace {

// Collects delivered paths; safe from the delivering queue and the test thread.
struct Recorder {
  std::mutex mutex;
  std::vector<NetworkPath> paths;
  PathSource::UpdateHandler handler() {
    return [this](const NetworkPath& p) {
      std::lock_guard lock(mutex);
      paths.push_back(p);
    };
  }
  std::vector<NetworkPath> snapshot() {
    std::lock_guard lock(mutex);
    return paths;
  }
  bool lastIs(PathStatus s) {
    std::lock_guard lock(mutex);
    return !paths.empty() && paths.back().status == s;
  }
};

bool ok(const std::vector<std::string>& argv) { return qortest::run(argv).first == 0; }

// A network namespace made for one test and removed with it.
class NetNamespace {
 public:
  NetNamespace() : name_("qortest" + std::to_string(::getpid())) {
    created_ = ok({"ip", "netns", "add", name_});
  }
  ~NetNamespace() {
    if (created_) ok({"ip", "netns", "del", name_});
  }
  bool created() const { return created_; }
  const std::string& name() const { return name_; }
  bool ip(std::vector<std::string> args) {
    args.insert(args.begin(), {"ip", "-n", name_});
    return ok(args);
  }
  // Builds the watcher inside the namespace: its sockets stay bound to it.
  std::unique_ptr<RtnetlinkPathSource> makeWatcher() {
    std::unique_ptr<RtnetlinkPathSource> source;
    std::thread t([&] {
      int fd = ::open(("/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) return;
      if (::setns(fd, CLONE_NEWNET) == 0) source = std::make_unique<RtnetlinkPathSource>();
      ::close(fd);
    });
    t.join();
    return source;
  }

 private:
  std::string name_;
  bool created_ = false;
};

}  // namespace

TEST(ManualPathSource, DeliversInitialThenEveryPathOnItsQueue) {
  ManualPathSource source(unsatisfiedPath());
  Recorder rec;
  auto& queue = DispatchQueue::serial("pathMonitorTestQueue");
  source.start(queue, rec.handler());
  source.start(queue, rec.handler());  // ignored while running
  source.deliver(satisfiedPath());
  source.deliver(satisfiedPath());
  ASSERT_TRUE(qortest::waitUntil([&] { return rec.snapshot().size() == 3; }));
  auto paths = rec.snapshot();
  EXPECT_EQ(paths[0].status, PathStatus::unsatisfied);
  EXPECT_EQ(paths[1], satisfiedPath());
  EXPECT_EQ(paths[2], satisfiedPath());
  source.cancel();
  source.deliver(unsatisfiedPath());
  queue.sync([] {});
  EXPECT_EQ(rec.snapshot().size(), 3u);
  EXPECT_EQ(source.currentPath().status, PathStatus::unsatisfied);
}

TEST(RtnetlinkPathSource, FollowsTheDefaultRouteInANamespace) {
  NetNamespace ns;
  if (!ns.created()) GTEST_SKIP() << "network namespaces are not permitted here";
  // A dummy link where the kernel has the module, else a veth pair.
  bool dummy = ns.ip({"link", "add", "q0", "type", "dummy"});
  if (!dummy) {
    ASSERT_TRUE(ns.ip({"link", "add", "q0", "type", "veth", "peer", "name", "q1"}));
    ASSERT_TRUE(ns.ip({"link", "set", "q1", "up"}));
  }
  ASSERT_TRUE(ns.ip({"link", "set", "q0", "up"}));
  ASSERT_TRUE(ns.ip({"addr", "add", "10.77.0.1/24", "dev", "q0"}));

  auto watcher = ns.makeWatcher();
  if (!watcher) GTEST_SKIP() << "cannot enter the namespace";
  Recorder rec;
  auto& queue = DispatchQueue::serial("pathMonitorTestQueue");
  watcher->start(queue, rec.handler());
  // The first path comes at once: a link but no default route.
  ASSERT_TRUE(qortest::waitUntil([&] { return !rec.snapshot().empty(); }));
  EXPECT_EQ(rec.snapshot().front().status, PathStatus::unsatisfied);

  ASSERT_TRUE(ns.ip({"route", "add", "default", "via", "10.77.0.2", "dev", "q0"}));
  ASSERT_TRUE(qortest::waitUntil([&] { return rec.lastIs(PathStatus::satisfied); }));
  NetworkPath up = rec.snapshot().back();
  EXPECT_EQ(up.interfaces, std::vector<std::string>{"q0"});
  EXPECT_FALSE(up.usesWifi);
  EXPECT_FALSE(up.usesCellular);
  EXPECT_EQ(watcher->currentPath(), up);

  ASSERT_TRUE(ns.ip({"route", "del", "default"}));
  ASSERT_TRUE(qortest::waitUntil([&] { return rec.lastIs(PathStatus::unsatisfied); }));

  // A default route over a link that is down does not count.
  ASSERT_TRUE(ns.ip({"route", "add", "default", "via", "10.77.0.2", "dev", "q0"}));
  ASSERT_TRUE(qortest::waitUntil([&] { return rec.lastIs(PathStatus::satisfied); }));
  ASSERT_TRUE(ns.ip({"link", "set", "q0", "down"}));
  ASSERT_TRUE(qortest::waitUntil([&] { return rec.lastIs(PathStatus::unsatisfied); }));

  watcher->cancel();
  std::size_t delivered = rec.snapshot().size();
  ASSERT_TRUE(ns.ip({"link", "set", "q0", "up"}));
  ASSERT_TRUE(ns.ip({"route", "replace", "default", "via", "10.77.0.2", "dev", "q0"}));
  // Restarting delivers the current path again.
  watcher->start(queue, rec.handler());
  ASSERT_TRUE(qortest::waitUntil([&] { return rec.snapshot().size() > delivered && rec.lastIs(PathStatus::satisfied); }));
  watcher->cancel();
}
