// libcurl, opened on the first use of the network layer instead of being linked. The archive
// compiles against <curl/curl.h> for its types and constants only and calls libcurl through the
// table of this class, so a host's link line has no libcurl and a process that sends no request
// and reads no URL never loads it with the thirty-odd libraries it brings (TLS, Kerberos, LDAP,
// SSH, IDN, HTTP/2), most of what the dynamic loader did before main.
//
//   const CurlLibrary* curl = CurlLibrary::shared();
//   if (!curl) return fail(CurlLibrary::failureReason());
//   CURL* easy = curl->easyInit();
//   curl->easySetopt<CURLOPT_URL>(easy, url.c_str());
//
// - shared() opens "libcurl.so.4" with dlopen once per process (safe from any thread), looks up
//   every function below and runs libcurl's global init, in that one opening and before any other
//   call. The library is never closed.
// - easySetopt, multiSetopt and easyGetinfo take the option as a template argument and check the
//   value's type against the type libcurl encodes in the option's number (long, object pointer,
//   function pointer, curl_off_t, blob; for a callback, the exact type of that option's callback):
//   a wrong type does not compile.
// - When the file cannot be opened, lacks a function or is older than 7.87 (the newest option the
//   client sets), shared() is null for the rest of the process and the reason goes once to the
//   system log; HttpClient answers every request with it, and a URL is read as unusable.
#pragma once

#include <curl/curl.h>

#include <optional>
#include <string>
#include <type_traits>

namespace quorvane::net {

class CurlLibrary {
 public:
  static constexpr char kFileName[] = "libcurl.so.4";

  // The opened library, or null when it cannot be used (the reason in failureReason()).
  static const CurlLibrary* shared();
  // Why shared() is null; "" when it is not. Opens the library when not tried yet.
  static std::string failureReason();
  // The file the opening uses instead of kFileName; only before the first shared().
  static void setFileForTesting(std::string file);

  // The callback type libcurl calls through a function-pointer option; void for an option this
  // library does not set (easySetopt and multiSetopt then refuse it: specialise it below first).
  template <auto option>
  struct Callback {
    using type = void;
  };

  // Whether a value of type T may be given to (easy or multi) option `option`.
  template <auto option, class T>
  static constexpr bool fitsOption() {
    constexpr long number = static_cast<long>(option);
    if constexpr (number < CURLOPTTYPE_OBJECTPOINT) {
      return std::is_same_v<T, long>;
    } else if constexpr (number < CURLOPTTYPE_FUNCTIONPOINT) {
      return std::is_pointer_v<T> && std::is_object_v<std::remove_pointer_t<T>>;
    } else if constexpr (number < CURLOPTTYPE_OFF_T) {
      return std::is_same_v<T, typename Callback<option>::type>;
    } else if constexpr (number < CURLOPTTYPE_BLOB) {
      return std::is_same_v<T, curl_off_t>;
    } else {
      return std::is_same_v<T, curl_blob*> || std::is_same_v<T, const curl_blob*>;
    }
  }
  // Whether an answer of info `info` may be written to a T.
  template <CURLINFO info, class T>
  static constexpr bool fitsInfo() {
    constexpr int kind = static_cast<int>(info) & CURLINFO_TYPEMASK;
    if constexpr (info == CURLINFO_PRIVATE) return std::is_pointer_v<T> && std::is_object_v<std::remove_pointer_t<T>>;
    else if constexpr (kind == CURLINFO_STRING) return std::is_same_v<T, char*>;
    else if constexpr (kind == CURLINFO_LONG) return std::is_same_v<T, long>;
    else if constexpr (kind == CURLINFO_DOUBLE) return std::is_same_v<T, double>;
    else if constexpr (kind == CURLINFO_OFF_T) return std::is_same_v<T, curl_off_t>;
    else if constexpr (kind == CURLINFO_SOCKET) return std::is_same_v<T, curl_socket_t>;
    else return std::is_pointer_v<T>;
  }

  template <CURLoption option, class T>
  CURLcode easySetopt(CURL* easy, T value) const {
    static_assert(fitsOption<option, T>(), "this value's type is not the one libcurl reads for the option");
    return setopt_(easy, option, passed(value));
  }
  template <CURLMoption option, class T>
  CURLMcode multiSetopt(CURLM* multi, T value) const {
    static_assert(fitsOption<option, T>(), "this value's type is not the one libcurl reads for the option");
    return multiSetopt_(multi, option, passed(value));
  }
  template <CURLINFO info, class T>
  CURLcode easyGetinfo(CURL* easy, T* answer) const {
    static_assert(fitsInfo<info, T>(), "libcurl writes another type for this info");
    return getinfo_(easy, info, answer);
  }

