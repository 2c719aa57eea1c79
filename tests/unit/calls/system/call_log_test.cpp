// The call history on the device: the rows the builder makes, the two merges of recording, the
// missed-call counters, the queries and deletions with the host's delegate calls, and the records
// the host gets. Each test has its own call-log file beside a chat database holding the roster.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "calls/system/call_database_controller.h"
#include "calls/system/realm_call_log.h"
#include "database/commit_counter.h"
#include "support/chat_db_fixture.h"
#include "quorvane/call_log_manager.h"
#include "quorvane/call_manager.h"
#include "quorvane/call_utils.h"
#include "quorvane/qor_defaults.h"

namespace {

using namespace quorvane;
using qortest::kDomain;
using qortest::kMe;

const std::string kAlice = "alice@" + kDomain;
const std::string kBob = "bob@" + kDomain;
const std::string kCarol = "carol@" + kDomain;
const std::string kGroup = "team@mix." + kDomain;

// Keeps the host's calls as text with their argument, in order of arrival, so a test can compare a
// whole sequence at once, including calls that should not have come.
class RecordingDelegate : public CallLogDelegate {
 public:
  void clearAllCallLog() override { add("clearAll"); }
  void deleteCallLogs(const std::string& id) override { add("delete " + id); }
  void callLogUpdate(const std::string& id) override { add("update " + id); }
  // Returns a copy made under the lock, so a test can go on reading it while later calls are being
  // added.
  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  void add(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

// Every field of a row, for whole-row comparisons.
auto fields(const RealmCallLog& r) {
  // make_tuple copies the values, so the result stays valid after the row is gone. The order
  // matches the column order checked in the schema test. A field added to the row has to be added
  // here too, or the whole-row comparisons will not see it.
  return std::make_tuple(r.callId, r.fromUser, r.toUser, r.callerDevice, r.callType, r.callTime, r.startTime,
                         r.endTime, r.callState, r.callMode, r.userList, r.sessionStatus, r.groupId, r.customData,
                         r.isLogSync);
}

// A received one-to-one audio call from Alice. The start, end, group, session status, custom data
// and sync flag keep their defaults, and the save tests rely on the start being 0, which means the
// call has not started.
RealmCallLog row(std::optional<std::string> id, double callTime, std::optional<std::string> state = "IncomingCall") {
  RealmCallLog r;
  r.callId = std::move(id);
  r.fromUser = kAlice;
  r.toUser = kMe;
  r.callerDevice = "ios";
  r.callType = "audio";
  r.callTime = callTime;
  r.callState = std::move(state);
  r.callMode = "onetoone";
  r.userList = kAlice;
  return r;
}

// Points the process-wide call settings at this test's own file and delegate, and undoes that
// afterwards. The base set-up runs first and its tear-down last, so the call settings change only
// while the chat fixture is in place.
class CallLogTest : public qortest::ChatDbTest {
 protected:
  void SetUp() override {
    ChatDbTest::SetUp();
    QorDefaults::setXmppDomain(kDomain);
    QorDefaults::setMyJid(kMe);
    CallDatabaseController::shared().setFileLocationForTesting(tmp.path() / "calls.sqlite");
    // The fixture keeps its own reference, so the recorded calls can still be read after a test
    // takes the delegate away from the manager.
    delegate = std::make_shared<RecordingDelegate>();
    CallManager::setCallLogDelegate(delegate);
  }
  void TearDown() override {
    // The delegate and the file location outlive the test object, so both are reset here;
    // otherwise the next user of the shared controller would inherit this test's file.
    CallManager::setCallLogDelegate(nullptr);
    CallDatabaseController::shared().setFileLocationForTesting(std::nullopt);
    ChatDbTest::TearDown();
  }

  // Stores rows as they are (the test's own direct write).
  void storeCalls(std::vector<RealmCallLog> rows) {
    // A failed ASSERT leaves this helper but not the test that called it, and it needs a function
    // returning void, which is why the rows are not handed back.
    auto calls = CallDatabaseController::openInstance();
    ASSERT_TRUE(calls);
    calls->writeData([&] {
      // Adds the rows directly, without the merge rules of saveCallLog and saveServerCallLogs. The
      // order of the vector becomes the database order that stored() reads back.
      for (auto& r : rows) calls->add(r);
    });
  }
  // The stored rows in database order.
  std::vector<RealmCallLog> stored() {
    auto calls = CallDatabaseController::openInstance();
    // A database that does not open reads as an empty list, the same as one without rows.
    return calls ? calls->objects<RealmCallLog>() : std::vector<RealmCallLog>{};
  }
  std::vector<std::string> storedIds() {
    std::vector<std::string> ids;
    // The placeholder keeps an absent id apart from an empty one, which the lookups treat
    // differently.
    for (const auto& r : stored()) ids.push_back(r.callId.value_or("<absent>"));
    return ids;
  }

  std::shared_ptr<RecordingDelegate> delegate;
};

// ---- the file ----

TEST_F(CallLogTest, TheFileHoldsOnlyTheCallLogTableAtVersionOne) {
  // Storing a row creates the file first; the read-only open below would not create it.
  storeCalls({row("A", 1)});
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open_v2((tmp.path() / "calls.sqlite").c_str(), &raw, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  // Runs a statement and joins the values of its result, each followed by ";". A statement that
  // fails outright gives an empty string, so the comparison that uses it fails as well.
  auto text = [&](const char* sql) {
    std::string out;
    sqlite3_exec(
        raw, sql,
        [](void* o, int n, char** v, char**) {
          // SQLite passes SQL NULL as a null pointer, from which a std::string must not be built,
          // so it is spelled out.
          for (int i = 0; i < n; ++i) *static_cast<std::string*>(o) += std::string(v[i] ? v[i] : "NULL") + ";";
          // Any other value would make sqlite3_exec stop after this row.
          return 0;
        },
        &out, nullptr);
    return out;
  };
  EXPECT_EQ(text("SELECT name FROM sqlite_master WHERE type = 'table'"), "RealmCallLog;");
  EXPECT_EQ(text("PRAGMA user_version"), "1;");
  // group_concat puts the column names into one cell, so there are commas between them and a
  // single ";" at the end. Both the names and their order are fixed by this check.
  EXPECT_EQ(text("SELECT group_concat(name) FROM pragma_table_info('RealmCallLog')"),
            "callId,fromUser,toUser,callerDevice,callType,callTime,startTime,endTime,callState,callMode,userList,"
            "sessionStatus,groupId,customData,isLogSync;");
  // pk holds a column's place in the primary key, counted from 1, and is 0 for columns outside it.
  EXPECT_EQ(text("SELECT name FROM pragma_table_info('RealmCallLog') WHERE pk = 1"), "callId;");
  sqlite3_close(raw);
}

TEST_F(CallLogTest, AFileThatCannotBeOpenedGivesEmptyResults) {
  const auto bad = tmp.path() / "not-a-database";
  {
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the controller tries to open it.
    std::ofstream(bad) << "this is not a database file, just text that fills more than a header would";
  }
  CallDatabaseController::shared().setFileLocationForTesting(bad);
  EXPECT_FALSE(CallDatabaseController::openInstance());
  // Neither save has a way to report the failed open; they have to return without throwing, and
  // the reads below then find nothing.
  CallLogManager::saveCallLog(row("A", 1));
  CallLogManager::saveServerCallLogs({row("B", 2)});
  EXPECT_FALSE(RealmCallLog::fetch("A"));
  EXPECT_TRUE(CallLogManager::getAllCallLogs().empty());
  EXPECT_TRUE(CallLogManager::getMissedCallLogs().empty());
  EXPECT_EQ(CallLogManager::getMissedCallCount(), 0);
  EXPECT_TRUE(CallLogManager::getCallLogsBySyncStatus(false).empty());
  auto made = RealmCallLog::makeCallLog("A", kAlice, kMe, 5, 0, 0, "ios", "audio", "MissedCall", "onetoone", kAlice,
                                        std::nullopt);
  EXPECT_EQ(made.callTime, 5);  // a new row: nothing could be looked up
  CallLogManager manager;
  manager.deleteCallLogs();
  manager.updatecallLog({});
  manager.clearCalllog(std::nullopt, false, "", {"A"});
  manager.clearCalllog(std::nullopt, true, "A", {});
  // Of the four calls above, the clear-all form of clearCalllog tells the delegate even though
  // nothing could be opened. The form with a list reports stored ids, and "A" was not stored, so
  // it stays silent.
  EXPECT_EQ(delegate->calls(), std::vector<std::string>{"clearAll"});
  // The same with no file location at all.
  CallDatabaseController::shared().setFileLocationForTesting(std::nullopt);
  EXPECT_TRUE(CallLogManager::getAllCallLogs().empty());
  CallLogManager::saveCallLog(row("A", 1));
}

TEST_F(CallLogTest, FetchFindsTheIdAndAnAbsentIdFindsOnlyTheEmptyId) {
  // The first row has no id at all. Looking up an absent id must not find it, because the lookup
  // is made with the empty string and an absent column is not equal to that.
  storeCalls({row(std::nullopt, 1), row("A", 2)});
  EXPECT_EQ(RealmCallLog::fetch("A")->callTime, 2);
  EXPECT_FALSE(RealmCallLog::fetch(std::optional<std::string>()));
  EXPECT_FALSE(RealmCallLog::fetch("B"));
  storeCalls({row("", 3)});
  auto empty = RealmCallLog::fetch(std::optional<std::string>());
  ASSERT_TRUE(empty);
  // The row stored with the id "" is found, with time 3, and not the row without an id, whose time
  // is 1.
  EXPECT_EQ(empty->callTime, 3);
}

// ---- the builder and the two merges ----

TEST_F(CallLogTest, TheBuilderCopiesAStoredRowOrMakesANewOne) {
  auto storedRow = row("A", 10, "OutgoingCall");
  storedRow.sessionStatus = "s";
  storedRow.customData = "c";
  storedRow.isLogSync = true;
  storedRow.groupId = kGroup;
  storeCalls({storedRow});
  struct Case {
    const char* name;
    std::optional<std::string> id;
    std::optional<std::string> group;
    RealmCallLog expected;
  };
  RealmCallLog merged = storedRow.unsavedCopy();  // the stored row with the seven new fields
  merged.callType = "video";
  merged.callState = "MissedCall";
  merged.startTime = 21;
  merged.endTime = 22;
  merged.callMode = "onetomany";
  merged.userList = kBob + "," + kCarol;
  // An absent group is not read as "keep the old one": it overwrites the stored group.
  RealmCallLog mergedNoGroup = merged.unsavedCopy();
  mergedNoGroup.groupId = std::nullopt;
  merged.groupId = "other@mix." + kDomain;
  // Session status, custom data and the sync flag stay at their defaults, since the builder takes
  // no arguments for them.
  RealmCallLog fresh;
  fresh.callId = "N";
  fresh.fromUser = kBob;
  fresh.toUser = kCarol;
  fresh.callerDevice = "ios";
  fresh.callType = "video";
  fresh.callTime = 20;
  fresh.startTime = 21;
  fresh.endTime = 22;
  fresh.callState = "MissedCall";
  fresh.callMode = "onetomany";
  fresh.userList = kBob + "," + kCarol;
  fresh.groupId = "other@mix." + kDomain;
  RealmCallLog freshNoId = fresh.unsavedCopy();
  freshNoId.callId = std::nullopt;
  const Case cases[] = {
      {"stored, group given", "A", "other@mix." + kDomain, merged},
      {"stored, group absent clears it", "A", std::nullopt, mergedNoGroup},
      {"new id", "N", "other@mix." + kDomain, fresh},
      {"absent id", std::nullopt, "other@mix." + kDomain, freshNoId},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The caller, called user and call time passed here differ from the stored row's as well. For
    // "A" the result still has Alice, the own user and time 10, not Bob, Carol and 20; for "N" and
    // the absent id the passed values are used.
    auto made = RealmCallLog::makeCallLog(c.id, kBob, kCarol, 20, 21, 22, "ios", "video", "MissedCall", "onetomany",
                                          kBob + "," + kCarol, c.group);
    // Even the result built from a stored row is a detached copy, so changing it does not touch
    // the database until it is saved.
    EXPECT_FALSE(made.isStored());
    EXPECT_EQ(fields(made), fields(c.expected));
  }
  EXPECT_EQ(fields(stored()[0]), fields(storedRow));  // nothing written
}

// A call's row is the device's only record of the call until it is uploaded: its save flushes
// the log (it survives a power loss); rows from the server's history do not need to.
TEST_F(CallLogTest, ACallsRowIsFlushedAndTheServersRowsAreNot) {
  ASSERT_TRUE(stored().empty());  // the file made (its schema's set-up flushes once)
  // The counter keeps running, so the test compares differences and not totals.
  const auto flushes = database::logFlushes();
  CallLogManager::saveCallLog(row("A", 10, "OutgoingCall"));
  EXPECT_EQ(database::logFlushes() - flushes, 1u);
  const auto afterCall = database::logFlushes();
  CallLogManager::saveServerCallLogs({row("B", 11, "MissedCall"), row("C", 12, "IncomingCall")});
  EXPECT_EQ(database::logFlushes() - afterCall, 0u);
  // Shows that the two server rows did arrive, so the count of no flushes does not come from a
  // write that was skipped.
  EXPECT_EQ(stored().size(), 3u);
}

TEST_F(CallLogTest, SaveCallLogInsertsWholeThenChangesExactlySixFields) {
  auto first = row("A", 10, "OutgoingCall");
  first.groupId = kGroup;
  first.customData = "kept";
  first.sessionStatus = "kept";
  CallLogManager::saveCallLog(first);
  ASSERT_EQ(stored().size(), 1u);
  EXPECT_EQ(fields(stored()[0]), fields(first));

  struct Case {
    const char* name;
    std::function<void(RealmCallLog&)> change;
  };
  // The cases run in this order on one stored row, and each starts from what the last one left.
  // The first finds start 0 and sets start 11, end 12 and "MissedCall"; the two after it send
  // start 0 and must leave those three values alone.
  const Case cases[] = {
      {"every field other", [](RealmCallLog& r) {
         // The fields from here to the sync flag must not reach the stored row. The six after
         // them, from the start time to the call type, must.
         r.fromUser = kBob;
         r.toUser = kCarol;
         r.callerDevice = "android";
         r.callTime = 99;
         r.groupId = "other@mix." + kDomain;
         r.sessionStatus = "other";
         r.customData = "other";
         r.isLogSync = true;
         r.startTime = 11;
         r.endTime = 12;
         r.callState = "MissedCall";
         r.callMode = "manytomany";
         r.userList = kBob;
         r.callType = "video";
       }},
      // After the first case the row has a start: a late or forged calling payload's row (no
      // start, no end, "MissedCall") leaves its times and state.
      {"a row without a start leaves a started row's times and state", [](RealmCallLog& r) {
         r.startTime = 0;
         r.endTime = 0;
         r.callState = "MissedCall";
         r.callMode = "onetomany";
       }},
      {"absent mode, list and type clear them", [](RealmCallLog& r) {
         r.callMode = std::nullopt;
         r.userList = std::nullopt;
         r.callType = std::nullopt;
         // The stored state is "MissedCall" by now, so this absent value shows that the state is
         // kept together with the times, while mode, list and type are cleared.
         r.callState = std::nullopt;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto before = stored()[0];
    // Each case changes a new copy of the first row, so the changes of one case do not carry over
    // into the next incoming row; only the stored row accumulates.
    auto incoming = first.unsavedCopy();
    c.change(incoming);
    CallLogManager::saveCallLog(incoming);
    auto expected = before;
    // Start, end and state move together: they are taken when the stored row has no start yet or
    // the incoming one has a start. With 11 stored and 0 incoming they stay; with 0 stored they
    // are replaced.
    if (before.startTime == 0 || incoming.startTime != 0) {
      expected.startTime = incoming.startTime;
      expected.endTime = incoming.endTime;
      expected.callState = incoming.callState;
    }
    // Mode, user list and type are taken whatever the start times are, and an absent value
    // replaces a present one.
    expected.callMode = incoming.callMode;
    expected.userList = incoming.userList;
    expected.callType = incoming.callType;
    ASSERT_EQ(stored().size(), 1u);
    EXPECT_EQ(fields(stored()[0]), fields(expected));
  }
  // The rows without a start after the first case left its start, end and state.
  EXPECT_EQ(stored()[0].startTime, 11);
  EXPECT_EQ(stored()[0].endTime, 12);
  EXPECT_EQ(stored()[0].callState, "MissedCall");
}

TEST_F(CallLogTest, ServerLogsChangeExactlyFourFieldsOfAStoredRow) {
  auto unsynced = row("A", 10);
  unsynced.groupId = kGroup;
  auto synced = row("B", 20);
  synced.isLogSync = true;
  storeCalls({unsynced, synced});
  // Differs from row() in each field that row() sets, so a field copied by mistake into a stored
  // row shows up in the comparison.
  auto server = [](const std::string& id) {
    RealmCallLog r;
    r.callId = id;
    r.fromUser = kCarol;
    r.toUser = kBob;
    r.callerDevice = "android";
    r.callType = "video";
    r.callTime = 100;
    r.startTime = 101;
    r.endTime = 102;
    r.callState = "MissedCall";
    r.callMode = "manytomany";
    r.userList = kCarol;
    r.isLogSync = true;
    return r;
  };
  CallLogManager::saveServerCallLogs({server("A"), server("B"), server("C")});
  auto rows = stored();
  ASSERT_EQ(rows.size(), 3u);
  // Pairs each earlier row with its position; this works because a merge updates the row in place
  // and keeps the database order.
  for (auto [i, before] : {std::pair{0, unsynced}, std::pair{1, synced}}) {
    // Everything else stays, including the sync flag: row A remains unsynced although the server's
    // row for it says synced.
    auto expected = before;
    expected.callTime = 100;
    expected.startTime = 101;
    expected.endTime = 102;
    expected.callState = "MissedCall";
    EXPECT_EQ(fields(rows[i]), fields(expected)) << i;
  }
  EXPECT_EQ(fields(rows[2]), fields(server("C")));  // new: inserted whole, synced as given
}

// Saves of the same ids from several threads at once: each id stored once, no save lost, every
// merged field from a save that happened.
TEST_F(CallLogTest, ConcurrentSavesMergeIntoOneRowPerId) {
  // Four threads save the same 20 ids, which makes 80 saves that must end as 20 rows.
  constexpr int kThreads = 4, kIds = 20;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kIds; ++i) {
        // The call time shows which thread inserted the row, since later saves do not change it.
        // The start and end show whose merge came last, and thread 0, with start 0, cannot replace
        // a start that is already there.
        auto r = row("id" + std::to_string(i), 1000 + t);
        r.startTime = t;
        r.endTime = t;
        CallLogManager::saveCallLog(r);
        (void)CallDatabaseController::shared();
      }
      // Has to run inside the worker before it ends; after the join it would run on the main
      // thread.
      database::closeThreadConnections();
    });
  }
  for (auto& th : threads) th.join();
  auto rows = stored();
  // Two inserts of one id would give more than 20 rows, and an id whose saves were lost would give
  // fewer.
  ASSERT_EQ(rows.size(), static_cast<size_t>(kIds));
  for (const auto& r : rows) {
    EXPECT_GE(r.callTime, 1000);
    EXPECT_LT(r.callTime, 1000 + kThreads);
    EXPECT_EQ(r.startTime, r.endTime);  // both from one save
  }
}

// ---- the counters ----

TEST_F(CallLogTest, MissedCallCountFromTheThreshold) {
  // Three rows have the exact state. D differs in letter case, E has another state and F has none,
  // so these three are left out of both the list and the count.
  storeCalls({row("A", 100, "MissedCall"), row("B", 200, "MissedCall"), row("C", 300, "MissedCall"),
              row("D", 250, "missedcall"), row("E", 260, "IncomingCall"), row("F", 270, std::nullopt)});
  const auto missed = CallLogManager::getMissedCallLogs();
  std::vector<std::string> ids;
  for (const auto& r : missed) ids.push_back(*r.callId);
  EXPECT_EQ(ids, (std::vector<std::string>{"C", "B", "A"}));

  struct Case {
    const char* name;
    std::optional<std::string> threshold;
    std::int64_t count;
  };
  // The threshold is inclusive: 200 counts B and C, 201 counts C alone, and 301 counts nothing. A
  // missing or unreadable threshold sets no lower limit, so all three are counted.
  const Case cases[] = {
      {"nothing stored", std::nullopt, 3}, {"not a number", "soon", 3},  {"below all", "50", 3},
      {"equal counts", "200", 2},          {"between", "201", 1},        {"after all", "301", 0},
  };
  // The application-group store's answer for "LastMissedCallTime".
  struct Fixed : QorCallUtils {
    std::optional<std::string> value;
    std::optional<std::string> getConfigUserDefault(const std::string& key) override {
      return key == "LastMissedCallTime" ? value : std::nullopt;
    }
  };
  // The shared instance is process-wide and is put back after the loop. The loop uses EXPECT and
  // not ASSERT, so a failed case does not skip that step.
  auto utils = QorCallUtils::sharedInstance();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto fixed = std::make_shared<Fixed>();
    fixed->value = c.threshold;
    QorCallUtils::setSharedInstance(fixed);
    EXPECT_EQ(CallLogManager::getMissedCallCount(), c.count);
  }
  QorCallUtils::setSharedInstance(utils);
}

TEST_F(CallLogTest, UnreadMissedCallCounterResets) {
  QorDefaults::setUnreadMissedCallCount(4);
  EXPECT_EQ(CallLogManager::getUnreadMissedCallCount(), 4);
  CallLogManager::resetUnreadMissedCallCount();
  EXPECT_EQ(CallLogManager::getUnreadMissedCallCount(), 0);
  // Reads the setting directly as well, so the reset is seen in the stored value and not just
  // through the manager's getter.
  EXPECT_EQ(QorDefaults::unreadMissedCallCount(), 0);
}

// ---- queries and deletion ----

TEST_F(CallLogTest, ClearAllUpToAnIdInCallTimeOrder) {
  struct Case {
    const char* name;
    std::vector<RealmCallLog> rows;  // in database order
    // An id that matches no row lets the deletion run to the end and empties the table. In the
    // last case an absent id is not taken as "": if it were, the deletion would stop at the row
    // with time 1 and keep "A".
    std::string lastId;
    std::vector<std::string> kept;
  };
  // The database order is C, A, D, B, but the call times order them A, B, C, D. Clearing up to "B"
  // therefore removes A and B, and the kept ids are listed in database order.
  const std::vector<RealmCallLog> abcd = {row("C", 3), row("A", 1), row("D", 4), row("B", 2)};
  const Case cases[] = {
      {"up to B", abcd, "B", {"C", "D"}},
      {"up to D", abcd, "D", {}},
      {"up to A", abcd, "A", {"C", "D", "B"}},
      {"unknown id", abcd, "X", {}},
      {"empty id", abcd, "", {}},
      {"empty database", {}, "B", {}},
      // B2 and B3 share B's time: stored before B they go, stored after it they stay.
      {"ties keep database order", {row("B2", 2), row("A", 1), row("B", 2), row("B3", 2), row("C", 3)}, "B",
       {"B3", "C"}},
      {"a row without an id never matches", {row(std::nullopt, 1), row("A", 2)}, "", {}},
  };
  CallLogManager manager;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Empties the table between cases without telling the delegate, so it adds nothing to the
    // calls counted below.
    manager.deleteCallLogs();
    storeCalls(c.rows);
    const auto before = delegate->calls().size();
    manager.clearCalllog(kAlice, true, c.lastId, {"A", "C"});  // the listed ids are not read
    EXPECT_EQ(storedIds(), c.kept);
    const auto calls = delegate->calls();
    // The delegate's list grows over the cases, so just the part after the earlier size is
    // compared. Both iterators come from the one local copy; two separate calls to calls() would
    // give iterators of different vectors.
    EXPECT_EQ(std::vector<std::string>(calls.begin() + static_cast<long>(before), calls.end()),
              std::vector<std::string>{"clearAll"});
  }
}

