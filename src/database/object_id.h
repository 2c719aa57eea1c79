// A generated object identifier: 12 bytes (4 of seconds since 1970, 5 random per process, a
// 3-byte counter), in text form 24 lower-case hexadecimal digits. Unique per generated value in a
// process and, in practice, across processes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane {

class ObjectId {
 public:
  // The zero identifier; `generate()` makes a new one.
  ObjectId() = default;
  static ObjectId generate();
  // No value unless the text is 24 hexadecimal digits.
  static std::optional<ObjectId> fromString(std::string_view text);

  std::string stringValue() const;
  const std::array<std::uint8_t, 12>& bytes() const { return bytes_; }

  friend bool operator==(const ObjectId&, const ObjectId&) = default;

 private:
  std::array<std::uint8_t, 12> bytes_{};
};

}  // namespace quorvane
