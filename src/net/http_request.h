// One HTTP request as the network layer's users describe it: method, URL, headers, one kind of
// body, timeouts, an optional destination file and a progress handler.
#pragma once

#include <any>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace quorvane::net {

enum class HttpMethod { get, head, post, put, patch, del };
const char* methodName(HttpMethod method);

// A part of a multipart/form-data body: a text field, or a file streamed from disk.
struct MultipartPart {
  std::string name;
  std::string value;                        // text field
  std::optional<std::filesystem::path> file;  // file part: read while sending, never held whole
  std::string fileName;                     // file part: the name the server sees
  std::string contentType;                  // file part: "" = application/octet-stream
};

// Progress of an upload (when the request has a body) or a download. `fraction` is 0...1 when the
// total is known, else -1. The handler runs on the request's answer queue, at most about ten times
// a second, and once more with fraction 1.0 when the request succeeds (never 1.0 before that).
struct HttpProgress {
  double fraction = -1;
  std::uint64_t bytes = 0;
  std::uint64_t totalBytes = 0;  // 0 = unknown
};
using HttpProgressHandler = std::function<void(const HttpProgress&)>;

struct HttpRequest {
  HttpMethod method = HttpMethod::get;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;

  // Body: none (the default), raw bytes, JSON, or multipart (setMultipart / addField / addFile).
  std::string body;
  std::vector<MultipartPart> multipart;
  bool hasBody = false;

  std::chrono::milliseconds connectTimeout{30'000};
  std::chrono::milliseconds totalTimeout{0};  // 0 = no limit (downloads of any size)
  // A transfer slower than lowSpeedBytes per second for lowSpeedTime fails as a timeout.
  std::chrono::seconds lowSpeedTime{30};
  long lowSpeedBytes = 1;

  // Download to this file instead of memory: written to an owner-only temporary file beside it,
  // renamed into place on success, removed on failure or cancel (the destination is untouched).
  std::optional<std::filesystem::path> destination;
  // With a destination: keep the first resumeFrom bytes of the existing destination file and ask
  // the server for the rest ("Range: bytes=N-"). A server that sends the whole file is accepted.
  std::optional<std::uint64_t> resumeFrom;

  // Largest body held in memory (answers and error bodies); 0 = the client's default.
  std::size_t maxBodyBytes = 0;

  HttpProgressHandler progress;

  // The sender's own value, never read by the client: it travels with every copy of the request,
  // so a session's adapter and retrier can tell which call a request belongs to.
  std::any context;

  // Adds (or replaces, compared without case) a header.
  HttpRequest& setHeader(std::string name, std::string value);
  // Raw body with its content type ("" = none sent).
  HttpRequest& setBody(std::string bytes, const std::string& contentType);
  // JSON body, "Content-Type: application/json".
  HttpRequest& setJson(const nlohmann::json& value);
  HttpRequest& addField(std::string name, std::string value);
  HttpRequest& addFile(std::string name, std::filesystem::path file, std::string fileName,
                       std::string contentType = "");
};

}  // namespace quorvane::net
