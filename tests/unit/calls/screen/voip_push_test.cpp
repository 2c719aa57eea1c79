// VOIPManager::processPayload: what each push shows on the call screen, which placeholder alerts
// it removes and what it posts to call control.
#include <nlohmann/json.hpp>

#include <functional>
#include <thread>

#include "calls/control/call_manager_screen_delegate.h"
#include "platform/host_interfaces.h"
#include "platform/notification_center.h"
#include "quorvane/delivered_notifications.h"
#include "quorvane/voip_manager.h"
#include "screen_fixture.h"
#include "xmpp/xmpp_message_manager.h"

namespace {

using namespace quorvane;
using Json = nlohmann::json;

// Delivered alerts with message ids; records the identifiers removed.
class RecordingDelivered : public QorDeliveredNotifications {
 public:
  void getDeliveredNotifications(std::function<void(std::vector<QorDeliveredNotification>)> completion) override {
    std::vector<QorDeliveredNotification> list;
    {
      std::lock_guard lock(mutex);
      list = delivered;
    }
    // The completion runs on a copy, after the lock is released. It may call
    // removeDeliveredNotifications, which takes the same non-recursive mutex.
    completion(list);
  }
  void removeDeliveredNotifications(const std::vector<std::string>& identifiers) override {
    std::lock_guard lock(mutex);
    removed.insert(removed.end(), identifiers.begin(), identifiers.end());
  }
  // Needed because one test processes its push on a second thread, which reads and removes alerts
  // from there.
  std::mutex mutex;
  std::vector<QorDeliveredNotification> delivered;  // guarded by mutex
  std::vector<std::string> removed;                 // guarded by mutex
};

// Runs pushes against the headless screen and records three effects: the calls shown, the alerts
// removed and the call payloads posted. Name, socket id and delegate live in shared objects, so
// SetUp puts them into a known state and each table loop clears up after its rows.
class VoipPushTest : public qortest::CallScreenTest {
 protected:
  void SetUp() override {
    CallScreenTest::SetUp();
    QorHost::setDeliveredNotifications(delivered);
    // n1 carries the bare placeholder id, n2 and n3 the placeholder followed by a room id, n4 an
    // ordinary id and n5 none. A push for ROOM1 may therefore take n1 and n2 but must leave n3, n4
    // and n5.
    delivered->delivered = {
        {"n1", R"({"message_id":"xx000xx","type":"call"})"}, {"n2", R"({"message_id":"xx000xxROOM1"})"},
        {"n3", R"({"message_id":"xx000xxROOM2"})"},          {"n4", R"({"message_id":"m-17"})"},
        {"n5", R"({"type":"call"})"},
    };
    QorDefaults::setMyJid("bob@chat.example");
    QorDefaults::setHideNotificationContent(false);
    QorDefaults::setAppName("Chatter");
    CallManager::shared().setNameString("");
    CallManager::shared().setOwnSocketId(std::nullopt);
    // Drops the delegate that the base fixture installed, so that a test can see a push put call
    // control's delegate in place by itself.
    CallKitManager::shared().setDelegate(nullptr);
    // The observer captures the shared list by value and not the fixture. A notification whose
    // object is not a call payload is ignored.
    token = platform::NotificationCenter::defaultCenter().addObserver(
        kCallPayloadReceived, [p = posted](const platform::Notification& n) {
          if (const auto* j = n.objectAs<CallPayloadJson>()) p->push_back(*j);
        });
  }
  void TearDown() override {
    // Removed before the base TearDown, whose pump may still run queued work that would otherwise
    // be recorded here.
    platform::NotificationCenter::defaultCenter().removeObserver(token);
    QorHost::setDeliveredNotifications(nullptr);
    QorDefaults::setMyJid("");
    CallManager::shared().setNameString("");
    CallManager::shared().setOwnSocketId(std::nullopt);
    CallScreenTest::TearDown();
  }

