// Device contact sync: normalising an address book of 10,000 numbers (ContactSyncManager::
// normalizeContact: calling code, parse, international format, cleaning) against a bare
// libphonenumber loop that parses and formats the same numbers, in the same run.
#include <benchmark/benchmark.h>
#include <phonenumbers/phonenumberutil.h>

#include <string>
#include <utility>
#include <vector>

#include "quorvane/contact_sync_manager.h"

using namespace quorvane;
using i18n::phonenumbers::PhoneNumber;
using i18n::phonenumbers::PhoneNumberUtil;

namespace {

constexpr int kEntries = 10000;

// National numbers written as people store them, in three regions. Making the list also loads the
// phone-number metadata of those regions, so neither benchmark pays for it.
const std::vector<std::pair<std::string, std::string>>& numbers() {
  static const auto list = [] {
    for (const char* region : {"US", "GB", "IN"}) {
      PhoneNumber warm;
      PhoneNumberUtil::GetInstance()->Parse("2025550142", region, &warm);
      ContactSyncManager::normalizeContact("Name", region, "2025550142");
    }
    std::vector<std::pair<std::string, std::string>> out;
    out.reserve(kEntries);
    for (int i = 0; i < kEntries; ++i) {
      const std::string tail = std::to_string(1000 + i % 9000);
      switch (i % 3) {
        case 0: out.emplace_back("(202) 555-" + tail, "us"); break;
        case 1: out.emplace_back("020 7946 " + tail, "gb"); break;
        default: out.emplace_back("98765 4" + tail, "in"); break;
      }
    }
    return out;
  }();
  return list;
}

void BM_NormaliseAddressBook(benchmark::State& state) {
  const auto& list = numbers();
  for (auto _ : state) {
    std::size_t kept = 0;
    for (const auto& [digits, region] : list) kept += ContactSyncManager::normalizeContact("Name", region, digits) ? 1 : 0;
    benchmark::DoNotOptimize(kept);
    state.counters["kept"] = static_cast<double>(kept);
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
}

void BM_NormaliseAddressBook_Baseline_ParseAndFormat(benchmark::State& state) {
  const auto& list = numbers();
  const PhoneNumberUtil* util = PhoneNumberUtil::GetInstance();
  for (auto _ : state) {
    std::size_t kept = 0;
    for (const auto& [digits, region] : list) {
      PhoneNumber number;
      std::string upper = region;
      for (char& c : upper) c = static_cast<char>(c - 'a' + 'A');
      if (util->Parse(digits, upper, &number) != PhoneNumberUtil::NO_PARSING_ERROR) continue;
      std::string formatted;
      util->Format(number, PhoneNumberUtil::INTERNATIONAL, &formatted);
      kept += formatted.empty() ? 0 : 1;
    }
    benchmark::DoNotOptimize(kept);
    state.counters["kept"] = static_cast<double>(kept);
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
}

}  // namespace

BENCHMARK(BM_NormaliseAddressBook_Baseline_ParseAndFormat)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NormaliseAddressBook)->Unit(benchmark::kMillisecond);
