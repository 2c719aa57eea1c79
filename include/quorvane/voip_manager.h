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
//
// VoIP pushes: the host hands the payload of every push of its authenticated VoIP push channel
// to processPayload (only those: the payload is trusted to come from the library's servers).
//   VOIPManager::sharedInstance().processPayload(payloadJsonText);
// Code: src/calls/system/voip_manager.cpp, voip_manager_push.cpp.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quorvane {

class VOIPManager {
 public:
  VOIPManager() = default;
  virtual ~VOIPManager() = default;
  VOIPManager(const VOIPManager&) = delete;
  VOIPManager& operator=(const VOIPManager&) = delete;

  // The library's instance, or the host's once it set one. Any thread.
  static VOIPManager& sharedInstance();
  // Replaces the shared instance (nullptr: the library's again). Every instance set stays alive
  // for the process, so a reference taken earlier stays valid.
  static void setSharedInstance(std::shared_ptr<VOIPManager> instance);

  // One VoIP push: its payload, the text of a JSON object. Runs on the caller's thread and reports
  // the call and posts it to call control before it returns; nothing while no user is logged in.
  //   "call" (a text "callId"): shown on the call screen only when the device has no call.
  //   "media_call": the placeholder alerts of the call are removed, the call is shown (not when its
  //     "call_status" is "ENDED", nor when its XMPP message rang it already) under the caller
  //     name before the first ":" of "aps"."alert" (the app name when notification content is
  //     hidden), and "CallPayloadReceived" is posted unless the call ended while call control
  //     has a signalling connection.
  // Anything else, or text that is not a JSON object, is dropped and logged. Payloads, names and
  // handles are never logged.
  virtual void processPayload(const std::string& payloadJson);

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
};

}  // namespace quorvane
