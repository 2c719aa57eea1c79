// NotificationCommonHandler: the permission steps against a scripted permission provider and the
// removal of delivered notifications by "message_id".
#include <thread>

#include "calls/control/call_floors.h"
#include "support/call_side_recorder.h"
#include "calls/system/notification_common_handler.h"
#include "quorvane/call_manager.h"
#include "screen_fixture.h"

namespace {

using namespace quorvane;
using Pair = std::pair<bool, bool>;

// Scripted permission provider. The microphone answer comes at once from `record`, while a camera
// request is only parked in `pending`, so a test can look at the state before the user has
// decided. The two counters let a test prove that a question was, or was not, put to the host.
class ScriptedPermissions : public QorPermissionProvider {
 public:
  QorRecordPermission recordPermission() override { return record; }
  // Only `granted` answers true, so an undetermined microphone counts as a refusal here.
  void requestRecordPermission(std::function<void(bool)> answer) override { answer(record == QorRecordPermission::granted); }
  QorAuthorizationStatus videoAuthorizationStatus() override {
    ++statusAsked;
    return status;
  }
  void requestVideoAccess(std::function<void(bool)> answer) override {
    ++accessAsked;
    // The answer is stored and not run, which separates asking from being answered; a second
    // request would replace the first callback.
    pending = std::move(answer);
  }
  QorRecordPermission record = QorRecordPermission::granted;
  QorAuthorizationStatus status = QorAuthorizationStatus::authorized;
  int statusAsked = 0;
  int accessAsked = 0;
  std::function<void(bool)> pending;  // the request's answer, given by the test
};

// Stands in for the device's list of delivered notifications. It completes inside the call, so the
// removal tests can check the answer without pumping the main queue.
class Delivered : public QorDeliveredNotifications {
 public:
  void getDeliveredNotifications(std::function<void(std::vector<QorDeliveredNotification>)> completion) override {
    completion(list);
  }
  void removeDeliveredNotifications(const std::vector<std::string>& identifiers) override {
    // Identifiers are appended, so a removal made twice or in another order shows up in the
    // comparison.
    removed.insert(removed.end(), identifiers.begin(), identifiers.end());
  }
  std::vector<QorDeliveredNotification> list;
  std::vector<std::string> removed;
};

class NotificationCommonHandlerTest : public qortest::CallScreenTest {
 protected:
  void SetUp() override {
    CallScreenTest::SetUp();
    QorHost::setPermissionProvider(permissions);
  }
  void TearDown() override {
    // Both host hooks are process-wide, so they are cleared here; otherwise the next test would
    // still be asking this fixture's objects.
    QorHost::setPermissionProvider(nullptr);
    QorHost::setDeliveredNotifications(nullptr);
    CallScreenTest::TearDown();
  }
  std::shared_ptr<ScriptedPermissions> permissions = std::make_shared<ScriptedPermissions>();
};

// Each row is run against a freshly reset provider and checked in two stages: what has been
// answered when the call returns, and what has been answered after the main queue is pumped.
TEST_F(NotificationCommonHandlerTest, CameraPermissionTable) {
  struct Case {
    const char* what;
    bool mic, audioOnly;
    QorAuthorizationStatus status;
    // Empty means that no camera request is expected, so the test gives no answer; it is not the
    // same as `false`, which is the user refusing.
    std::optional<bool> userAnswer;  // the answer to a camera request
    bool statusAsked, requested;
    Pair result;
    bool atOnce;  // answered inside the call, on the calling thread
  };
  // A value cast from outside the named statuses, to hold the handler to its fallback: no request
  // is made and the result is the same as for denied, {true, false}.
  const auto odd = static_cast<QorAuthorizationStatus>(42);
  const std::vector<Case> cases = {
      {"microphone refused, video call", false, false, QorAuthorizationStatus::authorized, {}, false, false,
       {false, false}, true},
      {"microphone refused, audio call", false, true, QorAuthorizationStatus::authorized, {}, false, false,
       {false, false}, true},
      {"audio only", true, true, QorAuthorizationStatus::notDetermined, {}, false, false, {true, false}, true},
      {"authorised", true, false, QorAuthorizationStatus::authorized, {}, true, false, {true, true}, true},
      {"denied", true, false, QorAuthorizationStatus::denied, {}, true, false, {true, false}, true},
      {"restricted", true, false, QorAuthorizationStatus::restricted, {}, true, false, {true, false}, true},
      {"an unknown status", true, false, odd, {}, true, false, {true, false}, true},
      {"asked, refused", true, false, QorAuthorizationStatus::notDetermined, false, true, true, {true, false}, true},
      {"asked, granted", true, false, QorAuthorizationStatus::notDetermined, true, true, true, {true, true}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    *permissions = ScriptedPermissions{};
    // The reset assigns into the existing object, so the host keeps pointing at it. The status has
    // to be set afterwards, because the reset puts it back to authorized.
    permissions->status = c.status;
    // Answers are collected in a list, not in a single variable, so a callback that runs twice
    // fails the size checks.
    std::vector<Pair> answers;
    bool onMain = false;
    NotificationCommonHandler::checkCameraPermission(c.mic, c.audioOnly, [&](bool m, bool v) {
      answers.emplace_back(m, v);
      onMain = platform::DispatchQueue::isMainThread();
    });
    EXPECT_EQ(permissions->statusAsked > 0, c.statusAsked);
    EXPECT_EQ(permissions->accessAsked > 0, c.requested);
    if (c.userAnswer) {
      // A fatal check, because calling an empty std::function throws std::bad_function_call.
      ASSERT_TRUE(permissions->pending);
      permissions->pending(*c.userAnswer);
    }
    // For "asked, granted" nothing may have arrived yet: the size is 0 here and becomes 1 after
    // the pump. In the other rows the answer is already there, and the pump then shows that no
    // second one was queued.
    EXPECT_EQ(answers.size(), c.atOnce ? 1u : 0u);
    pump();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers.front(), c.result);
    // An answer given directly runs outside the pump, where isMainThread() is expected to be
    // false; only the queued answer runs as main queue work.
    EXPECT_EQ(onMain, !c.atOnce);
  }
}

// Calls the handler from a second thread, so a direct answer and a queued one can be told apart.
// The flag passed in comes back as the second half of the pair, and the first half is true both
// times.
TEST_F(NotificationCommonHandlerTest, GrantedCameraAnswerReachesTheMainQueue) {
  // Held by shared_ptr and captured by value, so it stays alive for a callback that runs after the
  // thread has ended.
  struct Answer {
    std::mutex mutex;
    std::vector<Pair> got;  // guarded by mutex
    bool onMain = true;     // guarded by mutex
  };
  for (bool granted : {true, false}) {
    auto answer = std::make_shared<Answer>();
    std::thread other([answer, granted] {
      NotificationCommonHandler::checkMicrophonePermission(granted, [answer](bool m, bool v) {
        std::lock_guard lock(answer->mutex);
        answer->got.emplace_back(m, v);
        answer->onMain = platform::DispatchQueue::isMainThread();
      });
    });
    // Joining first means a direct answer has already been written, so finding none for `granted`
    // shows that it is waiting on the main queue.
    other.join();
    {
      // The inner scope releases the lock before the pump. The queued callback takes the same
      // non-recursive mutex on this thread and would deadlock if it were still held.
      std::lock_guard lock(answer->mutex);
      EXPECT_EQ(answer->got.size(), granted ? 0u : 1u);
    }
    pump();
    std::lock_guard lock(answer->mutex);
    ASSERT_EQ(answer->got.size(), 1u);
    EXPECT_EQ(answer->got.front(), (Pair{true, granted}));
    EXPECT_EQ(answer->onMain, granted);
  }
}

TEST_F(NotificationCommonHandlerTest, RemovalByMessageId) {
  // Only a, b and c carry a text "message_id" in a JSON object. The others have no id, are not
  // JSON, hold a number or are an array, and must be passed over without failing the whole
  // removal.
  const std::vector<QorDeliveredNotification> shown = {
      {"a", R"({"message_id":"m1"})"},          {"b", R"({"message_id":"m1","type":"chat"})"},
      {"c", R"({"message_id":"m2"})"},          {"d", R"({"type":"call"})"},
      {"e", "not json"},                        {"f", R"({"message_id":7})"},
      {"g", R"(["message_id","m1"])"},
  };
  struct Case {
    const char* what;
    std::vector<std::string> ids;
    bool answer;
    // Expected in the order of the delivered list, not of the ids asked for: {"m2", "m1"} gives a,
    // b, c.
    std::vector<std::string> removed;
  };
  const std::vector<Case> cases = {
      {"the placeholder, none carries it", {"xx000xx"}, false, {}},
      {"an id two carry", {"m1"}, true, {"a", "b"}},
      {"two ids", {"m2", "m1"}, true, {"a", "b", "c"}},
      {"no ids", {}, false, {}},
      {"an id that is a number elsewhere", {"7"}, false, {}},
  };
  for (const auto& c : cases) {
    auto delivered = std::make_shared<Delivered>();
    delivered->list = shown;
    QorHost::setDeliveredNotifications(delivered);
    std::vector<bool> answers;
    NotificationCommonHandler::removeDeliveredNotifications(c.ids, [&](bool removed) { answers.push_back(removed); });
    // Comparing with a one-element list checks the value and also that the completion ran exactly
    // once, before the call returned.
    EXPECT_EQ(answers, std::vector<bool>{c.answer}) << c.what;
    EXPECT_EQ(delivered->removed, c.removed) << c.what;
  }

  // The outer vector counts completions and the inner optional holds what was passed, so "called
  // with nothing" differs from "not called".
  std::vector<std::optional<std::vector<QorDeliveredNotification>>> filtered;
  NotificationCommonHandler::filterNotifications(shown, std::nullopt, [&](auto r) { filtered.push_back(r); });
  ASSERT_EQ(filtered.size(), 1u);
  EXPECT_FALSE(filtered.front());

  // Handed in directly, not through the host. A missing list and an empty one must both answer
  // false and leave the center untouched.
  Delivered center;
  std::vector<bool> answers;
  NotificationCommonHandler::removeNotifications(std::nullopt, center, [&](bool r) { answers.push_back(r); });
  NotificationCommonHandler::removeNotifications(std::vector<QorDeliveredNotification>{}, center,
                                                 [&](bool r) { answers.push_back(r); });
  // The extra parentheses are needed because the macro would otherwise split its arguments at the
  // comma inside the braces.
  EXPECT_EQ(answers, (std::vector<bool>{false, false}));
  EXPECT_TRUE(center.removed.empty());
}

TEST_F(NotificationCommonHandlerTest, DefaultsAndCallControlsQuestions) {
  // Call control's questions read the host's provider.
  struct Case {
    QorRecordPermission record;
    QorAuthorizationStatus status;
    bool audio, video;
  };
  const std::vector<Case> cases = {
      {QorRecordPermission::granted, QorAuthorizationStatus::authorized, true, true},
      {QorRecordPermission::denied, QorAuthorizationStatus::denied, false, false},
      {QorRecordPermission::undetermined, QorAuthorizationStatus::notDetermined, false, false},
      {QorRecordPermission::granted, QorAuthorizationStatus::restricted, true, false},
  };
  for (const auto& c : cases) {
    permissions->record = c.record;
    permissions->status = c.status;
    EXPECT_EQ(CallManager::isAudioCallPermissionsGranted(), c.audio);
    // The last row separates the two questions: with the microphone granted and the camera
    // restricted, audio is allowed and video is not.
    EXPECT_EQ(CallManager::isVideoCallPermissionsGranted(), c.video);
  }
  // Without a host provider: granted and authorised; without a delivered list: nothing to remove.
  QorHost::setPermissionProvider(nullptr);
  EXPECT_TRUE(CallManager::isAudioCallPermissionsGranted());
  EXPECT_TRUE(CallManager::isVideoCallPermissionsGranted());
  std::vector<bool> answers;
  NotificationCommonHandler::removeDeliveredNotifications({"xx000xx"}, [&](bool r) { answers.push_back(r); });
  EXPECT_EQ(answers, std::vector<bool>{false});

  // The device's other call, as call control asks for it.
  EXPECT_FALSE(CallManager::isAlreadyOnAnotherCall());
  incomingCall();
  // The app's own ringing call does not count as another call; the answer changes only when a call
  // with a foreign id, "tel-1", is reported.
  EXPECT_FALSE(CallManager::isAlreadyOnAnotherCall());
  screen->reportDeviceCall({"tel-1", false, true, false, false});
  EXPECT_TRUE(CallManager::isAlreadyOnAnotherCall());
}

}  // namespace
