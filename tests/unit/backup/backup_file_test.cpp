// The backup file's pure layout: name, count line both ways, header, markers around records.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "backup/backup_file.h"
#include "support/test_support.h"

namespace {

using quorvane::BackupFile;

TEST(BackupFile, NameCountLineAndHeader) {
  EXPECT_EQ(BackupFile::fileName("alice"), "Backup_alice.txt");
  EXPECT_EQ(BackupFile::countLine(12, 3), "message-12|recent-3\n");
  EXPECT_EQ(BackupFile::header("message-1|recent-0\n"), "QuorvaneSDK\nbackup_version-1.0\nmessage-1|recent-0\n");

  qortest::TempDir tmp;
  EXPECT_EQ(BackupFile::filePath(tmp.path(), "alice"), tmp.path() / "Backup_alice.txt");
  EXPECT_FALSE(BackupFile::filePath(tmp.path(), "../x"));
  EXPECT_FALSE(BackupFile::filePath(tmp.path(), "a/b"));
}

TEST(BackupFile, CountLineReadsEachPieceByItsKind) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  struct Case {
    const char* line;
    std::int64_t messages, recents, total;
  } cases[] = {
      {"message-12|recent-3", 12, 3, 15},
      {"message-5|recent-0", 5, 0, 5},
      {"message-|recent-", 0, 0, 0},
      {"", 0, 0, 0},
      {"recent-3|message-2", 2, 3, 5},
      {"message-1|message-4|recent-2|x9", 4, 9, 13},   // a later piece of a kind wins
      {"message-1 2|recent-0x1", 12, 1, 13},            // every digit of a piece, together
      {"message-99999999999999999999|recent-1", 0, 1, 1},  // does not fit: 0
      {"message-9223372036854775807|recent-9223372036854775807", kMax, kMax, kMax},
      {"message-3\r", 3, 0, 3},
  };
  for (const auto& c : cases) {
    const auto counts = BackupFile::parseCountLine(c.line);
    EXPECT_EQ(counts.messageCount, c.messages) << c.line;
    EXPECT_EQ(counts.recentCount, c.recents) << c.line;
    EXPECT_EQ(counts.total(), c.total) << c.line;
  }
}

TEST(BackupFile, MarkersDependOnlyOnIndexMessagesAndTotal) {
  struct Case {
    std::int64_t i, m, t;
    std::optional<std::string> record;
    std::string bytes;
  } cases[] = {
      {0, 2, 3, "A", "message-\nA\n"},
      {1, 2, 3, "B", "B\n"},
      {2, 2, 3, "C", "message!\nrecent-\nC\nrecent!\n"},
      {0, 1, 1, "A", "message-\nA\nrecent!\n"},          // one message, no recent chats
      {1, 2, 2, "B", "B\nrecent!\n"},                    // last message, no recent chats
      {3, 2, 5, "D", "D\n"},
      {1, 2, 3, std::nullopt, ""},                       // a record left out in the middle
      {2, 2, 3, std::nullopt, "message!\nrecent-\nrecent!\n"},  // ... keeps its markers
  };
  for (const auto& c : cases) {
    const auto record = c.record ? std::optional<std::string_view>(*c.record) : std::nullopt;
    EXPECT_EQ(BackupFile::recordLines(c.i, c.m, c.t, record), c.bytes) << c.i << " " << c.m << " " << c.t;
  }
}

}  // namespace
