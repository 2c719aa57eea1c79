// An inbound handler for the stream tests: the ids of the messages handed to it, in order; IQs are
// left unhandled.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "xmpp/xml_element.h"
#include "xmpp/xmpp_connection_manager.h"

namespace qortest {

class MessageRecorder : public quorvane::XmppInboundHandler {
 public:
  bool handleIq(const quorvane::XmlElement&) override { return false; }
  void handleMessage(const quorvane::XmlElement& message) override {
    std::lock_guard lock(mutex_);
    ids_.push_back(message.attributeValue("id"));
  }
  std::vector<std::string> ids() {
    std::lock_guard lock(mutex_);
    return ids_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> ids_;
};

}  // namespace qortest
