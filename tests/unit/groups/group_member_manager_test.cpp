// The group-member store against a real chat database: saving (new and known members, keys, cards),
// the lookups and their matching rules, and the three deletions.
#include <gtest/gtest.h>

#include "database/qor_database_controller.h"
#include "groups/group_member_manager.h"
#include "quorvane/qor_utils_names.h"
#include "support/chat_db_fixture.h"

namespace {
using namespace quorvane;
using qortest::ChatDbTest;

const std::string kTeam = "team@mix.chat.example";
const std::string kOther = "other@mix.chat.example";
const std::string kBob = "bob@chat.example";
// No test here stores a contact or a card for Carol, so she serves as the member without a
// profile.
const std::string kCarol = "carol@chat.example";

// Every detail carries the same "given-id" unless told otherwise, so rows that stay separate
// cannot be keyed by it. Passing nullopt gives a detail that is skipped when the member is new.
GroupParticipantDetail detail(const std::optional<std::string>& group, const std::string& member,
                              const std::string& itemId, bool admin = false,
                              std::optional<std::string> memberId = std::string("given-id")) {
  GroupParticipantDetail d(std::move(memberId));
  d.groupJid = group;
  d.memberJid = member;
  d.memberItemId = itemId;
  d.isAdminMember = admin;
  return d;
}

class GroupMembers : public ChatDbTest {
 protected:
  GroupMemberManager& members() { return QorDatabaseController::shared().groupMemberManager(); }
  // Reads all stored rows, whatever their group, so a stray extra row shows up in the size checks.
  std::vector<GroupMember> rows() { return db->objects<GroupMember>(); }
  // The card is stored under the member's JID, which is the value a member row's memberVcard holds
  // once linked.
  void storeCard(const std::string& jid) {
    auto [card, privacy] = Vcard::create(jid);
    store(privacy);
    store(card);
  }
  // Rows made here are stored directly, past saveGroupMembers and its matching. That allows states
  // a save would merge, such as two rows for one member and group.
  GroupMember row(std::string key, std::optional<std::string> group, std::optional<std::string> member,
                  bool admin = false) {
    GroupMember m;
    m.groupMemberId = std::move(key);
    m.groupJid = std::move(group);
    m.memberJid = std::move(member);
    m.isAdminMember = admin;
    return m;
  }
};

// Bob is saved twice in one group. The second save finds his row by group and member, so "item-2"
// replaces the item id while the key stays "item-1" and no second row appears.
TEST_F(GroupMembers, SavingAKnownMemberRewritesItsRowUnderTheFirstKey) {
  members().saveGroupMembers({detail(kTeam, kBob, "item-1", false)});
  auto first = rows();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].groupMemberId, "item-1") << "a new member's key is its item id, not the id it carried";
  EXPECT_FALSE(first[0].memberVcard) << "no stored card yet";

  storeCard(kBob);
  members().saveGroupMembers({detail(kTeam, kBob, "item-2", true)});
  auto second = rows();
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].groupMemberId, "item-1") << "the key of the stored row stays";
  EXPECT_EQ(second[0].memberItemId, "item-2");
  EXPECT_TRUE(second[0].isAdminMember);
  EXPECT_EQ(second[0].memberVcard, kBob) << "a later save links the card stored since";
}

// A member is known only within a group: Bob in the team and Bob in the other group are two rows,
// which with Carol makes three.
TEST_F(GroupMembers, AMemberOfTwoGroupsHasARowInEach) {
  members().saveGroupMembers({detail(kTeam, kBob, "item-1"), detail(kOther, kBob, "item-9"),
                              detail(kTeam, kCarol, "item-2")});
  EXPECT_EQ(rows().size(), 3u);
  auto team = members().getGroupMembers(kTeam);
  ASSERT_EQ(team.size(), 2u);
  EXPECT_EQ(team[0].memberJid, kBob) << "store order";
  EXPECT_EQ(team[1].memberJid, kCarol);
  auto other = members().getGroupMembers(kOther);
  ASSERT_EQ(other.size(), 1u);
  EXPECT_EQ(other[0].groupMemberId, "item-9");
}

TEST_F(GroupMembers, SaveMatchesAbsentGroupJidsAndSkipsAMemberWithoutAnId) {
  // The second detail matches the row written by the first within the same call, so later entries
  // see what earlier ones saved.
  members().saveGroupMembers({detail(std::nullopt, kBob, "item-1"), detail(std::nullopt, kBob, "item-2", true)});
  auto all = rows();
  ASSERT_EQ(all.size(), 1u) << "a detail without a group JID finds the row without one";
  EXPECT_TRUE(all[0].isAdminMember);

  // Bob's earlier row has no group and does not match the team, so he counts as new here and gets
  // a row of his own.
  members().saveGroupMembers({detail(kTeam, kCarol, "item-3", false, std::nullopt), detail(kTeam, kBob, "item-4")});
  EXPECT_FALSE(members().isMemberExisting(kCarol, kTeam)) << "a new member without a member id is skipped";
  EXPECT_TRUE(members().isMemberExisting(kBob, kTeam)) << "and the next detail is still saved";
}

