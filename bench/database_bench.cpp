// The typed database layer against raw SQLite on the same file and schema, in the same run:
// inserting Message rows one transaction each (as the stores do) and all in one transaction, and
// a point read by primary key (the layer's read includes getDatabaseInstance()). Goal: within
// 1.5x of raw SQLite. Files live in /dev/shm when it exists, so the figures show the layer's cost
// rather than the disk's flush time.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_files.h"
#include "database/database_configuration.h"
#include "database/database_instance.h"
#include "database/qor_database_controller.h"
#include "database/stored_rows.h"
#include "platform/locations.h"

using namespace quorvane;
namespace fs = std::filesystem;

namespace {

constexpr int kRows = 100000;

fs::path benchDir() { return qorbench::memoryScratchDir("qor-db-bench"); }

// Points the layer at the file, making it (schema, indexes, triggers) when it is new.
void useFile(const fs::path& file) {
  platform::Locations::setDeviceRoot(benchDir() / "device");
  QorDatabaseController::shared().setFileLocationForTesting(file);
  if (!QorDatabaseController::getDatabaseInstance()) std::abort();
}

// A new file for each run of an insert benchmark (each repetition, and each run Google Benchmark
// makes to size one): a run on the file of the run before would find every key stored, insert
// nothing, and measure the layer logging each refused row. The previous run's file goes (the
// layer closed its connections to it on moving to the new one).
fs::path freshFile(const char* name) {
  static int runs = 0;
  static fs::path previous;
  fs::path file = benchDir() / (std::string(name) + "-" + std::to_string(runs++) + ".sqlite");
  useFile(file);
  std::error_code ec;
  if (!previous.empty())
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(previous.string() + suffix, ec);
  previous = file;
  return file;
}

// Copies of one constructed row (constructing reads the settings, which is not measured here).
Message sampleMessage(std::int64_t i) {
  static const Message base;
  Message m = base;
  m.messageID = "bench" + std::to_string(i);
  m.chatUserJid = "peer" + std::to_string(i % 50) + "@example.com";
  m.senderJid = "me@example.com";
  m.textContent = "a message of ordinary length, about sixty characters long..";
  return m;
}

void emptyMessages() {
  auto db = QorDatabaseController::getDatabaseInstance();
  db->writeData([&] { db->removeAll<Message>(); });
}

// Raw SQLite: a connection set up as the layer's, with the same INSERT and SELECT.
struct Raw {
  explicit Raw(const fs::path& file) {
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
      std::abort();
    }
    sqlite3_busy_timeout(db, 15000);
    sqlite3_exec(db, "PRAGMA synchronous = FULL", nullptr, nullptr, nullptr);
    sqlite3_prepare_v2(db, database::rowSql<Message>().insert.c_str(), -1, &insert, nullptr);
    sqlite3_prepare_v2(db, database::rowSql<Message>().selectByKey.c_str(), -1, &select, nullptr);
    if (!insert || !select) std::abort();
  }
  ~Raw() {
    sqlite3_finalize(insert);
    sqlite3_finalize(select);
    sqlite3_close_v2(db);
  }
  void exec(const char* sql) { sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }
  void add(const Message& m) {
    auto text = [&](int i, const std::string& s) { sqlite3_bind_text(insert, i, s.data(), (int)s.size(), SQLITE_TRANSIENT); };
    auto optText = [&](int i, const std::optional<std::string>& s) {
      if (s) text(i, *s); else sqlite3_bind_null(insert, i);
    };
    optText(1, m.messageID);
    optText(2, m.chatUserJid);
    text(3, m.senderJid);
    sqlite3_bind_double(insert, 4, m.messageTime);
    sqlite3_bind_double(insert, 5, m.messageServerTime);
    text(6, m.senderProfileName);
    text(7, m.replyForMessageID);
    text(8, m.textContent);
    text(9, m.customTextContent);
    text(10, m.textTranslationMessage);
    sqlite3_bind_int(insert, 11, m.isTranslated);
    optText(12, m.contactMessage);
    optText(13, m.locationMessage);
    optText(14, m.mediaMessage);
    sqlite3_bind_int(insert, 15, m.isOutgoing);
    sqlite3_bind_int(insert, 16, m.isFavorite);
    sqlite3_bind_int(insert, 17, m.isDeleted);
    sqlite3_bind_int(insert, 18, m.isRecalled);
    sqlite3_bind_int(insert, 19, m.isCarbon);
    text(20, m.msgType);
    sqlite3_bind_null(insert, 21);
    sqlite3_bind_int64(insert, 22, m.msgStatus);
    text(23, m.type);
    if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
    sqlite3_reset(insert);
  }
  // A blank row, as the layer reads into: the baseline pays for no default it does not need.
  Message read(const std::string& key) {
    Message m = database::blankRow<Message>();
    sqlite3_bind_text(select, 1, key.data(), (int)key.size(), SQLITE_TRANSIENT);
    if (sqlite3_step(select) == SQLITE_ROW) {
      auto text = [&](int c) {
        auto* t = sqlite3_column_text(select, c);
        return t ? std::string(reinterpret_cast<const char*>(t), sqlite3_column_bytes(select, c)) : std::string();
      };
      auto optText = [&](int c) -> std::optional<std::string> {
        if (sqlite3_column_type(select, c) == SQLITE_NULL) return std::nullopt;
        return text(c);
      };
      m.messageID = optText(1);
      m.chatUserJid = optText(2);
      m.senderJid = text(3);
      m.messageTime = sqlite3_column_double(select, 4);
      m.messageServerTime = sqlite3_column_double(select, 5);
      m.senderProfileName = text(6);
      m.replyForMessageID = text(7);
      m.textContent = text(8);
      m.customTextContent = text(9);
      m.textTranslationMessage = text(10);
      m.isTranslated = sqlite3_column_int(select, 11);
      m.contactMessage = optText(12);
      m.locationMessage = optText(13);
      m.mediaMessage = optText(14);
      m.isOutgoing = sqlite3_column_int(select, 15);
      m.isFavorite = sqlite3_column_int(select, 16);
      m.isDeleted = sqlite3_column_int(select, 17);
      m.isRecalled = sqlite3_column_int(select, 18);
      m.isCarbon = sqlite3_column_int(select, 19);
      m.msgType = text(20);
      m.msgStatus = sqlite3_column_int64(select, 22);
      m.type = text(23);
    }
    sqlite3_reset(select);
    return m;
  }
  sqlite3* db = nullptr;
  sqlite3_stmt* insert = nullptr;
  sqlite3_stmt* select = nullptr;
};

