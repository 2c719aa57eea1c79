// JSON values to and from the std::any forms a ResultDict carries (quorvane/result.h: AnyDict,
// AnyList, std::string, std::int64_t, double, bool, std::nullptr_t).
#pragma once

#include <any>

#include "model/json_fields.h"
#include "quorvane/any_value.h"
#include "quorvane/result.h"

namespace quorvane::model {

// The std::any form of a JSON value (unsigned integers above the int64 range become double).
std::any jsonToAny(const Json& value);
// The JSON form of a value made by jsonToAny; null for a type it does not know.
Json anyToJson(const std::any& value);
// The members of a JSON object as a ResultDict (empty for any other JSON value).
ResultDict resultFromJson(const Json& object);
// A ResultDict as a JSON object.
Json resultToJson(const ResultDict& dict);

}  // namespace quorvane::model
