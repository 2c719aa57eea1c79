// The message, recent-chat and receipt stores on a database of 1M messages (100k of them in one
// chat) and 10k recent chats. Each store call is measured against the bare SQL that selects (or
// writes) the same rows in the same run.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "database/database_configuration.h"
#include "bench_chat_database.h"
#include "bench_message_database.h"
#include "database/message_manager.h"
#include "database/qor_database_controller.h"
#include "database/receipts_manager.h"
#include "database/recent_manager.h"
#include "platform/locations.h"
#include "quorvane/qor_constants.h"
#include "quorvane/qor_defaults.h"

using namespace quorvane;
using qorbench::exec;
namespace fs = std::filesystem;

namespace {

using qorbench::kChats;
using qorbench::kMessages;
using qorbench::kPageChat;
using qorbench::kPageChatMessages;
using qorbench::kT0;

const fs::path& benchFile() { return qorbench::messageDatabase("qor-bench-store"); }

MessageManager& messages() {
  benchFile();
  return QorDatabaseController::shared().messageManager();
}

// The bare read of n rows by one indexed query, with its statement prepared once.
void bareQuery(benchmark::State& state, const char* sql, const std::function<void(sqlite3_stmt*)>& bind) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(benchFile().c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) std::abort();
  for (auto _ : state) {
    bind(stmt);
    std::int64_t rows = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      for (int c = 0; c < sqlite3_column_count(stmt); ++c) benchmark::DoNotOptimize(sqlite3_column_text(stmt, c));
      ++rows;
    }
    sqlite3_reset(stmt);
    benchmark::DoNotOptimize(rows);
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}

constexpr double kMiddle = kT0 + (kPageChatMessages / 2) * 1000.0;

void BM_Page_First(benchmark::State& state) {
  auto& store = messages();
  FetchMessageListParams p(kPageChat, "", 0, false, 50, false);
  for (auto _ : state) benchmark::DoNotOptimize(store.getMessages(p, true));
}
void BM_Page_Next(benchmark::State& state) {
  auto& store = messages();
  FetchMessageListParams p(kPageChat, "", kMiddle, true, 50, false);
  for (auto _ : state) benchmark::DoNotOptimize(store.getMessages(p, true));
}
void BM_Page_Previous(benchmark::State& state) {
  auto& store = messages();
  FetchMessageListParams p(kPageChat, "", kMiddle, true, 50, false);
  for (auto _ : state) benchmark::DoNotOptimize(store.getMessages(p, false));
}
void BM_Page_Baseline_BareIndexedQuery(benchmark::State& state) {
  bareQuery(state,
            "SELECT rowid, * FROM Message WHERE chatUserJid = ?1 AND isDeleted = 0 AND messageTime >= ?2 "
            "ORDER BY messageTime, rowid LIMIT 50",
            [](sqlite3_stmt* s) {
              sqlite3_bind_text(s, 1, kPageChat.c_str(), -1, SQLITE_STATIC);
              sqlite3_bind_double(s, 2, kMiddle);
            });
}

void BM_RecentFirstPage(benchmark::State& state) {
  benchFile();
  auto& store = QorDatabaseController::shared().recentManager();
  for (auto _ : state) benchmark::DoNotOptimize(store.getRecentsPage(0, 50));
}
void BM_RecentFirstPage_Baseline_BareIndexedQuery(benchmark::State& state) {
  bareQuery(state,
            "SELECT rowid, * FROM Recent WHERE isArchive = 0 ORDER BY pinnedTime DESC, time DESC, jid LIMIT 50",
            [](sqlite3_stmt*) {});
}
// The same rows a recent-chat record is built from: the recent row with its contact, card and
// last message, in one indexed join.
void BM_RecentFirstPage_Baseline_JoinedRows(benchmark::State& state) {
  bareQuery(state,
            "SELECT r.rowid, r.*, c.*, v.*, m.* FROM (SELECT rowid, * FROM Recent WHERE isArchive = 0 "
            "ORDER BY pinnedTime DESC, time DESC, jid LIMIT 50) AS r LEFT JOIN Contact c ON c.jid = r.contact "
            "LEFT JOIN Vcard v ON v.jid = c.vcard LEFT JOIN Message m ON m.messageID = r.lastMessage",
            [](sqlite3_stmt*) {});
}

