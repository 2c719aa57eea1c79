/*
 * Carries one request to its single answer through a libcurl easy handle. prepare() checks the
 * request and sets the handle up; libcurl then calls the static callbacks, which find the object
 * through the pointer given to them. finish() turns libcurl's result code into an answer, fail()
 * ends a transfer without one, and both go through deliver(), whose finished_ flag lets only the
 * first of them answer. The write and header callbacks stop a transfer by returning 0 and leave
 * the reason in a flag that finish() reads.
 */
#include "net/http_transfer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/ssl.h>

#include <algorithm>
#include <cstring>
#include <system_error>

#include "platform/debug_print.h"
#include "core/secure_random.h"
#include "net/tls_trust.h"
#include "platform/dispatch.h"

namespace quorvane::net {
namespace {

constexpr std::size_t kMaxHeaderBytes = 256 * 1024;
constexpr auto kProgressInterval = std::chrono::milliseconds(100);

// A line break would start a header line of its own, and a NUL would end the C string given to
// slistAppend early, so either one refuses the header.
bool hasLineBreak(const std::string& s) { return s.find_first_of("\r\n", 0) != std::string::npos || s.find('\0') != std::string::npos; }

HttpFailure failureOf(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return HttpFailure::dns;
    case CURLE_COULDNT_CONNECT: return HttpFailure::noNetwork;
    case CURLE_OPERATION_TIMEDOUT: return HttpFailure::timeout;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_USE_SSL_FAILED: return HttpFailure::tls;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_TOO_MANY_REDIRECTS:
    case CURLE_BAD_FUNCTION_ARGUMENT: return HttpFailure::invalidRequest;
    case CURLE_READ_ERROR:
    case CURLE_FILE_COULDNT_READ_FILE: return HttpFailure::file;
    case CURLE_FILESIZE_EXCEEDED: return HttpFailure::tooLarge;
    default: return HttpFailure::connectionLost;
  }
}

std::string randomHex(std::size_t bytes) {
  return secureRandomString("0123456789abcdef", bytes * 2);
}

}  // namespace

HttpTransfer::HttpTransfer(HttpHandle handle, HttpRequest request, platform::DispatchQueue& queue,
                           HttpCompletion completion, std::size_t defaultMaxBody)
    : handle_(handle),
      request_(std::move(request)),
      queue_(queue),
      completion_(std::move(completion)),
      maxBody_(request_.maxBodyBytes ? request_.maxBodyBytes : defaultMaxBody) {
  // Shared, because each queued report holds the handler too and may run after this transfer is
  // gone.
  if (request_.progress) progress_ = std::make_shared<HttpProgressHandler>(std::move(request_.progress));
}

HttpTransfer::~HttpTransfer() {
  // The easy handle goes first: it still points to the parts and the header list, which libcurl
  // does not copy. All three are set only in prepare(), after curl_.
  if (easy_) curl_->easyCleanup(easy_);
  if (mime_) curl_->mimeFree(mime_);
  if (headerList_) curl_->slistFreeAll(headerList_);
  removeTemporaryFile();
}

