// The actions the call state hands to the call service: the start of an outgoing or taken-over
// call, the switch to video and the invitation into the call in progress.
#include <chrono>

#include "calls/control/call_flow_steps.h"
#include "calls/control/call_manager_record.h"
#include "calls/state/call_participants_utilities.h"
#include "calls/control/call_floors.h"
#include "calls/state/group_call_utils.h"
#include "calls/media/vevor_web_rtc.h"
#include "calls/control/web_rtc_call_service.h"
#include "calls/media/websocket_channel.h"
#include "calls/system/realm_call_log.h"
#include "core/log_writer.h"
#include "core/text_split.h"
#include "platform/debug_print.h"
#include "platform/dispatch.h"
#include "quorvane/call_manager.h"
#include "quorvane/qor_defaults.h"

namespace quorvane {

namespace {

// Wait between asking for the call UI and starting the client on the outgoing path; an incoming
// call does not use it.
constexpr auto kClientStartDelay = std::chrono::milliseconds(300);

// The steps of a call start go to the debug print (off by default) with the room id only.
void step(const std::string& line) {
  if (qorPrintEnabled()) qorPrint("#VOIP " + line);
}

// A missing state reads "nil" and a state without a room id reads as an empty string, so the two
// can be told apart in the log.
std::string roomOf(const std::shared_ptr<GroupCallUtils>& state) {
  return state ? state->fields().mRoomId.value_or("") : "nil";
}

// The stored user list with the invited users after it, joined by "," (no empty entry).
std::string withInvited(const std::optional<std::string>& stored, const std::vector<std::string>& invited) {
  // Stored "a,b" with c invited gives "a,b,c"; with nothing stored the result is "c", and with
  // nobody invited the stored list comes back unchanged.
  const std::string added = joinText(invited, ",");
  if (!stored || stored->empty()) return added;
  return added.empty() ? *stored : *stored + "," + added;
}

}  // namespace

// Rewrites the room's row with the invited users appended, carrying over the times, type and
// callee already stored. missingState is used only when no state is stored. A given callMode
// replaces the stored one, while nullopt keeps it.
void WebRtcCallService::addInvitedToRow(const std::string& roomId, const std::vector<std::string>& invited,
                                        const std::string& missingState, const std::optional<std::string>& callMode) {
  // Read before saveRow, because every value to be kept has to be copied from this row into the
  // new one.
  const auto stored = RealmCallLog::fetch(roomId);
  saveRow({.callId = roomId,
           .fromUser = QorDefaults::myJid(),
           .toUser = stored ? stored->toUser : std::nullopt,
           .callTime = stored ? stored->callTime : 0,
           .startTime = stored ? stored->startTime : 0,
           .endTime = stored ? stored->endTime : 0,
           .callState = stored ? stored->callState.value_or(missingState) : missingState,
           .callMode = callMode.value_or(stored ? stored->callMode.value_or("") : ""),
           .userList = withInvited(stored ? stored->userList : std::nullopt, invited),
           .callType = stored ? stored->callType : std::nullopt});
}

// The state is handed over before the switch, so that whatever an action starts, including the
// delayed client start, can already find it. A null state is still set on the service, but
// CallManager is then left untouched.
void WebRtcCallService::handleAction(CallAction action, std::shared_ptr<GroupCallUtils> state) {
  setGroupCallUtils(state);
  if (state) CallManager::shared().setGroupCallUtils(state);
  LogWriter::shared().write("WebrtcCallService handle Action callAction: " + caseName(action) + ", groupcallUtils " +
                            roomOf(state));
  switch (action) {
    case CallAction::ACTION_SHOW_CALL_UI:
      return showCallUi(state);
    case CallAction::ACTION_VIDEO_CALL_CONVERSION:
      // Without a client the switch to video does nothing; without a publisher handle the offer
      // goes out with handle 0.
      if (const auto client = vevorWebRtc()) client->offerPeerConnection(channel().publisherHandleID.value_or(0), true);
      return;
    case CallAction::ACTION_INVITE_USERS:
      return inviteUsers(state);
    default:
      return;
  }
}

// Splits on direction: an incoming call only runs initWithObserver and returns, while any other
// call, including one with a null state, goes on to the outgoing steps.
void WebRtcCallService::showCallUi(const std::shared_ptr<GroupCallUtils>& state) {
  step("Step21 media call isVoip: callAction");
  CallManager::shared().setMakeConnectionsOnly(false);
  // One copy of the fields serves both the direction test and the invited list, so both see the
  // same moment of the state.
  const auto fields = state ? std::optional<GroupCallUtils::Fields>(state->fields()) : std::nullopt;
  if (fields && fields->mCallDirection == CallDirection::Incoming) {
    initWithObserver();
    step("Step22 media call isVoip: " + roomOf(state));
    return;
  }
  step("Step23 media call isVoip: " + roomOf(state));
  // The outgoing call is reported from the callback given to presentCallUI, not directly here; the
  // name is read when that callback runs.
  callflow::presentCallUI([] { CallFloors::system().reportOutgoingCall(CallManager::shared().nameString()); });
  // "MissedCall" goes in only when the row has no state yet, and nullopt leaves the stored call
  // mode as it is.
  if (fields && fields->mInvitedUsersList && !fields->mInvitedUsersList->empty()) {
    addInvitedToRow(fields->mRoomId.value_or(""), *fields->mInvitedUsersList, "MissedCall", std::nullopt);
  }
  // The lambda captures nothing and looks the service up again when it fires, so it works on the
  // state held then, not on the one passed in here.
  platform::DispatchQueue::main().asyncAfter(kClientStartDelay, [] { shared()->initWebRtcClient(); });
}

// Serves both the first ring and later additions: an empty invited list saves a new outgoing row
// from usersList, a filled one extends the existing row. Without a state or a usersList nothing
// happens, not even the ringing timer.
void WebRtcCallService::inviteUsers(const std::shared_ptr<GroupCallUtils>& state) {
  if (!state) return;
  const auto fields = state->fields();
  if (!fields.usersList) return;
  const std::string roomId = fields.mRoomId.value_or("");
  const auto invited = fields.mInvitedUsersList.value_or(std::vector<std::string>{});
  if (!invited.empty()) {
    // Adding people makes the call ONE_TO_MANY whatever mode was stored; a row without a state
    // gets an empty one here.
    addInvitedToRow(roomId, invited, "", toRaw(CallMode::ONE_TO_MANY));
  } else {
    saveNewOutgoingRow(roomId, fields.mCallerJid.value_or(""), *fields.usersList, fields.mCallMode);
  }
  CallManager::initiateRingingTimer();
  requestToFormCallingPayload();
  if (hasMediaClient() && !invited.empty()) CallParticipantsUtilities::shared().addCallUsers(invited);
  // Cleared once used, so the next action does not add the same people to the row again. The local
  // copy was taken earlier and is not affected.
  state->update([](GroupCallUtils::Fields& f) { f.mInvitedUsersList.reset(); });
  callflow::notifyCallAction(CallAction::ACTION_INVITE_USERS, "");
}

}  // namespace quorvane
