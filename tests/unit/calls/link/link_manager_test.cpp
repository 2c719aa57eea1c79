// Joining a call by link without servers: the link connection, the lookup's replies and the
// track manager are scripted through LinkManager's outside hooks, the permissions through the
// call side's seams; the main queue is pumped here. The requests themselves, the token renewal
// and the signalling server are tested against the local back end (tests/integration/calls/link).
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "../call_manager_fixture.h"
#include "calls/state/call_participants_utilities.h"
#include "calls/control/link_manager.h"
#include "calls/control/web_rtc_call_service.h"
#include "calls/state/call_side_events.h"
#include "platform/dispatch.h"
#include "quorvane/call_manager.h"

namespace {

using namespace quorvane;
using nlohmann::json;
using qortest::kMe;

// Scripts a join by link from setup through lookup, subscription, join and reset, and checks what
// leaves the shared link manager at each stage. The hooks write outward requests to `log`,
// completions write to `answers.list` and the host's delegate writes to `events`, so most
// expectations compare whole ordered lists. Hook replies are queued rather than given at once, so
// a test pumps the main loop before it looks at the results. The manager is a singleton that
// outlives a test: tables of cases clear the lists and reset it between rows, and the fixture
// resets it at the end.
const std::string kLink = "abcdef1234";

// Every event of the host's delegate, as text.
struct LinkDelegate : JoinCallDelegate {
  void onSubscribeSuccess() override { events.push_back("subscribed"); }
  // The names stand inside brackets, so an event with an empty list reads "users []" and can be
  // told apart from no event at all.
  void onUsersUpdated(const std::vector<std::string>& users) override {
    std::string t;
    for (const auto& u : users) t += (t.empty() ? "" : ",") + u;
    events.push_back("users [" + t + "]");
  }
  void onLocalTrack(std::shared_ptr<VideoTrack>) override { events.push_back("track"); }
  void onError(const std::string& reason) override { events.push_back("error " + reason); }
  std::vector<std::string> events;
};

// The answers a completion got, as "true" or "false <code> <message>".
struct Answers {
  // The returned function holds `this`, so the Answers object must outlive a pending request. A
  // false answer must carry an error, since its code and message are read without a check.
  JoinCallCompletion completion() {
    return [this](bool ok, std::optional<QorError> e) {
      list.push_back(ok ? std::string("true") : "false " + std::to_string(e->code()) + " " + e->message());
    };
  }
  std::vector<std::string> list;
};

calls::CallRestAnswer reply(long status, std::string body, std::string type = "application/json") {
  calls::CallRestAnswer a;
  a.result.response.status = status;
  a.result.response.headers = {{"Content-Type", type}};
  a.result.response.body = std::move(body);
  return a;
}
// The body has a status of its own besides the HTTP one. The lookup tests vary the two separately,
// because both must be 200 for the room to be taken.
std::string roomReply(const std::string& room) {
  return json{{"status", 200}, {"message", "Room details fetched"}, {"data", {{"roomId", room}}}}.dump();
}

json participant(const std::string& jid, const std::string& mode = "call") {
  return {{"id", "s-" + jid}, {"jid", jid}, {"status", "ATTENDED"}, {"joinMode", mode}};
}
// The server's answer to a subscription: the user's own entry, marked as joined by "link", with
// the room and the others under "peers". The peers get the default mode "call", which is why
// isUserJoinedViaLink is expected true for kMe and false for "alice".
json subscribed(std::vector<std::string> peers) {
  json p = json::array();
  for (const auto& j : peers) p.push_back(participant(j));
  json d = participant(kMe, "link");
  d["room"] = "R";
  d["peers"] = p;
  return d;
}
// The user concerned is the one in the payload; "from" is a fixed filler. Passing another `room`
// makes a message that the manager must ignore while it follows "R".
json message(const std::string& type, const std::string& userJid, const std::string& room = "R") {
  return {{"from", "x"}, {"type", type}, {"payload", {{"userJid", userJid}}}, {"room", room}};
}

// Connects the shared link manager to the members below. The hooks and permission answers capture
// `this`, so they may stay installed only while the test object lives.
class LinkTest : public qortest::CallManagerTest {
 protected:
  void SetUp() override {
    CallManagerTest::SetUp();
    CallManager::shared().setOwnJID(kMe);
    LinkManager::Outside o;
    o.connect = [this] { log.push_back("connect"); };
    o.isConnected = [this] { return connected; };
    o.mySocketId = [this] { return socketId; };
    o.subscribe = [this](const std::string& room, const std::string& jid, const std::string& link,
                         const std::string& name, const std::string& image) {
      // The image is put in quotes so that an empty one still shows in the log, as ''.
      log.push_back("subscribe " + room + " " + jid + " " + link + " " + name + " '" + image + "'");
    };
    o.disconnect = [this] { log.push_back("disconnect"); };
    o.isVideoMuted = [this] { return videoMuted; };
    o.createAudioTrack = [this] { log.push_back("audio"); };
    o.createVideoTrack = [this] { log.push_back("video"); };
    o.releaseTracks = [this] { log.push_back("release"); };
    // Queued replies are used up in order, one per lookup. With none queued the lookup finds room
    // "R", so tests that are not about the lookup need not prepare anything.
    o.sendLookup = [this](const std::string& link, std::function<void(calls::CallRestAnswer)> answer) {
      log.push_back("lookup " + link);
      auto r = replies.empty() ? reply(200, roomReply("R")) : replies.front();
      if (!replies.empty()) replies.pop_front();
      // The answer comes from the main queue, never from inside the call, so a test can look at
      // the state between the request and its reply.
      platform::DispatchQueue::main().async([answer, r] { answer(r); });
    };
    // The manager passes the round, starting at 0. Rounds 0, 1 and 2 queue another lookup; round 3
    // is still logged but gives up, which allows four lookups in all. Giving up runs at once,
    // trying again goes through the queue.
    o.renew = [this](const calls::CallRestAnswer&, int round, std::function<void()> again,
                     std::function<void()> giveUp) {
      log.push_back("renew " + std::to_string(round));
      if (renewFails || round >= 3) return giveUp();
      platform::DispatchQueue::main().async(again);
    };
    link().setOutsideForTesting(o);
    link().setEventDelegate(delegate);
    setPermissions(QorRecordPermission::granted, QorAuthorizationStatus::authorized);
  }
  // The order matters. The delegate goes first, so the reset has no one to report to; the reset
  // answers what is pending; pumping then runs the queued blocks while the hooks are still in
  // place. Only after that are the hooks that point into this object replaced.
  void TearDown() override {
    link().setEventDelegate(nullptr);
    link().resetData();
    platform::MainLoop::runUntilIdle();
    link().setOutsideForTesting({});
    link().setAnswerTimeoutForTesting(std::chrono::milliseconds(0));
    qortest::callside::setPermissionAnswers({});
    CallManagerTest::TearDown();
  }
  static LinkManager& link() { return LinkManager::shared(); }
  static void pump() { platform::MainLoop::runUntilIdle(); }
  // Runs the loop in 10 ms slices until the whole time has passed, so a timer that falls due
  // within it gets its turn. It does not stop early, which lets a test show that nothing more
  // happened.
  static void pumpFor(std::chrono::milliseconds time) {
    const auto end = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < end) platform::MainLoop::runFor(std::chrono::milliseconds(10));
  }
  // Until the completion has answered (a loaded machine may take longer than the time-out itself).
  void pumpUntilAnswered() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Returns at the first answer, so the list must be empty beforehand or nothing is pumped.
    // After 10 seconds it returns without complaint and leaves the failure to the caller's
    // expectation.
    while (answers.list.empty() && std::chrono::steady_clock::now() < end)
      platform::MainLoop::runFor(std::chrono::milliseconds(10));
  }

  // Microphone and camera states; a question is answered with `grantMicrophone`/`grantCamera`.
  void setPermissions(QorRecordPermission mic, QorAuthorizationStatus cam) {
    microphone = mic;
    camera = cam;
    qortest::callside::PermissionAnswers a;
    // The states are read from the members when asked for, so a later change of `microphone` or
    // `camera` is seen without installing the answers again.
    a.recordPermission = [this] { return microphone; };
    a.cameraAuthorization = [this] { return camera; };
    // The grant is copied when the question is put, not when it is answered. Answering leaves
    // `microphone` as it was, so the manager has to go by the answer it gets and not by a changed
    // state.
    a.requestRecordPermission = [this](std::function<void(bool)> answer) {
      log.push_back("ask microphone");
      platform::DispatchQueue::main().async([answer, g = grantMicrophone] { answer(g); });
    };
    a.requestCameraAccess = [this](std::function<void(bool)> answer) {
      log.push_back("ask camera");
      platform::DispatchQueue::main().async([answer, g = grantCamera] { answer(g); });
    };
    qortest::callside::setPermissionAnswers(a);
  }

  // Set up, looked up and subscribed with `peers` (the log and the delegate's events cleared).
  void subscribe(std::vector<std::string> peers) {
    // The answer list must be empty on entry, because the check below compares all of it. A failed
    // ASSERT leaves only this helper; the calling test goes on.
    link().setupJoinCallViaLink();
    CallManager::subscribeToCallEvents(kLink, "Carol", answers.completion());
    // This delivers the lookup's reply, which leads to the subscription request. The server's
    // answer on the next line has something to answer only after that.
    pump();
    link().subscribedToRoom(true, subscribed(std::move(peers)));
    pump();
    ASSERT_EQ(answers.list, std::vector<std::string>{"true"});
    answers.list.clear();
    delegate->events.clear();
    log.clear();
  }

  std::shared_ptr<LinkDelegate> delegate = std::make_shared<LinkDelegate>();
  Answers answers;
  std::vector<std::string> log;
  std::deque<calls::CallRestAnswer> replies;
  // The defaults describe the smooth path: connected, permissions granted, renewal working.
  // `videoMuted` decides the type of the joined call; the join test turns it off and gets "video".
  bool connected = true, videoMuted = true, renewFails = false, grantMicrophone = true, grantCamera = true;
  std::optional<std::string> socketId = "sock-1";
  QorRecordPermission microphone = QorRecordPermission::granted;
  QorAuthorizationStatus camera = QorAuthorizationStatus::authorized;
};

