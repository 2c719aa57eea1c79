// Socket.IO (protocol 5) packets as text: <type>[<attachments>-][<namespace>,][<ack id>][<JSON>].
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quorvane::net {

enum class SocketIoPacketType {
  connect = 0,
  disconnect = 1,
  event = 2,
  ack = 3,
  connectError = 4,
  binaryEvent = 5,
  binaryAck = 6,
};

struct SocketIoPacket {
  static constexpr int kMaxDepth = 64;  // JSON nested deeper is refused

  SocketIoPacketType type = SocketIoPacketType::event;
  std::string nsp = "/";
  std::optional<std::uint64_t> id;
  nlohmann::json data;  // null = no payload
  int attachments = 0;  // binary packets only

  std::string encode() const;
  // Reads one packet; answers nothing (and the reason in `error`) for text that is not one.
  static std::optional<SocketIoPacket> decode(std::string_view text, std::string* error = nullptr);
};

}  // namespace quorvane::net
