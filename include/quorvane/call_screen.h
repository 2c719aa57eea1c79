// The system call screen: the host's screen that shows incoming and outgoing calls and carries
// the user's answer, end, hold and mute back to the library.
//
//   class MyScreen : public quorvane::QorCallScreen { ... };          // library → host
//   quorvane::QorHost::setCallScreen(std::make_shared<MyScreen>());
//   // the user answers on the host's screen:
//   screen->performAnswerCallAction({.kind = QorCallActionKind::answer, .callUUID = uuid,
//                                    .onFulfill = [] { /* the library is done with it */ }});
//
// Library → host: the virtual operations below, which the host implements. Each is called on
// any thread of the library (a VoIP push reports from the host's push thread, everything else
// from the main queue), never with a lock of the library held. Duty of every implementation:
// a requested transaction is performed through the entries below on a LATER turn, never inside
// requestTransaction() itself (call control ends a call from inside its own teardown; an action
// performed inline would run that teardown again).
//
// Host → library: the non-virtual entries (the eight provider callbacks and the call
// observer). Any thread; the library runs each on its main queue, in the order they came, and
// fulfils every action after its work, on the main queue.
//
// Without a screen set, the library uses HeadlessCallScreen (quorvane/headless_call_screen.h).
// Code: src/calls/system/call_screen.cpp.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorvane {

enum class QorCallHandleType { generic, phoneNumber, emailAddress };

// Who a call is with, as the screen shows it.
struct QorCallHandle {
  QorCallHandleType type = QorCallHandleType::generic;
  std::string value;
};

// What the library configures the screen with once, before its first report.
struct QorCallScreenConfiguration {
  std::string localizedName;
  std::optional<std::vector<std::uint8_t>> iconTemplateImageData;  // PNG bytes
  bool supportsVideo = false;
  int maximumCallsPerCallGroup = 0;
  int maximumCallGroups = 0;
  std::vector<QorCallHandleType> supportedHandleTypes;
  bool includesCallsInRecents = true;
  std::optional<std::string> ringtoneSound;  // never set by the library
};

// The shown state of a call.
struct QorCallUpdate {
  std::optional<QorCallHandle> remoteHandle;
  bool hasVideo = false;
  bool supportsHolding = false;
};

// A call as the device lists it (the library's calls and any other the host reports).
struct QorScreenCall {
  std::string uuid;
  bool isOutgoing = false;
  bool hasConnected = false;
  bool hasEnded = false;
  bool isOnHold = false;
};

enum class QorCallActionKind { start, answer, end, setHeld, setMuted };

// One action on a call. As a transaction the library requests start (handle, isVideo), end and
// setHeld (isOnHold); as an action the screen performs any kind and passes its fulfilment.
struct QorCallAction {
  QorCallActionKind kind = QorCallActionKind::end;
  std::string callUUID;
  QorCallHandle handle;   // start
  bool isVideo = false;   // start
  bool isOnHold = false;  // setHeld
  bool isMuted = false;   // setMuted
  // The screen's: run by fulfill(). The library calls fulfill() exactly once per performed action.
  std::function<void()> onFulfill;
  void fulfill() const {
    if (onFulfill) onFulfill();
  }
};

// A failure the screen reports (std::nullopt: success).
using QorCallScreenError = std::optional<std::string>;

class QorCallScreen {
 public:
  virtual ~QorCallScreen() = default;

  // ---- library → host ----
  virtual void configure(const QorCallScreenConfiguration& configuration) = 0;
  // A new incoming call; the completion (once, any thread) with the screen's refusal or none.
  virtual void reportNewIncomingCall(const std::string& uuid, const QorCallUpdate& update,
                                     std::function<void(QorCallScreenError)> completion) = 0;
  virtual void reportCallUpdated(const std::string& uuid, const QorCallUpdate& update) = 0;
  virtual void reportOutgoingCallStartedConnecting(const std::string& uuid,
                                                   std::chrono::system_clock::time_point at) = 0;
  virtual void reportOutgoingCallConnected(const std::string& uuid, std::chrono::system_clock::time_point at) = 0;
  // Performs `action` (start, end or setHeld) through the entries below on a later turn; the
  // completion (once, any thread) says whether the screen accepted it.
  virtual void requestTransaction(const QorCallAction& action, std::function<void(QorCallScreenError)> completion) = 0;
  // The calls on the device now (any thread).
  virtual std::vector<QorScreenCall> calls() = 0;

  // ---- host → library ----
  void performStartCallAction(QorCallAction action);
  void performAnswerCallAction(QorCallAction action);
  void performEndCallAction(QorCallAction action);
  void performSetHeldCallAction(QorCallAction action);
  void performSetMutedCallAction(QorCallAction action);
  void didActivateAudioSession();
  void didDeactivateAudioSession();
  void providerDidReset();
  // The observer: a call on the device changed (appeared, connected, held, ended).
  void callChanged(const QorScreenCall& call);
};

}  // namespace quorvane
