// What the engine reads from session descriptions and ICE server records, as text.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "rtc/rtc_engine.h"

namespace quorvane::rtcengine {

// One m-line of a description.
struct SdpSection {
  RtcMediaType type = RtcMediaType::audio;
  bool application = false;  // a data channel's section
  std::optional<std::string> mid;
  std::string streamId;  // the msid's stream ("default" without one)
  std::string trackId;   // the msid's track (the mid, or the index, without one)
  bool sends = true;     // sendrecv or sendonly
  bool mediaLevelMsid = false;
  std::map<std::string, int> payloads;  // encoding name (upper case) to its first payload type
};

std::vector<SdpSection> sdpSections(const std::string& sdp);

// webrtcbin names a sent track after its transceiver in the source-level msid ("a=ssrc:N
// msid:STREAM webrtctransceiver0"), and only once the track's caps are known. The description with
// the msid of each sent m-line (`sent`: m-line index to stream and track id) in both the source-level
// lines and the media-level "a=msid:" line that other engines read.
struct SentTrack {
  std::string streamId;
  std::string trackId;
};
std::string withTrackIds(const std::string& sdp, const std::map<unsigned, SentTrack>& sent);

// The webrtcbin TURN server URI of a "turn:" or "turns:" URL with its user name and credential,
// per cent-encoded; nothing for another scheme. Holds the credential: never print it.
std::optional<std::string> turnServerUri(const std::string& url, const std::string& username,
                                         const std::string& credential);
// The webrtcbin STUN server URI of a "stun:" URL; nothing for another scheme.
std::optional<std::string> stunServerUri(const std::string& url);

}  // namespace quorvane::rtcengine
