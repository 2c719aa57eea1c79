// The answer to one HTTP request: the response (status, headers, body or file) and, when the
// request did not succeed, the kind of failure.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvane::net {

enum class HttpFailure {
  noNetwork,       // the host could not be reached (connection refused, no route)
  dns,             // the host name could not be resolved
  tls,             // TLS failed: certificate refused (other CA, other host) or handshake error
  timeout,         // connect, total or low-speed timeout
  cancelled,       // cancel() was called
  tooLarge,        // an in-memory body (or the headers) passed the limit
  http,            // the server answered with a status of 400 or more (response filled in)
  connectionLost,  // the connection broke during the exchange (e.g. closed mid-download)
  invalidRequest,  // malformed URL, refused scheme (http:// to a host not on loopback), bad request
  file,            // a local file could not be read (upload) or written (download)
  badRange,        // a resumed download was answered with another part than the one asked for
};
const char* failureName(HttpFailure failure);

struct HttpResponse {
  long status = 0;
  // In arrival order, names as the server wrote them (of the last response when redirected).
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;                         // in-memory answers and error bodies
  std::optional<std::filesystem::path> file;  // downloads: the destination, once in place

  // The first header of that name, compared without case.
  std::optional<std::string> header(std::string_view name) const;
};

struct HttpResult {
  HttpResponse response;
  std::optional<HttpFailure> failure;
  std::string detail;  // a short reason for logs and errors; never holds secrets

  bool ok() const { return !failure.has_value(); }
};

}  // namespace quorvane::net
