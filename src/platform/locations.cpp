#include "platform/locations.h"
#include "platform/thread_connections.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace quorvane::platform {
namespace fs = std::filesystem;

namespace {

// Host-set folders; empty means "not set" (then the environment decides).
struct LocationState {
  std::mutex mutex;
  fs::path deviceRoot;  // guarded by mutex
  fs::path resources;   // guarded by mutex
};

LocationState& state() {
  static auto* s = new LocationState();  // lives for the process
  return *s;
}

std::string envValue(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

fs::path homeDirectory() {
  std::string home = envValue("HOME");
  if (!home.empty()) return home;
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* result = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &result) == 0 && result && result->pw_dir) {
    return result->pw_dir;
  }
  return {};
}

fs::path defaultDeviceRoot() {
  if (auto env = envValue("QUORVANE_DEVICE_ROOT"); !env.empty()) return env;
  // XDG asks to ignore a relative value.
  if (auto xdg = envValue("XDG_DATA_HOME"); !xdg.empty() && fs::path(xdg).is_absolute()) {
    return fs::path(xdg) / "quorvane";
  }
  fs::path home = homeDirectory();
  if (home.empty()) home = "/tmp";
  return home / ".local" / "share" / "quorvane";
}

fs::path absolutePath(const fs::path& p) {
  std::error_code ec;
  fs::path abs = fs::absolute(p, ec);
  return ec ? p : abs;
}

fs::path folder(const fs::path& dir, bool create) {
  if (create) createPrivateDirectories(dir);
  return dir;
}

}  // namespace

bool createPrivateDirectories(const fs::path& dir) {
  if (dir.empty()) return false;
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  // Create the missing components from the top down, each owner-only.
  fs::path partial;
  for (const auto& part : dir) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
      // A component that exists but is not reachable (or not a folder) ends it here.
      if (::stat(partial.c_str(), &st) != 0) return false;
    }
  }
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void Locations::setDeviceRoot(const fs::path& root) {
  const fs::path before = deviceRoot();
  {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.deviceRoot = root.empty() ? root : absolutePath(root);
  }
  // The files under a root given up are no longer the library's: every thread's connections to
  // them close (a test removes its root next; a thread that never opens them again would keep them).
  if (deviceRoot() != before) ThreadConnections::closeUnder(before);
}

fs::path Locations::deviceRoot() {
  {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (!s.deviceRoot.empty()) return s.deviceRoot;
  }
  return absolutePath(defaultDeviceRoot());
}

fs::path Locations::documentsDirectory(bool create) { return folder(deviceRoot() / "Documents", create); }

fs::path Locations::preferencesDirectory(bool create) {
  return folder(deviceRoot() / "Library" / "Preferences", create);
}

fs::path Locations::cachesDirectory(bool create) { return folder(deviceRoot() / "Library" / "Caches", create); }

fs::path Locations::temporaryDirectory(bool create) { return folder(deviceRoot() / "tmp", create); }

std::optional<fs::path> Locations::appGroupContainer(std::string_view groupId, bool create) {
  if (groupId.empty() || groupId == "." || groupId == ".." ||
      groupId.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) {
    return std::nullopt;
  }
  return folder(deviceRoot() / "AppGroups" / fs::path(std::string(groupId)), create);
}

void Locations::setResourcesDirectory(const fs::path& dir) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.resources = dir.empty() ? dir : absolutePath(dir);
}

fs::path Locations::resourcesDirectory() {
  {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (!s.resources.empty()) return s.resources;
  }
  return deviceRoot() / "Resources";
}

}  // namespace quorvane::platform
