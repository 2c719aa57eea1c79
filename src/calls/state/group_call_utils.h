// GroupCallUtils: the state of one call (room, group, caller, kind, mode, direction, flags and the
// three JID lists) and the four operations that start, take over, extend and clear it. One
// instance is shared by every holder of that call (std::shared_ptr): CallManager's current call,
// the call service's, the media-server client's, the join-by-link manager's.
//
// Threads: the fields are guarded by callStateMutex(); fields() copies them out, update() changes
// them in place, each under the lock and never across a call out. The four operations are steps
// of the call flows, which run on the main queue one at a time.
// Code: group_call_utils.cpp (the fields and the reset); the three flows, which hand the call to
// the call service, are call control's: calls/control/group_call_utils_flows.cpp.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "calls/state/call_phase.h"
#include "calls/state/call_state_lock.h"
#include "quorvane/call_enums.h"

namespace quorvane {

class GroupCallUtils : public std::enable_shared_from_this<GroupCallUtils> {
 public:
  // The 28 fields, the phase and the own path's wait, with their initial values. "kept" marks what resetCallState() leaves.
  struct Fields {
    std::optional<std::string> mIsCallStarted;           // kept; not used
    bool mIsCallConnected = false;                       // the call's media came up; cleared by the teardown's step
    bool mIsCallAttended = false;                        // kept; the user answered
    bool isOnGoingVideoCall = false;
    bool isAddUsersToTheCall = false;                    // kept; not used
    bool isOnGoingAudioCall = false;
    bool mIsCallOnHold = false;                          // kept
    bool isCallConversionRequestAvailable = false;       // a switch to video is pending
    bool mIsCallOptionVisible = true;                    // kept; not used
    bool isOnVideoCall = false;                          // kept; not used
    bool mPIPMode = false;                               // kept; not used
    std::optional<std::string> mLocalUserSocketId;       // own socket id of a call joined by link
    std::optional<std::string> mLocalUserOldSocketId;    // kept; not used
    std::optional<std::string> mRoomId = std::string();  // "" (not absent) until reset
    std::optional<std::string> mGroupId = std::string(); // "" (not absent) until reset
    std::optional<std::string> mCallerJid;
    std::optional<std::string> mRoomLink;
    std::optional<std::string> myId;                     // own id in the room
    std::optional<CallType> mCallType;
    std::optional<CallType> mEngagedCallType;            // kept; not used
    std::optional<CallDirection> mCallDirection;
    std::optional<CallMode> mCallMode;
    bool showCallsTab = false;                           // kept; not used
    bool callAgain = false;                              // kept; not used
    std::optional<std::vector<std::string>> mInvitedUsersList;
    std::optional<std::vector<std::string>> usersList;   // the called users
    std::optional<std::vector<std::string>> callUsers;   // everyone, the caller included
    bool isJoinedViaLink = false;
    CallPhase phase = CallPhase::idle;                   // changed only by the table's steps (call_phase.h)
    // Since when the own (publisher's) connection, negotiated in a call that has had no media yet,
    // waits for its path; none once the path is up. An attempt still waiting
    // kOwnPathFailingAfter after its negotiation is failing: a working path comes up within a
    // second or two, and nothing but the connection's own end is left to come.
    std::optional<std::chrono::steady_clock::time_point> mOwnPathAwaitedSince;

    // A call is going on: either ongoing flag.
    bool isOngoing() const { return isOnGoingVideoCall || isOnGoingAudioCall; }
    // The call has had no media and its own connection's attempt is failing (above).
    bool isOwnAttemptFailing(std::chrono::steady_clock::time_point now) const {
      return !mIsCallConnected && mOwnPathAwaitedSince && now - *mOwnPathAwaitedSince >= kOwnPathFailingAfter;
    }
  };
  static constexpr std::chrono::seconds kOwnPathFailingAfter{10};

  // The fields now (a copy, taken under the lock).
  Fields fields() const;
  // Runs `change` on the fields under the lock; `change` must not call out.
  template <class F>
  auto update(F&& change) {
    std::lock_guard lock(callStateMutex());
    return change(fields_);
  }
  // The fields; the caller holds callStateMutex().
  const Fields& fieldsLocked() const { return fields_; }

  using Completion = std::function<void(bool success, const std::string& message)>;

  // Starts an outgoing call on this state. Checks, in order (the first failure answers
  // (false, "<text> ErrorCode : <code>") and changes nothing): no user or the own JID among them
  // (799), no network (800), a stored call-server setting empty (799). Then fills the state
  // (call type Audio only for the text "Audio", a new room id "AAA-AAAA-AAA", ONE_TO_MANY for two
  // or more users), makes it CallManager's current call, sets the local video muted for audio,
  // hands ACTION_SHOW_CALL_UI to the call service and answers (true, ""). The completion is called
  // once, before this returns.
  void makeCall(const std::string& callerJid, const std::vector<std::string>& users, const std::string& callType,
                const std::optional<std::string>& groupId, const Completion& completion);
  // Takes over an incoming call from a media-call payload (a JSON object; a key that is missing
  // or of another kind changes nothing) and hands ACTION_SHOW_CALL_UI to the call service.
  void handleMediaCallPayload(const nlohmann::json& payload);
  // Registers users invited into the ongoing call and hands ACTION_INVITE_USERS to the call
  // service.
  void inviteUsers(const std::vector<std::string>& users);
  // Clears the state of an ended call (the fields not marked kept).
  void resetCallState();

 private:
  Fields fields_;  // guarded by callStateMutex()
};

}  // namespace quorvane
