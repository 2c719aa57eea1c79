// The administration operations through the router on the fake stream: every check in its order
// (answered at once, nothing sent), the requests as sent, their answers on the main queue, the
// uploads through a recording stand-in, createGroup's delayed profile fetch, and the small results
// that tell the host (created, deleted, fetched).
#include <gtest/gtest.h>

#include <cctype>
#include <functional>

#include "contacts/contact_rest_calls.h"
#include "quorvane/any_value.h"
#include "quorvane/qor_defaults.h"
#include "quorvane/qor_helpers.h"
#include "unit/groups/group_test_support.h"

namespace {
using namespace quorvane;
using namespace qortest;

// The only group where storeGroups makes the user a plain member, so it serves the cases that need
// a caller without admin rights.
const std::string kCrew = "crew@mix.chat.example";
// Never stored by storeGroups. It stands for an unknown group in the checks and for one the user
// has already left in the deletion tests, where a stored membership would make deleteGroup refuse.
const std::string kGone = "gone@mix.chat.example";

class GroupAdministration : public GroupsTest {
 protected:
  void SetUp() override {
    GroupsTest::SetUp();
    contacts::RestCalls calls;
    calls.uploadProfileImage = [this](const std::string& file, QorCompletion done) {
      uploads.push_back(file);
      // There is a single slot: a second upload replaces the first one's completion, so each
      // upload has to be answered before the next one starts.
      uploadDone = std::move(done);
    };
    contacts::setRestCallsForTesting(calls);
  }
  void TearDown() override {
    contacts::setRestCallsForTesting(std::nullopt);
    QorDefaults::setMyJid(kMe);
    GroupsTest::TearDown();
  }
  // Team: the user and bob admins, carol a member. Crew: the user and bob members, carol admin.
  void storeGroups() {
    // Team gets an image and a thumbnail so that the rename case can prove the stored ones are
    // sent along; Crew is stored without either.
    storeGroup(kTeam, "Team", "team-img", "team-thumb");
    storeGroup(kCrew, "Crew");
    storeMember(kTeam, kMe, true);
    storeMember(kTeam, kBob, true);
    storeMember(kTeam, kCarol, false);
    storeMember(kCrew, kMe, false);
    storeMember(kCrew, kBob, false);
    storeMember(kCrew, kCarol, true);
  }
  // The upload's answer, on the main queue as the REST client gives it.
  void answerUpload(bool ok, std::optional<std::string> token, std::optional<std::string> thumb) {
    // A missing token leaves its key out of the data instead of storing an empty value, which is
    // the situation the "no token" cases need.
    AnyDict data;
    if (token) data["fileToken"] = *token;
    if (thumb) data["fileTokenThumb"] = *thumb;
    // The queued block gets its own copy of the completion, so it does not depend on the member,
    // which a later upload overwrites.
    auto done = uploadDone;
    executeOnMainThread([done, ok, data] {
      if (ok) return done(true, std::nullopt, ResultDict().setMessage("uploaded").setData(data));
      // A refused upload carries its own text and code 1000. The cases look for exactly these to
      // show that the operation hands the error on instead of replacing it with one of its own.
      const auto e = QorError::unexpected("upload refused", 1000);
      done(false, e, ResultDict().setMessage(e.message()));
    });
    // Runs the queued block before returning, so callers can look at the sent requests and the log
    // straight away.
    pump();
  }
  // Takes the single request sent since the last look. A wrong count is reported with EXPECT,
  // since ASSERT cannot be used in a function that returns a value; with nothing sent the result
  // is an empty string, so out[0] is not read from an empty list.
  std::string one() {
    auto out = sent();
    EXPECT_EQ(out.size(), 1u) << ::testing::PrintToString(out);
    return out.empty() ? std::string() : out[0];
  }

