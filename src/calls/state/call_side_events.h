// CallSideEvents: what the floors below call control tell call control and ask of it where the
// reporting class has no delegate interface that call control implements: the participant list's
// and the signalling room request's questions about the own mute flags; the media-server channel's
// reports (its delegate is the media-server client, not call control); the VoIP push's questions
// about the call screen; and two reports the media-server client shares with the call service
// itself: the missed-call notification, and the teardown (destroyResources: it goes through call
// control's step of that name, CallFloors::service(), and the call service's own destroyResources
// would take the place of a delegate operation so named). A class that has a delegate reports
// through it: the call screen (CallKitManager) tells its actions, asks for the audio-session work
// and asks whether the ringing timed out through CallKitManagerDelegate; the media-server client
// tells the room's events, the remote media and the call's answer, busy end, join by link, media
// state, tones, ringing timer and call servers through VevorWebRtcDelegate; the signalling client
// tells its socket's events through SocketEventsDelegate. The floors below never include call
// control: they hold this interface, which call control implements and installs when the program
// starts (calls/control/call_manager_events.h), and tests replace with a fake of their own.
//
// Each operation runs on the caller's thread and is never called with callStateMutex() held.
// Until call control installs its implementation, every report is dropped with a log line and
// every question answers false or nothing.
// Code: call_side_events.cpp.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "quorvane/call_enums.h"
#include "quorvane/error.h"

namespace quorvane {

class CallKitManagerDelegate;  // the call screen's delegate, handed out to the VoIP push

class CallSideEvents {
 public:
  virtual ~CallSideEvents() = default;

  // ---- asked by the participant list: the own user's mute flags (call control's answer) ----
  virtual bool isLocalAudioMuted() = 0;
  virtual bool isLocalVideoMuted() = 0;
  // ---- asked by the signalling client's room request: the local tracks' mute flags as they are ----
  struct LocalTrackMutes {
    bool audio = false;
    bool video = true;
  };
  virtual LocalTrackMutes localTrackMutes() = 0;

  // ---- told by the media-server client and channel ----
  // The call is to end (the media-server channel failed).
  virtual void disconnectCall() = 0;
  // The missed-call notification.
  virtual void showMissedCallNotification(const std::string& name, CallType callType) = 0;
  // The call's media and signalling are torn down: destroyResources() tells the host DISCONNECTED,
  // ends the call and saves its row first; destroyResources(keepRoom) is the teardown alone.
  virtual void destroyResources() = 0;
  virtual void destroyResources(bool keepRoom) = 0;
  // The join-by-link state is reset.
  virtual void resetLinkData() = 0;
  // The signalling connection is to open (the media-server session of a pre-connection is made).
  virtual void connectToSignalServer() = 0;

  // ---- asked by the VoIP push ----
  // Call control as the call screen's delegate.
  virtual std::shared_ptr<CallKitManagerDelegate> callScreenDelegate() = 0;
  // True when the push of the call in `roomId` may ring the call screen (no XMPP message rang it
  // already and no call is going on); the claim is kept.
  virtual bool claimScreenForVoipPush(const std::string& roomId) = 0;
};

// The installed implementation (never null: a do-nothing one until one is installed).
CallSideEvents& callSideEvents();
// Installs `events` for the process (call control at start; a test's fake, then the one it
// replaced); answers the one it replaces. The caller keeps `events` alive while it is installed.
CallSideEvents* setCallSideEvents(CallSideEvents* events);

}  // namespace quorvane
