/*
 * Splits a frame into its type digit and data, and reads an open packet's JSON into a session id
 * and ping times.
 */
#include "net/engineio_packet.h"

#include <algorithm>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "model/json_nesting.h"
#include "net/socketio_packet.h"

namespace quorvane::net {

namespace {

// Clamps while still unsigned, so a huge count cannot turn negative as signed milliseconds: 0
// becomes 1, 5000000 becomes 3600000.
std::chrono::milliseconds pingTime(const nlohmann::json& value) {
  return std::chrono::milliseconds(std::clamp<std::uint64_t>(
      value.get<std::uint64_t>(), static_cast<std::uint64_t>(EngineIoPacket::kMinPingTime.count()),
      static_cast<std::uint64_t>(EngineIoPacket::kMaxPingTime.count())));
}

}  // namespace

std::optional<EngineIoPacket> EngineIoPacket::decode(std::string_view text, std::string* error) {
  if (text.empty() || text[0] < '0' || text[0] > '6') {
    if (error) *error = text.empty() ? "empty engine packet" : "unknown engine packet";
    return std::nullopt;
  }
  // The frame "42" gives message with data "2"; the frame's buffer must outlive the packet.
  return EngineIoPacket{static_cast<EngineIoPacketType>(text[0] - '0'), text.substr(1)};
}

std::optional<EngineIoPacket::Open> EngineIoPacket::decodeOpen(std::string_view data, std::string* error) {
  nlohmann::json open;
  // Too deep a nesting leaves `open` null and bad JSON makes it discarded without throwing;
  // neither is an object, so field() finds nothing.
  if (jsonNestingWithin(data, SocketIoPacket::kMaxDepth)) open = nlohmann::json::parse(data, nullptr, false);
  const auto field = [&](const char* key) -> const nlohmann::json* {
    if (!open.is_object()) return nullptr;
    const auto found = open.find(key);
    return found == open.end() ? nullptr : &*found;
  };
  const auto* sid = field("sid");
  const auto* interval = field("pingInterval");
  const auto* timeout = field("pingTimeout");
  // Refuses negative and fractional times, so pingTime() gets unsigned integers only.
  if (!sid || !sid->is_string() || !interval || !interval->is_number_unsigned() || !timeout ||
      !timeout->is_number_unsigned()) {
    if (error) *error = "bad open packet";
    return std::nullopt;
  }
  return Open{sid->get<std::string>(), pingTime(*interval), pingTime(*timeout)};
}

}  // namespace quorvane::net
