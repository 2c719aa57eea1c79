// Arbitrary text as a WebSocket text frame from a Socket.IO server, read the way the client reads
// it: an Engine.IO packet (an open packet's JSON, a ping answered with its data, a message whose
// data is a Socket.IO packet); and the same text as a Socket.IO packet on its own, so that seeds
// of either layer reach the packet reader. A refusal always says why; a Socket.IO packet that
// decodes is written and read back the same; an open packet's times stay within their bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "net/engineio_packet.h"
#include "net/socketio_packet.h"

using quorvane::net::EngineIoPacket;
using quorvane::net::EngineIoPacketType;
using quorvane::net::SocketIoPacket;

namespace {

void readSocketIoPacket(std::string_view text) {
  std::string why;
  const auto packet = SocketIoPacket::decode(text, &why);
  if (!packet) {
    if (why.empty()) std::abort();  // a refusal always says why
    return;
  }
  const auto again = SocketIoPacket::decode(packet->encode());
  if (!again || again->type != packet->type || again->nsp != packet->nsp || again->id != packet->id ||
      again->data != packet->data || again->attachments != packet->attachments)
    std::abort();
}

void readEngineIoFrame(std::string_view text) {
  std::string why;
  const auto packet = EngineIoPacket::decode(text, &why);
  if (!packet) {
    if (why.empty()) std::abort();
    return;
  }
  if (packet->data.size() + 1 != text.size()) std::abort();
  switch (packet->type) {
    case EngineIoPacketType::open: {
      const auto open = EngineIoPacket::decodeOpen(packet->data, &why);
      if (!open) {
        if (why.empty()) std::abort();
        return;
      }
      for (const auto time : {open->pingInterval, open->pingTimeout}) {
        if (time < EngineIoPacket::kMinPingTime || time > EngineIoPacket::kMaxPingTime) std::abort();
      }
      return;
    }
    case EngineIoPacketType::message:
      return readSocketIoPacket(packet->data);
    default:
      return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  readEngineIoFrame(text);
  readSocketIoPacket(text);
  return 0;
}
