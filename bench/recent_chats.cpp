// The recent-chat list through RecentChatListBuilder, each against a baseline in the same run, on
// the database of bench_message_database.h (1M messages, 10k recent chats, five of them pinned):
// - the first page of 40 (a new builder each time) against RecentManager::getRecentsPage(0, 40);
// - a later page: the builder's next page after its first (read from a new builder, the first page
//   outside the timing, so each is read at the same depth) against getRecentsPage with the cursor
//   the builder holds then (the last unpinned chat's time and JID), also read right after the
//   first page;
// - the search by name over the 10k chats against getRecentsForSearch alone;
// - a server page of 40 rows whose partners are all unknown (36 one-to-one conversations with
//   received messages, 4 groups with messages the user sent), stored through getRecentChatFromApi
//   from the endpoint's answer (a stand-in answering on the main queue) to the completion on the
//   main queue, against raw inserts of the rows that path stored (read back once, renamed for
//   each page), one transaction per server row. The stream is usable and never answers: ours
//   reports the requests a page issued (profile fetches, participants requests, blocked lists).
// - the chat facade's whole list of the 10k chats, ChatManager::getRecentChatList, from the call to
//   its answer on the chat background queue (and, for reference, its synchronous form), against
//   RecentManager::getAllRecents alone.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bench_completion.h"
#include "bench_message_database.h"
#include "bench_online_stream.h"
#include "bench_process_cpu.h"
#include "bench_row_copy.h"
#include "database/qor_database_controller.h"
#include "database/recent_manager.h"
#include "history/recent_chat_list_state.h"
#include "model/json_any.h"
#include "model/json_fields.h"
#include "quorvane/chat_manager.h"
#include "quorvane/qor_defaults.h"
#include "quorvane/qor_helpers.h"
#include "quorvane/recent_chat_list_builder.h"

using namespace quorvane;
namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kLimit = 40;
constexpr int kGroupRows = 4;
const std::string kSearchTerm = "USER12";  // 111 of the 10k names, in another case

using Clock = std::chrono::steady_clock;

RecentManager& recents() { return QorDatabaseController::shared().recentManager(); }

const fs::path& benchFile() {
  static const fs::path file = [] {
    const fs::path path = qorbench::messageDatabase("qor-bench-recents");
    qorbench::onlineStream();
    QorDefaults::setChatHistoryEnabled(true);
    QorDefaults::setProfileIV("0123456789abcdef");
    return path;
  }();
  return file;
}

// The size of the builder's first or next page (the page itself stays in the answer).
std::size_t pageOf(RecentChatListBuilder& builder, bool first) {
  std::size_t size = 0;
  const auto count = [&](bool ok, std::optional<QorError>, ResultDict d) {
    if (const auto* list = d.data<std::vector<RecentChat>>(); ok && list) size = list->size();
  };
  if (first) {
    builder.loadRecentChatList(count);
  } else {
    builder.nextSetOfData(count);
  }
  return size;
}

void BM_FirstPage40_Builder(benchmark::State& state) {
  benchFile();
  for (auto _ : state) {
    RecentChatListBuilder builder{RecentChatListParams(kLimit)};
    if (pageOf(builder, true) != kLimit) state.SkipWithError("short page");
  }
}

void BM_FirstPage40_Baseline_GetRecentsPage(benchmark::State& state) {
  benchFile();
  for (auto _ : state) {
    auto page = recents().getRecentsPage(0, kLimit);
    benchmark::DoNotOptimize(page);
  }
}

void BM_LaterPage40_Builder(benchmark::State& state) {
  benchFile();
  for (auto _ : state) {
    RecentChatListBuilder builder{RecentChatListParams(kLimit)};
    pageOf(builder, true);
    const auto start = Clock::now();
    const std::size_t size = pageOf(builder, false);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    if (size != kLimit) state.SkipWithError("short page");
  }
}

void BM_LaterPage40_Baseline_GetRecentsPage(benchmark::State& state) {
  benchFile();
  for (auto _ : state) {
    // Right after the first page, as the builder reads it.
    const auto first = recents().getRecentsPage(0, kLimit);
    const RecentChat& last = first.back();  // unpinned: the first page is longer than the pins
    const auto start = Clock::now();
    auto page = recents().getRecentsPage(last.lastMessageTime, kLimit, last.jid);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    benchmark::DoNotOptimize(page);
  }
}

void BM_Search10k_Builder(benchmark::State& state) {
  benchFile();
  RecentChatListBuilder builder{RecentChatListParams(kLimit)};
  std::size_t found = 0;
  for (auto _ : state) {
    auto list = builder.getAllRecentChatForSearch(kSearchTerm);
    found = list.size();
    benchmark::DoNotOptimize(list);
  }
  state.counters["found"] = static_cast<double>(found);
}

void BM_Search10k_Baseline_GetRecentsForSearch(benchmark::State& state) {
  benchFile();
  for (auto _ : state) {
    auto list = recents().getRecentsForSearch();
    benchmark::DoNotOptimize(list);
  }
}

