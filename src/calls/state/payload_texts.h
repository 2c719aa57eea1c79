// Reading the texts of a call payload (a JSON object from a peer or a push): what is not of the
// expected kind counts as absent.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace quorvane::payloadtexts {

// The texts of a list under `key`; nothing when it is missing or not a list of texts only.
inline std::optional<std::vector<std::string>> textsAt(const nlohmann::json& payload, const char* key) {
  const auto it = payload.find(key);
  if (it == payload.end() || !it->is_array()) return std::nullopt;
  std::vector<std::string> out;
  out.reserve(it->size());
  for (const auto& v : *it) {
    if (!v.is_string()) return std::nullopt;
    out.push_back(v.get<std::string>());
  }
  return out;
}

}  // namespace quorvane::payloadtexts
