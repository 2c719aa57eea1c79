// Paging a chat through FetchMessageListQuery and storing server history pages, on the database of
// 1M messages (100k in the paged chat) of bench_message_database.h.
// - The first page and an older page of 50 through the query (chat history off: the store
//   alone), against MessageManager::getMessages with the parameters the query hands it.
// - A server page of 50 rows from the endpoint's answer to the host's answer: stored on
//   "chatHistoryQueue" by HistoryRowWriter, then answered on the main queue, as getMessagesFromAPI
//   does; one-to-one (sent rows delivered and read by the peer, a fifth of the rows with a media
//   part) and a group of 200 stored members (sent rows delivered to 20 members and read by 10).
//   The counter main_busy_us is the time the main queue spends on the page. Baseline: raw SQL
//   inserts of the very rows the writer stored for the same page (read back once, message ids and
//   receipt keys renamed), one transaction per message as the writer commits them.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "bench_chat_database.h"
#include "bench_message_database.h"
#include "bench_row_copy.h"
#include "database/message_manager.h"
#include "database/qor_database_controller.h"
#include "history/chat_history_queue.h"
#include "history/history_row_writer.h"
#include "model/json_any.h"
#include "quorvane/fetch_message_list_query.h"
#include "quorvane/qor_helpers.h"

using namespace quorvane;
using qorbench::kPageChat;
using Json = model::Json;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kPage = 50;
constexpr int kGroupMembers = 200;
constexpr int kDeliveredTo = 20;
constexpr int kReadBy = 10;
const std::string kPeer = "peer";
const std::string kPeerJid = "peer@chat.example";
const std::string kGroup = "grp";
const std::string kGroupJid = "grp@mix.chat.example";
const HistoryPageContext kOneToOne{ChatType::singleChat, kPeer};
const HistoryPageContext kGroupContext{ChatType::groupChat, kGroup};

std::string memberId(int i) { return "member" + std::to_string(i); }

