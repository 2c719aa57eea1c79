// Group events delivered twice (offline storage and a push bring the same event again, also after
// later events changed the group): the second delivery changes nothing, and a name or image change
// older than the one the group shows is kept in the history only.
#include <gtest/gtest.h>

#include <functional>

#include "group_events_fixture.h"

namespace qortest {
namespace {
using namespace quorvane;

// The same event at another time (the service's stamp, in microseconds).
std::string at(std::string stanza, const std::string& time) {
  stanza.replace(stanza.find(kEventTime), kEventTime.size(), time);
  return stanza;
}

class EventReplay;

struct ReplayCase {
  const char* name;
  std::vector<std::string> before;                // delivered first, in order
  std::function<void(EventReplay&)> meanwhile;    // a change made between (may be empty)
  std::string replay;                             // delivered again
  std::function<void(EventReplay&)> check;
};
void PrintTo(const ReplayCase& c, std::ostream* os) { *os << c.name; }

class EventReplay : public GroupEventsTest, public ::testing::WithParamInterface<ReplayCase> {
 protected:
  void SetUp() override {
    GroupEventsTest::SetUp();
    storeTeam();
    storeContact(kAnn, "Ann", "");
    storeContact(kBob, "Bob", "");
    for (const auto& m : {kMe, kAnn}) addMember(m, m == kAnn);
  }

 public:
  std::string teamName() { return roster().getContact(kTeam)->nickName; }
  bool isMember(const std::string& jid) { return members().isMemberExisting(jid, kTeam); }
  bool isAdmin(const std::string& jid) { return members().isAdmin(jid, kTeam); }
  void rename(const std::string& jid, const std::string& name) { storeContact(jid, name, ""); }
  void clearAdmin(const std::string& jid) { storeMember(kTeam, jid, false); }
  using GroupEventsTest::groupMessages;
  using GroupEventsTest::adminMade;
  using GroupEventsTest::infoUpdated;
  using GroupEventsTest::memberAdded;
  using GroupEventsTest::memberRemoved;
};

TEST_P(EventReplay, TheSecondDeliveryChangesNothing) {
  const ReplayCase& c = GetParam();
  for (const auto& stanza : c.before) deliver(stanza);
  if (c.meanwhile) c.meanwhile(*this);
  const auto messages = groupMessages();
  const auto unreadBefore = unread();
  heard();
  sent();

  deliver(c.replay);
  EXPECT_EQ(groupMessages(), messages) << "no message is stored or rewritten";
  EXPECT_EQ(unread(), unreadBefore);
  EXPECT_TRUE(heard().empty()) << "the host hears nothing";
  EXPECT_TRUE(groupRequests().empty()) << "nothing is asked for";
  c.check(*this);
}

INSTANTIATE_TEST_SUITE_P(
    Table, EventReplay,
    ::testing::Values(
        ReplayCase{"aRemovalAfterTheRemoverWasRenamed",
                   {EventReplay::memberRemoved(kAnn, kBob, "", "rm-1")},
                   [](EventReplay& t) { t.rename(kAnn, "Annabel"); },
                   EventReplay::memberRemoved(kAnn, kBob, "", "rm-1"),
                   [](EventReplay& t) {
                     EXPECT_EQ(t.groupMessages(),
                               (std::vector<std::string>{"rm-1|Bob removed from the group by Ann"}));
                   }},
        ReplayCase{"anOlderRenameAfterANewerOne",
                   {EventReplay::infoUpdated(kAnn, "Crew", "", "rn-1"),
                    at(EventReplay::infoUpdated(kAnn, "Squad", "", "rn-2"), "1700000000000900")},
                   nullptr,
                   EventReplay::infoUpdated(kAnn, "Crew", "", "rn-1"),
                   [](EventReplay& t) { EXPECT_EQ(t.teamName(), "Squad"); }},
        ReplayCase{"anAddAfterTheMemberWasRemoved",
                   {EventReplay::memberAdded(kAnn, kBob, "Bob", false, "add-1"),
                    EventReplay::memberRemoved(kAnn, kBob, "", "rm-1")},
                   nullptr,
                   EventReplay::memberAdded(kAnn, kBob, "Bob", false, "add-1"),
                   [](EventReplay& t) { EXPECT_FALSE(t.isMember(kBob)) << "the member row stays gone"; }},
        ReplayCase{"anAdminMadeAfterTheFlagWasCleared",
                   {EventReplay::memberAdded(kAnn, kBob, "Bob", false, "add-1"),
                    EventReplay::adminMade(kAnn, kBob, "ad-1")},
                   [](EventReplay& t) { t.clearAdmin(kBob); },
                   EventReplay::adminMade(kAnn, kBob, "ad-1"),
                   [](EventReplay& t) { EXPECT_FALSE(t.isAdmin(kBob)); }}),
    [](const auto& info) { return std::string(info.param.name); });

// Events can arrive out of order: a change older than the one the group shows is stored as a
// message (the history shows it) but changes no field of the group.
TEST_F(EventReplay, AnOlderChangeSeenForTheFirstTimeIsHistoryOnly) {
  deliver(at(infoUpdated(kAnn, "Squad", "img-2", "rn-2"), "1700000000000900"));
  heard();
  deliver(infoUpdated(kAnn, "Crew", "img-1", "rn-1"));
  EXPECT_EQ(groupMessages(), (std::vector<std::string>{"rn-2|Group profile image updated by Ann",
                                                       "rn-1|Group profile image updated by Ann"}));
  const auto group = roster().getContact(kTeam);
  EXPECT_EQ(group->nickName, "Squad");
  EXPECT_EQ(group->image, "img-2");
  for (const auto& line : heard()) EXPECT_EQ(line.rfind("note ", 0), 0u) << line << ": only the message is told";

  // A newer one still applies.
  deliver(at(infoUpdated(kAnn, "Team B", "img-3", "rn-3"), "1700000000000950"));
  EXPECT_EQ(roster().getContact(kTeam)->nickName, "Team B");
  EXPECT_EQ(roster().getContact(kTeam)->image, "img-3");
}

}  // namespace
}  // namespace qortest
