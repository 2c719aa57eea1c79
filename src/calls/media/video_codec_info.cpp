/*
 * Turns a codec's name and parameters into JSON text held as bytes and reads them back, refusing
 * the whole archive when a value has the wrong type.
 */
#include "calls/media/video_codec_info.h"

#include <nlohmann/json.hpp>

namespace quorvane {

platform::Bytes VideoCodecInfo::archive() const {
  const std::string text = nlohmann::json{{"name", name}, {"parameters", parameters}}.dump();
  return platform::Bytes(text.begin(), text.end());
}

std::optional<VideoCodecInfo> VideoCodecInfo::unarchive(const platform::Bytes& data) {
  // Exceptions are off, so unreadable bytes give a discarded value, which is_object rejects.
  const auto json = nlohmann::json::parse(data.begin(), data.end(), nullptr, false);
  if (!json.is_object() || !json.contains("name") || !json["name"].is_string()) return std::nullopt;
  VideoCodecInfo info{json["name"].get<std::string>(), {}};
  // A missing parameters entry is accepted and leaves the map empty.
  if (json.contains("parameters")) {
    if (!json["parameters"].is_object()) return std::nullopt;
    for (const auto& [key, value] : json["parameters"].items()) {
      if (!value.is_string()) return std::nullopt;
      info.parameters[key] = value.get<std::string>();
    }
  }
  return info;
}

}  // namespace quorvane
