// Arbitrary text as a Socket.IO packet from the server: it decodes or is refused with a reason, and
// what decodes is written and read back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "net/socketio_packet.h"

using quorvane::net::SocketIoPacket;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string why;
  const auto packet = SocketIoPacket::decode(text, &why);
  if (!packet) {
    if (why.empty()) std::abort();  // a refusal always says why
    return 0;
  }
  const auto again = SocketIoPacket::decode(packet->encode());
  if (!again || again->type != packet->type || again->nsp != packet->nsp || again->id != packet->id ||
      again->data != packet->data || again->attachments != packet->attachments)
    std::abort();
  return 0;
}
