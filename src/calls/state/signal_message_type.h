// SignalMessageType: the "type" text of a call-signalling message, inside the Socket.IO "message"
// envelope. Each case bears its raw text as its name; the mixed case is part of the wire format
// ("offer", "answer", "candidate", "exit" lower case, "isHold" in camel case). Code:
// signal_message_type.cpp.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "quorvane/raw_value.h"

namespace quorvane {

enum class SignalMessageType {
  ATTENDED,
  offer,
  answer,
  candidate,
  AUDIO_MUTE,
  BUSY,
  ENDED,
  RECEIVED,
  PING,
  isHold,
  PONG,
  ENGAGED,
  exit,
  SOCKET_RECONNECT,
  CALL_CONNECTION,
  CALL_CONNECTION_ACK,
  VIDEO_MUTE,
  CALL_STATUS,
  CALL_CONVERSION,
  CALL_CONVERSION_RESPONSE
};
inline constexpr std::array<SignalMessageType, 20> kSignalMessageTypeAllCases{
    SignalMessageType::ATTENDED,         SignalMessageType::offer,
    SignalMessageType::answer,           SignalMessageType::candidate,
    SignalMessageType::AUDIO_MUTE,       SignalMessageType::BUSY,
    SignalMessageType::ENDED,            SignalMessageType::RECEIVED,
    SignalMessageType::PING,             SignalMessageType::isHold,
    SignalMessageType::PONG,             SignalMessageType::ENGAGED,
    SignalMessageType::exit,             SignalMessageType::SOCKET_RECONNECT,
    SignalMessageType::CALL_CONNECTION,  SignalMessageType::CALL_CONNECTION_ACK,
    SignalMessageType::VIDEO_MUTE,       SignalMessageType::CALL_STATUS,
    SignalMessageType::CALL_CONVERSION,  SignalMessageType::CALL_CONVERSION_RESPONSE};
std::string toRaw(SignalMessageType v);
template <> std::optional<SignalMessageType> fromRaw<SignalMessageType>(std::string_view raw);

}  // namespace quorvane
