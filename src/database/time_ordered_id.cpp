#include "database/time_ordered_id.h"

#include <chrono>

#include "core/lower_hex.h"
#include "core/secure_random.h"
#include "platform/clock.h"

namespace quorvane::database {

namespace {

struct Generator {
  std::int64_t lastMillis = -1;
  // The 74 random bits: 12 in `high`, 62 in `low`.
  std::uint16_t high = 0;
  std::uint64_t low = 0;
};

void draw(Generator& g) {
  std::uint8_t bytes[10];
  secureRandomBytes(bytes, sizeof bytes);
  // The top bit of each part stays clear, so a millisecond has room to count up.
  g.high = static_cast<std::uint16_t>(((bytes[0] << 8) | bytes[1]) & 0x07ff);
  g.low = 0;
  for (int i = 2; i < 10; ++i) g.low = (g.low << 8) | bytes[i];
  g.low &= (std::uint64_t{1} << 61) - 1;
}

void countUp(Generator& g) {
  if (++g.low < (std::uint64_t{1} << 62)) return;
  g.low = 0;
  g.high = static_cast<std::uint16_t>((g.high + 1) & 0x0fff);
}

}  // namespace

std::string timeOrderedId() {
  using namespace std::chrono;
  const std::int64_t unixMillis = duration_cast<milliseconds>(platform::Clock::now().time_since_epoch()).count();
  thread_local Generator g;
  if (unixMillis > g.lastMillis) {
    g.lastMillis = unixMillis;
    draw(g);
  } else {
    countUp(g);  // the same millisecond, or the clock stepped back: keep counting
  }
  const auto ms = static_cast<std::uint64_t>(g.lastMillis) & 0xffffffffffffULL;
  std::uint8_t b[16];
  for (int i = 0; i < 6; ++i) b[i] = static_cast<std::uint8_t>(ms >> (40 - 8 * i));
  b[6] = static_cast<std::uint8_t>(0x70 | (g.high >> 8));  // version 7
  b[7] = static_cast<std::uint8_t>(g.high & 0xff);
  b[8] = static_cast<std::uint8_t>(0x80 | ((g.low >> 56) & 0x3f));  // variant 10
  for (int i = 9; i < 16; ++i) b[i] = static_cast<std::uint8_t>(g.low >> (8 * (15 - i)));
  return lowerHex(b, sizeof b);
}

}  // namespace quorvane::database
