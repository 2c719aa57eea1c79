// The backup file's bytes and places: its name and folders, the header, the count line and the
// marker lines around the records. Pure functions, except the folder ones, which create folders.
//
//   QuorvaneSDK
//   backup_version-1.0
//   message-<M>|recent-<R>
//   message-
//   <M message records>
//   message!          only when R > 0
//   recent-           only when R > 0
//   <R recent-chat records>
//   recent!
//
// UTF-8 without a byte-order mark; every line, the last one included, ends with one line feed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane {

class BackupFile {
 public:
  BackupFile() = delete;

  // The folder of the working copy (under the base folder) and of the local copy (under
  // Documents).
  static constexpr char kWorkingFolder[] = "Backup";
  static constexpr char kLocalFolder[] = "LocalBackup";

  // "Backup_" + user + ".txt".
  static std::string fileName(std::string_view user);
  // The file of `user` in `folder`: no value when the name is not one plain file name of that
  // folder (a user name holding "/", say).
  static std::optional<std::filesystem::path> filePath(const std::filesystem::path& folder, std::string_view user);
  // base / name, created owner-only when missing. A failure is logged ("Error documents dir: "
  // and the error) and gives no value.
  static std::optional<std::filesystem::path> preparedFolder(const std::filesystem::path& base, std::string_view name);

  // Removes what a backup killed while it wrote left in `folder`: the temporary files beside a
  // backup file (".Backup_<user>.txt.tmp-XXXXXX", of any user), which hold history in plain text.
  // Only call it while no backup of this process writes (on "backupBackgroundQueue"). Answers how
  // many were removed.
  static int removeStaleTemporaries(const std::filesystem::path& folder);

  struct Counts {
    std::int64_t messageCount = 0;
    std::int64_t recentCount = 0;
    // Their sum (the largest value when it does not fit).
    std::int64_t total() const;
  };
  // "message-<M>|recent-<R>" and a line feed.
  static std::string countLine(std::int64_t messageCount, std::int64_t recentCount);
  // The count line read back: pieces at "|"; one holding "message" sets the message count, any
  // other the recent-chat count (a later piece of a kind wins); a piece's value is all its digits
  // taken together, 0 without digits or when they do not fit 64 bits.
  static Counts parseCountLine(std::string_view line);
  // The first three lines: the format tag, the version, then `countLine` (which carries its own
  // line feed).
  static std::string header(std::string_view countLine);

  // The bytes written for the record of index `i` (records already in the file) of a file with
  // `messageCount` messages and `total` records: "message-" before the first, "message!" and
  // "recent-" before the first recent chat, the record and its line feed, "recent!" after the
  // last. A record left out (no value) still gets its markers.
  static std::string recordLines(std::int64_t i, std::int64_t messageCount, std::int64_t total,
                                 std::optional<std::string_view> record);
};

}  // namespace quorvane
