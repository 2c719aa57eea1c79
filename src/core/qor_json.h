// QorUtils JSON conversions of records (nlohmann-json; records provide to_json / from_json).
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "quorvane/qor_utils_misc.h"

namespace quorvane::QorUtils {

// The record's JSON text. Throws the coder's error (nlohmann::json::exception).
template <class T>
std::string convertToJsonString(const T& data) {
  return nlohmann::json(data).dump();
}

// The record of type T decoded from a JSON text. Throws the coder's error.
template <class T>
T getType(const std::string& from) {
  return nlohmann::json::parse(from).template get<T>();
}

// JSON bytes of an offline action (any record with to_json); absent when it cannot be coded.
template <class Model>
std::optional<Bytes> getOfflineActionModelData(const Model& offlineActionModel) {
  try {
    std::string text = nlohmann::json(offlineActionModel).dump();
    return Bytes(text.begin(), text.end());
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

// The offline action decoded from JSON bytes; absent when they do not decode.
template <class Model>
std::optional<Model> getDecodedData(const Bytes& data) {
  try {
    return nlohmann::json::parse(data.begin(), data.end()).template get<Model>();
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

}  // namespace quorvane::QorUtils
