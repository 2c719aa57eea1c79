// GroupCallUtils: makeCall's checks and steps, the incoming payload's steps, invitations and the
// reset, read back from the state, CallManager's current call and the seams the call service and
// the track manager fill.
#include <regex>

#include "call_manager_fixture.h"

using namespace quorvane;
using namespace qortest;

namespace {

const std::string kBob = "bob@chat.example";
const std::string kCarol = "carol@chat.example";

// Gives makeCall everything its checks ask for: an own JID, a signalling URL, a media server and
// an ICE list. A case can then take one of them away and know that this alone caused the failure.
class GroupCallUtilsTest : public CallManagerTest {
 protected:
  // The base class prepares first, then the settings go in. The failure test calls this again for
  // each of its cases, so it has to restore each setting that a case may have emptied.
  void SetUp() override {
    CallManagerTest::SetUp();
    QorDefaults::setMyJid(kMe);
    QorDefaults::setSignalServerUrl("https://signal.example");
    QorDefaults::setCallMediaServer("wss://media.example");
    QorDefaults::setCallIceServers(R"([{"domain":"turn:turn.example","username":"u","password":"p"}])");
  }
  // What the completion reported. The count tells a completion that ran once from one that ran
  // twice or not at all, which ok and message alone cannot show.
  struct Answer {
    int count = 0;
    bool ok = false;
    std::string message;
  };
  // Calls with kMe as the caller and returns what the completion stored. The lambda writes through
  // a reference to the local answer, so the helper relies on makeCall answering before it returns;
  // an answer posted to a queue would come too late for the returned copy.
  Answer makeCall(GroupCallUtils& state, std::vector<std::string> users, const std::string& type,
                  std::optional<std::string> groupId = std::nullopt) {
    Answer a;
    state.makeCall(kMe, users, type, groupId, [&](bool ok, const std::string& message) {
      ++a.count;
      a.ok = ok;
      a.message = message;
    });
    return a;
  }
  // A shared pointer, because the object that CallManager holds is compared with this one by
  // identity.
  std::shared_ptr<GroupCallUtils> state = std::make_shared<GroupCallUtils>();
};

// Compares the fields that a failed start must leave untouched.
void expectInitial(const GroupCallUtils::Fields& f) {
  // A new state holds empty texts for the two ids, while the other optional fields checked below
  // are absent. The reset ends differently: it leaves both ids absent too.
  EXPECT_EQ(f.mRoomId, std::optional<std::string>(""));
  EXPECT_EQ(f.mGroupId, std::optional<std::string>(""));
  EXPECT_FALSE(f.mCallType);
  EXPECT_FALSE(f.mCallDirection);
  EXPECT_FALSE(f.mCallMode);
  EXPECT_FALSE(f.isOngoing());
  EXPECT_FALSE(f.usersList);
  EXPECT_FALSE(f.callUsers);
  EXPECT_TRUE(f.mIsCallOptionVisible);
}

// A row may break several requirements and expects the message of the first failed check. The
// order is user list, network, settings: an empty list with the network down gives code 799, and a
// network that is down with empty settings gives 800.
TEST_F(GroupCallUtilsTest, MakeCallChecksInOrderAndChangesNothingOnFailure) {
  struct Case {
    const char* name;
    std::vector<std::string> users;
    bool networkUp;
    std::function<void()> settings;
    std::string message;
  };
  // User and settings failures share code 799, so only the full text tells them apart.
  const std::string noUser = "currentUserJid or callee jid can't be empty or null ErrorCode : 799";
  const std::string noNet = "Please check your internet connection ErrorCode : 800";
  const std::string noServer = "Call server details can't be empty ErrorCode : 799";
  const std::vector<Case> cases = {
      {"empty list", {}, true, [] {}, noUser},
      {"own JID among them", {kBob, kMe}, true, [] {}, noUser},
      {"empty list before the network", {}, false, [] {}, noUser},
      {"network down, even with empty settings", {kBob}, false,
       [] {
         // Settings are emptied as well, so the row would give the server message if they were
         // checked before the network.
         QorDefaults::setSignalServerUrl("");
         QorDefaults::setCallIceServers("");
       },
       noNet},
      {"no own JID", {kBob}, true, [] { QorDefaults::setMyJid(""); }, noServer},
      {"no signalling URL", {kBob}, true, [] { QorDefaults::setSignalServerUrl(""); }, noServer},
      {"no media server", {kBob}, true, [] { QorDefaults::setCallMediaServer(""); }, noServer},
      {"no ICE servers", {kBob}, true, [] { QorDefaults::setCallIceServers(""); }, noServer},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Puts back the settings that the previous case emptied. It runs on top of the setup gtest has
    // already done for this test, and the TearDown at the end of the loop body pairs with it.
    SetUp();
    c.settings();
    setNetwork(c.networkUp);
    clearCalls();  // the call servers' answer to the network change
    // Kept as a pointer: a failed start must not install its own state as the current call.
    const auto before = CallManager::shared().groupCallUtils();
    // A successful start clears the temporary room id, so a value that survives shows that the
    // failed start stopped before that step.
    CallManager::shared().setTempRoomId("kept");
    auto s = std::make_shared<GroupCallUtils>();
    const auto a = makeCall(*s, c.users, "Audio");
    EXPECT_EQ(a.count, 1);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.message, c.message);
    expectInitial(s->fields());
    EXPECT_EQ(CallManager::shared().groupCallUtils(), before);
    EXPECT_EQ(CallManager::shared().tempRoomId(), std::optional<std::string>("kept"));
    // The failure must also come before the first request to the track manager or the call
    // service.
    EXPECT_TRUE(actions().empty());
    TearDown();
  }
}

