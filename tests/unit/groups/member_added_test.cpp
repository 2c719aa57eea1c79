// Member-added events (which also announce new groups): one decision table over the group being
// stored (and the user's), who published and who was added, an empty name, a push, the creation
// mark, an existing membership and the open chat, read back as stored messages, unread count, local notifications,
// requests sent and host calls. Stream events enter through the router; pushes are handed to the
// group delegate the XMPP layer holds, as the push path does.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <stdexcept>

#include "database/commit_group.h"
#include "database/qor_database_controller.h"
#include "group_events_fixture.h"
#include "groups/group_xmpp_events.h"
#include "quorvane/chat_manager.h"
#include "xmpp/xmpp_message_manager.h"

namespace qortest {
namespace {
using namespace quorvane;

struct AddedCase {
  const char* name;
  bool groupStored;
  std::string publisher, participant;
  bool push = false;
  bool created = false;
  bool alreadyMember = false;
  bool openChat = false;
  // expected
  std::vector<std::string> messages;
  std::int64_t unread;  // -1: no recent chat
  int localNotifications;
  std::vector<std::string> requests;
  bool hostTold = true;  // didAddNewMemeberToGroup after the notifications
  // A stored group is the user's (the user a stored member) unless the event adds the user or the
  // user has left it.
  bool userLeft = false;
  bool taken = true;  // false: dropped, nothing stored or asked for
};
void PrintTo(const AddedCase& c, std::ostream* os) { *os << c.name; }

const std::string kParticipants = "participants " + kTeam;
const std::string kProfile = "profile " + kTeam;

class MemberAdded : public GroupEventsTest, public ::testing::WithParamInterface<AddedCase> {
 protected:
  // The event as the XMPP layer parses it, for the push path.
  void handOverAsPush(const std::string& xml) {
    const auto event = XMPPMessageManager().parseReceiveUseraddedMessage(*XmlElement::parse(xml));
    ASSERT_TRUE(event);
    world->manager->groupDelegate()->didReceiveUseraddedMessage(event->participant, event->publisher, event->member,
                                                               true, false);
    pump();
  }
};

TEST_P(MemberAdded, DecisionTable) {
  const AddedCase& c = GetParam();
  storeContact(kAnn, "Ann", "");
  storeContact(kBob, "Bob", "");
  if (c.groupStored) storeTeam();
  if (c.groupStored && c.participant != kMe && !c.userLeft) addMember(kMe);
  if (c.alreadyMember) addMember(c.participant);
  if (c.openChat) ChatManager::setOnGoingChatUser(kTeam);
  const std::string name = c.participant == kZed ? "" : c.participant == kMe ? "Me Myself" : "Card Name";
  const std::string xml = memberAdded(c.publisher, c.participant, name, c.created);

  if (c.push)
    handOverAsPush(xml);
  else
    deliver(xml);

  EXPECT_EQ(groupMessages(), c.messages);
  EXPECT_EQ(unread(), c.unread);
  EXPECT_EQ(notifications->ids().size(), static_cast<std::size_t>(c.localNotifications));
  EXPECT_EQ(groupRequests(), c.requests);
  std::vector<std::string> expectedHost;
  for (const auto& m : c.messages) expectedHost.push_back("note " + m.substr(m.find('|') + 1));
  if (c.hostTold) expectedHost.push_back("added " + kTeam + " " + c.participant + " " + c.publisher);
  EXPECT_EQ(heard(), expectedHost);
  EXPECT_EQ(members().isMemberExisting(c.participant, kTeam), c.taken);
  const auto group = roster().getContact(kTeam);
  if (!c.groupStored && !c.taken) {
    EXPECT_FALSE(group) << "no group is stored for an event that was dropped";
  }
  if (c.groupStored || c.hostTold) {
    ASSERT_TRUE(group);
    EXPECT_EQ(group->name, "Team");
  }
  ChatManager::setOnGoingChatUser("");
}

const std::string kYouCreated = "rnd|You created this group";

INSTANTIATE_TEST_SUITE_P(
    Table, MemberAdded,
    ::testing::Values(
        // A membership already stored: only the member list is asked for again.
        AddedCase{"alreadyAMember", true, kAnn, kBob, false, false, true, false, {}, -1, 0, {kParticipants}, false},
        // The user creates a group: the service's own event for the creator, then one per member.
        AddedCase{"iCreateAndAddMyself", false, kMe, kMe, false, true, false, false, {kYouCreated}, 0, 0, {kProfile}},
        AddedCase{"iCreateAndFirstAddBob", false, kMe, kBob, false, true, false, false,
                  {kYouCreated, "ev-1|You added Bob"}, 0, 0, {kProfile}},
        AddedCase{"myCreationSeenThroughAPush", false, kMe, kMe, true, false, false, false,
                  {kYouCreated, "ev-1|Group created"}, 1, 0, {kProfile}},
        // Another user's new group.
        AddedCase{"annCreatesWithMe", false, kAnn, kMe, false, true, false, false,
                  {"rnd|Group created", "ev-1|Ann added You"}, 2, 1, {kParticipants, kProfile}},
        AddedCase{"annCreatesWithMeWhileTheGroupIsOpen", false, kAnn, kMe, false, true, false, true,
                  {"rnd|Group created", "ev-1|Ann added You"}, 2, 0, {kParticipants, kProfile}},
        AddedCase{"annAddsMeToAGroupNewHereWithoutCreation", false, kAnn, kMe, false, false, false, false,
                  {"ev-1|Ann added You"}, 1, 0, {kParticipants, kProfile}},
        AddedCase{"annCreatesWithBob", false, kAnn, kBob, false, true, false, false,
                  {"rnd|Group created", "ev-1|Ann added Bob"}, 2, 1, {kParticipants, kProfile}},
        // A known group.
        AddedCase{"iAddBob", true, kMe, kBob, false, false, false, false, {"ev-1|You added Bob"}, 0, 0, {kProfile}},
        AddedCase{"iAddBobSeenThroughAPush", true, kMe, kBob, true, false, false, false, {"ev-1|You added Bob"}, 1, 0,
                  {kProfile}},
        AddedCase{"iAddSomeoneWithoutAName", true, kMe, kZed, false, false, false, false, {}, -1, 0, {kProfile}},
        AddedCase{"iAddMyselfOnTheStream", true, kMe, kMe, false, false, false, false, {}, -1, 0, {kProfile}},
        AddedCase{"annAddsBob", true, kAnn, kBob, false, false, false, false, {"ev-1|Ann added Bob"}, 1, 0, {kProfile}},
        AddedCase{"annAddsMe", true, kAnn, kMe, false, false, false, false, {"ev-1|Ann added You"}, 1, 0, {kProfile}},
        AddedCase{"annAddsSomeoneWithoutAName", true, kAnn, kZed, false, false, false, false, {"ev-1|Ann added "}, 1,
                  0, {kProfile}},
        // Not the user's group, and the event does not add the user: dropped.
        AddedCase{"annAddsBobToAGroupILeft", true, kAnn, kBob, false, false, false, false, {}, -1, 0, {}, false, true,
                  false},
        AddedCase{"annAddsBobToAGroupIAmNotIn", false, kAnn, kBob, false, false, false, false, {}, -1, 0, {}, false,
                  false, false},
        AddedCase{"annAddsBobToAGroupIAmNotInThroughAPush", false, kAnn, kBob, true, false, false, false, {}, -1, 0, {},
                  false, false, false},
        AddedCase{"annAddsMeBackToAGroupILeft", true, kAnn, kMe, false, false, false, false, {"ev-1|Ann added You"}, 1,
                  0, {kProfile}, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- beyond the table

TEST_F(MemberAdded, UsersNewToTheDeviceAreStoredAsUnknownWithoutASyncMark) {
  storeTeam();
  addMember(kMe);
  deliver(memberAdded(kZed, "carl@chat.example", "Carl Card"));
  for (const auto& jid : {kZed, std::string("carl@chat.example")}) {
    const auto row = roster().getContact(jid);
    ASSERT_TRUE(row) << jid;
    EXPECT_EQ(row->contactType, ContactType::unknown);
    EXPECT_FALSE(row->isSyncNeeded);
  }
  EXPECT_EQ(roster().getContact("carl@chat.example")->nickName, "Carl Card");
  EXPECT_EQ(groupMessages(), (std::vector<std::string>{"ev-1|Publisher Card added Carl Card"}))
      << "names of users who are not live contacts come from the event's cards";
}

TEST_F(MemberAdded, AStoredGroupKeepsItsCardWhenTheEventRenamesIt) {
  storeTeam("Old name", "img-1");
  addMember(kMe);
  deliver(memberAdded(kAnn, kBob, "Bob"));
  const auto group = roster().getContact(kTeam);
  ASSERT_TRUE(group);
  EXPECT_EQ(group->name, "Team") << "the event's nick names the group";
  EXPECT_EQ(group->image, "img-1");
  EXPECT_EQ(group->thumbImage, "thumb-of-img-1");
  EXPECT_TRUE(group->isSyncNeeded);
}

TEST_F(MemberAdded, AnEventWithoutItsPartsChangesNothing) {
  auto* delegate = world->manager->groupDelegate().get();
  ASSERT_TRUE(delegate);
  auto profile = [](const std::optional<std::string>& jid) { return std::make_shared<ProfileDetails>(jid); };
  auto detail = [](std::optional<std::string> group, std::optional<std::string> stanza) {
    auto d = std::make_shared<GroupParticipantDetail>(std::string("item-bob"));
    d->groupJid = std::move(group);
    d->memberJid = kBob;
    d->stanzaId = std::move(stanza);
    return d;
  };
  delegate->didReceiveUseraddedMessage(profile(kBob), profile(std::nullopt), detail(kTeam, kStanzaId), false, true);
  delegate->didReceiveUseraddedMessage(profile(std::nullopt), profile(kAnn), detail(kTeam, kStanzaId), false, true);
  delegate->didReceiveUseraddedMessage(profile(kBob), profile(kAnn), detail(std::nullopt, kStanzaId), false, true);
  delegate->didReceiveUseraddedMessage(profile(kBob), profile(kAnn), detail(kTeam, std::nullopt), false, true);
  delegate->didReceiveUseraddedMessage(profile(kBob), profile(kAnn), detail(kTeam, ""), false, true);
  delegate->didReceiveUseraddedMessage(nullptr, profile(kAnn), detail(kTeam, kStanzaId), false, true);
  pump();
  EXPECT_TRUE(groupMessages().empty());
  EXPECT_FALSE(roster().getContact(kTeam));
  EXPECT_FALSE(roster().contactExists(kBob));
  EXPECT_FALSE(members().isMemberExisting(kBob, kTeam));
  EXPECT_TRUE(groupRequests().empty());
  EXPECT_TRUE(heard().empty());
}

// Offline storage and a push can bring the same event twice.
TEST_F(MemberAdded, AReplayedCreationStoresAndCountsOnce) {
  storeContact(kAnn, "Ann", "");
  const std::string xml = memberAdded(kAnn, kMe, "Me Myself", true);
  deliver(xml);
  deliver(xml);
  EXPECT_EQ(groupMessages(), (std::vector<std::string>{"rnd|Group created", "ev-1|Ann added You"}));
  EXPECT_EQ(unread(), 2);
  EXPECT_EQ(notifications->ids().size(), 1u);
}

// An event's writes are one transaction: what it tells the host waits for the commit (another
// connection sees the rows by then) and keeps its order; an event that fails tells nothing and
// leaves nothing.
TEST_F(MemberAdded, WhatAnEventTellsWaitsForItsCommit) {
  auto events = GroupXmppEvents::of(GroupManager::shared());
  ASSERT_TRUE(events);
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open((tmp.path() / "chat.sqlite").c_str(), &other), SQLITE_OK);
  const auto committedMembers = [&] {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(other, "SELECT count(*) FROM \"GroupMember\"", -1, &stmt, nullptr);
    const int count = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int(stmt, 0) : -1;
    sqlite3_finalize(stmt);
    return count;
  };
  std::vector<std::string> order;
  events->writeEvent([&] {
    addMember(kBob);
    CommitGroup::afterCommit([&] { order.push_back("first, members " + std::to_string(committedMembers())); });
    CommitGroup::afterCommit([&] { order.push_back("second"); });
    order.push_back("written, members " + std::to_string(committedMembers()));
  });
  EXPECT_EQ(order, (std::vector<std::string>{"written, members 0", "first, members 1", "second"}));

  order.clear();
  events->writeEvent([&] {
    addMember(kAnn);
    CommitGroup::afterCommit([&] { order.push_back("told"); });
    throw std::runtime_error("disk full");
  });
  EXPECT_TRUE(order.empty());
  EXPECT_FALSE(members().isMemberExisting(kAnn, kTeam));
  EXPECT_EQ(committedMembers(), 1);
  sqlite3_close(other);
}

TEST_F(MemberAdded, UnarchivesTheGroupOnlyWhileArchivedChatsDoNotStayArchived) {
  for (const bool staysArchived : {true, false}) {
    SCOPED_TRACE(staysArchived);
    storeTeam();
    addMember(kMe);
    storeContact(kAnn, "Ann", "");
    deliver(memberAdded(kAnn, kBob, "Bob", false, "ev-a" + std::to_string(staysArchived)));
    ChatManager::updateChatsArchiveStatus({kTeam}, true);
    QorDefaults::setIsArchivedChatEnabled(staysArchived);
    deliver(memberAdded(kAnn, "dan@chat.example", "Dan", false, "ev-b" + std::to_string(staysArchived)));
    const auto recent = QorDatabaseController::shared().recentManager().getRecent(kTeam);
    ASSERT_TRUE(recent);
    EXPECT_EQ(recent->isChatArchived, staysArchived);
    members().deleteGroupMembers(kTeam);
    QorDefaults::setIsArchivedChatEnabled(true);
  }
}

}  // namespace
}  // namespace qortest
