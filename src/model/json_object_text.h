// Outside text that only counts when it is a JSON object (a pushed payload, an open packet): read
// in one step that never throws, with the same nesting limit as every other JSON read.
#pragma once

#include <optional>
#include <string_view>

#include "model/json_fields.h"

namespace quorvane::model {

// The text as a JSON object; none for malformed text, deep nesting or another JSON type.
std::optional<Json> parseJsonObject(std::string_view text);

}  // namespace quorvane::model
