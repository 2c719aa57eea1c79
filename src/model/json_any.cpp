#include "model/json_any.h"

#include <cstdint>
#include <limits>

namespace quorvane::model {

std::any jsonToAny(const Json& value) {
  switch (value.type()) {
    case Json::value_t::object: {
      AnyDict dict;
      for (const auto& [key, member] : value.items()) dict.emplace(key, jsonToAny(member));
      return dict;
    }
    case Json::value_t::array: {
      AnyList list;
      list.reserve(value.size());
      for (const auto& element : value) list.push_back(jsonToAny(element));
      return list;
    }
    case Json::value_t::string:
      return value.get<std::string>();
    case Json::value_t::boolean:
      return value.get<bool>();
    case Json::value_t::number_integer:
      return value.get<std::int64_t>();
    case Json::value_t::number_unsigned: {
      const auto u = value.get<std::uint64_t>();
      if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return static_cast<std::int64_t>(u);
      return static_cast<double>(u);
    }
    case Json::value_t::number_float:
      return value.get<double>();
    default:
      return nullptr;
  }
}

Json anyToJson(const std::any& value) {
  if (const auto* d = std::any_cast<AnyDict>(&value)) {
    Json out = Json::object();
    for (const auto& [key, member] : *d) out[key] = anyToJson(member);
    return out;
  }
  if (const auto* l = std::any_cast<AnyList>(&value)) {
    Json out = Json::array();
    for (const auto& element : *l) out.push_back(anyToJson(element));
    return out;
  }
  if (const auto* s = std::any_cast<std::string>(&value)) return *s;
  if (const auto* b = std::any_cast<bool>(&value)) return *b;
  if (const auto* i = std::any_cast<std::int64_t>(&value)) return *i;
  if (const auto* i = std::any_cast<int>(&value)) return *i;
  if (const auto* f = std::any_cast<double>(&value)) return *f;
  return nullptr;
}

ResultDict resultFromJson(const Json& object) {
  ResultDict dict;
  if (!object.is_object()) return dict;
  for (const auto& [key, member] : object.items()) dict.set(key, jsonToAny(member));
  return dict;
}

Json resultToJson(const ResultDict& dict) {
  Json out = Json::object();
  for (const auto& [key, member] : dict.values()) out[key] = anyToJson(member);
  return out;
}

}  // namespace quorvane::model