TEST_F(CallLogTest, ClearListedIdsTellsTheDelegatePerStoredId) {
  storeCalls({row("A", 1), row("B", 2), row("C", 3)});
  CallLogManager manager;
  // With the flag false the last id "B" is ignored and B stays. "X" and "" are not stored, so they
  // give no call, and the calls follow the order of the list: C before A.
  manager.clearCalllog(std::nullopt, false, "B", {"C", "X", "A", ""});
  EXPECT_EQ(storedIds(), std::vector<std::string>{"B"});
  EXPECT_EQ(delegate->calls(), (std::vector<std::string>{"delete C", "delete A"}));
  // Without a delegate the rows still go.
  CallManager::setCallLogDelegate(nullptr);
  manager.clearCalllog(std::nullopt, false, "", {"B"});
  manager.clearCalllog(std::nullopt, true, "", {});
  EXPECT_TRUE(stored().empty());
}

TEST_F(CallLogTest, DeleteAllAndMarkSyncedTellNoDelegate) {
  storeCalls({row("A", 1), row("B", 2)});
  CallLogManager manager;
  // An empty argument marks both stored rows as synced.
  manager.updatecallLog({});
  for (const auto& r : stored()) EXPECT_TRUE(r.isLogSync) << *r.callId;
  EXPECT_EQ(CallLogManager::getCallLogsBySyncStatus(true).size(), 2u);
  EXPECT_TRUE(CallLogManager::getCallLogsBySyncStatus(false).empty());
  manager.deleteCallLogs();
  EXPECT_TRUE(stored().empty());
  // Unlike clearCalllog with its flag set, deleteCallLogs empties the table silently.
  EXPECT_TRUE(delegate->calls().empty());
}

