// The call history against bare SQLite on the same files, in the same run:
// - getAllCallLogs() over 10,000 rows (half group calls of 6 participants) with 2,000 roster
//   contacts, against reading those rows newest first plus one query of the roster contacts they
//   name (with their cards). Goal: within 2x.
// - saveCallLog() of a stored call id, against one bare INSERT ... ON CONFLICT DO UPDATE of the
//   same six columns. Goal: within 1.5x.
// - A server list page of 50 new calls with known peers handled (parsed, looked up, merged in one
//   transaction, peers checked, every log read back) on a history of 200 calls, against the same
//   50 bare upserts in one transaction plus getAllCallLogs(). Goal: within 2x.
// Files live in /dev/shm when it exists, so the figures show the code's cost rather than the
// disk's flush time.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "bench_files.h"
#include "calls/system/call_database_controller.h"
#include "calls/system/call_log_sync.h"
#include "calls/system/realm_call_log.h"
#include "database/database_instance.h"
#include "database/qor_database_controller.h"
#include "database/stored_rows.h"
#include "platform/locations.h"
#include "quorvane/call_log_manager.h"
#include "quorvane/qor_constants.h"
#include "quorvane/qor_defaults.h"

using namespace quorvane;
namespace fs = std::filesystem;

namespace {

// The first kGroups of the kContacts roster entries are groups, so the roster holds 50 groups and
// 1,950 people. The size checks in the benchmarks rely on exactly kRows stored calls.
constexpr int kRows = 10000, kContacts = 2000, kGroups = 50;
const std::string kDomain = "example.com";
const std::string kMe = "me@" + kDomain;

std::string user(int i) { return "u" + std::to_string(i % kContacts) + "@" + kDomain; }
std::string group(int i) { return "g" + std::to_string(i % kGroups) + "@mix." + kDomain; }

// Callers join file names to this again and again to find the same databases, so it has to give
// one folder for the whole run.
fs::path benchDir() { return qorbench::memoryScratchDir("qor-calllog-bench"); }

// The roster (2,000 contacts, 50 of them groups) and 10,000 call logs, made once.
void prepare() {
  // A static local initialised by a lambda: the first caller builds both databases and later calls
  // return at once, so each benchmark can call prepare() without knowing which one runs first.
  static const bool done = [] {
    platform::Locations::setDeviceRoot(benchDir() / "device");
    QorConstants::setSuiteName("");
    QorDefaults::setXmppDomain(kDomain);
    QorDefaults::setMyJid(kMe);
    // Both locations are set before the instances below are opened, so the rows land in the files
    // that Raw later opens by path.
    QorDatabaseController::shared().setFileLocationForTesting(benchDir() / "chat.sqlite");
    CallDatabaseController::shared().setFileLocationForTesting(benchDir() / "calls.sqlite");
    auto chat = QorDatabaseController::getDatabaseInstance();
    auto calls = CallDatabaseController::openInstance();
    if (!chat || !calls) std::abort();
    chat->writeData([&] {
      for (int i = 0; i < kContacts; ++i) {
        const std::string jid = i < kGroups ? group(i) : user(i);
        auto [card, privacy] = Vcard::create(jid);
        card.name = "Name " + std::to_string(i);
        Contact c;
        c.jid = jid;
        c.activeType = "live";
        c.type = i < kGroups ? "groupchat" : "singlechat";
        // The card's key. The raw baseline joins Vcard to Contact on this value, so it must equal
        // the jid the card was created with.
        c.vcard = jid;
        chat->addOrUpdate(privacy);
        chat->addOrUpdate(card);
        chat->addOrUpdate(c);
      }
    });
    calls->writeData([&] {
      for (int i = 0; i < kRows; ++i) {
        RealmCallLog r;
        r.callId = "call" + std::to_string(i);
        // 7 shares no factor with 2,000, so 2,000 consecutive rows name each user once as caller,
        // and the 10,000 rows go round five times.
        r.fromUser = user(i * 7);
        r.toUser = kMe;
        r.callerDevice = "ios";
        r.callType = i % 3 ? "audio" : "video";
        // Rising by one per row, so no two calls tie and newest first means the last row inserted
        // comes first. Whole numbers of this size are exact in a double.
        r.callTime = 1e15 + i;
        r.callState = "IncomingCall";
        // Odd rows are group calls: the caller plus five others at steps of 13. Row 1 is u7
        // calling u20, u33, u46, u59 and u72 in g1. As only odd rows name a group, 25 of the 50
        // groups occur in the history.
        if (i % 2) {
          r.callMode = "onetomany";
          r.groupId = group(i);
          std::string list;
          for (int k = 1; k <= 5; ++k) {
            if (k > 1) list += ",";
            list += user(i * 7 + k * 13);
          }
          r.userList = list;
        } else {
          r.callMode = "onetoone";
          r.userList = kMe;
        }
        calls->add(r);
      }
    });
    return true;
  }();
  (void)done;
}

// A second connection to a file the library also has open. It owns the handle and closes it in the
// destructor, so pass it by reference and do not copy it.
struct Raw {
  explicit Raw(const fs::path& file) {
    // Without SQLITE_OPEN_CREATE a missing file is an error, so prepare() or pageFile() must have
    // run first. NOMUTEX leaves out the connection's own locking: one thread at a time may use it.
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
      std::abort();
    }
    // Waits up to 15 seconds for a lock held by the library's connection instead of failing at
    // once.
    sqlite3_busy_timeout(db, 15000);
    // This setting belongs to the connection and is not stored in the file, so each Raw has to ask
    // for it again.
    sqlite3_exec(db, "PRAGMA synchronous = FULL", nullptr, nullptr, nullptr);
  }
  ~Raw() { sqlite3_close_v2(db); }
  // The caller finalizes the statement.
  sqlite3_stmt* prepare(const char* sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) std::abort();
    return s;
  }
  sqlite3* db = nullptr;
};

