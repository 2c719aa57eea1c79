// The unread separator's count: ChatManager::updateUnreadMessageCount for the 10,000th message of
// an unread run (the count of the messages after the separator, then the text rewritten), against
// a bare SQL COUNT of the same rows in the same run. Also the count made by listing the ids, as it
// was before the count query, to show what a run of unread messages cost per message.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_chat_database.h"
#include "database/message_manager.h"
#include "database/qor_database_controller.h"
#include "platform/locations.h"
#include "quorvane/chat_manager.h"
#include "quorvane/qor_constants.h"
#include "quorvane/qor_defaults.h"

using namespace quorvane;
using qorbench::exec;
namespace fs = std::filesystem;

namespace {

constexpr int kUnread = 10000;       // messages after the separator in the counted chat
constexpr int kOtherChats = 100;     // other chats, each with as many messages
const std::string kChat = "bob@chat.example";
constexpr double kT0 = 1.7e15;

const fs::path& benchFile() {
  static const fs::path file = [] {
    const fs::path path = qorbench::emptyChatDatabase("qor-bench-unread");
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    exec(db, "BEGIN");
    qorbench::insertContact(db, "bob@chat.example", "Bob");
    sqlite3_stmt* msg;
    sqlite3_prepare_v2(db,
                       "INSERT INTO Message (messageID, chatUserJid, senderJid, messageTime, isOutgoing, msgType, "
                       "textContent, msgStatus) VALUES (?1, ?2, ?2, ?3, 0, ?4, ?5, 5)",
                       -1, &msg, nullptr);
    auto add = [&](const std::string& id, const std::string& chat, double time, const char* type, const char* text) {
      sqlite3_bind_text(msg, 1, id.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(msg, 2, chat.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_double(msg, 3, time);
      sqlite3_bind_text(msg, 4, type, -1, SQLITE_STATIC);
      sqlite3_bind_text(msg, 5, text, -1, SQLITE_STATIC);
      if (sqlite3_step(msg) != SQLITE_DONE) std::abort();
      sqlite3_reset(msg);
    };
    add("M_bob", kChat, kT0 - 1, "notification", "1 UNREAD MESSAGE");
    for (int i = 0; i < kUnread; ++i) add("b" + std::to_string(i), kChat, kT0 + i * 1000.0, "text", "hello");
    for (int c = 0; c < kOtherChats; ++c) {
      const std::string chat = "user" + std::to_string(c) + "@chat.example";
      for (int i = 0; i < kUnread; ++i)
        add("u" + std::to_string(c) + "_" + std::to_string(i), chat, kT0 + i * 1000.0, "text", "hi");
    }
    sqlite3_finalize(msg);
    exec(db, "COMMIT");
    sqlite3_close(db);
    return path;
  }();
  return file;
}

void BM_UpdateUnreadMessageCount(benchmark::State& state) {
  benchFile();
  for (auto _ : state) ChatManager::updateUnreadMessageCount(kChat);
}

void BM_UpdateUnreadMessageCount_Baseline_BareCount(benchmark::State& state) {
  sqlite3* db = nullptr;
  sqlite3_open(benchFile().c_str(), &db);
  sqlite3_stmt* stmt;
  sqlite3_prepare_v2(db,
                     "SELECT COUNT(*) FROM Message WHERE chatUserJid = ?1 AND messageTime > ?2 AND "
                     "msgType <> 'notification'",
                     -1, &stmt, nullptr);
  for (auto _ : state) {
    sqlite3_bind_text(stmt, 1, kChat.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_double(stmt, 2, kT0 - 1);
    sqlite3_step(stmt);
    benchmark::DoNotOptimize(sqlite3_column_int64(stmt, 0));
    sqlite3_reset(stmt);
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}

// What counting cost when the ids were listed (kept for comparison).
void BM_UnreadCountByListingIds(benchmark::State& state) {
  benchFile();
  auto& store = QorDatabaseController::shared().messageManager();
  for (auto _ : state) benchmark::DoNotOptimize(store.getUnreadMessages(kChat, "M_bob").size());
}

}  // namespace

BENCHMARK(BM_UpdateUnreadMessageCount)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UpdateUnreadMessageCount_Baseline_BareCount)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UnreadCountByListingIds)->Unit(benchmark::kMicrosecond);
