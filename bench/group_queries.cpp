// GroupManager's answers from the stores, each against the store call it is built on, in the same
// run:
// - the users offered for an existing group (5,000 live contacts, a group of 300 of them) against
//   RosterManager::getRegisteredContacts alone (goal: within 2x);
// - the delivered and the seen list of a group message sent to 300 members against the receipt
//   query alone (goal: within 2x);
// - the group's 300 stored members with their profiles (getGroupMemebersFromLocal) against one
//   join query of the same rows (member, contact and card), every column read (goal: within 2x).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "bench_chat_database.h"
#include "contacts/roster_manager.h"
#include "database/qor_database_controller.h"
#include "database/receipts_manager.h"
#include "quorvane/group_manager.h"

using namespace quorvane;
using qorbench::exec;

namespace {

// The member rule in prepare() needs kContacts above (kMembers - 1) * 16, here 299 * 16 = 4784.
// With fewer contacts the group stays below 300 and the size checks abort.
constexpr int kContacts = 5000;
constexpr int kMembers = 300;
const std::string kGroup = "team@mix.chat.example";
const std::string kMessage = "group-message-1";

std::string userJid(int i) { return "u" + std::to_string(i) + "@chat.example"; }

// The reset comes before the caller's next binds, since SQLite refuses to bind on a statement that
// has been stepped and not reset. A failed insert ends the process, so no benchmark runs on a
// partly filled database.
void stepAndReset(sqlite3_stmt* stmt) {
  if (sqlite3_step(stmt) != SQLITE_DONE) std::abort();
  sqlite3_reset(stmt);
}

// 5,000 live contacts; every 16th of the first 4,800 is a member of the group (300), and each member
// has a receipt of the group message: all delivered, every third seen.
std::string databasePath;

void prepare() {
  // The static's initialiser runs once per process, so whichever benchmark comes first fills the
  // database and later calls, including the library's repeated calls of one function, reuse it.
  static const bool done = [] {
    const auto path = qorbench::emptyChatDatabase("qor-bench-groups");
    databasePath = path.string();
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    // One transaction holds all 10,600 inserts (5,000 cards, 5,000 contacts, 300 members, 300
    // receipts). Without it each insert would commit on its own.
    exec(db, "BEGIN");
    sqlite3_stmt *card, *contact, *member, *receipt;
    sqlite3_prepare_v2(db, "INSERT INTO Vcard (jid, name, nickName) VALUES (?1, ?1, ?1)", -1, &card, nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO Contact (jid, activeType, type, vcard) VALUES (?1, 'live', 'singlechat', ?1)",
                       -1, &contact, nullptr);
    // ?1 fills both item id columns, and ?3 both the member's jid and its card key, so memberVcard
    // names the Vcard row inserted for the same contact.
    sqlite3_prepare_v2(db,
                       "INSERT INTO GroupMember (groupMemberId, groupJid, memberJid, memberItemId, isAdminMember, "
                       "memberVcard) VALUES (?1, ?2, ?3, ?1, 0, ?3)",
                       -1, &member, nullptr);
    sqlite3_prepare_v2(db,
                       "INSERT INTO Receipt (receiptId, userJid, messageId, sentTime, acknowledgeTime, receivedTime, "
                       "seenTime) VALUES (?1, ?2, ?3, 1, 1, 2, ?4)",
                       -1, &receipt, nullptr);
    int members = 0;
    for (int i = 0; i < kContacts; ++i) {
      const std::string jid = userJid(i);
      sqlite3_bind_text(card, 1, jid.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(contact, 1, jid.c_str(), -1, SQLITE_TRANSIENT);
      stepAndReset(card);
      stepAndReset(contact);
      // Multiples of 16 below 5,000 number 313 (0 to 4992). The counter stops at 300, so the last
      // member is u4784 and later contacts stay outside the group.
      if (i % 16 != 0 || members == kMembers) continue;
      const std::string item = "item-" + std::to_string(i);
      sqlite3_bind_text(member, 1, item.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(member, 2, kGroup.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(member, 3, jid.c_str(), -1, SQLITE_TRANSIENT);
      stepAndReset(member);
      // Adding 100000 gives every id the same width, r100000 to r104784, so their text order is
      // also their numeric order.
      const std::string id = "r" + std::to_string(100000 + i);
      sqlite3_bind_text(receipt, 1, id.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(receipt, 2, jid.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(receipt, 3, kMessage.c_str(), -1, SQLITE_TRANSIENT);
      // members still holds the count before this row, so 0, 3, ... 297 get a seen time: 100
      // receipts, the kMembers / 3 that BM_SeenList expects. The others store 0.
      sqlite3_bind_double(receipt, 4, members % 3 == 0 ? 3 : 0);
      stepAndReset(receipt);
      ++members;
    }
    // Statements are finalized before the close, because sqlite3_close refuses a connection that
    // still has some and leaves it open.
    for (auto* stmt : {card, contact, member, receipt}) sqlite3_finalize(stmt);
    exec(db, "COMMIT");
    sqlite3_close(db);
    return true;
  }();
  (void)done;
}

void BM_ExistingGroupPickList(benchmark::State& state) {
  prepare();
  auto& groups = GroupManager::shared();
  for (auto _ : state) {
    auto list = groups.getUsersListToAddMembersInExistingGroup(kGroup);
    // 5,000 - 300 = 4,700. A wrong count aborts instead of timing a wrong answer; the check and
    // the list's destruction fall inside the timing, here as in the baseline.
    if (list.size() != kContacts - kMembers) std::abort();
    benchmark::DoNotOptimize(list);
  }
}

void BM_ExistingGroupPickList_Baseline_RegisteredContacts(benchmark::State& state) {
  prepare();
  auto& roster = QorDatabaseController::shared().rosterManager();
  for (auto _ : state) {
    auto list = roster.getRegisteredContacts(ChatType::singleChat, ContactType::live);
    if (list.size() != kContacts) std::abort();
    benchmark::DoNotOptimize(list);
  }
}

void BM_DeliveredList(benchmark::State& state) {
  prepare();
  auto& groups = GroupManager::shared();
  for (auto _ : state) {
    auto list = groups.getMessageDeliveredListBy(kMessage, kGroup);
    // Seen receipts also carry a received time, so the delivered count is the full 300, not the
    // 200 that are unseen.
    if (list.deliveredCount != kMembers || list.totalParticipatCount != kMembers) std::abort();
    benchmark::DoNotOptimize(list);
  }
}

void BM_SeenList(benchmark::State& state) {
  prepare();
  auto& groups = GroupManager::shared();
  for (auto _ : state) {
    auto list = groups.getMessageSeenListBy(kMessage, kGroup);
    if (list.seenCount != kMembers / 3 || list.totalParticipatCount != kMembers) std::abort();
    benchmark::DoNotOptimize(list);
  }
}

void BM_ReceiptLists_Baseline_ReceiptQuery(benchmark::State& state) {
  prepare();
  auto& receipts = QorDatabaseController::shared().receiptsManager();
  for (auto _ : state) {
    // Serves as baseline for both receipt lists: it reads all 300 rows, though the seen list
    // reports only 100 of them as seen.
    auto list = receipts.getMessageReceipts(kMessage, MessageStatus::delivered);
    if (list.size() != kMembers) std::abort();
    benchmark::DoNotOptimize(list);
  }
}

void BM_GroupMembersFromLocal(benchmark::State& state) {
  prepare();
  auto& groups = GroupManager::shared();
  for (auto _ : state) {
    auto members = groups.getGroupMemebersFromLocal(kGroup);
    if (members.participantDetailArray.size() != kMembers) std::abort();
    benchmark::DoNotOptimize(members);
  }
}

void BM_GroupMembers_Baseline_JoinQuery(benchmark::State& state) {
  prepare();
  sqlite3* db = nullptr;
  // Opening and preparing stay outside the loop, so the baseline times only binding, stepping and
  // copying the rows.
  sqlite3_open(databasePath.c_str(), &db);
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db,
                         "SELECT m.*, c.*, v.* FROM GroupMember m LEFT JOIN Contact c ON c.jid = m.memberJid "
                         "LEFT JOIN Vcard v ON v.jid = c.vcard WHERE m.groupJid = ?1",
                         -1, &stmt, nullptr) != SQLITE_OK)
    std::abort();
  for (auto _ : state) {
    std::vector<std::vector<std::string>> rows;
    sqlite3_bind_text(stmt, 1, kGroup.c_str(), -1, SQLITE_TRANSIENT);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
        // The text pointer is valid only until the next step or reset, so it is copied into the
        // row. SQL NULL comes back as a null pointer and is stored as an empty string.
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
        row.emplace_back(text ? text : "");
      }
      rows.push_back(std::move(row));
    }
    // Lets the next iteration bind and run the same statement again, and ends this read.
    sqlite3_reset(stmt);
    if (rows.size() != kMembers) std::abort();
    benchmark::DoNotOptimize(rows);
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}

}  // namespace

// Benchmarks run in the order registered, so each baseline comes just before what it is compared
// with.
BENCHMARK(BM_GroupMembers_Baseline_JoinQuery)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GroupMembersFromLocal)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ExistingGroupPickList_Baseline_RegisteredContacts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExistingGroupPickList)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReceiptLists_Baseline_ReceiptQuery)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DeliveredList)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SeenList)->Unit(benchmark::kMicrosecond);
