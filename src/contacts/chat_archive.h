// ChatArchive: a chat's archive flag kept in step with the server. The senders, the contacts
// facade and the chat facade unarchive a chat this way when the user writes to it
// (ChatManager::updateChatsArchiveStatus answers from here). Runs on the caller's thread.
#pragma once

#include <string>
#include <vector>

namespace quorvane {

class ChatArchive {
 public:
  ChatArchive() = delete;

  // Only while connected and authenticated: archives (or unarchives) each chat on the device
  // (RecentManager::archiveChats), then asks the server once per JID. Otherwise nothing.
  static void updateChatsArchiveStatus(const std::vector<std::string>& jids, bool archiveStatus);
};

}  // namespace quorvane
