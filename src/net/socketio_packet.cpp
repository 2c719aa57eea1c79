/*
 * Converts Socket.IO packets to and from text. Encoding writes the type digit, attachment count,
 * namespace, ack id and JSON in a fixed order, and decoding walks that order with one cursor,
 * which an absent optional part leaves in place. The first mismatch ends decoding with no value,
 * so a returned packet has the payload shape its type requires. Nothing is kept between calls.
 */
#include "net/socketio_packet.h"

#include "model/json_nesting.h"

namespace quorvane::net {

std::string SocketIoPacket::encode() const {
  std::string out(1, static_cast<char>('0' + static_cast<int>(type)));
  if (type == SocketIoPacketType::binaryEvent || type == SocketIoPacketType::binaryAck) {
    out += std::to_string(attachments) + "-";
  }
  if (!nsp.empty() && nsp != "/") out += nsp + ",";
  if (id) out += std::to_string(*id);
  // The replace handler substitutes invalid UTF-8 in strings; the default one would throw from
  // here.
  if (!data.is_null()) out += data.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return out;
}

// The character at the cursor tells the optional parts apart: '/' opens a namespace, a digit an
// ack id, anything else is JSON. So 2/calls,7["offer"] gives an event with nsp "/calls", id 7 and
// a one-element array.
std::optional<SocketIoPacket> SocketIoPacket::decode(std::string_view text, std::string* error) {
  auto refuse = [&](const char* why) -> std::optional<SocketIoPacket> {
    if (error) *error = why;
    return std::nullopt;
  };
  if (text.empty() || text[0] < '0' || text[0] > '6') return refuse("unknown packet type");
  SocketIoPacket p;
  p.type = static_cast<SocketIoPacketType>(text[0] - '0');
  std::size_t i = 1;
  if (p.type == SocketIoPacketType::binaryEvent || p.type == SocketIoPacketType::binaryAck) {
    // At most six digits, so the count stays below 1,000,000 and cannot overflow an int.
    const auto dash = text.find('-', i);
    if (dash == std::string_view::npos || dash == i || dash - i > 6) return refuse("bad attachment count");
    for (std::size_t k = i; k < dash; ++k) {
      if (text[k] < '0' || text[k] > '9') return refuse("bad attachment count");
      p.attachments = p.attachments * 10 + (text[k] - '0');
    }
    i = dash + 1;
  }
  if (i < text.size() && text[i] == '/') {
    const auto comma = text.find(',', i);
    // Without a comma the namespace takes the rest of the text, as in 1/calls.
    if (comma == std::string_view::npos) {
      p.nsp = std::string(text.substr(i));
      i = text.size();
    } else {
      p.nsp = std::string(text.substr(i, comma - i));
      i = comma + 1;
    }
  }
  std::size_t digits = 0;
  std::uint64_t id = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    if (++digits > 15) return refuse("ack id too long");
    id = id * 10 + static_cast<std::uint64_t>(text[i] - '0');
    ++i;
  }
  if (digits) p.id = id;
  if (i < text.size()) {
    const std::string_view json = text.substr(i);
    // Checked before parsing, so a deeply nested payload is refused before a value tree is built.
    if (!jsonNestingWithin(json, kMaxDepth)) return refuse("payload nested too deep");
    p.data = nlohmann::json::parse(json.begin(), json.end(), nullptr, false);
    if (p.data.is_discarded()) return refuse("payload is not JSON");
  }
  switch (p.type) {
    case SocketIoPacketType::event:
    case SocketIoPacketType::binaryEvent:
      if (!p.data.is_array() || p.data.empty() || !p.data[0].is_string()) return refuse("event without a name");
      break;
    case SocketIoPacketType::ack:
    case SocketIoPacketType::binaryAck:
      if (!p.id || !p.data.is_array()) return refuse("ack without id or arguments");
      break;
    case SocketIoPacketType::connect:
    case SocketIoPacketType::connectError:
      if (!p.data.is_null() && !p.data.is_object()) return refuse("connect payload is not an object");
      break;
    case SocketIoPacketType::disconnect:
      // No payload: a number after the type would read back as an ack id.
      if (!p.data.is_null()) return refuse("disconnect with a payload");
      break;
  }
  return p;
}

}  // namespace quorvane::net
