#include "chat/base_url_rule.h"

#include <cctype>
#include <string>
#include <string_view>

namespace quorvane::base_url {

namespace {

// Lower-case ASCII copy.
std::string lowered(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The host of an http(s) URL's authority, without user information, port or brackets.
std::string urlHost(std::string_view rest) {
  const auto end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  // Brackets are handled before the port cut below, because an IPv6 address contains colons
  // itself.
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    return close == std::string_view::npos ? std::string() : lowered(authority.substr(1, close - 1));
  }
  return lowered(authority.substr(0, authority.find(':')));
}

bool isLoopbackHost(const std::string& host) {
  if (host == "localhost" || host == "::1") return true;
  // 127.0.0.0/8 written as four decimal parts.
  if (host.rfind("127.", 0) != 0) return false;
  int parts = 0;
  std::size_t i = 0;
  while (i <= host.size()) {
    const auto dot = host.find('.', i);
    const auto part = host.substr(i, dot == std::string::npos ? std::string::npos : dot - i);
    // The limit of three digits is tested before std::stoi, which therefore cannot overflow.
    // "127.0.0." fails on its empty last part, "127.0.1" on the count of parts.
    if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string::npos ||
        std::stoi(part) > 255)
      return false;
    ++parts;
    if (dot == std::string::npos) break;
    i = dot + 1;
  }
  return parts == 4;
}

}  // namespace

bool isAccepted(const std::string& url) {
  const std::string lower = lowered(url);
  if (lower.rfind("https://", 0) == 0) return !urlHost(std::string_view(url).substr(8)).empty();
  if (lower.rfind("http://", 0) == 0) return isLoopbackHost(urlHost(std::string_view(url).substr(7)));
  return false;
}

}  // namespace quorvane::base_url
