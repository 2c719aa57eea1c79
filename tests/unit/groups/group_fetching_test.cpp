// The group list, one group's profile and a group's members through the router on the fake stream:
// answers in, rows and notification messages stored, requests out, completions and host calls in
// the order the host hears them.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "database/recent_manager.h"
#include "quorvane/qor_defaults.h"
#include "quorvane/qor_utils.h"
#include "unit/groups/group_test_support.h"

namespace {
using namespace quorvane;
using namespace qortest;

// The stanzas carry the bare group id "crew"; rows, requests and host calls are checked under this
// full JID, so the two must keep the same local part.
const std::string kCrew = "crew@mix.chat.example";

// One group as the list answer carries it. The image is derived from the id ("crew" gives
// "crew-img"), and there is no thumbImage element, so a stored thumbnail has nothing to replace
// it. `itemId` comes back as the message id of the "Group created" notification.
std::string groupItem(const std::string& id, const std::string& name, const std::string& created,
                      const std::string& itemId, bool adminBlocked = false) {
  return "<item groupid='" + id + "' affiliation='owner' createddate='" + created + "' item_id='" + itemId +
         "' is_admin_blocked='" + (adminBlocked ? "1" : "0") + "'><vCard xmlns='vcard-temp'><nickName>" + name +
         "</nickName><image>" + id + "-img</image></vCard></item>";
}

// The items keep the order given here, and the host's "groups [...]" line is expected in that same
// order.
std::string groupList(const std::string& items) {
  return "<query xmlns='jabber:iq:mixgroupchat' status='get_group_id'><group>" + items + "</group></query>";
}

// `created` goes in unchecked, so a case can pass a date, a run of digits or plain words and see
// how the time is read.
std::string profileAnswer(const std::string& id, const std::string& name, const std::string& created) {
  return "<query xmlns='jabber:iq:mixgroupchat'><group><groupdetails groupid='" + id + "' createddate='" + created +
         "'><vCard xmlns='vcard-temp'><nickName>" + name + "</nickName><image>" + id +
         "-img</image></vCard></groupdetails></group></query>";
}

// One entry of a participants answer. An affiliation of "o" is stored as admin; "member" and an
// empty one are stored as ordinary members.
struct Participant {
  std::string jid;  // "" leaves the element out
  std::string affiliation;
  std::string nick;
};

// The outer card describes the group itself, with empty image elements; the members' own names sit
// in the `user_profile` cards further in.
std::string participantsAnswer(const std::vector<Participant>& list) {
  std::string out = "<query xmlns='jabber:iq:mixgroupchat' type='get_participants'><groupinfo><vCard "
                    "xmlns='vcard-temp'><nickName>Team</nickName><image/><thumbImage/></vCard></groupinfo><participants>";
  for (const auto& p : list) {
    out += "<participant>";
    if (!p.jid.empty()) out += "<jid>" + p.jid + "</jid>";
    out += "<affiliation>" + p.affiliation + "</affiliation><itemid>" + p.jid + "-item</itemid>";
    out += "<user_profile><vCard xmlns='vcard-temp'><nickName>" + p.nick +
           "</nickName><status>busy</status></vCard></user_profile></participant>";
  }
  return out + "</participants></query>";
}

// Adds to GroupsTest a way to make chosen database writes fail, and readers that narrow sent
// stanzas and stored rows down to what a check needs.
class GroupFetching : public GroupsTest {
 protected:
  // Another connection on the chat database refuses the writes its trigger body names while the
  // returned guard lives.
  std::shared_ptr<void> refuse(const std::string& trigger) {
    // The trigger is an ordinary one, not TEMP, so it belongs to the database file and also stops
    // writes made through the connection under test.
    sqlite3* other = nullptr;
    EXPECT_EQ(sqlite3_open((tmp.path() / "chat.sqlite").c_str(), &other), SQLITE_OK);
    // The trigger name is fixed, so two guards cannot live at once on the same database: the
    // second CREATE would fail.
    EXPECT_EQ(sqlite3_exec(other, ("CREATE TRIGGER refuse " + trigger).c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(other);
    // The custom deleter turns the pointer into a scope guard: the trigger goes when the block
    // ends, even if a failed assertion leaves it early. The drop must come before the close, as it
    // runs on that connection.
    return std::shared_ptr<void>(other, [](void* p) {
      auto* other = static_cast<sqlite3*>(p);
      sqlite3_exec(other, "DROP TRIGGER refuse", nullptr, nullptr, nullptr);
      sqlite3_close(other);
    });
  }
  // Matches stay in sending order, so the first match is also the first one sent.
  std::vector<std::string> sentMatching(const std::vector<std::string>& stanzas, const std::string& part) {
    std::vector<std::string> out;
    for (const auto& s : stanzas)
      if (contains(s, part)) out.push_back(s);
    return out;
  }
  // Filters by chat and not by message type, so an ordinary received text in the same chat is
  // counted too.
  std::vector<Message> notificationsOf(const std::string& group) {
    std::vector<Message> out;
    for (auto& m : db->objects<Message>())
      if (m.chatUserJid == group) out.push_back(m);
    return out;
  }
  // -1 means the chat has no recent row at all, so an expected 0 also proves that the row exists.
  std::int64_t unreadOf(const std::string& jid) {
    const auto recent = QorDatabaseController::shared().recentManager().getRecent(jid);
    return recent ? recent->unreadMessageCount : -1;
  }
};

// ---------------------------------------------------------------- configuration

TEST_F(GroupFetching, ConfigurationBuildStoresThePolicyAndRefusesMoreThan300) {
  EXPECT_FALSE(QorDefaults::enableGroupCreation());
  EXPECT_FALSE(QorDefaults::adminOnlyChange());
  EXPECT_EQ(QorDefaults::maxInGroup(), 300) << "never built";
  // The cases share one builder and one set of stored defaults, so they depend on their order:
  // each starts from what the one before left behind.
  struct Case {
    const char* name;
    std::optional<std::int64_t> count;  // none: this chain sets no count
    bool creation, adminOnly;
    bool throws;
    // What `maxInGroup` reads after the case. When `build` throws, this is still the value from
    // before.
    std::int64_t storedAfter;
  };
  // Traced: 301 throws and 300 stays stored; the next chain sets no count, still holds 301 and
  // throws again; 0 and then -1 replace it and are stored; 500 throws with -1 left in place, and
  // so does the last chain, which still holds 500.
  const Case cases[] = {
      {"300 is accepted", 300, true, false, false, 300},
      {"301 throws; the flags are stored, the limit is not", 301, false, true, true, 300},
      {"the refused count stays in the shared instance", std::nullopt, true, true, true, 300},
      {"0 is stored as given", 0, false, false, false, 0},
      {"a negative count is stored as given", -1, true, false, false, -1},
      {"500 then a later chain with no count throws again", 500, false, false, true, -1},
      {"", std::nullopt, true, true, true, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Bound by reference, so a count set on the next line lands in the shared builder and outlives
    // this turn of the loop.
    auto& config = GroupConfig::Builder()->enableGroupCreation(c.creation).onlyAdminCanAddOrRemoveMembers(c.adminOnly);
    if (c.count) config.setMaximumMembersInAGroup(*c.count);
    if (c.throws) {
      // Caught by hand, since the case, text and code of the error are all checked; reaching the
      // line after `build` is itself a failure.
      try {
        config.build();
        ADD_FAILURE() << "no throw";
      } catch (const QorError& e) {
        EXPECT_EQ(e.errorCase(), QorErrorCase::unexpected);
        EXPECT_EQ(e.message(), "Maximum members count cannot be greater than 300");
        EXPECT_EQ(e.code(), 808);
      }
    } else {
      EXPECT_EQ(config.build(), GroupConfig::Builder()) << "build answers the shared instance";
    }
    // Checked after a throw as well: the two flags are stored even when the count is refused.
    EXPECT_EQ(QorDefaults::enableGroupCreation(), c.creation);
    EXPECT_EQ(QorDefaults::adminOnlyChange(), c.adminOnly);
    EXPECT_EQ(QorDefaults::maxInGroup(), c.storedAfter);
  }
  // Replacing the shared instance gives later chains its values.
  GroupConfig::setBuilder(nullptr);
  // The old instance still held 500 and would throw here; the new one carries 300, which
  // overwrites the stored -1.
  EXPECT_NO_THROW(GroupConfig::Builder()->build());
  EXPECT_EQ(QorDefaults::maxInGroup(), 300);
}

// ---------------------------------------------------------------- the group list

TEST_F(GroupFetching, ListChecksTheNetworkAndTheStreamEvenForTheStore) {
  // Signed in but without a network, which is enough to refuse both the store and the server
  // variant.
  signIn();
  for (bool fromServer : {false, true}) {
    groups->getGroups(fromServer, record());
    // The log is read with no queue run in between, so the answer must have come inside the call.
    // "(off main)" marks a callback that did not run on the main queue.
    EXPECT_EQ(log->take(), std::vector<std::string>{"done Internet Not Available 800 | Internet Not Available (off main)"})
        << "offline, answered at once";
  }
  // Only the network changes here. The stream is still not ready, and the caller gets the same 800
  // error as when offline.
  setNetwork(true);
  groups->getGroups(false, record());
  EXPECT_EQ(log->take(), std::vector<std::string>{"done Internet Not Available 800 | Internet Not Available (off main)"})
      << "online but the stream is not ready";
}

TEST_F(GroupFetching, LocalListAnswersThenTellsTheHostOnTheCallersThread) {
  goOnline();
  storeGroup(kTeam, "Team");
  storeGroup(kCrew, "Crew");
  storeGroup("blocked@mix.chat.example", "Blocked");
  // Saves the third group again with the admin block set; without the block the list would hold
  // three names.
  roster().saveContact({[] {
                          ProfileDetails p("blocked@mix.chat.example");
                          p.name = "Blocked";
                          p.isBlockedByAdmin = true;
                          return p;
                        }()},
                       ChatType::groupChat, false, ContactType::unknown);
  std::vector<std::string> names;
  // A failed ASSERT leaves just this lambda. `names` then stays empty and "done" is not logged, so
  // the checks after the call fail as well.
  groups->getGroups(false, [&](bool ok, std::optional<QorError>, ResultDict r) {
    ASSERT_TRUE(ok);
    const auto* list = r.data<std::vector<std::shared_ptr<ProfileDetails>>>();
    ASSERT_TRUE(list);
    for (const auto& g : *list) names.push_back(g->name);
    log->add("done");
  });
  // Team was stored before Crew, so this order can come from sorting by name but not from
  // insertion.
  EXPECT_EQ(names, (std::vector<std::string>{"Crew", "Team"})) << "by name, without the admin-blocked group";
  EXPECT_EQ(log->take(), (std::vector<std::string>{"done (off main)", "groups [Crew,Team] (off main)"}))
      << "both on the caller's thread, before returning";
  // The local list needs a ready stream but sends nothing over it.
  EXPECT_TRUE(sent().empty());
}

TEST_F(GroupFetching, ServerListStoresGroupsNotesNewOnesAndAsksForMembersAndArchives) {
  goOnline();
  // The crew group already has a chat: it gets no "Group created" message.
  storeGroup(kCrew, "Crew", "old-img", "crew-thumb");
  storeReceivedText(kCrew, "m1", "hello");
  QorDatabaseController::shared().recentManager().saveRecent("m1", kCrew, 0, false, false);

  groups->getGroups(true, record());
  auto out = sent();
  // Just the list request goes out at first; the archive and member requests wait for its answer.
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(contains(out[0], "get_group_id"));
  reply(out[0], "result",
        groupList(groupItem("team", "Team", "2024-03-05 14:30:15", "it-team") +
                  groupItem("crew", "Crew Renamed", "2024-02-01 00:00:00", "it-crew")));

  // The lines are counted one by one because their order is not fixed; the size check after them
  // rules out anything extra.
  const auto lines = log->take();
  // The list reaches the host on the main queue; the completion only says so; the notification of
  // the new group is announced too. Their relative order is the queues' affair.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "groups [Team,Crew Renamed]"), 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "done ok | Got groups successfully"), 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "notification it-team Group created"), 1);
  EXPECT_EQ(lines.size(), 3u) << ::testing::PrintToString(lines);

  const auto team = roster().getContact(kTeam);
  ASSERT_TRUE(team);
  EXPECT_EQ(team->profileChatType, ChatType::groupChat);
  EXPECT_EQ(team->contactType, ContactType::unknown);
  // The mark stays on the group until a participants answer has been stored, which clears it.
  EXPECT_TRUE(team->isSyncNeeded);
  EXPECT_EQ(team->name, "Team");
  const auto crew = roster().getContact(kCrew);
  EXPECT_EQ(crew->name, "Crew Renamed");
  EXPECT_EQ(crew->image, "crew-img");
  EXPECT_EQ(crew->thumbImage, "crew-thumb") << "the list carries no thumbnail: the stored one stays";

  const auto notes = notificationsOf(kTeam);
  ASSERT_EQ(notes.size(), 1u);
  // The message id is the `item_id` of the group's list item.
  EXPECT_EQ(notes[0].messageID, "it-team");
  EXPECT_EQ(notes[0].textContent, "Group created");
  EXPECT_EQ(notes[0].msgType, "notification");
  // 14:30:15 UTC on 5 March 2024 is 1709649015 seconds, times 1,000,000. A group's own
  // `groupCreatedTime` is kept in milliseconds instead.
  EXPECT_DOUBLE_EQ(notes[0].messageTime, 1709649015000000.0)
      << "the group's creation time, in microseconds like every message time";
  EXPECT_EQ(unreadOf(kTeam), 0) << "not unread";
  EXPECT_EQ(notificationsOf(kCrew).size(), 1u) << "only the earlier message";
  EXPECT_TRUE(QorDefaults::isGroupsFetched());

  // The list request was already taken out by the earlier `sent()`, so this holds only what the
  // answer set off: one archive request and one participants request per group, in list order.
  out = sent();
  const auto archived = sentMatching(out, "all_archived_chats");
  ASSERT_EQ(archived.size(), 1u);
  const auto participants = sentMatching(out, "get_participants");
  ASSERT_EQ(participants.size(), 2u);
  EXPECT_TRUE(contains(participants[0], "to=\"" + kTeam + "\""));
  EXPECT_TRUE(contains(participants[1], "to=\"" + kCrew + "\""));
  // Both iterators point into the same vector in sending order, so the smaller one was sent first:
  // archives before members.
  EXPECT_LT(std::find(out.begin(), out.end(), archived[0]), std::find(out.begin(), out.end(), participants[0]));
  // This answer sets the archived-chats flag, and that is why the second list below does not ask
  // for them again.
  reply(archived[0], "result",
        "<query xmlns='jabber:iq:user_activities' type='all_archived_chats'><chat>" + kCrew + "</chat></query>");
  EXPECT_TRUE(QorDefaults::isArchivedChatsFetched());

  // The same list again (a replay): nothing new is stored, counted, announced or asked for twice.
  groups->getGroups(true, nullptr);
  out = sent();
  // With no completion passed and no new group in the answer, the host's list call is the one line
  // left to hear.
  reply(out[0], "result", groupList(groupItem("team", "Team", "2024-03-05 14:30:15", "it-team")));
  EXPECT_EQ(log->take(), std::vector<std::string>{"groups [Team]"});
  EXPECT_EQ(notificationsOf(kTeam).size(), 1u);
  EXPECT_EQ(unreadOf(kTeam), 0);
  out = sent();
  EXPECT_TRUE(sentMatching(out, "all_archived_chats").empty()) << "archived chats already fetched";
  // Members are asked for again although the group is already known, unlike the archived chats.
  EXPECT_EQ(sentMatching(out, "get_participants").size(), 1u);
}

// The list's rows are one transaction: a write refused part-way (the second group's notification)
// leaves no group row and no notification, marks nothing fetched and tells the host nothing but
// the request's own answer; the members are still asked for.
TEST_F(GroupFetching, ServerListThatFailsToStoreLeavesNothing) {
  goOnline();
  groups->getGroups(true, record());
  // The request is taken before the trigger exists, so the refusal touches only the handling of
  // the answer.
  const auto request = sent();
  ASSERT_EQ(request.size(), 1u);
  {
    // RAISE(ABORT) undoes the failing statement but leaves the transaction open with its earlier
    // writes. The absence of the team rows below therefore shows that the whole list is rolled
    // back by the code itself.
    const auto guard = refuse("BEFORE INSERT ON \"Message\" WHEN NEW.\"messageID\" = 'it-crew' "
                              "BEGIN SELECT RAISE(ABORT, 'disk full'); END");
    reply(request[0], "result",
          groupList(groupItem("team", "Team", "2024-03-05 14:30:15", "it-team") +
                    groupItem("crew", "Crew", "2024-02-01 00:00:00", "it-crew")));
  }
  // The completion speaks for the request, so it still reports success; that no "groups" and no
  // "notification" line came shows the rows failed.
  EXPECT_EQ(log->take(), std::vector<std::string>{"done ok | Got groups successfully"});
  EXPECT_FALSE(roster().getContact(kTeam));
  EXPECT_FALSE(roster().getContact(kCrew));
  EXPECT_TRUE(notificationsOf(kTeam).empty());
  EXPECT_FALSE(QorDatabaseController::shared().recentManager().getRecent(kTeam));
  // The flag stays down, so a failed store does not pass for a fetched list.
  EXPECT_FALSE(QorDefaults::isGroupsFetched());
  const auto out = sent();
  // The archive request depends on the list being stored; the two participants requests do not.
  EXPECT_TRUE(sentMatching(out, "all_archived_chats").empty());
  EXPECT_EQ(sentMatching(out, "get_participants").size(), 2u);

  // The same list once the database takes it again is stored whole.
  groups->getGroups(true, nullptr);
  // The trigger went with its block, and the log and sent stanzas were emptied above, so index 0
  // is the new list request.
  reply(sent()[0], "result", groupList(groupItem("team", "Team", "2024-03-05 14:30:15", "it-team")));
  // The rollback left no trace of the team group, so it counts as new again and gets its
  // notification.
  EXPECT_EQ(log->take(), (std::vector<std::string>{"notification it-team Group created", "groups [Team]"}));
  EXPECT_TRUE(roster().getContact(kTeam));
  EXPECT_TRUE(QorDefaults::isGroupsFetched());
}

TEST_F(GroupFetching, ServerListFailureIsHandedOnUnchanged) {
  goOnline();
  groups->getGroups(true, record());
  // A server error arrives as 801 on the main queue; a call refused for want of a network answers
  // 800 on the caller's thread.
  reply(sent()[0], "error");
  EXPECT_EQ(log->take(), std::vector<std::string>{"done IQ Failure response 801 | IQ Failure response"});
  EXPECT_FALSE(QorDefaults::isGroupsFetched());
}

// ---------------------------------------------------------------- one group's profile

TEST_F(GroupFetching, ProfileOfAnInvalidGroupJidThrowsWithoutAnswering) {
  // Three ways to be invalid: empty, a user's domain instead of the group service's, and a domain
  // with no local part.
  for (const std::string jid : {"", "team@chat.example", "mix.chat.example"}) {
    for (bool fromServer : {false, true}) {
      SCOPED_TRACE(jid + (fromServer ? " server" : " store"));
      try {
        groups->getGroupProfile(jid, fromServer, false, record());
        ADD_FAILURE() << "no throw";
      } catch (const QorError& e) {
        EXPECT_EQ(e.errorCase(), QorErrorCase::invalid_jid);
        EXPECT_EQ(e.message(), "Invalid GroupJid");
        EXPECT_EQ(e.code(), 799);
      }
    }
  }
  // Gives queued work time to run, so a completion called in addition to the throw would show up
  // in the log.
  settle();
  EXPECT_TRUE(log->take().empty());
}

TEST_F(GroupFetching, ProfileFromTheStore) {
  signIn();
  // Asked before the group is stored, this call gives the 807 answer; the same call after
  // `storeGroup` finds the row.
  groups->getGroupProfile(kTeam, false, false, record());
  storeGroup(kTeam, "Team");
  std::string name;
  // Writes its own log line, as it also has to read the profile out of the result. "-" in `name`
  // would mean a failure or a result of another type.
  groups->getGroupProfile(kTeam, false, false, [&](bool ok, std::optional<QorError>, ResultDict r) {
    const auto* p = r.data<std::shared_ptr<ProfileDetails>>();
    name = ok && p ? (*p)->name : "-";
    log->add("done ok | " + r.message().value_or("-"));
  });
  EXPECT_EQ(log->take(), (std::vector<std::string>{"done Data not available 807 | Data not available (off main)",
                                                   "done ok | Group Profile fetched successfully (off main)"}))
      << "both at once, although offline";
  EXPECT_EQ(name, "Team");
}

TEST_F(GroupFetching, ProfileFromTheServerIsStoredThenAnsweredThenAnnounced) {
  goOnline();
  // The old name and image must give way to the answer, while the thumbnail, which the answer
  // lacks, must survive all three cases.
  storeGroup(kTeam, "Old", "old-img", "team-thumb");
  members();  // the store exists
  // The cases run against the same stored row, so each one has to overwrite the creation time left
  // by the one before.
  struct Case {
    const char* name;
    bool update;
    std::string created;
    std::optional<double> createdMs;  // none: about now
    std::vector<std::string> heard;
  };
  // The three forms of `created`: the date becomes 1709649015 seconds times 1,000; the digits are
  // taken as milliseconds as they stand; the word falls back to the current time. "profileUpdated"
  // follows only when the caller asked for an update.
  const Case cases[] = {
      {"a date", false, "2024-03-05 14:30:15", 1709649015000.0,
       {"done ok | Group Profile fetched successfully", "profileFetched " + kTeam}},
      {"milliseconds, with an update", true, "1700000000000", 1700000000000.0,
       {"done ok | Group Profile fetched successfully", "profileFetched " + kTeam, "profileUpdated " + kTeam}},
      {"not a number: now, in milliseconds", false, "yesterday", std::nullopt,
       {"done ok | Group Profile fetched successfully", "profileFetched " + kTeam}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<ProfileDetails> answered;
    // Keeps the answered profile and passes the call on to `record()`, so the log line stays the
    // same as elsewhere.
    groups->getGroupProfile(kTeam, true, c.update, [&](bool ok, std::optional<QorError> e, ResultDict r) {
      if (const auto* p = r.data<std::shared_ptr<ProfileDetails>>()) answered = *p;
      record()(ok, e, r);
    });
    const auto out = sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(contains(out[0], "get_group_profile") && contains(out[0], "group_id=\"team\""));
    // Taken before the reply, so a fallback time set while handling it cannot be earlier; the
    // check allows it 60000 ms.
    const double before = QorUtils::getUTCTimeInMillis();
    reply(out[0], "result", profileAnswer("team", "Team", c.created), kTeam);
    // The exact order matters: completion first, then the host's fetched call, then the updated
    // call if there is one.
    EXPECT_EQ(log->take(), c.heard);
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->name, "Team") << "the stored profile";
    const auto stored = roster().getContact(kTeam);
    EXPECT_EQ(stored->image, "team-img");
    EXPECT_EQ(stored->thumbImage, "team-thumb") << "the answer carries no thumbnail";
    EXPECT_TRUE(stored->isSyncNeeded);
    if (c.createdMs)
      EXPECT_DOUBLE_EQ(stored->groupCreatedTime, *c.createdMs);
    else
      EXPECT_TRUE(stored->groupCreatedTime >= before && stored->groupCreatedTime < before + 60000)
          << stored->groupCreatedTime;
  }
}

TEST_F(GroupFetching, ProfileFailuresAnswerOnceEach) {
  // Signed in but offline: the server variant is refused here, where the store variant would still
  // answer.
  signIn();
  groups->getGroupProfile(kTeam, true, false, record());
  EXPECT_EQ(log->take(), std::vector<std::string>{"done Internet Not Available 800 | Internet Not Available (off main)"});
  goOnline();
  groups->getGroupProfile(kTeam, true, false, record());
  reply(sent()[0], "error");
  EXPECT_EQ(log->take(), std::vector<std::string>{"done IQ Failure response 801 | IQ Failure response"});
  // Neither failure leaves a roster row for the group.
  EXPECT_FALSE(roster().getContact(kTeam));
}

// ---------------------------------------------------------------- members

TEST_F(GroupFetching, ParticipantsAreStoredAsMembersAndProfiles) {
  goOnline();
  storeGroup(kTeam, "Team");
  // Sets the mark that a fetched list leaves, so that its clearing by the members' answer can be
  // seen.
  roster().updateSyncNeeded(kTeam, true);
  // Bob starts live, Carol local and Dave not stored at all; with the user that covers the four
  // starting points an answer can meet.
  storeContact(kBob, "Bobby", "Bobby", "live");
  storeContact(kCarol, "Caz", "Caz", "local");
  groups->getParticipants(kTeam);
  const auto out = sent();
  ASSERT_EQ(out.size(), 1u);
  reply(out[0], "result",
        participantsAnswer({{kMe, "o", "Me"}, {kBob, "o", "Bob"}, {kCarol, "member", "Carol"}, {kDave, "", "Dave"}}),
        kTeam);
  EXPECT_EQ(log->take(), std::vector<std::string>{"members " + kTeam});

  const auto stored = members().getGroupMembers(kTeam);
  ASSERT_EQ(stored.size(), 4u);
  // Keyed by JID, so the comparison does not depend on the order of the rows.
  std::map<std::string, bool> admins;
  for (const auto& m : stored) admins[m.memberJid] = m.isAdminMember;
  EXPECT_EQ(admins, (std::map<std::string, bool>{{kMe, true}, {kBob, true}, {kCarol, false}, {kDave, false}}));
  EXPECT_FALSE(roster().getContact(kMe)) << "the user gets a member row, no roster row";
  EXPECT_EQ(roster().getContact(kBob)->contactType, ContactType::live) << "live stays live";
  EXPECT_EQ(roster().getContact(kCarol)->contactType, ContactType::unknown) << "local becomes unknown";
  EXPECT_EQ(roster().getContact(kCarol)->name, "Carol");
  EXPECT_EQ(roster().getContact(kDave)->contactType, ContactType::unknown);
  EXPECT_EQ(roster().getContact(kDave)->status, "busy");
  EXPECT_FALSE(db->object<Contact>(kTeam)->isSyncNeeded) << "members stored: the mark is cleared";

  const auto local = groups->getGroupMemebersFromLocal(kTeam);
  EXPECT_EQ(local.message, "Result");
  EXPECT_EQ(local.participantDetailArray.size(), 4u);
  // Reading members with an invalid JID reports it in the result's message, whereas
  // `getGroupProfile` throws.
  const auto invalid = groups->getGroupMemebersFromLocal("team@chat.example");
  EXPECT_EQ(invalid.message, "Invalid GroupJid");
  EXPECT_TRUE(invalid.participantDetailArray.empty());
}

// A participant list rewrites the stored profiles of everyone on it, so it is taken only as the
// group service's answer to a participants request this device sent to that group.
TEST_F(GroupFetching, AParticipantListIsTakenOnlyAsTheAnswerOfTheGroupAsked) {
  // A list is stored only if a request went out, its sender is the group asked and its id is that
  // of the request. The refused rows each break at least one of these.
  struct Case {
    const char* what;
    bool asked;        // a participants request to kTeam went out first
    std::string from;  // who sends the list
    bool useRequestId;
    bool stored;
  } cases[] = {
      {"the group asked answers", true, kTeam, true, true},
      {"nobody asked", false, kTeam, false, false},
      {"another user, with the request's id", true, kCarol + "/Mobile-2", true, false},
      {"another group, with the request's id", true, kCrew, true, false},
      {"the group asked, another id", true, kTeam, false, false},
      {"the user's own server", true, "chat.example", true, false},
  };
  goOnline();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Puts the starting state back on every turn: the first case renames Bob and adds him as a
    // member, which would spoil the checks of the later ones.
    storeGroup(kTeam, "Team");
    storeContact(kBob, "Bobby", "Bobby", "live");
    members().deleteGroupMembers(kTeam);
    // Used as the stanza id unless the case takes over the id of the real request.
    std::string id = "forged-1";
    if (c.asked) {
      groups->getParticipants(kTeam);
      const auto out = sent();
      ASSERT_EQ(out.size(), 1u);
      if (c.useRequestId) id = XmlElement::parse(out[0])->attributeValue("id");
    }
    // The stanza is written out here because its id and its sender have to vary independently.
    world->stream->deliver("<iq xmlns='jabber:client' type='result' id='" + id + "' from='" + c.from + "' to='" + kMe +
                           "/Mobile-1'>" + participantsAnswer({{kBob, "o", "Mallory"}}) + "</iq>");
    // Runs whatever the stanza queued, so a list that was wrongly taken would have reached the
    // stores before the checks.
    pump();
    EXPECT_EQ(roster().getContact(kBob)->name, c.stored ? "Mallory" : "Bobby");
    EXPECT_EQ(members().isMemberExisting(kBob, kTeam), c.stored);
    EXPECT_EQ(log->take(), c.stored ? std::vector<std::string>{"members " + kTeam} : std::vector<std::string>{});
  }
}

TEST_F(GroupFetching, ParticipantListEdges) {
  goOnline();
  storeGroup(kTeam, "Team");
  roster().updateSyncNeeded(kTeam, true);
  // An empty list stores nothing and leaves the mark, yet the host hears of it.
  groups->getParticipants(kTeam);
  reply(sent()[0], "result", participantsAnswer({}), kTeam);
  EXPECT_EQ(log->take(), std::vector<std::string>{"members " + kTeam});
  EXPECT_TRUE(members().getGroupMembers(kTeam).empty());
  EXPECT_TRUE(db->object<Contact>(kTeam)->isSyncNeeded);

  // A participant without a JID ends the handling: the rows before it stay, nothing else happens.
  auto withJid = [](const std::string& jid, const std::string& nick) {
    auto p = std::make_shared<ProfileDetails>(jid);
    p->nickName = nick;
    return p;
  };
  // From here on the handler is called directly with built models, without a stanza or a request.
  auto model = std::make_shared<GroupModel>(kTeam);
  // Bob comes before the entry without a JID and Carol after it, which shows how far the handling
  // gets.
  events()->didGetParticipant({withJid(kBob, "Bob"), std::make_shared<ProfileDetails>(std::nullopt),
                               withJid(kCarol, "Carol")},
                              model);
  pump();
  EXPECT_TRUE(log->take().empty());
  const auto stored = members().getGroupMembers(kTeam);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].memberJid, kBob);
  // Member rows are written as the list is walked, while the profiles wait for its end, so Bob has
  // the first but not the second.
  EXPECT_FALSE(roster().getContact(kBob)) << "the collected profiles are not stored";
  EXPECT_TRUE(db->object<Contact>(kTeam)->isSyncNeeded);

