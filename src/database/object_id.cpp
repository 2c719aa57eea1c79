#include "database/object_id.h"

#include <openssl/rand.h>

#include <atomic>
#include <chrono>
#include <random>

#include "core/lower_hex.h"

namespace quorvane {

namespace {

std::array<std::uint8_t, 5> processRandom() {
  std::array<std::uint8_t, 5> value{};
  if (RAND_bytes(value.data(), static_cast<int>(value.size())) != 1) {
    std::random_device device;
    for (auto& b : value) b = static_cast<std::uint8_t>(device());
  }
  return value;
}

std::uint32_t counterStart() {
  std::uint8_t b[3] = {};
  if (RAND_bytes(b, 3) != 1) return 0;
  return (std::uint32_t{b[0]} << 16) | (std::uint32_t{b[1]} << 8) | b[2];
}

}  // namespace

ObjectId ObjectId::generate() {
  static const std::array<std::uint8_t, 5> random = processRandom();
  static std::atomic<std::uint32_t> counter{counterStart()};
  ObjectId id;
  auto seconds = static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  std::uint32_t count = counter.fetch_add(1, std::memory_order_relaxed) & 0xFFFFFFu;
  id.bytes_[0] = static_cast<std::uint8_t>(seconds >> 24);
  id.bytes_[1] = static_cast<std::uint8_t>(seconds >> 16);
  id.bytes_[2] = static_cast<std::uint8_t>(seconds >> 8);
  id.bytes_[3] = static_cast<std::uint8_t>(seconds);
  for (size_t i = 0; i < random.size(); ++i) id.bytes_[4 + i] = random[i];
  id.bytes_[9] = static_cast<std::uint8_t>(count >> 16);
  id.bytes_[10] = static_cast<std::uint8_t>(count >> 8);
  id.bytes_[11] = static_cast<std::uint8_t>(count);
  return id;
}

std::optional<ObjectId> ObjectId::fromString(std::string_view text) {
  if (text.size() != 24) return std::nullopt;
  ObjectId id;
  for (size_t i = 0; i < 12; ++i) {
    int hi = hexDigitValue(text[2 * i]);
    int lo = hexDigitValue(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    id.bytes_[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return id;
}

std::string ObjectId::stringValue() const {
  return lowerHex(bytes_.data(), bytes_.size());
}

}  // namespace quorvane
