// OngoingChat: the JID of the conversation the host has open ("" for none), process-wide. The
// receive path, the group events and the chat facade read it (ChatManager::onGoingChatUserJid and
// setOnGoingChatUser answer from here). Any thread.
#pragma once

#include <string>

namespace quorvane {

class OngoingChat {
 public:
  OngoingChat() = delete;

  static std::string jid();
  static void set(const std::string& jid);
};

}  // namespace quorvane