// Keeps NULL (nullopt) apart from an empty string, and copies the bytes because SQLite's pointer
// is only good until the next step or reset.
std::optional<std::string> optText(sqlite3_stmt* s, int c) {
  if (sqlite3_column_type(s, c) == SQLITE_NULL) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, c)), sqlite3_column_bytes(s, c));
}

// The rows newest first (every column read), then the contacts and cards of every JID they name.
void BM_Baseline_RawCallLogsAndContacts(benchmark::State& state) {
  prepare();
  Raw calls(benchDir() / "calls.sqlite");
  Raw chat(benchDir() / "chat.sqlite");
  sqlite3_stmt* rows = calls.prepare(
      "SELECT rowid, callId, fromUser, toUser, callerDevice, callType, callTime, startTime, endTime, callState, "
      "callMode, userList, sessionStatus, groupId, customData, isLogSync FROM RealmCallLog "
      "ORDER BY callTime DESC, rowid");
  // The names go in as one JSON array, so a single prepared statement serves a list of any length.
  // The LEFT JOIN keeps a contact that has no card.
  sqlite3_stmt* contacts = chat.prepare(
      "SELECT c.jid, c.type, c.activeType, v.name, v.nickName, v.imageId, v.status FROM Contact c "
      "LEFT JOIN Vcard v ON v.jid = c.vcard WHERE c.jid IN (SELECT value FROM json_each(?1))");
  for (auto _ : state) {
    std::vector<RealmCallLog> read;
    // The set drops repeats: the freshly prepared rows name 2,000 users, 25 groups and kMe, so
    // 2,026 names are looked up rather than one per mention.
    std::set<std::string> jids;
    while (sqlite3_step(rows) == SQLITE_ROW) {
      RealmCallLog& r = read.emplace_back();
      r.callId = optText(rows, 1);
      r.fromUser = optText(rows, 2);
      r.toUser = optText(rows, 3);
      r.callerDevice = optText(rows, 4);
      r.callType = optText(rows, 5);
      r.callTime = sqlite3_column_double(rows, 6);
      r.startTime = sqlite3_column_double(rows, 7);
      r.endTime = sqlite3_column_double(rows, 8);
      r.callState = optText(rows, 9);
      r.callMode = optText(rows, 10);
      r.userList = optText(rows, 11);
      r.sessionStatus = optText(rows, 12);
      r.groupId = optText(rows, 13);
      r.customData = optText(rows, 14).value_or("");
      r.isLogSync = sqlite3_column_int(rows, 15) != 0;
      if (r.fromUser) jids.insert(*r.fromUser);
      if (r.groupId) jids.insert(*r.groupId);
      if (r.userList) {
        // Splits at commas; the piece after the last comma is added below the loop. A list of one
        // name, as in the one-to-one rows, has no comma and is added whole there.
        std::string::size_type start = 0, comma;
        while ((comma = r.userList->find(',', start)) != std::string::npos) {
          jids.insert(r.userList->substr(start, comma - start));
          start = comma + 1;
        }
        jids.insert(r.userList->substr(start));
      }
    }
    sqlite3_reset(rows);
    // Built by hand without escaping, which works because user(), group() and kMe give no quotes
    // or backslashes. A size above 1 means a name already follows the bracket, so a comma is due.
    std::string list = "[";
    for (const auto& jid : jids) {
      if (list.size() > 1) list += ",";
      list += "\"";
      list += jid;
      list += "\"";
    }
    list += "]";
    sqlite3_bind_text(contacts, 1, list.data(), static_cast<int>(list.size()), SQLITE_TRANSIENT);
    std::size_t found = 0;
    while (sqlite3_step(contacts) == SQLITE_ROW) found += optText(contacts, 3).has_value();
    sqlite3_reset(contacts);
    benchmark::DoNotOptimize(found);
    benchmark::DoNotOptimize(read.data());
  }
  sqlite3_finalize(rows);
  sqlite3_finalize(contacts);
}
// Registered before the upsert benchmarks, which overwrite callMode and userList in these same
// rows. Run after them, this would read no group participants and look up fewer names.
BENCHMARK(BM_Baseline_RawCallLogsAndContacts)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_GetAllCallLogs(benchmark::State& state) {
  prepare();
  for (auto _ : state) {
    auto logs = CallLogManager::getAllCallLogs();
    // Also catches a call-log location left on the page file, which is why the page benchmarks set
    // it back when they end.
    if (logs.size() != static_cast<std::size_t>(kRows)) std::abort();
    benchmark::DoNotOptimize(logs.data());
  }
}
BENCHMARK(BM_GetAllCallLogs)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_Baseline_RawUpsertSixColumns(benchmark::State& state) {
  prepare();
  Raw calls(benchDir() / "calls.sqlite");
  // Seven values: the callId key and the six columns. ON CONFLICT(callId) needs a unique index on
  // callId, and since the ids used are already stored, the update branch runs each time.
  sqlite3_stmt* upsert = calls.prepare(
      "INSERT INTO RealmCallLog (callId, startTime, endTime, callState, callMode, userList, callType) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT(callId) DO UPDATE SET startTime = excluded.startTime, "
      "endTime = excluded.endTime, callState = excluded.callState, callMode = excluded.callMode, "
      "userList = excluded.userList, callType = excluded.callType");
  std::int64_t i = 0;
  for (auto _ : state) {
    const std::string id = "call" + std::to_string(i % kRows);
    // One transaction per call. IMMEDIATE takes the write lock here, so any wait for the library's
    // connection happens at BEGIN and not halfway through.
    sqlite3_exec(calls.db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    sqlite3_bind_text(upsert, 1, id.data(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
    sqlite3_bind_double(upsert, 2, static_cast<double>(i));
    sqlite3_bind_double(upsert, 3, static_cast<double>(i));
    sqlite3_bind_text(upsert, 4, "MissedCall", -1, SQLITE_STATIC);
    sqlite3_bind_text(upsert, 5, "onetoone", -1, SQLITE_STATIC);
    sqlite3_bind_text(upsert, 6, "u1@example.com", -1, SQLITE_STATIC);
    sqlite3_bind_text(upsert, 7, "audio", -1, SQLITE_STATIC);
    if (sqlite3_step(upsert) != SQLITE_DONE) std::abort();
    sqlite3_reset(upsert);
    sqlite3_exec(calls.db, "COMMIT", nullptr, nullptr, nullptr);
    ++i;
  }
  sqlite3_finalize(upsert);
}
// 20,000 rounds over 10,000 ids write each stored call twice, with different times: call0 gets 0,
// then 10000.
BENCHMARK(BM_Baseline_RawUpsertSixColumns)->Iterations(20000);

void BM_SaveCallLogOfAStoredId(benchmark::State& state) {
  prepare();
  // The values match the raw upsert's, and only the id and the times change per round, so both
  // benchmarks write the same data.
  RealmCallLog r;
  r.callState = "MissedCall";
  r.callMode = "onetoone";
  r.userList = "u1@example.com";
  r.callType = "audio";
  std::int64_t i = 0;
  for (auto _ : state) {
    r.callId = "call" + std::to_string(i % kRows);
    r.startTime = r.endTime = static_cast<double>(i);
    CallLogManager::saveCallLog(r);
    ++i;
  }
}
BENCHMARK(BM_SaveCallLogOfAStoredId)->Iterations(20000);

// ---- a server page ----

constexpr int kHistory = 200, kPage = 50;

// The call-log file of the page benchmarks: 200 older calls, made once. The benchmarks point the
// call-log database at it and back.
fs::path pageFile() {
  static const fs::path file = [] {
    // Must come before the location is switched: prepare() sets the location to calls.sqlite
    // itself and would undo the switch.
    prepare();
    const fs::path f = benchDir() / "page-calls.sqlite";
    CallDatabaseController::shared().setFileLocationForTesting(f);
    auto calls = CallDatabaseController::openInstance();
    if (!calls) std::abort();
    calls->writeData([&] {
      for (int i = 0; i < kHistory; ++i) {
        RealmCallLog r;
        r.callId = "old" + std::to_string(i);
        // Peers u50 to u249 are roster contacts and do not overlap the page's peers. Their call
        // times stay below the page's 2e15, so the page's calls are the newest.
        r.fromUser = user(kGroups + i);
        r.toUser = kMe;
        r.callerDevice = "ios";
        r.callType = "audio";
        r.callTime = 1e15 + i;
        r.callState = "IncomingCall";
        r.callMode = "onetoone";
        r.userList = user(kGroups + i) + "," + kMe;
        r.isLogSync = true;
        calls->add(r);
      }
    });
    CallDatabaseController::shared().setFileLocationForTesting(benchDir() / "calls.sqlite");
    return f;
  }();
  return file;
}

// The page's call of row k in round `round`: an answered call from a known contact.
std::string pageId(std::int64_t round, int k) { return "p" + std::to_string(round) + "-" + std::to_string(k); }
// u350 to u399, each of them in the roster.
std::string peer(int k) { return user(kGroups + 300 + k); }

// Removes the page's rows again (not timed).
void dropPageRows(Raw& raw) {
  // Brings the file back to the 200 older calls, without which the next round's check for 250
  // would abort.
  if (sqlite3_exec(raw.db, "DELETE FROM RealmCallLog WHERE callId LIKE 'p%'", nullptr, nullptr, nullptr) !=
      SQLITE_OK)
    std::abort();
}

void BM_Baseline_PageUpsertsAndAllLogs(benchmark::State& state) {
  const fs::path file = pageFile();
  CallDatabaseController::shared().setFileLocationForTesting(file);
  Raw raw(file);
  sqlite3_stmt* upsert = raw.prepare(
      "INSERT INTO RealmCallLog (callId, fromUser, toUser, callerDevice, callType, callTime, startTime, endTime, "
      "callState, callMode, userList, groupId, customData, isLogSync) "
      "VALUES (?1, ?2, ?3, 'ios', 'audio', ?4, ?5, ?6, 'IncomingCall', 'onetoone', ?7, '', '', 1) "
      "ON CONFLICT(callId) DO UPDATE SET callTime = excluded.callTime, startTime = excluded.startTime, "
      "endTime = excluded.endTime, callState = excluded.callState");
  std::int64_t round = 0;
  for (auto _ : state) {
    // One transaction around the 50 upserts, so the page costs one commit.
    sqlite3_exec(raw.db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    for (int k = 0; k < kPage; ++k) {
      const std::string id = pageId(round, k), from = peer(k), users = peer(k) + "," + kMe;
      // The same times the server page carries: t, t + 1,000,000 and t + 60,000,000.
      const double t = 2e15 + k;
      sqlite3_bind_text(upsert, 1, id.data(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
      sqlite3_bind_text(upsert, 2, from.data(), static_cast<int>(from.size()), SQLITE_TRANSIENT);
      sqlite3_bind_text(upsert, 3, kMe.data(), static_cast<int>(kMe.size()), SQLITE_TRANSIENT);
      sqlite3_bind_double(upsert, 4, t);
      sqlite3_bind_double(upsert, 5, t + 1e6);
      sqlite3_bind_double(upsert, 6, t + 6e7);
      sqlite3_bind_text(upsert, 7, users.data(), static_cast<int>(users.size()), SQLITE_TRANSIENT);
      if (sqlite3_step(upsert) != SQLITE_DONE) std::abort();
      sqlite3_reset(upsert);
    }
    sqlite3_exec(raw.db, "COMMIT", nullptr, nullptr, nullptr);
    // Reads through the library, which sees the rows just committed by the raw connection because
    // its location was set to the same file above.
    auto logs = CallLogManager::getAllCallLogs();
    if (logs.size() != static_cast<std::size_t>(kHistory + kPage)) std::abort();
    benchmark::DoNotOptimize(logs.data());
    state.PauseTiming();
    dropPageRows(raw);
    ++round;
    state.ResumeTiming();
  }
  sqlite3_finalize(upsert);
  // Later benchmarks expect the location to be calls.sqlite.
  CallDatabaseController::shared().setFileLocationForTesting(benchDir() / "calls.sqlite");
}
BENCHMARK(BM_Baseline_PageUpsertsAndAllLogs)->Unit(benchmark::kMicrosecond)->Iterations(200);

void BM_ServerPageOfNewCalls(benchmark::State& state) {
  const fs::path file = pageFile();
  CallDatabaseController::shared().setFileLocationForTesting(file);
  Raw raw(file);
  const auto manager = std::make_shared<CallLogManager>();
  std::int64_t round = 0;
  for (auto _ : state) {
    // Building the answer is not timed. It is handed over as text, so parsing it is part of the
    // measured work.
    state.PauseTiming();
    nlohmann::json logs = nlohmann::json::array();
    for (int k = 0; k < kPage; ++k) {
      // An integer equal to the baseline's 2e15 + k, so the JSON holds whole numbers and not
      // exponents.
      const std::int64_t t = 2000000000000000 + k;
      // roomId carries the id that the raw baseline stores as callId.
      logs.push_back({{"roomId", pageId(round, k)}, {"callTime", t}, {"startTime", t + 1000000},
                      {"endTime", t + 60000000}, {"fromUser", peer(k)}, {"toUser", kMe}, {"groupId", ""},
                      {"callState", 0}, {"callType", "audio"}, {"callMode", "onetoone"},
                      {"userList", peer(k) + "," + kMe}, {"sessionStatus", "Closed"}, {"callerDevice", "ios"}});
    }
    calls::CallRestAnswer answer;
    answer.result.response.status = 200;
    answer.result.response.body =
        nlohmann::json{{"status", 200}, {"data", {{"totalPages", 1}, {"totalRecords", kPage}, {"callLogs", logs}}}}
            .dump();
    state.ResumeTiming();
    // The only timed call. The check after it reads the rows at once, so the page must be stored
    // by the time this returns.
    calls::CallLogSync::onListAnswer(manager, 1, 3e15, answer, {}, 0);
    state.PauseTiming();
    // Outside the timing, unlike the baseline's read: here it only verifies that 200 old and 50
    // new calls are stored.
    if (CallLogManager::getAllCallLogs().size() != static_cast<std::size_t>(kHistory + kPage)) std::abort();
    dropPageRows(raw);
    ++round;
    state.ResumeTiming();
  }
  CallDatabaseController::shared().setFileLocationForTesting(benchDir() / "calls.sqlite");
}
BENCHMARK(BM_ServerPageOfNewCalls)->Unit(benchmark::kMicrosecond)->Iterations(200);

}  // namespace
