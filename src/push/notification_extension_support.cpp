// NotificationExtensionSupport: call pushes in the host's notification extension. Each step takes
// the push's own context (push_context.h); the shared instance only dispatches.
#include <charconv>
#include <memory>

#include "calls/state/call_model.h"
#include "calls/state/media_call_model.h"
#include "calls/system/call_rest_client.h"
#include "calls/system/notification_common_handler.h"
#include "calls/system/realm_call_log.h"
#include "platform/application.h"
#include "push/push_context.h"
#include "push/push_payload_reader.h"
#include "quorvane/call_log_manager.h"
#include "quorvane/call_utils.h"
#include "quorvane/notification_extension.h"
#include "quorvane/qor_defaults.h"
#include "quorvane/qor_log.h"
#include "quorvane/qor_utils_jid.h"

namespace quorvane {

namespace {

using push::PushContext;
using Context = std::shared_ptr<PushContext>;

constexpr char kTag[] = "#notification";
constexpr char kMediaCall[] = "media_call";
constexpr char kValidatePath[] = "users/calls/validateCall";
constexpr char kDefaultSound[] = "default";

// One call push: its context and the application's name given with it.
struct CallPush {
  Context context;
  std::string appName;
};
using Push = std::shared_ptr<const CallPush>;

std::string textOf(const model::Json& object, const char* key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Only a JSON true counts: a missing key, the text "true" or the number 1 all give false.
bool flagOf(const model::Json& object, const char* key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_boolean() && found->get<bool>();
}

// A call shown on the app's system call screen ("kCallKitCall", written by the app's call screen).
bool isOngoingCallAvailable() {
  // A missing value and an empty text both mean no call; any other text means one.
  const bool ongoing = !QorCallUtils::sharedInstance()->getConfigUserDefault("kCallKitCall").value_or("").empty();
  QorLog::DLog(ongoing ? "Push Ongoing Call Available. So we need to quit Call KIT UI"
                       : "Push Ongoing Call Not Available");
  return ongoing;
}

// With notification content hidden, the application's name stands in for the caller, so the alert
// does not tell who called.
std::string missedCallTitle(const Push& push, const std::string& caller) {
  return QorDefaults::hideNotificationContent() ? push->appName : caller;
}

// Records the missed call, raises the unread count, then turns the arrived content into the alert.
// The row and the count are written even when the time limit has already answered the host; in
// that case only the alert is dropped, by PushContext::finish(). Calling this twice for one push
// would therefore count the call twice.
void showMissedCallNotification(const Push& push, const std::string& title) {
  const Context& context = push->context;
  const MediaCallModel model(context->userInfo());
  // This id goes into the alert and is also the one removed below, so a second missed call for the
  // same room replaces the first alert. Calls without a room share the id "Missed Call" and
  // replace one another.
  const std::string messageId = model.roomID.value_or("Missed Call");
  std::string users;
  if (model.users) {
    // The separator goes before each user but the first: "a" and "b" give "a,b".
    for (const auto& user : *model.users) users += (users.empty() ? "" : ",") + user;
  }
  const std::string timestamp = QorCallUtils::generateTimestamp();
  double callTime = 0;
  // from_chars works on the character range without regard to the locale. A timestamp it cannot
  // read is stored as 0 rather than stopping the log entry.
  if (std::from_chars(timestamp.data(), timestamp.data() + timestamp.size(), callTime).ec != std::errc()) callTime = 0;
  CallLogManager::saveCallLog(RealmCallLog::makeCallLog(
      model.roomID, model.callerJID.value_or(""), users, callTime, 0, 0, "ios", model.callType.value_or("audio"),
      "MissedCall", model.callMode.value_or(""), users + "," + model.callerJID.value_or(""), model.groupId));
  // One more unread missed call, as call control counts its own; a later sync finds the row.
  QorDefaults::updateUnreadMissedCallCount([](std::int64_t& count) { ++count; });
  QorLog::DLog(kTag, "Push Status APNS Missed Call Alert");

  auto prepared = context->content();
  if (prepared) {
    prepared->title = title;
    prepared->body = "Missed Call";
    prepared->userInfo = {{"message_id", messageId}, {"type", kMediaCall}};
    // Both forms of the dictionary are replaced together: PushContext reads userInfoJson before
    // userInfo, so a stale JSON text would hide the new values.
    prepared->userInfoJson = model::dumpJson(model::Json{{"message_id", messageId}, {"type", kMediaCall}});
    // The alert carries the total to show, not a step: a badge of 3 now becomes 4.
    prepared->badge = platform::Application::badgeNumber() + 1;
    prepared->sound = kDefaultSound;
  }
  // The older alert with this id goes first and the new one is handed over only in the callback,
  // so the removal cannot take the new one. When something was removed, the handler waits a
  // further 1000 ms. The lambda is mutable because it moves the prepared content out of its own
  // capture.
  NotificationCommonHandler::removeDeliveredNotifications(
      {messageId}, [context, prepared = std::move(prepared)](bool removed) mutable {
        if (removed)
          context->finishAfter(PushContext::kAfterRemoval, std::move(prepared));
        else
          context->finish(std::move(prepared));
      });
}

// Declared ahead because the two functions call each other: validateCall() hands its reply to
// handleReply(), which asks again after a token renewal.
void validateCall(const Push& push, bool isCallEnded, int round);

// Turns the server's answer into what the host shows. Without an HTTP answer the push comes back
// unchanged; 401 leads to a renewal and 400 to a missed call, both settled before the general
// acceptance test because each has its own outcome. Each path must end in a finish call or in
// another request, or the host waits for the time limit.
void handleReply(const Push& push, bool isCallEnded, int round, const calls::CallRestAnswer& answer) {
  const Context& context = push->context;
  const std::string caller = MediaCallModel::callerName(context->userInfo());
  if (!answer.hasHttpAnswer()) {
    QorLog::DLog(kTag, "Push Status APNS Call API Failure");
    context->finishUnchanged();
    return;
  }
  const long status = answer.status();
  if (status == 401) {
    // The retry carries round + 1, so the first request runs as round 0 and the one after a
    // renewal as round 1. If the renewal gives up, the push comes back as it arrived.
    calls::CallRestClient::renewAfterRefusal(
        answer, round, [push, isCallEnded, round] { validateCall(push, isCallEnded, round + 1); },
        [context] { context->finishUnchanged(); });
    return;
  }
  if (status == 400) {
    QorLog::DLog(kTag, "Push Status APNS Caller Not Avail");
    showMissedCallNotification(push, missedCallTitle(push, caller));
    return;
  }
  if (!calls::CallRestClient::accepted(answer.result, true)) {
    QorLog::DLog(kTag, "Push Status APNS Call API Failure");
    context->finish(context->alert("", "Incoming Call from " + caller + " is failed",
                                   PushContext::kPlaceholderMessageId, kMediaCall));
    return;
  }
  model::Json reply;
  // Only a 200 body is parsed. After another accepted status the reply stays null, fails the
  // object test and leaves the push unchanged.
  if (status == 200) reply = model::parseJson(answer.result.response.body);
  if (!reply.is_object()) {
    context->finishUnchanged();
    return;
  }
  // A reply without a "data" object is read as an empty one: both flags are then false and the
  // push ends as a missed call, not as an error.
  model::Json data = reply.contains("data") && reply["data"].is_object() ? reply["data"] : model::Json::object();
  const bool valid = flagOf(data, "validCall");
  const bool handledElsewhere = flagOf(data, "anotherResourceHandledThisCall");
  // An incoming call needs validCall true and anotherResourceHandledThisCall false. With both true
  // the call counts as taken on another device, and it goes the missed-call way just as an invalid
  // one does.
  if (valid && !handledElsewhere) {
    QorLog::DLog(kTag, "VALIDATE API VOIP PUSH TRIGGERED");
    const std::string callType = push::PushPayloadReader::isAudioCall(context->userInfo()) ? "Audio Call" : "Video Call";
    const std::string body =
        QorDefaults::hideNotificationContent() ? "New Incoming " + callType + " " : "Incoming " + callType;
    context->finish(context->alert(caller, body, PushContext::kPlaceholderMessageId, kMediaCall));
    return;
  }
  QorLog::DLog(kTag, valid ? "VALIDATE API CARBON HANDLED" : "VALIDATE API SHOW MISSED CALL NOTIFICATION");
  showMissedCallNotification(push, missedCallTitle(push, caller));
}

// The call check; the reply on the main queue. `round` counts the token renewals of this push.
void validateCall(const Push& push, bool isCallEnded, int round) {
  QorLog::DLog(kTag, "Push Status APNS Call API HIT");
  calls::CallRestClient::shared().send(
      net::HttpMethod::post, kValidatePath, {}, push::PushPayloadReader::callCheckBody(push->context->userInfo(), QorUtils::getDeviceID()),
      [push, isCallEnded, round](calls::CallRestAnswer answer) { handleReply(push, isCallEnded, round, answer); });
}

// Goes on to the server check once the needed devices are allowed: an audio call needs the
// microphone alone, a video call both. Any refusal ends the flow here with an alert, and the
// server is not asked.
void handlePermissionResult(const Push& push, bool micGranted, bool cameraGranted, bool audioOnly) {
  if (micGranted && (audioOnly || cameraGranted)) return validateCall(push, false, 0);
  QorLog::DLog(kTag, micGranted ? "Push Status APNS Camera disabled" : "Push Status APNS Microphone disabled");
  // The microphone is named first: with both refused the alert speaks of the microphone, and of
  // the camera only when the microphone is granted.
  const std::string device = micGranted ? "Camera" : "Microphone";
  const std::string body = device + " " + "Permisson Denied. " +
                           " is attempting to call you. To answer, check and update your" + " " + device +
                           " permission";
  push->context->finish(
      push->context->alert("Incoming Call Access Denied", body, PushContext::kPlaceholderMessageId, kMediaCall));
}

// Handles a "call" push: settles the device permissions first and asks the server afterwards.
// Missing content, a dictionary that gives no model and an ended call all return the push
// unchanged.
void handleCallNotification(const Push& push) {
  const Context& context = push->context;
  const auto model = CallModel::make(context->userInfo());
  if (!context->content() || !model) {
    context->finishUnchanged();
    return;
  }
  const bool audioOnly = model->callType == "audio";
  if (model->callStatus == "ENDED") {
    QorLog::DLog(kTag, "Push Status APNS End call");
    isOngoingCallAvailable();
    context->finishUnchanged();
    return;
  }
  // Holds the push by value, since a permission request may answer after this function has
  // returned. Its arguments are microphone first, camera second; swapping them would name the
  // wrong device in the alert.
  auto result = [push, audioOnly](bool mic, bool camera) { handlePermissionResult(push, mic, camera, audioOnly); };
  const auto permissions = NotificationCommonHandler::permissionProvider();
  switch (permissions->recordPermission()) {
    case QorRecordPermission::denied:
      // A refused microphone settles the matter for audio and video alike, so the camera's status
      // is not read.
      return result(false, false);
    case QorRecordPermission::granted:
      if (audioOnly) return validateCall(push, false, 0);
      switch (permissions->videoAuthorizationStatus()) {
        case QorAuthorizationStatus::authorized:
          return result(true, true);
        case QorAuthorizationStatus::denied:
        case QorAuthorizationStatus::restricted:
          return result(true, false);
        case QorAuthorizationStatus::notDetermined:
          // The camera's answer is passed on to the microphone check together with result, which
          // carries the flow further.
          return permissions->requestVideoAccess(
              [result](bool granted) { NotificationCommonHandler::checkMicrophonePermission(granted, result); });
      }
      break;
    case QorRecordPermission::undetermined:
      return permissions->requestRecordPermission([result, audioOnly](bool granted) {
        NotificationCommonHandler::checkCameraPermission(granted, audioOnly, result);
      });
  }
  context->finishUnchanged();  // a permission value this flow does not know
}

// Handles a "media_call" push. Unlike a "call" push it looks at no device permission: apart from
// "INVITEUSERS", which comes back unchanged, the server's answer decides what is shown.
void handleMediaCallNotification(const Push& push) {
  const Context& context = push->context;
  if (!context->content()) {
    context->finishUnchanged();
    return;
  }
  const MediaCallModel model(context->userInfo());
  if (model.callStatus == "INVITEUSERS") {
    context->finishUnchanged();
    return;
  }
  if (model.callStatus == "ENDED") {
    validateCall(push, true, 0);
    // An ended call during another call on the app's screen changes nothing beyond the reply.
    isOngoingCallAvailable();
    return;
  }
  validateCall(push, false, 0);
}

// The sign-in test comes before the type is read, so without a user even a push of another type
// becomes the "Invalid Message" alert. With a user, a type other than the two call types comes
// back unchanged.
void processPush(const Push& push, bool removedPlaceholder) {
  const Context& context = push->context;
  if (QorDefaults::myJid().empty()) return context->finishNotLoggedIn(removedPlaceholder);
  const std::string type = textOf(context->userInfo(), "type");
  if (type == "call") {
    QorLog::DLog(kTag, "Push Status APNS Call message");
    return handleCallNotification(push);
  }
  if (type == kMediaCall) {
    QorLog::DLog(kTag, "Push Status APNS Media Call message");
    return handleMediaCallNotification(push);
  }
  context->finishUnchanged();
}

}  // namespace

NotificationExtensionSupport& NotificationExtensionSupport::shared() {
  static NotificationExtensionSupport* instance = new NotificationExtensionSupport();  // lives for the process
  return *instance;
}

// The time limit starts before the old placeholder alert is removed, so that the wait for the
// removal counts against it. The flow itself runs in the removal's callback, because the alerts it
// builds carry the same placeholder id and would otherwise be open to removal themselves. The
// shared push keeps the context and the name alive through all later callbacks.
void NotificationExtensionSupport::didReceiveNotificationRequest(std::optional<QorLocalNotification> content,
                                                                 const std::string& appName,
                                                                 NotificationContentHandler onCompletion,
                                                                 std::chrono::milliseconds timeLimit) {
  auto push = std::make_shared<const CallPush>(
      CallPush{PushContext::start(std::move(content), std::move(onCompletion), timeLimit), appName});
  NotificationCommonHandler::removeDeliveredNotifications(
      {PushContext::kPlaceholderMessageId}, [push](bool removed) { processPush(push, removed); });
}

}  // namespace quorvane
