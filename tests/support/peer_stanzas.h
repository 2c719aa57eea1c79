// What a plain XMPP peer sends the library: a message body enciphered the way the library's own
// senders make it, and the whole one-to-one stanza of a text.
#pragma once

#include <string>

#include "messaging/message_pipeline.h"

namespace qortest {

// The enciphered body of the JSON a sender writes for the message id.
inline std::string peerBody(const std::string& id, const std::string& json) {
  return *quorvane::MessagePipeline::encipher(quorvane::MessagePipeline::percentEncodeContent(json), id);
}

// The enciphered body of a text message.
inline std::string peerTextBody(const std::string& id, const std::string& text) {
  return peerBody(id, R"({"message":")" + text + R"(","message_type":"text","nickName":"N"})");
}

// A one-to-one chat stanza of the given kind with that body JSON.
inline std::string peerChatStanza(const std::string& to, const std::string& id, const std::string& kind,
                                  const std::string& json) {
  return "<message type='chat' to='" + to + "' id='" + id + "'><chatcontent xmlns='urn:xmpp:content' message_type='" +
         kind + "'/><body>" + peerBody(id, json) + "</body></message>";
}

// A one-to-one text stanza.
inline std::string peerChatMessage(const std::string& to, const std::string& id, const std::string& text) {
  return "<message type='chat' to='" + to + "' id='" + id +
         "'><chatcontent xmlns='urn:xmpp:content' message_type='text'/><body>" + peerTextBody(id, text) +
         "</body></message>";
}

}  // namespace qortest