TEST_F(CallLogTest, ListsRemoveInvalidRowsAndSortNewestFirst) {
  auto noToUser = row("T", 5);
  noToUser.toUser = std::nullopt;
  auto noFromUser = row("F", 6);
  noFromUser.fromUser = std::nullopt;
  auto synced = row("S", 3);
  synced.isLogSync = true;
  // Stored out of time order, with B and C at the same time 2, so that both the sorting and the
  // order of ties can be seen.
  storeCalls({row("A", 1), noToUser, row(std::nullopt, 7), noFromUser, row("B", 2), synced, row("C", 2)});
  std::vector<std::string> ids;
  for (const auto& r : CallLogManager::getCallLogsBySyncStatus(false)) ids.push_back(*r.callId);
  // F stays because a missing caller does not make a row invalid here. S is left out by the sync
  // filter, and B comes before C because equal times keep their database order.
  EXPECT_EQ(ids, (std::vector<std::string>{"F", "B", "C", "A"}));
  // The query above has also deleted rows: T, which has no called user, and the row without an id
  // are gone from storage. S was merely filtered from the answer and is still there.
  EXPECT_EQ(storedIds(), (std::vector<std::string>{"A", "F", "B", "S", "C"}));
  ids.clear();
  for (const auto& log : CallLogManager::getAllCallLogs()) ids.push_back(log.callLogId());
  EXPECT_EQ(ids, (std::vector<std::string>{"S", "B", "C", "A"}));  // F has no caller: no record
}

