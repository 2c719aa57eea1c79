// The calls side's stored values and shared routines.
//
// CallDefaults: the stored call configuration as static properties over the settings store
// (QorDefaults' store: each value JSON-encoded and enciphered under its key). "pingTime",
// "timeDifference" and "roomId" are the very values QorDefaults names so; the start-up builder of
// calls writes myId, baseUrl, signalUrl and vevorUrl. Nothing in the library reads them back: the
// class is the host's view of the stored call configuration.
//
// QorCallUtils: the application-group store that the host's notification service extension reads
// too (tokens, the signalling URL), call timestamps and random letters.
//
// Code: src/calls/state/call_defaults.cpp, src/calls/state/qor_call_utils.cpp.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace quorvane {

class CallDefaults {
 public:
  CallDefaults() = delete;

  static std::string pingTime();                        // "pingTime", ""
  static void setPingTime(const std::string& value);
  static std::string timeDifference();                  // "timeDifference", ""
  static void setTimeDifference(const std::string& value);
  static std::string myId();                            // "my_id", ""
  static void setMyId(const std::string& value);
  static std::string roomId();                          // "roomId", "": the media server's last room
  static void setRoomId(const std::string& value);
  static std::string signalUrl();                       // "signal_url", ""
  static void setSignalUrl(const std::string& value);
  static std::string vevorUrl();                        // "vevor_url", "": the media server
  static void setVevorUrl(const std::string& value);
  static std::string baseUrl();                         // "base_url", ""
  static void setBaseUrl(const std::string& value);
  static bool isDBMigrationDone();                      // "call_db_migration", false
  static void setIsDBMigrationDone(bool value);

  // Does nothing: no stored value is removed or changed (kept for hosts that call it).
  static void clearAlCallDefaults();
};

class QorCallUtils {
 public:
  // Keys of the application-group store that the device-token registration writes.
  static constexpr char klExistingTokenAPNS[] = "existingTokenAPNS";
  static constexpr char klExistingTokenVOIP[] = "existingTokenVOIP";

  QorCallUtils() = default;
  virtual ~QorCallUtils() = default;

  // The instance every caller in the library goes through, made on first use. Replacing it
  // replaces the object every later caller gets; nullptr puts a new plain instance in its place.
  static std::shared_ptr<QorCallUtils> sharedInstance();
  static void setSharedInstance(std::shared_ptr<QorCallUtils> instance);

  // The application-group store: the settings suite named by QorDefaults::appGroupContainerID(),
  // opened at every access. A value is stored as the AES encipherment of its UTF-8 bytes, as data,
  // under the key name itself, with the key derived from the key name and the message IV
  // (QorDefaults::IV()); the second process derives the same. When no cipher can be made from
  // them, nothing is stored and the earlier value stays (logged, never the value).
  virtual void setConfigUserDefaults(const std::string& value, const std::string& withKey);
  // The value under the key. A plain text found there is answered and stored enciphered from
  // then on. Nothing for: no suite, no value, a value that is neither text nor data, data that
  // does not decipher (or no cipher), deciphered bytes that are not UTF-8.
  virtual std::optional<std::string> getConfigUserDefault(const std::string& forKey);

  // The current time as a decimal count of microseconds since 1970 (whole milliseconds × 1000,
  // formatted as "%.0f"), corrected by QorDefaults::timeDifference() d (0 when it is not a
  // number): t > d ? t - d : t + d. The difference is not signed: a negative one moves the time
  // forward.
  static std::string generateTimestamp();

  // `length` letters drawn uniformly from "A" to "Z" by the system's cryptographic random source
  // (room ids, media-server transaction ids); "" for 0 or less.
  static std::string randomString(std::int64_t length);
};

}  // namespace quorvane
