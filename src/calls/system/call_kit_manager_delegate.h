// The two receivers of the call screen's manager (CallKitManager): CallKitManagerDelegate gets the
// user's actions on the screen, CallKitMobileCallActionDelegate the observed state of every call on
// the device. Call control adopts both (calls/control/call_manager_screen_delegate.h). Called on
// the main queue, never with a lock held.
#pragma once

namespace quorvane {

class CallKitManagerDelegate {
 public:
  virtual ~CallKitManagerDelegate() = default;
  virtual void callDidAnswered() = 0;   // an answer action
  virtual void callDidFailed() = 0;     // an end action
  virtual void holdCall() = 0;          // a held action that holds
  virtual void resumeCall() = 0;        // a held action that releases; another call ended
  virtual void muteLocalAudio() = 0;    // a muted action that mutes
  virtual void unmuteLocalAudio() = 0;  // a muted action that unmutes
};

class CallKitMobileCallActionDelegate {
 public:
  virtual ~CallKitMobileCallActionDelegate() = default;
  virtual void callKitIncoming() = 0;
  virtual void callKitConnected() = 0;
  virtual void callKitDialing() = 0;
  virtual void callKitDisconnected() = 0;
};

}  // namespace quorvane
