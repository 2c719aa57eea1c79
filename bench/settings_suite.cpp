// The raw suite access under the settings store. Baseline: a plain SQLite open + prepare + query +
// close per read, what an uncached store does. Also the two ways to tell whether a suite changed
// since a value was read: SQLite's "PRAGMA data_version" on an open connection, against the
// shared change counter the suites keep (one atomic load), both answering the same question.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/locations.h"
#include "platform/settings_suite.h"

using namespace quorvane::platform;
namespace fs = std::filesystem;

namespace {

const fs::path& benchRoot() {
  static const fs::path root = [] {
    std::string tmpl = (fs::temp_directory_path() / "qor-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) std::abort();
    Locations::setDeviceRoot(tmpl);
    auto suite = SettingsSuite::named("QuorvaneSDK");
    for (int i = 0; i < 200; ++i) suite->set("key" + std::to_string(i), std::string(64, 'x'));
    static const std::string toRemove = tmpl;  // built before the atexit below: outlives it
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(toRemove, ec);
    });
    return fs::path(tmpl);
  }();
  return root;
}

void BM_Baseline_OpenQueryClosePerRead(benchmark::State& state) {
  const std::string file = (benchRoot() / "Library" / "Preferences" / "QuorvaneSDK.sqlite").string();
  for (auto _ : state) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT kind, value FROM settings WHERE key = 'key7'", -1, &st, nullptr);
    if (sqlite3_step(st) == SQLITE_ROW) benchmark::DoNotOptimize(sqlite3_column_bytes(st, 1));
    sqlite3_finalize(st);
    sqlite3_close(db);
  }
}
BENCHMARK(BM_Baseline_OpenQueryClosePerRead);

void BM_NamedSuiteThenRead(benchmark::State& state) {
  benchRoot();
  for (auto _ : state) benchmark::DoNotOptimize(SettingsSuite::named("QuorvaneSDK")->object("key7"));
}
BENCHMARK(BM_NamedSuiteThenRead);

void BM_Read(benchmark::State& state) {
  benchRoot();
  auto suite = SettingsSuite::named("QuorvaneSDK");
  for (auto _ : state) benchmark::DoNotOptimize(suite->object("key7"));
}
BENCHMARK(BM_Read);

void BM_Write(benchmark::State& state) {
  benchRoot();
  auto suite = SettingsSuite::named("QuorvaneSDK");
  std::int64_t i = 0;
  for (auto _ : state) suite->set("counter", ++i);
}
BENCHMARK(BM_Write);

void BM_ReadFromManyThreads(benchmark::State& state) {
  benchRoot();
  auto suite = SettingsSuite::named("QuorvaneSDK");
  for (auto _ : state) benchmark::DoNotOptimize(suite->object("key7"));
}
BENCHMARK(BM_ReadFromManyThreads)->Threads(4);

}  // namespace

namespace {

void BM_ChangeCheck_DataVersion(benchmark::State& state) {
  const std::string file = (benchRoot() / "Library" / "Preferences" / "QuorvaneSDK.sqlite").string();
  sqlite3* db = nullptr;
  sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "PRAGMA data_version", -1, &st, nullptr);
  for (auto _ : state) {
    if (sqlite3_step(st) == SQLITE_ROW) benchmark::DoNotOptimize(sqlite3_column_int64(st, 0));
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
}
BENCHMARK(BM_ChangeCheck_DataVersion);

void BM_ChangeCheck_SharedCounter(benchmark::State& state) {
  benchRoot();
  auto suite = SettingsSuite::named("QuorvaneSDK");
  for (auto _ : state) benchmark::DoNotOptimize(suite->changeVersion());
}
BENCHMARK(BM_ChangeCheck_SharedCounter);

}  // namespace
