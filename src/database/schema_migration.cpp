/*
 * Rewrites the stored rows of an older database file step by step, and decides whether a file has
 * enough unused space to be worth compacting. Each migration step tests the old version on its
 * own, so steps add up in ascending order. The compaction test depends on nothing but the two
 * sizes it is given.
 */
#include "database/schema_migration.h"

#include <string>

#include "platform/debug_print.h"

namespace quorvane::database {

void migrateSchema(Migration& migration, std::uint64_t oldSchemaVersion) {
  // A file at version 5 skips this step and the next two, then runs those for 6, 7, 8, 9 and 10.
  if (oldSchemaVersion < 2) {
    qorPrint("#qor-chat #database the chat database was migrated to schema version " + std::to_string(kSchemaVersion));
    migration.setAll("Contact", "isBlockedByAdmin", std::int64_t{0});
  }
  if (oldSchemaVersion < 3) migration.setAll("MediaMessage", "fileKey", std::string());
  if (oldSchemaVersion < 4) migration.setAll("MediaMessage", "audioType", std::string("file"));
  // The same value a new MediaMessage starts with, so migrated and new rows agree.
  if (oldSchemaVersion < 6) migration.setAll("MediaMessage", "mediaDownloadStatus", std::int64_t{4});
  if (oldSchemaVersion < 7) migration.setAll("Vcard", "thumbImageId", std::string());
  if (oldSchemaVersion < 8) {
    migration.setAll("Message", "mentionedUsersIds", nullptr);
    migration.setAll("Vcard", "mentionedUsersIds", nullptr);
  }
  // The draft's mention search texts are JSON bytes now; "empty" is no value, which reads as the
  // empty list.
  if (oldSchemaVersion < 9) migration.setAll("Vcard", "mentionSearch", nullptr);
  if (oldSchemaVersion < 10) {
    migration.setAll("Vcard", "mentionLocation", nullptr);
    migration.setAll("Vcard", "mentionLength", nullptr);
  }
}

bool shouldCompactDatabase(std::uint64_t totalBytes, std::uint64_t usedBytes) {
  constexpr std::uint64_t kMaxUncompacted = 100ull * 1024 * 1024;
  // Also keeps zero out of the division below.
  if (totalBytes <= kMaxUncompacted) return false;
  double ratio = static_cast<double>(usedBytes) / static_cast<double>(totalBytes);
  // Of 200 MiB, 90 in use gives 0.45 and compacts; 100 gives 0.5 and does not.
  if (ratio >= 0.5) return false;
  qorPrint("#qor-chat #database the chat database should be compacted: " + std::to_string(usedBytes) + " / " +
           std::to_string(totalBytes));
  return true;
}

}  // namespace quorvane::database
