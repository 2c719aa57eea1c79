// The vocabulary of calls: call and participant states, call actions told to the host, call kinds
// and modes, call-log states, the direction of a call and mute events. Raw texts travel on the
// signalling wire, in push payloads, in call-log rows and in participant records: they are matched
// exactly (case-sensitively) and never change; a text that names no case reads as nothing.
// Code: src/calls/state/call_enums.cpp.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "quorvane/raw_value.h"

namespace quorvane {

// The state of the call or of one participant (CallManagerDelegate::onCallStatusUpdated). Raw
// texts: "Connecting", "Ringing", "Attended", "Connected", "Disconnected", "Call on hold",
// "ON_RESUME", "User_Joined", "User_Left", "Invite call timeout", "CALL TIME OUTt" (spelled so),
// "Reconnecting", "Reconnected", "Trying to Connect", "Calling... \n Trying to Connect" (a real
// line feed), "User Seems to be Offline, Trying to Connect".
enum class CALLSTATUS {
  CONNECTING,
  RINGING,
  ATTENDED,
  CONNECTED,
  DISCONNECTED,
  ON_HOLD,
  ON_RESUME,
  USER_JOINED,
  USER_LEFT,
  INVITE_CALL_TIME_OUT,
  CALL_TIME_OUT,
  RECONNECTING,
  RECONNECTED,
  CALLING,
  CALLING_10S,
  CALLING_AFTER_10S
};
inline constexpr std::array<CALLSTATUS, 16> kCALLSTATUSAllCases{
    CALLSTATUS::CONNECTING,   CALLSTATUS::RINGING,          CALLSTATUS::ATTENDED,
    CALLSTATUS::CONNECTED,    CALLSTATUS::DISCONNECTED,     CALLSTATUS::ON_HOLD,
    CALLSTATUS::ON_RESUME,    CALLSTATUS::USER_JOINED,      CALLSTATUS::USER_LEFT,
    CALLSTATUS::INVITE_CALL_TIME_OUT, CALLSTATUS::CALL_TIME_OUT, CALLSTATUS::RECONNECTING,
    CALLSTATUS::RECONNECTED,  CALLSTATUS::CALLING,          CALLSTATUS::CALLING_10S,
    CALLSTATUS::CALLING_AFTER_10S};
std::string toRaw(CALLSTATUS v);
template <> std::optional<CALLSTATUS> fromRaw<CALLSTATUS>(std::string_view raw);
// The case name ("CONNECTED"), as log lines print it.
std::string caseName(CALLSTATUS v);

// An event told to the host (CallManagerDelegate::onCallAction). Most raw texts drop the
// "ACTION_" prefix; ACTION_VIDEO_CALL_CONVERSION and its cancel, accepted and rejected forms keep
// it; ACTION_SHOW_CALL_UI is "MAKE_CALL"; INCOMING_ACTION_PERMISSION_DENIED is
// "INCOMING_PERMISSION_DENIED".
enum class CallAction {
  ACTION_INVITE_USERS,
  ACTION_SHOW_CALL_UI,
  ACTION_ANSWER_CALL,
  ACTION_DENY_CALL,
  ACTION_LOCAL_HANGUP,
  ACTION_REMOTE_HANGUP,
  ACTION_REMOTE_CHANGE_STATUS,
  ACTION_REMOTE_OTHER_BUSY,
  ACTION_REMOTE_BUSY,
  ACTION_REMOTE_ENGAGED,
  ACTION_CALL_AGAIN,
  ACTION_CANCEL_CALL_AGAIN,
  ACTION_SWITCH_CAMERA,
  ACTION_REMOTE_VIDEO_STATUS,
  ACTION_VIDEO_CALL_CONVERSION,
  CHANGE_TO_AUDIO_CALL,
  ACTION_VIDEO_CALL_CANCEL_CONVERSION,
  ACTION_VIDEO_CALL_CONVERSION_ACCEPTED,
  ACTION_VIDEO_CALL_CONVERSION_REJECTED,
  ACTION_REMOTE_VIDEO_ADDED,
  ACTION_AUDIO_DEVICE_CHANGED,
  ACTION_CAMERA_SWITCH_DONE,
  ACTION_PERMISSION_DENIED,
  CALL_REQUEST_RESPONSE,
  INCOMING_ACTION_PERMISSION_DENIED
};
inline constexpr std::array<CallAction, 25> kCallActionAllCases{
    CallAction::ACTION_INVITE_USERS,
    CallAction::ACTION_SHOW_CALL_UI,
    CallAction::ACTION_ANSWER_CALL,
    CallAction::ACTION_DENY_CALL,
    CallAction::ACTION_LOCAL_HANGUP,
    CallAction::ACTION_REMOTE_HANGUP,
    CallAction::ACTION_REMOTE_CHANGE_STATUS,
    CallAction::ACTION_REMOTE_OTHER_BUSY,
    CallAction::ACTION_REMOTE_BUSY,
    CallAction::ACTION_REMOTE_ENGAGED,
    CallAction::ACTION_CALL_AGAIN,
    CallAction::ACTION_CANCEL_CALL_AGAIN,
    CallAction::ACTION_SWITCH_CAMERA,
    CallAction::ACTION_REMOTE_VIDEO_STATUS,
    CallAction::ACTION_VIDEO_CALL_CONVERSION,
    CallAction::CHANGE_TO_AUDIO_CALL,
    CallAction::ACTION_VIDEO_CALL_CANCEL_CONVERSION,
    CallAction::ACTION_VIDEO_CALL_CONVERSION_ACCEPTED,
    CallAction::ACTION_VIDEO_CALL_CONVERSION_REJECTED,
    CallAction::ACTION_REMOTE_VIDEO_ADDED,
    CallAction::ACTION_AUDIO_DEVICE_CHANGED,
    CallAction::ACTION_CAMERA_SWITCH_DONE,
    CallAction::ACTION_PERMISSION_DENIED,
    CallAction::CALL_REQUEST_RESPONSE,
    CallAction::INCOMING_ACTION_PERMISSION_DENIED};
std::string toRaw(CallAction v);
template <> std::optional<CallAction> fromRaw<CallAction>(std::string_view raw);
// The case name ("ACTION_SHOW_CALL_UI").
std::string caseName(CallAction v);

// The kind of a call: "audio", "video".
enum class CallType { Audio, Video };
std::string toRaw(CallType v);
template <> std::optional<CallType> fromRaw<CallType>(std::string_view raw);

// The mode of a call (also the "call_mode" of a call payload): "onetoone", "onetomany",
// "manytomany".
enum class CallMode { ONE_TO_ONE, ONE_TO_MANY, MANY_TO_MANY };
std::string toRaw(CallMode v);
template <> std::optional<CallMode> fromRaw<CallMode>(std::string_view raw);

// The state column of a call-log row: "IncomingCall", "OutgoingCall", "MissedCall".
enum class CallState { IncomingCall, OutgoingCall, MissedCall };
std::string toRaw(CallState v);
template <> std::optional<CallState> fromRaw<CallState>(std::string_view raw);

// The direction of the current call. No raw text.
enum class CallDirection { Incoming, Outgoing };

// A mute change told to the host (CallManagerDelegate::onMuteStatusUpdated). No raw text.
enum class MuteEvent {
  ACTION_REMOTE_VIDEO_MUTE,
  ACTION_REMOTE_VIDEO_UN_MUTE,
  ACTION_REMOTE_AUDIO_MUTE,
  ACTION_REMOTE_AUDIO_UN_MUTE,
  ACTION_LOCAL_AUDIO_MUTE,
  ACTION_LOCAL_AUDIO_UN_MUTE
};
inline constexpr std::array<MuteEvent, 6> kMuteEventAllCases{
    MuteEvent::ACTION_REMOTE_VIDEO_MUTE, MuteEvent::ACTION_REMOTE_VIDEO_UN_MUTE,
    MuteEvent::ACTION_REMOTE_AUDIO_MUTE, MuteEvent::ACTION_REMOTE_AUDIO_UN_MUTE,
    MuteEvent::ACTION_LOCAL_AUDIO_MUTE,  MuteEvent::ACTION_LOCAL_AUDIO_UN_MUTE};
// The case name ("ACTION_LOCAL_AUDIO_MUTE").
std::string caseName(MuteEvent v);

}  // namespace quorvane
