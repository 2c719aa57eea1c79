// One request in flight inside HttpClient: the libcurl easy handle with everything it points to
// (header list, multipart body, request body, temporary file) and the answer being built. Made on
// the caller's thread, then touched only under the client's engine lock (by the client's thread,
// or by a sending thread starting requests) until it is finished.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "net/curl_library.h"
#include "net/http_request.h"
#include "net/http_response.h"

namespace quorvane::platform {
class DispatchQueue;
}

namespace quorvane::net {

using HttpHandle = std::uint64_t;
using HttpCompletion = std::function<void(HttpResult)>;

class HttpTransfer {
 public:
  HttpTransfer(HttpHandle handle, HttpRequest request, platform::DispatchQueue& queue,
               HttpCompletion completion, std::size_t defaultMaxBody);
  ~HttpTransfer();
  HttpTransfer(const HttpTransfer&) = delete;
  HttpTransfer& operator=(const HttpTransfer&) = delete;

  HttpHandle handle() const { return handle_; }
  CURL* easy() const { return easy_; }
  // Sets the easy handle up with `curl`, which the transfer uses from then on. On a refused
  // request answers the failure and returns false.
  bool prepare(const CurlLibrary& curl, std::string caFile);
  // Finishes with libcurl's result: file renamed or removed, answer and last progress queued.
  void finish(CURLcode code);
  // Finishes without a libcurl result (cancelled, refused before start).
  void fail(HttpFailure failure, std::string detail);

 private:
  static size_t onWrite(char* data, size_t size, size_t count, void* self);
  static size_t onHeader(char* data, size_t size, size_t count, void* self);
  static int onProgress(void* self, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t ulTotal, curl_off_t ulNow);
  static CURLcode onSslContext(CURL* easy, void* sslContext, void* self);

  bool openTemporaryFile();
  bool writeToFile(const char* data, size_t size);
  // A resumed download's 206 answer: true when its Content-Range starts at the first byte asked
  // for (resumed_); any other part would be appended at the wrong place.
  bool answersRequestedRange() const;
  void removeTemporaryFile();
  void deliver(HttpResult result);
  void log(const HttpResult& result) const;

  const HttpHandle handle_;
  HttpRequest request_;
  platform::DispatchQueue& queue_;
  HttpCompletion completion_;
  std::size_t maxBody_;
  std::string caFile_;
  std::string caCertificates_;  // the CA file's PEM text, read when the request is set up
  std::string logTarget_;  // "host/path" for debug lines (no query, no user info)

  const CurlLibrary* curl_ = nullptr;  // set by prepare(), before any of the three below
  CURL* easy_ = nullptr;
  curl_slist* headerList_ = nullptr;
  curl_mime* mime_ = nullptr;

  HttpResponse response_;
  std::size_t headerBytes_ = 0;
  bool tooLarge_ = false;
  bool fileError_ = false;
  bool toFile_ = false;     // decided at the first body byte: a 2xx answer with a destination
  bool bodyStarted_ = false;
  bool badRange_ = false;   // a 206 answer of another part than the one asked for

  std::filesystem::path temporary_;
  int fd_ = -1;
  std::uint64_t resumed_ = 0;  // bytes kept from the destination when the server honours Range

  std::shared_ptr<HttpProgressHandler> progress_;
  std::chrono::steady_clock::time_point lastProgress_{};
  bool finished_ = false;
};

}  // namespace quorvane::net
