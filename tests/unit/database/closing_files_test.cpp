// Closing a device root (or a database file) closes every thread's connections to its files, not
// the calling thread's only; a connection a thread is using stays open until that use ends.
#include "database_fixture.h"

#include <unistd.h>

#include "database/qor_database_controller.h"
#include "platform/dispatch.h"
#include "platform/settings_suite.h"
#include "platform/thread_connections.h"

namespace qordbtest {
namespace {

using platform::DispatchQueue;
using platform::ThreadConnections;

// The process's descriptors whose file lies under `folder` (a removed file's too).
std::size_t descriptorsUnder(const fs::path& folder) {
  const std::string prefix = folder.string() + "/";
  std::size_t n = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
    char target[4096];
    const ssize_t len = ::readlink(entry.path().c_str(), target, sizeof target);
    if (len > 0 && std::string_view(target, static_cast<std::size_t>(len)).starts_with(prefix)) ++n;
  }
  return n;
}

std::size_t openDescriptors() {
  std::size_t n = 0;
  std::error_code ec;
  for (auto it = fs::directory_iterator("/proc/self/fd", ec); it != fs::directory_iterator(); ++it) ++n;
  return n;
}

class ClosingFiles : public DatabaseTest {
 protected:
  void TearDown() override {
    platform::Locations::setDeviceRoot(tmp.path() / "device");
    DatabaseTest::TearDown();
  }
  // Each queue writes a message to the root's chat database and a setting to one of its suites.
  void useRoot(const fs::path& root, const std::vector<DispatchQueue*>& queues) {
    ASSERT_TRUE(platform::createPrivateDirectories(root));
    platform::Locations::setDeviceRoot(root);
    int n = 0;
    for (auto* queue : queues) {
      const std::string id = "m" + std::to_string(++n);
      queue->sync([&] {
        auto db = open(root / "chat.sqlite");
        ASSERT_TRUE(db);
        db->writeData([&] {
          Message m = textMessage(id, "a@x", n);
          db->add(m);
        });
        auto suite = platform::SettingsSuite::named("closing");
        ASSERT_TRUE(suite);
        EXPECT_TRUE(suite->set("written", std::string(id)));
      });
    }
  }
};

TEST_F(ClosingFiles, GivingUpADeviceRootClosesEveryThreadsConnectionsUnderIt) {
  std::vector<DispatchQueue*> queues;
  for (int i = 0; i < 4; ++i) queues.push_back(&DispatchQueue::serial("closing-files-" + std::to_string(i)));
  // A first root makes the queues' threads and what the process keeps for good.
  useRoot(tmp.path() / "first", queues);
  platform::Locations::setDeviceRoot(tmp.path() / "device");
  const std::size_t baseline = openDescriptors();

  for (int round = 0; round < 8; ++round) {
    const fs::path root = tmp.path() / ("root" + std::to_string(round));
    useRoot(root, queues);
    // Each thread has its own connections (the file, its -wal and -shm; the suite's likewise).
    EXPECT_GE(descriptorsUnder(root), queues.size() * 2) << round;
    platform::Locations::setDeviceRoot(tmp.path() / "device");
    EXPECT_EQ(descriptorsUnder(root), 0u) << round;
    fs::remove_all(root);
  }
  EXPECT_LE(openDescriptors(), baseline + 2);

  // The queues work on the next root as before.
  useRoot(tmp.path() / "last", queues);
  auto& first = *queues.front();
  first.sync([&] {
    auto db = open(tmp.path() / "last" / "chat.sqlite");
    ASSERT_TRUE(db);
    EXPECT_EQ(db->count<Message>(), 4);
    const auto written = platform::SettingsSuite::named("closing")->object("written");
    ASSERT_TRUE(written);
    EXPECT_EQ(std::get<std::string>(*written), "m4");
  });
}

TEST_F(ClosingFiles, AConnectionInUseStaysOpenUntilItsUseEndsOnItsThread) {
  auto& queue = DispatchQueue::serial("closing-files-holder");
  const fs::path folder = tmp.path() / "held";
  ASSERT_TRUE(platform::createPrivateDirectories(folder));
  const fs::path file = folder / "chat.sqlite";
  std::shared_ptr<DatabaseInstance> held;  // used on the queue only
  queue.sync([&] { held = open(file); });
  ASSERT_TRUE(held);

  EXPECT_EQ(ThreadConnections::closeFile(file.string()), 1u);
  EXPECT_GT(descriptorsUnder(folder), 0u);
  queue.sync([&] {
    held->writeData([&] {
      Message m = textMessage("kept", "a@x", 1);
      held->add(m);
    });
    EXPECT_EQ(held->count<Message>(), 1);
    held.reset();
  });
  EXPECT_EQ(descriptorsUnder(folder), 0u);

  // Asked again, the thread opens a new connection that sees what the old one wrote.
  queue.sync([&] {
    auto db = open(file);
    ASSERT_TRUE(db);
    EXPECT_EQ(db->count<Message>(), 1);
  });
  EXPECT_EQ(ThreadConnections::closeFile(file.string()), 1u);
  EXPECT_EQ(descriptorsUnder(folder), 0u);
}

TEST_F(ClosingFiles, PointingTheControllerElsewhereClosesTheOldFileOnEveryThread) {
  QorDatabaseController controller;
  const fs::path folder = tmp.path() / "controller";
  ASSERT_TRUE(platform::createPrivateDirectories(folder));
  controller.setFileLocationForTesting(folder / "chat.sqlite");
  for (int i = 0; i < 3; ++i) {
    DispatchQueue::serial("closing-files-" + std::to_string(i)).sync([&] { EXPECT_TRUE(controller.openInstance()); });
  }
  EXPECT_GE(descriptorsUnder(folder), 3u);
  controller.setFileLocationForTesting(std::nullopt);
  EXPECT_EQ(descriptorsUnder(folder), 0u);
}

}  // namespace
}  // namespace qordbtest