  std::vector<std::string> uploads;
  QorCompletion uploadDone;
};

// offline has neither network nor stream, streamDown has the network but a closed stream, online
// has both. Keeping the first two apart shows that an operation also refuses when only the stream
// is missing.
enum class State { offline, streamDown, online };

// Many cases break more than one condition at once, so the error heard tells which check comes
// first. Removing from an empty group JID while offline, for instance, must answer "Invalid
// GroupJid" and not "Internet Not Available".
TEST_F(GroupAdministration, ChecksAnswerTheFirstFailureAtOnceInTheirOrder) {
  goOnline();
  storeGroups();
  struct Case {
    const char* name;
    State state;
    std::function<void(GroupManager&, QorCompletion)> call;
    // All three parts are needed to tell failures apart: 799 comes with both invalid_jid and
    // data_not_available, and 807 with both unexpected and data_not_available.
    std::string heard;  // "<case> <text> <code>"
  };
  const std::string gjid = "Invalid GroupJid 799 invalid_jid";
  const std::string noNet = "Internet Not Available 800 xmpp_connection_not_available";
  const std::string noData = "Data not available 807 data_not_available";
  const std::vector<std::string> two{kBob, kCarol};
  // Within an operation the rows follow the order of its checks, and the state matters as much as
  // the arguments. makeAdmin on Crew for carol breaks two rules, as the user is no admin and carol
  // already is one; the expected "Only admin can perform this action" fixes that the caller is
  // checked before the target. A new row should break the later checks too wherever the order is
  // the point.
  const Case cases[] = {
      {"create: empty name before an empty list", State::online,
       [](GroupManager& g, QorCompletion c) { g.createGroup("", {}, "", c); }, "Group name is empty 807 unexpected"},
      {"create: no participants", State::online, [](GroupManager& g, QorCompletion c) { g.createGroup("T", {}, "", c); },
       "Participants list is empty 807 unexpected"},
      {"create: one participant", State::online,
       [](GroupManager& g, QorCompletion c) { g.createGroup("T", {kBob}, "", c); },
       "Minimum two participants are required 809 unexpected"},
      {"create: offline", State::offline, [&](GroupManager& g, QorCompletion c) { g.createGroup("T", two, "", c); }, noNet},
      {"create: stream down", State::streamDown, [&](GroupManager& g, QorCompletion c) { g.createGroup("T", two, "", c); },
       noNet},
      {"add: group JID without @mix", State::offline,
       [](GroupManager& g, QorCompletion c) { g.addParticipantToGroup("team@chat.example", {kDave}, c); }, gjid},
      {"add: stream down", State::streamDown,
       [](GroupManager& g, QorCompletion c) { g.addParticipantToGroup(kTeam, {kDave}, c); }, noNet},
      {"add: empty list", State::online, [](GroupManager& g, QorCompletion c) { g.addParticipantToGroup(kTeam, {}, c); },
       "Group members jid list cannot be empty 803 groupMembersValidationMessage"},
      {"add: group not stored", State::online,
       [](GroupManager& g, QorCompletion c) { g.addParticipantToGroup(kGone, {kDave}, c); }, noData},
      {"remove: empty group JID", State::offline,
       [](GroupManager& g, QorCompletion c) { g.removeParticipantFromGroup("", kBob, c); }, gjid},
      {"remove: empty member", State::offline,
       [](GroupManager& g, QorCompletion c) { g.removeParticipantFromGroup(kTeam, "", c); },
       "Group members jid list cannot be empty 803 groupMembersValidationMessage"},
      {"remove: offline", State::offline,
       [](GroupManager& g, QorCompletion c) { g.removeParticipantFromGroup(kTeam, kBob, c); }, noNet},
      {"remove: stream down", State::streamDown,
       [](GroupManager& g, QorCompletion c) { g.removeParticipantFromGroup(kTeam, kBob, c); }, noNet},
      {"remove image: invalid", State::offline,
       [](GroupManager& g, QorCompletion c) { g.removeGroupProfileImage("x", c); }, gjid},
      {"remove image: stream down", State::streamDown,
       [](GroupManager& g, QorCompletion c) { g.removeGroupProfileImage(kTeam, c); }, noNet},
      {"remove image: not stored", State::online,
       [](GroupManager& g, QorCompletion c) { g.removeGroupProfileImage(kGone, c); }, noData},
      {"image: invalid", State::offline,
       [](GroupManager& g, QorCompletion c) { g.updateGroupProfileImage("x", "", c); }, gjid},
      {"image: stream down", State::streamDown,
       [](GroupManager& g, QorCompletion c) { g.updateGroupProfileImage(kTeam, "/tmp/a.jpg", c); }, noNet},
      {"image: empty URL, not stored", State::online,
       [](GroupManager& g, QorCompletion c) { g.updateGroupProfileImage(kGone, "", c); }, noData},
      {"name: invalid", State::offline, [](GroupManager& g, QorCompletion c) { g.updateGroupName("", "N", c); }, gjid},
      {"name: offline", State::offline, [](GroupManager& g, QorCompletion c) { g.updateGroupName(kTeam, "N", c); },
       noNet},
      {"name: stream down", State::streamDown,
       [](GroupManager& g, QorCompletion c) { g.updateGroupName(kTeam, "N", c); }, noNet},
      {"name: empty name is data not available", State::online,
       [](GroupManager& g, QorCompletion c) { g.updateGroupName(kTeam, "", c); }, noData},
      {"name: not stored", State::online, [](GroupManager& g, QorCompletion c) { g.updateGroupName(kGone, "N", c); },
       noData},
      {"admin: invalid group", State::offline, [](GroupManager& g, QorCompletion c) { g.makeAdmin("x", "y", c); }, gjid},
      {"admin: member outside the domain", State::offline,
       [](GroupManager& g, QorCompletion c) { g.makeAdmin(kTeam, "bob@elsewhere.example", c); },
       "Invalid Jid 799 invalid_jid"},
      {"admin: offline", State::offline, [](GroupManager& g, QorCompletion c) { g.makeAdmin(kTeam, kCarol, c); }, noNet},
      {"admin: stream down", State::streamDown,
       [](GroupManager& g, QorCompletion c) { g.makeAdmin(kTeam, kCarol, c); }, noNet},
      {"admin: not a member", State::online, [](GroupManager& g, QorCompletion c) { g.makeAdmin(kTeam, kDave, c); },
       "Not a member of the group 799 data_not_available"},
      {"admin: the user is not admin", State::online,
       [](GroupManager& g, QorCompletion c) { g.makeAdmin(kCrew, kBob, c); },
       "Only admin can perform this action 799 data_not_available"},
      {"admin: already admin, by a non-admin", State::online,
       [](GroupManager& g, QorCompletion c) { g.makeAdmin(kCrew, kCarol, c); },
       "Only admin can perform this action 799 data_not_available"},
      {"admin: already admin", State::online, [](GroupManager& g, QorCompletion c) { g.makeAdmin(kTeam, kBob, c); },
       "This user Already admin 799 data_not_available"},
      {"delete: invalid", State::offline, [](GroupManager& g, QorCompletion c) { g.deleteGroup("", c); }, gjid},
      {"delete: offline", State::offline, [](GroupManager& g, QorCompletion c) { g.deleteGroup(kTeam, c); }, noNet},
      {"delete: stream down", State::streamDown, [](GroupManager& g, QorCompletion c) { g.deleteGroup(kTeam, c); },
       noNet},
      {"delete: still a member", State::online, [](GroupManager& g, QorCompletion c) { g.deleteGroup(kTeam, c); },
       "Cannot delete the group before leaving 799 data_not_available"},
      {"leave: invalid", State::offline, [](GroupManager& g, QorCompletion c) { g.leaveFromGroup("", kMe, c); }, gjid},
      {"leave: offline", State::offline, [](GroupManager& g, QorCompletion c) { g.leaveFromGroup(kTeam, kMe, c); },
       noNet},
      {"leave: stream down", State::streamDown,
       [](GroupManager& g, QorCompletion c) { g.leaveFromGroup(kTeam, kMe, c); }, noNet},
      {"leave: invalid user", State::online, [](GroupManager& g, QorCompletion c) { g.leaveFromGroup(kTeam, "", c); },
       "Invalid Jid 799 invalid_jid"},
      {"leave: not a member", State::online,
       [](GroupManager& g, QorCompletion c) { g.leaveFromGroup(kTeam, kDave, c); },
       "Not a member of the group 799 data_not_available"},
  };
  // Must match the goOnline call at the top of the test, because enter does nothing when the
  // wanted state equals this one.
  State state = State::online;
  auto enter = [&](State want) {
    if (want == state) return;
    if (want == State::online) {
      goOnline();
    } else {
      // The network is set explicitly both ways, since the previous case may have left it off:
      // going from offline to streamDown calls setNetwork(true) and closes the stream, going to
      // offline calls setNetwork(false).
      setNetwork(want != State::offline);
      closeStream();
    }
    state = want;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    enter(c.state);
    // Drops whatever the change of state put on the stream, so that the check after the call sees
    // only what the operation itself sent.
    sent();
    std::vector<std::string> heard;
    // The callback writes to a vector that lives for one pass of the loop, so it has to run before
    // the pass ends. An ASSERT failing in here leaves only the callback; heard then stays empty
    // and the comparison below fails as well.
    c.call(*groups, [&](bool ok, std::optional<QorError> e, ResultDict r) {
      ASSERT_FALSE(ok);
      ASSERT_TRUE(e);
      EXPECT_EQ(r.message(), e->message()) << "the text under \"message\"";
      heard.push_back(e->message() + " " + std::to_string(e->code()) + " " + qorErrorCaseName(e->errorCase()));
    });
    // Nothing pumps the main queue between the call and this line, so an answer that was merely
    // queued would be missed. Comparing the whole vector also catches a completion that runs
    // twice.
    EXPECT_EQ(heard, std::vector<std::string>{c.heard}) << "at once, on the caller's thread";
    EXPECT_TRUE(sent().empty());
  }
  // Covers the image case with the stream down, which passes a real path: the connection is
  // checked before any upload starts.
  EXPECT_TRUE(uploads.empty());
  // Without an own JID nobody can delete a group.
  enter(State::online);
  // The state is online and the user is no member of kGone, so neither the connection check nor
  // the membership check can answer first; the error can only come from the own JID.
  QorDefaults::setMyJid("");
  groups->deleteGroup(kGone, record());
  EXPECT_EQ(log->take(), std::vector<std::string>{"done Invalid Jid 799 | Invalid Jid (off main)"});
}

// Each case runs twice, once answered with success and once with an error. The second run works on
// the same stored rows, which holds only because the operations leave the database alone.
TEST_F(GroupAdministration, RequestsGoOutAsTheServiceExpectsAndAnswersComeOnMain) {
  goOnline();
  storeGroups();
  struct Case {
    const char* name;
    std::function<void(GroupManager&, QorCompletion)> call;
    // Fragments that must all occur in the request; their order and whatever else the request
    // contains are left open.
    std::vector<std::string> parts;  // what the request holds
    std::string answer;              // the completion's message on success
  };
  // set_group_info carries name, image and thumbnail together, so an operation that changes one
  // has to fill in the others from the stored group: the rename sends team-img and team-thumb
  // again. Leaving picks its request by the user's own role, admin_exit_group in Team and
  // user_exit_group in Crew. The row order is free because nothing is written: carol can be made
  // admin after her removal was answered.
  const Case cases[] = {
      {"add", [](GroupManager& g, QorCompletion c) { g.addParticipantToGroup(kTeam, {kDave}, c); },
       {"to=\"" + kTeam + "\"", "add_participants", "<participant>" + kDave + "</participant>", "<nick>Team</nick>"},
       "Add Participant successfully"},
      {"remove", [](GroupManager& g, QorCompletion c) { g.removeParticipantFromGroup(kTeam, kCarol, c); },
       {"admin_remove_participant", kCarol}, "Participant removed successfully"},
      {"remove image: the stored name, no image",
       [](GroupManager& g, QorCompletion c) { g.removeGroupProfileImage(kTeam, c); },
       {"set_group_info", "<thumbImage/>", "<nickName>Team</nickName>", "<image/>"}, "Group info updated successfully"},
      {"empty image URL removes the image",
       [](GroupManager& g, QorCompletion c) { g.updateGroupProfileImage(kTeam, "", c); },
       {"set_group_info", "<thumbImage/>", "<nickName>Team</nickName>", "<image/>"}, "Group info updated successfully"},
      {"rename keeps the stored image", [](GroupManager& g, QorCompletion c) { g.updateGroupName(kTeam, "New", c); },
       {"set_group_info", "<thumbImage>team-thumb</thumbImage>", "<nickName>New</nickName>", "<image>team-img</image>"},
       "Group info updated successfully"},
      {"make admin", [](GroupManager& g, QorCompletion c) { g.makeAdmin(kTeam, kCarol, c); }, {"make_admin", kCarol},
       "Admin updated successfully"},
      {"an admin leaves", [](GroupManager& g, QorCompletion c) { g.leaveFromGroup(kTeam, kMe, c); },
       {"admin_exit_group", "<participant>" + kMe + "</participant>"}, "Exited from the group successfully"},
      {"a member leaves", [](GroupManager& g, QorCompletion c) { g.leaveFromGroup(kCrew, kMe, c); },
       {"user_exit_group"}, "Exited from the group successfully"},
      {"delete after leaving", [](GroupManager& g, QorCompletion c) { g.deleteGroup(kGone, c); },
       {"user_delete_group", kMe, "to=\"" + kGone + "\""}, "Group deleted successfully"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.call(*groups, record());
    const std::string request = one();
    for (const auto& part : c.parts) EXPECT_TRUE(contains(request, part)) << part << " in " << request;
    EXPECT_TRUE(log->take().empty()) << "nothing before the answer";
    // Only the deletion request mentions kGone, and its answer has to come from that group,
    // because the host is told the sender's JID.
    answer(request, "result", "", request.find(kGone) != std::string::npos ? kGone : "");
    pump();
    auto heard = log->take();
    // Counts the completion's line instead of comparing the whole log, since a success may also
    // tell the host something, such as "deleted" with the group's JID.
    EXPECT_EQ(std::count(heard.begin(), heard.end(), "done ok | " + c.answer), 1) << ::testing::PrintToString(heard);
    // The same request refused by the service: handed on.
    c.call(*groups, record());
    // Here the whole log is compared: after a refusal the completion's error is the only line, and
    // the host hears nothing.
    reply(one(), "error");
    EXPECT_EQ(log->take(), std::vector<std::string>{"done IQ Failure response 801 | IQ Failure response"});
  }
  EXPECT_TRUE(members().isMemberExisting(kMe, kTeam)) << "the operations write nothing";
  EXPECT_EQ(roster().getContact(kTeam)->name, "Team");
}

TEST_F(GroupAdministration, AddingMembersLooksOnlyAtTheStream) {
  goOnline();
  storeGroups();
  setNetwork(false);
  // The test needs an open stream without a network. If switching the network off closed the
  // stream too, that situation cannot be set up and the test is skipped instead of failing.
  if (!world->manager->isConnectedAndAuthenticated()) GTEST_SKIP() << "the facade closed the stream with the network";
  groups->addParticipantToGroup(kTeam, {kDave}, record());
  EXPECT_TRUE(contains(one(), "add_participants"));
}

TEST_F(GroupAdministration, DeletionAnswerTellsTheHostTheGroupJid) {
  goOnline();
  groups->deleteGroup(kGone, record());
  reply(one(), "result", "", kGone);
  const auto heard = log->take();
  EXPECT_EQ(std::count(heard.begin(), heard.end(), "deleted " + kGone), 1) << ::testing::PrintToString(heard);
  // The answer's sender as the events object gets it: a bare id gains the service's domain once.
  struct Case {
    std::string from, told;
  };
  for (const Case& c : {Case{"g", "g@mix.chat.example"}, Case{"", "@mix.chat.example"}, Case{kTeam, kTeam}}) {
    events()->didGroupDeleteLocally(c.from);
    pump();
    EXPECT_EQ(log->take(), std::vector<std::string>{"deleted " + c.told});
  }
}

TEST_F(GroupAdministration, CreateUploadsSendsThenFetchesTheNewGroup) {
  goOnline();
  groups->createGroup("Team", {kBob, kCarol}, "/tmp/team.jpg", record());
  EXPECT_TRUE(sent().empty()) << "the image goes up first";
  // Has to be an ASSERT: without a recorded upload there is no completion for answerUpload to
  // call.
  ASSERT_EQ(uploads, std::vector<std::string>{"/tmp/team.jpg"});
  answerUpload(true, "team-token", "team-thumb");
  const std::string request = one();
  for (const std::string& part :
       std::vector<std::string>{"create_group", "<nickName>Team</nickName>", "<image>team-token</image>",
                                "<participant>" + kBob + "</participant>", "<participant>" + kCarol + "</participant>"})
    EXPECT_TRUE(contains(request, part)) << part << " in " << request;
  const auto at = request.find("group_id=\"");
  ASSERT_NE(at, std::string::npos);
  // The search text group_id=" is 10 characters long, so the id starts at at + 10. With at = 40
  // and the closing quote at 65, the id starts at 50 and has 65 - 40 - 10 = 15 characters.
  const std::string id = request.substr(at + 10, request.find('"', at + 10) - at - 10);
  EXPECT_EQ(id.size(), 15u);
  // The parameter is unsigned char because islower and isdigit are undefined for negative values,
  // which a plain char can hold.
  EXPECT_TRUE(std::all_of(id.begin(), id.end(), [](unsigned char ch) { return std::islower(ch) || std::isdigit(ch); }))
      << id;
  const std::string jid = id + "@mix.chat.example";
  reply(request, "result", "<query xmlns='jabber:iq:mixgroupchat' group_id='" + id + "'/>");
  // The host is told the bare id, without the domain, while the caller's completion is still open.
  EXPECT_EQ(log->take(), std::vector<std::string>{"created " + id}) << "the completion waits for the profile";

  std::string fetch;
  ASSERT_TRUE(waitUntil([&] {
    // sent() hands out each request once, so the matching one is kept in fetch as soon as it is
    // seen; a later poll would not find it again.
    for (const auto& s : sent())
      if (contains(s, "get_group_profile")) fetch = s;
    return !fetch.empty();
  })) << "the profile fetch one second later";
  EXPECT_TRUE(contains(fetch, "to=\"" + jid + "\""));
  reply(fetch, "result",
        "<query xmlns='jabber:iq:mixgroupchat'><group><groupdetails groupid='" + id +
            "' createddate='2024-03-05 14:30:15'><vCard xmlns='vcard-temp'><nickName>Team</nickName><image>team-token</image>"
            "</vCard></groupdetails></group></query>",
        jid);
  // The order counts: the caller's completion comes first, then the host's notice.
  EXPECT_EQ(log->take(),
            (std::vector<std::string>{"done ok | Group Profile fetched successfully", "profileFetched " + jid}));
  // storeGroups was not called here, so this row can only come from the creation and its profile
  // answer.
  const auto stored = roster().getContact(jid);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->name, "Team");
  EXPECT_EQ(stored->image, "team-token");
  // The createddate is read as UTC and kept in milliseconds: 2024-03-05 14:30:15 is 1709649015
  // seconds, times 1000.
  EXPECT_DOUBLE_EQ(stored->groupCreatedTime, 1709649015000.0);
}

TEST_F(GroupAdministration, UploadAnswersAreHandedOnOrEndTheOperation) {
  goOnline();
  storeGroups();
  struct Case {
    const char* name;
    bool create;
    bool ok;
    std::optional<std::string> token, thumb;
    // What the log holds right after the upload's answer. It is empty when the operation goes on,
    // because the completion then waits for the service.
    std::vector<std::string> heard;
    std::vector<std::string> parts;  // of the request sent; none: nothing sent
  };
  // One missing token is enough to end the operation: a thumbnail token alone does not let
  // createGroup continue, nor an image token alone updateGroupProfileImage.
  const Case cases[] = {
      {"create: refused upload", true, false, std::nullopt, std::nullopt, {"done upload refused 1000 | upload refused"}, {}},
      {"create: no token", true, true, std::nullopt, "t", {"done Data not available 807 | Data not available"}, {}},
      {"image: refused upload", false, false, std::nullopt, std::nullopt, {"done upload refused 1000 | upload refused"}, {}},
      {"image: no thumbnail token", false, true, "f", std::nullopt, {"done Data not available 807 | Data not available"},
       {}},
      {"image: both tokens", false, true, "f", "t", {}, {"<image>f</image>", "<thumbImage>t</thumbImage>",
                                                          "<nickName>Team</nickName>"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.create)
      groups->createGroup("Team", {kBob, kCarol}, "/tmp/a.jpg", record());
    else
      groups->updateGroupProfileImage(kTeam, "/tmp/a.jpg", record());
    answerUpload(c.ok, c.token, c.thumb);
    EXPECT_EQ(log->take(), c.heard);
    const auto out = sent();
    if (c.parts.empty()) {
      EXPECT_TRUE(out.empty());
      continue;
    }
    ASSERT_EQ(out.size(), 1u);
    for (const auto& part : c.parts) EXPECT_TRUE(contains(out[0], part)) << part;
    reply(out[0], "result");
    // Fits only the image update, the one kind of row here that reaches the service. A row for a
    // successful create would need its own expectation, as creation goes on to fetch the profile.
    EXPECT_EQ(log->take(), std::vector<std::string>{"done ok | Group info updated successfully"});
  }
}

// ---------------------------------------------------------------- small events

TEST_F(GroupAdministration, HostHopsReadTheDelegateWhenTheyRun) {
  // Queued while log is still the delegate, but the delegate is gone before the pump, so this and
  // the next two events reach nobody. The log is not emptied until the end, so a stray "created
  // abc" would show in the comparison below.
  groups->didGroupCreatedSuccessMessage("abc");
  groups->setGroupDelegate(nullptr);
  events()->didGroupProfileFetch(kTeam);
  events()->didGroupCreate("set-later");
  pump();
  auto later = std::make_shared<GroupHostLog>();
  // Three events are queued under three settings, later, log and none, and log is set again before
  // the pump. All three therefore land in log, even the one named "dropped".
  groups->setGroupDelegate(later);
  events()->didGroupCreate("told");
  groups->setGroupDelegate(log);
  events()->didGroupCreate("told-too");
  groups->setGroupDelegate(nullptr);
  events()->didGroupCreate("dropped");
  groups->setGroupDelegate(log);
  pump();
  EXPECT_TRUE(later->take().empty()) << "replaced before its block ran";
  EXPECT_EQ(log->take(), (std::vector<std::string>{"created told", "created told-too", "created dropped"}))
      << "the delegate set when each block runs";
  // The log-only confirmations tell nobody.
  events()->didAddParticipantSuccessMessage("x");
  events()->didAdminRemoveParticipant("x");
  events()->didGroupInfoProfileUpdated("x");
  events()->didMakeAdmin("x");
  events()->didExitFromGroup("x");
  events()->didDeleteFromGroup("x");
  events()->didReceiveParticipantForGroupId(kTeam);
  events()->didGroupUserProfileFetch(kTeam, nullptr);
  // Without this pump a host call that was only queued would go unnoticed and the empty log would
  // prove nothing.
  pump();
  EXPECT_TRUE(log->take().empty());
}

TEST_F(GroupAdministration, NotificationNameChoosesTheStoredLiveProfile) {
  auto profile = [](const std::string& name, ContactType type) {
    auto p = std::make_shared<ProfileDetails>(kBob);
    p->name = name;
    p->contactType = type;
    return p;
  };
  struct Case {
    const char* name;
    std::shared_ptr<ProfileDetails> stored, event;
    std::string expected;
  };
  // The stored name is used when its profile is live or when there is no event profile; otherwise
  // the event's name is used, and with neither the result is an empty string. The stored and event
  // names differ, so the result shows which side was chosen.
  const Case cases[] = {
      {"stored live wins over the event", profile("Stored", ContactType::live), profile("Event", ContactType::unknown),
       "Stored"},
      {"stored local loses to the event", profile("Stored", ContactType::local), profile("Event", ContactType::unknown),
       "Event"},
      {"no stored profile: the event", nullptr, profile("Event", ContactType::unknown), "Event"},
      {"no event: the stored one, whatever its type", profile("Stored", ContactType::local), nullptr, "Stored"},
      {"neither", nullptr, nullptr, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(GroupManager::getUserName(c.stored, c.event), c.expected);
  }
}

}  // namespace
