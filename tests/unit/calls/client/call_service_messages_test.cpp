// The call service's reactions to the peers' call messages: message type × room × sender × stored
// row → statuses, actions, mute events, the call-log row and the teardown; the payload values of
// the wrong type; the fall-back to audio and the switch-to-video answers.
#include <gtest/gtest.h>

#include <chrono>

#include "unit/calls/client/call_service_fixture.h"

namespace {

using namespace quorvane;
using namespace qortest;
using Lines = std::vector<std::string>;
using json = nlohmann::json;

// Sends peers' call messages through didReceiveSocketMessage and compares the recorded event
// lines, the call state, the participant list and the stored row with what each message should
// cause. A test first makes the call and, for messages, its client, then sets the participants and
// any stored row, and only after that sends. events->take() empties the recorder, so its place
// decides which steps a check covers. The first test runs a table in one fixture and has to undo
// each case itself; in the later sequences a message meets the state left by the one before.
constexpr double kCallTime = 1000;
constexpr double kStartTime = 5000;

class Messages : public CallServiceFixture {};

// What row exists before the message: none, one with start 0, one started at 5000, or one with
// start 0 and no call state at all. The last shows which messages fill in a state, as BUSY then
// writes "MissedCall".
enum class Stored { none, notStarted, started, stateless };
// goesOn means the service still has its call state. The other two mean it was torn down, and they
// differ in the "signal exit" line: leavesRooms needs it, keepsRooms forbids it. The latter is the
// outcome when the own user's other device answered or declined.
enum class End { goesOn, leavesRooms, keepsRooms };
// The stored row afterwards: its state ("" for no row), start and end times.
enum class Time { zero, stored, now };

// One row of the table. The designated initialisers must follow the order of these fields, and a
// field left out takes its default, so a new field needs a default that leaves the present cases
// as they are.
struct MessageCase {
  const char* name;
  std::string type;
  std::string sender;
  std::vector<Person> people;
  Stored stored = Stored::notStarted;
  // Runs after the common call fields are set, so a case can override them, for example turn the
  // call into an incoming one.
  std::function<void(GroupCallUtils::Fields&)> call = [](GroupCallUtils::Fields&) {};
  // Whole lines that must be present, in any order; further lines are allowed. What must stay away
  // has to be named in `absent`.
  Lines expect = {};
  Lines absent = {};  // lines that must not come
  End end = End::goesOn;
  // An empty text means that no row may exist afterwards, which differs from a row without a
  // state: that one reads "(none)" in the check.
  std::string rowState = "";
  Time start = Time::zero;
  // Named with an underscore because `end` is already the member for the call's outcome.
  Time end_ = Time::zero;
  // The room the message is sent for. The call itself stays in kRoom, so another value here tests
  // that foreign rooms are ignored.
  std::string room = kRoom;
};

TEST_F(Messages, EachTypeReactsByRoomSenderAndStoredRow) {
  // Serves twice: as an expected line in the case that wants the notice, and as a forbidden prefix
  // in the cases that don't list it.
  const std::string missedNotice = "seam CallManager.showLocalNotification( video)";
  const std::string tone = "seam AudioManager.stopPlayingTone";
  const std::vector<MessageCase> cases = {
      {.name = "attended on an outgoing call stamps the start",
       .type = "ATTENDED",
       .sender = kBob,
       .people = oneToOne(),
       .expect = {tone},
       .rowState = "OutgoingCall",
       .start = Time::now},
      {.name = "attended keeps a start already stored",
       .type = "ATTENDED",
       .sender = kBob,
       .people = oneToOne(),
       .stored = Stored::started,
       .rowState = "OutgoingCall",
       .start = Time::stored},
      {.name = "attended on an incoming call not connected keeps the row",
       .type = "ATTENDED",
       .sender = kBob,
       .people = oneToOne(),
       .call = [](auto& f) { f.mCallDirection = CallDirection::Incoming; },
       .rowState = "OutgoingCall"},
      {.name = "attended from my other device ends here keeping the rooms",
       .type = "ATTENDED",
       .sender = kOwnJid,
       .people = oneToOne(),
       .expect = {"status DISCONNECTED "},
       .end = End::keepsRooms,
       .rowState = "OutgoingCall",
       .start = Time::now},
      {.name = "a message for another room changes nothing",
       .type = "ATTENDED",
       .sender = kBob,
       .people = oneToOne(),
       .rowState = "OutgoingCall",
       .room = "OTHER-ROOM"},
      {.name = "busy from my other device writes no row",
       .type = "BUSY",
       .sender = kOwnJid,
       .people = oneToOne(),
       .expect = {"status DISCONNECTED "},
       .end = End::keepsRooms,
       .rowState = "OutgoingCall"},
      {.name = "busy in a group removes only that callee",
       .type = "BUSY",
       .sender = kBob,
       .people = group(),
       .expect = {"action ACTION_REMOTE_BUSY " + kBob},
       .rowState = "OutgoingCall",
       .end_ = Time::now},
      {.name = "busy of the only callee ends the call, a stateless row is missed",
       .type = "BUSY",
       .sender = kBob,
       .people = oneToOne(),
       .stored = Stored::stateless,
       .expect = {"action ACTION_REMOTE_BUSY " + kBob},
       .end = End::leavesRooms,
       .rowState = "MissedCall",
       .end_ = Time::now},
      {.name = "busy after the start leaves the row",
       .type = "BUSY",
       .sender = kBob,
       .people = group(),
       .stored = Stored::started,
       .rowState = "OutgoingCall",
       .start = Time::stored},
      {.name = "ended by the only other user ends a connected call",
       .type = "ENDED",
       .sender = kBob,
       .people = oneToOne(kConnected),
       .stored = Stored::started,
       .call = [](auto& f) { f.mIsCallConnected = true; },
       .expect = {tone, "status DISCONNECTED " + kBob},
       .end = End::leavesRooms,
       .rowState = "OutgoingCall",
       .start = Time::stored,
       .end_ = Time::now},
      {.name = "ended by the only other user while the own media is lost is the lost connection, no hang-up",
       .type = "ENDED",
       .sender = kBob,
       .people = oneToOne(kConnected),
       .stored = Stored::started,
       .call =
           [](auto& f) {
             // Connected and reconnecting together mean the own media was up and is now lost. The
             // peer's ENDED then counts as a lost connection: Bob gets CALL_TIME_OUT, and the
             // closing DISCONNECTED carries no user.
             f.mIsCallConnected = true;
             f.phase = CallPhase::reconnecting;
           },
       .expect = {tone, "status CALL_TIME_OUT " + kBob, "status DISCONNECTED "},
       .absent = {"status DISCONNECTED " + kBob},
       .end = End::leavesRooms,
       .rowState = "OutgoingCall",
       .start = Time::stored,
       .end_ = Time::now},
      {.name = "ended while reconnecting by a sender the media server's leave took off already: told lost once",
       .type = "ENDED",
       .sender = kBob,
       .people = {{kOwnJid, kConnected}},
       .stored = Stored::started,
       .call =
           [](auto& f) {
             // Same lost media as in the case before, but the list holds just the own user. With
             // Bob gone there is no CALL_TIME_OUT for him, and the plain DISCONNECTED is what the
             // host hears while the rooms are left.
             f.mIsCallConnected = true;
             f.phase = CallPhase::reconnecting;
           },
       .expect = {"status DISCONNECTED "},
       .absent = {"status CALL_TIME_OUT " + kBob, "status DISCONNECTED " + kBob},
       .end = End::leavesRooms,
       .rowState = "OutgoingCall",
       .start = Time::stored,
       .end_ = Time::now},
      {.name = "ended by one of a reconnecting group call is that user's lost connection, the call goes on",
       .type = "ENDED",
       .sender = kBob,
       .people = group(kConnected, kConnected),
       .stored = Stored::started,
       .call =
           [](auto& f) {
             // Carol is still connected, so the loss concerns Bob alone: no DISCONNECTED may
             // follow, named or plain. The row's end is stamped even though the call goes on.
             f.mIsCallConnected = true;
             f.phase = CallPhase::reconnecting;
           },
       .expect = {"status CALL_TIME_OUT " + kBob},
       .absent = {"status DISCONNECTED " + kBob, "status DISCONNECTED "},
       .rowState = "OutgoingCall",
       .start = Time::stored,
       .end_ = Time::now},
      {.name = "ended by the caller before anyone answered ends a group call",
       .type = "ENDED",
       .sender = kCarol,
       .people = group(kRinging, kConnected),
       .call =
           [](auto& f) {
             // Turns the common outgoing call round and makes Carol its caller. Bob still rings,
             // which would keep a call going when a callee ends; the caller's ending closes it,
             // with the missed notice and the row's end left at 0.
             f.mCallDirection = CallDirection::Incoming;
             f.mCallerJid = kCarol;
           },
       .expect = {missedNotice, "status DISCONNECTED " + kCarol},
       .end = End::leavesRooms,
       .rowState = "OutgoingCall"},
      {.name = "ended by a callee while another still rings goes on, the caller's row stamped as on busy",
       .type = "ENDED",
       .sender = kBob,
       .people = group(),
       .expect = {"status DISCONNECTED " + kBob},
       .rowState = "OutgoingCall",
       .end_ = Time::now},
      {.name = "ended by the only callee before the answer closes the caller's row, no missed notice",
       .type = "ENDED",
       .sender = kBob,
       .people = oneToOne(),
       .expect = {tone, "status DISCONNECTED " + kBob},
       .end = End::leavesRooms,
       .rowState = "OutgoingCall",
       .end_ = Time::now},
      {.name = "ended by the callee who answered while the own path, negotiated, never came up: the connection not made",
       .type = "ENDED",
       .sender = kBob,
       .people = oneToOne(kConnected),
       .call =
           [](auto& f) {
             // Puts the start of the wait one second beyond kOwnPathFailingAfter, so the path
             // counts as failed whatever the limit is. The lambda runs when the case makes its
             // call, so now() is fresh and time spent on earlier cases doesn't matter. The next
             // case starts the wait at now() and gets a plain hang-up instead.
             f.mOwnPathAwaitedSince = std::chrono::steady_clock::now() - GroupCallUtils::kOwnPathFailingAfter -
                                      std::chrono::seconds(1);
           },
       .expect = {tone, "status CALL_TIME_OUT " + kBob, "status DISCONNECTED "},
       .absent = {"status DISCONNECTED " + kBob},
       .end = End::leavesRooms,
       .rowState = "OutgoingCall",
       .end_ = Time::now},
      {.name = "ended by the callee while the own path is still coming up as a working one does: a hang-up",
       .type = "ENDED",
       .sender = kBob,
       .people = oneToOne(kConnected),
       .call = [](auto& f) { f.mOwnPathAwaitedSince = std::chrono::steady_clock::now(); },
       .expect = {tone, "status DISCONNECTED " + kBob},
       .absent = {"status CALL_TIME_OUT " + kBob},
       .end = End::leavesRooms,
       .rowState = "OutgoingCall",
       .end_ = Time::now},
      {.name = "ended when nobody rings or attends any more ends a connected call",
       .type = "ENDED",
       .sender = kBob,
       .people = group(kConnected, "Disconnected"),
       .stored = Stored::started,
       .call = [](auto& f) { f.mIsCallConnected = true; },
       .expect = {"status DISCONNECTED " + kBob},
       .end = End::leavesRooms,
       .rowState = "OutgoingCall",
       .start = Time::stored,
       .end_ = Time::now},
      {.name = "ended in a connected group call with someone attended goes on",
       .type = "ENDED",
       .sender = kBob,
       .people = group(kConnected, kConnected),
       .stored = Stored::started,
       .call = [](auto& f) { f.mIsCallConnected = true; },
       .expect = {"status DISCONNECTED " + kBob},
       .rowState = "OutgoingCall",
       .start = Time::stored,
       .end_ = Time::now},
      {.name = "ended without a stored row writes a missed row",
       .type = "ENDED",
       .sender = kBob,
       .people = oneToOne(),
       .stored = Stored::none,
       .expect = {"status DISCONNECTED " + kBob},
       .end = End::leavesRooms,
       .rowState = "MissedCall",
       .end_ = Time::now},
      {.name = "received marks the callee ringing",
       .type = "RECEIVED",
       .sender = kBob,
       .people = oneToOne(),
       .expect = {"status RINGING " + kBob},
       .rowState = "OutgoingCall"},
      {.name = "engaged of the only callee ends the call",
       .type = "ENGAGED",
       .sender = kBob,
       .people = oneToOne(),
       .expect = {"action ACTION_REMOTE_ENGAGED " + kBob, tone},
       .end = End::leavesRooms,
       .rowState = "OutgoingCall",
       .end_ = Time::now},
      {.name = "engaged in a group goes on and writes no row without one",
       .type = "ENGAGED",
       .sender = kBob,
       .people = group(),
       .stored = Stored::none,
       .expect = {"action ACTION_REMOTE_ENGAGED " + kBob}},
      {.name = "exit only stops the tone",
       .type = "exit",
       .sender = kBob,
       .people = oneToOne(),
       .expect = {tone},
       .rowState = "OutgoingCall"},
      {.name = "socket reconnect reports reconnected",
       .type = "SOCKET_RECONNECT",
       .sender = kBob,
       .people = oneToOne(),
       .expect = {"status RECONNECTED " + kBob},
       .rowState = "OutgoingCall"},
  };
  // Each pass makes its own call and client, sends one message and then clears up. An EXPECT that
  // fails lets the loop go on; SCOPED_TRACE adds the case's name to the failure.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The common call is an outgoing video call by the own user. The case's own changes come last
    // so that they win over these values.
    auto state = serviceCallWithClient([&](Fields& f) {
      f.mRoomId = kRoom;
      f.mCallerJid = kOwnJid;
      f.mCallDirection = CallDirection::Outgoing;
      f.mCallType = CallType::Video;
      // Follows the number of participants, own user included: group() has three and gives
      // ONE_TO_MANY, oneToOne() has two and gives ONE_TO_ONE, as does the case with the own user
      // alone.
      f.mCallMode = c.people.size() > 2 ? CallMode::ONE_TO_MANY : CallMode::ONE_TO_ONE;
      f.usersList = std::vector<std::string>{kBob};
      c.call(f);
    });
    // Set after the client is made, so the message meets exactly this list.
    setParticipants(c.people);
    // A stored row gets call time 1000, start 5000 or 0, and end 0. An end other than 0 afterwards
    // can therefore come only from handling the message.
    if (c.stored != Stored::none) {
      storeRow(kCallTime, c.stored == Stored::started ? kStartTime : 0,
               c.stored == Stored::stateless ? std::nullopt : std::optional<std::string>("OutgoingCall"));
    }
    // Drops what the set-up recorded. Without this the check for another room, which wants no
    // lines at all, could fail on lines the message didn't cause.
    events->take();

    // callType is sent with every type in the table, also where the case is not about it.
    message(c.type, {{"userJid", c.sender}, {"callType", "video"}}, c.room);
    const auto lines = events->take();

    for (const auto& line : c.expect) EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
    for (const auto& line : c.absent) EXPECT_EQ(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
    // Guards the cases that don't mention the notice, so that a missed-call notice can't appear
    // unnoticed among the extra lines that `expect` allows.
    if (std::find(c.expect.begin(), c.expect.end(), missedNotice) == c.expect.end()) {
      EXPECT_FALSE(has(lines, missedNotice));
    }
    // Stricter than for the other cases: a message for a foreign room must leave no trace in the
    // recorder, not even a stopped tone.
    if (c.room != kRoom) {
      EXPECT_TRUE(lines.empty());
    }
    // The service drops its call state in a teardown, so a null state is the sign that the call
    // ended here.
    const bool tornDown = callservicestate::current() == nullptr;
    EXPECT_EQ(tornDown, c.end != End::goesOn);
    const std::string exitLine = "signal exit room=" + kRoom + " jid=" + kOwnJid;
    // Compared in both directions: the line must be there for leavesRooms and must be missing for
    // goesOn and keepsRooms.
    EXPECT_EQ(has(lines, exitLine), c.end == End::leavesRooms);
    // A teardown leaves no list at all, which is not the same as an empty one.
    if (tornDown) {
      EXPECT_FALSE(CallParticipantsUtilities::shared().callParticipantsArray().has_value());
    }
    // DISCONNECTED for the sender of an ending comes after the teardown.
    if (c.type == "ENDED" && tornDown && !has(lines, "status CALL_TIME_OUT")) {
      // When CALL_TIME_OUT was reported the sender gets no DISCONNECTED, so the order isn't
      // checked then. In the case whose sender had already left the list, statusAt is lines.end()
      // and the comparison holds through that alone.
      const auto exitAt = std::find(lines.begin(), lines.end(), exitLine);
      const auto statusAt = std::find(lines.begin(), lines.end(), "status DISCONNECTED " + c.sender);
      // The strict comparison also fails when the exit line is missing, since lines.end() is not
      // before anything.
      EXPECT_LT(exitAt, statusAt);
    }

    const auto r = row();
    // An ASSERT, so a row wrongly present or absent stops the whole test, including the clean-up
    // below and the cases that would build on it.
    ASSERT_EQ(r.has_value(), !c.rowState.empty());
    if (r) {
      EXPECT_EQ(r->callState.value_or("(none)"), c.rowState);
      EXPECT_EQ(r->callType.value_or(""), "video");
      EXPECT_EQ(r->callerDevice.value_or(""), "ios");
      // Handling a message must not touch the call time: a stored row keeps its 1000, and a row
      // first written by the message has 0.
      EXPECT_EQ(r->callTime, c.stored == Stored::none ? 0 : kCallTime);
      // Turns the expected kind of time into a check: exactly 0, exactly the stored 5000, or a
      // present time.
      const auto check = [](double value, Time t, const char* what) {
        if (t == Time::zero) {
          EXPECT_EQ(value, 0) << what;
        } else if (t == Time::stored) {
          EXPECT_EQ(value, kStartTime) << what;
        } else {
          // 1e15 microseconds are 1e9 seconds, nearly 32 years, so a present time lies well above
          // it, while 0, the stored 5000 and a time given in seconds or milliseconds fall below.
          EXPECT_GT(value, 1e15) << what;  // microseconds since 1970
        }
      };
      check(r->startTime, c.start, "start");
      check(r->endTime, c.end_, "end");
    }
    // Between cases: no call, no client, no row, the call servers' reconnection run.
    run([&] { service().destroyResources(false); });
    // A teardown brings the call servers back half a second later. Letting that happen here keeps
    // its lines out of the next case.
    advance(std::chrono::seconds(1));
    // The row outlives the call, and the cases share one room id, so a row left here would spoil a
    // Stored::none case.
    if (auto leftover = row()) CallLogManager::removeCallLog(*leftover);
    events->take();
  }
}

// One call receives all the messages, so each check builds on the statuses and the list left by
// the earlier ones.
TEST_F(Messages, ParticipantsFollowTheMessages) {
  serviceCallWithClient([](Fields& f) {
    f.mRoomId = kRoom;
    f.mCallDirection = CallDirection::Outgoing;
  });
  setParticipants(group());
  message("RECEIVED", {{"userJid", kBob}});
  EXPECT_EQ(CallParticipantsUtilities::shared().getCallStatus(kBob), std::optional<std::string>("Ringing"));
  message("ATTENDED", {{"userJid", kBob}});
  EXPECT_EQ(CallParticipantsUtilities::shared().getCallStatus(kBob), std::optional<std::string>("Attended"));
  // A participant whose media is up (or on hold) sends "ATTENDED" again when their signalling
  // rejoins: their status stays.
  for (const std::string before : {"Connected", "Call on hold"}) {
    // Maps the loop's display text back to the enum value that updateCallStatus takes, so that the
    // same text can be compared afterwards.
    CallParticipantsUtilities::shared().updateCallStatus(
        kBob, before == "Connected" ? CALLSTATUS::CONNECTED : CALLSTATUS::ON_HOLD);
    message("ATTENDED", {{"userJid", kBob}});
    EXPECT_EQ(CallParticipantsUtilities::shared().getCallStatus(kBob), std::optional<std::string>(before));
  }
  // Carol is one of two callees, so BUSY takes her off the list and the call stays; the own user
  // and Bob remain in their order.
  message("BUSY", {{"userJid", kCarol}});
  EXPECT_EQ(participantJids(), (Lines{kOwnJid, kBob}));
  // A message without a text "userJid" matches nobody.
  message("ENDED", {{"userJid", 7}});
  // The number 7 is not taken as a user, so nobody is removed, although the message itself is
  // still handled.
  EXPECT_EQ(participantJids(), (Lines{kOwnJid, kBob}));
  // The prefix fits a status with or without a user. Nothing was taken from the recorder since the
  // call was made, so this searches the lines of all the messages above.
  EXPECT_TRUE(has(events->take(), "status DISCONNECTED "));
}

// Runs payloads of right and wrong value types through one call and compares the recorded lines
// exactly, so an empty list means the host heard nothing.
TEST_F(Messages, PayloadValuesOfTheWrongTypeAreSkipped) {
  struct Case {
    std::string type;
    json payload;
    Lines lines;
  };
  // isMute must be a real boolean: 1 and "true" are skipped. isHold also takes whole numbers: 1
  // and 1.0 hold, 0 and 2 resume, while 1.5, "1" and null are skipped rather than read as a
  // resume. The types at the end must report nothing for the payloads given.
  const std::vector<Case> cases = {
      {"AUDIO_MUTE", {{"isMute", true}}, {"mute ACTION_REMOTE_AUDIO_MUTE " + kBob}},
      {"AUDIO_MUTE", {{"isMute", false}}, {"mute ACTION_REMOTE_AUDIO_UN_MUTE " + kBob}},
      {"AUDIO_MUTE", {{"isMute", "true"}}, {}},
      {"AUDIO_MUTE", {{"isMute", 1}}, {}},
      {"CALL_STATUS", {{"isHold", 1}}, {"status ON_HOLD " + kBob}},
      {"CALL_STATUS", {{"isHold", true}}, {"status ON_HOLD " + kBob}},
      {"CALL_STATUS", {{"isHold", 1.0}}, {"status ON_HOLD " + kBob}},
      {"CALL_STATUS", {{"isHold", 2}}, {"status ON_RESUME " + kBob}},
      {"CALL_STATUS", {{"isHold", 0}}, {"status ON_RESUME " + kBob}},
      {"CALL_STATUS", {{"isHold", false}}, {"status ON_RESUME " + kBob}},
      {"CALL_STATUS", {{"isHold", "1"}}, {}},
      {"CALL_STATUS", {{"isHold", 1.5}}, {}},
      {"CALL_STATUS", {{"isHold", nullptr}}, {}},
      {"CALL_STATUS", json::object(), {}},
      {"CALL_CONVERSION", {{"isRequest", "yes"}}, {}},
      {"offer", {{"sdp", "v=0"}}, {}},
      {"PING", json::object(), {}},
      {"isHold", {{"isHold", 1}}, {}},
      {"CALL_CONNECTION_ACK", json::object(), {}},
      {"NOT_A_TYPE", {{"isMute", true}}, {}},
  };
  serviceCallWithClient([](Fields& f) { f.mRoomId = kRoom; });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type + " " + c.payload.dump());
    // Set afresh for each payload, so that a hold from one case isn't still on Bob in the next.
    setParticipants(oneToOne(kConnected));
    auto payload = c.payload;
    // Added here rather than in the table, so a payload that is skipped is skipped for its value
    // and not for want of a sender.
    payload["userJid"] = kBob;
    message(c.type, payload);
    EXPECT_EQ(events->take(), c.lines);
  }
  // The hold status is kept on the participant: 1 holds, anything else resumes.
  message("CALL_STATUS", {{"userJid", kBob}, {"isHold", 1}});
  EXPECT_EQ(CallParticipantsUtilities::shared().getCallStatus(kBob), std::optional<std::string>("Call on hold"));
  message("CALL_STATUS", {{"userJid", kBob}, {"isHold", 3}});
  // 3 follows the rule for 0 and 2: a whole number other than 1 resumes, which takes Bob from hold
  // back to "Connected".
  EXPECT_EQ(CallParticipantsUtilities::shared().getCallStatus(kBob), std::optional<std::string>("Connected"));
}

