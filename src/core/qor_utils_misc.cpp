/*
 * Collects helpers for dates, typed JSON lists, the encrypted login body, the network check, and
 * text and URL handling. Dates go through the loaded Unicode library as milliseconds since 1970
 * held in a double. The JSON and login helpers answer with no value when their input or a step
 * fails. The login key and the URL opener are process-wide values, each behind its own mutex, and
 * both must be set before encryptLoginParamsData or openURL can succeed.
 */
#include "quorvane/qor_utils_misc.h"

#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>

#include "core/base64.h"
#include "core/login_key.h"
#include "core/no_internet.h"
#include "core/text_split.h"
#include "quorvane/net_status.h"
#include "quorvane/qor_defaults.h"
#include "quorvane/qor_encryption.h"
#include "text/unicode_library_loader.h"

namespace quorvane::QorUtils {

namespace {

using nlohmann::json;

double nowMillisUDate() {
  using namespace std::chrono;
  return static_cast<double>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

// A moment (milliseconds since 1970) in the pattern's form, in the device's locale and zone.
std::string formatDate(double millis, const char* pattern) {
  const UnicodeLibrary* library = UnicodeLibraryLoader::shared();
  // Without the library the date functions built on this return empty text.
  return library ? library->formatDate(millis, pattern) : std::string();
}

template <class T>
std::optional<Bytes> dump(const std::vector<T>& array) {
  try {
    // dump throws on text that is not valid UTF-8, which the catch below turns into no value.
    std::string text = json(array).dump();
    return Bytes(text.begin(), text.end());
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

std::optional<json> parse(const Bytes& data) {
  // With exceptions off, bad JSON comes back as a discarded value, which must be tested before
  // use.
  json value = json::parse(data.begin(), data.end(), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

template <class T>
bool elementIs(const json& v) {
  // The order matters: bool is an integral type as well, so its branch must come before the
  // integral one or true and false would be refused.
  if constexpr (std::is_same_v<T, std::string>) return v.is_string();
  else if constexpr (std::is_same_v<T, bool>) return v.is_boolean();
  else if constexpr (std::is_integral_v<T>) {
    // Unsigned comes first because is_number_integer is true for unsigned values too, and reading
    // one above the int64 range as signed would change it. For int, 3000000000 exceeds 2147483647
    // and is refused.
    if (v.is_number_unsigned()) return v.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<T>::max());
    if (v.is_number_integer()) {
      auto i = v.get<std::int64_t>();
      return i >= std::numeric_limits<T>::min() && i <= std::numeric_limits<T>::max();
    }
    return false;
  } else {
    // Whole numbers count as well, so [1, 2.5] can be read as doubles.
    return v.is_number();
  }
}

std::mutex loginKeyMutex;  // guards loginKey
std::string loginKey;

std::mutex openerMutex;  // guards urlOpener
URLOpener urlOpener;

bool isUrlText(const std::string& text) {
  if (text.empty()) return false;
  static constexpr std::string_view allowed =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~:/?#[]@!$&'()*+,;=";
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // An escape needs two hex digits after the %, so "a%2" fails at the length test. In "a%20b"
      // the index jumps from 1 to 3, and the loop's own step then moves it to "b".
      if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
          !std::isxdigit(static_cast<unsigned char>(text[i + 2])))
        return false;
      i += 2;
      continue;
    }
    if (allowed.find(c) == std::string_view::npos) return false;
  }
  return true;
}

}  // namespace

// ---- dates ----

std::string convertMilliSecondsToDate(double milliSec) {
  // The argument is in microseconds; dates are formatted from milliseconds.
  return formatDate(milliSec / 1000.0, "dd MMMM yyyy hh:mm a");
}

double convertStringToDate(const std::string& dateString, const std::string& dateFormat) {
  const UnicodeLibrary* library = UnicodeLibraryLoader::shared();
  if (auto date = library ? library->parseDate(dateString, dateFormat) : std::nullopt) return *date;
  // Text that does not parse gives the current time, as does a missing library, so the result
  // alone does not show that parsing failed.
  return nowMillisUDate();
}

std::string getCurrentDate() { return formatDate(nowMillisUDate(), "yyyy-MM-dd"); }

std::string printTime() { return formatDate(nowMillisUDate(), "HH:mm:ss.SSSS"); }

// ---- JSON lists ----

std::optional<Bytes> arrayToData(const std::vector<std::string>& array) { return dump(array); }
std::optional<Bytes> arrayToData(const std::vector<std::int64_t>& array) { return dump(array); }
std::optional<Bytes> arrayToData(const std::vector<double>& array) {
  for (double d : array)
    if (!std::isfinite(d)) return std::nullopt;  // JSON has no NaN or infinity
  return dump(array);
}

template <class T>
std::optional<std::vector<T>> dataToArray(const Bytes& data) {
  auto value = parse(data);
  if (!value || !value->is_array()) return std::nullopt;
  std::vector<T> out;
  out.reserve(value->size());
  for (const json& v : *value) {
    // One element of the wrong type or out of range fails the whole list, so [1, "a"] read as int
    // gives no value. An empty array gives an empty list.
    if (!elementIs<T>(v)) return std::nullopt;
    out.push_back(v.get<T>());
  }
  return out;
}

// The template body is in this source file, so these lines supply the code other files link
// against; a new element type needs its own line here.
template std::optional<std::vector<std::string>> dataToArray<std::string>(const Bytes&);
template std::optional<std::vector<std::int64_t>> dataToArray<std::int64_t>(const Bytes&);
template std::optional<std::vector<int>> dataToArray<int>(const Bytes&);
template std::optional<std::vector<double>> dataToArray<double>(const Bytes&);
template std::optional<std::vector<bool>> dataToArray<bool>(const Bytes&);

std::optional<std::vector<std::string>> getContactDetail(const Bytes& data) {
  auto value = parse(data);
  if (!value || !value->is_array() || value->empty()) return std::nullopt;
  // Just the first inner list is read: [["a","b"],["c"]] gives "a" and "b".
  const json& first = value->front();
  if (!first.is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const json& v : first) {
    if (!v.is_string()) return std::nullopt;
    out.push_back(v.get<std::string>());
  }
  return out;
}

// ---- login parameters ----

std::optional<std::string> encryptLoginParamsData(const std::string& password) {
  // Read once into a local copy, so a change of the key from another thread cannot mix two values
  // in the tripled text below.
  const std::string material = loginKeyMaterial();
  if (material.empty()) return std::nullopt;
  std::string body;
  try {
    // ordered_json keeps the password ahead of the timestamp; plain json would sort the keys and
    // put currentTimestamp first.
    nlohmann::ordered_json login = {{"password", password},
                                    {"currentTimestamp", static_cast<std::int64_t>(nowMillisUDate())}};
    body = login.dump();
  } catch (const json::exception&) {
    return std::nullopt;  // a password that is not UTF-8
  }
  // The cipher key is the hash of the material joined to itself three times, so whatever decrypts
  // the body must derive its key from the same tripled text.
  auto key = QorEncryption::sha256(material + material + material);
  if (!key) return std::nullopt;
  auto cipher = QorEncryption::make(*key, QorDefaults::IV());
  if (!cipher) return std::nullopt;
  auto sealed = cipher->encrypt(body);
  if (!sealed) return std::nullopt;
  return b64::encode(*sealed);
}

// ---- offline check ----

bool isNetworkAvailable() { return NetStatus::shared().isConnected(); }

bool inValidNetworkPreCondition(ResultDict& resultDict, const QorCompletion& completionHandler) {
  return handleNoInternet(isNetworkAvailable(), resultDict, completionHandler);
}

// ---- text and URL ----

std::string separateString(const std::string& str, const std::string& chars, int aryIndx) {
  if (aryIndx < 0) return {};
  const std::vector<std::string> pieces = splitText(str, std::string_view(chars));
  // An index past the last piece gives empty text, the same as an empty piece would.
  return static_cast<std::size_t>(aryIndx) < pieces.size() ? pieces[aryIndx] : std::string();
}

bool openURL(const std::string& url) {
  if (!isUrlText(url)) return false;
  URLOpener opener;
  {
    // The opener is copied under the lock and called after it is released, so it may itself call
    // setURLOpener without a deadlock. True then means the opener was called, not that the page
    // opened.
    std::lock_guard lock(openerMutex);
    opener = urlOpener;
  }
  if (!opener) return false;
  opener(url);
  return true;
}

void setURLOpener(URLOpener opener) {
  std::lock_guard lock(openerMutex);
  urlOpener = std::move(opener);
}

void setBaseUrl(const std::string& url) { QorDefaults::setBaseURL(url); }

void setAppName(const std::string& appName) { QorDefaults::setAppName(appName); }

std::string appendBaseURL(const std::string& restEnd) {
  // A full URL is refused with empty text. Anything else is joined to the base exactly as given,
  // with no slash added between them.
  if (restEnd.rfind("http://", 0) == 0 || restEnd.rfind("https://", 0) == 0) return {};
  return QorDefaults::baseURL() + restEnd;
}

}  // namespace quorvane::QorUtils

namespace quorvane {

void setLoginKeyMaterial(std::string material) {
  std::lock_guard lock(QorUtils::loginKeyMutex);
  QorUtils::loginKey = std::move(material);
}

std::string loginKeyMaterial() {
  std::lock_guard lock(QorUtils::loginKeyMutex);
  return QorUtils::loginKey;
}

}  // namespace quorvane
