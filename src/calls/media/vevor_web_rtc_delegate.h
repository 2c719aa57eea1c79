// VevorWebRtcDelegate: what the media-server client (VevorWebRtc) reports to the call service: the
// signalling room's events and the remote media (skipped by a client whose delegate was cleared),
// and the call's reports: its answer, its end as busy, the join by link, its media state, the
// tones, the ringing timer and the call servers (made to the delegate the client was last given,
// also after it was cleared: see VevorWebRtc::setDelegate). Called on the main queue.
#pragma once

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>

#include "quorvane/error.h"
#include "quorvane/video_track.h"

namespace quorvane {

class VevorWebRtcDelegate {
 public:
  virtual ~VevorWebRtcDelegate() = default;
  // A signalling "message" of the room: its "from", "type", "payload" (an object) and "room".
  virtual void didReceiveSocketMessage(const std::string& from, const std::string& eventType,
                                       const nlohmann::json& payload, const std::string& room) = 0;
  // The signalling server made the room for this client's join, or the first "join" answer was
  // handled.
  virtual void onSocketRoomCreated() = 0;
  // The signalling server made a new room where an existing one was expected: the call ends.
  virtual void onSocketRoomCreatedForIncoming() = 0;
  // A remote video track of a subscriber handle is known.
  virtual void onRemoteVideoTrackAdded(const std::string& userId, std::shared_ptr<VideoTrack> track) = 0;
  // A remote audio stream of that user is up.
  virtual void onUserConnected(const std::string& userId) = 0;

  // ---- the call's reports ----
  // The user answered (a call joined by link connected).
  virtual void callDidAnswered() = 0;
  // The call still recorded in tempRoomId ends as busy.
  virtual void endCallAsBusy() = 0;
  // The next call refused while a busy join awaited its answer is joined to hear "ENGAGED".
  virtual void joinNextEngagedRoom() = 0;
  // The join-by-link request: its room link (none when none is waiting) and its completion.
  virtual std::optional<std::string> linkRoomLink() = 0;
  virtual void completeLinkJoin(bool success, const std::optional<QorError>& error) = 0;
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
  // The ringing timer: (re)started when the room of a call that rings is joined; stopped when the
  // last participant who rang is gone.
  virtual void initiateRingingTimer() = 0;
  virtual void invalidateRingingTimer() = 0;
  // The call servers are to close (the client was released).
  virtual void disconnectCallServers() = 0;
};

}  // namespace quorvane
