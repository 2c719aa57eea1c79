// Strictly typed reads of JSON object members from the server: a member of another type counts as
// absent, and an integer is a JSON integer (200.0 and "200" are none).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "model/json_fields.h"

namespace quorvane::account {

inline const model::Json* member(const model::Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

inline const std::string* textMember(const model::Json& object, const char* key) {
  const auto* m = member(object, key);
  return m && m->is_string() ? &m->get_ref<const std::string&>() : nullptr;
}

inline std::optional<std::int64_t> integerMember(const model::Json& object, const char* key) {
  const auto* m = member(object, key);
  if (!m || !m->is_number_integer()) return std::nullopt;
  if (m->is_number_unsigned() && m->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  return m->get<std::int64_t>();
}

}  // namespace quorvane::account
