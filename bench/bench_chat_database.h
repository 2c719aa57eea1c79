// A fresh chat database for a benchmark: a temporary device root with the user signed in as
// me@chat.example, the schema made through the library; rows are then written with raw SQL.
#pragma once

#include <sqlite3.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "database/qor_database_controller.h"
#include "platform/locations.h"
#include "quorvane/qor_constants.h"
#include "quorvane/qor_defaults.h"

namespace qorbench {

inline void exec(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
}

// A one-to-one contact with its card (name only), as a chat of the benchmark needs.
inline void insertContact(sqlite3* db, const std::string& jid, const std::string& name) {
  sqlite3_stmt* stmt = nullptr;
  for (const char* sql : {"INSERT INTO Vcard (jid, name) VALUES (?1, ?2)",
                          "INSERT INTO Contact (jid, activeType, type, vcard) VALUES (?1, 'live', 'singlechat', ?1)"}) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) std::abort();
    sqlite3_bind_text(stmt, 1, jid.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_bind_parameter_count(stmt) > 1) sqlite3_bind_text(stmt, 2, name.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(stmt) != SQLITE_DONE) std::abort();
    sqlite3_finalize(stmt);
  }
}

// The path of the new, empty database file (the shared controller uses it from now on). The
// temporary folder is removed at exit. Once per benchmark binary.
inline std::filesystem::path emptyChatDatabase(const std::string& prefix) {
  using namespace quorvane;
  namespace fs = std::filesystem;
  std::string tmpl = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
  if (!mkdtemp(tmpl.data())) std::abort();
  static std::string toRemove;
  toRemove = tmpl;
  std::atexit([] {
    std::error_code ec;
    fs::remove_all(toRemove, ec);
  });
  platform::Locations::setDeviceRoot(tmpl);
  QorConstants::setSuiteName("");
  QorDefaults::setXmppDomain("chat.example");
  QorDefaults::setMyJid("me@chat.example");
  QorDefaults::setMyName("Me");
  QorDefaults::setMyXmppUsername("me");
  fs::path path = fs::path(tmpl) / "chat.sqlite";
  QorDatabaseController::shared().setFileLocationForTesting(path);
  if (!QorDatabaseController::getDatabaseInstance()) std::abort();
  return path;
}

}  // namespace qorbench
