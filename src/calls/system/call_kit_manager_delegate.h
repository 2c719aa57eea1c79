// The two receivers of the call screen's manager (CallKitManager): CallKitManagerDelegate gets the
// user's actions on the screen, the audio-session work the screen's actions and audio changes call
// for, and the screen's one question; CallKitMobileCallActionDelegate the observed state of every
// call on the device. Call control adopts both (calls/control/call_manager_screen_delegate.h).
// Called on the main queue, never with a lock held. Without a delegate the screen's manager does
// none of it (it has one from the first call it shows).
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

  // The device's audio for the call: enabled by a start or answer action, its session deactivated
  // by a held action that holds, disabled when the system deactivated the audio of an ended call;
  // re-routed, the ringing tone of an outgoing call not yet connected and the current input asked
  // for when the system activated it.
  virtual void enableAudioSession() = 0;
  virtual void deactivateAudioSession() = 0;
  virtual void disableAudioSession() = 0;
  virtual void autoReRoute() = 0;
  virtual void playRingingTone() = 0;
  virtual void getCurrentAudioInput() = 0;
  // The outgoing call's ringing timed out before it was answered (its end action then reports no
  // DISCONNECTED again).
  virtual bool isOutgoingRingingTimedOut() = 0;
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
