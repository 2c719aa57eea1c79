// The administrator's block events: what is stored and which host delegates hear it, in which
// order and on which queue; the blocked question; reporting and search through the stores.
#include "chat_ops_fixture.h"
#include "contacts/roster_manager.h"
#include "quorvane/qor_defaults.h"

namespace {
using namespace quorvane;
using qortest::ChatOpsTest;
using qortest::kBob;
using qortest::kGroup;
using qortest::kMe;

// Both host delegates write into one list, so the order between them shows.
struct CallLog {
  std::mutex mutex;
  std::vector<std::string> calls;
  // Locked because the delegates are called from the queue the events run on, while the test reads
  // from its own thread.
  void add(std::string c) {
    std::lock_guard lock(mutex);
    calls.push_back(std::move(c));
  }
  // Empties the log as it reads, so each case sees only its own calls.
  std::vector<std::string> take() {
    std::lock_guard lock(mutex);
    return std::exchange(calls, {});
  }
};

std::string b(bool v) { return v ? "true" : "false"; }

// Writes each call with the prefix "host". The two delegates have methods of the same name for
// groups and contacts, so the prefix is what tells them apart in the shared log.
class HostAdminBlock : public AdminBlockDelegate {
 public:
  // Keeps a reference, not a copy, so the log has to live longer than the delegate.
  explicit HostAdminBlock(CallLog& log) : log_(log) {}
  void didBlockOrUnblockContact(const std::string& jid, bool blocked) override { log_.add("host contact " + jid + " " + b(blocked)); }
  void didBlockOrUnblockSelf(const std::string& jid, bool blocked) override { log_.add("host self " + jid + " " + b(blocked)); }
  void didBlockOrUnblockGroup(const std::string& jid, bool blocked) override { log_.add("host group " + jid + " " + b(blocked)); }

 private:
  CallLog& log_;
};

// The counterpart with the prefix "current". It shares the log with HostAdminBlock, which is what
// makes the order between the two visible.
class HostCurrentUser : public AdminBlockCurrentUserDelegate {
 public:
  explicit HostCurrentUser(CallLog& log) : log_(log) {}
  void didBlockOrUnblockCurrentUser(const std::string& jid, bool blocked) override { log_.add("current user " + jid + " " + b(blocked)); }
  void didBlockOrUnblockGroup(const std::string& jid, bool blocked) override { log_.add("current group " + jid + " " + b(blocked)); }
  void didBlockOrUnblockContact(const std::string& jid, bool blocked) override { log_.add("current contact " + jid + " " + b(blocked)); }

