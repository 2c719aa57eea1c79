// Where the library keeps its files. Everything lives under the device root, which the host sets
// (QorHost::setDeviceRoot) before using the library; without one it is $QUORVANE_DEVICE_ROOT,
// else $XDG_DATA_HOME/quorvane, else ~/.local/share/quorvane.
//
//   <root>/Documents/                          documents directory
//   <root>/Library/Preferences/                the own settings suites
//   <root>/Library/Caches/                     caches
//   <root>/tmp/                                temporary files (intermediate exports); the
//                                              library removes what it no longer needs
//   <root>/AppGroups/<groupId>/                application-group container (shared with a
//                                              second process of the host)
//   resources directory                        files the host ships (countries.json, sounds);
//                                              set by the host, default <root>/Resources
//
// Folders are created on demand with mode 0700.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane::platform {

class Locations {
 public:
  static void setDeviceRoot(const std::filesystem::path& root);
  static std::filesystem::path deviceRoot();

  // Each returns the folder, creating it when `create` is true.
  static std::filesystem::path documentsDirectory(bool create = true);
  static std::filesystem::path preferencesDirectory(bool create = true);
  static std::filesystem::path cachesDirectory(bool create = true);
  static std::filesystem::path temporaryDirectory(bool create = true);
  // No value for an id that is empty or not usable as one folder name.
  static std::optional<std::filesystem::path> appGroupContainer(std::string_view groupId, bool create = true);

  static void setResourcesDirectory(const std::filesystem::path& dir);
  static std::filesystem::path resourcesDirectory();
};

// Creates the folder (and parents) with mode 0700; true when it exists afterwards.
bool createPrivateDirectories(const std::filesystem::path& dir);

}  // namespace quorvane::platform
