/*
 * Gives failure kinds their names and finds a response's header by name, whatever its letter case.
 */
#include "net/http_response.h"

#include <strings.h>

namespace quorvane::net {

const char* failureName(HttpFailure failure) {
  switch (failure) {
    case HttpFailure::noNetwork: return "noNetwork";
    case HttpFailure::dns: return "dns";
    case HttpFailure::tls: return "tls";
    case HttpFailure::timeout: return "timeout";
    case HttpFailure::cancelled: return "cancelled";
    case HttpFailure::tooLarge: return "tooLarge";
    case HttpFailure::http: return "http";
    case HttpFailure::connectionLost: return "connectionLost";
    case HttpFailure::invalidRequest: return "invalidRequest";
    case HttpFailure::file: return "file";
    case HttpFailure::badRange: return "badRange";
  }
  return "unknown";
}

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    // Equal sizes come first: strncasecmp over name.size() characters alone would let "Content"
    // match "Content-Range". The view need not end in a NUL, so its length is passed.
    if (n.size() == name.size() && strncasecmp(n.data(), name.data(), name.size()) == 0) return v;
  }
  return std::nullopt;
}

}  // namespace quorvane::net
