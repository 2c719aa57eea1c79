// Engine.IO (protocol 4) packets as the WebSocket transport carries them: one packet per text
// frame, a digit for its type, then its data. The batches of several packets and the base64
// markers of binary data belong to the long-polling transport, which SocketIoClient never uses;
// binary frames are refused by the client before any reading.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane::net {

enum class EngineIoPacketType { open = 0, close = 1, ping = 2, pong = 3, message = 4, upgrade = 5, noop = 6 };

struct EngineIoPacket {
  // The bounds the open packet's times are brought within, so that a hostile value neither makes
  // the silence watchdog useless nor overflows it.
  static constexpr std::chrono::milliseconds kMinPingTime{1};
  static constexpr std::chrono::milliseconds kMaxPingTime{3'600'000};

  // What the open packet's JSON object says.
  struct Open {
    std::string sid;
    std::chrono::milliseconds pingInterval{};
    std::chrono::milliseconds pingTimeout{};
  };

  EngineIoPacketType type = EngineIoPacketType::noop;
  std::string_view data;  // the text after the type digit, a view into the decoded frame

  // Reads one frame; answers nothing (and the reason in `error`) for an empty frame or an unknown
  // type.
  static std::optional<EngineIoPacket> decode(std::string_view text, std::string* error = nullptr);
  // Reads an open packet's data: a JSON object with a text "sid" and unsigned integers
  // "pingInterval" and "pingTimeout" (clamped to the bounds above); nothing for anything else.
  static std::optional<Open> decodeOpen(std::string_view data, std::string* error = nullptr);
};

}  // namespace quorvane::net