TEST_F(GroupCallUtilsTest, MakeCallStartsTheCall) {
  struct Case {
    const char* name;
    std::vector<std::string> users;
    std::string type;
    std::optional<std::string> groupId;
    CallType callType;
    CallMode mode;
  };
  // Only the exact text "Audio" gives a voice call here; "audio" ends as video. The mode follows
  // the number of users and not the group id: one user with a group id is ONE_TO_ONE, two users
  // are ONE_TO_MANY.
  const std::vector<Case> cases = {
      {"one-to-one voice", {kBob}, "Audio", std::nullopt, CallType::Audio, CallMode::ONE_TO_ONE},
      {"lower-case audio is a video call", {kBob}, "audio", std::nullopt, CallType::Video, CallMode::ONE_TO_ONE},
      {"a group id alone stays one-to-one", {kBob}, "Video", "grp@mix.example", CallType::Video,
       CallMode::ONE_TO_ONE},
      {"two users", {kBob, kCarol}, "Audio", "grp@mix.example", CallType::Audio, CallMode::ONE_TO_MANY},
  };
  // regex_match compares the whole text, so ABC-DEFG-HIJ fits, while a longer text that merely
  // contains it does not.
  const std::regex roomPattern("[A-Z]{3}-[A-Z]{4}-[A-Z]{3}");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clearCalls();
    CallManager::shared().setTempRoomId("old");
    auto s = std::make_shared<GroupCallUtils>();
    const auto a = makeCall(*s, c.users, c.type, c.groupId);
    EXPECT_EQ(a.count, 1);
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.message, "");
    const auto f = s->fields();
    EXPECT_EQ(f.mCallType, c.callType);
    // Ends the test if the id is absent, since the next line dereferences it.
    ASSERT_TRUE(f.mRoomId);
    EXPECT_TRUE(std::regex_match(*f.mRoomId, roomPattern)) << *f.mRoomId;
    // Without a group the field ends absent, so the empty text of a new state is replaced as well.
    EXPECT_EQ(f.mGroupId, c.groupId);
    EXPECT_EQ(f.mCallMode, c.mode);
    EXPECT_EQ(f.mCallerJid, kMe);
    EXPECT_EQ(f.mCallDirection, CallDirection::Outgoing);
    EXPECT_EQ(f.isOnGoingAudioCall, c.callType == CallType::Audio);
    EXPECT_EQ(f.isOnGoingVideoCall, c.callType == CallType::Video);
    EXPECT_EQ(f.usersList, c.users);
    // The own JID goes last and only into callUsers: for bob and carol, usersList is {bob, carol}
    // and callUsers is {bob, carol, me}.
    auto everyone = c.users;
    everyone.push_back(kMe);
    EXPECT_EQ(f.callUsers, everyone);
    EXPECT_EQ(CallManager::shared().groupCallUtils(), s);
    EXPECT_FALSE(CallManager::shared().tempRoomId());
    // A voice call starts with the own video muted, a video call with it on. Comparing the whole
    // vector also checks that the flag is set before the service is told to show the call screen.
    const std::string muted = c.callType == CallType::Audio ? "true" : "false";
    EXPECT_EQ(actions(), (std::vector<std::string>{"WebRTCTrackManager.setIsVideoMuted(" + muted + ")",
                                                   "WebRtcCallService.handleAction(ACTION_SHOW_CALL_UI)"}));
    // The service must receive this very state object, not an equal one.
    EXPECT_EQ(seamCalls().back().state, s);
  }
}