// False means the request has already been answered through fail() and must not be handed to
// libcurl. After true, libcurl holds pointers to this object and to its body and certificate
// bytes, so the object must neither move nor change them while easy_ lives.
bool HttpTransfer::prepare(const CurlLibrary& curl, std::string caFile) {
  curl_ = &curl;
  caFile_ = std::move(caFile);
  // Scheme and host decide what is allowed; host and path alone name the request in logs.
  const auto url = curl.urlParts(request_.url);
  if (!url) {
    fail(HttpFailure::invalidRequest, "malformed URL");
    return false;
  }
  const std::string& scheme = url->scheme;
  const std::string& host = url->host;
  logTarget_ = host + url->path;
  if (scheme != "https" && !(scheme == "http" && TlsTrust::isLoopbackHost(host))) {
    fail(HttpFailure::invalidRequest, scheme == "http" ? "plain http is only for loopback hosts" : "unsupported scheme");
    return false;
  }
  for (const auto& [name, value] : request_.headers) {
    if (name.empty() || hasLineBreak(name) || hasLineBreak(value) || name.find(':') != std::string::npos) {
      fail(HttpFailure::invalidRequest, "malformed header");
      return false;
    }
  }

  easy_ = curl.easyInit();
  if (!easy_) {
    fail(HttpFailure::invalidRequest, "no transfer handle");
    return false;
  }
  CURL* e = easy_;
  curl.easySetopt<CURLOPT_PRIVATE>(e, this);
  curl.easySetopt<CURLOPT_URL>(e, request_.url.c_str());
  curl.easySetopt<CURLOPT_PROTOCOLS_STR>(e, "http,https");
  curl.easySetopt<CURLOPT_FOLLOWLOCATION>(e, 1L);
  curl.easySetopt<CURLOPT_MAXREDIRS>(e, 5L);
  curl.easySetopt<CURLOPT_REDIR_PROTOCOLS_STR>(e, "https");
  curl.easySetopt<CURLOPT_NOSIGNAL>(e, 1L);
  curl.easySetopt<CURLOPT_SSL_VERIFYPEER>(e, 1L);
  curl.easySetopt<CURLOPT_SSL_VERIFYHOST>(e, 2L);
  // Turns off libcurl's cache of CA stores. onSslContext adds certificates to the store of its
  // context, and a store shared between connections would carry them over to requests with another
  // trust setting.
  curl.easySetopt<CURLOPT_CA_CACHE_TIMEOUT>(e, 0L);
  if (!caFile_.empty()) {
    // The CA's certificates also go to libcurl as a blob: it compares blobs (not the context
    // function below) when it picks a kept-alive connection, so a connection verified under
    // another trust setting is never reused for this request. The function adds them (and the
    // system store, which a blob would otherwise replace) to the store the peer is verified with.
    caCertificates_ = TlsTrust::readPem(caFile_).value_or("");
    if (!caCertificates_.empty()) {
      curl_blob blob{caCertificates_.data(), caCertificates_.size(), CURL_BLOB_NOCOPY};
      curl.easySetopt<CURLOPT_CAINFO_BLOB>(e, &blob);
    }
    curl.easySetopt<CURLOPT_SSL_CTX_FUNCTION>(e, &HttpTransfer::onSslContext);
    curl.easySetopt<CURLOPT_SSL_CTX_DATA>(e, this);
  }
  curl.easySetopt<CURLOPT_CONNECTTIMEOUT_MS>(e, static_cast<long>(request_.connectTimeout.count()));
  curl.easySetopt<CURLOPT_TIMEOUT_MS>(e, static_cast<long>(request_.totalTimeout.count()));
  curl.easySetopt<CURLOPT_LOW_SPEED_LIMIT>(e, request_.lowSpeedBytes);
  curl.easySetopt<CURLOPT_LOW_SPEED_TIME>(e, static_cast<long>(request_.lowSpeedTime.count()));
  curl.easySetopt<CURLOPT_BUFFERSIZE>(e, 128L * 1024);
  curl.easySetopt<CURLOPT_WRITEFUNCTION>(e, &HttpTransfer::onWrite);
  curl.easySetopt<CURLOPT_WRITEDATA>(e, this);
  curl.easySetopt<CURLOPT_HEADERFUNCTION>(e, &HttpTransfer::onHeader);
  curl.easySetopt<CURLOPT_HEADERDATA>(e, this);
  if (progress_) {
    curl.easySetopt<CURLOPT_NOPROGRESS>(e, 0L);
    curl.easySetopt<CURLOPT_XFERINFOFUNCTION>(e, &HttpTransfer::onProgress);
    curl.easySetopt<CURLOPT_XFERINFODATA>(e, this);
  }

  for (const auto& [name, value] : request_.headers) {
    // libcurl takes "Name;" as a header with an empty value; "Name:" with nothing behind it would
    // instead remove the header.
    headerList_ = curl.slistAppend(headerList_, (value.empty() ? name + ";" : name + ": " + value).c_str());
  }
  // Keeps libcurl from adding "Expect: 100-continue" to larger uploads, which would hold the body
  // back until the server replies or a wait runs out.
  headerList_ = curl.slistAppend(headerList_, "Expect:");
  curl.easySetopt<CURLOPT_HTTPHEADER>(e, headerList_);

  if (!request_.multipart.empty()) {
    mime_ = curl.mimeInit(e);
    for (const auto& p : request_.multipart) {
      curl_mimepart* part = curl.mimeAddpart(mime_);
      curl.mimeName(part, p.name.c_str());
      if (p.file) {
        std::error_code ec;
        if (!std::filesystem::is_regular_file(*p.file, ec)) {
          fail(HttpFailure::file, "upload file cannot be read");
          return false;
        }
        if (curl.mimeFiledata(part, p.file->c_str()) != CURLE_OK) {
          fail(HttpFailure::file, "upload file cannot be read");
          return false;
        }
        curl.mimeFilename(part, p.fileName.empty() ? p.file->filename().c_str() : p.fileName.c_str());
        curl.mimeType(part, p.contentType.empty() ? "application/octet-stream" : p.contentType.c_str());
      } else {
        curl.mimeData(part, p.value.data(), p.value.size());
      }
    }
    curl.easySetopt<CURLOPT_MIMEPOST>(e, mime_);
  } else if (request_.hasBody) {
    // The explicit size lets the body hold NUL bytes, where libcurl would otherwise measure it
    // with strlen. POSTFIELDS keeps the pointer only, so request_.body must stay as it is until
    // the transfer ends.
    curl.easySetopt<CURLOPT_POSTFIELDSIZE_LARGE>(e, static_cast<curl_off_t>(request_.body.size()));
    curl.easySetopt<CURLOPT_POSTFIELDS>(e, request_.body.data());
  }
  // With a body set above, libcurl sends a POST; CUSTOMREQUEST changes just the method's name and
  // keeps the body, which HTTPGET would drop.
  switch (request_.method) {
    case HttpMethod::get:
      if (request_.hasBody) curl.easySetopt<CURLOPT_CUSTOMREQUEST>(e, "GET");
      else curl.easySetopt<CURLOPT_HTTPGET>(e, 1L);
      break;
    case HttpMethod::head: curl.easySetopt<CURLOPT_NOBODY>(e, 1L); break;
    case HttpMethod::post:
      if (!request_.hasBody) {
        curl.easySetopt<CURLOPT_POSTFIELDSIZE_LARGE>(e, static_cast<curl_off_t>(0));
        curl.easySetopt<CURLOPT_POSTFIELDS>(e, "");
      }
      break;
    case HttpMethod::put:
    case HttpMethod::patch:
    case HttpMethod::del: curl.easySetopt<CURLOPT_CUSTOMREQUEST>(e, methodName(request_.method)); break;
  }

  if (request_.destination && !openTemporaryFile()) {
    fail(HttpFailure::file, "temporary file cannot be made");
    return false;
  }
  // resumed_ is what openTemporaryFile() really kept, not what was asked for; at 0 the whole file
  // is requested. libcurl copies the string, so the temporary may end with its statement.
  if (resumed_ > 0) {
    curl.easySetopt<CURLOPT_RANGE>(e, (std::to_string(resumed_) + "-").c_str());
  }
  return true;
}