using Strings = std::vector<std::string>;
// One answer for three causes: a link of the wrong length, a lookup without a usable room, and the
// server's refusal with code 100601.
const std::string kInvalid = "false 100601 Call link is not valid";

TEST_F(LinkTest, LinkLengthIsCheckedBeforeAnyRequest) {
  // Both ends of the accepted range are included: 5 characters fail and 6 pass, 32 pass and 33
  // fail.
  const struct {
    std::string link;
    bool accepted;
  } cases[] = {{"", false}, {"abcde", false}, {"abcdef", true}, {std::string(32, 'a'), true}, {std::string(33, 'a'), false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.link.size()) + " characters");
    log.clear();
    answers.list.clear();
    delegate->events.clear();
    link().setupJoinCallViaLink();
    CallManager::subscribeToCallEvents(c.link, "Carol", answers.completion());
    pump();
    if (c.accepted) {
      // The "subscribe" entry shows that the room id came from the lookup's reply, while the own
      // id, link and name came from the caller.
      EXPECT_EQ(log, (Strings{"connect", "lookup " + c.link, "subscribe R " + kMe + " " + c.link + " Carol ''"}));
      EXPECT_TRUE(answers.list.empty()) << "pending until the server answers the subscription";
      EXPECT_EQ(CallManager::shared().myNamae(), "Carol");
    } else {
      // "connect" comes from the setup, before the link is known, so it appears for a refused link
      // too. The missing "lookup" is what shows that no request was made.
      EXPECT_EQ(log, Strings{"connect"});
      EXPECT_EQ(answers.list, Strings{kInvalid});
      EXPECT_EQ(delegate->events, Strings{"error Call link is not valid"});
    }
    // In the accepted cases the completion is still pending here. Resetting answers it now, and
    // the next round clears the list, so the answer cannot be mistaken for that of the next link.
    link().resetData();
    pump();
  }
}

