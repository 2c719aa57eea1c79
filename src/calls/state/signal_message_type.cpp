/*
 * Ties the cases of SignalMessageType to their wire texts in one table, from which QOR_TEXT_ENUM
 * supplies the conversions the header declares.
 */
#include "calls/state/signal_message_type.h"

#include "model/text_enum_table.h"

namespace quorvane {
namespace {

using model::TextCase;
using T = SignalMessageType;

// A new case needs a row here, an entry in kSignalMessageTypeAllCases and both counts raised; a
// 21st row under a count of 20 does not compile.
constexpr std::array<TextCase<T>, 20> kSignalMessageTypes{{
    {T::ATTENDED, "ATTENDED", ""},
    {T::offer, "offer", ""},
    {T::answer, "answer", ""},
    {T::candidate, "candidate", ""},
    {T::AUDIO_MUTE, "AUDIO_MUTE", ""},
    {T::BUSY, "BUSY", ""},
    {T::ENDED, "ENDED", ""},
    {T::RECEIVED, "RECEIVED", ""},
    {T::PING, "PING", ""},
    {T::isHold, "isHold", ""},
    {T::PONG, "PONG", ""},
    {T::ENGAGED, "ENGAGED", ""},
    {T::exit, "exit", ""},
    {T::SOCKET_RECONNECT, "SOCKET_RECONNECT", ""},
    {T::CALL_CONNECTION, "CALL_CONNECTION", ""},
    {T::CALL_CONNECTION_ACK, "CALL_CONNECTION_ACK", ""},
    {T::VIDEO_MUTE, "VIDEO_MUTE", ""},
    {T::CALL_STATUS, "CALL_STATUS", ""},
    {T::CALL_CONVERSION, "CALL_CONVERSION", ""},
    {T::CALL_CONVERSION_RESPONSE, "CALL_CONVERSION_RESPONSE", ""},
}};

}  // namespace

QOR_TEXT_ENUM(SignalMessageType, kSignalMessageTypes)

}  // namespace quorvane
