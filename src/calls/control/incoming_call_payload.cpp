#include "calls/control/incoming_call_payload.h"

#include <algorithm>
#include <mutex>

#include "calls/control/call_flow_steps.h"
#include "calls/control/call_manager_record.h"
#include "calls/state/call_participants_utilities.h"
#include "calls/state/call_service_state.h"
#include "calls/control/call_floors.h"
#include "calls/state/call_state_lock.h"
#include "calls/state/payload_texts.h"
#include "calls/state/group_call_utils.h"
#include "calls/system/realm_call_log.h"
#include "core/log_writer.h"
#include "core/text_split.h"
#include "platform/debug_print.h"
#include "platform/system_log.h"
#include "quorvane/call_log_manager.h"
#include "quorvane/call_manager.h"

namespace quorvane::incomingcall {

namespace {

constexpr char kCalling[] = "CALLING";
constexpr char kInviteUsers[] = "INVITEUSERS";

std::optional<std::string> textAt(const nlohmann::json& payload, const char* key) {
  const auto it = payload.find(key);
  if (it == payload.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

using payloadtexts::textsAt;

// The users text: one "users" element as it is ("" when not a text), several joined with ",";
// then the "invite" elements (texts only), after a "," when there are users.
std::string usersText(const nlohmann::json& payload) {
  std::string text;
  const auto users = payload.find("users");
  if (users != payload.end() && users->is_array()) {
    if (users->size() == 1) {
      if (users->front().is_string()) text = users->front().get<std::string>();
    } else {
      for (std::size_t i = 0; i < users->size(); ++i) {
        if (i) text += ",";
        if ((*users)[i].is_string()) text += (*users)[i].get<std::string>();
      }
    }
  }
  const auto invite = payload.find("invite");
  if (invite != payload.end() && invite->is_array()) {
    std::string invited;
    for (std::size_t i = 0; i < invite->size(); ++i) {
      if (i) invited += ",";
      if ((*invite)[i].is_string()) invited += (*invite)[i].get<std::string>();
    }
    text += (text.empty() ? "" : ",") + invited;
  }
  return text;
}

// The incoming-call steps go to the debug print (they carry JIDs), off by default.
void step(const std::string& line) {
  if (qorPrintEnabled()) qorPrint("#VOIP " + line);
}

struct Calling {
  std::string roomId, mode, type, callerJid, users, incomingCallJid;
  std::optional<std::string> groupId;
};

void saveMissedRow(const Calling& c, double callTime, const std::string& userList) {
  CallLogManager::saveCallLog(RealmCallLog::makeCallLog(c.roomId, c.callerJid, c.users, callTime, 0, 0,
                                                        RealmCallLog::kCallerDevice, c.type, "MissedCall", c.mode,
                                                        userList, c.groupId));
}

// A room this device already knows as the current call or as the one being answered as engaged.
bool isKnownRoom(const std::string& roomId) {
  auto& manager = CallManager::shared();
  if (manager.tempRoomId() == roomId) return true;
  {
    std::lock_guard lock(callStateMutex());
    for (const auto& waiting : callManagerStatics().engagedRoomsWaiting)
      if (waiting.first == roomId) return true;
  }
  for (const auto& state : {callservicestate::current(), manager.groupCallUtils()})
    if (state && state->fields().mRoomId == roomId) return true;
  return false;
}

// Records that call control rings `roomId`; true when its VoIP push rang the screen already.
bool ringingRoomRungByPush(const std::string& roomId) {
  std::lock_guard lock(callStateMutex());
  auto& statics = callManagerStatics();
  if (statics.ringingRoomId == roomId) return statics.ringingRoomByPush;
  statics.ringingRoomId = roomId;
  statics.ringingRoomByPush = false;
  return false;
}

// Joins the refused call's room; the join's answer ends it as engaged (VevorWebRtc::socketRoomJoin),
// then the next waiting one is joined.
void joinToAnswerEngaged(const std::string& roomId, bool isGroupCall) {
  auto& manager = CallManager::shared();
  const auto call = serviceCallSnapshot();
  manager.setTempIsGroupCall(isGroupCall);
  step("Step11 media call isVoip: " + roomId);
  manager.setTempRoomId(roomId);
  CallFloors::signalling().createAndJoinRoom(roomId, manager.ownJID().value_or(""),
                                   call.fields.mCallType == CallType::Audio ? "audio" : "video", "call");
  CallFloors::service().clearDidReceivedSocketResponse();
}

// Who is calling: recorded and named only for a call that rings (never while another call goes on,
// whose caller, users and group they are).
void recordCaller(const Calling& c) {
  auto& manager = CallManager::shared();
  manager.setGroupId(std::nullopt);
  manager.setIncomingCallJid(c.incomingCallJid);
  manager.setTempRoomId(std::nullopt);
  manager.setTempIsGroupCall(false);
  const auto jids = splitText(c.incomingCallJid, ',');
  CallManager::setIncomingUserJidArr(jids);
  if (auto d = CallManager::delegate()) d->getDisplayName(jids);
  step("Step4 ");
  if (c.groupId) {
    step("Step5 " + *c.groupId);
    if (auto d = CallManager::delegate()) d->getGroupName(*c.groupId);
  } else {
    step("Step6 else");
  }
  manager.setGroupId(c.groupId);
}

void handleCalling(const nlohmann::json& payload, const Calling& c, const std::shared_ptr<GroupCallUtils>& state) {
  auto& manager = CallManager::shared();
  const auto call = serviceCallSnapshot();
  const bool busy = call.state && call.fields.isOngoing();
  if (!busy) recordCaller(c);
  saveMissedRow(c, callTimestampNow(), c.incomingCallJid);

  if (!busy) {
    const auto it = payload.find("isVoip");
    // A call its VoIP push rang is reported as a VoIP call, whichever delivery comes first.
    const bool pushed = it != payload.end() && it->is_boolean() && it->get<bool>();
    const bool isVoip = ringingRoomRungByPush(c.roomId) || pushed;
    step(std::string("Step8 media call isVoip: ") + (isVoip ? "true" : "false"));
    manager.setIsVoipCall(isVoip);
    state->handleMediaCallPayload(payload);
    return;
  }
  // Another call is going on: join the new room, whose confirmation ends it as engaged. One such
  // join at a time: while an earlier one awaits its answer, this call waits its turn, so that
  // tempRoomId is never overwritten and every refused caller hears "ENGAGED".
  const bool isGroupCall = c.incomingCallJid.find(',') != std::string::npos;
  if (!RealmCallLog::fetch(c.roomId)) {
    step("Step9 media call isVoip: ");
    saveMissedRow(c, 0, c.users);
  }
  step("Step10 media call isVoip: ");
  if (const auto pending = manager.tempRoomId(); pending && !pending->empty()) {
    std::lock_guard lock(callStateMutex());
    callManagerStatics().engagedRoomsWaiting.emplace_back(c.roomId, isGroupCall);
    return;
  }
  joinToAnswerEngaged(c.roomId, isGroupCall);
}

// Users invited into the current call (the call service's, in the payload's room).
void handleInvitation(const nlohmann::json& payload, const std::string& roomId,
                      const std::vector<std::string>& invited) {
  auto& manager = CallManager::shared();
  step("invitedUsers " + joinText(invited, ","));
  const auto call = serviceCallSnapshot();
  if (!call.state || !call.fields.isOngoing() || call.roomId() != roomId) {
    platform::systemLog("Invitation for a room that is not the current call's: dropped");
    return;
  }
  call.state->update([&](GroupCallUtils::Fields& f) { f.mInvitedUsersList = invited; });
  if (CallFloors::service().hasMediaClient() && !invited.empty()) CallParticipantsUtilities::shared().addCallUsers(invited);
  CallManager::initiateRingingTimer();

  const std::string own = manager.ownJID().value_or("");
  if (const auto stored = RealmCallLog::fetch(roomId)) {
    const std::string userList = stored->userList.value_or("") + "," + joinText(invited, ",");
    std::vector<std::string> others;
    for (const auto& jid : splitText(userList, ','))
      if (!jid.empty() && jid != own && std::find(others.begin(), others.end(), jid) == others.end())
        others.push_back(jid);
    CallLogManager::saveCallLog(RealmCallLog::makeCallLog(
        roomId, own, stored->toUser, stored->callTime, stored->startTime, stored->endTime, RealmCallLog::kCallerDevice,
        stored->callType.value_or(""), stored->callState.value_or(""), others.size() == 1 ? "onetoone" : "onetomany",
        userList, manager.groupId()));
  } else {
    const auto jid = textAt(payload, "Jid").value_or("");
    CallLogManager::saveCallLog(RealmCallLog::makeCallLog(
        roomId, jid, usersText(payload), callTimestampNow(), 0, 0, RealmCallLog::kCallerDevice,
        textAt(payload, "call_type").value_or(""), "MissedCall", textAt(payload, "call_mode").value_or(""),
        joinText(invited, ","), manager.groupId()));
  }
  callflow::notifyCallAction(CallAction::ACTION_INVITE_USERS, "");
}

}  // namespace

bool claimScreenForVoipPush(const std::string& roomId) {
  if (isKnownRoom(roomId)) return false;
  std::lock_guard lock(callStateMutex());
  auto& statics = callManagerStatics();
  if (statics.ringingRoomId == roomId) return false;
  statics.ringingRoomId = roomId;
  statics.ringingRoomByPush = true;
  return true;
}

void callPayloadNotificationReceived(const nlohmann::json& payload) {
  if (!payload.is_object()) return;
  handleIncomingCallPayload(payload, std::make_shared<GroupCallUtils>());
}

void handleIncomingCallPayload(const nlohmann::json& payload, const std::shared_ptr<GroupCallUtils>& state) {
  auto& manager = CallManager::shared();
  const auto status = payload.is_object() ? textAt(payload, "call_status") : std::nullopt;
  const auto roomId = status ? textAt(payload, "room_id") : std::nullopt;
  // Never the whole payload: it names the users.
  LogWriter::shared().write("Incoming call received to CallManager: " + status.value_or("") + " " +
                            roomId.value_or(""));
  manager.setIsAudioRouted(false);
  if (!status) return;
  step("Step1 " + *status);

  const auto mode = textAt(payload, "call_mode");
  if (*status == kCalling) {
    if (!roomId || !mode) {
      platform::systemLog("Call payload without a room or a mode: dropped");
      return;
    }
    if (isKnownRoom(*roomId)) {
      platform::systemLog("Call payload of a call already known (" + *roomId + "): dropped");
      return;
    }
  } else if (*status == kInviteUsers) {
    if (!roomId || !textsAt(payload, "invite")) {
      platform::systemLog("Invitation without a room or an invite list: dropped");
      return;
    }
  } else {
    return;
  }

  Calling c;
  c.roomId = roomId.value_or("");
  c.mode = mode.value_or("");
  c.type = textAt(payload, "call_type").value_or("");
  c.callerJid = textAt(payload, "Jid").value_or("");
  c.users = usersText(payload);
  step("Step2 " + c.users);
  c.incomingCallJid = c.callerJid + (c.users.empty() ? "" : "," + c.users);
  step("Step3 " + c.incomingCallJid);
  const auto groupId = textAt(payload, "group_id");
  if (groupId && !groupId->empty()) c.groupId = groupId;

  if (*status == kInviteUsers) {
    // The invitation belongs to the current call: its record stays that call's.
    return handleInvitation(payload, c.roomId, *textsAt(payload, "invite"));
  }

  handleCalling(payload, c, state);
}

void joinNextEngagedRoom() {
  const auto call = serviceCallSnapshot();
  if (!call.state || !call.fields.isOngoing()) {
    // The call that refused them is over, and its signalling connection with it.
    dropEngagedRoomsWaiting();
    return;
  }
  std::optional<std::pair<std::string, bool>> next;
  {
    std::lock_guard lock(callStateMutex());
    auto& waiting = callManagerStatics().engagedRoomsWaiting;
    if (!waiting.empty()) {
      next = waiting.front();
      waiting.pop_front();
    }
  }
  if (next) joinToAnswerEngaged(next->first, next->second);
}

void dropEngagedRoomsWaiting() {
  std::size_t dropped;
  {
    std::lock_guard lock(callStateMutex());
    auto& waiting = callManagerStatics().engagedRoomsWaiting;
    dropped = waiting.size();
    waiting.clear();
  }
  if (dropped) platform::systemLog("Calls refused during the ended call not answered: " + std::to_string(dropped));
}

}  // namespace quorvane::incomingcall
