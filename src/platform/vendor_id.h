// The per-install vendor identifier: a random (CSPRNG) version-4 UUID in upper-case text
// ("8C1F3E2A-5B4D-4E6F-9A0B-1C2D3E4F5A6B"), made on first use and kept owner-only in
// <device root>/Library/VendorIdentifier, so every process of the host sees the same one.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvane::platform {

class VendorIdentifier {
 public:
  // No value only while a test has made it absent. When the file cannot be written the id made
  // for this process is kept in memory for the current device root.
  static std::optional<std::string> identifierForVendor();

  // Test hook: makes identifierForVendor() answer no value (a device that gives none).
  static void setAbsentForTesting(bool absent);

  // A fresh random version-4 UUID in upper-case text.
  static std::string makeUuid();
  // True for the text form makeUuid() gives (upper- or lower-case hexadecimal accepted).
  static bool isUuid(std::string_view text);
};

}  // namespace quorvane::platform