// ---------------------------------------------------------------- the whole list

void BM_RecentChatList10k_Baseline_GetAllRecents(benchmark::State& state) {
  benchFile();
  std::size_t size = 0;
  for (auto _ : state) {
    auto list = recents().getAllRecents();
    size = list.size();
    benchmark::DoNotOptimize(list);
  }
  state.counters["chats"] = static_cast<double>(size);
}

// Up to the answer on the chat background queue; the answer's list is freed there before the
// answer is reported, so inside the timing, as the baseline frees its own.
void BM_RecentChatList10k_ChatManager(benchmark::State& state) {
  benchFile();
  qorbench::Completion done;
  std::size_t size = 0;
  for (auto _ : state) {
    ChatManager::getRecentChatList([&](bool ok, std::optional<QorError>, ResultDict d) {
      const auto* list = d.data<std::vector<RecentChat>>();
      size = list ? list->size() : 0;
      const bool got = ok && list;
      d.remove("data");
      done.finish(got);
    });
    if (!done.wait()) state.SkipWithError("no list");
  }
  state.counters["chats"] = static_cast<double>(size);
}

void BM_RecentChatList10k_ChatManagerSynchronous(benchmark::State& state) {
  benchFile();
  for (auto _ : state) {
    auto list = ChatManager::getRecentChatList();
    benchmark::DoNotOptimize(list);
  }
}

// ---------------------------------------------------------------- a server page

// The "chat/recent" answer of a page whose partners are all new: every JID and message id holds
// `token`.
std::string serverPage(const std::string& token) {
  std::string list;
  for (int i = 0; i < kLimit; ++i) {
    const bool group = i >= kLimit - kGroupRows;
    const std::string partner = (group ? "grp" : "usr") + std::to_string(i) + token;
    char row[1024];
    std::snprintf(row, sizeof row,
                  R"({"message_id":"msg%d%s","message_type":"text","participant":"%s","participant_image":"",)"
                  R"("participant_name":"Name %d","participant_thumb_image":"","sent_time":"","to_user":"%s",)"
                  R"("to_user_image":"","to_user_name":"","chat_type":"%s","from_user":"%s","message":"hello %d",)"
                  R"("delivery_status":1,"message_time":%lld,"recall_status":0,"unread":%d,"archive_status":0,)"
                  R"("admin_blocked":0})",
                  i, token.c_str(), partner.c_str(), i, group ? partner.c_str() : "me",
                  group ? "groupchat" : "singlechat", group ? "me" : partner.c_str(), i,
                  static_cast<long long>(qorbench::kT0) + 10000000 + i, i % 3);
    list += (list.empty() ? "" : ",") + std::string(row);
  }
  return R"({"status":200,"message":"ok","data":{"chatList":[)" + list + R"(],"totalPages":50,"totalRecords":2000}})";
}

ResultDict answerDict(const std::string& json) {
  ResultDict out;
  const auto any = model::jsonToAny(model::parseJson(json));
  for (const auto& [k, v] : std::any_cast<const AnyDict&>(any)) out.set(k, v);
  return out;
}

std::string tokenOf(int n) {
  char text[16];
  std::snprintf(text, sizeof text, "pg%06d", n);
  return text;
}

int pagesStored = 0;

// Stores the page of `token` through the builder; false when it failed.
bool storePage(const std::string& token) {
  RecentChatListBuilder builder{RecentChatListParams(kLimit)};
  const ResultDict answer = answerDict(serverPage(token));
  {
    auto s = RecentChatListState::of(builder);
    std::lock_guard lock(s->mutex);
    s->fetchPage = [answer](std::int64_t, std::int64_t, QorCompletion completion) {
      executeOnMainThread([completion, answer] { completion(true, std::nullopt, answer); });
    };
  }
  qorbench::Completion done;
  builder.getRecentChatFromApi(2, kLimit, [&](bool ok, std::optional<QorError>, ResultDict) { done.finish(ok); });
  return done.wait();
}

// The rows the first stored page left in the database, for the baseline.
const std::vector<qorbench::StoredRow>& storedPageRows() {
  static const std::vector<qorbench::StoredRow> rows = [] {
    benchFile();
    if (!storePage(tokenOf(pagesStored++))) std::abort();
    sqlite3* db = nullptr;
    sqlite3_open(benchFile().c_str(), &db);
    std::vector<std::string> tables;
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'", -1,
                       &stmt, nullptr);
    while (sqlite3_step(stmt) == SQLITE_ROW) tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    sqlite3_finalize(stmt);
    std::vector<qorbench::StoredRow> out;
    for (const auto& table : tables) {
      auto found = qorbench::rowsContaining(db, {table.c_str()}, tokenOf(0));
      for (auto& row : found) out.push_back(std::move(row));
    }
    sqlite3_close(db);
    return out;
  }();
  return rows;
}