// ---- the host's records ----

TEST_F(CallLogTest, ConvertToCallLogFieldsAndParticipants) {
  // Carol is deliberately without a contact: she appears among a call's users but gets no profile
  // and no part in the display name.
  storeContact(kAlice, "Alice", "Ally");
  storeContact(kBob, "Bob", "Bobby");
  storeContact(kGroup, "The Team", "", "live", "groupchat");
  struct Case {
    const char* name;
    std::function<void(RealmCallLog&)> change;
    // The split user list without repeats, with the caller added at the end if missing. Two
    // participants give a one-to-one entry named after the other party; with one or three and no
    // group, the name joins the known profiles except the own user.
    std::vector<std::string> users;
    std::string displayName;
    std::vector<std::string> profiles;
    CallType type = CallType::Audio;
    CallState state = CallState::IncomingCall;
    CallMode mode = CallMode::ONE_TO_ONE;
  };
  const Case cases[] = {
      {"received one-to-one: the caller", [](RealmCallLog& r) { r.userList = kMe; }, {kMe, kAlice}, "Alice",
       {kAlice}},
      {"own one-to-one: the called user",
       [](RealmCallLog& r) {
         // When the own user is the caller, the entry is named after the called user.
         r.fromUser = kMe;
         r.toUser = kBob;
         r.userList = kBob;
         r.callState = "OutgoingCall";
       },
       {kBob, kMe}, "Bob", {kBob}, CallType::Audio, CallState::OutgoingCall},
      {"two participants, caller in the list",
       [](RealmCallLog& r) {
         r.fromUser = kBob;
         r.userList = kAlice + "," + kBob;
       },
       {kAlice, kBob}, "Bob", {kBob}},
      {"three participants: a group entry of the known others",
       [](RealmCallLog& r) {
         r.fromUser = kCarol;
         r.userList = kAlice + "," + kBob + "," + kMe;
       },
       {kAlice, kBob, kMe, kCarol}, "Alice,Bob", {kAlice, kBob}},
      {"absent user list: one participant, a group entry",
       [](RealmCallLog& r) { r.userList = std::nullopt; }, {kAlice}, "Alice", {kAlice}},
      {"group with a roster profile",
       [](RealmCallLog& r) {
         // With a group id the name comes from the group's own profile, which is added after the
         // profiles of the participants.
         r.groupId = kGroup;
         r.userList = kBob;
         r.callMode = "onetomany";
       },
       {kBob, kAlice}, "The Team", {kBob, kAlice, kGroup}, CallType::Audio, CallState::IncomingCall,
       CallMode::ONE_TO_MANY},
      {"group without a roster profile",
       [](RealmCallLog& r) {
         // Without a profile for the group the display name is empty; it does not fall back to the
         // participants' names.
         r.groupId = "unknown@mix." + kDomain;
         r.userList = kCarol;
       },
       {kCarol, kAlice}, "", {kAlice}},
      {"video in other letter case, unknown state and mode",
       [](RealmCallLog& r) {
         // The type is compared by exact letter case, so "Video" gives audio. An unknown state
         // becomes an incoming call and an unknown mode one-to-one, the same as when they are
         // absent.
         r.callType = "Video";
         r.callState = "Rejected";
         r.callMode = "broadcast";
         r.userList = kMe;
       },
       {kMe, kAlice}, "Alice", {kAlice}},
      {"video, absent state and mode",
       [](RealmCallLog& r) {
         r.callType = "video";
         r.callState = std::nullopt;
         r.callMode = std::nullopt;
         r.userList = kMe;
       },
       {kMe, kAlice}, "Alice", {kAlice}, CallType::Video},
      {"list with empty parts and repeats",
       [](RealmCallLog& r) { r.userList = kBob + ",," + kBob; }, {kBob, "", kAlice}, "Bob,Alice", {kBob, kAlice}},
  };
  std::vector<RealmCallLog> rows;
  std::vector<CallLog> singles;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = row("A", 10);
    r.startTime = 11;
    r.endTime = 12;
    r.customData = "not carried";
    r.isLogSync = true;
    c.change(r);
    auto log = CallLogManager::convertToCallLog(r);
    ASSERT_TRUE(log);
    EXPECT_EQ(log->callLogId(), "A");
    EXPECT_EQ(log->fromUserId(), *r.fromUser);
    EXPECT_EQ(log->toUserId(), r.toUser.value_or(""));
    EXPECT_EQ(log->callType, c.type);
    EXPECT_EQ(log->callState, c.state);
    EXPECT_EQ(log->callMode, c.mode);
    EXPECT_EQ(log->callReceivedTime, 10);
    EXPECT_EQ(log->callAttendedTime, 11);
    EXPECT_EQ(log->callEndedTime, 12);
    // For the list "bob,,bob" this is Bob, an empty entry and then Alice, the caller. The empty
    // entry counts as a participant, so three are found and the name becomes "Bob,Alice".
    EXPECT_EQ(log->userList, c.users);
    EXPECT_EQ(log->groupId, r.groupId);
    EXPECT_FALSE(log->customData);
    EXPECT_TRUE(log->isLogSynced);
    EXPECT_FALSE(log->isSelected);
    EXPECT_EQ(log->displayName, c.displayName);
    std::vector<std::string> profiles;
    for (const auto& p : log->userProfileList.value_or(std::vector<ProfileDetails>{})) profiles.push_back(*p.jid);
    EXPECT_EQ(profiles, c.profiles);
    rows.push_back(r);
    singles.push_back(*log);
  }
  // A list reads the roster once for all rows and gives the same records.
  const auto listed = CallLogManager::convertToCallLogs(rows);
  // Stops the test on a different size, because the loop below uses one index for both lists.
  ASSERT_EQ(listed.size(), singles.size());
  auto jids = [](const CallLog& l) {
    std::vector<std::optional<std::string>> out;
    for (const auto& p : *l.userProfileList) out.push_back(p.jid);
    return out;
  };
  for (size_t i = 0; i < listed.size(); ++i) {
    EXPECT_EQ(listed[i].displayName, singles[i].displayName) << i;
    EXPECT_EQ(jids(listed[i]), jids(singles[i])) << i;
    EXPECT_EQ(listed[i].userList, singles[i].userList) << i;
  }
}

TEST_F(CallLogTest, RowsWithoutIdOrCallerGiveNoRecord) {
  auto noId = row(std::nullopt, 1);
  auto noCaller = row("B", 2);
  noCaller.fromUser = std::nullopt;
  auto noToUser = row("C", 3);
  noToUser.toUser = std::nullopt;
  EXPECT_FALSE(CallLogManager::convertToCallLog(noId));
  EXPECT_FALSE(CallLogManager::convertToCallLog(noCaller));
  // An empty id still gives a record, unlike an absent one.
  auto emptyId = CallLogManager::convertToCallLog(row("", 4));
  ASSERT_TRUE(emptyId);
  EXPECT_EQ(emptyId->callLogId(), "");
  // The rows without an id or caller are dropped and the rest still converted. An absent called
  // user becomes an empty string here, although the list queries delete such a row.
  auto logs = CallLogManager::convertToCallLogs({noId, row("A", 5), noCaller, noToUser});
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(logs[0].callLogId(), "A");
  EXPECT_EQ(logs[1].toUserId(), "");
}

}  // namespace
