// copyReplacingItem onto an existing file, onto a free name, and from a missing source.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "quorvane/copy_replacing_item.h"
#include "quorvane/qor_log.h"
#include "support/test_support.h"

namespace {

using quorvane::copyReplacingItem;
using quorvane::QorLog;

// A missing file reads as the empty string, so comparing with known content also shows that the
// file exists.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(CopyReplacingItem, ReplacesCopiesOrLogsTheFailure) {
  qortest::TempDir tmp;
  std::ofstream(tmp / "from.txt") << "new bytes";
  std::ofstream(tmp / "taken.txt") << "old";

  EXPECT_TRUE(copyReplacingItem(tmp / "from.txt", tmp / "taken.txt"));
  EXPECT_EQ(readFile(tmp / "taken.txt"), "new bytes");
  EXPECT_TRUE(copyReplacingItem(tmp / "from.txt", tmp / "free.txt"));
  EXPECT_EQ(readFile(tmp / "free.txt"), "new bytes");
  struct stat st {};
  // The mode is read from the file made under a free name: the copy ends up as 0600.
  ASSERT_EQ(::stat((tmp / "free.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  std::mutex mutex;
  std::vector<std::string> logged;
  // The sink holds references to the two locals above, so it has to be removed before this test
  // returns. That is why it is reset right after the call, ahead of any ASSERT that could return
  // early.
  QorLog::setSink([&](std::string_view line) {
    std::lock_guard lock(mutex);
    logged.emplace_back(line);
  });
  EXPECT_FALSE(copyReplacingItem(tmp / "missing.txt", tmp / "taken.txt"));
  QorLog::setSink({});
  EXPECT_EQ(readFile(tmp / "taken.txt"), "new bytes");  // a failed copy leaves the destination
  // The text stops at ": " because the reason that follows comes from the system and may differ
  // between platforms.
  const std::string expected = "Cannot copy item at " + (tmp / "missing.txt").string() + " to " +
                               (tmp / "taken.txt").string() + ": ";
  std::lock_guard lock(mutex);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_NE(logged[0].find(expected), std::string::npos) << logged[0];
}

}  // namespace
