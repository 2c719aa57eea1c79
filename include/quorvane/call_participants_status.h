// CallParticipantsStatus: one remote participant of the current call as the library keeps it
// (JID, status text, mute flags, video track, name, image, id in the room, join mode). The
// participant list (src/calls/state/call_participants_utilities.h) owns the records; what it
// hands out is a copy.
//
// CallUsersModel: one call user as the host may show it. The library declares it and never makes
// or reads one (CallManager's `users` stays absent).
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

namespace quorvane {

// The media engine's video track (quorvane/video_track.h); the library passes it on as is.
class VideoTrack;

struct CallParticipantsStatus {
  std::optional<std::string> remoteUserJId;  // the key of every lookup
  std::optional<std::map<std::string, std::string>> remoteSocketId;  // not written by the library
  std::optional<std::string> peerSocketId;                           // not written by the library
  // One of CALLSTATUS's raw texts ("Trying to Connect", "Connected", ...), or absent.
  std::optional<std::string> remoteCallStatus;
  std::optional<bool> isRemoteVideoMuted;
  std::optional<bool> isRemoteVideoPaused;  // false once added as a called user; not read
  std::optional<bool> isRemoteAudioMuted;
  std::optional<std::string> remoteCallerDevice;  // not written by the library
  std::shared_ptr<VideoTrack> remoteVideoTrack;   // null: none
  std::optional<std::string> displayName;
  std::optional<std::string> imageUrl;
  std::optional<std::string> id;  // the participant's id in the room
  std::string joinMode = "call";  // "call", or what the server says ("link", ...)
};

struct CallUsersModel {
  std::optional<std::string> userName;
  std::optional<std::string> userProfileImage;
  std::optional<std::string> callStatus;
  std::optional<std::string> remoteVideoTrack;
  std::optional<std::string> remoteAudioTrack;
  std::optional<bool> isAudioMute;
};

}  // namespace quorvane
