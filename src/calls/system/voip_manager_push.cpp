// VOIPManager::processPayload: VoIP pushes to the call screen and to call control.
#include "calls/state/call_model.h"
#include "calls/state/call_side_events.h"
#include "calls/state/media_call_model.h"
#include "calls/system/call_kit_manager.h"
#include "calls/system/notification_common_handler.h"
#include "model/json_object_text.h"
#include "platform/notification_center.h"
#include "calls/state/call_manager_state.h"
#include "quorvane/qor_defaults.h"
#include "quorvane/qor_log.h"
#include "quorvane/voip_manager.h"
#include "xmpp/xmpp_message_manager.h"

namespace quorvane {

namespace {

constexpr char kTag[] = "#voip";
// The message id of the placeholder alerts the host's notification extension shows for a call.
constexpr char kPlaceholderMessageId[] = "xx000xx";

// What the call screen shows for the caller.
std::string screenHandle(const std::string& name) {
  // With notification content hidden, the app's name stands in for the caller.
  return QorDefaults::hideNotificationContent() ? QorDefaults::appName() : name;
}

void removePlaceholders(std::vector<std::string> messageIds) {
  NotificationCommonHandler::removeDeliveredNotifications(std::move(messageIds), [](bool) {});
}

void reportIncoming(const std::string& handle, bool hasVideo) {
  auto& screen = CallKitManager::shared();
  // The delegate is set before the report, so it is in place when the screen starts to deliver
  // events for the new call.
  screen.setDelegate(callSideEvents().callScreenDelegate());
  screen.reportIncomingCall(handle, hasVideo, [](QorCallScreenError error) {
    if (error) QorLog::DLog(kTag, "incoming call not shown: " + *error);
  });
}

void handleCallForCallModel(const CallModel& model) {
  QorLog::DLog("STEP CALL MESSAGE RECEIVED");
  // The id is the placeholder prefix followed by the call id: call "r1" removes "xx000xxr1". This
  // happens before the check for another call, so the alert is removed even when the push is not
  // shown.
  removePlaceholders({kPlaceholderMessageId + model.callID});
  QorLog::DLog("Push Status VOIP Reporting call to CallKit");
  if (!CallKitManager::shared().calls().empty()) {
    QorLog::DLog(kTag, "call push not shown: the device has a call");
    return;
  }
  reportIncoming(screenHandle(model.callerJID), model.callType == "video");
}

// Posts "CallPayloadReceived" with the media call, synchronously.
void didReceiveMediaCall(const MediaCallModel& model) {
  // Absent fields are posted as "" or an empty list, so observers find these keys every time;
  // "inviteusers" is the exception and is left out when absent.
  CallPayloadJson payload = CallPayloadJson::object();
  payload["call_status"] = model.callStatus.value_or("");
  payload["room_id"] = model.roomID.value_or("");
  payload["call_type"] = model.callType.value_or("");
  payload["call_mode"] = model.callMode.value_or("");
  payload["group_id"] = model.groupId.value_or("");
  payload["users"] = model.users.value_or(std::vector<std::string>{});
  payload["Jid"] = model.callerJID.value_or("");
  payload["isVoip"] = true;
  if (model.inviteUsers) payload["inviteusers"] = *model.inviteUsers;
  platform::NotificationCenter::defaultCenter().post(kCallPayloadReceived, std::move(payload));
}

void handleMediaCall(const MediaCallModel& model, const std::string& name) {
  // Media calls may have either the bare placeholder id or the one with the room id; without a
  // room both entries are the same.
  removePlaceholders({kPlaceholderMessageId, kPlaceholderMessageId + model.roomID.value_or("")});
  // An absent status compares unequal, so such a push is treated as a call that is still ringing.
  const bool ended = model.callStatus == "ENDED";
  const std::string room = model.roomID.value_or("");
  // A call that is over is not rung on the screen, nor one whose XMPP message rang it already;
  // call control still hears of both.
  if (ended)
    CallKitManager::shared().setDelegate(callSideEvents().callScreenDelegate());
  else if (room.empty() || callSideEvents().claimScreenForVoipPush(room))
    reportIncoming(screenHandle(name), model.callType == "video");
  else
    QorLog::DLog(kTag, "call push not shown: its call rings already or is going on");
  // An ended call is posted only while there is no own socket id; any other status is posted
  // regardless.
  if (ended && CallManagerState::shared().ownSocketId()) return;
  didReceiveMediaCall(model);
}

}  // namespace

// Handles one push by its "type": "call" goes to the call screen alone, "media_call" also to call
// control through the posted notification. Without a stored JID, a JSON object or a text "type" it
// returns early, and an unknown type does nothing.
void VOIPManager::processPayload(const std::string& payloadJson) {
  if (QorDefaults::myJid().empty()) {
    QorLog::DLog("#voip Push Status VOIP Not Logged IN");
    return;
  }
  const auto payload = model::parseJsonObject(payloadJson);
  if (!payload) {
    QorLog::DLog(kTag, "push dropped: the payload is not a JSON object");
    return;
  }
  QorLog::DLog("#voip processPayload");
  const auto type = payload->find("type");
  if (type == payload->end() || !type->is_string()) return;
  if (*type == "call") {
    const auto model = CallModel::make(*payload);
    if (!model) {
      QorLog::DLog(kTag, "call push dropped: no text callId");
      return;
    }
    QorLog::DLog("#voip Push Status VOIP Call MESSAGE RECEIVED");
    handleCallForCallModel(*model);
  } else if (*type == "media_call") {
    const MediaCallModel model(*payload);
    QorLog::DLog("#voip Push Status APNS Call message");
    const std::string name = MediaCallModel::callerName(*payload);
    auto& manager = CallManagerState::shared();
    // A name that is already set is kept. It has to be stored before handleMediaCall(), whose
    // notification is posted synchronously, so that observers can already read it.
    if (manager.nameString().empty()) manager.setNameString(name);
    handleMediaCall(model, name);
  }
}

}  // namespace quorvane
