// The inbound XMPP benchmarks' stanzas: half IQ results, half chat messages with an
// enciphered-size body, as a server hands them to a logged-in device.
#pragma once

#include <string>
#include <vector>

namespace qorbench {

inline std::vector<std::string> makeInboundStanzas(int count) {
  const std::string body(360, 'Q');  // the size of a short enciphered, base64 message body
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) {
    const std::string id = "4f1c2a9b8e7d6c5b4a3f2e1d0c9b8a7" + std::to_string(i % 10);
    if (i % 2 == 0) {
      out.push_back("<iq type='result' id='" + id + "-getLastSeen' from='bob@chat.example' to='alice@chat.example/Mobile-1'>"
                    "<query xmlns='jabber:iq:last' seconds='" + std::to_string(i) + "'/></iq>");
    } else {
      out.push_back("<message from='bob@chat.example/Mobile-2' to='alice@chat.example/Mobile-1' type='chat' id='" + id +
                    "'><chatcontent xmlns='urn:xmpp:content' message_type='text' broadcast_id='' broadcast_msgid=''/>"
                    "<body>" + body + "</body><request xmlns='urn:xmpp:receipts'/></message>");
    }
  }
  return out;
}

}  // namespace qorbench
