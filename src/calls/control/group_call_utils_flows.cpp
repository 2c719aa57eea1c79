// GroupCallUtils's three flows (an outgoing start, an incoming payload taken over, users invited):
// steps of call control, which hand the call to the call service; the state itself and its reset
// live with the call's state (calls/state/group_call_utils.cpp).
#include <algorithm>

#include "calls/control/call_phases.h"
#include "calls/control/call_floors.h"
#include "calls/state/group_call_utils.h"
#include "calls/state/payload_texts.h"
#include "core/text_split.h"
#include "platform/debug_print.h"
#include "quorvane/call_manager.h"
#include "quorvane/call_utils.h"
#include "quorvane/error.h"
#include "quorvane/net_status.h"
#include "quorvane/qor_defaults.h"

namespace quorvane {

namespace {

bool contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// The pointer refers into the payload itself, so it is valid only while that payload lives
// unchanged. A missing key or a value that is not a string gives null.
const std::string* textAt(const nlohmann::json& payload, const char* key) {
  const auto it = payload.find(key);
  return it != payload.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

using payloadtexts::textsAt;

// The steps of an incoming payload go to the debug print (they carry JIDs), off by default.
void step(const std::string& line) {
  if (qorPrintEnabled()) qorPrint("#VOIP " + line);
}

std::string failure(const char* text, int code) { return QorError::unexpected(text, code).description(); }

}  // namespace

// Every check comes before the first change, so a refused call leaves this object and the call
// manager as they were. The completion runs before makeCall returns; (true, "") says only that the
// call was handed to the call service, not that anyone picked up.
void GroupCallUtils::makeCall(const std::string& callerJid, const std::vector<std::string>& users,
                              const std::string& callType, const std::optional<std::string>& groupId,
                              const Completion& completion) {
  const auto answer = [&](bool ok, const std::string& message) {
    if (completion) completion(ok, message);
  };
  const std::string myJid = QorDefaults::myJid();
  if (users.empty() || contains(users, myJid))
    return answer(false, failure("currentUserJid or callee jid can't be empty or null", ErrorCode::INVALID_DATA));
  if (!NetStatus::shared().isConnected())
    return answer(false, failure("Please check your internet connection", ErrorCode::NO_NETWORK));
  if (myJid.empty() || QorDefaults::signalServerUrl().empty() || QorDefaults::callMediaServer().empty() ||
      QorDefaults::callIceServers().empty())
    return answer(false, failure("Call server details can't be empty", ErrorCode::INVALID_DATA));

  // Only the exact text "Audio" makes a voice call, any other a video call; the incoming payload
  // below is matched against lower-case "audio".
  const bool audio = callType == "Audio";
  const std::string roomId =
      QorCallUtils::randomString(3) + "-" + QorCallUtils::randomString(4) + "-" + QorCallUtils::randomString(3);
  update([&](Fields& f) {
    f.mCallType = audio ? CallType::Audio : CallType::Video;
    f.mRoomId = roomId;
    f.mGroupId = groupId;
  });
  auto& manager = CallManager::shared();
  // A room left here would count as a pending engaged join, and callers refused during this call
  // would queue behind it.
  manager.setTempRoomId(std::nullopt);
  update([&](Fields& f) {
    // The caller is not counted in users: one callee gives ONE_TO_ONE, two or more ONE_TO_MANY.
    // With users {b, c} and caller a, usersList is {b, c} and callUsers {b, c, a}.
    f.mCallMode = users.size() >= 2 ? CallMode::ONE_TO_MANY : CallMode::ONE_TO_ONE;
    f.mCallerJid = callerJid;
    f.mCallDirection = CallDirection::Outgoing;
    (audio ? f.isOnGoingAudioCall : f.isOnGoingVideoCall) = true;
    f.usersList = users;
    f.callUsers = users;
    f.callUsers->push_back(callerJid);
  });
  // Needs this object to be owned by a shared_ptr, otherwise shared_from_this throws
  // std::bad_weak_ptr. The fields are filled before the state is handed out.
  auto self = shared_from_this();
  manager.setGroupCallUtils(self);
  callphases::enter(self, CallPhaseEvent::placed);
  CallFloors::media().setLocalVideoMuted(audio);
  CallFloors::service().handleAction(CallAction::ACTION_SHOW_CALL_UI, self);
  answer(true, "");
}

// Scalar fields whose keys are missing keep their earlier values; the user lists are rebuilt on
// each call.
void GroupCallUtils::handleMediaCallPayload(const nlohmann::json& payload) {
  const auto empty = nlohmann::json::object();
  const auto& p = payload.is_object() ? payload : empty;

  update([](Fields& f) { f.mCallDirection = CallDirection::Incoming; });
  if (const auto* mode = textAt(p, "call_mode")) {
    step("Step13 media call isVoip: " + *mode);
    if (auto m = fromRaw<CallMode>(*mode)) update([&](Fields& f) { f.mCallMode = *m; });
  }
  if (const auto* type = textAt(p, "call_type")) {
    step("Step14 media call isVoip: " + *type);
    update([&](Fields& f) {
      if (*type == "audio") {
        f.mCallType = CallType::Audio;
        f.isOnGoingAudioCall = true;
      } else {
        f.mCallType = CallType::Video;
        f.isOnGoingVideoCall = true;
      }
    });
  }
  // Local media.
  const auto now = fields();
  // The snapshot is taken after call_type was stored. For a call joined by link the local video
  // mute decides the type instead: muted gives Audio, otherwise Video.
  if (now.isJoinedViaLink) {
    const bool videoMuted = CallFloors::media().isLocalVideoMuted();
    update([&](Fields& f) { f.mCallType = videoMuted ? CallType::Audio : CallType::Video; });
    CallFloors::media().stopCameraCapture();
  } else if (now.mCallType == CallType::Audio && !CallFloors::media().isLocalVideoMuted()) {
    step("Step15 media call isVoip: audio");
    CallFloors::media().setLocalVideoMuted(true);
    CallFloors::media().stopCameraCapture();
  }
  CallFloors::media().dropLocalTracks();

  const auto* groupId = textAt(p, "group_id");
  const auto* roomId = textAt(p, "room_id");
  const auto* callerJid = textAt(p, "Jid");
  if (groupId) step("Step16 media call isVoip: gorupId: " + *groupId);
  if (roomId) step("Step17 media call isVoip: roomId: " + *roomId);
  if (callerJid) step("Step18 media call isVoip: Jid: " + *callerJid);
  const auto users = textsAt(p, "users");
  const auto invite = textsAt(p, "invite");
  const auto* inviteUsers = textAt(p, "inviteusers");
  const auto counts = update([&](Fields& f) {
    if (groupId) f.mGroupId = *groupId;
    if (roomId) f.mRoomId = *roomId;
    if (callerJid) f.mCallerJid = *callerJid;
    // Both lists start empty, so a second payload on the same state replaces the first one's users
    // instead of adding to them.
    f.usersList.emplace();
    f.callUsers.emplace();
    auto& called = *f.usersList;
    auto& everyone = *f.callUsers;
    const auto append = [&](const std::string& jid) {
      called.push_back(jid);
      everyone.push_back(jid);
    };
    // The users may come as one comma-joined element or one element each. ["a,b"] is split into a
    // and b; ["a", "b"] gives a from the split, then the loop skips a as present and adds b.
    if (users && !users->empty()) {
      for (const auto& piece : splitText(users->front(), ',')) append(piece);
      if (users->size() >= 2)
        for (const auto& jid : *users)
          if (!contains(everyone, jid)) append(jid);
    }
    // The caller joins callUsers only, and not twice when the users already named them. Without a
    // Jid in the payload, a caller stored earlier is used.
    if (f.mCallerJid && !contains(everyone, *f.mCallerJid)) everyone.push_back(*f.mCallerJid);
    f.mInvitedUsersList.emplace();
    if (invite)
      for (const auto& jid : *invite) append(jid);
    if (inviteUsers)
      for (const auto& piece : splitText(*inviteUsers, ',')) append(piece);
    return std::make_pair(called.size(), everyone.size());
  });
  if (users && !users->empty())
    step("Step19 media call isVoip: USERliST: " + std::to_string(counts.first) +
         " callUsers: " + std::to_string(counts.second));

  auto self = shared_from_this();
  CallManager::shared().setGroupCallUtils(self);
  callphases::enter(self, CallPhaseEvent::rang);
  // The type is read again because the link branch may have changed it after the snapshot; a voice
  // call stays muted.
  if (fields().mCallType == CallType::Video) CallFloors::media().setLocalVideoMuted(false);
  CallFloors::service().handleAction(CallAction::ACTION_SHOW_CALL_UI, self);
}

void GroupCallUtils::inviteUsers(const std::vector<std::string>& users) {
  // Replaces the invited list rather than extending it, and comes first because the service is
  // handed only the action and this state.
  update([&](Fields& f) { f.mInvitedUsersList = users; });
  auto self = shared_from_this();
  auto& manager = CallManager::shared();
  manager.setGroupCallUtils(self);
  manager.setTempRoomId(std::nullopt);
  CallFloors::service().handleAction(CallAction::ACTION_INVITE_USERS, self);
}

}  // namespace quorvane
