// GroupManager's answers from the stores alone, against a real chat database: receipt lists of a
// group message, the users offered for a new or an existing group, counts, the two checks and
// their messages, one stored group or member, and the member-fetch mark.
#include <gtest/gtest.h>

#include "contacts/roster_manager.h"
#include "database/qor_database_controller.h"
#include "database/receipts_manager.h"
#include "groups/group_member_manager.h"
#include "quorvane/group_manager.h"
#include "support/chat_db_fixture.h"
#include "unit/chat/chat_fixture.h"

namespace {
using namespace quorvane;
using qortest::ChatDbTest;
using qortest::kMe;

const std::string kTeam = "team@mix.chat.example";
const std::string kCrew = "crew@mix.chat.example";
const std::string kAnn = "ann@chat.example";
const std::string kBob = "bob@chat.example";
const std::string kCid = "cid@chat.example";
const std::string kDee = "dee@chat.example";

class GroupQueries : public ChatDbTest {
 protected:
  // GroupManager::shared() joins the XMPP layer it finds when first made: the tests' stream.
  void SetUp() override {
    qortest::chatWorld();
    ChatDbTest::SetUp();
  }
  GroupManager& groups() { return GroupManager::shared(); }
  GroupMemberManager& members() { return QorDatabaseController::shared().groupMemberManager(); }
  ReceiptsManager& receipts() { return QorDatabaseController::shared().receiptsManager(); }

