// QorUtils: dates, JSON lists, login parameters, the offline check, text and URL helpers.
//
// Time units: a "message-time value" is milliseconds since 1970 times 1000 (see
// QorUtils::getTimeInMillis); the other values here are plain milliseconds since 1970.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "quorvane/qor_encryption.h"
#include "quorvane/result.h"

namespace quorvane {

struct QorDateFormates {
  QorDateFormates() = delete;
  static constexpr const char* YYYY_MM_dd_HH_mm_ss = "yyyy-MM-dd HH:mm:ss";
};

namespace QorUtils {

// ---- dates (date patterns as in ICU / Unicode TR35) ----

// A message-time value (microseconds) as "dd MMMM yyyy hh:mm a" in the device's time zone.
std::string convertMilliSecondsToDate(double milliSec);
// Parses `dateString` with `dateFormat` in GMT; milliseconds since 1970 cut to a whole number.
// A text that does not parse gives the current time in the same unit.
double convertStringToDate(const std::string& dateString, const std::string& dateFormat);
// The current date as "yyyy-MM-dd" in the device's time zone.
std::string getCurrentDate();
// The current time as "HH:mm:ss.SSSS" in the device's time zone.
std::string printTime();

// ---- JSON lists ----

// The JSON array of the list; absent when it cannot be written (a text that is not UTF-8).
std::optional<Bytes> arrayToData(const std::vector<std::string>& array);
std::optional<Bytes> arrayToData(const std::vector<std::int64_t>& array);
std::optional<Bytes> arrayToData(const std::vector<double>& array);
// The list when `data` is a JSON array whose every element is of type T; absent otherwise
// (also for data that is not JSON). T: std::string, std::int64_t, int, double or bool.
template <class T>
std::optional<std::vector<T>> dataToArray(const Bytes& data);
// The first element of a non-empty JSON array when that element is a list of texts.
std::optional<std::vector<std::string>> getContactDetail(const Bytes& data);

// ---- login parameters ----

// Base64 of the AES-enciphered JSON {"password": ..., "currentTimestamp": <ms since 1970>}
// under a key derived from the login key material (set by ChatSDK::Builder) and the IV
// setting. Absent when no key material is configured or a cipher step gives nothing.
std::optional<std::string> encryptLoginParamsData(const std::string& password);

// ---- offline check ----

// Whether the shared network monitor reports a connection.
bool isNetworkAvailable();
// Offline: sets resultDict["message"] = "Internet Not Available", calls the completion at once
// with (false, xmpp_connection_not_available 800, resultDict) and returns true. Online: returns
// false and calls nothing.
bool inValidNetworkPreCondition(ResultDict& resultDict, const QorCompletion& completionHandler);

// ---- text and URL ----

// The piece at `aryIndx` of `str` split at every `chars`; "" when the index is outside.
std::string separateString(const std::string& str, const std::string& chars, int aryIndx);
// Hands a URL to the host's opener (see setURLOpener); false when the text is not a URL or no
// opener is set. Never starts a program itself.
bool openURL(const std::string& url);
// The host's URL opener; it should return quickly (the result is not awaited).
using URLOpener = std::function<void(const std::string& url)>;
void setURLOpener(URLOpener opener);
// Store the REST base URL / the application name in the settings.
void setBaseUrl(const std::string& url);
void setAppName(const std::string& appName);
// The base URL followed by `restEnd`; "" when `restEnd` is itself an http(s) URL.
std::string appendBaseURL(const std::string& restEnd);

}  // namespace QorUtils

}  // namespace quorvane