void BM_Search(benchmark::State& state) {
  auto& store = messages();
  for (auto _ : state) benchmark::DoNotOptimize(store.searchMessage("needle"));
}
void BM_Search_Baseline_BareLike(benchmark::State& state) {
  bareQuery(state,
            "SELECT rowid, * FROM Message WHERE isDeleted = 0 AND isRecalled = 0 AND msgType <> 'notification' AND "
            "(textContent LIKE '%needle%' OR (mediaMessage IS NOT NULL AND EXISTS (SELECT 1 FROM MediaMessage m WHERE "
            "m.messageID = Message.mediaMessage AND m.caption LIKE '%needle%'))) ORDER BY messageTime DESC, rowid",
            [](sqlite3_stmt*) {});
}

// Saving a received message with its owed receipt and recent row; and a sent group message with
// the receipt rows of 300 members.
void BM_SaveReceivedOneToOne(benchmark::State& state) {
  auto& store = messages();
  auto& receipts = QorDatabaseController::shared().receiptsManager();
  auto& recents = QorDatabaseController::shared().recentManager();
  static std::int64_t n = 0;  // counts on across runs: every iteration saves a new message
  for (auto _ : state) {
    Message m;
    m.messageID = "bench-in-" + std::to_string(state.thread_index()) + "-" + std::to_string(n++);
    m.chatUserJid = "user1@chat.example";
    m.senderJid = *m.chatUserJid;
    m.messageTime = kT0 + 2e9 + static_cast<double>(n);
    if (!store.saveMessage(m)) std::abort();
    receipts.addOfflineReceiptsForReceivedMessage(*m.messageID, *m.chatUserJid, m.senderJid);
    recents.saveRecent(*m.messageID, *m.chatUserJid, 0, true, true);
  }
}
// The same writes with prepared statements: the message, its owed receipt and the recent row, each
// in its own transaction as the stores commit them.
void BM_SaveReceivedOneToOne_Baseline_RawInserts(benchmark::State& state) {
  benchFile();
  sqlite3* db = nullptr;
  sqlite3_open(benchFile().c_str(), &db);
  exec(db, "PRAGMA synchronous = FULL");
  sqlite3_busy_timeout(db, 15000);
  sqlite3_stmt* msg;
  sqlite3_stmt* owed;
  sqlite3_stmt* recent;
  sqlite3_prepare_v2(db,
                     "INSERT INTO Message (messageID, chatUserJid, senderJid, messageTime) "
                     "VALUES (?1, 'user2@chat.example', 'user2@chat.example', ?2)",
                     -1, &msg, nullptr);
  sqlite3_prepare_v2(db,
                     "INSERT OR REPLACE INTO OfflineReceipt (messageId, chatJid, senderJid, currentStatus) "
                     "VALUES (?1, 'user2@chat.example', 'user2@chat.example', 3)",
                     -1, &owed, nullptr);
  sqlite3_prepare_v2(db,
                     "UPDATE Recent SET lastMessage = ?1, time = ?2, unreadCount = unreadCount + 1 "
                     "WHERE jid = 'user2@chat.example'",
                     -1, &recent, nullptr);
  static std::int64_t n = 0;  // as ours: a new message every iteration
  for (auto _ : state) {
    std::string id = "raw-in-" + std::to_string(n++);
    double time = kT0 + 3e9 + static_cast<double>(n);
    for (sqlite3_stmt* s : {msg, owed, recent}) {
      exec(db, "BEGIN IMMEDIATE");
      sqlite3_bind_text(s, 1, id.c_str(), -1, SQLITE_TRANSIENT);
      if (s != owed) sqlite3_bind_double(s, 2, time);
      if (sqlite3_step(s) != SQLITE_DONE) std::abort();
      sqlite3_reset(s);
      exec(db, "COMMIT");
    }
  }
  for (sqlite3_stmt* s : {msg, owed, recent}) sqlite3_finalize(s);
  sqlite3_close(db);
}

