// The contacts facade's two bulk writes, each against raw SQL making the same changes in one
// transaction, in the same run:
// - a "users I blocked" answer of 200 JIDs applied to a roster of 5,000 rows
//   (RosterManager::replaceBlockedFlags: every flag cleared, the listed ones set);
// - a friends list of 1,000 profiles stored as new rows (saveContact inside one transaction, as
//   the roster answer does) against raw inserts of the same Contact, Vcard and UserPrivacy rows.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "bench_chat_database.h"
#include "contacts/roster_manager.h"
#include "database/qor_database_controller.h"

using namespace quorvane;
using qorbench::exec;

namespace {

constexpr int kRoster = 5000;
// With these values kRoster / kBlocked is 25, the step written out in benchFile and answerJids. A
// larger kBlocked would make answerJids wrap and repeat: for run 0, i = 200 gives 5007 % 5000 = 7,
// which is already listed.
constexpr int kBlocked = 200;
constexpr int kFriends = 1000;

std::string userJid(const std::string& prefix, int i) { return prefix + std::to_string(i) + "@chat.example"; }

RosterManager& roster() { return QorDatabaseController::shared().rosterManager(); }

// The static initialiser fills the file on the first call only, so the benchmarks share one
// database and each starts from the rows the previous one left.
const std::string& benchFile() {
  static const std::string file = [] {
    const auto path = qorbench::emptyChatDatabase("qor-bench-contacts");
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    // One transaction holds all 10,000 inserts; without it SQLite would commit after every row.
    exec(db, "BEGIN");
    sqlite3_stmt* card;
    sqlite3_stmt* contact;
    sqlite3_prepare_v2(db, "INSERT INTO Vcard (jid, name, mobileNumber) VALUES (?1, ?1, '+1555')", -1, &card, nullptr);
    sqlite3_prepare_v2(db,
                       "INSERT INTO Contact (jid, activeType, type, vcard, isBlocked) VALUES (?1, 'live', "
                       "'singlechat', ?1, ?2)",
                       -1, &contact, nullptr);
    for (int i = 0; i < kRoster; ++i) {
      const std::string jid = userJid("u", i);
      // SQLITE_TRANSIENT makes SQLite copy the text, so the statements don't depend on jid, which
      // ends with each pass.
      sqlite3_bind_text(card, 1, jid.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(contact, 1, jid.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(contact, 2, i % 25 == 0 ? 1 : 0);  // 200 blocked before the answer
      if (sqlite3_step(card) != SQLITE_DONE || sqlite3_step(contact) != SQLITE_DONE) std::abort();
      sqlite3_reset(card);
      sqlite3_reset(contact);
    }
    // Statements are finalised before the close, because sqlite3_close refuses a connection that
    // still has any.
    sqlite3_finalize(card);
    sqlite3_finalize(contact);
    exec(db, "COMMIT");
    sqlite3_close(db);
    return path.string();
  }();
  return file;
}

// Every 25th JID from the 7th: none of them blocked before, so each run clears 200 and sets 200.
std::vector<std::string> answerJids(int run) {
  std::vector<std::string> jids;
  // Run 0 lists users 7, 32, ... 4982 and run 1 lists 8, 33, ... 4983, so the two lists share no
  // JID and neither holds a multiple of 25.
  for (int i = 0; i < kBlocked; ++i) jids.push_back(userJid("u", (i * 25 + 7 + run % 2) % kRoster));
  return jids;
}

void BM_BlockListAnswer(benchmark::State& state) {
  // Called for its effect, not its path: the rows must be in place before the first timed call.
  benchFile();
  const std::vector<std::string> lists[2] = {answerJids(0), answerJids(1)};
  int run = 0;
  // Alternating the lists keeps the work real: applying the same one twice would end with the
  // flags it began with.
  for (auto _ : state) roster().replaceBlockedFlags(lists[run++ % 2], false);
}

void BM_BlockListAnswer_Baseline_RawSql(benchmark::State& state) {
  sqlite3* db = nullptr;
  sqlite3_open(benchFile().c_str(), &db);
  const std::vector<std::string> lists[2] = {answerJids(0), answerJids(1)};
  sqlite3_stmt* set;
  sqlite3_prepare_v2(db, "UPDATE Contact SET isBlocked = 1 WHERE jid = ?1", -1, &set, nullptr);
  int run = 0;
  for (auto _ : state) {
    exec(db, "BEGIN");
    // The WHERE clause limits the clearing to rows now flagged, about 200, instead of rewriting
    // the whole roster.
    exec(db, "UPDATE Contact SET isBlocked = 0 WHERE isBlocked = 1");
    for (const auto& jid : lists[run % 2]) {
      sqlite3_bind_text(set, 1, jid.c_str(), -1, SQLITE_TRANSIENT);
      if (sqlite3_step(set) != SQLITE_DONE) std::abort();
      sqlite3_reset(set);
    }
    exec(db, "COMMIT");
    ++run;
  }
  sqlite3_finalize(set);
  sqlite3_close(db);
}

std::vector<ProfileDetails> friendsAnswer() {
  std::vector<ProfileDetails> list;
  for (int i = 0; i < kFriends; ++i) {
    ProfileDetails p(userJid("f", i));
    p.name = "Friend " + std::to_string(i);
    p.nickName = p.name;
    p.mobileNumber = "+1555" + std::to_string(i);
    p.status = "hi";
    list.push_back(std::move(p));
  }
  return list;
}

// Contact rows name a Vcard and Vcard rows name a UserPrivacy, so the deletes go from the
// referring table to the one referred to, the reverse of the raw inserts. The pattern leaves the
// "u" rows alone.
void removeFriends(sqlite3* db) {
  exec(db, "BEGIN");
  exec(db, "DELETE FROM Contact WHERE jid LIKE 'f%'");
  exec(db, "DELETE FROM Vcard WHERE jid LIKE 'f%'");
  exec(db, "DELETE FROM UserPrivacy WHERE jid LIKE 'f%'");
  exec(db, "COMMIT");
}

void BM_FriendsListAnswer(benchmark::State& state) {
  sqlite3* raw = nullptr;
  sqlite3_open(benchFile().c_str(), &raw);
  const auto friends = friendsAnswer();
  for (auto _ : state) {
    state.PauseTiming();
    // Removal is untimed and comes before each save, so every pass stores new rows rather than
    // updating old ones. It commits before returning, so this second connection holds no write
    // lock when the library writes. The last pass leaves its friends stored.
    removeFriends(raw);
    state.ResumeTiming();
    auto db = QorDatabaseController::getDatabaseInstance();
    db->writeData([&] { roster().saveContact(friends, ChatType::singleChat, false, ContactType::live); });
  }
  sqlite3_close(raw);
}

void BM_FriendsListAnswer_Baseline_RawInserts(benchmark::State& state) {
  sqlite3* db = nullptr;
  sqlite3_open(benchFile().c_str(), &db);
  const auto friends = friendsAnswer();
  sqlite3_stmt *privacy, *card, *contact;
  sqlite3_prepare_v2(db, "INSERT INTO UserPrivacy (jid) VALUES (?1)", -1, &privacy, nullptr);
  sqlite3_prepare_v2(db,
                     "INSERT INTO Vcard (jid, nickName, name, mobileNumber, status, privacy) VALUES (?1, ?2, ?3, ?4, "
                     "?5, ?1)",
                     -1, &card, nullptr);
  sqlite3_prepare_v2(db,
                     "INSERT INTO Contact (jid, activeType, type, isSyncNeeded, vcard) VALUES (?1, 'live', "
                     "'singlechat', 0, ?1)",
                     -1, &contact, nullptr);
  for (auto _ : state) {
    state.PauseTiming();
    removeFriends(db);
    state.ResumeTiming();
    exec(db, "BEGIN");
    for (const auto& p : friends) {
      // The pointer stays valid through the steps below, since friends is const and outlives the
      // loop.
      const char* jid = p.jid->c_str();
      sqlite3_bind_text(privacy, 1, jid, -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(card, 1, jid, -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(card, 2, p.nickName.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(card, 3, p.name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(card, 4, p.mobileNumber.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(card, 5, p.status.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(contact, 1, jid, -1, SQLITE_TRANSIENT);
      // The order matters: the privacy row goes in first, then the card naming it, then the
      // contact naming the card. The first failure stops the chain and aborts, so a partial write
      // is never timed as a result.
      if (sqlite3_step(privacy) != SQLITE_DONE || sqlite3_step(card) != SQLITE_DONE ||
          sqlite3_step(contact) != SQLITE_DONE)
        std::abort();
      sqlite3_reset(privacy);
      sqlite3_reset(card);
      sqlite3_reset(contact);
    }
    exec(db, "COMMIT");
  }
  sqlite3_finalize(privacy);
  sqlite3_finalize(card);
  sqlite3_finalize(contact);
  sqlite3_close(db);
}

// Benchmarks run in registration order by default, so the block-list pair meets a roster of 5,000
// before the friends benchmarks add their 1,000 rows.
BENCHMARK(BM_BlockListAnswer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlockListAnswer_Baseline_RawSql)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FriendsListAnswer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FriendsListAnswer_Baseline_RawInserts)->Unit(benchmark::kMillisecond);

}  // namespace
