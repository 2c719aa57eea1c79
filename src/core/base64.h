// Base64 (standard alphabet, "=" padding, no line breaks), one-shot and streamed. Decoding is
// strict: any character outside the alphabet (line breaks included), a length that is not a
// multiple of 4 or padding anywhere but at the end fails.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::b64 {

std::string encode(std::span<const std::uint8_t> bytes);
std::optional<std::vector<std::uint8_t>> decode(std::string_view text);

// Streamed encoding: feed bytes in any pieces, then finish(); the text equals encode() of all of
// them joined.
class Encoder {
 public:
  void update(std::span<const std::uint8_t> bytes, std::string& out);
  void finish(std::string& out);

 private:
  std::uint8_t carry_[3] = {};
  std::size_t carryLen_ = 0;
};

// Streamed decoding: feed text in any pieces, then finish(); fails exactly where decode() fails.
class Decoder {
 public:
  bool update(std::string_view text, std::vector<std::uint8_t>& out);
  bool finish();

 private:
  bool take(char c, std::vector<std::uint8_t>& out);  // one character, quartet by quartet

  char carry_[4] = {};
  std::size_t carryLen_ = 0;
  bool ended_ = false;  // a padded quartet was seen: nothing may follow
};

}  // namespace quorvane::b64