// Makes the file in the destination's own folder, so that the later rename can replace the
// destination in one step. For "a.zip" the name is ".a.zip.", random hex digits and ".part".
// O_EXCL refuses a name that exists; only then is another tried, up to five in all.
bool HttpTransfer::openTemporaryFile() {
  const auto& dest = *request_.destination;
  auto folder = dest.parent_path().empty() ? std::filesystem::path(".") : dest.parent_path();
  for (int attempt = 0; attempt < 5 && fd_ < 0; ++attempt) {
    auto candidate = folder / ("." + dest.filename().string() + "." + randomHex(8) + ".part");
    fd_ = ::open(candidate.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ >= 0) temporary_ = candidate;
    else if (errno != EEXIST) break;
  }
  if (fd_ < 0) return false;
  if (request_.resumeFrom && *request_.resumeFrom > 0) {
    // Keep the first bytes of the destination, when it has them, and ask only for the rest.
    int in = ::open(dest.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    struct stat st {};
    // The kept bytes are copied, so the destination stays whole if the download fails. With
    // resumeFrom 1000, a destination of 1500 bytes gives its first 1000 and resumed_ becomes 1000;
    // one of 800 bytes is not used, resumed_ is not set and the download starts from the
    // beginning.
    if (in >= 0 && ::fstat(in, &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<std::uint64_t>(st.st_size) >= *request_.resumeFrom) {
      std::uint64_t left = *request_.resumeFrom;
      std::vector<char> buffer(256 * 1024);
      while (left > 0) {
        ssize_t n = ::read(in, buffer.data(), std::min<std::uint64_t>(left, buffer.size()));
        if (n <= 0 || !writeToFile(buffer.data(), static_cast<size_t>(n))) break;
        left -= static_cast<std::uint64_t>(n);
      }
      // A read that ends early is no failure: the partial copy is thrown away and the whole file
      // is asked for. A failed write has set fileError_ already, so the function returns false.
      if (left == 0) resumed_ = *request_.resumeFrom;
      else if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0) fileError_ = true;
    }
    if (in >= 0) ::close(in);
  }
  return !fileError_;
}

bool HttpTransfer::writeToFile(const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd_, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      fileError_ = true;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Does nothing once the download is in place, since finish() has then reset fd_ and temporary_, so
// the destructor can call it again.
void HttpTransfer::removeTemporaryFile() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!temporary_.empty()) {
    std::error_code ec;
    std::filesystem::remove(temporary_, ec);
    temporary_.clear();
  }
}

