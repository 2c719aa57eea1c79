// CallManager: the four starts of a call, the invitations into the call going on, and whether a
// call is active on the device.
#include <utility>

#include "calls/control/call_flow_steps.h"
#include "calls/control/call_manager_record.h"
#include "calls/state/call_service_state.h"
#include "calls/control/call_floors.h"
#include "calls/state/call_state_lock.h"
#include "calls/state/group_call_utils.h"
#include "core/log_writer.h"
#include "platform/call_ui_host.h"
#include "platform/dispatch.h"
#include "quorvane/call_manager.h"
#include "quorvane/error.h"
#include "quorvane/qor_constants.h"

namespace quorvane {

namespace {

// ["a", "b"]: the ids as the debug log shows a list.
std::string describe(const std::vector<std::string>& ids) {
  std::string out = "[";
  // The separator goes in front of every id but the first, so an empty list gives [] and no comma
  // trails. The ids are not escaped.
  for (std::size_t i = 0; i < ids.size(); ++i) out += (i ? ", \"" : "\"") + ids[i] + "\"";
  return out + "]";
}

// One start of a call, carried by value through the queue hops and permission answers. The four
// public starts fill it by position, so the order of the fields matters: {true, false, {userId},
// nullopt, completion} is a one-to-one video call.
struct Start {
  bool video = false;
  bool group = false;
  std::vector<std::string> users;
  std::optional<std::string> groupId;
  CallManager::CallCompletion completion;
};

// Main queue. The start after the permission gate.
void placeCall(const Start& start, bool granted) {
  if (!granted) {
    callflow::notifyCallAction(CallAction::ACTION_PERMISSION_DENIED, "");
    // After the action, which reaches the host on a later turn of the main queue.
    platform::DispatchQueue::main().async([completion = start.completion] {
      if (completion)
        completion(false, QorError::unexpected(QorConstants::ErrorMessage::permissionnotgranted,
                                               ErrorCode::PERMISSION_NOT_GRANTED)
                              .description());
    });
    return;
  }
  auto& manager = CallManager::shared();
  {
    std::lock_guard lock(callStateMutex());
    // Cleared for the new call, so that a ringing time-out of an earlier one is not taken for its
    // own.
    callManagerStatics().isOutgoingRingingTimedOut = false;
  }
  auto state = manager.groupCallUtils();
  if (!state) {  // the record always holds one; kept whole anyway
    state = std::make_shared<GroupCallUtils>();
    manager.setGroupCallUtils(state);
  }
  // The completion is handed over to makeCall; from here on this function reports nothing itself.
  state->makeCall(manager.ownJID().value_or(""), start.users, start.video ? "Video" : "Audio", start.groupId,
                  start.completion);
}

// Runs wholly on the main queue: refuses when a call is going on, prepares the manager and the
// log, then asks for the permissions. placeCall finishes the start once they are answered, which
// may be much later when the user is prompted.
void startCall(Start start) {
  onMainQueue([start = std::move(start)] {
    // Checked before anything is changed, so a refused start leaves the manager's values for the
    // running call untouched and raises no permission prompt.
    if (CallManager::isOngoingCall()) {
      if (start.completion) start.completion(false, QorConstants::ErrorMessage::alreadyOnAnotherCall);
      return;
    }
    auto& manager = CallManager::shared();
    manager.setIsAudioRouted(false);
    if (start.group) {
      LogWriter::shared().write(std::string(start.video ? "Outgoing Call Group Video : " : "Outgoing Call Group Audio : ") +
                                describe(start.users));
    } else {
      platform::CallUiHost::current()->setIdleTimerDisabled(true);
      LogWriter::shared().write(std::string(start.video ? "Outgoing Call Video : " : "Outgoing Call Audio : ") +
                                start.users.front());
    }
    // A one-to-one start passes nullopt here, which clears the group id of an earlier group call.
    manager.setGroupId(start.groupId);
    if (start.video) {
      callflow::checkMicrophoneAndCameraPermission(
          [start](bool microphone, bool camera) { placeCall(start, microphone && camera); });
    } else {
      callflow::checkMicrophonePermission([start](bool granted) { placeCall(start, granted); });
    }
  });
}

void invite(const std::vector<std::string>& userIds, const CallManager::CallCompletion& onCompletion) {
  onMainQueue([userIds, onCompletion] {
    LogWriter::shared().write("Invite Users : " + describe(userIds));
    const auto state = callservicestate::current();
    if (state && state->fields().isOngoing()) {
      // Success is reported as soon as inviteUsers returns, so it means that the invitation was
      // passed on, not that anyone has answered it.
      state->inviteUsers(userIds);
      if (onCompletion) onCompletion(true, QorConstants::SuccessMessage::userInvitedSuccessfully);
    } else if (onCompletion) {
      onCompletion(false, QorConstants::ErrorMessage::notAValidCallToInvite);
    }
  });
}

}  // namespace

void CallManager::makeVoiceCall(const std::string& userId, CallCompletion onCompletion) {
  startCall({false, false, {userId}, std::nullopt, std::move(onCompletion)});
}

void CallManager::makeVideoCall(const std::string& userId, CallCompletion onCompletion) {
  startCall({true, false, {userId}, std::nullopt, std::move(onCompletion)});
}

void CallManager::makeGroupVoiceCall(const std::vector<std::string>& userIds, const std::string& groupID,
                                     CallCompletion onCompletion) {
  startCall({false, true, userIds, groupID, std::move(onCompletion)});
}

void CallManager::makeGroupVideoCall(const std::vector<std::string>& userIds, const std::string& groupID,
                                     CallCompletion onCompletion) {
  startCall({true, true, userIds, groupID, std::move(onCompletion)});
}

// Without a completion the outcome is not reported: with no call going on, the invitation is only
// logged and dropped.
void CallManager::inviteUsersToOngoingCall(const std::vector<std::string>& userIds) { invite(userIds, nullptr); }

void CallManager::inviteUsersToOngoingCall(const std::vector<std::string>& userIds, CallCompletion onCompletion) {
  invite(userIds, onCompletion);
}

// Answers from the system's calls, not from the call state that isOngoingCall reads, so the two
// may differ.
bool CallManager::checkForActiveCall() { return CallFloors::system().hasUnendedSystemCall(); }

}  // namespace quorvane
