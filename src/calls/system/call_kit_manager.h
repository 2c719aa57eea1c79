// CallKitManager: ties the library's calls to the call screen (quorvane/call_screen.h): reports
// incoming and outgoing calls and their progress, requests the start, end and release of hold of
// the current call, turns the user's actions on the screen into call control's operations
// (CallKitManagerDelegate) and the audio session's work, and classifies every call the device
// observes for call control (CallKitMobileCallActionDelegate).
//
// The screen is the host's (QorHost::setCallScreen) or a HeadlessCallScreen made on first use;
// it is configured with providerConfiguration() before its first use.
//
// Threads: the reports and endCall() run on their caller's thread (a VoIP push reports from the
// host's push thread). The actions and the observer run on the main queue (QorCallScreen's
// entries hop there). The fields are guarded by one lock, never held across a call out.
// An action whose call UUID is not uuid() is fulfilled, logged and otherwise ignored.
// Debug lines carry "#CK". Code: call_kit_manager.cpp.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "calls/system/call_kit_call.h"
#include "calls/system/call_kit_manager_delegate.h"
#include "quorvane/call_screen.h"

namespace quorvane {

class CallKitManager {
 public:
  static CallKitManager& shared();
  // "Vevor SDK", the PNG bytes of "qor_call_app_icon.png" in QorHost::resourcesDirectory() (none
  // when it is missing or not a PNG), video, 5 calls per group, 2 groups, phone numbers only, not
  // in the recents.
  static QorCallScreenConfiguration providerConfiguration();

  // ---- reports (any thread) ----
  // A new uuid, a generic handle, holding supported; the completion with the screen's answer.
  // The call's record ("kCallKitCall") is stored once the screen has the report.
  void reportIncomingCall(const std::string& phoneNumber, bool hasVideo, std::function<void(QorCallScreenError)> completion);
  // Nothing before a report made an update.
  void updateRemoteHandle(const std::string& handle);
  // A new uuid and a start transaction with a phone-number handle (video for a video call).
  void reportOutgoingCall(const std::string& handle);
  void reportOutgoingCallStartedConnecting();
  void reportOutgoingCallConnected();
  // Requests the end of uuid(); from then on a deactivated audio session ends the audio work.
  void endCall();

  // ---- the screen's callbacks (main queue) ----
  void performStartCallAction(const QorCallAction& action);
  void performAnswerCallAction(const QorCallAction& action);
  void performEndCallAction(const QorCallAction& action);
  void performSetHeldCallAction(const QorCallAction& action);
  void performSetMutedCallAction(const QorCallAction& action);
  void didActivateAudioSession();
  void didDeactivateAudioSession();
  void providerDidReset();
  // Another call that ended releases the hold of uuid() and resumes; then notifyCallStateChange.
  void callChanged(const QorScreenCall& call);
  // First match wins: ended → disconnected, outgoing not connected → dialing, incoming not
  // connected → incoming, connected → connected.
  void notifyCallStateChange(const QorScreenCall& call);

  // ---- fields ----
  std::string uuid() const;
  CallKitCall customCallModel() const;
  std::optional<QorCallUpdate> update() const;
  bool isCallEnded() const;
  std::shared_ptr<CallKitManagerDelegate> delegate() const;
  void setDelegate(std::shared_ptr<CallKitManagerDelegate> delegate);
  std::shared_ptr<CallKitMobileCallActionDelegate> callKitMobileCallActionDelegate() const;
  void setCallKitMobileCallActionDelegate(std::shared_ptr<CallKitMobileCallActionDelegate> delegate);

  // The calls on the device (the screen's list).
  std::vector<QorScreenCall> calls();
  // The device lists a call other than uuid().
  bool hasOtherCall();
  // The screen in use, configured.
  std::shared_ptr<QorCallScreen> screen();

  // Tests: the fields back at their construction values, the screen to be configured again.
  void resetForTesting();

  CallKitManager(const CallKitManager&) = delete;
  CallKitManager& operator=(const CallKitManager&) = delete;

 private:
  CallKitManager();
  // The action is for the current call; otherwise it is logged and fulfilled.
  bool isCurrent(const QorCallAction& action);
  // The screen's answer to an end (its end action, or the deactivation of the audio) comes on a
  // later turn than endCall(), after the teardown dropped the call: by then a later call may have
  // begun on the call service (before the screen was told of it, so the UUID is still the ended
  // call's). True when such a later call is going on: the answer belongs to the ended call and
  // must not touch the later one. `uuid` none: any action's answer.
  bool laterCallThanTheEnded(const std::optional<std::string>& uuid) const;
  // Stores customCallModel's stored form under "kCallKitCall" (the empty text when no call).
  void storeCall(bool onScreen);
  // How many times the call was stored so far.
  std::uint64_t callStores() const;
  // Stores the call on the screen, unless it was stored since `stores` was read (callStores()).
  void storeCallUnlessStoredSince(std::uint64_t stores);

  mutable std::mutex mutex_;
  CallKitCall customCallModel_;                                     // guarded by mutex_
  std::string uuid_;                                                // guarded by mutex_
  std::shared_ptr<CallKitManagerDelegate> delegate_;                // guarded by mutex_
  std::optional<QorCallUpdate> update_;                             // guarded by mutex_
  bool isCallEnded_ = false;                                        // guarded by mutex_
  // The call endCall() ended last: its UUID and the room of the call service's call then (none
  // without one).
  std::string endedUuid_;                                           // guarded by mutex_
  std::optional<std::string> endedRoom_;                            // guarded by mutex_
  std::shared_ptr<CallKitMobileCallActionDelegate> mobileDelegate_;  // guarded by mutex_
  std::shared_ptr<QorCallScreen> configured_;                       // guarded by mutex_
  std::shared_ptr<QorCallScreen> headless_;                         // guarded by mutex_
  std::uint64_t callStores_ = 0;                                    // guarded by mutex_
};

}  // namespace quorvane