size_t HttpTransfer::onWrite(char* data, size_t size, size_t count, void* selfPtr) {
  auto* self = static_cast<HttpTransfer*>(selfPtr);
  const size_t n = size * count;
  if (!self->bodyStarted_) {
    self->bodyStarted_ = true;
    long status = 0;
    self->curl_->easyGetinfo<CURLINFO_RESPONSE_CODE>(self->easy_, &status);
    // Decided once, at the first body block: a download's error page goes to memory under the
    // maxBody_ limit, so a 404 answers with its text in body and leaves the file alone.
    self->toFile_ = self->fd_ >= 0 && status >= 200 && status < 300;
    if (self->toFile_ && self->resumed_ > 0 && status == 206 && !self->answersRequestedRange()) {
      self->badRange_ = true;
      return 0;
    }
    if (self->toFile_ && self->resumed_ > 0 && status != 206) {
      // The server sends the whole file: start again from its first byte.
      self->resumed_ = 0;
      // ftruncate leaves the write position where it was, so without the seek the next write would
      // leave a gap of zeros at the front.
      if (::ftruncate(self->fd_, 0) != 0 || ::lseek(self->fd_, 0, SEEK_SET) != 0) {
        self->fileError_ = true;
        return 0;
      }
    }
  }
  if (self->toFile_) return self->writeToFile(data, n) ? n : 0;
  // Checked before the append; the limit itself is allowed. With maxBody_ 100 and 60 bytes held,
  // 40 more are kept and 41 end the transfer.
  if (self->response_.body.size() + n > self->maxBody_) {
    self->tooLarge_ = true;
    return 0;
  }
  self->response_.body.append(data, n);
  return n;
}

bool HttpTransfer::answersRequestedRange() const {
  // "bytes <first>-<last>/<total or *>"
  const auto range = response_.header("Content-Range");
  if (!range) return false;
  // For resumed_ 1000 this is "bytes 1000-"; the dash keeps "bytes 10000-" from matching, and the
  // size test below asks for something after it.
  const std::string expected = "bytes " + std::to_string(resumed_) + "-";
  return range->size() > expected.size() && range->compare(0, expected.size(), expected) == 0;
}

size_t HttpTransfer::onHeader(char* data, size_t size, size_t count, void* selfPtr) {
  auto* self = static_cast<HttpTransfer*>(selfPtr);
  const size_t n = size * count;
  self->headerBytes_ += n;
  if (self->headerBytes_ > kMaxHeaderBytes) {
    self->tooLarge_ = true;
    return 0;
  }
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.substr(0, 5) == "HTTP/") {
    self->response_.headers.clear();  // a new response (redirect, 100 Continue): keep the last
    return n;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return n;
  auto value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  self->response_.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  return n;
}

int HttpTransfer::onProgress(void* selfPtr, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t ulTotal,
                             curl_off_t ulNow) {
  auto* self = static_cast<HttpTransfer*>(selfPtr);
  const auto now = std::chrono::steady_clock::now();
  if (now - self->lastProgress_ < kProgressInterval) return 0;
  HttpProgress p;
  if (self->request_.hasBody) {
    p.bytes = static_cast<std::uint64_t>(ulNow);
    p.totalBytes = static_cast<std::uint64_t>(ulTotal);
  } else {
    // libcurl counts only the bytes of this transfer. After a resume at 1000 with 200 of 500 new
    // bytes in, the report is 1200 of 1500, fraction 0.8.
    p.bytes = static_cast<std::uint64_t>(dlNow) + (self->toFile_ ? self->resumed_ : 0);
    p.totalBytes = dlTotal > 0 ? static_cast<std::uint64_t>(dlTotal) + (self->toFile_ ? self->resumed_ : 0) : 0;
  }
  if (p.bytes == 0) return 0;
  // 1.0 is said once, by the final report of a request that succeeded.
  if (p.totalBytes > 0 && p.bytes >= p.totalBytes) return 0;
  p.fraction = p.totalBytes > 0 ? static_cast<double>(p.bytes) / static_cast<double>(p.totalBytes) : -1;
  self->lastProgress_ = now;
  self->queue_.async([handler = self->progress_, p] { (*handler)(p); });
  return 0;
}

// libcurl calls this when it sets up a new TLS context, before the handshake. A refusal here ends
// the connection with a code that failureOf() maps to tls.
CURLcode HttpTransfer::onSslContext(CURL*, void* sslContext, void* selfPtr) {
  auto* self = static_cast<HttpTransfer*>(selfPtr);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslContext));
  X509_STORE_set_default_paths(store);  // the system store stays trusted
  if (self->caCertificates_.empty()) return CURLE_SSL_CACERT_BADFILE;  // the file could not be read
  return TlsTrust::addCertificatesFromPem(store, self->caCertificates_) ? CURLE_OK : CURLE_SSL_CACERT_BADFILE;
}

