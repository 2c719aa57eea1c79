/*
 * Gives the call enums their texts: each table row ties a case to its raw text and its case name.
 * Calls through toRaw and fromRaw use the raw column, while caseName reads the last column, for
 * example in the log lines of processCallStatus. The raw texts of CALLSTATUS are also stored in
 * participant records and compared there with literals, so ON_HOLD is kept as "Call on hold" and
 * must stay spelled like the entry in kConnected. Changing such a text here alone would drop
 * participants out of their status groups.
 */
#include "quorvane/call_enums.h"

#include "model/text_enum_table.h"

namespace quorvane {
namespace {

using model::TextCase;

// Rows: case, raw text, case name.
constexpr std::array<TextCase<CALLSTATUS>, 16> kCallStatuses{{
    {CALLSTATUS::CONNECTING, "Connecting", "CONNECTING"},
    {CALLSTATUS::RINGING, "Ringing", "RINGING"},
    {CALLSTATUS::ATTENDED, "Attended", "ATTENDED"},
    {CALLSTATUS::CONNECTED, "Connected", "CONNECTED"},
    {CALLSTATUS::DISCONNECTED, "Disconnected", "DISCONNECTED"},
    {CALLSTATUS::ON_HOLD, "Call on hold", "ON_HOLD"},
    {CALLSTATUS::ON_RESUME, "ON_RESUME", "ON_RESUME"},
    {CALLSTATUS::USER_JOINED, "User_Joined", "USER_JOINED"},
    {CALLSTATUS::USER_LEFT, "User_Left", "USER_LEFT"},
    {CALLSTATUS::INVITE_CALL_TIME_OUT, "Invite call timeout", "INVITE_CALL_TIME_OUT"},
    {CALLSTATUS::CALL_TIME_OUT, "CALL TIME OUTt", "CALL_TIME_OUT"},
    {CALLSTATUS::RECONNECTING, "Reconnecting", "RECONNECTING"},
    {CALLSTATUS::RECONNECTED, "Reconnected", "RECONNECTED"},
    {CALLSTATUS::CALLING, "Trying to Connect", "CALLING"},
    {CALLSTATUS::CALLING_10S, "Calling... \n Trying to Connect", "CALLING_10S"},
    {CALLSTATUS::CALLING_AFTER_10S, "User Seems to be Offline, Trying to Connect", "CALLING_AFTER_10S"},
}};

// The raw text cannot be worked out from the case name. ACTION_ANSWER_CALL drops its prefix and
// becomes "ANSWER_CALL", ACTION_VIDEO_CALL_CONVERSION keeps the prefix, and ACTION_SHOW_CALL_UI is
// "MAKE_CALL". A new action therefore needs both texts written out, and the array size raised with
// it, since a row beyond the 25 does not compile.
constexpr std::array<TextCase<CallAction>, 25> kCallActions{{
    {CallAction::ACTION_INVITE_USERS, "INVITE_USERS", "ACTION_INVITE_USERS"},
    {CallAction::ACTION_SHOW_CALL_UI, "MAKE_CALL", "ACTION_SHOW_CALL_UI"},
    {CallAction::ACTION_ANSWER_CALL, "ANSWER_CALL", "ACTION_ANSWER_CALL"},
    {CallAction::ACTION_DENY_CALL, "DENY_CALL", "ACTION_DENY_CALL"},
    {CallAction::ACTION_LOCAL_HANGUP, "LOCAL_HANGUP", "ACTION_LOCAL_HANGUP"},
    {CallAction::ACTION_REMOTE_HANGUP, "REMOTE_HANGUP", "ACTION_REMOTE_HANGUP"},
    {CallAction::ACTION_REMOTE_CHANGE_STATUS, "REMOTE_CHANGE_STATUS", "ACTION_REMOTE_CHANGE_STATUS"},
    {CallAction::ACTION_REMOTE_OTHER_BUSY, "REMOTE_OTHER_BUSY", "ACTION_REMOTE_OTHER_BUSY"},
    {CallAction::ACTION_REMOTE_BUSY, "REMOTE_BUSY", "ACTION_REMOTE_BUSY"},
    {CallAction::ACTION_REMOTE_ENGAGED, "REMOTE_ENGAGED", "ACTION_REMOTE_ENGAGED"},
    {CallAction::ACTION_CALL_AGAIN, "CALL_AGAIN", "ACTION_CALL_AGAIN"},
    {CallAction::ACTION_CANCEL_CALL_AGAIN, "CANCEL_CALL_AGAIN", "ACTION_CANCEL_CALL_AGAIN"},
    {CallAction::ACTION_SWITCH_CAMERA, "SWITCH_CAMERA", "ACTION_SWITCH_CAMERA"},
    {CallAction::ACTION_REMOTE_VIDEO_STATUS, "REMOTE_VIDEO_STATUS", "ACTION_REMOTE_VIDEO_STATUS"},
    {CallAction::ACTION_VIDEO_CALL_CONVERSION, "ACTION_VIDEO_CALL_CONVERSION", "ACTION_VIDEO_CALL_CONVERSION"},
    {CallAction::CHANGE_TO_AUDIO_CALL, "CHANGE_TO_AUDIO_CALL", "CHANGE_TO_AUDIO_CALL"},
    {CallAction::ACTION_VIDEO_CALL_CANCEL_CONVERSION, "ACTION_VIDEO_CALL_CANCEL_CONVERSION",
     "ACTION_VIDEO_CALL_CANCEL_CONVERSION"},
    {CallAction::ACTION_VIDEO_CALL_CONVERSION_ACCEPTED, "ACTION_VIDEO_CALL_CONVERSION_ACCEPTED",
     "ACTION_VIDEO_CALL_CONVERSION_ACCEPTED"},
    {CallAction::ACTION_VIDEO_CALL_CONVERSION_REJECTED, "ACTION_VIDEO_CALL_CONVERSION_REJECTED",
     "ACTION_VIDEO_CALL_CONVERSION_REJECTED"},
    {CallAction::ACTION_REMOTE_VIDEO_ADDED, "REMOTE_VIDEO_ADDED", "ACTION_REMOTE_VIDEO_ADDED"},
    {CallAction::ACTION_AUDIO_DEVICE_CHANGED, "AUDIO_DEVICE_CHANGED", "ACTION_AUDIO_DEVICE_CHANGED"},
    {CallAction::ACTION_CAMERA_SWITCH_DONE, "CAMERA_SWITCH_DONE", "ACTION_CAMERA_SWITCH_DONE"},
    {CallAction::ACTION_PERMISSION_DENIED, "PERMISSION_DENIED", "ACTION_PERMISSION_DENIED"},
    {CallAction::CALL_REQUEST_RESPONSE, "CALL_REQUEST_RESPONSE", "CALL_REQUEST_RESPONSE"},
    {CallAction::INCOMING_ACTION_PERMISSION_DENIED, "INCOMING_PERMISSION_DENIED",
     "INCOMING_ACTION_PERMISSION_DENIED"},
}};

// The two texts of a row differ only in the first letter's case, so swapping the columns would
// compile and still change the raw value.
constexpr std::array<TextCase<CallType>, 2> kCallTypes{{
    {CallType::Audio, "audio", "Audio"},
    {CallType::Video, "video", "Video"},
}};

// Raw texts here are lower case without underscores: ONE_TO_ONE is "onetoone", while its case name
// keeps the spelling of the enumerator.
constexpr std::array<TextCase<CallMode>, 3> kCallModes{{
    {CallMode::ONE_TO_ONE, "onetoone", "ONE_TO_ONE"},
    {CallMode::ONE_TO_MANY, "onetomany", "ONE_TO_MANY"},
    {CallMode::MANY_TO_MANY, "manytomany", "MANY_TO_MANY"},
}};

// Raw text and case name are the same for these three, so renaming a case for display must leave
// the middle column alone to keep the raw value stable.
constexpr std::array<TextCase<CallState>, 3> kCallStates{{
    {CallState::IncomingCall, "IncomingCall", "IncomingCall"},
    {CallState::OutgoingCall, "OutgoingCall", "OutgoingCall"},
    {CallState::MissedCall, "MissedCall", "MissedCall"},
}};

// No raw texts: only the case names.
constexpr std::array<TextCase<MuteEvent>, 6> kMuteEvents{{
    {MuteEvent::ACTION_REMOTE_VIDEO_MUTE, "", "ACTION_REMOTE_VIDEO_MUTE"},
    {MuteEvent::ACTION_REMOTE_VIDEO_UN_MUTE, "", "ACTION_REMOTE_VIDEO_UN_MUTE"},
    {MuteEvent::ACTION_REMOTE_AUDIO_MUTE, "", "ACTION_REMOTE_AUDIO_MUTE"},
    {MuteEvent::ACTION_REMOTE_AUDIO_UN_MUTE, "", "ACTION_REMOTE_AUDIO_UN_MUTE"},
    {MuteEvent::ACTION_LOCAL_AUDIO_MUTE, "", "ACTION_LOCAL_AUDIO_MUTE"},
    {MuteEvent::ACTION_LOCAL_AUDIO_UN_MUTE, "", "ACTION_LOCAL_AUDIO_UN_MUTE"},
}};

}  // namespace

// These expand to the toRaw and fromRaw definitions of each enum, both working from the one table,
// so the two directions cannot drift apart. They stand outside the unnamed namespace because other
// source files link to them. MuteEvent is not in the list: it has no raw texts by which a row
// could be found.
QOR_TEXT_ENUM(CALLSTATUS, kCallStatuses)
QOR_TEXT_ENUM(CallAction, kCallActions)
QOR_TEXT_ENUM(CallType, kCallTypes)
QOR_TEXT_ENUM(CallMode, kCallModes)
QOR_TEXT_ENUM(CallState, kCallStates)

std::string caseName(CALLSTATUS v) { return std::string(model::descOf(kCallStatuses, v)); }
// For ACTION_SHOW_CALL_UI this gives "ACTION_SHOW_CALL_UI", where toRaw gives "MAKE_CALL"; the
// name is for people reading, not for parsing back.
std::string caseName(CallAction v) { return std::string(model::descOf(kCallActions, v)); }
// The only text conversion MuteEvent has here; notifyMuteStatusUpdated needs it for its log line.
// The result is a string of its own, so it can be joined to other text freely.
std::string caseName(MuteEvent v) { return std::string(model::descOf(kMuteEvents, v)); }

}  // namespace quorvane
