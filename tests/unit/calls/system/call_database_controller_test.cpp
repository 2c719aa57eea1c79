// Where the call-log database lives and the one-time move of an earlier version's Documents file
// into the application group's container. Each case makes its own controller under a fresh
// device root, as a process start would.
#include <gtest/gtest.h>

#include <filesystem>

#include "calls/system/call_database_controller.h"
#include "calls/system/realm_call_log.h"
#include "database/database_configuration.h"
#include "platform/locations.h"
#include "quorvane/call_log_manager.h"
#include "quorvane/qor_constants.h"
#include "support/signed_in_user.h"
#include "support/test_support.h"

namespace {

using namespace quorvane;
namespace fs = std::filesystem;

constexpr char kGroup[] = "group.com.example.calls";

class CallDatabaseStartTest : public ::testing::Test {
 protected:
  void SetUp() override { user.emplace(tmp.path() / "device"); }
  void TearDown() override {
    database::closeThreadConnections();
    CallDatabaseController::shared().setFileLocationForTesting(std::nullopt);
    QorConstants::setSuiteName("");
    user.reset();
  }
  fs::path documentsFile() { return platform::Locations::documentsDirectory() / "CallRealm" / "default.realm"; }
  fs::path containerFile() { return *platform::Locations::appGroupContainer(kGroup) / "CallRealm" / "default.realm"; }

  // Saves rows into the file through the library (they stay in its write-ahead log while this
  // thread's connection is open), then points the shared controller away from it.
  void writeCalls(const fs::path& file, const std::vector<std::string>& ids) {
    fs::create_directories(file.parent_path());
    CallDatabaseController::shared().setFileLocationForTesting(file);
    for (const auto& id : ids) {
      RealmCallLog row;
      row.callId = id;
      row.toUser = "me@chat.example";
      row.fromUser = "alice@chat.example";
      CallLogManager::saveCallLog(row);
    }
  }
  std::vector<std::string> idsIn(const fs::path& file) {
    CallDatabaseController::shared().setFileLocationForTesting(file);
    std::vector<std::string> ids;
    if (auto db = CallDatabaseController::openInstance()) {
      for (const auto& r : db->objects<RealmCallLog>()) ids.push_back(r.callId.value_or(""));
    }
    return ids;
  }

  qortest::TempDir tmp;
  std::optional<qortest::SignedInUser> user;
};

TEST_F(CallDatabaseStartTest, ADocumentsFileMovesOnceIntoAnEmptyContainer) {
  writeCalls(documentsFile(), {"A", "B"});
  QorConstants::setSuiteName(kGroup);
  CallDatabaseController first;
  EXPECT_EQ(first.configuration().fileURL, containerFile());
  EXPECT_FALSE(fs::exists(documentsFile()));
  database::closeThreadConnections();
  EXPECT_EQ(idsIn(containerFile()), (std::vector<std::string>{"A", "B"}));  // the log's rows came along
  EXPECT_EQ(fs::status(containerFile().parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);

  // The next start finds nothing to move; a Documents file that shows up again is never copied
  // over the container's.
  writeCalls(documentsFile(), {"OLD"});
  database::closeThreadConnections();
  QorConstants::setSuiteName(kGroup);
  CallDatabaseController second;
  EXPECT_TRUE(fs::exists(documentsFile()));
  EXPECT_EQ(idsIn(containerFile()), (std::vector<std::string>{"A", "B"}));
}

TEST_F(CallDatabaseStartTest, AContainerFileIsNeverReplaced) {
  writeCalls(containerFile(), {"LIVE"});
  writeCalls(documentsFile(), {"OLD"});
  database::closeThreadConnections();
  QorConstants::setSuiteName(kGroup);
  CallDatabaseController controller;
  EXPECT_TRUE(fs::exists(documentsFile()));
  EXPECT_EQ(idsIn(containerFile()), std::vector<std::string>{"LIVE"});
  EXPECT_EQ(idsIn(documentsFile()), std::vector<std::string>{"OLD"});
}

TEST_F(CallDatabaseStartTest, ABlankGroupIdKeepsTheFileInDocuments) {
  writeCalls(documentsFile(), {"A"});
  database::closeThreadConnections();
  QorConstants::setSuiteName(" \n\t");
  CallDatabaseController controller;
  EXPECT_EQ(controller.configuration().fileURL, documentsFile());
  EXPECT_TRUE(fs::exists(documentsFile()));
  EXPECT_EQ(idsIn(documentsFile()), std::vector<std::string>{"A"});
}

}  // namespace
