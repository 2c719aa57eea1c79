/*
 * Decides which URLs may be sent to and builds query strings in which a name or value cannot break
 * out of its item. withQuery cuts the URL and appends what queryText writes, which in turn encodes
 * each part with percentEncoded.
 */
#include "account/rest_url.h"

#include "net/curl_library.h"
#include "net/tls_trust.h"

namespace quorvane::account {

bool isAcceptedRestUrl(std::string_view url) {
  // libcurl reads the URL; without it no URL is accepted (the reason is logged once).
  const net::CurlLibrary* curl = net::CurlLibrary::shared();
  const auto parts = curl ? curl->urlParts(std::string(url)) : std::nullopt;
  if (!parts || parts->host.empty()) return false;
  if (parts->scheme == "https") return true;
  return parts->scheme == "http" && net::TlsTrust::isLoopbackHost(parts->host);
}

std::string percentEncoded(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // Unsigned, so that bytes from 0x80 up do not turn negative and index outside kHex: 0xC3 gives
  // "%C3".
  for (const unsigned char c : text) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                            c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string queryText(const std::vector<QueryItem>& items) {
  std::string out;
  for (const auto& item : items) {
    // Compares addresses, not contents, so a repeated item still gets its "&".
    if (&item != &items.front()) out.push_back('&');
    out += percentEncoded(item.name);
    if (item.value) out += "=" + percentEncoded(*item.value);
  }
  return out;
}

std::string withQuery(std::string_view url, const std::vector<QueryItem>& items) {
  std::string out(url.substr(0, url.find_first_of("?#")));
  if (!items.empty()) out += "?" + queryText(items);
  return out;
}

}  // namespace quorvane::account
