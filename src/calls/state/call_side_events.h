// CallSideEvents: what the floors below call control tell call control and ask of it where the
// reporting class has no delegate interface of its own: the participant list's and the signalling
// room request's questions about the own mute flags, the VoIP push's questions about the call
// screen, and the media-server client's and channel's reports (the call's answer, its media, its
// end, the tones, the ringing timer, the join by link). A class that has a delegate reports
// through it: the call screen (CallKitManager) tells its actions, asks for the audio-session work
// and asks whether the ringing timed out through CallKitManagerDelegate; the media-server client
// tells the room's events and the remote media through VevorWebRtcDelegate; the signalling client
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
  // The user answered (the media of an answered call is up, or a call joined by link connected).
  virtual void callDidAnswered() = 0;
  // The call is to end (the media-server channel failed).
  virtual void disconnectCall() = 0;
  // The call still recorded in tempRoomId ends as busy.
  virtual void endCallAsBusy() = 0;
  // The next call refused while a busy join awaited its answer is joined to hear "ENGAGED".
  virtual void joinNextEngagedRoom() = 0;
  // The missed-call notification.
  virtual void showMissedCallNotification(const std::string& name, CallType callType) = 0;
  // The call's media and signalling are torn down: destroyResources() tells the host DISCONNECTED,
  // ends the call and saves its row first; destroyResources(keepRoom) is the teardown alone.
  virtual void destroyResources() = 0;
  virtual void destroyResources(bool keepRoom) = 0;
  // The join-by-link request: its room link (none when none is waiting), its completion, its reset.
  virtual std::optional<std::string> linkRoomLink() = 0;
  virtual void completeLinkJoin(bool success, const std::optional<QorError>& error) = 0;
  virtual void resetLinkData() = 0;
  // The first participant's media path is up: the call's media flag is set (its phase stays).
  virtual void callMediaFlowing() = 0;
  // The first remote media of the call arrived (its phase moves to connected).
  virtual void callMediaUp() = 0;
  // The media of the live call stopped (the own path, or the paths of every other participant,
  // silent): the call is reconnecting; and it flows again.
  virtual void callMediaLost() = 0;
  virtual void callMediaBack() = 0;
  // The outgoing call's media is up: the call screen hears it.
  virtual void reportOutgoingCallConnected() = 0;
  // The call tones.
  virtual void stopPlayingTone() = 0;
  virtual void playReconnectingTone() = 0;
  // The signalling connection is to open (the media-server session of a pre-connection is made).
  virtual void connectToSignalServer() = 0;
  // The ringing timer: (re)started when the room of a call that rings is joined; stopped when the
  // last participant who rang is gone.
  virtual void initiateRingingTimer() = 0;
  virtual void invalidateRingingTimer() = 0;
  // The call servers are to close (the media-server client of the call was torn down).
  virtual void disconnectCallServers() = 0;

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