TEST_F(Messages, VideoMuteFallsBackToAudioOnlyOnAChange) {
  auto state = serviceCallWithClient([](Fields& f) {
    f.mRoomId = kRoom;
    f.mCallType = CallType::Video;
    f.mIsCallConnected = true;  // the remote mute flags count only then
    // Set beforehand so that the fall-back can be seen to clear a pending request.
    f.isCallConversionRequestAvailable = true;
  });
  auto& tracks = WebRTCTrackManager::shared();
  // The fall-back needs the own video off as well; this flag stands for the local side throughout
  // the test.
  tracks.isVideoMuted = true;
  // Already muted: the event is reported, nothing falls back.
  setParticipants({{kOwnJid, kConnected, true}, {kBob, kConnected, true}});
  message("VIDEO_MUTE", {{"userJid", kBob}, {"isMute", true}});
  EXPECT_EQ(events->take(), (Lines{"mute ACTION_REMOTE_VIDEO_MUTE " + kBob}));
  // Both videos were off already, yet the call stays a video call, because Bob's flag didn't
  // change.
  EXPECT_EQ(state->fields().mCallType, CallType::Video);
  // A change with both sides' video off: the call becomes an audio call.
  setParticipants({{kOwnJid, kConnected, true}, {kBob, kConnected, false}});
  // Switched on first, so that finding it off at the end shows the fall-back did it.
  localVideo->enabled = true;
  message("VIDEO_MUTE", {{"userJid", kBob}, {"isMute", true}});
  // The mute event comes before the action. The action carries no user, hence the space at the end
  // of its line.
  EXPECT_EQ(events->take(), (Lines{"mute ACTION_REMOTE_VIDEO_MUTE " + kBob, "action CHANGE_TO_AUDIO_CALL "}));
  EXPECT_EQ(state->fields().mCallType, CallType::Audio);
  EXPECT_FALSE(state->fields().isCallConversionRequestAvailable);
  EXPECT_FALSE(localVideo->enabled);
}