void BM_SaveGroupMessage300Receipts(benchmark::State& state) {
  auto& store = messages();
  auto& receipts = QorDatabaseController::shared().receiptsManager();
  std::vector<std::string> members;
  for (int i = 0; i < 300; ++i) members.push_back("member" + std::to_string(i) + "@chat.example");
  // Constructed once (the constructor reads two settings, the caller's cost, not the store's).
  Message base;
  base.chatUserJid = "group1@mix.chat.example";
  base.type = "groupchat";
  static std::int64_t n = 0;  // counts on across runs: every iteration saves a new message
  for (auto _ : state) {
    Message m = base;
    m.messageID = "bench-group-" + std::to_string(n++);
    if (!store.saveMessage(m)) std::abort();
    receipts.addReceiptsForTheMessage(*m.messageID, members, MessageStatus::sent, kT0);
  }
}
void BM_SaveGroupMessage300Receipts_Baseline_RawInserts(benchmark::State& state) {
  benchFile();
  sqlite3* db = nullptr;
  sqlite3_open(benchFile().c_str(), &db);
  exec(db, "PRAGMA synchronous = FULL");
  sqlite3_busy_timeout(db, 15000);
  sqlite3_stmt* msg;
  sqlite3_stmt* rec;
  sqlite3_prepare_v2(db, "INSERT INTO Message (messageID, chatUserJid, type) VALUES (?1, 'group2@mix.chat.example', 'groupchat')",
                     -1, &msg, nullptr);
  sqlite3_prepare_v2(db, "INSERT INTO Receipt (receiptId, userJid, messageId, sentTime) VALUES (?1, ?2, ?3, ?4)", -1,
                     &rec, nullptr);
  static std::int64_t n = 0;  // as ours: a new message and new receipt keys every iteration
  // Receipt keys of the store's length and order: 32 hexadecimal digits, each above the last (the
  // store's time-ordered keys), so the key index grows at its right edge as ours does.
  static std::uint64_t key = 0;
  char rid[33];
  for (auto _ : state) {
    std::string id = "raw-group-" + std::to_string(n++);
    exec(db, "BEGIN IMMEDIATE");
    sqlite3_bind_text(msg, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(msg) != SQLITE_DONE) std::abort();
    sqlite3_reset(msg);
    exec(db, "COMMIT");
    exec(db, "BEGIN IMMEDIATE");
    for (int i = 0; i < 300; ++i) {
      std::snprintf(rid, sizeof rid, "%032llx", static_cast<unsigned long long>(key++));
      std::string user = "member" + std::to_string(i) + "@chat.example";
      sqlite3_bind_text(rec, 1, rid, -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(rec, 2, user.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(rec, 3, id.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_double(rec, 4, kT0);
      if (sqlite3_step(rec) != SQLITE_DONE) std::abort();
      sqlite3_reset(rec);
    }
    exec(db, "COMMIT");
  }
  sqlite3_finalize(msg);
  sqlite3_finalize(rec);
  sqlite3_close(db);
}

}  // namespace

BENCHMARK(BM_Page_Baseline_BareIndexedQuery);
BENCHMARK(BM_Page_First);
BENCHMARK(BM_Page_Next);
BENCHMARK(BM_Page_Previous);
BENCHMARK(BM_RecentFirstPage_Baseline_BareIndexedQuery);
BENCHMARK(BM_RecentFirstPage_Baseline_JoinedRows);
BENCHMARK(BM_RecentFirstPage);
BENCHMARK(BM_Search_Baseline_BareLike)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Search)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveGroupMessage300Receipts_Baseline_RawInserts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveGroupMessage300Receipts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveReceivedOneToOne_Baseline_RawInserts)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SaveReceivedOneToOne)->Unit(benchmark::kMicrosecond);
