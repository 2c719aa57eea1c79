// The settings store against the raw suite access of the same key, measured in the same run.
// A setting read chooses its suite (own, or the migrated application-group suite), takes the
// suite's change version and answers the decoded value this thread keeps while the version stays
// the same; after a change it reads the suite again, deciphers and decodes JSON. Goals: a kept
// read ≤ 0.2 µs; a read after a change costs about what the raw read plus the decoding does.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/locations.h"
#include "platform/settings_suite.h"
#include "quorvane/qor_constants.h"
#include "quorvane/qor_defaults.h"

using namespace quorvane;
using platform::SettingsSuite;
namespace fs = std::filesystem;

namespace {

constexpr char kGroup[] = "group.bench";

void setUp() {
  static const bool done = [] {
    std::string tmpl = (fs::temp_directory_path() / "qor-settings-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) std::abort();
    platform::Locations::setDeviceRoot(tmpl);
    QorDefaults::setAuthtoken(std::string(200, 't'));  // a token-sized value
    static const std::string toRemove = tmpl;
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(toRemove, ec);
    });
    return true;
  }();
  (void)done;
}

// Selects the own suite (arg 0) or a migrated application-group suite (arg 1).
void selectSuite(const benchmark::State& state) {
  setUp();
  if (state.range(0) == 0) {
    QorConstants::setSuiteName("");
  } else {
    QorConstants::setSuiteName(kGroup);
    QorDefaults::migrateQorDefaults();
  }
}

// Baseline: the raw suite read of the same key, the suite opened for the access.
void BM_Baseline_RawSuiteRead(benchmark::State& state) {
  selectSuite(state);
  const std::string name = state.range(0) == 0 ? "QuorvaneSDK" : kGroup;
  for (auto _ : state) {
    auto suite = state.range(0) == 0 ? SettingsSuite::named(name) : SettingsSuite::forAppGroup(name);
    benchmark::DoNotOptimize(suite->object("authtoken"));
  }
}
BENCHMARK(BM_Baseline_RawSuiteRead)->Arg(0)->Arg(1);

void BM_SettingRead(benchmark::State& state) {
  selectSuite(state);
  for (auto _ : state) benchmark::DoNotOptimize(QorDefaults::authtoken());
}
BENCHMARK(BM_SettingRead)->Arg(0)->Arg(1);

// A change by another writer before every read: the read goes to the suite again. The change is
// made here with the observer of the process's own writes taken away, so that it reads as another
// process's (a write of this process keeps the values read of other keys). Baseline: the same
// change alone.
class OwnWritesUnseen {
 public:
  OwnWritesUnseen() : kept_(SettingsSuite::ownWriteObserver()) { SettingsSuite::setOwnWriteObserver(nullptr); }
  ~OwnWritesUnseen() { SettingsSuite::setOwnWriteObserver(kept_); }
  OwnWritesUnseen(const OwnWritesUnseen&) = delete;
  OwnWritesUnseen& operator=(const OwnWritesUnseen&) = delete;

 private:
  SettingsSuite::OwnWriteObserver kept_;
};

void BM_Baseline_ChangeOfAnotherKey(benchmark::State& state) {
  selectSuite(state);
  const OwnWritesUnseen unseen;
  auto suite = state.range(0) == 0 ? SettingsSuite::named("QuorvaneSDK") : SettingsSuite::forAppGroup(kGroup);
  std::int64_t i = 0;
  for (auto _ : state) suite->set("other", ++i);
}
BENCHMARK(BM_Baseline_ChangeOfAnotherKey)->Arg(0)->Arg(1);

void BM_SettingReadAfterAChange(benchmark::State& state) {
  selectSuite(state);
  const OwnWritesUnseen unseen;
  auto suite = state.range(0) == 0 ? SettingsSuite::named("QuorvaneSDK") : SettingsSuite::forAppGroup(kGroup);
  std::int64_t i = 0;
  for (auto _ : state) {
    suite->set("other", ++i);
    benchmark::DoNotOptimize(QorDefaults::authtoken());
  }
}
BENCHMARK(BM_SettingReadAfterAChange)->Arg(0)->Arg(1);

void BM_Baseline_RawSuiteWrite(benchmark::State& state) {
  selectSuite(state);
  const std::string name = state.range(0) == 0 ? "QuorvaneSDK" : kGroup;
  const platform::Bytes value(208, 0x5a);  // the size of the enciphered token
  for (auto _ : state) {
    auto suite = state.range(0) == 0 ? SettingsSuite::named(name) : SettingsSuite::forAppGroup(name);
    suite->set("authtoken", value);
  }
}
BENCHMARK(BM_Baseline_RawSuiteWrite)->Arg(0)->Arg(1);

void BM_SettingWrite(benchmark::State& state) {
  selectSuite(state);
  const std::string token(200, 't');
  for (auto _ : state) QorDefaults::setAuthtoken(token);
}
BENCHMARK(BM_SettingWrite)->Arg(0)->Arg(1);

}  // namespace
