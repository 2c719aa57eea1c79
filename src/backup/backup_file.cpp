/*
 * Builds and parses the text of a backup file and settles where it lies. A backup prepares the
 * folder, derives the path, clears leftovers, then writes the header and one recordLines result
 * per record; a restore reads the counts back with parseCountLine. Nothing is remembered between
 * calls, so the caller passes the record index and counts each time.
 */
#include "backup/backup_file.h"

#include <limits>
#include <string_view>
#include <system_error>

#include "core/safe_path.h"
#include "core/text_split.h"
#include "platform/locations.h"
#include "quorvane/qor_constants.h"
#include "quorvane/qor_helpers.h"
#include "quorvane/qor_log.h"

namespace quorvane {

std::string BackupFile::fileName(std::string_view user) { return "Backup_" + std::string(user) + ".txt"; }

std::optional<std::filesystem::path> BackupFile::filePath(const std::filesystem::path& folder, std::string_view user) {
  const std::string name = fileName(user);
  // safeJoin keeps only the last component; a name that loses anything on the way is refused.
  if (lastPathComponent(name) != name) return std::nullopt;
  return safeJoin(folder, name);
}

std::optional<std::filesystem::path> BackupFile::preparedFolder(const std::filesystem::path& base,
                                                                std::string_view name) {
  const auto folder = base / name;
  if (platform::createPrivateDirectories(folder)) return folder;
  QorLog::DLog("Error documents dir: ", "cannot create " + folder.string());
  return std::nullopt;
}

int BackupFile::removeStaleTemporaries(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  // The names AtomicFileWriter gives the temporary file of a backup file: "." + the file's name +
  // ".tmp-" + six characters.
  static constexpr std::string_view kPrefix = ".Backup_";
  static constexpr std::string_view kMiddle = ".txt.tmp-";
  int removed = 0;
  std::error_code ec;
  // A folder that is missing or cannot be read sets ec, which skips the loop and gives 0.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // ".Backup_ann.txt.tmp-a1B2c3" has the middle at 11, and 11 + 9 + 6 is its whole length of 26,
    // so it matches. Searching from the end copes with a user name that itself holds the middle
    // text.
    const auto middle = name.rfind(kMiddle);
    if (!name.starts_with(kPrefix) || middle == std::string::npos || middle < kPrefix.size() ||
        name.size() != middle + kMiddle.size() + 6) {
      continue;
    }
    // A link is removed itself, never what it names; a folder of that name is left.
    std::error_code removeError;
    if (it->is_directory(removeError) && !it->is_symlink(removeError)) continue;
    // A file already gone gives false without an error, so it is neither counted nor logged.
    if (fs::remove(it->path(), removeError)) {
      ++removed;
    } else if (removeError) {
      QorLog::DLog("#backup", "a stale temporary file cannot be removed: " + removeError.message());
    }
  }
  return removed;
}

std::int64_t BackupFile::Counts::total() const {
  std::int64_t sum = 0;
  // A restore parses both counts from a file, so each may fit 64 bits while their sum does not;
  // plain signed addition would then be undefined.
  if (__builtin_add_overflow(messageCount, recentCount, &sum)) return std::numeric_limits<std::int64_t>::max();
  return sum;
}

std::string BackupFile::countLine(std::int64_t messageCount, std::int64_t recentCount) {
  return std::string(QorConstants::messageStart) + std::to_string(messageCount) + "|" + QorConstants::recentStart +
         std::to_string(recentCount) + "\n";
}

BackupFile::Counts BackupFile::parseCountLine(std::string_view line) {
  Counts counts;
  for (const auto& piece : splitText(line, '|')) {
    const std::int64_t value = parseToInt(piece).value_or(0);
    if (piece.find("message") != std::string::npos) {
      counts.messageCount = value;
    } else {
      counts.recentCount = value;
    }
  }
  return counts;
}

// The restore checks the tag at line index 0 and reads the counts at index 2, so this order is
// part of the format.
std::string BackupFile::header(std::string_view countLine) {
  return std::string(QorConstants::backupId) + "\n" + QorConstants::backupVersion + "\n" + std::string(countLine);
}

std::string BackupFile::recordLines(std::int64_t i, std::int64_t messageCount, std::int64_t total,
                                    std::optional<std::string_view> record) {
  std::string out;
  // At most 26 bytes surround a record: "message!", "recent-", "recent!" and four line feeds.
  out.reserve((record ? record->size() : 0) + 32);
  // With 2 messages and 1 recent chat, index 0 opens the messages, index 1 adds no marker, and
  // index 2 writes "message!", "recent-", the record and "recent!". Without recent chats the index
  // never reaches messageCount, so "recent!" alone closes the file.
  if (i == 0) {
    out += QorConstants::messageStart;
    out += '\n';
  } else if (i == messageCount) {
    out += QorConstants::messageEnd;
    out += '\n';
    out += QorConstants::recentStart;
    out += '\n';
  }
  if (record) {
    out += *record;
    out += '\n';
  }
  if (i == total - 1) {
    out += QorConstants::recentEnd;
    out += '\n';
  }
  return out;
}

}  // namespace quorvane