  // A model without a group id does nothing at all.
  events()->didGetParticipant({withJid(kCarol, "Carol")}, std::make_shared<GroupModel>(std::nullopt));
  pump();
  EXPECT_TRUE(log->take().empty());
  // The one row is Bob's from the step before; Carol was not added.
  EXPECT_EQ(members().getGroupMembers(kTeam).size(), 1u);
}

// A participant answer is one transaction: a write refused in the middle of it (a member row, or
// a member's roster row) leaves none of its rows, keeps the group's mark and tells the host
// nothing; the same answer later is stored whole.
TEST_F(GroupFetching, ParticipantAnswerThatFailsToStoreLeavesNothing) {
  goOnline();
  storeGroup(kTeam, "Team");
  roster().updateSyncNeeded(kTeam, true);
  // The user and Bob come ahead of Carol, whose rows are refused below, so there are earlier
  // entries that must be undone with hers.
  const std::vector<Participant> list{{kMe, "o", "Me"}, {kBob, "o", "Bob"}, {kCarol, "member", "Carol"}, {kDave, "", "Dave"}};
  struct Case {
    const char* name;
    std::string trigger;
  };
  // The two triggers stop the work at different stages, in the member rows and in the roster rows,
  // and both must have the same outcome.
  const Case cases[] = {
      {"a member row", "BEFORE INSERT ON \"GroupMember\" WHEN NEW.\"memberJid\" = '" + kCarol + "'"},
      {"a member's roster row", "BEFORE INSERT ON \"Contact\" WHEN NEW.\"jid\" = '" + kCarol + "'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Nothing has to be reset between the cases, since a refused answer leaves the stores as they
    // were.
    groups->getParticipants(kTeam);
    const auto out = sent();
    ASSERT_EQ(out.size(), 1u);
    {
      // The guard covers the reply alone: the trigger must exist while the answer is handled and
      // be gone before the next request.
      const auto guard = refuse(c.trigger + " BEGIN SELECT RAISE(ABORT, 'disk full'); END");
      reply(out[0], "result", participantsAnswer(list), kTeam);
    }
    EXPECT_TRUE(log->take().empty());
    EXPECT_TRUE(members().getGroupMembers(kTeam).empty());
    for (const auto& jid : {kBob, kCarol, kDave}) EXPECT_FALSE(roster().getContact(jid)) << jid;
    EXPECT_EQ(db->count<Vcard>(database::Query("\"jid\" <> ?", {kTeam})), 0) << "no member's card either";
    // With the mark still set, the group still counts as one whose members have to be fetched.
    EXPECT_TRUE(db->object<Contact>(kTeam)->isSyncNeeded);
  }
  // The same list with no trigger in place: all four members are stored and the mark is cleared,
  // so the earlier refusals left nothing in the way.
  groups->getParticipants(kTeam);
  reply(sent()[0], "result", participantsAnswer(list), kTeam);
  EXPECT_EQ(log->take(), std::vector<std::string>{"members " + kTeam});
  EXPECT_EQ(members().getGroupMembers(kTeam).size(), 4u);
  EXPECT_TRUE(roster().getContact(kCarol));
  EXPECT_FALSE(db->object<Contact>(kTeam)->isSyncNeeded);
}

}  // namespace
