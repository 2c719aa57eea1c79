// The recent-chat store: one Recent row per chat, linked to the chat's contact and last message,
// with its unread count, unread mark, pin and archive state.
// Keeps no state: every operation opens its own database instance through
// QorDatabaseController::getDatabaseInstance() on the calling thread and writes through
// writeData. The database controller makes the single instance
// (QorDatabaseController::shared().recentManager()).
//
// Order of the lists (all but the archived list): pinned chats first, the most recently pinned on
// top, then the others newest first (by the row's time); chats of equal time are ordered by JID,
// so that pages can continue exactly after the last chat shown. The archived list is newest first.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quorvane/recent_chat.h"

namespace quorvane {

class DatabaseInstance;
class Recent;

// (total unread messages, number of chats with unread messages)
using UnreadCounts = std::pair<std::int64_t, std::int64_t>;

class RecentManager {
 public:
  RecentManager() = default;

  // The message becomes the chat's last message (and the row's time its time). A chat without a
  // recent row gets one only when its contact row exists. Not incremental: the count is set to
  // `unreadCount`; incremental: it goes up by `unreadIncrement` (new unread messages: true is one,
  // false none).
  void saveRecent(const std::string& messageId, const std::string& jid, std::int64_t unreadCount, bool isIncremental,
                  std::int64_t unreadIncrement);

  std::vector<RecentChat> getAllRecents();        // the unarchived chats
  std::vector<RecentChat> getRecentsForSearch();  // every chat
  // One page of the unarchived chats. `before` 0: the first page (pinned chats and the newest
  // others). Otherwise the unpinned chats after the last one shown: older than `before`, or as
  // old and, when `lastJid` (the JID of that last chat) is given, ordered after it. Without
  // `lastJid` chats of exactly that time are not repeated (and not shown).
  std::vector<RecentChat> getRecentsPage(double before, std::int64_t limit,
                                         const std::optional<std::string>& lastJid = std::nullopt);
  // Whether getRecentsPage(before, _, lastJid) would find a chat.
  bool hasRecentsBefore(double time, const std::optional<std::string>& lastJid = std::nullopt);
  // Unarchived chats with a time at or after `since`, and every pinned chat.
  std::vector<RecentChat> getRecentsForReload(double since);
  std::vector<RecentChat> getArchivedRecents();
  std::optional<RecentChat> getRecent(const std::string& jid);
  std::int64_t getPinnedRecentCount();  // archived chats included

  // Pinning stamps the pin time with the current message time; unpinning clears it. No limit here.
  void updatePinStatus(const std::string& jid, bool isPinned);
  // The mute flag lives on the chat's contact row.
  void updateMuteStatus(const std::string& jid, bool isMuted);
  // Archives or unarchives the stored row with the key of `recent`, unpinning it either way, and
  // hands the saved row back in `recent`; the other fields are those stored at the write, not the
  // copy's. Runs inside the caller's write transaction when one is open.
  void updateArchiveStatus(DatabaseInstance& db, Recent& recent, bool isArchive);
  // Archives or unarchives the stored recent chat of each JID, in order (unpinning it); a JID
  // without a recent chat is skipped, and so is one whose database cannot be opened (logged).
  // (ChatManager::archiveChats answers from here.)
  void archiveChats(const std::vector<std::string>& jids, bool archive);
  // keepRow: the row loses its last message and unread count and stays; else it is deleted.
  void clearRecent(const std::string& jid, bool keepRow);
  void clearUnreadCount(const std::string& jid);
  // Marking unread keeps the count; marking read clears it.
  void updateUnreadStatus(const std::string& jid, bool isUnread);
  // The user flagged the chat unread: the count goes to 0 and the unread mark is set, in one write.
  void markUnread(const std::string& jid);
  // False only when the chat's row exists and is archived.
  bool isUnarchived(const std::string& jid);
  void deleteRecent(const std::string& groupJid);
  void deleteAllRecents();
  // Over chats with unread messages that are not muted (a chat without a contact row counts as
  // not muted).
  UnreadCounts getUnreadCounts();
  // Over chats with unread messages that link to a contact row that is not muted.
  UnreadCounts getUnreadCountsForUnmutedChats();
};

}  // namespace quorvane