TEST_F(GroupCallUtilsTest, MediaCallPayloadFillsTheState) {
  struct Case {
    const char* name;
    nlohmann::json payload;
    std::vector<std::string> usersList;
    std::vector<std::string> callUsers;
    std::optional<CallMode> mode;
  };
  // Fills in the room, the caller and a call type. A key in extra replaces the default of the same
  // name.
  const auto base = [](nlohmann::json extra) {
    nlohmann::json p = {{"room_id", "ABC-DEFG-HIJ"}, {"Jid", "alice@chat.example"}, {"call_type", "video"}};
    p.update(extra);
    return p;
  };
  const std::string a = "alice@chat.example";
  // The caller enters callUsers after "users" and before the invitees, and stays out of usersList.
  // In the mixed row the comma text is split into bob and carol first. Then elements not yet in
  // the list are added: the unsplit text "bob,carol" is new and goes in, the second carol is not.
  const std::vector<Case> cases = {
      {"users as one comma text", base({{"users", {kBob + "," + kCarol}}}), {kBob, kCarol}, {kBob, kCarol, a}, {}},
      {"users as two elements", base({{"users", {kBob, kCarol}}}), {kBob, kCarol}, {kBob, kCarol, a}, {}},
      {"comma text and elements: pieces first, then new elements",
       base({{"users", {kBob + "," + kCarol, kCarol}}}),
       {kBob, kCarol, kBob + "," + kCarol},
       {kBob, kCarol, kBob + "," + kCarol, a},
       {}},
      {"empty pieces kept", base({{"users", {kBob + ","}}}), {kBob, ""}, {kBob, "", a}, {}},
      {"invite appended without a duplicate check", base({{"users", {kBob}}, {"invite", {kBob}}}),
       {kBob, kBob}, {kBob, a, kBob}, {}},
      {"inviteusers split", base({{"inviteusers", kBob + "," + kCarol}}), {kBob, kCarol}, {a, kBob, kCarol}, {}},
      {"manytomany", base({{"call_mode", "manytomany"}}), {}, {a}, CallMode::MANY_TO_MANY},
      {"onetomany", base({{"call_mode", "onetomany"}}), {}, {a}, CallMode::ONE_TO_MANY},
      {"an unknown mode leaves the previous one", base({{"call_mode", "many"}}), {}, {a}, CallMode::ONE_TO_ONE},
      {"users of another kind are skipped", base({{"users", "not a list"}}), {}, {a}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = std::make_shared<GroupCallUtils>();
    // Seeds a mode, so that a payload with an unknown mode or none can be seen to leave it alone.
    s->update([](Fields& f) { f.mCallMode = CallMode::ONE_TO_ONE; });
    s->handleMediaCallPayload(c.payload);
    const auto f = s->fields();
    EXPECT_EQ(f.mCallDirection, CallDirection::Incoming);
    EXPECT_EQ(f.mRoomId, std::optional<std::string>("ABC-DEFG-HIJ"));
    EXPECT_EQ(f.mCallerJid, a);
    EXPECT_EQ(f.usersList, c.usersList);
    EXPECT_EQ(f.callUsers, c.callUsers);
    // Present but empty: the payload's invitees go into the two user lists and not into this one.
    EXPECT_EQ(f.mInvitedUsersList, std::vector<std::string>{});
    EXPECT_EQ(f.mCallMode, c.mode ? c.mode : std::optional<CallMode>(CallMode::ONE_TO_ONE));
    EXPECT_EQ(CallManager::shared().groupCallUtils(), s);
  }
}

TEST_F(GroupCallUtilsTest, MediaCallPayloadLocalMedia) {
  struct Case {
    const char* name;
    nlohmann::json payload;
    bool joinedViaLink;
    bool videoMuted;  // the track manager's flag when asked
    // The type held before the payload arrives; it matters for the row whose payload brings none.
    std::optional<CallType> before;
    std::optional<CallType> type;
    // These follow the payload even when the call was joined by link, where the type follows the
    // muted flag instead. Payload "video" with the video muted gives type Audio and the video flag
    // set.
    bool audioFlag, videoFlag;
    std::vector<std::string> actions;
  };
  const std::string show = "WebRtcCallService.handleAction(ACTION_SHOW_CALL_UI)";
  const std::string stop = "WebRTCTrackManager.stopCameraCapture";
  const std::string drop = "WebRTCTrackManager.dropLocalTracks";
  // The order is the point of each list. A mute comes before the camera stop, the old local tracks
  // are dropped after it, and an unmute waits until the drop is done. Showing the call screen
  // comes last.
  const std::vector<Case> cases = {
      {"audio with the camera on: muted and stopped", {{"call_type", "audio"}}, false, false, {}, CallType::Audio,
       true, false, {"WebRTCTrackManager.setIsVideoMuted(true)", stop, drop, show}},
      {"audio with the video muted already", {{"call_type", "audio"}}, false, true, {}, CallType::Audio, true, false,
       {drop, show}},
      {"video unmutes at the end", {{"call_type", "video"}}, false, true, {}, CallType::Video, false, true,
       {drop, "WebRTCTrackManager.setIsVideoMuted(false)", show}},
      {"any other type is video", {{"call_type", "screen"}}, false, false, {}, CallType::Video, false, true,
       {drop, "WebRTCTrackManager.setIsVideoMuted(false)", show}},
      {"no call type keeps the previous type and sets no flag", nlohmann::json::object(), false, false,
       CallType::Audio, CallType::Audio, false, false, {"WebRTCTrackManager.setIsVideoMuted(true)", stop, drop, show}},
      {"joined by link, video muted: audio", {{"call_type", "video"}}, true, true, {}, CallType::Audio, false, true,
       {stop, drop, show}},
      {"joined by link, video on: video", {{"call_type", "audio"}}, true, false, {}, CallType::Video, true, false,
       {stop, drop, "WebRTCTrackManager.setIsVideoMuted(false)", show}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clearCalls();
    // The scripted track manager answers with this when the payload handling asks whether the
    // video is muted.
    script->videoMuted = c.videoMuted;
    auto s = std::make_shared<GroupCallUtils>();
    s->update([&](Fields& f) {
      f.isJoinedViaLink = c.joinedViaLink;
      f.mCallType = c.before;
    });
    s->handleMediaCallPayload(c.payload);
    const auto f = s->fields();
    EXPECT_EQ(f.mCallType, c.type);
    EXPECT_EQ(f.isOnGoingAudioCall, c.audioFlag);
    EXPECT_EQ(f.isOnGoingVideoCall, c.videoFlag);
    EXPECT_EQ(actions(), c.actions);
  }
}

TEST_F(GroupCallUtilsTest, InviteThenReset) {
  makeCall(*state, {kBob}, "Video");
  // Gives the reset something to clear and something to keep; a field still at its initial value
  // would prove neither.
  state->update([](Fields& f) {
    f.mIsCallAttended = true;
    f.mIsCallOnHold = true;
    f.mIsCallConnected = true;
    f.mRoomLink = "link";
    f.isJoinedViaLink = true;
  });
  // Another call and another temporary room take the place, so the checks below pass only if
  // inviteUsers installs its own state again and clears the room.
  CallManager::shared().setGroupCallUtils(std::make_shared<GroupCallUtils>());
  CallManager::shared().setTempRoomId("other");
  clearCalls();
  state->inviteUsers({kCarol});
  EXPECT_EQ(state->fields().mInvitedUsersList, std::vector<std::string>{kCarol});
  EXPECT_EQ(CallManager::shared().groupCallUtils(), state);
  EXPECT_FALSE(CallManager::shared().tempRoomId());
  EXPECT_EQ(actions(), std::vector<std::string>{"WebRtcCallService.handleAction(ACTION_INVITE_USERS)"});

  state->resetCallState();
  const auto f = state->fields();
  EXPECT_FALSE(f.mRoomId);  // absent, not empty
  EXPECT_FALSE(f.mGroupId);
  EXPECT_FALSE(f.mCallType);
  EXPECT_FALSE(f.mCallDirection);
  EXPECT_FALSE(f.mCallerJid);
  EXPECT_FALSE(f.mCallMode);
  EXPECT_FALSE(f.isOngoing());
  EXPECT_FALSE(f.mIsCallConnected);
  EXPECT_FALSE(f.mInvitedUsersList);
  EXPECT_FALSE(f.usersList);
  EXPECT_FALSE(f.callUsers);
  EXPECT_FALSE(f.mRoomLink);
  EXPECT_FALSE(f.isJoinedViaLink);
  EXPECT_TRUE(f.mIsCallAttended);  // kept
  EXPECT_TRUE(f.mIsCallOnHold);    // kept
}

// The reset takes the phase table's reset step from every phase: idle, the media flag cleared.
TEST_F(GroupCallUtilsTest, TheResetTakesTheTablesResetStepFromEveryPhase) {
  using P = CallPhase;
  // The phases are listed by hand, so a new one is covered only after it is added here.
  for (const P from : {P::idle, P::outgoingRinging, P::incomingRinging, P::connecting, P::connected, P::reconnecting,
                       P::onHold, P::ended}) {
    SCOPED_TRACE(std::string(caseName(from)));
    const auto step = callPhaseStep(from, CallPhaseEvent::reset);
    ASSERT_TRUE(step);
    EXPECT_EQ(step->to, P::idle);
    EXPECT_TRUE(step->clearsCallConnected);
    auto s = std::make_shared<GroupCallUtils>();
    s->update([&](Fields& f) {
      // The phase is written directly, without the events that would lead to it. The connected
      // flag is raised for each phase, even idle, so that its clearing can be seen.
      f.phase = from;
      f.mIsCallConnected = true;
    });
    s->resetCallState();
    EXPECT_EQ(s->fields().phase, P::idle);
    EXPECT_FALSE(s->fields().mIsCallConnected);
  }
}

}  // namespace
