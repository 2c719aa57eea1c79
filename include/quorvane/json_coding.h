// JSON form of the public records, for the host and for the library's own wire formats.
//
// Every record with a JSON form can be written with `encodeJson(record)` and read with
// `decodeJson<Record>(text, &error)`. Reading never throws: it answers std::nullopt and, when
// asked, says which key failed and why. Writing answers std::nullopt only for a value JSON cannot
// express (a coordinate or time that is not a finite number). The writer never escapes "/" as
// "\/", so its output needs no clean-up before it goes on the wire.
// Code: src/model/json_text.cpp (text level) and src/model/json_instances.cpp (one instance per record).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvane {

struct JsonDecodeError {
  std::string key;     // dotted path of the failing key ("media.file_size"); empty for the whole value
  std::string reason;  // "missing key", "missing value", "wrong type", "number out of range", ...
  // "<reason> at '<key>'".
  std::string description() const;
};

template <class T>
std::optional<T> decodeJson(std::string_view json, JsonDecodeError* error = nullptr);

template <class T>
std::optional<std::string> encodeJson(const T& value);

}  // namespace quorvane
