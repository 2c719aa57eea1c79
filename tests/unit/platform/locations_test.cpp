/*
 * Checks where the library places its folders and how it creates them. Each test points the device
 * root into its own temporary directory, through the host setter or through environment variables,
 * then compares the returned paths and, where folders are made, their permission bits. The
 * host-set values and the environment belong to the process, so the fixture and a scoped helper
 * put them back after each test.
 */
#include "platform/locations.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "support/test_support.h"

using namespace quorvane::platform;
namespace fs = std::filesystem;

namespace {

// Returns only the permission bits: a directory with st_mode 040700 gives 0700. If stat fails, the
// expectation records it and the zeroed struct gives 0.
mode_t modeOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Sets or clears an environment variable for the scope of a test.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied, because the pointer from getenv may not survive the setenv or
    // unsetenv below. An empty old_ means the variable was not set, which differs from set to an
    // empty string.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Not owned: the name must outlive this object, as the string literals used here do.
  const char* name_;
  std::optional<std::string> old_;
};

// Clears the host-set root for the test and restores "unset" afterwards.
class LocationsTest : public ::testing::Test {
 protected:
  // An empty path stands for "not set by the host".
  void SetUp() override { Locations::setDeviceRoot({}); Locations::setResourcesDirectory({}); }
  void TearDown() override { Locations::setDeviceRoot({}); Locations::setResourcesDirectory({}); }
  qortest::TempDir tmp;
};

}  // namespace

TEST_F(LocationsTest, DeviceRootComesFromHostThenEnvironmentThenXdgThenHome) {
  ScopedEnv home("HOME", (tmp / "home").c_str());
  {
    ScopedEnv root("QUORVANE_DEVICE_ROOT", nullptr);
    ScopedEnv xdg("XDG_DATA_HOME", nullptr);
    EXPECT_EQ(Locations::deviceRoot(), tmp / "home" / ".local" / "share" / "quorvane");
  }
  {
    ScopedEnv root("QUORVANE_DEVICE_ROOT", nullptr);
    // A relative XDG_DATA_HOME counts as unset, so the result is the same as in the block above.
    ScopedEnv xdg("XDG_DATA_HOME", "relative/ignored");
    EXPECT_EQ(Locations::deviceRoot(), tmp / "home" / ".local" / "share" / "quorvane");
  }
  {
    ScopedEnv root("QUORVANE_DEVICE_ROOT", nullptr);
    ScopedEnv xdg("XDG_DATA_HOME", (tmp / "xdg").c_str());
    EXPECT_EQ(Locations::deviceRoot(), tmp / "xdg" / "quorvane");
  }
  // From here the lower-ranked sources stay set, so each result shows which one wins: the
  // environment root over XDG, then the host's root over both.
  ScopedEnv root("QUORVANE_DEVICE_ROOT", (tmp / "env-root").c_str());
  ScopedEnv xdg("XDG_DATA_HOME", (tmp / "xdg").c_str());
  EXPECT_EQ(Locations::deviceRoot(), tmp / "env-root");
  Locations::setDeviceRoot(tmp / "host-root");
  EXPECT_EQ(Locations::deviceRoot(), tmp / "host-root");
}

TEST_F(LocationsTest, FoldersLieUnderTheRootAndAreCreatedOwnerOnly) {
  Locations::setDeviceRoot(tmp / "root");
  struct Case {
    // The flag says whether to create the folder; the path returned is the same either way.
    fs::path (*get)(bool);
    fs::path expected;
  };
  const Case cases[] = {
      {&Locations::documentsDirectory, tmp / "root" / "Documents"},
      {&Locations::preferencesDirectory, tmp / "root" / "Library" / "Preferences"},
      {&Locations::cachesDirectory, tmp / "root" / "Library" / "Caches"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.get(false), c.expected);
    // Checked before the creating call in each row. By the caches row Library already exists from
    // the preferences row, but Caches itself must not.
    EXPECT_FALSE(fs::exists(c.expected)) << "created without being asked: " << c.expected;
    EXPECT_EQ(c.get(true), c.expected);
    ASSERT_TRUE(fs::is_directory(c.expected));
    EXPECT_EQ(modeOf(c.expected), 0700u) << c.expected;
  }
  // The parents made along the way must be owner-only too, not just the last folder.
  EXPECT_EQ(modeOf(tmp / "root"), 0700u);
  EXPECT_EQ(modeOf(tmp / "root" / "Library"), 0700u);
}

TEST_F(LocationsTest, AppGroupContainerRefusesIdsThatAreNotOneFolderName) {
  Locations::setDeviceRoot(tmp / "root");
  // The explicit length 6 keeps the zero byte and what follows it; built from the literal alone,
  // the view would end at "nul" and be an ordinary name.
  for (std::string_view bad : {std::string_view(""), std::string_view("."), std::string_view(".."),
                               std::string_view("a/b"), std::string_view("../escape"), std::string_view("/abs"),
                               std::string_view("nul\0id", 6)}) {
    EXPECT_EQ(Locations::appGroupContainer(bad), std::nullopt) << "accepted: " << std::string(bad);
  }
  EXPECT_FALSE(fs::exists(tmp / "escape"));
  // Without a second argument the folder is created, as the checks below show; the last call
  // passes false and only asks for the path.
  auto c = Locations::appGroupContainer("group.com.example.app");
  ASSERT_TRUE(c);
  EXPECT_EQ(*c, tmp / "root" / "AppGroups" / "group.com.example.app");
  EXPECT_TRUE(fs::is_directory(*c));
  EXPECT_EQ(modeOf(*c), 0700u);
  // A name with dots is still one folder name.
  EXPECT_TRUE(Locations::appGroupContainer("...", false));
}

TEST_F(LocationsTest, ResourcesDirectoryDefaultsUnderTheRootUntilTheHostSetsOne) {
  Locations::setDeviceRoot(tmp / "root");
  EXPECT_EQ(Locations::resourcesDirectory(), tmp / "root" / "Resources");
  Locations::setResourcesDirectory(tmp / "res");
  EXPECT_EQ(Locations::resourcesDirectory(), tmp / "res");
}

TEST_F(LocationsTest, CreatePrivateDirectoriesReportsAFileInTheWay) {
  EXPECT_TRUE(createPrivateDirectories(tmp / "a" / "b" / "c"));
  EXPECT_TRUE(createPrivateDirectories(tmp / "a" / "b" / "c"));  // already there
  { std::ofstream(tmp / "file") << "x"; }
  // An existing directory is a success, but a plain file is not, whether it is the target itself
  // or a parent of it. An empty path fails as well.
  EXPECT_FALSE(createPrivateDirectories(tmp / "file"));
  EXPECT_FALSE(createPrivateDirectories(tmp / "file" / "below"));
  EXPECT_FALSE(createPrivateDirectories({}));
}
