#include "account/rest_url.h"

#include <curl/curl.h>

#include <memory>

#include "net/tls_trust.h"

namespace quorvane::account {

namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

std::optional<std::string> part(CURLU* url, CURLUPart which) {
  char* text = nullptr;
  if (curl_url_get(url, which, &text, 0) != CURLUE_OK || text == nullptr) return std::nullopt;
  std::string out(text);
  curl_free(text);
  return out;
}

}  // namespace

bool isAcceptedRestUrl(std::string_view url) {
  std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  if (!parsed) return false;
  const std::string text(url);
  if (curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return false;
  const auto scheme = part(parsed.get(), CURLUPART_SCHEME);
  const auto host = part(parsed.get(), CURLUPART_HOST);
  if (!scheme || !host || host->empty()) return false;
  if (*scheme == "https") return true;
  return *scheme == "http" && net::TlsTrust::isLoopbackHost(*host);
}

std::string percentEncoded(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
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