TEST_F(LinkTest, LookupRepliesOtherThanARoomFailAsAnInvalidLink) {
  // A room is taken only from HTTP 200 with a JSON content type and an object holding the number
  // 200 as status and a text as data.roomId. Each failing row breaks at least one of these; a 401
  // is absent because it leads to a token renewal instead.
  const struct {
    const char* name;
    calls::CallRestAnswer answer;
    bool found;
  } cases[] = {
      {"200 with data.roomId", reply(200, roomReply("R")), true},
      {"200 without data", reply(200, R"({"status":200,"message":"ok"})"), false},
      {"data without roomId", reply(200, R"({"status":200,"data":{}})"), false},
      {"roomId not a text", reply(200, R"({"status":200,"data":{"roomId":7}})"), false},
      {"status missing", reply(200, R"({"data":{"roomId":"R"}})"), false},
      {"status a text", reply(200, R"({"status":"200","data":{"roomId":"R"}})"), false},
      {"status 400 with message", reply(200, R"({"status":400,"message":"Invalid room link"})"), false},
      {"status 400 without message", reply(200, R"({"status":400})"), false},
      {"HTTP 400 with message", reply(400, R"({"status":400,"message":"bad"})"), false},
      {"HTTP 201 with room", reply(201, roomReply("R")), false},
      {"204", reply(204, ""), false},
      {"HTML", reply(200, roomReply("R"), "text/html"), false},
      {"not an object", reply(200, "[1]"), false},
      {"500", reply(500, "oops", "text/plain"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    answers.list.clear();
    delegate->events.clear();
    replies = {c.answer};
    link().setupJoinCallViaLink();
    CallManager::subscribeToCallEvents(kLink, "Carol", answers.completion());
    pump();
    if (c.found) {
      EXPECT_EQ(link().roomId(), "R");
      EXPECT_EQ(log.back(), "subscribe R " + kMe + " " + kLink + " Carol ''");
      EXPECT_TRUE(answers.list.empty());
    } else {
      EXPECT_EQ(answers.list, Strings{kInvalid});
      EXPECT_EQ(delegate->events, Strings{"error Call link is not valid"});
      // The lookup being the last entry means the failure ended the attempt there, without a
      // renewal or a subscription.
      EXPECT_EQ(log.back(), "lookup " + kLink) << "no subscription";
    }
    link().resetData();
    pump();
  }
}

TEST_F(LinkTest, RefusedTokenIsRenewedAtMostThreeTimesPerLookup) {
  const auto r401 = reply(401, R"({"message":"Unauthorized"})");
  // One refusal, then the room.
  replies = {r401, reply(200, roomReply("R"))};
  link().setupJoinCallViaLink();
  CallManager::subscribeToCallEvents(kLink, "Carol", answers.completion());
  pump();
  // The second lookup repeats the same link, and the caller sees nothing of the refusal: the
  // subscription follows as if the first lookup had worked.
  EXPECT_EQ(log, (Strings{"connect", "lookup " + kLink, "renew 0", "lookup " + kLink,
                          "subscribe R " + kMe + " " + kLink + " Carol ''"}));
  link().resetData();
  pump();

  // Refused every time: three renewals, then one failure.
  log.clear();
  answers.list.clear();
  // One reply more than can be used. If the limit were not kept, a fifth lookup would be refused
  // as well and the count below would show it.
  replies = {r401, r401, r401, r401, r401};
  CallManager::subscribeToCallEvents(kLink, "Carol", answers.completion());
  pump();
  // The first lookup plus one after each of the rounds 0, 1 and 2. Round 3 gives up, so "renew 3"
  // is the last entry and no lookup follows it.
  EXPECT_EQ(std::count(log.begin(), log.end(), "lookup " + kLink), 4);
  EXPECT_EQ(log.back(), "renew 3");
  EXPECT_EQ(answers.list, Strings{kInvalid});

  // The renewal itself fails.
  log.clear();
  answers.list.clear();
  renewFails = true;
  replies = {r401};
  CallManager::subscribeToCallEvents(kLink, "Carol", answers.completion());
  pump();
  // The count starts again at 0 with each subscription, although the one before ended at 3. There
  // is no "connect" because the setup is not repeated here.
  EXPECT_EQ(log, (Strings{"lookup " + kLink, "renew 0"}));
  EXPECT_EQ(answers.list, Strings{kInvalid});
}

TEST_F(LinkTest, EmptyNameOrOwnIdFailsAfterTheLookup) {
  CallManager::subscribeToCallEvents(kLink, "", answers.completion());
  pump();
  // The completion gets code and message, the delegate the message alone. The empty name is not
  // kept either, as the check of myNamae shows.
  EXPECT_EQ(answers.list, Strings{"false 803 Name can't be Empty"});
  EXPECT_EQ(delegate->events, Strings{"error Name can't be Empty"});
  EXPECT_EQ(CallManager::shared().myNamae(), "");

  answers.list.clear();
  // With a valid name the missing own id is now the only obstacle. It shares code 803 with the
  // empty name, so only the message tells the two apart.
  CallManager::shared().setOwnJID(std::nullopt);
  CallManager::subscribeToCallEvents(kLink, "Carol", answers.completion());
  pump();
  EXPECT_EQ(answers.list, Strings{"false 803 UserId Should Not be Empty"});
}

TEST_F(LinkTest, SubscriptionWaitsForTheSocketIdWhenNotConnected) {
  connected = false;
  link().setupJoinCallViaLink();
  CallManager::subscribeToCallEvents(kLink, "Carol", answers.completion());
  pump();
  EXPECT_EQ(log, (Strings{"connect", "lookup " + kLink}));
  // The new socket id sends the held-back subscription at once, within this call; the log is
  // checked without pumping.
  link().socketIdCreated("sock-1");
  EXPECT_EQ(log.back(), "subscribe R " + kMe + " " + kLink + " Carol ''");
  link().socketIdCreated("sock-2");  // a reconnection subscribes again
  EXPECT_EQ(std::count(log.begin(), log.end(), log.back()), 2);
  // The delayed attempt (1 s) finds the room subscribed on this socket: no second subscription,
  // whose answer would be taken for the answer to a later join.
  connected = true;
  // Long enough for the 1 s attempt to come due with the connection reported as up, so an
  // unchanged count means the attempt ran and held back.
  pumpFor(std::chrono::milliseconds(1300));
  EXPECT_EQ(std::count(log.begin(), log.end(), log.back()), 2);
}

TEST_F(LinkTest, DelayedSubscriptionSubscribesWhenNoSocketIdBroughtOne) {
  connected = false;
  link().setupJoinCallViaLink();
  CallManager::subscribeToCallEvents(kLink, "Carol", answers.completion());
  pump();
  connected = true;  // connected, its socket id not told
  pumpFor(std::chrono::milliseconds(1300));
  const std::string subscription = "subscribe R " + kMe + " " + kLink + " Carol ''";
  // Exactly one: the delayed attempt alone makes up for the socket id that was never announced.
  EXPECT_EQ(std::count(log.begin(), log.end(), subscription), 1);
}

TEST_F(LinkTest, ASubscriptionAnswerNeverAnswersAPendingJoin) {
  subscribe({"alice"});
  // The subscription is already answered, so the completion pending from here on belongs to the
  // join. Only the media side's answer or a failure of the join may use it up.
  CallManager::joinCall(answers.completion());
  pump();
  ASSERT_TRUE(answers.list.empty());
  // A second subscription's answer while the join waits for the media side.
  link().subscribedToRoom(true, subscribed({"alice"}));
  pump();
  EXPECT_TRUE(answers.list.empty()) << "the join was told it succeeded before the media side joined";
  // A late refusal must not fail the join either, even with a code that would end a pending
  // subscription.
  link().subscribedToRoom(false, {{"errorCode", 100602}, {"message", "m"}});
  pump();
  EXPECT_TRUE(answers.list.empty());
  // The return value tells whether a pending completion was answered. It is used up by this, so
  // the same call two lines below returns false and adds nothing to the list.
  EXPECT_TRUE(link().completionHandler(true, std::nullopt));  // the media-server client's answer
  EXPECT_EQ(answers.list, Strings{"true"});
  EXPECT_FALSE(link().completionHandler(true, std::nullopt));
}

TEST_F(LinkTest, APreviewDuringAnotherCallLeavesThatCallsParticipantsAlone) {
  // Marks a call as running in the call service before the link is touched; this is the condition
  // under which the preview must keep its users to itself.
  serviceCall([](auto& f) { f.isOnGoingAudioCall = true; });
  auto& participants = CallParticipantsUtilities::shared();
  participants.setCallParticipantsArray(std::nullopt);
  participants.addCallUsers({"bob"});
  const auto before = CallManager::getAllCallUsersList();
  link().setupJoinCallViaLink();
  CallManager::subscribeToCallEvents(kLink, "Carol", answers.completion());
  pump();
  link().subscribedToRoom(true, subscribed({"alice"}));
  link().socketRoomJoined(participant("dave", "link"));
  pump();
  EXPECT_EQ(answers.list, Strings{"true"});
  // The link manager keeps its own list and adds both the peer and the later arrival to it, while
  // the shared participants still hold only "bob".
  EXPECT_EQ(link().callUsers(), (Strings{"alice", "dave"}));
  EXPECT_EQ(CallManager::getAllCallUsersList(), before);
  EXPECT_EQ(CallManager::getCallUsersList(), Strings{"bob"});
  // The participants are shared by the whole process, so "bob" is removed before other tests run.
  participants.setCallParticipantsArray(std::nullopt);
}

TEST_F(LinkTest, SubscriptionRefusalsMapToTheirErrors) {
  // Codes 100601 to 100603 keep their own meaning. The rest becomes 100605: another number, a
  // missing code, a code sent as text, and also a known code without a message, so both fields are
  // needed for a specific error.
  const struct {
    json details;
    std::string answer;
  } cases[] = {
      {{{"errorCode", 100601}, {"message", "m"}}, kInvalid},
      {{{"errorCode", 100602}, {"message", "m"}}, "false 100602 Api returned ended status for call"},
      {{{"errorCode", 100603}, {"message", "m"}}, "false 100603 Maximum participants already in call"},
      {{{"errorCode", 100604}, {"message", "m"}}, "false 100605 Server didn't give success response code"},
      {{{"message", "m"}}, "false 100605 Server didn't give success response code"},
      {{{"errorCode", "100602"}, {"message", "m"}}, "false 100605 Server didn't give success response code"},
      {{{"errorCode", 100602}}, "false 100605 Server didn't give success response code"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.details.dump());
    answers.list.clear();
    delegate->events.clear();
    link().setupJoinCallViaLink();
    CallManager::subscribeToCallEvents(kLink, "Carol", answers.completion());
    pump();
    link().subscribedToRoom(false, c.details);
    link().subscribedToRoom(false, c.details);  // a second refusal answers nothing more
    pump();
    EXPECT_EQ(answers.list, Strings{c.answer});
    // The search starts at 6, just past "false ", and finds the space after the code. For "false
    // 100602 Api returned..." that is position 12, so the text from 13 on is the message, which is
    // what the delegate gets.
    EXPECT_EQ(delegate->events.front(), "error " + c.answer.substr(c.answer.find(' ', 6) + 1));
    link().resetData();
    pump();
  }
}

TEST_F(LinkTest, SubscriptionReportsThePeersAndStartsTheMicrophone) {
  subscribe({});
  link().resetData();
  pump();
  // (subscribe() cleared what it saw; redo it to look at the events.)
  link().setupJoinCallViaLink();
  CallManager::subscribeToCallEvents(kLink, "Carol", answers.completion());
  pump();
  // Drops the connect, lookup and subscribe entries, so what remains in the log was caused by the
  // server's answer.
  log.clear();
  link().subscribedToRoom(true, subscribed({}));
  pump();
  EXPECT_EQ(delegate->events, (Strings{"subscribed", "users []"}));
  EXPECT_EQ(log, Strings{}) << "no audio track without peers";
  link().resetData();
  pump();

  delegate->events.clear();
  answers.list.clear();
  link().setupJoinCallViaLink();
  CallManager::subscribeToCallEvents(kLink, "Carol", answers.completion());
  pump();
  log.clear();
  link().subscribedToRoom(true, subscribed({"alice", "bob", "alice"}));
  pump();
  EXPECT_EQ(answers.list, Strings{"true"});
  // "alice" was sent twice but is listed once, in the place where she first appeared.
  EXPECT_EQ(delegate->events, (Strings{"subscribed", "users [alice,bob]"}));
  EXPECT_EQ(log, Strings{"audio"});
  EXPECT_TRUE(CallManager::isUserJoinedViaLink(kMe));
  EXPECT_FALSE(CallManager::isUserJoinedViaLink("alice")) << "joined by being called";
  EXPECT_FALSE(CallManager::isUserJoinedViaLink("nobody"));
}

TEST_F(LinkTest, UsersComeAndGoWhileFollowingTheRoom) {
  subscribe({"alice", "bob"});
  // Announcing a user twice reports the list twice but does not lengthen it. Both events are there
  // before any pumping, so arrivals are reported within the call.
  link().socketRoomJoined(participant("carol", "link"));
  link().socketRoomJoined(participant("carol", "link"));
  EXPECT_EQ(delegate->events, (Strings{"users [alice,bob,carol]", "users [alice,bob,carol]"}));
  EXPECT_TRUE(CallManager::isUserJoinedViaLink("carol"));

  delegate->events.clear();
  // Reasons to ignore a message: another room, an unknown type, a type that does not mean leaving,
  // an empty user id, and no payload at all. The last one must also not throw.
  const struct {
    json message;
    bool removes;
  } ignored[] = {{message("ENDED", "alice", "other-room"), false},
                 {message("FOO", "alice"), false},
                 {message("ATTENDED", "alice"), false},
                 {message("ENDED", ""), false},
                 {json{{"type", "ENDED"}, {"room", "R"}}, false}};
  for (const auto& c : ignored) link().socketMessageReceived(c.message);
  pump();
  EXPECT_TRUE(delegate->events.empty());

  for (const char* type : {"BUSY", "ENGAGED"}) {
    SCOPED_TRACE(type);
    delegate->events.clear();
    link().socketRoomJoined(participant("dave"));
    link().socketMessageReceived(message(type, "dave"));
    pump();
    EXPECT_EQ(delegate->events, (Strings{"users [alice,bob,carol,dave]", "users [alice,bob,carol]"}));
  }
  delegate->events.clear();
  // When "carol" goes, two users are left and the list stays. When "bob" goes, only "alice" would
  // be left, so the list is emptied: the last two events both read "users []", and no event shows
  // "alice" alone.
  link().socketMessageReceived(message("ENDED", "carol"));  // every occurrence goes
  pump();
  link().socketMessageReceived(message("ENDED", "bob"));  // one left: emptied
  pump();
  EXPECT_EQ(delegate->events, (Strings{"users [alice,bob]", "users []", "users []"}));
  EXPECT_TRUE(link().callUsers().empty());
}

TEST_F(LinkTest, PreviewFollowsThePermissions) {
  using M = QorRecordPermission;
  using C = QorAuthorizationStatus;
  // The microphone comes first and decides about everything else: if it is denied or refused, the
  // camera is not even asked for. A refused camera costs only the video, as the audio track has
  // been made by then.
  const struct {
    const char* name;
    M mic;
    C cam;
    bool grantMic, grantCam;
    Strings log;
  } cases[] = {
      {"both granted", M::granted, C::authorized, true, true, {"audio", "video"}},
      {"camera denied", M::granted, C::denied, true, true, {"audio"}},
      {"camera asked, granted", M::granted, C::notDetermined, true, true, {"audio", "ask camera", "video"}},
      {"camera asked, refused", M::granted, C::notDetermined, true, false, {"audio", "ask camera"}},
      {"microphone denied", M::denied, C::notDetermined, true, true, {}},
      {"microphone asked, granted", M::undetermined, C::authorized, true, true, {"ask microphone", "audio", "video"}},
      {"microphone asked, refused", M::undetermined, C::notDetermined, false, true, {"ask microphone"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    grantMicrophone = c.grantMic;
    grantCamera = c.grantCam;
    setPermissions(c.mic, c.cam);
    CallManager::startVideoCapture();
    pump();
    EXPECT_EQ(log, c.log);
  }
  link().onLocalVideoTrackCreated(nullptr);
  link().onLocalAudioTrackCreated(nullptr);
  // Only the video track is handed to the host; the audio track brings no event. As the events are
  // not cleared in this test, the single entry also shows that starting the preview reported
  // nothing.
  EXPECT_EQ(delegate->events, Strings{"track"});
}

TEST_F(LinkTest, JoinChecksTheMicrophoneTheCallsAndTheConnection) {
  using M = QorRecordPermission;
  const std::string already = "false 403 Already in Another call";
  // Each row spoils one condition of the join, except the last, which has neither socket id nor
  // users. There the ended call is reported instead of the general 403.
  const struct {
    const char* name;
    M mic;
    bool grant;
    std::function<void(GroupCallUtils::Fields&)> serviceCall;  // none: no call
    std::optional<std::string> socketId;
    std::vector<std::string> peers;
    std::string answer;  // "" : pending (the join went ahead)
  } cases[] = {
      {"microphone denied", M::denied, true, nullptr, "s", {"alice"}, "false 785 Audio Permission not granted"},
      {"asked and refused", M::undetermined, false, nullptr, "s", {"alice"}, "false 785 Audio Permission not granted"},
      {"asked and granted", M::undetermined, true, nullptr, "s", {"alice"}, ""},
      {"ongoing call", M::granted, true, [](auto& f) { f.isOnGoingAudioCall = true; }, "s", {"alice"}, already},
      {"connected call", M::granted, true, [](auto& f) { f.mIsCallConnected = true; }, "s", {"alice"}, already},
      {"no socket id, users", M::granted, true, nullptr, std::nullopt, {"alice"}, "false 403 Can't join call"},
      {"no socket id, nobody", M::granted, true, nullptr, std::nullopt, {}, "false 100602 Api returned ended status for call"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the call state of the previous row, so that its running or accepted call does not
    // block this one.
    callservicestate::setCurrent(nullptr);
    answers.list.clear();
    subscribe(c.peers);
    if (c.serviceCall) serviceCall(c.serviceCall);
    socketId = c.socketId;
    answers.list.clear();
    grantMicrophone = c.grant;
    setPermissions(c.mic, QorAuthorizationStatus::authorized);
    CallManager::joinCall(answers.completion());
    pump();
    EXPECT_EQ(answers.list, c.answer.empty() ? Strings{} : Strings{c.answer});
    // The call's details exist only once the join has gone ahead; a refused join must leave none
    // behind. This relies on the reset at the end of each round.
    EXPECT_EQ(link().callInfoDict().has_value(), c.answer.empty());
    link().completionHandler(true, std::nullopt);  // answers a pending join
    link().resetData();
    pump();
  }
}

TEST_F(LinkTest, JoinRunsTheCallAsIncomingOnAStateMarkedAsJoinedByLink) {
  subscribe({"alice", "bob"});
  videoMuted = false;
  CallManager::joinCall(answers.completion());
  pump();
  EXPECT_TRUE(answers.list.empty()) << "the media-server client answers the join";
  const auto info = link().callInfoDict();
  ASSERT_TRUE(info);
  // "Jid" is the first of the users in the room, here "alice". The user's own id is not in the
  // list, and the type is "video" because the video is not muted.
  EXPECT_EQ(*info, (json{{"call_status", "CALLING"},
                         {"call_mode", "onetomany"},
                         {"call_type", "video"},
                         {"room_id", "R"},
                         {"Jid", "alice"},
                         {"users", {"alice", "bob"}}}));
  const auto state = link().groupCallUtils();
  ASSERT_TRUE(state);
  const auto f = state->fields();
  EXPECT_EQ(f.mCallDirection, CallDirection::Incoming);
  EXPECT_TRUE(f.isJoinedViaLink);
  EXPECT_EQ(f.mLocalUserSocketId, "sock-1");
  EXPECT_EQ(f.mRoomLink, kLink);
  EXPECT_EQ(f.mRoomId, "R");
  EXPECT_EQ(f.mCallType, CallType::Video);
  EXPECT_EQ(CallManager::shared().groupCallUtils(), state) << "the incoming-call handling took the state";
  EXPECT_EQ(CallManager::getCallLink(), kLink);
  // The media-server client's view through the call service (its delegate) and the channel's reset.
  EXPECT_EQ(WebRtcCallService::shared()->linkRoomLink(), kLink);
  WebRtcCallService::shared()->completeLinkJoin(true, std::nullopt);
  // The second completion and the reset after it find nothing pending, which is why the answers
  // hold a single "true".
  WebRtcCallService::shared()->completeLinkJoin(true, std::nullopt);
  // Reaches the link manager through the call side's events: the link is cleared and the
  // connection is closed once.
  callSideEvents().resetLinkData();
  pump();
  EXPECT_EQ(answers.list, Strings{"true"});
  EXPECT_EQ(WebRtcCallService::shared()->linkRoomLink(), std::nullopt) << "the link is forgotten";
  EXPECT_EQ(std::count(log.begin(), log.end(), "disconnect"), 1);
}

TEST_F(LinkTest, UnansweredSubscriptionOrJoinTimesOut) {
  link().setAnswerTimeoutForTesting(std::chrono::milliseconds(50));
  link().setupJoinCallViaLink();
  CallManager::subscribeToCallEvents(kLink, "Carol", answers.completion());
  // No answer to the subscription is ever given here, so only the shortened time-out can end the
  // wait.
  pumpUntilAnswered();
  EXPECT_EQ(answers.list, Strings{"false 100605 Server didn't give success response code"});
  EXPECT_EQ(delegate->events, Strings{"error Server didn't give success response code"});

  // Needed twice over: the helper compares the whole list, and the wait below returns at once if
  // an old answer is still in it.
  answers.list.clear();
  subscribe({"alice"});
  CallManager::joinCall(answers.completion());
  pumpUntilAnswered();
  // A join that times out gets the 403 of a failed join, not the 100605 that an unanswered
  // subscription gets.
  EXPECT_EQ(answers.list, Strings{"false 403 Can't join call"});
}

TEST_F(LinkTest, ResetAndUnsubscribeAnswerWhatIsPendingAndKeepTracksOfALinkCall) {
  // A new subscription replaces the pending one, which is answered first.
  link().setupJoinCallViaLink();
  connected = false;
  CallManager::subscribeToCallEvents(kLink, "Carol", answers.completion());
  pump();
  CallManager::subscribeToCallEvents(kLink, "Carol", answers.completion());
  pump();
  // Exactly one answer: the replaced request has failed, while the new one is still open until the
  // reset below answers it.
  EXPECT_EQ(answers.list, Strings{"false 100605 Server didn't give success response code"});

  // resetData keeps the delegate and answers the pending one.
  link().resetData();
  pump();
  EXPECT_EQ(answers.list.size(), 2u);
  EXPECT_EQ(link().eventDelegate(), delegate);
  EXPECT_EQ(link().roomLink(), std::nullopt);
  // Counted over the whole test so far, so replacing the subscription did not close the
  // connection; only the reset did.
  EXPECT_EQ(std::count(log.begin(), log.end(), "disconnect"), 1);

  // Without a call the preview's tracks go; the delegate is dropped.
  log.clear();
  link().setupJoinCallViaLink();
  CallManager::cleanUpJoinCallViaLink();
  pump();
  // The connection is closed before the preview's tracks are released.
  EXPECT_EQ(log, (Strings{"connect", "disconnect", "release"}));
  EXPECT_EQ(link().eventDelegate(), nullptr);

  // During a call joined by link they stay.
  log.clear();
  auto state = std::make_shared<GroupCallUtils>();
  // This mark on the current call state is what makes the cleanup hold back. The empty log shows
  // that the connection is left alone as well as the tracks, since the running call still needs
  // them.
  state->update([](auto& f) { f.isJoinedViaLink = true; });
  CallManager::shared().setGroupCallUtils(state);
  CallManager::cleanUpJoinCallViaLink();
  pump();
  EXPECT_EQ(log, Strings{});
}

}  // namespace
