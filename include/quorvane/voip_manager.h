// The host's side of push registration and the call side's token renewal.
//
//   VOIPManager::sharedInstance().savePushToken(apnsToken);   // whenever the system gives one
//   VOIPManager::sharedInstance().saveVOIPToken(voipToken);
//   VOIPManager::sharedInstance().updateDeviceToken();        // registers when anything changed
//
// The host registers with its own push channel and hands both tokens in; the library stores
// them in the application-group store (QorCallUtils) and registers them with the server
// ("users/device") only when a token or the operating-system version differs from the last
// successful registration. The session clear of logout forgets that registration, so the next
// login registers again. Tokens are never logged.
// Code: src/calls/system/voip_manager.cpp.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace quorvane {

class VOIPManager {
 public:
  static VOIPManager& sharedInstance();

  // Store the host's latest push token / VoIP token ("updatedTokenAPNS" / "updatedTokenVOIP").
  // Send nothing.
  void savePushToken(const std::string& token);
  void saveVOIPToken(const std::string& token);

  // The registration check (any thread; returns at once): when logged in and the stored tokens
  // or the OS version ("major.minor") differ from the last registration, one PUT "users/device"
  // with "deviceType", "deviceToken", "voipDeviceToken", "deviceOsVersion", "deviceId" and
  // "pushServerType". A 200 answer records the registration ("existingTokenAPNS",
  // "existingTokenVOIP", "existingOSVersion", in this order). A 401 renews the token and sends the
  // same body again (at most 3 renewals). Any other answer checks again after 1 s, 5 s and 25 s,
  // then stops until the next call; a request without an HTTP answer stops at once.
  void updateDeviceToken();

  // Renews the REST token with the stored credentials (one login for the whole process, shared
  // with the chat side). onCompletion(true) once a new token is stored; false when the login
  // failed, or at once on the calling thread when the user name or password is missing (nothing
  // sent). Otherwise on the main queue.
  void refreshToken(std::function<void(bool)> onCompletion);

  // The OS version as registered: the first two parts of `systemVersion` split at "." (one part
  // stays one part).
  static std::string registeredOSVersion(const std::string& systemVersion);

 private:
  VOIPManager() = default;
};

}  // namespace quorvane
