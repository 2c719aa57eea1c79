/*
 * Holds the method names and the chained setters of a request. Raw body and multipart parts
 * exclude each other: setBody() drops the parts, addField() and addFile() drop the raw body, and
 * each marks hasBody, so an empty body still counts as one.
 */
#include "net/http_request.h"

#include <strings.h>

#include <nlohmann/json.hpp>

namespace quorvane::net {

const char* methodName(HttpMethod method) {
  switch (method) {
    case HttpMethod::get: return "GET";
    case HttpMethod::head: return "HEAD";
    case HttpMethod::post: return "POST";
    case HttpMethod::put: return "PUT";
    case HttpMethod::patch: return "PATCH";
    case HttpMethod::del: return "DELETE";
  }
  return "GET";
}

HttpRequest& HttpRequest::setHeader(std::string name, std::string value) {
  // Changes the first match only and keeps its place.
  for (auto& [n, v] : headers) {
    if (strcasecmp(n.c_str(), name.c_str()) == 0) {
      v = std::move(value);
      return *this;
    }
  }
  headers.emplace_back(std::move(name), std::move(value));
  return *this;
}

HttpRequest& HttpRequest::setBody(std::string bytes, const std::string& contentType) {
  body = std::move(bytes);
  multipart.clear();
  hasBody = true;
  // setHeader() replaces a Content-Type set earlier in any letter case; "" leaves the headers as
  // they are.
  if (!contentType.empty()) setHeader("Content-Type", contentType);
  return *this;
}

HttpRequest& HttpRequest::setJson(const nlohmann::json& value) {
  // The replace handler puts U+FFFD for invalid UTF-8, where dump() would otherwise throw.
  return setBody(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), "application/json");
}

HttpRequest& HttpRequest::addField(std::string name, std::string value) {
  body.clear();
  hasBody = true;
  multipart.push_back({std::move(name), std::move(value), std::nullopt, {}, {}});
  return *this;
}

HttpRequest& HttpRequest::addFile(std::string name, std::filesystem::path file, std::string fileName,
                                  std::string contentType) {
  body.clear();
  hasBody = true;
  multipart.push_back({std::move(name), {}, std::move(file), std::move(fileName), std::move(contentType)});
  return *this;
}

}  // namespace quorvane::net