// The 1M-message database plus the history peers: a one-to-one contact and a group of 200
// members (the user among them).
MessageManager& messages() {
  static bool ready = [] {
    const auto& path = qorbench::messageDatabase("qor-bench-paging");
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    qorbench::insertContact(db, kPeerJid, "Peer");
    qorbench::insertContact(db, kGroupJid, "Group");
    qorbench::exec(db, ("UPDATE Contact SET type = 'groupchat' WHERE jid = '" + kGroupJid + "'").c_str());
    qorbench::exec(db, "BEGIN");
    for (int i = 0; i < kGroupMembers; ++i) {
      const std::string jid = i == 0 ? std::string("me@chat.example") : memberId(i) + "@chat.example";
      if (i > 0) qorbench::insertContact(db, jid, memberId(i));
      sqlite3_stmt* stmt = nullptr;
      sqlite3_prepare_v2(db, "INSERT INTO GroupMember (groupMemberId, groupJid, memberJid) VALUES (?1, ?2, ?3)", -1,
                         &stmt, nullptr);
      const std::string key = jid + kGroupJid;
      sqlite3_bind_text(stmt, 1, key.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(stmt, 2, kGroupJid.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(stmt, 3, jid.c_str(), -1, SQLITE_TRANSIENT);
      if (sqlite3_step(stmt) != SQLITE_DONE) std::abort();
      sqlite3_finalize(stmt);
    }
    qorbench::exec(db, "COMMIT");
    sqlite3_close(db);
    return true;
  }();
  benchmark::DoNotOptimize(ready);
  return QorDatabaseController::shared().messageManager();
}

// ---- Paging -------------------------------------------------------------------------------------

const FetchMessageListParams kFirstPage(kPageChat, "", 0, false, kPage, false);

void BM_FirstPage_Query(benchmark::State& state) {
  messages();
  std::size_t rows = 0;
  for (auto _ : state) {
    FetchMessageListQuery query(kFirstPage);
    query.loadMessages([&](bool ok, std::optional<QorError>, ResultDict answer) {
      const auto* page = answer.get<std::vector<ChatMessage>>("data");
      if (!ok || !page) std::abort();
      rows = page->size();
    });
  }
  state.counters["rows"] = static_cast<double>(rows);
}

void BM_FirstPage_Baseline_GetMessages(benchmark::State& state) {
  auto& store = messages();
  std::size_t rows = 0;
  for (auto _ : state) {
    auto page = store.getMessages(kFirstPage, true);
    rows = page.size();
    benchmark::DoNotOptimize(page);
  }
  state.counters["rows"] = static_cast<double>(rows);
}

// The older page follows the first page; each iteration starts a fresh query (its first page
// outside the timing), so every older page is read at the same depth.
void BM_OlderPage_Query(benchmark::State& state) {
  messages();
  std::size_t rows = 0;
  for (auto _ : state) {
    FetchMessageListQuery query(kFirstPage);
    query.loadMessages([](bool, std::optional<QorError>, ResultDict) {});
    const auto start = Clock::now();
    query.loadPreviousMessages([&](bool ok, std::optional<QorError>, ResultDict answer) {
      const auto* page = answer.get<std::vector<ChatMessage>>("data");
      if (!ok || !page) std::abort();
      rows = page->size();
    });
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
  state.counters["rows"] = static_cast<double>(rows);
}

void BM_OlderPage_Baseline_GetMessages(benchmark::State& state) {
  auto& store = messages();
  const auto first = store.getMessages(kFirstPage, true);
  if (first.empty()) std::abort();
  // What the query hands the store for its older page.
  const FetchMessageListParams older(kPageChat, first.front().messageId, first.front().messageSentTime,
                                     kFirstPage.exclude, kPage, false);
  std::size_t rows = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto page = store.getMessages(older, false);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    rows = page.size();
    benchmark::DoNotOptimize(page);
  }
  state.counters["rows"] = static_cast<double>(rows);
}

// ---- Storing a server page ----------------------------------------------------------------------

Json userInfo(const std::string& user, std::int64_t time) {
  return Json{{"userid", user}, {"username", ""}, {"image", ""}, {"thumb_image", ""}, {"timestamp", ""},
              {"epoch_timestamp", time}};
}

// A server page of 50 rows whose message ids start with `prefix`. Even rows are sent by the user
// (delivered and read info), odd ones received; every fifth row is an image.
ResultDict serverPage(const std::string& prefix, bool group) {
  Json rows = Json::array();
  for (int i = 0; i < kPage; ++i) {
    const std::string id = prefix + std::to_string(i);
    const bool mine = i % 2 == 0;
    const std::int64_t time = 1700000000000000 + i * 1000;
    Json row{{"message_id", id},
             {"from_user", mine ? "me" : (group ? memberId(1 + i % (kGroupMembers - 1)) : kPeer)},
             {"to_user", group ? kGroup : (mine ? kPeer : "me")},
             {"message_type", "text"},
             {"message", "history message " + id},
             {"recall_status", 0},
             {"starred_status", 0},
             {"deleted_status", 0},
             {"epoch_timestamp", time}};
    Json delivered = Json::array(), read = Json::array();
    if (mine) {
      if (group) {
        for (int m = 1; m <= kDeliveredTo; ++m) delivered.push_back(userInfo(memberId(m), time + 10));
        for (int m = 1; m <= kReadBy; ++m) read.push_back(userInfo(memberId(m), time + 20));
      } else {
        delivered.push_back(userInfo(kPeer, time + 10));
        read.push_back(userInfo(kPeer, time + 20));
      }
    }
    row["delivery_and_read_info"] = Json::array({{{"delivered", delivered}, {"read", read}}});
    if (i % 5 == 0) {
      row["message_type"] = "image";
      row["media"] = {{"msg_id", id},         {"file_url", "tok-" + id}, {"file_key", "k"},     {"file_name", id + ".jpg"},
                      {"file_size", 12345},   {"duration", 0},           {"caption", "caption"}, {"thumb_image", ""},
                      {"local_path", ""},     {"audio_type", ""},        {"is_downloaded", 0},  {"is_uploading", 0},
                      {"web_width", 640},     {"web_height", 480},       {"android_width", 640}, {"android_height", 480},
                      {"original_width", 640}, {"original_height", 480}};
    }
    rows.push_back(std::move(row));
  }
  return model::resultFromJson(
      Json{{"status", 200}, {"message", "ok"}, {"data", {{"chatList", rows}, {"totalCount", 100000}}}});
}

// One page from the endpoint's answer to the host's answer: stored on the history queue, answered
// on the main queue. Returns the whole time and sets the main queue's busy time.
double storePage(const ResultDict& page, const HistoryPageContext& context, double& mainBusy) {
  std::mutex mutex;
  std::condition_variable cv;
  bool answered = false;
  Clock::time_point end, mainStart, mainEnd;
  const auto start = Clock::now();
  chatHistoryQueue().async([&] {
    HistoryRowWriter::storeHistoryPage(true, std::nullopt, page, context,
                                       [&](bool success, std::optional<QorError> e, ResultDict r) {
                                         executeOnMainThread([&, success, e, r] {
                                           const auto at = Clock::now();
                                           // The host's completion.
                                           benchmark::DoNotOptimize(success);
                                           benchmark::DoNotOptimize(r);
                                           std::lock_guard lock(mutex);
                                           mainStart = at;
                                           end = mainEnd = Clock::now();
                                           answered = true;
                                           cv.notify_one();
                                         });
                                       });
  });
  std::unique_lock lock(mutex);
  cv.wait(lock, [&] { return answered; });
  mainBusy = std::chrono::duration<double>(mainEnd - mainStart).count();
  return std::chrono::duration<double>(end - start).count();
}

void storeServerPage(benchmark::State& state, const HistoryPageContext& context, bool group) {
  messages();
  static int page = 0;
  double busy = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const auto answer = serverPage("s" + std::to_string(page++) + "-", group);
    state.ResumeTiming();
    double mainBusy = 0;
    state.SetIterationTime(storePage(answer, context, mainBusy));
    busy += mainBusy;
  }
  state.counters["main_busy_us"] = benchmark::Counter(busy * 1e6, benchmark::Counter::kAvgIterations);
}

void BM_StoreServerPage_OneToOne(benchmark::State& state) { storeServerPage(state, kOneToOne, false); }
void BM_StoreServerPage_Group200(benchmark::State& state) { storeServerPage(state, kGroupContext, true); }

using qorbench::StoredRow;

// The rows one page leaves in the tables it writes, read back after the writer stored it.
std::vector<StoredRow> rowsOfTemplate(sqlite3* db, const std::string& prefix, bool group) {
  chatHistoryQueue().sync([&] {
    HistoryRowWriter::storeHistoryPage(true, std::nullopt, serverPage(prefix, group),
                                       group ? kGroupContext : kOneToOne, [](bool ok, std::optional<QorError>, ResultDict) {
                                         if (!ok) std::abort();
                                       });
  });
  return qorbench::rowsContaining(db, {"Message", "MediaMessage", "Receipt", "OfflineReceipt"}, prefix);
}

// The message id a stored row belongs to (the template id it contains), for the per-message
// transactions.
std::string messageOf(const StoredRow& row, const std::string& prefix) {
  for (auto* v : row.values) {
    if (sqlite3_value_type(v) != SQLITE_TEXT) continue;
    std::string text(reinterpret_cast<const char*>(sqlite3_value_text(v)));
    const auto at = text.find(prefix);
    if (at == std::string::npos) continue;
    auto end = at + prefix.size();
    while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
    return text.substr(at, end - at);
  }
  return {};
}

void rawInsertPage(benchmark::State& state, bool group) {
  const auto& path = qorbench::messageDatabase("qor-bench-paging");
  messages();
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_busy_timeout(db, 5000);
  const std::string prefix = group ? "tplg-" : "tplo-";
  auto rows = rowsOfTemplate(db, prefix, group);
  // One prepared insert per table, the rows in page order grouped by message.
  std::vector<sqlite3_stmt*> inserts;
  std::vector<std::string> messageIds;
  for (const auto& row : rows) {
    inserts.push_back(qorbench::prepareInsert(db, row));
    messageIds.push_back(messageOf(row, prefix));
  }
  std::vector<std::size_t> order(rows.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](auto a, auto b) {
    return std::stoi(messageIds[a].substr(prefix.size())) < std::stoi(messageIds[b].substr(prefix.size()));
  });
  sqlite3_stmt* begin = nullptr;
  sqlite3_stmt* commit = nullptr;
  sqlite3_prepare_v2(db, "BEGIN", -1, &begin, nullptr);
  sqlite3_prepare_v2(db, "COMMIT", -1, &commit, nullptr);
  static int page = 0;
  for (auto _ : state) {
    const std::string renamed = "r" + std::to_string(page++) + (group ? "g-" : "o-");
    std::string current;
    for (std::size_t k : order) {
      if (messageIds[k] != current) {
        if (!current.empty()) {
          sqlite3_step(commit);
          sqlite3_reset(commit);
        }
        current = messageIds[k];
        sqlite3_step(begin);
        sqlite3_reset(begin);
      }
      sqlite3_stmt* stmt = inserts[k];
      const auto& row = rows[k];
      qorbench::bindRenamed(stmt, row, prefix, renamed);
      if (sqlite3_step(stmt) != SQLITE_DONE) {
        state.SkipWithError(sqlite3_errmsg(db));
        break;
      }
      sqlite3_reset(stmt);
    }
    sqlite3_step(commit);
    sqlite3_reset(commit);
  }
  state.counters["rows"] = static_cast<double>(rows.size());
  for (auto* stmt : inserts) sqlite3_finalize(stmt);
  sqlite3_finalize(begin);
  sqlite3_finalize(commit);
  qorbench::freeRows(rows);
  sqlite3_close(db);
}

void BM_StoreServerPage_OneToOne_Baseline_RawInserts(benchmark::State& state) { rawInsertPage(state, false); }
void BM_StoreServerPage_Group200_Baseline_RawInserts(benchmark::State& state) { rawInsertPage(state, true); }

}  // namespace

BENCHMARK(BM_FirstPage_Baseline_GetMessages)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FirstPage_Query)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OlderPage_Baseline_GetMessages)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OlderPage_Query)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StoreServerPage_OneToOne_Baseline_RawInserts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoreServerPage_OneToOne)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoreServerPage_Group200_Baseline_RawInserts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoreServerPage_Group200)->UseManualTime()->Unit(benchmark::kMillisecond);
