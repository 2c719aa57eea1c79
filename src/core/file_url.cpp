#include "core/file_url.h"

#include <cctype>
#include <string_view>

namespace quorvane {

namespace {

// Characters that stay as they are in the path of a URL.
bool allowedInPath(unsigned char c) {
  return std::isalnum(c) || std::string_view("-._~/!$&'()*+,;=:@").find(char(c)) != std::string_view::npos;
}

}  // namespace

std::string fileUrlText(const std::filesystem::path& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "file://";
  for (unsigned char c : path.string()) {
    if (allowedInPath(c)) {
      out.push_back(char(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

}  // namespace quorvane