TEST_F(GroupMembers, ListedMembersCarryTheirProfileOrANameFromTheirJid) {
  EXPECT_TRUE(members().getGroupMembers(kTeam).empty());
  storeContact(kBob, "Bob", "Bobby");
  members().saveGroupMembers({detail(kTeam, kBob, "item-1", true), detail(kTeam, kCarol, "item-2")});
  auto team = members().getGroupMembers(kTeam);
  ASSERT_EQ(team.size(), 2u);
  ASSERT_TRUE(team[0].profileDetail);
  EXPECT_EQ(team[0].profileDetail->name, "Bob");
  EXPECT_TRUE(team[0].profileDetail->isGroupAdmin) << "the row's admin flag travels in the profile";
  // Compared with the helper's result rather than a fixed text, so the test checks which profile
  // is used, not the naming rule itself.
  EXPECT_EQ(team[0].displayName, QorUtils::getGroupUserName(*team[0].profileDetail));
  EXPECT_FALSE(team[1].profileDetail) << "no contact row: no profile";
  // Without a contact the name is worked out from a profile holding nothing but the JID.
  EXPECT_EQ(team[1].displayName, QorUtils::getGroupUserName(ProfileDetails(kCarol)));
}

TEST_F(GroupMembers, LookupsMatchBothJidsExactly) {
  store(row("k1", kTeam, kBob, true));
  store(row("k2", kTeam, kCarol));
  // Absent is not the same as empty: this row has no group, and the lookup of Bob with the group
  // "" must not find it. The next row does the same for an absent member.
  store(row("k3", std::nullopt, kBob, true));
  store(row("k4", kTeam, std::nullopt, true));
  // Not an admin, unlike k1, so Bob in the team gives two details while isAdmin is still true.
  store(row("k5", kTeam, kBob));  // a second row of the same member and group

  struct Case {
    std::string member, group;
    std::size_t details;
    bool exists, admin;
  };
  // The columns are member, group, number of details, exists and admin. The upper-case "BOB" row
  // shows that JIDs are compared with case.
  const Case cases[] = {
      {kBob, kTeam, 2, true, true},
      {kCarol, kTeam, 1, true, false},
      {"BOB@chat.example", kTeam, 0, false, false},
      {kBob, kOther, 0, false, false},
      {kBob, "", 0, false, false},
      {"", kTeam, 0, false, false},
      {"dave@chat.example", kTeam, 0, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.member + " in " + c.group);
    auto found = members().getGroupMemberDetails(c.member, c.group);
    EXPECT_EQ(found.size(), c.details);
    EXPECT_EQ(members().isMemberExisting(c.member, c.group), c.exists);
    EXPECT_EQ(members().isAdmin(c.member, c.group), c.admin);
    auto one = members().getGroupMember(c.member, c.group);
    // The single lookup must agree with the list: a value exactly when at least one row matches.
    EXPECT_EQ(one.has_value(), c.details > 0);
    if (one) {
      EXPECT_EQ(one->groupMemberId, found[0].groupMemberId) << "the first matching row";
      // The single lookup leaves the item id, profile and display name unfilled, so its result is
      // not a full copy of the row.
      EXPECT_TRUE(one->memberItemId.empty()) << "a plain detail";
      EXPECT_FALSE(one->profileDetail);
      EXPECT_TRUE(one->displayName.empty());
    }
  }
  // One entry per row, duplicates included: k1, k2 and k5 give Bob, Carol, Bob. k4 has no member
  // JID and adds nothing, and k3 is not in the team.
  EXPECT_EQ(members().memberJids(kTeam), (std::vector<std::string>{kBob, kCarol, kBob}));
}

TEST_F(GroupMembers, DeletionsRemoveExactlyTheirRows) {
  store(row("k1", kTeam, kBob));
  store(row("k2", kTeam, kBob));
  store(row("k3", kTeam, kCarol));
  store(row("k4", kOther, kBob));

  // Takes k1 and k2 together. k3 has another member and k4 another group, so each half of the
  // match is tested.
  members().deleteGroupMember(kBob, kTeam);
  auto left = rows();
  ASSERT_EQ(left.size(), 2u) << "every matching row goes";
  EXPECT_EQ(left[0].groupMemberId, "k3");
  EXPECT_EQ(left[1].groupMemberId, "k4");

  // Only k3 is left in the team by now; k4 survives because its group differs.
  members().deleteGroupMembers(kTeam);
  left = rows();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].groupJid, kOther);

  members().deleteAllGroupMembers();
  EXPECT_TRUE(rows().empty());
}

TEST_F(GroupMembers, SettingTheAdminFlagKeepsEveryOtherFieldOfTheRow) {
  // Stored before the save, so the row is linked to the card from the start and the link can be
  // checked afterwards.
  storeCard(kBob);
  members().saveGroupMembers({detail(kTeam, kBob, "item-1"), detail(kOther, kBob, "item-9")});

  EXPECT_TRUE(members().setAdminMember(kBob, kTeam));
  EXPECT_FALSE(members().setAdminMember(kCarol, kTeam)) << "not a member: nothing written";
  auto stored = rows();
  ASSERT_EQ(stored.size(), 2u) << "no row added";
  EXPECT_EQ(stored[0].groupMemberId, "item-1");
  // Writing back a detail from getGroupMember would blank this field, so the flag has to be
  // changed on the row itself.
  EXPECT_EQ(stored[0].memberItemId, "item-1") << "the item id a plain detail lacks stays";
  EXPECT_EQ(stored[0].memberVcard, kBob);
  EXPECT_TRUE(stored[0].isAdminMember);
  EXPECT_FALSE(stored[1].isAdminMember) << "the member's row in another group stays";
}

}  // namespace
