// URL rules of the REST client: which base URLs it sends to, and query strings whose values
// cannot add or change items.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::account {

// https:// with a host, or http:// to a loopback host (localhost, 127.x.x.x, ::1). libcurl reads
// the URL: none is accepted when it cannot be used (net/curl_library.h).
bool isAcceptedRestUrl(std::string_view url);

// Percent-encodes every byte but the RFC 3986 unreserved characters (A-Z a-z 0-9 - . _ ~).
std::string percentEncoded(std::string_view text);

// One query item; an item without a value is written as its bare name.
struct QueryItem {
  std::string name;
  std::optional<std::string> value;
};

// The items joined with "&", names and values percent-encoded: a query without its "?", or an
// application/x-www-form-urlencoded body.
std::string queryText(const std::vector<QueryItem>& items);

// The URL with its query (and fragment) replaced by the items, in order, names and values
// percent-encoded.
std::string withQuery(std::string_view url, const std::vector<QueryItem>& items);

}  // namespace quorvane::account
