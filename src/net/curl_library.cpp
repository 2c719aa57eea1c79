#include "net/curl_library.h"

#include <dlfcn.h>

#include <cstdio>
#include <mutex>

#include "codec/module_candidates.h"
#include "platform/system_log.h"

namespace quorvane::net {
namespace {

// The mistakes a value passed through libcurl's variable arguments invites, refused when compiled:
// an int for a long, a long for a curl_off_t (where they differ), a callback of another signature,
// an option whose callback type is not known here, a text for a blob.
static_assert(CurlLibrary::fitsOption<CURLOPT_TIMEOUT_MS, long>() && !CurlLibrary::fitsOption<CURLOPT_TIMEOUT_MS, int>());
static_assert(CurlLibrary::fitsOption<CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t>() &&
              (std::is_same_v<curl_off_t, long> || !CurlLibrary::fitsOption<CURLOPT_POSTFIELDSIZE_LARGE, long>()));
static_assert(CurlLibrary::fitsOption<CURLOPT_URL, const char*>() && !CurlLibrary::fitsOption<CURLOPT_URL, long>());
static_assert(CurlLibrary::fitsOption<CURLOPT_WRITEFUNCTION, curl_write_callback>() &&
              !CurlLibrary::fitsOption<CURLOPT_WRITEFUNCTION, curl_xferinfo_callback>() &&
              !CurlLibrary::fitsOption<CURLOPT_READFUNCTION, curl_read_callback>());
static_assert(CurlLibrary::fitsOption<CURLOPT_CAINFO_BLOB, curl_blob*>() &&
              !CurlLibrary::fitsOption<CURLOPT_CAINFO_BLOB, const char*>());
static_assert(CurlLibrary::fitsInfo<CURLINFO_RESPONSE_CODE, long>() && !CurlLibrary::fitsInfo<CURLINFO_RESPONSE_CODE, int>() &&
              CurlLibrary::fitsInfo<CURLINFO_SIZE_UPLOAD_T, curl_off_t>() &&
              !CurlLibrary::fitsInfo<CURLINFO_SIZE_UPLOAD_T, double>());

// libcurl 7.87 brought CURLOPT_CA_CACHE_TIMEOUT, the newest option the HTTP client sets; an older
// library would ignore it (and CURLOPT_PROTOCOLS_STR before 7.85) without failing the request.
constexpr unsigned kOldestCurlVersion = 0x075700;

struct CurlOpening {
  std::once_flag once;
  std::mutex fileMutex;
  std::string file = CurlLibrary::kFileName;  // guarded by fileMutex
  const CurlLibrary* library = nullptr;       // written only inside once
  std::string reason;                         // written only inside once
};

CurlOpening& curlOpening() {
  static auto* opening = new CurlOpening();
  return *opening;
}

template <class F>
void lookUpCurlFunction(void* handle, const char* name, F& function, std::string& missing) {
  function = reinterpret_cast<F>(dlsym(handle, name));
  if (!function) missing += std::string(missing.empty() ? "" : ", ") + name;
}

}  // namespace

std::string CurlLibrary::bind(void* handle) {
  std::string missing;
  lookUpCurlFunction(handle, "curl_global_init", globalInit_, missing);
  lookUpCurlFunction(handle, "curl_version_info", versionInfo_, missing);
  lookUpCurlFunction(handle, "curl_easy_setopt", setopt_, missing);
  lookUpCurlFunction(handle, "curl_multi_setopt", multiSetopt_, missing);
  lookUpCurlFunction(handle, "curl_easy_getinfo", getinfo_, missing);
  lookUpCurlFunction(handle, "curl_easy_init", easyInit, missing);
  lookUpCurlFunction(handle, "curl_easy_cleanup", easyCleanup, missing);
  lookUpCurlFunction(handle, "curl_easy_strerror", easyStrerror, missing);
  lookUpCurlFunction(handle, "curl_easy_escape", easyEscape, missing);
  lookUpCurlFunction(handle, "curl_free", free, missing);
  lookUpCurlFunction(handle, "curl_slist_append", slistAppend, missing);
  lookUpCurlFunction(handle, "curl_slist_free_all", slistFreeAll, missing);
  lookUpCurlFunction(handle, "curl_mime_init", mimeInit, missing);
  lookUpCurlFunction(handle, "curl_mime_addpart", mimeAddpart, missing);
  lookUpCurlFunction(handle, "curl_mime_name", mimeName, missing);
  lookUpCurlFunction(handle, "curl_mime_data", mimeData, missing);
  lookUpCurlFunction(handle, "curl_mime_filedata", mimeFiledata, missing);
  lookUpCurlFunction(handle, "curl_mime_filename", mimeFilename, missing);
  lookUpCurlFunction(handle, "curl_mime_type", mimeType, missing);
  lookUpCurlFunction(handle, "curl_mime_free", mimeFree, missing);
  lookUpCurlFunction(handle, "curl_multi_init", multiInit, missing);
  lookUpCurlFunction(handle, "curl_multi_cleanup", multiCleanup, missing);
  lookUpCurlFunction(handle, "curl_multi_add_handle", multiAddHandle, missing);
  lookUpCurlFunction(handle, "curl_multi_remove_handle", multiRemoveHandle, missing);
  lookUpCurlFunction(handle, "curl_multi_socket_action", multiSocketAction, missing);
  lookUpCurlFunction(handle, "curl_multi_info_read", multiInfoRead, missing);
  lookUpCurlFunction(handle, "curl_url", url_, missing);
  lookUpCurlFunction(handle, "curl_url_cleanup", urlCleanup_, missing);
  lookUpCurlFunction(handle, "curl_url_set", urlSet_, missing);
  lookUpCurlFunction(handle, "curl_url_get", urlGet_, missing);
  if (!missing.empty()) return "no " + missing + " in it";
  // The first form of the version record already carries the number, whatever the library's age.
  const curl_version_info_data* version = versionInfo_(CURLVERSION_FIRST);
  if (!version || version->version_num < kOldestCurlVersion) {
    char text[64];
    std::snprintf(text, sizeof text, "version %s is older than 7.87.0", version && version->version ? version->version : "?");
    return text;
  }
  // Thread-safe in the libraries this accepts; it runs once, before any other call.
  if (const CURLcode code = globalInit_(CURL_GLOBAL_DEFAULT); code != CURLE_OK)
    return std::string("its global init failed (") + std::to_string(static_cast<int>(code)) + ")";
  return "";
}

std::optional<CurlLibrary::UrlParts> CurlLibrary::urlParts(const std::string& text, unsigned flags) const {
  CURLU* url = url_();
  std::optional<UrlParts> parts;
  if (url && urlSet_(url, CURLUPART_URL, text.c_str(), flags) == CURLUE_OK) {
    auto part = [&](CURLUPart which) {
      char* value = nullptr;
      std::string out;
      if (urlGet_(url, which, &value, 0) == CURLUE_OK && value) out = value;
      free(value);
      return out;
    };
    parts = UrlParts{part(CURLUPART_SCHEME), part(CURLUPART_HOST), part(CURLUPART_PORT), part(CURLUPART_PATH),
                     part(CURLUPART_QUERY)};
  }
  urlCleanup_(url);
  return parts;
}

const CurlLibrary* CurlLibrary::shared() {
  CurlOpening& o = curlOpening();
  std::call_once(o.once, [&o] {
    std::string file;
    {
      std::lock_guard lock(o.fileMutex);
      file = o.file;
    }
    void* handle = nullptr;
    std::string error;
    // Opened and the first function looked up as the library's own shared objects are; the rest
    // by the handle.
    if (openModuleSymbol(file, "curl_global_init", &handle, error)) {
      auto* library = new CurlLibrary();
      error = library->bind(handle);
      if (error.empty()) {
        o.library = library;
        return;
      }
      delete library;
      error = file + ": " + error;
      dlclose(handle);
    }
    o.reason = "libcurl cannot be used, HTTP requests fail and URLs are not read: " + error;
    platform::systemLog("#http " + o.reason);
  });
  return o.library;
}

std::string CurlLibrary::failureReason() {
  // Written only inside the call_once of shared(); read after it, which the once flag orders.
  shared();
  return curlOpening().reason;
}

void CurlLibrary::setFileForTesting(std::string file) {
  CurlOpening& o = curlOpening();
  std::lock_guard lock(o.fileMutex);
  o.file = std::move(file);
}

}  // namespace quorvane::net