  // A URL as libcurl reads it (curl_url_set with `flags`, such as CURLU_NON_SUPPORT_SCHEME); none
  // when it refuses the text. A part the URL does not have is "".
  struct UrlParts {
    std::string scheme, host, port, path, query;
  };
  std::optional<UrlParts> urlParts(const std::string& text, unsigned flags = 0) const;

  // The functions with a fixed signature, typed as <curl/curl.h> declares them (decltype reads the
  // declaration; nothing refers to libcurl's symbols). Set by the opening, never changed.
  decltype(&::curl_easy_init) easyInit = nullptr;
  decltype(&::curl_easy_cleanup) easyCleanup = nullptr;
  decltype(&::curl_easy_strerror) easyStrerror = nullptr;
  decltype(&::curl_easy_escape) easyEscape = nullptr;
  decltype(&::curl_free) free = nullptr;
  decltype(&::curl_slist_append) slistAppend = nullptr;
  decltype(&::curl_slist_free_all) slistFreeAll = nullptr;
  decltype(&::curl_mime_init) mimeInit = nullptr;
  decltype(&::curl_mime_addpart) mimeAddpart = nullptr;
  decltype(&::curl_mime_name) mimeName = nullptr;
  decltype(&::curl_mime_data) mimeData = nullptr;
  decltype(&::curl_mime_filedata) mimeFiledata = nullptr;
  decltype(&::curl_mime_filename) mimeFilename = nullptr;
  decltype(&::curl_mime_type) mimeType = nullptr;
  decltype(&::curl_mime_free) mimeFree = nullptr;
  decltype(&::curl_multi_init) multiInit = nullptr;
  decltype(&::curl_multi_cleanup) multiCleanup = nullptr;
  decltype(&::curl_multi_add_handle) multiAddHandle = nullptr;
  decltype(&::curl_multi_remove_handle) multiRemoveHandle = nullptr;
  decltype(&::curl_multi_socket_action) multiSocketAction = nullptr;
  decltype(&::curl_multi_info_read) multiInfoRead = nullptr;

 private:
  CurlLibrary() = default;
  // Looks every function up in the opened `handle` and checks the version; "" when all is there,
  // else what is missing.
  std::string bind(void* handle);

  // A pointer goes through libcurl's variable arguments as the void* it reads; other values as
  // they are.
  template <class T>
  static auto passed(T value) {
    if constexpr (std::is_pointer_v<T> && std::is_object_v<std::remove_pointer_t<T>>)
      return const_cast<void*>(static_cast<const void*>(value));
    else
      return value;
  }

  decltype(&::curl_url) url_ = nullptr;
  decltype(&::curl_url_cleanup) urlCleanup_ = nullptr;
  decltype(&::curl_url_set) urlSet_ = nullptr;
  decltype(&::curl_url_get) urlGet_ = nullptr;
  decltype(&::curl_global_init) globalInit_ = nullptr;
  decltype(&::curl_version_info) versionInfo_ = nullptr;
  CURLcode (*setopt_)(CURL*, CURLoption, ...) = nullptr;
  CURLMcode (*multiSetopt_)(CURLM*, CURLMoption, ...) = nullptr;
  CURLcode (*getinfo_)(CURL*, CURLINFO, ...) = nullptr;
};

template <>
struct CurlLibrary::Callback<CURLOPT_WRITEFUNCTION> {
  using type = curl_write_callback;
};
template <>
struct CurlLibrary::Callback<CURLOPT_HEADERFUNCTION> {
  using type = curl_write_callback;
};
template <>
struct CurlLibrary::Callback<CURLOPT_XFERINFOFUNCTION> {
  using type = curl_xferinfo_callback;
};
template <>
struct CurlLibrary::Callback<CURLOPT_SSL_CTX_FUNCTION> {
  using type = curl_ssl_ctx_callback;
};
template <>
struct CurlLibrary::Callback<CURLMOPT_SOCKETFUNCTION> {
  using type = curl_socket_callback;
};
template <>
struct CurlLibrary::Callback<CURLMOPT_TIMERFUNCTION> {
  using type = curl_multi_timer_callback;
};

}  // namespace quorvane::net
