// The call payloads that reach call control ("CallPayloadReceived": a VoIP push or an XMPP call
// message): a new call rings, a call that comes in during another one is answered as engaged, and
// users invited into the current call are added to it. Main queue only. The steps these lead to
// are call control's (call_flow_steps.h). Code: incoming_call_payload.cpp.
#pragma once

#include <nlohmann/json.hpp>

#include <memory>
#include <string>

namespace quorvane {

class GroupCallUtils;

namespace incomingcall {

// An object posted with "CallPayloadReceived": handled on a new, empty call state. Anything else
// is ignored.
void callPayloadNotificationReceived(const nlohmann::json& payload);

// "call_status" "CALLING": the users are recorded and named, a "MissedCall" row is written, then
// the call rings on `state` or, during another call, its room is joined to answer it as engaged
// (one such join at a time; the others wait their turn) without touching the current call's
// caller, users or group.
// A second delivery of a call already known (the room of the current call or of the one being
// answered as engaged) is dropped, as is a call without a text "room_id" or "call_mode".
// "INVITEUSERS" with an "invite" list of texts: the users join the current call when its room is
// "room_id"; otherwise dropped. Other payloads are ignored.
void handleIncomingCallPayload(const nlohmann::json& payload, const std::shared_ptr<GroupCallUtils>& state);

// One call comes twice (its XMPP message and its VoIP push), in either order, the push on the
// host's push thread while the message may be on its way to the main queue: the screen rings for
// the first only. A VoIP push of a calling call asks this before it rings the screen: true when
// the room is new to call control (the push rings it, and the call's other delivery, handled
// first or not, reports nothing more to the screen); false when the room rings already or is a
// call going on. Any thread.
bool claimScreenForVoipPush(const std::string& roomId);

// The busy join of a call refused during another call was answered: the next refused call that
// waited for it, if any, is joined now (its answer ends it as engaged in turn).
void joinNextEngagedRoom();
// The call that made the device busy ended: the refused calls still waiting are forgotten.
void dropEngagedRoomsWaiting();

}  // namespace incomingcall
}  // namespace quorvane
