// The local file a URL text names, for the media senders and the video compression: an absolute
// path as it is, or a "file:" URL without a host (or with "localhost") whose path is decoded from
// its percent escapes. Any other form (a remote URL, a relative path, a NUL) names nothing.
#pragma once

#include <optional>
#include <string>

#include "core/percent_coding.h"

namespace quorvane::local_file_url {

inline std::optional<std::string> pathOf(const std::string& url) {
  if (!url.empty() && url.front() == '/') return url;
  constexpr std::string_view kScheme = "file:";
  if (url.rfind(kScheme, 0) != 0) return std::nullopt;
  std::string rest = url.substr(kScheme.size());
  if (rest.rfind("//", 0) == 0) {
    rest.erase(0, 2);
    const auto slash = rest.find('/');
    if (slash == std::string::npos) return std::nullopt;
    const std::string host = rest.substr(0, slash);
    if (!host.empty() && host != "localhost") return std::nullopt;
    rest.erase(0, slash);
  }
  if (rest.empty() || rest.front() != '/') return std::nullopt;
  if (const auto end = rest.find_first_of("?#"); end != std::string::npos) rest.erase(end);
  auto decoded = percent::decode(rest);
  if (!decoded || decoded->empty() || decoded->find('\0') != std::string::npos) return std::nullopt;
  return decoded;
}

}  // namespace quorvane::local_file_url
