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

// Prepared inserts of a chat's messages, each with msgStatus 3 and, when it has a caption, its
// downloaded media part (file "<id>.jpg"). Finalized on destruction.
class MessageInserts {
 public:
  explicit MessageInserts(sqlite3* db) {
    if (sqlite3_prepare_v2(db,
                           "INSERT INTO Message (messageID, chatUserJid, senderJid, messageTime, textContent, msgType, "
                           "msgStatus, mediaMessage, isOutgoing) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 3, ?7, ?8)",
                           -1, &msg_, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db,
                           "INSERT INTO MediaMessage (messageID, fileName, caption, is_downloaded) VALUES (?1, ?2, ?3, 1)",
                           -1, &media_, nullptr) != SQLITE_OK)
      std::abort();
  }
  ~MessageInserts() {
    sqlite3_finalize(msg_);
    sqlite3_finalize(media_);
  }
  MessageInserts(const MessageInserts&) = delete;
  MessageInserts& operator=(const MessageInserts&) = delete;

  // `caption` null: no media part.
  void add(const std::string& id, const std::string& chat, const std::string& sender, double time,
           const std::string& text, const char* type, bool outgoing, const char* caption) {
    sqlite3_bind_text(msg_, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(msg_, 2, chat.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(msg_, 3, sender.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_double(msg_, 4, time);
    sqlite3_bind_text(msg_, 5, text.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(msg_, 6, type, -1, SQLITE_TRANSIENT);
    if (caption) {
      sqlite3_bind_text(msg_, 7, id.c_str(), -1, SQLITE_TRANSIENT);
    } else {
      sqlite3_bind_null(msg_, 7);
    }
    sqlite3_bind_int(msg_, 8, outgoing ? 1 : 0);
    if (sqlite3_step(msg_) != SQLITE_DONE) std::abort();
    sqlite3_reset(msg_);
    if (!caption) return;
    const std::string name = id + ".jpg";
    sqlite3_bind_text(media_, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(media_, 2, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(media_, 3, caption, -1, SQLITE_TRANSIENT);
    if (sqlite3_step(media_) != SQLITE_DONE) std::abort();
    sqlite3_reset(media_);
  }

 private:
  sqlite3_stmt* msg_ = nullptr;
  sqlite3_stmt* media_ = nullptr;
};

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
