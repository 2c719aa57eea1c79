// Name and image changes, admins made, groups deleted and participant lists: the text tables, the
// rows written or removed, and what the host hears.
#include <gtest/gtest.h>

#include "database/message_manager.h"
#include "group_events_fixture.h"
#include "xmpp/xmpp_message_manager.h"

namespace qortest {
namespace {
using namespace quorvane;

// ---------------------------------------------------------------- name and image

struct InfoCase {
  // The name is both what gtest prints for a failing case and the suffix of the generated test
  // name, so it has to be unique within its table and hold only letters, digits or underscores.
  const char* name;
  // When false, the stored name and image are not used and the event meets a group that has no
  // roster row.
  bool groupStored;
  std::string storedName, storedImage;  // of the stored group
  std::string actor, newName, newImage;
  // An empty text also switches the test to its other branch: no message, nothing heard by the
  // host, and the roster row present or absent just as before.
  std::string text;  // "" for none
};
void PrintTo(const InfoCase& c, std::ostream* os) { *os << c.name; }

// The parameter comes in through WithParamInterface, so the same fixture also serves the plain
// TEST_F below. GetParam may be called only in the TEST_P body.
class InfoUpdated : public GroupEventsTest, public ::testing::WithParamInterface<InfoCase> {};

TEST_P(InfoUpdated, TextTable) {
  const InfoCase& c = GetParam();
  // Ann is the one actor given a contact row. kZed has none, which is why that rename ends in "by
  // " with nothing after it.
  storeContact(kAnn, "Ann", "");
  if (c.groupStored) storeTeam(c.storedName, c.storedImage);
  deliver(infoUpdated(c.actor, c.newName, c.newImage));

  const auto group = roster().getContact(kTeam);
  if (c.text.empty()) {
    EXPECT_TRUE(groupMessages().empty());
    EXPECT_TRUE(heard().empty());
    EXPECT_EQ(group.has_value(), c.groupStored) << "nothing written";
    return;
  }
  EXPECT_EQ(groupMessages(), (std::vector<std::string>{"ev-1|" + c.text}));
  // The count is 1 in the iRename case too: a rename by the user is counted, unlike the user's own
  // admin change in the AdminMade table.
  EXPECT_EQ(unread(), 1);
  // The order matters in this comparison: the note about the message reaches the host before the
  // profile update.
  EXPECT_EQ(heard(), (std::vector<std::string>{"note " + c.text, "profileUpdated " + kTeam}));
  ASSERT_TRUE(group);
  EXPECT_EQ(group->name, c.newName);
  EXPECT_EQ(group->image, c.newImage);
  // The expected thumbnail follows the new image: "img" gives "thumb-of-img", and a removed image
  // leaves an empty thumbnail, not one built from an empty name.
  EXPECT_EQ(group->thumbImage, c.newImage.empty() ? "" : "thumb-of-" + c.newImage)
      << "the event carries the whole card";
}

// An image change outranks a name change: going from Team with "old" to Crew with "img" yields
// only the image text, though both values are stored. A group without a row has nothing to compare
// with, so its text depends on the new image alone: "img" reads as updated, an empty one as
// removed.
INSTANTIATE_TEST_SUITE_P(
    Table, InfoUpdated,
    ::testing::Values(
        InfoCase{"annRenames", true, "Team", "", kAnn, "Crew", "", "Group name changed from Team to Crew by Ann"},
        InfoCase{"iRename", true, "Team", "img", kMe, "Crew", "img", "Group name changed from Team to Crew by You"},
        InfoCase{"someoneUnknownRenames", true, "Team", "", kZed, "Crew", "", "Group name changed from Team to Crew by "},
        InfoCase{"annSetsTheImage", true, "Team", "", kAnn, "Team", "img", "Group profile image updated by Ann"},
        InfoCase{"annReplacesTheImageAndRenames", true, "Team", "old", kAnn, "Crew", "img",
                 "Group profile image updated by Ann"},
        InfoCase{"annRemovesTheImage", true, "Team", "img", kAnn, "Team", "", "Group profile image removed by Ann"},
        InfoCase{"nothingChanged", true, "Team", "img", kAnn, "Team", "img", ""},
        InfoCase{"nothingChangedWithoutImages", true, "Team", "", kAnn, "Team", "", ""},
        InfoCase{"aGroupNotStoredGetsAnImage", false, "", "", kAnn, "Crew", "img", "Group profile image updated by Ann"},
        InfoCase{"aGroupNotStoredWithoutImage", false, "", "", kAnn, "Crew", "", "Group profile image removed by Ann"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(InfoUpdated, AReplayChangesNothing) {
  storeContact(kAnn, "Ann", "");
  storeTeam();
  deliver(infoUpdated(kAnn, "Crew", ""));
  // By now the row already reads Crew with no image, so the repeated event also matches what is
  // stored, as in the nothingChanged cases.
  deliver(infoUpdated(kAnn, "Crew", ""));
  EXPECT_EQ(groupMessages().size(), 1u);
  EXPECT_EQ(unread(), 1);
}

// ---------------------------------------------------------------- admin made

struct AdminCase {
  const char* name;
  std::string actor, admin;
  // Decides whether the new admin has a member row beforehand, and with it whether an admin flag
  // can be found afterwards.
  bool adminIsMember;
  std::string text;
  // Zero for the user's own action, one when somebody else acts, even if the user is the one made
  // admin.
  std::int64_t unread;
};
void PrintTo(const AdminCase& c, std::ostream* os) { *os << c.name; }

class AdminMade : public GroupEventsTest, public ::testing::WithParamInterface<AdminCase> {};

TEST_P(AdminMade, TextTable) {
  const AdminCase& c = GetParam();
  storeTeam();
  storeContact(kAnn, "Ann", "");
  storeContact(kBob, "Bob", "");
  // The user has a stored name here, yet the expected texts say "You", so the user's JID is
  // recognised before any contact name is used.
  storeContact(kMe, "Me Myself", "");
  if (c.adminIsMember) addMember(c.admin);
  addMember(kAnn, true);
  deliver(adminMade(c.actor, c.admin));

  EXPECT_EQ(groupMessages(), (std::vector<std::string>{"ev-1|" + c.text}));
  EXPECT_EQ(unread(), c.unread);
  // The flag is set only on a row that exists. For kZed the message is still written and the host
  // still told, but both member lookups stay false.
  EXPECT_EQ(members().isAdmin(c.admin, kTeam), c.adminIsMember);
  EXPECT_EQ(members().isMemberExisting(c.admin, kTeam), c.adminIsMember) << "no row is made";
  EXPECT_EQ(heard(), (std::vector<std::string>{"note " + c.text, "madeAdmin " + kTeam + " " + c.admin + " " + c.actor}));
}

// The double space in "Ann made  as admin" is deliberate: kZed has no contact row, so an empty
// name lands between the two spaces.
INSTANTIATE_TEST_SUITE_P(Table, AdminMade,
                         ::testing::Values(AdminCase{"annMakesBob", kAnn, kBob, true, "Ann made Bob as admin", 1},
                                           AdminCase{"iMakeBob", kMe, kBob, true, "You made Bob as admin", 0},
                                           AdminCase{"annMakesMe", kAnn, kMe, true, "Ann made You as admin", 1},
                                           AdminCase{"annMakesSomeoneNotStored", kAnn, kZed, false,
                                                     "Ann made  as admin", 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- group deleted

class GroupDeleted : public GroupEventsTest {};

TEST_F(GroupDeleted, RemovesTheGroupsRowsKeepsItsCardAndTellsTheHostAfterwards) {
  // The second group is the control: it shares the member Ann with the team, so a deletion that
  // matched on the member alone would be caught.
  const std::string crew = "crew@mix.chat.example";
  storeTeam();
  storeContact(crew, "Crew", "", "unknown", "groupchat");
  storeContact(kAnn, "Ann", "");
  addMember(kAnn);
  addMember(kMe);
  deliver(memberAdded(kAnn, kBob, "Bob"));  // a message and a recent chat
  // This row is built by hand because it needs another group JID than the team's.
  GroupParticipantDetail other(std::string("item-crew-ann"));
  other.groupJid = crew;
  other.memberJid = kAnn;
  other.memberItemId = "item-crew-ann";
  members().saveGroupMembers({other});
  storeReceivedText(crew, "crew-message", "hi");
  // Without a message at this point, the later check that the messages are gone would pass without
  // proving anything.
  ASSERT_FALSE(groupMessages().empty());
  // Reading the record empties it, so the comparison at the end sees only what the deletion
  // reports.
  heard();

  // The service names the group by its id alone.
  deliver(groupMessage("<groupdelete type='user_delete_group' group_id='team'/>"));

  EXPECT_TRUE(members().getGroupMemberDetails(kAnn, kTeam).empty());
  EXPECT_TRUE(members().getGroupMemberDetails(kMe, kTeam).empty());
  EXPECT_TRUE(groupMessages().empty());
  EXPECT_EQ(unread(), -1) << "no recent chat";
  EXPECT_FALSE(roster().getContact(kTeam));
  EXPECT_TRUE(db->object<Vcard>(kTeam)) << "the card stays";
  EXPECT_EQ(heard(), (std::vector<std::string>{"deleted " + kTeam}));
  // Another group is untouched.
  EXPECT_TRUE(members().isMemberExisting(kAnn, crew));
  EXPECT_EQ(groupMessages(crew).size(), 1u);
  EXPECT_TRUE(roster().getContact(crew));
}

// The bare id "team" removes the row stored under the full JID. The second call passes the full
// JID when the row is already gone, and the host is still told once more, with the same JID both
// times.
TEST_F(GroupDeleted, ABareIdGetsTheServicesDomain) {
  storeTeam();
  world->manager->groupDelegate()->didReceiveGroupDeleteMessage("team", "team@mix.chat.example");
  world->manager->groupDelegate()->didReceiveGroupDeleteMessage(kTeam, "");
  // The delegate is called directly instead of through a delivered stanza, so the pending work has
  // to be run before the results are read.
  pump();
  EXPECT_FALSE(roster().getContact(kTeam));
  EXPECT_EQ(heard(), (std::vector<std::string>{"deleted " + kTeam, "deleted " + kTeam}));
}

// ---------------------------------------------------------------- participant list

class ParticipantList : public GroupEventsTest {
 protected:
  // Item id and status are derived from the nickname: "Bob Card" gives "item-Bob Card" and "status
  // of Bob Card". Passing nullopt as the JID makes the entry at which a list stops.
  static std::shared_ptr<ProfileDetails> participant(std::optional<std::string> jid, const std::string& affiliation,
                                                     const std::string& nickName) {
    auto p = std::make_shared<ProfileDetails>(std::move(jid));
    p->affiliation = affiliation;
    p->nickName = nickName;
    p->itemId = "item-" + nickName;
    p->status = "status of " + nickName;
    return p;
  }
  // The item id names the stored message to be marked seen; left empty, it names none. No
  // thumbnail is set, which the first test relies on.
  static std::shared_ptr<GroupModel> model(const std::string& itemId = "") {
    auto m = std::make_shared<GroupModel>(kTeam);
    m->groupName = "Crew";
    m->groupImage = "img";
    m->groupItemId = itemId;
    return m;
  }
  // Runs the pending work before returning, so callers can check the database at once. The group
  // may be null.
  void handOver(const std::vector<std::shared_ptr<ProfileDetails>>& list, std::shared_ptr<GroupModel> group) {
    world->manager->groupDelegate()->didReceiveParticipantMessage(list, std::move(group));
    pump();
  }
};

TEST_F(ParticipantList, StoresMembersAndProfilesAndMarksTheItemMessageSeen) {
  // The old image gives the row the thumbnail "thumb-of-old", which can later be told apart from
  // one made from "img".
  storeTeam("Team", "old");
  addMember(kMe);  // the user's group: events in it are taken
  storeContact(kAnn, "Ann", "Ann Nick");  // live: stays live
  storeContact(kBob, "Bob", "", "local");  // local becomes unknown
  // Puts the message in place that the list's item id, kStanzaId, refers to below.
  deliver(memberAdded(kAnn, "dan@chat.example", "Dan"));
  // Taken after the member event, so the later comparison measures the effect of the list alone.
  const auto before = unread();
  heard();
  handOver({participant(kAnn, "o", "Ann Card"), participant(kBob, "m", "Bob Card"), participant(kMe, "m", "Me")},
           model(kStanzaId));

  EXPECT_TRUE(members().isAdmin(kAnn, kTeam));
  EXPECT_TRUE(members().isMemberExisting(kBob, kTeam));
  EXPECT_FALSE(members().isAdmin(kBob, kTeam));
  EXPECT_TRUE(members().isMemberExisting(kMe, kTeam)) << "the user is a member";
  // The user's own entry takes part in the member step but is left out of the profile step.
  EXPECT_FALSE(roster().contactExists(kMe)) << "but gets no profile";
  EXPECT_EQ(roster().getContact(kAnn)->contactType, ContactType::live);
  EXPECT_EQ(roster().getContact(kBob)->contactType, ContactType::unknown);
  EXPECT_EQ(roster().getContact(kBob)->status, "status of Bob Card");
  const auto group = roster().getContact(kTeam);
  ASSERT_TRUE(group);
  EXPECT_EQ(group->name, "Crew");
  EXPECT_EQ(group->image, "img");
  EXPECT_EQ(group->thumbImage, "thumb-of-old") << "the list does not carry the thumbnail";
  const auto item = QorDatabaseController::shared().messageManager().getMessage(kStanzaId);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->messageStatus, MessageStatus::seen);
  EXPECT_EQ(unread(), before + 1) << "kept as specified: seen, yet counted";
  EXPECT_TRUE(heard().empty()) << "the host is not told";
}

// The entry without a JID sits between two good ones, so one run shows both sides: Ann before it
// is saved, Bob after it is never reached. Ann's missing profile shows that profiles are not
// written along with the member rows.
TEST_F(ParticipantList, StopsAtAParticipantWithoutAJid) {
  storeTeam();
  handOver({participant(kAnn, "o", "Ann"), participant(std::nullopt, "m", "Nobody"), participant(kBob, "m", "Bob")},
           model());
  EXPECT_TRUE(members().isMemberExisting(kAnn, kTeam)) << "the entries saved so far stay";
  EXPECT_FALSE(members().isMemberExisting(kBob, kTeam));
  EXPECT_FALSE(roster().contactExists(kAnn)) << "no profile is written";
  EXPECT_EQ(roster().getContact(kTeam)->name, "Team") << "the group row is not touched";
}

TEST_F(ParticipantList, AGroupNotStoredGetsMembersAndProfilesButNoRow) {
  handOver({participant(kAnn, "o", "Ann")}, model());
  EXPECT_TRUE(members().isMemberExisting(kAnn, kTeam));
  EXPECT_TRUE(roster().contactExists(kAnn));
  EXPECT_FALSE(roster().getContact(kTeam));
  // A model without a JID is the first form of a missing group, the null pointer on the next line
  // the second.
  handOver({participant(kAnn, "o", "Ann")}, std::make_shared<GroupModel>(std::nullopt));
  handOver({participant(kBob, "o", "Bob")}, nullptr);
  // Bob appears only in the list handed over with a null group, so the absence of his row shows
  // that this list was dropped.
  EXPECT_FALSE(members().isMemberExisting(kBob, kTeam)) << "a list without its group is dropped";
}

}  // namespace
}  // namespace qortest
