// UnreadSeparator: the notification row a chat holds just before its first unread message, with
// the id "M_" + the user part of the chat's JID and the text "<n> UNREAD MESSAGE". The receive path
// adds it and rewrites its count; the chat facade reads and removes it (ChatManager's unread
// separator calls answer from here). Runs on the caller's queue.
#pragma once

#include <string>

namespace quorvane {

class UnreadSeparator {
 public:
  UnreadSeparator() = delete;

  // "M_" + the user part of the chat's JID ("" for a JID without one).
  static std::string messageId(const std::string& chatUserJid);
  // Whether the id has the separators' form ("M_" and anything): the receive path refuses such ids
  // from outside, so no received message can take a separator's place.
  static bool isSeparatorId(const std::string& messageId);
  // Whether the chat's separator is stored.
  static bool exists(const std::string& chatUserJid);
  // Stores the chat's separator "1 UNREAD MESSAGE" at `time` (message-time text) unless the chat
  // is open (OngoingChat) or already has one; the chat gets a roster contact when it has none.
  static void add(const std::string& chatUserJid, const std::string& time);
  // Rewrites the separator's text as "<n> UNREAD MESSAGE", n being the messages stored after it;
  // inside a commit group once, just before the group commits (CommitGroup::beforeCommit).
  static void updateCount(const std::string& chatUserJid);
};

}  // namespace quorvane
