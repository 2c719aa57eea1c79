// The app and its notification extension saving call logs into one call-log database at the same
// time: a second process (qor_call_log_writer, same device root and application group) saves
// 2,000 rows over 500 call ids while this process saves the same ids and deletes some. A folder
// of its own: the process makes its call-log controller once, under this test's device root.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "calls/system/call_database_controller.h"
#include "calls/system/realm_call_log.h"
#include "database/database_paths.h"
#include "platform/locations.h"
#include "quorvane/call_log_manager.h"
#include "quorvane/qor_constants.h"
#include "support/call_log_saves.h"
#include "support/signed_in_user.h"
#include "support/test_support.h"

namespace {

using namespace quorvane;
using namespace std::chrono_literals;

constexpr char kGroup[] = "group.com.example.calls";
constexpr long kSaves = 2000, kIds = 500;
constexpr double kChildBase = 1'000'000, kOwnBase = 2'000'000;

// "list <id> <mark> <first participant>" lines, by id.
std::map<std::string, std::pair<long long, std::string>> listed(const std::string& text) {
  std::map<std::string, std::pair<long long, std::string>> out;
  std::istringstream in(text);
  std::string word, id, user;
  long long mark = 0;
  while (in >> word) {
    if (word != "list") continue;
    in >> id >> mark >> user;
    out[id] = {mark, user};
  }
  return out;
}

// The call id a mark was saved under, or "" for a mark no save used.
std::string idOfMark(long long mark) {
  for (double base : {kChildBase, kOwnBase}) {
    const long long k = mark - static_cast<long long>(base);
    if (k >= 0 && k < kSaves) return "call" + std::to_string(k % kIds);
  }
  return "";
}

TEST(CallLogTwoProcesses, SavesOfBothProcessesMergeAndNoneIsLost) {
  qortest::TempDir tmp;
  qortest::SignedInUser user(tmp.path() / "device");
  QorConstants::setSuiteName(kGroup);
  const auto file = *platform::Locations::appGroupContainer(kGroup) / "CallRealm" / "default.realm";
  std::filesystem::create_directories(file.parent_path());
  CallDatabaseController::shared().setFileLocationForTesting(file);
  ASSERT_TRUE(CallDatabaseController::openInstance());
  long failed = 0;
  qortest::countDatabaseFailures(failed);

  const auto log = tmp.path() / "writer.log";
  qortest::ChildProcess writer({QOR_CALL_LOG_WRITER, (tmp.path() / "device").string(), kGroup,
                                std::to_string(kSaves), std::to_string(kIds), std::to_string(kChildBase)},
                               log, std::nullopt, {}, true);
  // The other process is saving before this one starts.
  ASSERT_TRUE(qortest::waitUntil([] { return !CallLogManager::getMissedCallLogs().empty(); }, std::chrono::seconds(60)))
      << qortest::readFileBytes(log);
  CallLogManager manager;
  for (long k = 0; k < kSaves; ++k) {
    qortest::saveMarkedCallLog(k, kIds, kOwnBase, "app@chat.example", "OutgoingCall");
    if (k % 97 == 0) manager.clearCalllog(std::nullopt, false, "", {"call" + std::to_string((k * 7) % kIds)});
  }
  ASSERT_TRUE(qortest::waitUntil([&] { return qortest::readFileBytes(log).find("saved ") != std::string::npos; },
                                 std::chrono::seconds(120)))
      << qortest::readFileBytes(log);
  ASSERT_TRUE(writer.write("list\n"));
  ASSERT_TRUE(qortest::waitUntil([&] { return !writer.running(); }, std::chrono::seconds(60)));
  const std::string childOutput = qortest::readFileBytes(log);
  EXPECT_NE(childOutput.find("saved 0\n"), std::string::npos) << "the other process lost writes: " << childOutput;
  EXPECT_EQ(failed, 0) << "this process lost writes";
  database::setDbLogObserverForTesting(nullptr);

  // Each id once, its merged fields from one save of that id (start time, end time and user list
  // carry the save's mark).
  auto db = CallDatabaseController::openInstance();
  ASSERT_TRUE(db);
  const auto rows = db->objects<RealmCallLog>();
  std::set<std::string> ids;
  for (const auto& r : rows) {
    ASSERT_TRUE(r.callId);
    EXPECT_TRUE(ids.insert(*r.callId).second) << *r.callId;
    const auto mark = static_cast<long long>(r.startTime);
    EXPECT_EQ(r.endTime, r.startTime) << *r.callId;
    EXPECT_EQ(r.userList, "u" + std::to_string(mark)) << *r.callId;
    EXPECT_EQ(idOfMark(mark), *r.callId) << mark;
    EXPECT_EQ(r.callState, mark >= static_cast<long long>(kOwnBase) ? "OutgoingCall" : "MissedCall") << *r.callId;
  }
  EXPECT_GT(ids.size(), static_cast<size_t>(kIds) - 30);  // only the few deleted late may be missing

  // Both processes list the same call logs.
  std::ostringstream own;
  for (const auto& l : CallLogManager::getAllCallLogs()) {
    own << "list " << l.callLogId() << " " << static_cast<long long>(l.callAttendedTime) << " "
        << (l.userList.empty() ? "" : l.userList.front()) << "\n";
  }
  EXPECT_EQ(listed(own.str()), listed(childOutput));
  EXPECT_EQ(listed(own.str()).size(), rows.size());

  db.reset();
  database::closeThreadConnections();
  CallDatabaseController::shared().setFileLocationForTesting(std::nullopt);
  QorConstants::setSuiteName("");
}

}  // namespace
