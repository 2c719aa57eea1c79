// Device contact sync, each against a baseline in the same run:
// - normalising an address book of 10,000 numbers (ContactSyncManager::normalizeContact: calling
//   code, parse, international format, cleaning) against a bare libphonenumber loop that parses
//   and formats the same numbers;
// - applying the server's answer of 5,000 live contacts to a roster of 10,000 rows (4,500 of them
//   stored, 1,000 stored rows live from an earlier sync, 500 new), timed from syncContacts() to
//   its completion on the main queue, against raw SQL writing the same rows: the live marks moved
//   in one transaction, the 500 new contacts' rows (read back from a run of ours) in another.
//   Ours reports the vCard requests (one per new contact) and friends-list requests of a run.
#include <benchmark/benchmark.h>
#include <phonenumbers/phonenumberutil.h>
#include <sqlite3.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench_chat_database.h"
#include "bench_completion.h"
#include "bench_online_stream.h"
#include "bench_process_cpu.h"
#include "bench_row_copy.h"
#include "contacts/contact_rest_calls.h"
#include "contacts/roster_manager.h"
#include "quorvane/address_book_snapshot.h"
#include "quorvane/contact_sync_manager.h"
#include "quorvane/host.h"
#include "quorvane/qor_constants.h"
#include "quorvane/qor_helpers.h"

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

// ---------------------------------------------------------------- applying the answer

constexpr int kRoster = 10000;     // stored rows: users 0 .. 9,999
constexpr int kWasLive = 1000;     // users 0 .. 999 live from an earlier sync
constexpr int kLiveFirst = 500;    // the answer: stored users 500 .. 4,999 ...
constexpr int kLiveStored = 4500;
constexpr int kNew = 500;          // ... and users 10,000 .. 10,499, not stored
constexpr char kNewMarker[] = "1202001";  // in the new users' JIDs only

std::string mobile(int i) { return std::to_string(12020000000LL + i); }
std::string jidOf(int i) { return mobile(i) + "@chat.example"; }

std::vector<ContactInfo> liveAnswer() {
  std::vector<ContactInfo> live;
  for (int i = kLiveFirst; i < kLiveFirst + kLiveStored; ++i) live.emplace_back("User " + std::to_string(i), mobile(i));
  for (int i = kRoster; i < kRoster + kNew; ++i) live.emplace_back("User " + std::to_string(i), mobile(i));
  return live;
}

// The roster as it was before each run: the new users' rows gone, users below kWasLive live.
void restoreRoster(sqlite3* db) {
  qorbench::exec(db, "BEGIN");
  for (const char* table : {"Contact", "Vcard", "UserPrivacy"})
    qorbench::exec(db, ("DELETE FROM " + std::string(table) + " WHERE jid LIKE '" + kNewMarker + "%'").c_str());
  qorbench::exec(db, ("UPDATE Contact SET isSyncNeeded = 0, activeType = CASE WHEN jid < '" + mobile(kWasLive) +
                      "' THEN 'live' ELSE 'unknown' END")
                         .c_str());
  qorbench::exec(db, "COMMIT");
}

struct SyncWorld {
  std::filesystem::path file;
  std::vector<ContactInfo> live = liveAnswer();
  std::vector<qorbench::StoredRow> newRows;  // the rows a run stores for the new users
  qorbench::SilentStream* stream = nullptr;

  SyncWorld() {
    file = qorbench::emptyChatDatabase("qor-bench-contact-sync");
    stream = &qorbench::onlineStream();
    QorDefaults::setEnableContactSync(true);
    QorDefaults::setIsLoggedIn(true);
    QorHost::setAddressBook(std::make_shared<AddressBookSnapshot>(
        AddressBookAuthorization::authorized,
        std::vector<AddressBookEntry>{{"Someone", {{"2025550142", "us"}}}}));
    contacts::RestCalls calls;
    calls.syncContacts = [this](bool, const std::vector<ContactInfo>&, QorCompletion completion) {
      // The REST client answers on the main queue.
      executeOnMainThread([this, completion = std::move(completion)] {
        completion(true, std::nullopt,
                   ResultDict().setMessage(QorConstants::SuccessMessage::ContactSyncsuccess).setData(live));
      });
    };
    contacts::setRestCallsForTesting(calls);
    std::vector<ProfileDetails> rows;
    for (int i = 0; i < kRoster; ++i) {
      ProfileDetails p(jidOf(i));
      p.name = "User " + std::to_string(i);
      p.nickName = p.name;
      p.mobileNumber = mobile(i);
      rows.push_back(std::move(p));
    }
    auto db = QorDatabaseController::getDatabaseInstance();
    db->writeData([&] {
      QorDatabaseController::shared().rosterManager().saveContact(rows, ChatType::singleChat, false,
                                                                  ContactType::unknown);
    });
    sqlite3* raw = nullptr;
    sqlite3_open(file.c_str(), &raw);
    restoreRoster(raw);
    if (!sync()) std::abort();
    newRows = qorbench::rowsContaining(raw, {"UserPrivacy", "Vcard", "Contact"}, kNewMarker);
    if (newRows.size() != 3 * kNew) std::abort();
    restoreRoster(raw);
    sqlite3_close(raw);
  }