// Calls disableVideo directly instead of through a message, to try its conditions one at a time.
TEST_F(Messages, DisableVideoActsOnlyInAOneToOneCallWithEveryVideoOff) {
  struct Case {
    const char* name;
    std::vector<Person> people;
    bool localMuted;
    bool fallsBack;
  };
  // The own participant is marked muted wherever there is a list. In "the local video on" just the
  // track manager's flag differs, which shows that the fall-back goes by that flag and not by the
  // own entry.
  const std::vector<Case> cases = {
      {"both off", {{kOwnJid, kConnected, true}, {kBob, kConnected, true}}, true, true},
      {"two other users available",
       {{kOwnJid, kConnected, true}, {kBob, kConnected, true}, {kCarol, kConnected, true}},
       true,
       false},
      {"the other's video on", {{kOwnJid, kConnected, true}, {kBob, kConnected, false}}, true, false},
      {"the local video on", {{kOwnJid, kConnected, true}, {kBob, kConnected, true}}, false, false},
      {"no participant list", {}, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto state = serviceCall([](Fields& f) {
      f.mCallType = CallType::Video;
      f.mIsCallConnected = true;
    });
    // An empty `people` stands for no list at all, so it is set to none instead of to a list of
    // length 0.
    if (c.people.empty()) {
      CallParticipantsUtilities::shared().setCallParticipantsArray(std::nullopt);
    } else {
      setParticipants(c.people);
    }
    WebRTCTrackManager::shared().isVideoMuted = c.localMuted;
    run([] { service().disableVideo(); });
    EXPECT_EQ(state->fields().mCallType == CallType::Audio, c.fallsBack);
    // The host's action and the changed call type must go together: both when the call falls back,
    // neither when it doesn't.
    EXPECT_EQ(has(events->take(), "action CHANGE_TO_AUDIO_CALL"), c.fallsBack);
  }
}

TEST_F(Messages, SwitchToVideoRequestsAndAnswers) {
  // Comes first because the accepted answer below needs a running publisher connection to
  // renegotiate, and start() and publish() build on the channel.
  openChannel();
  auto state = serviceCallWithClient([](Fields& f) {
    f.mRoomId = kRoom;
    f.mCallType = CallType::Audio;
    f.mIsCallConnected = true;
  });
  start(state);
  publish();
  setParticipants({{kOwnJid, kConnected, true}, {kBob, kConnected, true}});
  storeRow(kCallTime, kStartTime, "OutgoingCall");

  message("CALL_CONVERSION", {{"userJid", kBob}, {"isRequest", true}});
  EXPECT_TRUE(state->fields().isCallConversionRequestAvailable);
  EXPECT_TRUE(has(events->take(), "seam QorPermissionProvider.recordPermissionState"));  // the permission gate

  // Accepted without a local video track: the publisher is renegotiated, the sender's video is on.
  state->update([](Fields& f) { f.mCallType = CallType::Video; });
  WebRTCTrackManager::shared().localVideoTrack.reset();
  // Publishing may already have made offers, so the test takes the present count and expects one
  // more.
  const int offers = engine->connections.front()->offers;
  message("CALL_CONVERSION_RESPONSE", {{"userJid", kBob}, {"isRequest", true}});
  EXPECT_EQ(engine->connections.front()->offers, offers + 1);
  // Bob entered the list with his video muted, so a false here comes from his accepted answer.
  EXPECT_FALSE(CallParticipantsUtilities::shared().getVideoMuteStatus(kBob));
  EXPECT_TRUE(has(events->take(), "action ACTION_VIDEO_CALL_CONVERSION_ACCEPTED " + kBob));
  EXPECT_FALSE(state->fields().isCallConversionRequestAvailable);
  // The row was stored as video and the call type was set to Video above, so type and start stay
  // the same across the answer.
  EXPECT_EQ(row()->callType, "video");
  EXPECT_EQ(row()->startTime, kStartTime);

  message("CALL_CONVERSION_RESPONSE", {{"userJid", kBob}, {"isRequest", false}});
  // An exact comparison: a refusal reports this one action and nothing else.
  EXPECT_EQ(events->take(), (Lines{"action ACTION_VIDEO_CALL_CONVERSION_REJECTED " + kBob}));

  // Without "isRequest": the pending flag is still cleared and the row takes the present type.
  state->update([](Fields& f) {
    f.isCallConversionRequestAvailable = true;
    f.mCallType = CallType::Audio;
  });
  message("CALL_CONVERSION_RESPONSE", {{"userJid", kBob}});
  EXPECT_TRUE(events->take().empty());
  EXPECT_FALSE(state->fields().isCallConversionRequestAvailable);
  // The row changes from video to audio because the call's own type was set to Audio just before,
  // although the answer said nothing usable.
  EXPECT_EQ(row()->callType, "audio");
  EXPECT_EQ(row()->toUser, "bob@chat.example");

  // A withdrawn request falls back to audio when both sides' video is off.
  setParticipants({{kOwnJid, kConnected, true}, {kBob, kConnected, true}});
  // The accepted answer had turned Bob's video on, so the list was set again just above; with this
  // flag both sides count as off.
  WebRTCTrackManager::shared().isVideoMuted = true;
  state->update([](Fields& f) { f.mCallType = CallType::Video; });
  message("CALL_CONVERSION", {{"userJid", kBob}, {"isRequest", false}});
  EXPECT_EQ(state->fields().mCallType, CallType::Audio);
}

}  // namespace