  void addMember(const std::string& group, const std::string& member, bool admin = false) {
    GroupParticipantDetail d(member);
    d.groupJid = group;
    d.memberJid = member;
    d.memberItemId = group + "/" + member;
    d.isAdminMember = admin;
    members().saveGroupMembers({d});
  }
  static std::vector<std::string> jids(const std::vector<std::shared_ptr<ProfileDetails>>& list) {
    std::vector<std::string> out;
    for (const auto& p : list) out.push_back(p->jid.value_or("<none>"));
    return out;
  }
  static std::vector<std::string> receiptJids(const std::vector<MessageReceipt>& list) {
    std::vector<std::string> out;
    for (const auto& r : list) out.push_back(r.profileDetails ? r.profileDetails->jid.value_or("") : "<no profile>");
    return out;
  }
};

// Three recipients: all three received the message, Bob also saw it; a fourth only has its sent
// row. Another message's receipts never count.
TEST_F(GroupQueries, ReceiptListsCountTheirStatusAgainstEveryRowOfTheMessage) {
  for (const auto& jid : {kAnn, kBob, kCid, kDee}) storeContact(jid, jid.substr(0, 3), "");
  receipts().addReceiptsForTheMessage("m1", {kAnn, kBob, kCid, kDee}, MessageStatus::acknowledge, 100);
  receipts().addReceiptsForTheMessage("m2", {kAnn, kBob}, MessageStatus::acknowledge, 100);
  for (const auto& jid : {kAnn, kBob, kCid}) receipts().updateReceiptStatus("m1", jid, MessageStatus::delivered, 200);
  receipts().updateReceiptStatus("m1", kBob, MessageStatus::seen, 300);
  receipts().updateReceiptStatus("m2", kAnn, MessageStatus::seen, 300);

  const auto delivered = groups().getMessageDeliveredListBy("m1", "ignored");
  EXPECT_EQ(delivered.deliveredCount, 3);
  EXPECT_EQ(delivered.totalParticipatCount, 4);
  EXPECT_EQ(receiptJids(delivered.deliveredParticipantList), (std::vector<std::string>{kAnn, kBob, kCid}));

  const auto seen = groups().getMessageSeenListBy("m1", "");
  EXPECT_EQ(seen.seenCount, 1);
  EXPECT_EQ(seen.totalParticipatCount, 4);
  ASSERT_EQ(seen.seenParticipantList.size(), 1u);
  EXPECT_EQ(seen.seenParticipantList[0].messageId, "m1");
  EXPECT_EQ(seen.seenParticipantList[0].time, 300) << "the seen list carries the seen time";
  EXPECT_EQ(receiptJids(seen.seenParticipantList), (std::vector<std::string>{kBob}));

  const auto none = groups().getMessageSeenListBy("no-such-message", "");
  EXPECT_TRUE(none.seenParticipantList.empty());
  EXPECT_EQ(none.seenCount, 0);
  EXPECT_EQ(none.totalParticipatCount, 0);
}

// Contacts by name: live one-to-one contacts only, the user's own row never, and for an existing
// group none of its members; the order of the rest is kept.
TEST_F(GroupQueries, PickListsOfferLiveContactsLessTheUserAndTheGroupsMembers) {
  storeContact(kAnn, "Ann", "");
  storeContact(kBob, "Bob", "");
  storeContact(kCid, "Cid", "");
  storeContact(kDee, "Dee", "");
  storeContact(kMe, "Aaa Me", "");                                        // the user's own row
  storeContact("lou@chat.example", "Lou", "", "local");                   // not live
  storeContact("unk@chat.example", "Unk", "", "unknown");                 // not live
  storeContact(kCrew, "Crew", "", "live", "groupchat");                   // a group, not a user
  addMember(kTeam, kAnn);
  addMember(kTeam, kCid, true);
  addMember(kTeam, kMe);
  addMember(kCrew, kBob);  // another group's member stays on offer

  EXPECT_EQ(jids(groups().getUsersListToAddMembersInNewGroup()), (std::vector<std::string>{kAnn, kBob, kCid, kDee}));
  EXPECT_EQ(jids(groups().getUsersListToAddMembersInExistingGroup(kTeam)), (std::vector<std::string>{kBob, kDee}));
  EXPECT_EQ(jids(groups().getUsersListToAddMembersInExistingGroup("not-a-group@chat.example")),
            (std::vector<std::string>{kAnn, kBob, kCid, kDee}))
      << "an invalid group JID has no members to leave out";
}

TEST_F(GroupQueries, CountsOfMembersAndGroups) {
  storeContact(kTeam, "Team", "", "unknown", "groupchat");
  storeContact(kCrew, "Crew", "", "unknown", "groupchat");
  storeContact(kAnn, "Ann", "");
  addMember(kTeam, kAnn);
  addMember(kTeam, kBob);
  addMember(kCrew, kAnn);
  EXPECT_EQ(groups().getParticipantCountOfGroup(kTeam), 2);
  EXPECT_EQ(groups().getParticipantCountOfGroup(kCrew), 1);
  EXPECT_EQ(groups().getParticipantCountOfGroup("nobody@mix.chat.example"), 0);
  EXPECT_EQ(groups().getParticipantCountOfGroup("team@chat.example"), 0) << "invalid group JID";
  EXPECT_EQ(groups().getGroupCount(), 2);
}

// The group's JID is checked before the participant's; a bad one answers false whatever is stored.
TEST_F(GroupQueries, AdminAndMembershipChecksValidateInOrder) {
  addMember(kTeam, kAnn, true);
  addMember(kTeam, kBob, false);
  struct Case {
    std::string group, participant;
    bool admin, exists;
    std::string message;
  };
  const Case cases[] = {
      {kTeam, kAnn, true, true, "Result"},
      {kTeam, kBob, false, true, "Result"},
      {kTeam, kCid, false, false, "Result"},
      {kCrew, kAnn, false, false, "Result"},
      {"", kAnn, false, false, "Invalid GroupJid"},
      {"", "", false, false, "Invalid GroupJid"},
      {"team@chat.example", "bad", false, false, "Invalid GroupJid"},
      {kTeam, "", false, false, "Invalid Jid"},
      {kTeam, "ann", false, false, "Invalid Jid"},
      {kTeam, "ann@elsewhere.example", false, false, "Invalid Jid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.group + " / " + c.participant);
    const auto admin = groups().isAdmin(c.participant, c.group);
    EXPECT_EQ(admin.isAdmin, c.admin);
    EXPECT_EQ(admin.message, c.message);
    const auto member = groups().isParticiapntExistingIn(c.group, c.participant);
    EXPECT_EQ(member.doesExist, c.exists);
    EXPECT_EQ(member.message, c.message);
  }
}

TEST_F(GroupQueries, StoredGroupMemberAndTheMemberFetchMark) {
  storeContact(kTeam, "Team", "", "unknown", "groupchat");
  addMember(kTeam, kAnn, true);

  const auto group = groups().getAGroupFromLocal(kTeam);
  ASSERT_TRUE(group);
  EXPECT_EQ(group->name, "Team");
  EXPECT_FALSE(groups().getAGroupFromLocal(kCrew));

  const auto member = groups().getAMemberFromGroup(kTeam, kAnn);
  ASSERT_TRUE(member);
  EXPECT_EQ(member->memberJid, kAnn);
  EXPECT_TRUE(member->isAdminMember);
  EXPECT_FALSE(member->profileDetail) << "a plain detail";
  EXPECT_FALSE(groups().getAMemberFromGroup(kCrew, kAnn));
  EXPECT_FALSE(groups().getAMemberFromGroup(kTeam, kBob));

  EXPECT_TRUE(groups().isSyncNeeded(kCrew)) << "a group not stored needs its members";
  EXPECT_TRUE(groups().isSyncNeeded(kTeam)) << "a stored row starts marked";
  QorDatabaseController::shared().rosterManager().updateSyncNeeded(kTeam, false);
  EXPECT_FALSE(groups().isSyncNeeded(kTeam));
}

}  // namespace
