// A video codec as the media settings offer and store it: the engine's encoder name and its
// parameters. Stored as our own JSON archive: {"name": "VP8", "parameters": {...}}.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "platform/settings_suite.h"

namespace quorvane {

struct VideoCodecInfo {
  std::string name;
  std::map<std::string, std::string> parameters;

  platform::Bytes archive() const;
  // Nothing for bytes that are not such an archive.
  static std::optional<VideoCodecInfo> unarchive(const platform::Bytes& data);

  friend bool operator==(const VideoCodecInfo&, const VideoCodecInfo&) = default;
};

}  // namespace quorvane