 private:
  CallLog& log_;
};

// Prepares the contacts and clears the user's own block mark before each test. The log is a member
// that the delegates refer to, so TearDown unsets both of them while it still exists.
class AdminBlockTest : public ChatOpsTest {
 protected:
  void SetUp() override {
    ChatOpsTest::SetUp();
    // Carol's type and active type differ from Bob's, so a block that rewrote either of them would
    // show in her row.
    storeContact("carol@chat.example", "Carol", "", "unknown", "broadcast");
    QorDefaults::setIsBlockedByAdmin(false);
  }
  void TearDown() override {
    chat->setAdminBlockDelegate(nullptr);
    chat->setAdminBlockCurrentUserDelegate(nullptr);
    ChatOpsTest::TearDown();
  }
  // Takes the jid first, while the AdminBlock aggregate is filled with the status first. Keep the
  // two orders apart when adding a field, as all three are optional strings and a swap would still
  // compile.
  static std::shared_ptr<AdminBlock> event(std::optional<std::string> jid, std::optional<std::string> status,
                                           std::optional<std::string> chatType) {
    return std::make_shared<AdminBlock>(AdminBlock{std::move(status), std::move(jid), std::move(chatType)});
  }
  // The stored row as "<type> <activeType> sync=<0|1> admin=<0|1>".
  std::string rowOf(const std::string& jid) {
    // Reads the row from the database each time, so it shows what was stored and not an object a
    // test still holds.
    auto c = db->object<Contact>(jid);
    if (!c) return "<none>";
    return c->type + " " + c->activeType + " sync=" + (c->isSyncNeeded ? "1" : "0") +
           " admin=" + (c->isBlockedByAdmin ? "1" : "0");
  }
  CallLog log;
};

TEST_F(AdminBlockTest, EachEventStoresItsStateAndCallsTheDelegatesInOrderOnTheMainQueue) {
  struct Case {
    std::shared_ptr<AdminBlock> event;
    std::vector<std::string> calls;
    // The expected value of the user's own setting. It turns true only for events about kMe; a
    // blocked group or contact leaves it false.
    bool selfBlocked;
    std::string jid;  // the stored row looked at
    std::string row;
  };
  // The status texts "1" and "blocked" block, while "0" and the empty text unblock; an absent
  // status drops the event. For the user's own jid the host delegate hears it first, for groups
  // and contacts the current-user delegate does. The user's own event also works without a chat
  // type, whereas the same gap drops an event about Bob.
  const std::vector<Case> cases = {
      {event(kMe, "1", std::nullopt), {"host self " + kMe + " true", "current user " + kMe + " true"}, true, kBob,
       "singlechat live sync=1 admin=0"},
      {event(kMe, "0", "chat"), {"host self " + kMe + " false", "current user " + kMe + " false"}, false, kBob,
       "singlechat live sync=1 admin=0"},
      {event(kMe, "blocked", "chat"), {"host self " + kMe + " true", "current user " + kMe + " true"}, true, kBob,
       "singlechat live sync=1 admin=0"},
      {event(kMe, "", "chat"), {"host self " + kMe + " false", "current user " + kMe + " false"}, false, kBob,
       "singlechat live sync=1 admin=0"},
      {event(kGroup, "1", "groupchat"), {"current group " + kGroup + " true", "host group " + kGroup + " true"}, false,
       kGroup, "groupchat live sync=0 admin=1"},
      {event(kBob, "1", "chat"), {"current contact " + kBob + " true", "host contact " + kBob + " true"}, false, kBob,
       "singlechat live sync=0 admin=1"},
      // the event's chat type is only required, the stored profile's decides
      {event(kBob, "1", "groupchat"), {"current contact " + kBob + " true", "host contact " + kBob + " true"}, false,
       kBob, "singlechat live sync=0 admin=1"},
      {event("carol@chat.example", "1", "chat"),
       {"current contact carol@chat.example true", "host contact carol@chat.example true"}, false,
       "carol@chat.example", "broadcast unknown sync=0 admin=1"},
      // dropped: no chat type, no stored profile, an incomplete or absent event
      {event(kBob, "1", std::nullopt), {}, false, kBob, "singlechat live sync=1 admin=0"},
      {event("dave@chat.example", "1", "chat"), {}, false, "dave@chat.example", "<none>"},
      {event(kMe, std::nullopt, "chat"), {}, false, kBob, "singlechat live sync=1 admin=0"},
      {event(std::nullopt, "1", "chat"), {}, false, kBob, "singlechat live sync=1 admin=0"},
      {nullptr, {}, false, kBob, "singlechat live sync=1 admin=0"},
  };
  chat->setAdminBlockDelegate(std::make_shared<HostAdminBlock>(log));
  chat->setAdminBlockCurrentUserDelegate(std::make_shared<HostCurrentUser>(log));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(i);
    // Stored again for each case, which puts the row back to sync=1 admin=0. Without this, the
    // block from an earlier row would still be there and a dropped event could not be told from a
    // stored one.
    storeContact(kBob, "Bob", "");
    storeContact(kGroup, "Team", "", "live", "groupchat");
    // A self-block in an earlier case would otherwise carry over into the cases that expect false.
    QorDefaults::setIsBlockedByAdmin(false);
    chat->didBlock(c.event);
    EXPECT_TRUE(log.take().empty());  // nothing before the main queue runs
    settle();
    EXPECT_EQ(log.take(), c.calls);
    // Checked for each case, so an event about somebody else that touched the user's own state
    // would be noticed.
    EXPECT_EQ(QorDefaults::isBlockedByAdmin(), c.selfBlocked);
    EXPECT_EQ(rowOf(c.jid), c.row);
  }
}

// Sets one delegate at a time. With just the current-user delegate, the group and self events
// reach it alone; with just the host delegate, the contact event does, so neither depends on the
// other being there.
TEST_F(AdminBlockTest, AMissingDelegateIsSkippedAndTheOtherStillCalled) {
  chat->setAdminBlockCurrentUserDelegate(std::make_shared<HostCurrentUser>(log));
  chat->didBlock(event(kGroup, "1", "groupchat"));
  chat->didBlock(event(kMe, "1", "chat"));
  settle();
  EXPECT_EQ(log.take(), (std::vector<std::string>{"current group " + kGroup + " true", "current user " + kMe + " true"}));
  chat->setAdminBlockCurrentUserDelegate(nullptr);
  chat->setAdminBlockDelegate(std::make_shared<HostAdminBlock>(log));
  // The status "0" also goes out as an event, with false, even though Bob was not blocked before.
  chat->didBlock(event(kBob, "0", "chat"));
  settle();
  EXPECT_EQ(log.take(), std::vector<std::string>{"host contact " + kBob + " false"});
}

