/*
 * Looks a version string up afresh on each call: a string the host may have stored, then a text
 * file, then uname. System values are not cached, so clearing the host's string shows the system's
 * at once.
 */
#include "platform/os_version.h"

#include <sys/utsname.h>

#include <fstream>
#include <mutex>

namespace quorvane::platform {

namespace {

std::mutex& versionMutex() {
  static std::mutex m;
  return m;
}
std::optional<std::string>& hostVersion() {  // guarded by versionMutex()
  static auto* v = new std::optional<std::string>();
  return *v;
}

std::string fromOsRelease() {
  std::ifstream in("/etc/os-release");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VERSION_ID=", 0) != 0) continue;
    std::string value = line.substr(11);
    // VERSION_ID="12.4" gives 12.4 and VERSION_ID=12 stays 12; the size test stops a lone quote
    // from matching itself as both ends.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    return value;
  }
  return {};
}

}  // namespace

std::string operatingSystemVersion() {
  {
    std::lock_guard lock(versionMutex());
    if (hostVersion()) return *hostVersion();
  }
  if (std::string v = fromOsRelease(); !v.empty()) return v;
  struct utsname name {};
  if (uname(&name) == 0) return name.release;
  return {};
}

void setOperatingSystemVersion(std::optional<std::string> version) {
  std::lock_guard lock(versionMutex());
  hostVersion() = std::move(version);
}

}  // namespace quorvane::platform
