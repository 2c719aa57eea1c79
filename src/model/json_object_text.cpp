/*
 * Runs parseJson and folds its exceptions and non-object values into one nullopt, so callers
 * cannot tell them apart.
 */
#include "model/json_object_text.h"

#include <exception>

namespace quorvane::model {

std::optional<Json> parseJsonObject(std::string_view text) {
  try {
    Json json = parseJson(text);
    if (json.is_object()) return json;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

}  // namespace quorvane::model