TEST_F(AdminBlockTest, TheBlockedQuestionReadsTheStoredProfileOnly) {
  // Asked before any event, so the true below comes from the block and not from the stored start
  // state.
  EXPECT_FALSE(ChatManager::isUserOrGroupBlockedByAdmin(kBob));
  chat->didBlock(event(kBob, "1", "chat"));
  chat->didBlock(event(kMe, "1", "chat"));
  settle();
  EXPECT_TRUE(ChatManager::isUserOrGroupBlockedByAdmin(kBob));
  EXPECT_FALSE(ChatManager::isUserOrGroupBlockedByAdmin(kGroup));
  // An unknown jid is answered with false, not with an error, so a caller cannot tell it from a
  // contact that is not blocked.
  EXPECT_FALSE(ChatManager::isUserOrGroupBlockedByAdmin("dave@chat.example"));
  EXPECT_FALSE(ChatManager::isUserOrGroupBlockedByAdmin(kMe));  // the user's own state is the setting
  EXPECT_TRUE(QorDefaults::isBlockedByAdmin());
}

TEST_F(AdminBlockTest, ReportingTakesTheNewestMessagesOldestFirst) {
  emptyTables();
  for (int i = 1; i <= 3; ++i) storeReceivedText(kBob, "m" + std::to_string(i), "text " + std::to_string(i));
  db->writeData([&] {
    int t = 1;
    for (auto& m : db->objects<Message>()) {
      // Gives the messages the times 1000, 2000 and 3000 in the order the store lists them. Stored
      // in quick succession they might share a time, and then "newest" would not be defined.
      m.messageTime = 1000.0 * t++;
      db->addOrUpdate(m);
    }
  });
  // An absent report and one without messages both become an empty list here, so the refused cases
  // below ask has_value() instead.
  auto ids = [](const std::optional<ReportMessage>& r) {
    std::vector<std::string> out;
    if (r) for (const auto& d : r->data) out.push_back(d.msgId);
    return out;
  };
  EXPECT_EQ(ids(ChatManager::getMessagesForReporting(kBob, 5)), (std::vector<std::string>{"m1", "m2", "m3"}));
  // With a limit of 2 out of 3 the oldest, m1, falls away, and the rest still come oldest first.
  EXPECT_EQ(ids(ChatManager::getMessagesForReporting(kBob, 2)), (std::vector<std::string>{"m2", "m3"}));
  const auto second = ChatManager::getMessageOfId("m2");
  ASSERT_TRUE(second.has_value());
  // Starting from a message, the report ends with that message: m2 is included and the newer m3 is
  // left out, although the limit of 5 has room for it.
  EXPECT_EQ(ids(ChatManager::getMessagesForReporting(*second, 5)), (std::vector<std::string>{"m1", "m2"}));
  EXPECT_FALSE(ChatManager::getMessagesForReporting(kGroup, 5).has_value());
  // A negative count gives no report, the same as a chat without messages above.
  EXPECT_FALSE(ChatManager::getMessagesForReporting(kBob, -3).has_value());
}

TEST_F(AdminBlockTest, SearchIgnoresCaseAndLeavesDeletedAndRecalledOut) {
  emptyTables();
  storeReceivedText(kBob, "plain", "see you at the party");
  storeReceivedText(kBob, "gone", "party is off");
  storeReceivedText(kBob, "recalled", "party time");
  // The objects read here are copies, so each flag takes effect only once addOrUpdate writes it
  // back.
  db->writeData([&] {
    auto g = db->object<Message>(std::string("gone"));
    g->isDeleted = true;
    db->addOrUpdate(*g);
    auto r = db->object<Message>(std::string("recalled"));
    r->isRecalled = true;
    db->addOrUpdate(*r);
  });
  std::vector<std::string> found;
  for (const auto& hit : chat->searchMessage("PARTY")) found.push_back(hit.chatUserJid + " " + hit.messageId);
  // All three texts contain "party" in lower case, so the two missing hits are due to their flags
  // and not to the search text.
  EXPECT_EQ(found, std::vector<std::string>{kBob + " plain"});
}

}  // namespace

TEST_F(AdminBlockTest, ABlockChangesOnlyTheFlagAndTheSyncMarkOfTheStoredRow) {
  // A draft lives on the roster card but not in a profile: a block that saved back the profile it
  // read would lose it.
  auto& roster = QorDatabaseController::shared().rosterManager();
  // The draft is stored before the event, so the card already holds something the block could
  // overwrite.
  roster.saveUnsentMessage(kBob, "half a sentence", {}, {}, {}, {});
  chat->didBlock(event(kBob, "1", "chat"));
  settle();
  // Shows that the block really was stored; without it, a surviving draft could just mean that the
  // event was dropped.
  EXPECT_EQ(rowOf(kBob), "singlechat live sync=0 admin=1");
  EXPECT_EQ(roster.getUnsentMessage(kBob).textContent, "half a sentence");
}