  // The calls on the screen with what they show: "<handle>" or "<handle> video".
  std::vector<std::string> shown() {
    std::vector<std::string> out;
    for (const auto& call : screen->calls()) {
      const auto u = screen->shownUpdate(call.uuid);
      // Calls with no update or no handle are skipped, which is why a telephone call reported by
      // the device does not appear in the result.
      if (!u || !u->remoteHandle) continue;
      out.push_back(u->remoteHandle->value + (u->hasVideo ? " video" : ""));
    }
    return out;
  }
  std::vector<std::string> removed() {
    // Returns a copy made under the lock, so callers can compare it without holding the mutex.
    std::lock_guard lock(delivered->mutex);
    return delivered->removed;
  }

  std::shared_ptr<RecordingDelivered> delivered = std::make_shared<RecordingDelivered>();
  // Has no mutex of its own: the one test that posts from another thread joins that thread before
  // reading this.
  std::shared_ptr<std::vector<Json>> posted = std::make_shared<std::vector<Json>>();
  platform::ObserverToken token{};
};

using Strings = std::vector<std::string>;

// Each row starts from the full push, changes one or two things and states all the effects:
// handles shown, payload posted, name kept by call control and alerts removed.
TEST_F(VoipPushTest, MediaCallPushes) {
  const Json full = {{"type", "media_call"},   {"aps", {{"alert", "Alice: incoming video call"}}},
                     {"room_id", "ROOM1"},     {"call_status", "CALLING"},
                     {"call_type", "video"},   {"call_mode", "onetoone"},
                     {"group_id", ""},         {"users", "alice@chat.example"},
                     {"inviteusers", "carol@chat.example"},
                     {"caller_id", "alice@chat.example"}, {"call_time", "1700000000000000"}};
  // What call control receives differs from the push: "users" becomes an array, "caller_id"
  // becomes "Jid" and "isVoip" is added, while "type", "aps" and "call_time" are left out.
  const Json fullPosted = {{"call_status", "CALLING"}, {"room_id", "ROOM1"},
                           {"call_type", "video"},     {"call_mode", "onetoone"},
                           {"group_id", ""},           {"users", {"alice@chat.example"}},
                           {"Jid", "alice@chat.example"}, {"isVoip", true},
                           {"inviteusers", "carol@chat.example"}};
  const Json bare = {{"type", "media_call"}};
  // Missing text fields are posted as empty texts and "users" as an empty array, but "inviteusers"
  // is left out altogether when the push has none.
  const Json barePosted = {{"call_status", ""}, {"room_id", ""}, {"call_type", ""}, {"call_mode", ""},
                           {"group_id", ""},    {"users", Json::array()}, {"Jid", ""}, {"isVoip", true}};
  struct Case {
    const char* what;
    Json payload;
    std::string nameBefore;  // CallManager's nameString before the push
    bool hide;
    std::optional<std::string> socket;
    Strings shown;
    std::string nameAfter;
    // Empty means that nothing may be posted at all, as for an ended call while the signalling
    // connection is up.
    std::optional<Json> posted;
    Strings removed;
  };
  // Takes the JSON by value, so the shared `full` and `fullPosted` stay unchanged. A null value
  // erases the key; the rows pass nullptr for that.
  auto with = [](Json j, const std::string& key, Json value) {
    if (value.is_null())
      j.erase(key);
    else
      j[key] = std::move(value);
    return j;
  };
  // The name is the alert up to its colon: "Alice: incoming video call" gives "Alice". Hiding the
  // content changes only the handle on the screen, to "Chatter", while call control still gets
  // "Alice". A name that is already known is kept by call control even though the screen shows the
  // one from the alert.
  const std::vector<Case> cases = {
      {"a full push", full, "", false, std::nullopt, {"Alice video"}, "Alice", fullPosted, {"n1", "n2"}},
      {"a name already known", full, "Alice Liddell", false, std::nullopt, {"Alice video"}, "Alice Liddell",
       fullPosted, {"n1", "n2"}},
      {"content hidden", full, "", true, std::nullopt, {"Chatter video"}, "Alice", fullPosted, {"n1", "n2"}},
      {"an alert without a colon", with(with(full, "aps", {{"alert", "Alice"}}), "call_type", "audio"), "", false,
       std::nullopt, {"Alice"}, "Alice", with(fullPosted, "call_type", "audio"), {"n1", "n2"}},
      {"no aps", with(full, "aps", nullptr), "", false, std::nullopt, {" video"}, "", fullPosted, {"n1", "n2"}},
      {"an alert that is not a text", with(full, "aps", {{"alert", 7}}), "", false, std::nullopt, {" video"}, "",
       fullPosted, {"n1", "n2"}},
      {"no invited users", with(full, "inviteusers", nullptr), "", false, std::nullopt, {"Alice video"}, "Alice",
       with(fullPosted, "inviteusers", nullptr), {"n1", "n2"}},
      {"nothing but the type", bare, "", false, std::nullopt, {""}, "", barePosted, {"n1"}},
      {"ended, no signalling connection", with(full, "call_status", "ENDED"), "", false, std::nullopt, {}, "Alice",
       with(fullPosted, "call_status", "ENDED"), {"n1", "n2"}},
      {"ended while the signalling connection is up", with(full, "call_status", "ENDED"), "", false,
       std::string("socket-1"), {}, "Alice", std::nullopt, {"n1", "n2"}},
      {"calling while the signalling connection is up", full, "", false, std::string("socket-1"), {"Alice video"},
       "Alice", fullPosted, {"n1", "n2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Name, socket and hiding are set anew for each row, because a push can change the name and a
    // row may have left a socket id behind.
    CallManager::shared().setNameString(c.nameBefore);
    CallManager::shared().setOwnSocketId(c.socket);
    QorDefaults::setHideNotificationContent(c.hide);
    VOIPManager::sharedInstance().processPayload(c.payload.dump());
    // Reported and posted before processPayload returns.
    EXPECT_EQ(shown(), c.shown);
    // Fatal, because front() on an empty vector is undefined behaviour.
    ASSERT_EQ(posted->size(), c.posted ? 1u : 0u);
    if (c.posted) {
      EXPECT_EQ(posted->front(), *c.posted);
    }
    EXPECT_EQ(CallManager::shared().nameString(), c.nameAfter);
    EXPECT_EQ(removed(), c.removed);
    if (!c.shown.empty()) {
      // SetUp left no delegate, so the first row that shows a call proves that a push sets it.
      EXPECT_EQ(CallKitManager::shared().delegate(), qortest::callside::screenDelegate());  // call control, seen by the recorder
    }
    // Next case on a clean screen, call control knowing no call.
    pump();
    // The rows share ROOM1, and a room that call control already knows would keep the next push
    // off the screen. The pump comes first, so work queued by this push runs before the reset and
    // not after it.
    qortest::CallManagerTest::resetCallState();
    posted->clear();
    // Reports each remaining call as ended under its own id, so the next row's shown() starts
    // empty.
    for (const auto& call : screen->calls()) screen->reportDeviceCall({call.uuid, false, false, true, false});
    pump();
    std::lock_guard lock(delivered->mutex);
    // Removals accumulate, so without this the next row would find n1 and n2 twice.
    delivered->removed.clear();
  }
}

// The XMPP message and the VoIP push of one call both reach the device: the push rings the screen
// only when call control does not know the call yet; it still posts the call, which call control
// drops as a second delivery.
TEST_F(VoipPushTest, APushOfACallThatRingsAlreadyShowsNothing) {
  // The push and the XMPP message describe the same call. They agree on the room, but one names
  // the caller in "caller_id" and the other in "Jid".
  const Json push = {{"type", "media_call"},       {"aps", {{"alert", "Alice: call"}}}, {"room_id", "ROOM1"},
                     {"call_status", "CALLING"},  {"call_mode", "onetoone"},            {"call_type", "audio"},
                     {"caller_id", "alice@chat.example"}};
  const Json xmpp = {{"call_status", "CALLING"}, {"room_id", "ROOM1"}, {"call_mode", "onetoone"},
                     {"call_type", "audio"},     {"Jid", "alice@chat.example"}};
  struct Case {
    const char* what;
    // Brings call control into the state under test; it runs after the reset and before the push
    // whose effect is checked.
    std::function<void()> before;
    Strings shown;  // after the push
  };
  // Posts the payload the way a message does and pumps, so call control has taken the call in
  // before the push arrives.
  const auto deliver = [](const Json& payload) {
    platform::NotificationCenter::defaultCenter().post(kCallPayloadReceived, payload);
    pump();
  };
  // The match is by room. ROOM1 already known, or set as the temporary room, keeps the push
  // silent, while a call in ROOM0 does not. After the same push twice the single "Alice" comes
  // from the first one; a second entry would mean it rang twice.
  const std::vector<Case> cases = {
      {"its XMPP message came first", [&] { deliver(xmpp); }, {}},
      {"the same push came first", [&] { VOIPManager::sharedInstance().processPayload(push.dump()); }, {"Alice"}},
      {"the call being answered as engaged", [] { CallManager::shared().setTempRoomId("ROOM1"); }, {}},
      {"the XMPP message of another call came first",
       [&] {
         Json other = xmpp;
         other["room_id"] = "ROOM0";
         deliver(other);
       },
       {"Alice"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    qortest::CallManagerTest::resetCallState();
    c.before();
    // Cleared after before(), because the observer also records what that step posted; the count
    // below must cover this push alone.
    posted->clear();
    VOIPManager::sharedInstance().processPayload(push.dump());
    EXPECT_EQ(shown(), c.shown);
    ASSERT_EQ(posted->size(), 1u);
    EXPECT_EQ(posted->front().value("room_id", ""), "ROOM1");
    pump();
    for (const auto& call : screen->calls()) screen->reportDeviceCall({call.uuid, false, false, true, false});
    pump();
  }
  // Call control is shared by all tests, so the state left by the last row is reset as well.
  qortest::CallManagerTest::resetCallState();
}

// Pushes of type "call" show the "callId" as the handle and post nothing to call control. They
// name no room, so of the alerts only n1 goes, and a push without a usable callId removes nothing
// either.
TEST_F(VoipPushTest, CallPushes) {
  struct Case {
    const char* what;
    std::string payload;
    bool callOnDevice;
    bool hide;
    Strings shown;
    Strings removed;
  };
  const std::vector<Case> cases = {
      {"shown with the caller", R"({"type":"call","callId":"alice@chat.example"})", false, false,
       {"alice@chat.example"}, {"n1"}},
      {"content hidden", R"({"type":"call","callId":"alice@chat.example"})", false, true, {"Chatter"}, {"n1"}},
      {"a call on the device", R"({"type":"call","callId":"alice@chat.example"})", true, false, {"tel"}, {"n1"}},
      {"no callId", R"({"type":"call"})", false, false, {}, {}},
      {"a callId that is not a text", R"({"type":"call","callId":5})", false, false, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QorDefaults::setHideNotificationContent(c.hide);
    // Puts a telephone call on the device first. The push then shows nothing, yet the placeholder
    // alert is still removed.
    if (c.callOnDevice) screen->reportDeviceCall({"tel-1", false, true, false, false});
    VOIPManager::sharedInstance().processPayload(c.payload);
    Strings now = shown();
    // The marker is added by the test itself, so the expected {"tel"} really means that shown()
    // was empty.
    if (c.callOnDevice) now.insert(now.begin(), "tel");  // the telephone call shows nothing of ours
    EXPECT_EQ(now, c.shown);
    EXPECT_EQ(removed(), c.removed);
    // Checked before the pump, while the removals and the screen have already changed inside
    // processPayload.
    EXPECT_TRUE(posted->empty());
    pump();
    for (const auto& call : screen->calls()) screen->reportDeviceCall({call.uuid, false, false, true, false});
    pump();
    std::lock_guard lock(delivered->mutex);
    delivered->removed.clear();
  }
}

// Each row must leave no trace in any of four places: the screen, the posted payloads, the
// delivered alerts and call control's name. The name is included because a media push that was
// accepted would have set "Alice".
TEST_F(VoipPushTest, DroppedPushes) {
  const Json media = {{"type", "media_call"}, {"aps", {{"alert", "Alice: call"}}}, {"room_id", "ROOM1"}};
  struct Case {
    const char* what;
    bool loggedIn;
    std::string payload;
  };
  // The nested row is well-formed JSON with a valid type and room; only its 100 arrays inside one
  // another cause it to be dropped.
  const std::vector<Case> cases = {
      {"not logged in, media call", false, media.dump()},
      {"not logged in, call", false, R"({"type":"call","callId":"alice@chat.example"})"},
      {"not JSON", true, "{\"type\":"},
      {"not an object", true, R"(["media_call"])"},
      {"nested deeper than any payload", true,
       R"({"type":"media_call","room_id":"ROOM1","x":)" + std::string(100, '[') + std::string(100, ']') + "}"},
      {"no type", true, R"({"callId":"alice@chat.example"})"},
      {"a type that is not a text", true, R"({"type":1})"},
      {"another type", true, R"({"type":"chat","callId":"alice@chat.example"})"},
  };
  for (const auto& c : cases) {
    QorDefaults::setMyJid(c.loggedIn ? "bob@chat.example" : "");
    VOIPManager::sharedInstance().processPayload(c.payload);
    // Pumps before checking, so a call that was merely queued for later would be caught too.
    pump();
    EXPECT_TRUE(screen->calls().empty()) << c.what;
    EXPECT_TRUE(posted->empty()) << c.what;
    EXPECT_TRUE(removed().empty()) << c.what;
    EXPECT_EQ(CallManager::shared().nameString(), "") << c.what;
  }
}

// The host's push thread hands the push in; the answer of the user on the screen reaches call
// control on the main queue.
TEST_F(VoipPushTest, PushFromTheHostsThreadThenAnswer) {
  const Json push = {{"type", "media_call"}, {"aps", {{"alert", "Alice: call"}}}, {"room_id", "ROOM1"},
                     {"call_status", "CALLING"}, {"caller_id", "alice@chat.example"}};
  // The text is moved into the lambda as its own copy, so the thread uses nothing from the test's
  // stack.
  std::thread pushThread([text = push.dump()] { VOIPManager::sharedInstance().processPayload(text); });
  pushThread.join();
  // Checked before any pump: the call is on the screen and posted as soon as the push thread is
  // done, without waiting for the main queue.
  ASSERT_EQ(shown(), Strings{"Alice"});
  ASSERT_EQ(posted->size(), 1u);
  pump();
  // Discards what was recorded while the call came in, so the list below holds only what the
  // answer caused.
  seams->take();
  EXPECT_TRUE(screen->answer(CallKitManager::shared().uuid()));
  pump();
  // The order matters: the audio session is enabled before call control learns of the answer, and
  // rerouting and reading the input follow.
  EXPECT_EQ(seams->take(), (Strings{"AudioManager.enableAudioSession", "CallManager.callDidAnswered",
                                    "AudioManager.autoReRoute", "AudioManager.getCurrentAudioInput"}));
}

TEST_F(VoipPushTest, HostMayReplaceTheSharedInstance) {
  struct Counting : VOIPManager {
    void processPayload(const std::string& payload) override {
      ++count;
      // Passes on to the base version, so the push still has its normal effect; the single call on
      // the screen below confirms it.
      VOIPManager::processPayload(payload);
    }
    int count = 0;
  };
  auto mine = std::make_shared<Counting>();
  VOIPManager::setSharedInstance(mine);
  VOIPManager::sharedInstance().processPayload(R"({"type":"call","callId":"alice@chat.example"})");
  EXPECT_EQ(mine->count, 1);
  EXPECT_EQ(screen->calls().size(), 1u);
  VOIPManager::setSharedInstance(nullptr);
  // `mine` is still alive here, so its address cannot have been reused and a different address
  // proves that the replacement is gone.
  EXPECT_NE(&VOIPManager::sharedInstance(), mine.get());
}

}  // namespace
