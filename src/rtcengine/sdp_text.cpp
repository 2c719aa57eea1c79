/*
 * Reads and rewrites session descriptions line by line, and turns ICE server URLs into the URIs
 * that webrtcbin takes. Both description functions accept lines ending in CRLF or in a bare LF and
 * count m-lines from zero, so an index into the sections read by one names the same m-line in the
 * other. No state is kept between calls.
 */
#include "rtcengine/sdp_text.h"

#include <algorithm>
#include <cctype>
#include <sstream>

namespace quorvane::rtcengine {
namespace {

// Works byte by byte, so that a separator inside a credential cannot split the URI: "a:b" gives
// "a%3Ab" and "@" (0x40) gives "%40".
std::string percentEncoded(const std::string& text) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}

}  // namespace

std::vector<SdpSection> sdpSections(const std::string& sdp) {
  std::vector<SdpSection> out;
  std::istringstream in(sdp);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("m=", 0) == 0) {
      SdpSection section;
      // Every kind but video reads as audio, a data channel's too, which is why the next flag
      // exists.
      section.type = line.rfind("m=video", 0) == 0 ? RtcMediaType::video : RtcMediaType::audio;
      section.application = line.rfind("m=application", 0) == 0;
      section.streamId = "default";
      section.trackId = std::to_string(out.size());
      out.push_back(section);
      continue;
    }
    // Lines above the first m-line belong to the session and to no section.
    if (out.empty()) continue;
    SdpSection& s = out.back();
    if (line.rfind("a=mid:", 0) == 0) {
      s.mid = line.substr(6);
      // The mid replaces the track id only while that is still the index text; one taken from an
      // msid line above stays.
      if (s.trackId == std::to_string(out.size() - 1)) s.trackId = *s.mid;
    } else if (line.rfind("a=msid:", 0) == 0 || (line.rfind("a=ssrc:", 0) == 0 && line.find(" msid:") != std::string::npos &&
                                                  !s.mediaLevelMsid)) {
      // Once a media-level line is seen, later ssrc lines are skipped; one that follows ssrc lines
      // overwrites what they gave.
      s.mediaLevelMsid = line.rfind("a=msid:", 0) == 0;
      const std::string value = line.substr(line.find("msid:") + 5);
      const auto space = value.find(' ');
      s.streamId = value.substr(0, space);
      if (space != std::string::npos && space + 1 < value.size()) s.trackId = value.substr(space + 1);
    } else if (line.rfind("a=rtpmap:", 0) == 0) {
      // "a=rtpmap:96 opus/48000/2"
      const auto space = line.find(' ');
      const auto slash = line.find('/', space);
      // A search that starts at npos finds nothing, so a missing space also leaves slash at npos.
      if (space == std::string::npos || slash == std::string::npos) continue;
      const std::string number = line.substr(9, space - 9);
      // At most three digits reach stoi, so it cannot throw; 999 passes here and falls to the
      // range check below.
      if (number.empty() || number.size() > 3 ||
          !std::all_of(number.begin(), number.end(), [](unsigned char c) { return std::isdigit(c) != 0; }))
        continue;
      const int payload = std::stoi(number);
      if (payload > 127) continue;
      std::string name = line.substr(space + 1, slash - space - 1);
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::toupper(c); });
      s.payloads.emplace(name, payload);
    } else if (line == "a=recvonly" || line == "a=inactive") {
      s.sends = false;
    }
  }
  return out;
}

std::string withTrackIds(const std::string& sdp, const std::map<unsigned, SentTrack>& sent) {
  std::istringstream in(sdp);
  std::string line, out;
  std::vector<std::string> section;
  int index = -1;
  // Writes out the buffered section. The lines above the first m-line have index -1 and are copied
  // as they are.
  auto flush = [&] {
    auto it = index >= 0 ? sent.find(static_cast<unsigned>(index)) : sent.end();
    if (it == sent.end()) {
      for (const std::string& l : section) out += l + "\r\n";
    } else {
      const std::string msid = it->second.streamId + " " + it->second.trackId;
      for (const std::string& l : section) {
        if (l.rfind("a=msid:", 0) == 0) continue;
        const auto at = l.find(" msid:");
        // The 6 keeps " msid:" itself: "a=ssrc:5 msid:x y" becomes "a=ssrc:5 msid:" and the new
        // ids.
        out += (l.rfind("a=ssrc:", 0) == 0 && at != std::string::npos ? l.substr(0, at + 6) + msid : l) + "\r\n";
        if (l.rfind("a=mid:", 0) == 0) out += "a=msid:" + msid + "\r\n";
      }
    }
    section.clear();
  };
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("m=", 0) == 0) {
      flush();
      ++index;
    }
    section.push_back(line);
  }
  // No m-line follows the last section, so it is written here.
  flush();
  return out;
}

std::optional<std::string> turnServerUri(const std::string& url, const std::string& username,
                                         const std::string& credential) {
  std::string scheme, rest;
  if (url.rfind("turn:", 0) == 0) {
    scheme = "turn";
    rest = url.substr(5);
  } else if (url.rfind("turns:", 0) == 0) {
    scheme = "turns";
    rest = url.substr(6);
  } else {
    return std::nullopt;
  }
  if (rest.rfind("//", 0) == 0) rest = rest.substr(2);
  // Only the user name and credential are encoded; host, port and query pass unchanged.
  return scheme + "://" + percentEncoded(username) + ":" + percentEncoded(credential) + "@" + rest;
}

std::optional<std::string> stunServerUri(const std::string& url) {
  if (url.rfind("stun:", 0) != 0) return std::nullopt;
  std::string rest = url.substr(5);
  if (rest.rfind("//", 0) == 0) rest = rest.substr(2);
  return "stun://" + rest;
}

}  // namespace quorvane::rtcengine
