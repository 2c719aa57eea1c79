// Member removed or gone: the text table in its order with the unread marks, the member row, the
// new admin named by the same event, the message id, and what the host hears.
#include <gtest/gtest.h>

#include "group_events_fixture.h"

namespace qortest {
namespace {
using namespace quorvane;

struct RemovedCase {
  const char* name;
  std::string actor, removed;
  bool myOwnRowStored = true;
  std::string adminUser = "";  // user id named admin by the same event
  // expected
  std::vector<std::string> messages;
  std::int64_t unread;
  std::string hostCall;
};
void PrintTo(const RemovedCase& c, std::ostream* os) { *os << c.name; }

class MemberRemoved : public GroupEventsTest, public ::testing::WithParamInterface<RemovedCase> {
 protected:
  void SetUp() override {
    GroupEventsTest::SetUp();
    storeTeam();
    storeContact(kAnn, "Ann", "");
    storeContact(kBob, "Bob", "");
    for (const auto& m : {kMe, kAnn, kBob, kZed}) addMember(m, m == kAnn);
  }
};

TEST_P(MemberRemoved, TextTable) {
  const RemovedCase& c = GetParam();
  if (c.myOwnRowStored) storeContact(kMe, "Me Myself", "");
  deliver(memberRemoved(c.actor, c.removed, c.adminUser));

  EXPECT_EQ(groupMessages(), c.messages);
  EXPECT_EQ(unread(), c.unread);
  EXPECT_FALSE(members().isMemberExisting(c.removed, kTeam));
  std::vector<std::string> expectedHost;
  for (const auto& m : c.messages) expectedHost.push_back("note " + m.substr(m.find('|') + 1));
  expectedHost.push_back(c.hostCall);
  EXPECT_EQ(heard(), expectedHost);
  EXPECT_TRUE(roster().getContact(kTeam)) << "the group row and history stay";
}

const std::string kLeftMe = "left " + kTeam + " " + kMe;

INSTANTIATE_TEST_SUITE_P(
    Table, MemberRemoved,
    ::testing::Values(
        RemovedCase{"iLeave", kMe, kMe, true, "", {"ev-1|You left from the group"}, 0, kLeftMe},
        RemovedCase{"bobLeaves", kBob, kBob, true, "", {"ev-1|Bob left from the group"}, 1, "left " + kTeam + " " + kBob},
        RemovedCase{"someoneWithoutAStoredProfileLeaves", kZed, kZed, true, "", {"ev-1| left from the group"}, 1,
                    "left " + kTeam + " " + kZed},
        RemovedCase{"annRemovesMe", kAnn, kMe, true, "", {"ev-1|Ann removed you"}, 1,
                    "removed " + kTeam + " " + kMe + " " + kAnn},
        RemovedCase{"iRemoveBob", kMe, kBob, true, "", {"ev-1|You removed Bob"}, 0,
                    "removed " + kTeam + " " + kBob + " " + kMe},
        // Without the user's own roster row the actor is not recognised as the user (kept as specified).
        RemovedCase{"iRemoveBobWithoutMyOwnRow", kMe, kBob, false, "", {"ev-1|Bob removed from the group by "}, 1,
                    "removed " + kTeam + " " + kBob + " " + kMe},
        RemovedCase{"annRemovesBob", kAnn, kBob, true, "", {"ev-1|Bob removed from the group by Ann"}, 1,
                    "removed " + kTeam + " " + kBob + " " + kAnn},
        // The last admin leaves: the service names the next admin in the same event.
        RemovedCase{"annLeavesAndBobBecomesAdmin", kAnn, kAnn, true, "bob",
                    {"ev-1|Ann left from the group", "rnd|Bob now an admin"}, 2, "left " + kTeam + " " + kAnn},
        RemovedCase{"annLeavesAndIBecomeAdmin", kAnn, kAnn, true, "me",
                    {"ev-1|Ann left from the group", "rnd|You're now an admin"}, 2, "left " + kTeam + " " + kAnn},
        RemovedCase{"iLeaveAndBobBecomesAdmin", kMe, kMe, true, "bob",
                    {"ev-1|You left from the group", "rnd|Bob now an admin"}, 0, kLeftMe},
        RemovedCase{"theNewAdminIsNotAMember", kAnn, kAnn, true, "carl", {"ev-1|Ann left from the group"}, 1,
                    "left " + kTeam + " " + kAnn}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- beyond the table

TEST_F(MemberRemoved, TheNewAdminKeepsItsRowAndOnlyGainsTheFlag) {
  deliver(memberRemoved(kAnn, kAnn, "bob"));
  const auto rows = members().getGroupMemberDetails(kBob, kTeam);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(rows[0].isAdminMember);
  const std::string item = kTeam + "/" + kBob;  // the fixture's item id
  EXPECT_EQ(rows[0].groupMemberId, item);
  const auto stored = db->object<GroupMember>(item);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->memberItemId, item) << "the item id stays";
  EXPECT_TRUE(members().isAdmin(kBob, kTeam));
  EXPECT_FALSE(members().isMemberExisting(kAnn, kTeam));
}

TEST_F(MemberRemoved, AnEventWithoutAnIdGetsARandomOne) {
  deliver(memberRemoved(kAnn, kBob, "", ""));
  EXPECT_EQ(groupMessages(), (std::vector<std::string>{"rnd|Bob removed from the group by Ann"}));
}

// Offline storage and a push can bring the same event twice.
TEST_F(MemberRemoved, AReplayStoresAndCountsOnce) {
  deliver(memberRemoved(kAnn, kAnn, "bob"));
  deliver(memberRemoved(kAnn, kAnn, "bob"));
  EXPECT_EQ(groupMessages(), (std::vector<std::string>{"ev-1|Ann left from the group", "rnd|Bob now an admin"}));
  EXPECT_EQ(unread(), 2);
}

TEST_F(MemberRemoved, AnEventWithoutItsActorChangesNothing) {
  auto event = std::make_shared<ParticipantDetails>(std::nullopt);
  event->groupJid = kTeam;
  event->removeParticipantJid = kBob;
  event->stanzaId = kStanzaId;
  world->manager->groupDelegate()->didAdminRemoveParticipantReceiveMessage(event);
  world->manager->groupDelegate()->didAdminRemoveParticipantReceiveMessage(nullptr);
  pump();
  EXPECT_TRUE(members().isMemberExisting(kBob, kTeam));
  EXPECT_TRUE(groupMessages().empty());
  EXPECT_TRUE(heard().empty());
}

TEST_F(MemberRemoved, AnEventFromAPeerIsNotAGroupEvent) {
  std::string forged = memberRemoved(kAnn, kBob);
  forged.replace(forged.find("from='" + kTeam + "'"), 6 + kTeam.size() + 1, "from='" + kAnn + "'");
  deliver(forged);
  EXPECT_TRUE(members().isMemberExisting(kBob, kTeam));
  EXPECT_TRUE(groupMessages().empty());
  EXPECT_TRUE(heard().empty());
}

// An event of a group the device has not stored yet stores the group's address as a group chat,
// so the group is counted and listed (and later lists and profiles refresh that row).
class EventOfAnUnknownGroup : public GroupEventsTest {};

TEST_F(EventOfAnUnknownGroup, StoresTheAddressAsAGroup) {
  storeContact(kAnn, "Ann", "");
  deliver(memberRemoved(kAnn, kBob));
  ASSERT_EQ(groupMessages().size(), 1u);
  EXPECT_EQ(db->object<Contact>(kTeam)->type, "groupchat");
  EXPECT_EQ(roster().getGroupCount(ChatType::groupChat), 1);
  EXPECT_EQ(roster().getGroups(ChatType::groupChat).size(), 1u);
}

}  // namespace
}  // namespace qortest