// The most exact reason wins: a wrong range, then a flag set by a callback, then libcurl's code,
// then the HTTP status. The flags must come before the code, because a callback that returned 0
// ends as CURLE_WRITE_ERROR, which failureOf() would call connectionLost.
void HttpTransfer::finish(CURLcode code) {
  if (finished_) return;
  HttpResult result;
  curl_->easyGetinfo<CURLINFO_RESPONSE_CODE>(easy_, &response_.status);
  if (!badRange_ && code == CURLE_OK && !bodyStarted_ && fd_ >= 0 && resumed_ > 0 && response_.status == 206 &&
      !answersRequestedRange())
    badRange_ = true;  // an empty part, but still not the one asked for
  if (badRange_) {
    result.failure = HttpFailure::badRange;
    result.detail = "the answer's range does not start at byte " + std::to_string(resumed_);
  } else if (code != CURLE_OK) {
    if (tooLarge_) result.failure = HttpFailure::tooLarge;
    else if (fileError_) result.failure = HttpFailure::file;
    else result.failure = failureOf(code);
    result.detail = curl_->easyStrerror(code);
  } else if (response_.status >= 400) {
    result.failure = HttpFailure::http;
    result.detail = "status " + std::to_string(response_.status);
  }
  if (!result.failure && request_.destination) {
    // Without a body onWrite never ran, so the file still holds the kept bytes. An answer other
    // than 206 stands for the whole, here empty, file, and those bytes must go; with 206 they are
    // the complete file.
    if (!bodyStarted_ && resumed_ > 0 && response_.status != 206 &&
        (::ftruncate(fd_, 0) != 0)) {
      fileError_ = true;
    }
    // close() can report a write that failed late, so it is checked before the rename. fd_ is
    // reset whatever it returned, so the descriptor is not closed twice.
    const bool closed = ::close(fd_) == 0;
    fd_ = -1;
    std::error_code ec;
    if (closed && !fileError_) std::filesystem::rename(temporary_, *request_.destination, ec);
    if (!closed || fileError_ || ec) {
      result.failure = HttpFailure::file;
      result.detail = "download cannot be moved into place";
    } else {
      temporary_.clear();
      response_.file = *request_.destination;
    }
  }
  removeTemporaryFile();
  result.response = std::move(response_);
  deliver(std::move(result));
}

void HttpTransfer::fail(HttpFailure failure, std::string detail) {
  if (finished_) return;
  removeTemporaryFile();
  HttpResult result;
  // easy_ is null when prepare() refused before making it; otherwise a status received before the
  // end is kept in the answer.
  if (easy_) curl_->easyGetinfo<CURLINFO_RESPONSE_CODE>(easy_, &response_.status);
  result.response = std::move(response_);
  result.failure = failure;
  result.detail = std::move(detail);
  deliver(std::move(result));
}

void HttpTransfer::deliver(HttpResult result) {
  finished_ = true;
  log(result);
  // Queued before the completion, so on a serial queue the report with 1.0 arrives first.
  if (result.ok() && progress_) {
    HttpProgress last;
    curl_off_t up = 0, down = 0;
    if (easy_) {
      curl_->easyGetinfo<CURLINFO_SIZE_UPLOAD_T>(easy_, &up);
      curl_->easyGetinfo<CURLINFO_SIZE_DOWNLOAD_T>(easy_, &down);
    }
    last.bytes = request_.hasBody ? static_cast<std::uint64_t>(up) : static_cast<std::uint64_t>(down) + resumed_;
    last.totalBytes = last.bytes;
    last.fraction = 1.0;
    queue_.async([handler = progress_, last] { (*handler)(last); });
  }
  queue_.async([completion = std::move(completion_), r = std::move(result)]() mutable { completion(std::move(r)); });
}

void HttpTransfer::log(const HttpResult& result) const {
  if (!qorPrintEnabled()) return;
  // The line ends in "-> 200", "-> 404 http" or, with no status received, "-> timeout".
  std::string line = std::string("#http ") + methodName(request_.method) + " " + logTarget_ + " -> ";
  if (result.response.status) line += std::to_string(result.response.status);
  if (result.failure) line += std::string(result.response.status ? " " : "") + failureName(*result.failure);
  qorPrint(line);
}

}  // namespace quorvane::net