  bool sync() {
    qorbench::Completion done;
    ContactSyncManager::shared().syncContacts(
        [&](bool ok, std::optional<QorError>, ResultDict) { done.finish(ok); });
    return done.wait();
  }
};

SyncWorld& syncWorld() {
  static SyncWorld w;
  return w;
}

void BM_ApplyLiveContacts5000_Roster10000(benchmark::State& state) {
  auto& w = syncWorld();
  sqlite3* raw = nullptr;
  sqlite3_open(w.file.c_str(), &raw);
  std::size_t vcards = 0, rosters = 0;
  qorbench::ProcessCpu cpu;
  for (auto _ : state) {
    state.PauseTiming();
    restoreRoster(raw);
    w.stream->clear();
    state.ResumeTiming();
    cpu.start();
    if (!w.sync()) state.SkipWithError("sync failed");
    cpu.stop();
    state.PauseTiming();
    vcards = w.stream->count("vcard-temp");
    rosters = w.stream->count("jabber:iq:roster");
    state.ResumeTiming();
  }
  sqlite3_close(raw);
  cpu.report(state);
  state.counters["vcard_requests"] = static_cast<double>(vcards);
  state.counters["roster_requests"] = static_cast<double>(rosters);
}

void BM_ApplyLiveContacts5000_Roster10000_Baseline_RawSql(benchmark::State& state) {
  auto& w = syncWorld();
  sqlite3* db = nullptr;
  sqlite3_open(w.file.c_str(), &db);
  sqlite3_stmt* markLive = nullptr;
  sqlite3_prepare_v2(db, "UPDATE Contact SET activeType = 'live', isSyncNeeded = 1 WHERE jid = ?1", -1, &markLive,
                     nullptr);
  std::vector<sqlite3_stmt*> inserts;
  for (const auto& row : w.newRows) inserts.push_back(qorbench::prepareInsert(db, row));
  std::vector<std::string> stored;
  for (int i = kLiveFirst; i < kLiveFirst + kLiveStored; ++i) stored.push_back(jidOf(i));
  qorbench::ProcessCpu cpu;
  for (auto _ : state) {
    state.PauseTiming();
    restoreRoster(db);
    state.ResumeTiming();
    cpu.start();
    qorbench::exec(db, "BEGIN");
    qorbench::exec(db, "UPDATE Contact SET activeType = 'unknown', isSyncNeeded = 0 WHERE activeType = 'live'");
    for (const auto& jid : stored) {
      sqlite3_bind_text(markLive, 1, jid.c_str(), -1, SQLITE_STATIC);
      if (sqlite3_step(markLive) != SQLITE_DONE) std::abort();
      sqlite3_reset(markLive);
    }
    qorbench::exec(db, "COMMIT");
    qorbench::exec(db, "BEGIN");
    for (std::size_t r = 0; r < w.newRows.size(); ++r) {
      qorbench::insertRenamed(inserts[r], w.newRows[r], kNewMarker, kNewMarker);
    }
    qorbench::exec(db, "COMMIT");
    cpu.stop();
  }
  cpu.report(state);
  sqlite3_finalize(markLive);
  for (auto* stmt : inserts) sqlite3_finalize(stmt);
  sqlite3_close(db);
}

}  // namespace

BENCHMARK(BM_NormaliseAddressBook_Baseline_ParseAndFormat)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NormaliseAddressBook)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ApplyLiveContacts5000_Roster10000_Baseline_RawSql)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ApplyLiveContacts5000_Roster10000)->Unit(benchmark::kMillisecond)->UseRealTime();
