// A temporary device root with no application group, a log observer and helpers to open files.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "database/database_configuration.h"
#include "database/database_instance.h"
#include "database/database_paths.h"
#include "database/schema_migration.h"
#include "database/stored_rows.h"
#include "platform/locations.h"
#include "quorvane/qor_constants.h"
#include "quorvane/qor_defaults.h"
#include "support/test_support.h"

namespace qordbtest {

namespace fs = std::filesystem;
using namespace quorvane;
using namespace quorvane::database;

class DatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::Locations::setDeviceRoot(tmp.path() / "device");
    QorConstants::setSuiteName("");
    setDbLogObserverForTesting([this](std::string_view p1, std::string_view p2) {
      std::lock_guard lock(logMutex);
      logs.emplace_back(std::string(p1), std::string(p2));
    });
  }
  void TearDown() override {
    setDbLogObserverForTesting({});
    closeThreadConnections();
  }

  DatabaseConfiguration config(const fs::path& file) const {
    DatabaseConfiguration c;
    c.fileURL = file;
    c.schemaVersion = kSchemaVersion;
    c.migrationBlock = migrateSchema;
    c.shouldCompactOnLaunch = shouldCompactDatabase;
    return c;
  }
  std::shared_ptr<DatabaseInstance> open(const fs::path& file, std::string* error = nullptr) {
    return openDatabase(config(file), error);
  }
  fs::path dbFile(const std::string& name = "chat.sqlite") const { return tmp.path() / name; }
  // Stores the message `id` in dbFile() from a thread of its own (its own connection, closed when
  // done), and waits for it.
  void writeOnAnotherThread(const std::string& id);

  std::vector<std::pair<std::string, std::string>> logLines() {
    std::lock_guard lock(logMutex);
    return logs;
  }
  size_t logCount(const std::string& needle) {
    size_t n = 0;
    for (const auto& [p1, p2] : logLines()) {
      if (p2.find(needle) != std::string::npos) ++n;
    }
    return n;
  }

  qortest::TempDir tmp;
  std::mutex logMutex;
  std::vector<std::pair<std::string, std::string>> logs;
};

// Runs SQL on a file with a plain SQLite connection (an independent view of the file).
inline void rawExec(const fs::path& file, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  char* err = nullptr;
  int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
  std::string message = err ? err : "";
  sqlite3_free(err);
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK) << message;
}

// The first column of every row of a query, as text.
inline std::vector<std::string> rawColumn(const fs::path& file, const std::string& sql) {
  std::vector<std::string> out;
  sqlite3* db = nullptr;
  if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) return out;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      const unsigned char* t = sqlite3_column_text(stmt, 0);
      out.push_back(t ? reinterpret_cast<const char*>(t) : "<null>");
    }
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return out;
}

// The Message rows another connection (another thread) sees in the file: what is committed.
inline std::int64_t committedMessages(const fs::path& file) {
  return std::stoll(rawColumn(file, "SELECT count(*) FROM Message").at(0));
}

inline std::string readFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline Message textMessage(const std::string& id, const std::string& chat, double time) {
  Message m;
  m.messageID = id;
  m.chatUserJid = chat;
  m.messageTime = time;
  m.textContent = "hello " + id;
  return m;
}

inline void DatabaseTest::writeOnAnotherThread(const std::string& id) {
  std::thread([&] {
    auto other = open(dbFile());
    other->writeData([&] {
      Message m = textMessage(id, "x@y", 2);
      other->add(m);
    });
    closeThreadConnections();
  }).join();
}

}  // namespace qordbtest
