// The work after login: the steps in order with their conditions, on "chatSessionQueue" after the
// host heard onConnected() once, a step that fails stopping nothing.
#include "chat/work_after_login.h"
#include "chat_ops_fixture.h"
#include "database/recent_manager.h"

namespace {
using namespace quorvane;
using qortest::ChatOpsTest;
using qortest::kBob;

// Checks which steps run after a login, in what order and under which conditions. Steps are
// recorded by name instead of doing real work; a test sets the stored settings, runs the work
// directly or through a login, then compares the recorded names with this list. The list fits the
// state SetUp leaves: contact sync on, history off, groups not fetched, hence "groups" and no
// "recentPage1". A new step must be added here at its exact place.
const std::vector<std::string> kEverything = {
    "profiles",      "roster",          "contactSync",    "unarchives",       "seenCatchUp",    "pendingReceipts",
    "recentDeletions", "deletionsForMe", "deletionsForEveryone", "favourites",
    "resend",        "uploads",         "clearChats",     "callLogDeletions", "groups",         "blocked",
    "userSettings",  "participants",    "recentProfiles", "callLogs"};

class WorkAfterLogin : public ChatOpsTest {
 protected:
  void SetUp() override {
    ChatOpsTest::SetUp();
    emptyTables();
    QorDefaults::setEnableContactSync(true);
    QorDefaults::setChatHistoryEnabled(false);
    QorDefaults::setIsGroupsFetched(false);
  }
  void TearDown() override {
    QorDefaults::setEnableContactSync(false);
    QorDefaults::setChatHistoryEnabled(false);
    ChatOpsTest::TearDown();
  }
  // A reference to the fixture's own pointer, not a second owner.
  std::shared_ptr<qortest::RecordedSteps>& steps = afterLogin;
};

TEST_F(WorkAfterLogin, EveryStepInOrderAndAFailingStepStopsNothing) {
  runWorkAfterLogin(*steps);
  // take() also empties the record, so the next run is compared from a clean start.
  EXPECT_EQ(steps->take(), kEverything);
  for (const std::string failing : {"profiles", "favourites", "resend", "groups"}) {
    steps->failing = failing;
    runWorkAfterLogin(*steps);
    // The failing step's own name is still expected: it is recorded although it fails.
    EXPECT_EQ(steps->take(), kEverything) << failing << " failed";
  }
}

TEST_F(WorkAfterLogin, ConditionsOfTheRosterAndTheContactSync) {
  QorDefaults::setEnableContactSync(false);
  steps->permissionChanged = false;
  runWorkAfterLogin(*steps);
  auto expected = kEverything;
  std::erase(expected, "roster");
  std::erase(expected, "contactSync");
  EXPECT_EQ(steps->take(), expected);
}

TEST_F(WorkAfterLogin, FirstRecentPageOrTheGroups) {
  struct Case {
    const char* name;
    bool history;
    bool localChats;
    bool network;
    bool groupsFetched;
    std::string expected;  // "recentPage1", "groups" or "" (neither)
  };
  // With history on and no local chats, being offline gives neither step: the groups do not stand
  // in for the missing page.
  const Case cases[] = {
      {"fresh install with history, online", true, false, true, false, "recentPage1"},
      {"fresh install with history, offline: neither", true, false, false, false, ""},
      {"history with local chats", true, true, true, false, "groups"},
      {"history with local chats, groups fetched", true, true, true, true, ""},
      {"no history", false, false, true, false, "groups"},
      {"no history, groups fetched", false, true, true, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A chat stored by an earlier case would otherwise count as a local chat here.
    emptyTables();
    if (c.localChats) storeRecent(kBob, "", 0);
    QorDefaults::setChatHistoryEnabled(c.history);
    QorDefaults::setIsGroupsFetched(c.groupsFetched);
    setNetwork(c.network);
    runWorkAfterLogin(*steps);
    std::vector<std::string> chosen;
    for (const auto& s : steps->take()) {
      if (s == "recentPage1" || s == "groups") chosen.push_back(s);
    }
    // An empty expectation must become an empty list, not a list holding one empty string.
    EXPECT_EQ(chosen, c.expected.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.expected});
  }
}

TEST_F(WorkAfterLogin, ALoginTellsTheHostOnceThenRunsTheStepsOnTheSessionQueue) {
  goOnline();
  // An empty block run synchronously returns after the work queued before it, so the record is
  // complete.
  chatSessionQueue().sync([] {});
  EXPECT_EQ(host->events(), std::vector<std::string>{"onConnected"});
  EXPECT_EQ(steps->take(), kEverything);

  // Without a connection delegate the work still runs in full.
  chat->setConnectionDelegate(nullptr);
  closeStream();
  goOnline();
  chatSessionQueue().sync([] {});
  EXPECT_EQ(steps->take(), kEverything);
  // events() keeps what it returned before, so one entry here means the second login added none.
  EXPECT_EQ(host->events(), std::vector<std::string>{"onConnected"});
}

}  // namespace
