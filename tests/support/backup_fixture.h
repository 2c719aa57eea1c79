// A BackupManager of its own over the chat database of ChatDbTest, with the network up, the fake
// clock for its 0.8 s and 0.5 s delays, and what the host hears as lines:
//
//   class MyTest : public qortest::BackupTest {};
//   storeReceivedText(...);
//   EXPECT_EQ(backup().back(), "finish file://" + working().string());
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "backup/backup_background_queue.h"
#include "core/net_status_queue.h"
#include "database/sqlite_connection.h"
#include "platform/clock.h"
#include "platform/dispatch.h"
#include "platform/path_monitor.h"
#include "quorvane/backup_manager.h"
#include "quorvane/net_status.h"
#include "support/chat_db_fixture.h"
#include "support/line_log.h"

namespace qortest {

// Everything the host hears, one line each, in order.
struct BackupEvents : quorvane::BackupEventDelegate, quorvane::RestoreEventDelegate, LineLog {
  // Of the size only its presence is kept, so expected lines do not depend on how many bytes a
  // backup takes: count "3" with any size text gives "progress 3 size", with an empty one
  // "progress 3".
  void backupProgressDidReceive(const std::string& count, const std::string& size) override {
    add("progress " + count + (size.empty() ? "" : " size"));
  }
  void backupDidFinish(const std::string& url) override { add("finish " + url); }
  void backupDidFailed(const std::string& text) override { add("failed " + text); }
  void restoreProgressDidReceive(double fraction, const std::string& percent, const std::string& size) override {
    std::ostringstream line;
    // The stream's default format drops trailing zeros: a fraction of 0.5 with "50%" and no size
    // reads "restored 0.5 50%", and 1.0 is written as 1.
    line << "restored " << fraction << " " << percent << (size.empty() ? "" : " size");
    add(line.str());
  }
  void restoreDidFinish() override { add("restore finished"); }
  void restoreDidFailed(const std::string& text) override { add("restore failed " + text); }
};

// Work alternates between the main queue, which runs only when the test pumps it, and the backup
// queue with a thread of its own. A test should therefore look at events or files only after
// settle(), or through backup() and restore(), which call it.
class BackupTest : public ChatDbTest {
 protected:
  // One source for the whole process, shared by the suites derived from this class; null until
  // SetUpTestSuite has run, which keeps an existing one.
  static std::shared_ptr<quorvane::platform::ManualPathSource>& paths() {
    static std::shared_ptr<quorvane::platform::ManualPathSource> p;
    return p;
  }
  static void SetUpTestSuite() {
    quorvane::platform::MainLoop::setMode(quorvane::platform::MainLoopMode::HostPumped);
    if (!paths()) paths() = std::make_shared<quorvane::platform::ManualPathSource>(quorvane::platform::satisfiedPath());
  }
  void SetUp() override {
    ChatDbTest::SetUp();
    quorvane::NetStatus::shared().setPathSource(paths());
    quorvane::NetStatus::shared().startMonitoring();
    setNetwork(true);
    // From here on time stands still until a test advances it, so the manager's delays cannot run
    // out by themselves.
    quorvane::platform::Clock::setFake(std::chrono::system_clock::now());
    manager = std::make_unique<quorvane::BackupManager>();
    // Both delegates are the same object, so backup and restore lines land in one log in the order
    // they came.
    manager->setBackupDelegate(events);
    manager->setRestoreDelegate(events);
  }
  void TearDown() override {
    // Queued work has to finish while the manager and the database still exist. The connections
    // belong to the thread that opened them, so they are closed on the backup queue, and before
    // the base class tears the database down.
    settle();
    quorvane::backupBackgroundQueue().sync([] { quorvane::database::closeThreadConnections(); });
    manager.reset();
    quorvane::platform::Clock::setFake(std::nullopt);
    ChatDbTest::TearDown();
  }
  void setNetwork(bool up) {
    paths()->deliver(up ? quorvane::platform::satisfiedPath() : quorvane::platform::unsatisfiedPath());
    // The empty sync returns once the monitor queue has worked off what was delivered; the pump
    // after it runs what that queue posted to the main queue.
    quorvane::platform::DispatchQueue::serial(quorvane::kNetworkMonitorQueue).sync([] {});
    quorvane::platform::MainLoop::runUntilIdle();
  }
  // Runs the main queue and the backup queue until both are idle.
  void settle() {
    // Each round carries work one step from the main queue to the backup queue, and the last pump
    // takes the final answer back. A chain with more round trips than this would be left
    // unfinished. The clock is not moved, so delayed work stays pending.
    for (int i = 0; i < 4; ++i) {
      quorvane::platform::MainLoop::runUntilIdle();
      quorvane::backupBackgroundQueue().sync([] {});
    }
    quorvane::platform::MainLoop::runUntilIdle();
  }
  // startBackup() and the fake clock at its time: the run is on "backupBackgroundQueue".
  void startBackupNow() {
    using namespace std::chrono_literals;
    manager->startBackup();
    // 799 ms is one short of the 0.8 s delay: nothing may have been heard yet, and the last
    // millisecond makes the run due. Only the main queue is pumped after it, so the caller can act
    // while the backup is still under way.
    quorvane::platform::Clock::advance(799ms);
    settle();
    EXPECT_EQ(events->take(), std::vector<std::string>{}) << "started before its delay";
    quorvane::platform::Clock::advance(1ms);
    quorvane::platform::MainLoop::runUntilIdle();
  }
  // A whole backup: what the host heard.
  std::vector<std::string> backup() {
    startBackupNow();
    settle();
    return events->take();
  }
  std::vector<std::string> restore(const std::filesystem::path& file) {
    // No clock step is needed here, unlike in backup().
    manager->restoreMessages(file);
    settle();
    return events->take();
  }
  std::filesystem::path working() const { return tmp.path() / "device" / "Documents" / "Backup" / "Backup_me.txt"; }
  std::filesystem::path local() const {
    return tmp.path() / "device" / "Documents" / "LocalBackup" / "Backup_me.txt";
  }
  // Every row of every table of the chat database, column by column, read through a connection of
  // its own (what is committed): "Table(column=value,...)", tables by name, rows in rowid order.
  std::vector<std::string> storedRows() const {
    std::vector<std::string> rows;
    sqlite3* raw = nullptr;
    if (sqlite3_open_v2((tmp.path() / "chat.sqlite").c_str(), &raw, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      // SQLite can hand out a handle even when opening fails, and it must be closed then too.
      sqlite3_close(raw);
      ADD_FAILURE() << "the chat database cannot be opened";
      return rows;
    }
    auto each = [&](const std::string& sql, const std::function<void(sqlite3_stmt*)>& row) {
      sqlite3_stmt* stmt = nullptr;
      // A statement that fails to prepare stays null: the failure is recorded, the loop is skipped
      // and finalizing null does nothing.
      if (sqlite3_prepare_v2(raw, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) ADD_FAILURE() << sql;
      while (stmt && sqlite3_step(stmt) == SQLITE_ROW) row(stmt);
      sqlite3_finalize(stmt);
    };
    std::vector<std::string> tables;
    each("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name",
         [&](sqlite3_stmt* s) { tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0))); });
    for (const auto& table : tables) {
      // The quotes allow table names that are SQL keywords. A table created WITHOUT ROWID would
      // fail to prepare here and be reported.
      each("SELECT * FROM \"" + table + "\" ORDER BY rowid", [&](sqlite3_stmt* s) {
        std::string line = table + "(";
        for (int i = 0; i < sqlite3_column_count(s); ++i) {
          // The text is fetched before its byte count, since the fetch may convert the value and
          // the count has to be that of the converted text. Using the count keeps embedded zero
          // bytes. A row with id 1 and a NULL name in table T becomes "T(id=1,name=<null>)".
          const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
          line += std::string(i ? "," : "") + sqlite3_column_name(s, i) + "=" +
                  (text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(s, i))) : "<null>");
        }
        rows.push_back(line + ")");
      });
    }
    sqlite3_close(raw);
    return rows;
  }
  std::filesystem::path write(const std::string& name, const std::string& bytes) {
    const auto path = tmp.path() / name;
    std::filesystem::create_directories(path.parent_path());
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // its path is returned.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  std::shared_ptr<BackupEvents> events = std::make_shared<BackupEvents>();
  std::unique_ptr<quorvane::BackupManager> manager;
};

}  // namespace qortest