void BM_Baseline_RawInsertOneTransactionEach(benchmark::State& state) {
  Raw raw(freshFile("raw-each.sqlite"));
  std::int64_t i = 0;
  for (auto _ : state) {
    Message m = sampleMessage(i++);
    raw.exec("BEGIN IMMEDIATE");
    raw.add(m);
    raw.exec("COMMIT");
  }
}
BENCHMARK(BM_Baseline_RawInsertOneTransactionEach)->Iterations(kRows);

void BM_LayerInsertOneTransactionEach(benchmark::State& state) {
  freshFile("layer-each.sqlite");
  std::int64_t i = 0;
  for (auto _ : state) {
    Message m = sampleMessage(i++);
    auto db = QorDatabaseController::getDatabaseInstance();
    db->writeData([&] { db->add(m); });
  }
}
BENCHMARK(BM_LayerInsertOneTransactionEach)->Iterations(kRows);

void BM_Baseline_RawInsertInOneTransaction(benchmark::State& state) {
  Raw raw(freshFile("raw-one.sqlite"));
  for (auto _ : state) {
    state.PauseTiming();
    emptyMessages();
    state.ResumeTiming();
    raw.exec("BEGIN IMMEDIATE");
    for (int i = 0; i < kRows; ++i) raw.add(sampleMessage(i));
    raw.exec("COMMIT");
  }
}
BENCHMARK(BM_Baseline_RawInsertInOneTransaction)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_LayerInsertInOneTransaction(benchmark::State& state) {
  freshFile("layer-one.sqlite");
  for (auto _ : state) {
    state.PauseTiming();
    emptyMessages();
    state.ResumeTiming();
    auto db = QorDatabaseController::getDatabaseInstance();
    db->writeData([&] {
      for (int i = 0; i < kRows; ++i) {
        Message m = sampleMessage(i);
        db->add(m);
      }
    });
  }
}
BENCHMARK(BM_LayerInsertInOneTransaction)->Iterations(3)->Unit(benchmark::kMillisecond);

// A file of 10k messages for the reads.
fs::path readFile() {
  static const fs::path file = [] {
    fs::path f = benchDir() / "read.sqlite";
    useFile(f);
    auto db = QorDatabaseController::getDatabaseInstance();
    db->writeData([&] {
      for (int i = 0; i < 10000; ++i) {
        Message m = sampleMessage(i);
        db->add(m);
      }
    });
    return f;
  }();
  QorDatabaseController::shared().setFileLocationForTesting(file);
  return file;
}

void BM_Baseline_RawPointRead(benchmark::State& state) {
  Raw raw(readFile());
  std::int64_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(raw.read("bench" + std::to_string(i++ % 10000)));
  }
}
BENCHMARK(BM_Baseline_RawPointRead);

void BM_LayerPointRead(benchmark::State& state) {
  readFile();
  std::int64_t i = 0;
  for (auto _ : state) {
    auto db = QorDatabaseController::getDatabaseInstance();
    benchmark::DoNotOptimize(db->object<Message>("bench" + std::to_string(i++ % 10000)));
  }
}
BENCHMARK(BM_LayerPointRead);

}  // namespace
