/*
 * Checks the per-install vendor identifier against real files under a temporary device root: its
 * format, its persistence, the replacement of a bad stored value and the agreement of two
 * processes. The device root and the absent switch are static state, so the fixture sets the root
 * before each test and puts both back afterwards. Tests that open the stored file compare its
 * first line with what the call returned.
 */
#include "platform/vendor_id.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include "platform/locations.h"
#include "quorvane/host.h"
#include "support/test_support.h"

using namespace quorvane::platform;
namespace fs = std::filesystem;

namespace {

class VendorIdTest : public ::testing::Test {
 protected:
  void SetUp() override { Locations::setDeviceRoot(tmp.path() / "root"); }
  void TearDown() override {
    VendorIdentifier::setAbsentForTesting(false);
    Locations::setDeviceRoot({});
  }
  // Fixed to "root": it does not follow a later setDeviceRoot, so a test that moves the root
  // builds its own path.
  fs::path file() const { return tmp.path() / "root" / "Library" / "VendorIdentifier"; }
  qortest::TempDir tmp;
};

}  // namespace

TEST_F(VendorIdTest, UuidsAreRandomVersionFourInUpperCase) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    auto id = VendorIdentifier::makeUuid();
    ASSERT_TRUE(VendorIdentifier::isUuid(id)) << id;
    // Counting 8-4-4 digits and their hyphens, index 14 starts the third group (the version) and
    // index 19 the fourth, whose top bits 10 allow only 8, 9, A or B.
    EXPECT_EQ(id[14], '4') << id;
    EXPECT_NE(std::string("89AB").find(id[19]), std::string::npos) << id;
    for (char c : id) EXPECT_FALSE(std::islower(static_cast<unsigned char>(c))) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200u);
  // Besides the plainly wrong ones: a last group one digit short, an underscore in place of a
  // hyphen, and a G, which is not a hex digit.
  for (const char* bad : {"", "not-a-uuid", "8C1F3E2A-5B4D-4E6F-9A0B-1C2D3E4F5A6", "8C1F3E2A_5B4D-4E6F-9A0B-1C2D3E4F5A6B",
                          "8C1F3E2A-5B4D-4E6F-9A0B-1C2D3E4F5A6G"}) {
    EXPECT_FALSE(VendorIdentifier::isUuid(bad)) << bad;
  }
}

TEST_F(VendorIdTest, MadeOnceKeptOwnerOnlyAndAbsentOnRequest) {
  auto id = quorvane::QorHost::identifierForVendor();
  ASSERT_TRUE(id);
  EXPECT_EQ(VendorIdentifier::identifierForVendor(), id);
  std::ifstream in(file());
  std::string stored;
  std::getline(in, stored);
  EXPECT_EQ(stored, *id);
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  VendorIdentifier::setAbsentForTesting(true);
  EXPECT_EQ(VendorIdentifier::identifierForVendor(), std::nullopt);
  VendorIdentifier::setAbsentForTesting(false);
  // The switch only hides the identifier; the stored one comes back unchanged.
  EXPECT_EQ(VendorIdentifier::identifierForVendor(), id);

  // Another install (device root) has its own.
  Locations::setDeviceRoot(tmp.path() / "other");
  auto other = VendorIdentifier::identifierForVendor();
  ASSERT_TRUE(other);
  EXPECT_NE(other, id);
}

TEST_F(VendorIdTest, AStoredIdIsReadAndAnUnreadableOneReplaced) {
  fs::create_directories(file().parent_path());
  { std::ofstream(file()) << "8c1f3e2a-5b4d-4e6f-9a0b-1c2d3e4f5a6b\n"; }
  // Lower case is accepted from the file but handed out in upper case.
  EXPECT_EQ(VendorIdentifier::identifierForVendor(), "8C1F3E2A-5B4D-4E6F-9A0B-1C2D3E4F5A6B");

  Locations::setDeviceRoot(tmp.path() / "garbled");
  const fs::path garbled = tmp.path() / "garbled" / "Library" / "VendorIdentifier";
  fs::create_directories(garbled.parent_path());
  { std::ofstream(garbled) << "garbage"; }
  auto id = VendorIdentifier::identifierForVendor();
  ASSERT_TRUE(id);
  EXPECT_TRUE(VendorIdentifier::isUuid(*id));
  // The replacement must also be on disk, or the next launch would make yet another.
  std::ifstream in(garbled);
  std::string stored;
  std::getline(in, stored);
  EXPECT_EQ(stored, *id);
}

TEST_F(VendorIdTest, TwoProcessesMakingItAtOnceAgree) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    auto id = VendorIdentifier::identifierForVendor().value_or("none");
    // _exit keeps the child from running the rest of the test and the parent's exit handlers.
    _exit(::write(fds[1], id.data(), id.size()) == static_cast<ssize_t>(id.size()) ? 0 : 1);
  }
  ::close(fds[1]);
  auto mine = VendorIdentifier::identifierForVendor();
  char buf[64] = {};
  ssize_t n = ::read(fds[0], buf, sizeof buf);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(mine);
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0), *mine);
}
