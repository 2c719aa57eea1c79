// UnreadCountCache: the last unread count of each chat's separator, kept per database file, and
// what the file's Message table went through since it was kept. With it a burst of received
// messages counts only the rows it added instead of the chat's whole unread run.
//
// Every connection the process opens to a file is watched (watch): SQLite's update hook sees each
// row a statement inserts, updates or deletes, and its rollback hook each transaction rolled back.
// Inserted rows are logged as one run of consecutive rowids; anything else on the Message table (an
// update, a delete, a rollback, an insert that does not continue the run, a change the hooks cannot
// see: forget) starts a new generation, and every count kept before it is dropped. A kept count is
// therefore valid while its generation lasts, and the rows added since are exactly the rowids of
// the run after the place it was kept at: count(kept) + the rows of that rowid range that pass the
// condition equals the full count. The counts are kept and read inside a write transaction (every
// write of the layer begins IMMEDIATE), so no other connection can change the table in between.
// The hooks cannot see the rows a ROLLBACK TO undoes (the commit group calls forget) nor the
// deletes of a DELETE without WHERE when SQLite empties the table whole: the watch's authorizer
// turns that off for Message, whose rows are then deleted one by one. REPLACE conflict resolution
// would also delete unseen; the layer never uses it on Message. Writes by another process (the
// host's notification extension stores messages too) reach no hook of this one: a kept count is
// used again only through the connection that made it, at the same data version (Writer).
//
// Shared between threads: each file's state is guarded by its own mutex.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quorvane::database {

class Connection;

class UnreadCountCache {
 public:
  UnreadCountCache() = delete;

  // Rewrites the text of the chat's separator (message `separatorId`) as "<n><textSuffix>", n
  // being the chat's messages after the separator's time, notification messages left out (as
  // MessageManager::getUnreadMessageCount); nothing when the separator is not stored. With a kept
  // count the work follows the rows inserted since, not the chat's unread run.
  static void rewriteCount(const std::string& chat, const std::string& separatorId, const std::string& textSuffix);

  // Watches a connection just opened to its file; drops the file's kept counts (a new connection
  // may find a file another one replaced).
  static void watch(Connection& connection);
  // Drops the file's kept counts: its Message rows changed in a way the hooks do not see.
  static void forget(const std::string& path);

  // What a kept count needs to become the count of now: the count, the separator's time it was
  // made after, and the rowids of the Message rows inserted since (none when last < first).
  struct Since {
    std::int64_t count = 0;
    double anchorTime = 0;
    std::int64_t firstInserted = 0;
    std::int64_t lastInserted = -1;
  };
  // The connection a count is made through, and SQLite's data version on it ("PRAGMA
  // data_version"), which moves whenever another connection commits to the file, of this process or
  // of another one (the host's notification extension writes the chat database too, unseen by this
  // process's hooks). A kept count is used again only through the same connection at the same data
  // version: then every change since was this connection's own, and its hooks saw it.
  struct Writer {
    const void* connection = nullptr;
    std::int64_t dataVersion = 0;
    bool operator==(const Writer&) const = default;
  };
  // The chat's kept count with the separator `separatorId`, when nothing but inserts changed the
  // file's Message table since it was kept, all of them through `writer`'s connection.
  static std::optional<Since> since(const std::string& path, const std::string& chat, const std::string& separatorId,
                                    const Writer& writer);
  // Where the file's Message table stands: its generation and the length of its run of inserts.
  struct Mark {
    std::uint64_t generation = 0;
    std::uint64_t inserted = 0;
  };
  static Mark mark(const std::string& path);
  // Keeps the chat's count, made inside a write transaction since `before` was taken; nothing is
  // kept when the table changed meanwhile (a failed statement that rolled the transaction back).
  static void keep(const std::string& path, const std::string& chat, const std::string& separatorId, double anchorTime,
                   std::int64_t count, const Mark& before, const Writer& writer);

  // While one lives on a thread, its updates of Message rows are not changes to the watch: for a
  // write that sets no column the count reads (chat, time, kind), such as the separator's text.
  class TextOnlyUpdates {
   public:
    TextOnlyUpdates();
    ~TextOnlyUpdates();
    TextOnlyUpdates(const TextOnlyUpdates&) = delete;
    TextOnlyUpdates& operator=(const TextOnlyUpdates&) = delete;
  };
};

}  // namespace quorvane::database