// Deletes every row a stored page left (each holds its page's token in a text column), so that the
// benchmarks of the 10k-chat list, interleaved with these at random, read the same 10k chats.
void removeStoredPages() {
  std::vector<std::pair<std::string, std::string>> columns;  // (table, column) holding the token
  for (const auto& row : storedPageRows()) {
    for (std::size_t c = 0; c < row.values.size(); ++c) {
      if (sqlite3_value_type(row.values[c]) != SQLITE_TEXT) continue;
      const std::string_view text(reinterpret_cast<const char*>(sqlite3_value_text(row.values[c])));
      const std::pair<std::string, std::string> key{row.table, row.columns[c]};
      if (text.find(tokenOf(0)) != std::string_view::npos &&
          std::find(columns.begin(), columns.end(), key) == columns.end())
        columns.push_back(key);
    }
  }
  sqlite3* db = nullptr;
  sqlite3_open(benchFile().c_str(), &db);
  sqlite3_busy_timeout(db, 10000);
  qorbench::exec(db, "BEGIN IMMEDIATE");
  for (const auto& [table, column] : columns)
    qorbench::exec(db, ("DELETE FROM \"" + table + "\" WHERE \"" + column +
                        "\" GLOB '*pg[0-9][0-9][0-9][0-9][0-9][0-9]*'").c_str());
  qorbench::exec(db, "COMMIT");
  sqlite3_close(db);
}

void BM_StoreServerPage40_UnknownPartners(benchmark::State& state) {
  storedPageRows();
  auto& stream = qorbench::onlineStream();
  qorbench::ProcessCpu cpu;
  double vcards = 0, participants = 0, blockLists = 0, blockedMe = 0;
  for (auto _ : state) {
    const std::string token = tokenOf(pagesStored++);
    stream.clear();
    cpu.start();
    const auto start = Clock::now();
    if (!storePage(token)) state.SkipWithError("page not stored");
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    cpu.stop();
    // The page's requests are sent from the page's queue before its answer.
    vcards += static_cast<double>(stream.count("vcard-temp"));
    participants += static_cast<double>(stream.count("get_participants"));
    blockLists += static_cast<double>(stream.count("urn:xmpp:blocking"));
    blockedMe += static_cast<double>(stream.count("blockedMe"));
  }
  cpu.report(state);
  const double pages = static_cast<double>(state.iterations());
  state.counters["vcard_requests"] = vcards / pages;
  state.counters["participants_requests"] = participants / pages;
  state.counters["blocklist_requests"] = blockLists / pages;
  state.counters["blockedme_requests"] = blockedMe / pages;
  removeStoredPages();
}

void BM_StoreServerPage40_Baseline_RawInserts(benchmark::State& state) {
  const auto& rows = storedPageRows();
  sqlite3* db = nullptr;
  sqlite3_open(benchFile().c_str(), &db);
  std::vector<sqlite3_stmt*> inserts;
  for (const auto& row : rows) inserts.push_back(qorbench::prepareInsert(db, row, "INSERT OR REPLACE"));
  // One transaction per server row: the rows naming the row's partner or message.
  std::vector<std::vector<std::size_t>> perServerRow(kLimit);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    int owner = 0;
    for (auto* v : rows[r].values) {
      if (sqlite3_value_type(v) != SQLITE_TEXT) continue;
      const std::string text(reinterpret_cast<const char*>(sqlite3_value_text(v)));
      int n = -1;
      if (std::sscanf(text.c_str(), "usr%d", &n) == 1 || std::sscanf(text.c_str(), "grp%d", &n) == 1 ||
          std::sscanf(text.c_str(), "msg%d", &n) == 1) {
        owner = n;
        break;
      }
    }
    perServerRow[static_cast<std::size_t>(owner)].push_back(r);
  }
  qorbench::ProcessCpu cpu;
  for (auto _ : state) {
    const std::string token = tokenOf(pagesStored++);
    cpu.start();
    const auto start = Clock::now();
    for (const auto& group : perServerRow) {
      qorbench::exec(db, "BEGIN");
      for (std::size_t r : group) {
        qorbench::insertRenamed(inserts[r], rows[r], tokenOf(0), token);
      }
      qorbench::exec(db, "COMMIT");
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    cpu.stop();
  }
  cpu.report(state);
  state.counters["rows"] = static_cast<double>(rows.size());
  for (auto* stmt : inserts) sqlite3_finalize(stmt);
  sqlite3_close(db);
  removeStoredPages();
}

}  // namespace

BENCHMARK(BM_FirstPage40_Baseline_GetRecentsPage)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FirstPage40_Builder)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LaterPage40_Baseline_GetRecentsPage)->Unit(benchmark::kMicrosecond)->UseManualTime();
BENCHMARK(BM_LaterPage40_Builder)->Unit(benchmark::kMicrosecond)->UseManualTime();
BENCHMARK(BM_Search10k_Baseline_GetRecentsForSearch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Search10k_Builder)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecentChatList10k_Baseline_GetAllRecents)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecentChatList10k_ChatManager)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RecentChatList10k_ChatManagerSynchronous)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoreServerPage40_Baseline_RawInserts)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2.0);
BENCHMARK(BM_StoreServerPage40_UnknownPartners)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2.0);
