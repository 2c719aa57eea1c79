// What call control keeps beside CallManager's record and static properties (whose fields the
// bottom floor holds: calls/state/call_manager_state.h), shared by the files of call_manager*.cpp.
// Every field is guarded by callStateMutex().
#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "calls/signalling/call_control.h"
#include "calls/state/call_manager_state.h"
#include "calls/state/group_call_utils.h"
#include "platform/dispatch.h"
#include "quorvane/call_manager.h"

namespace quorvane {

// What the record keeps beside its fields, which the bottom floor holds (CallManagerState).
struct CallManager::Record {
  CallControl callControlManager;  // keeps no state
  std::shared_ptr<platform::Timer> ringingTimer;
};

// Call control's own flags between calls (made before the shared instance, so kept apart from it).
struct CallManagerStatics {
  // Set by the ringing time-out of an unanswered call; cleared when the call ends (the outgoing
  // one also before every outgoing start).
  bool isOutgoingRingingTimedOut = false;
  bool isIncomingRingingTimedOut = false;
  // The ringing time-out of an answered call whose media is not up yet gave the media one more
  // ringing time; cleared with the flags above when a call starts.
  bool mediaWaitExtended = false;
  // The room of the call callDidFailed() tore down last (a second end action for it does nothing).
  std::optional<std::string> endedRoomId;
  // The room of the latest incoming call that rang, and whether its VoIP push rang the call screen
  // (its XMPP delivery then reports nothing more to the screen); see incoming_call_payload.h.
  std::optional<std::string> ringingRoomId;
  bool ringingRoomByPush = false;
  // Calls that came in during another call while the busy join of an earlier one (tempRoomId)
  // awaited its answer: joined one after the other, each answered "ENGAGED" (room, group call).
  std::deque<std::pair<std::string, bool>> engagedRoomsWaiting;
};
CallManagerStatics& callManagerStatics();

// The call-server flows themselves (CallManager::connectCallServers and disconnectCallServers
// queue them); main queue only.
void connectCallServersOnMainQueue();
void disconnectCallServersOnMainQueue();

// The call service's call as the steps that answer, end and report a call read it.
struct ServiceCallSnapshot {
  std::shared_ptr<GroupCallUtils> state;  // none between calls
  GroupCallUtils::Fields fields;          // the state's fields (initial values without one)
  std::string roomId() const { return state ? fields.mRoomId.value_or("") : ""; }
  // "audio", "video", or "" without a type (the call-control messages).
  std::string messageCallType() const;
  // "audio" for an audio call, "video" otherwise (the call-log rows).
  std::string logCallType() const { return state && fields.mCallType == CallType::Audio ? "audio" : "video"; }
};
ServiceCallSnapshot serviceCallSnapshot();

// QorCallUtils::generateTimestamp() read as a number (0 when it is not one).
double callTimestampNow();

// Sends one call-control message about the own user: from the own socket id, as the own JID
// (each "" when unknown). `send` is one of CallControl's senders.
using CallControlSender = void (CallControl::*)(const std::string& from, const std::string& callType,
                                                const std::string& roomId, const std::string& userJid) const;
void sendOwnCallMessage(CallControlSender send, const std::string& callType, const std::string& roomId);

}  // namespace quorvane
