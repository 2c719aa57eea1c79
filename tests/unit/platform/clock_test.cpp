#include "platform/clock.h"

#include <gtest/gtest.h>

using namespace quorvane::platform;
using namespace std::chrono_literals;

TEST(Clock, RealUnlessAFakeIsSetThenMovesOnlyWhenAdvanced) {
  ASSERT_FALSE(Clock::isFake());
  auto before = std::chrono::system_clock::now();
  const auto now = Clock::now();
  const auto after = std::chrono::system_clock::now();
  EXPECT_LE(before, now);
  EXPECT_LE(now, after);

  const Clock::SystemTime fixed{std::chrono::seconds(1'700'000'000)};
  Clock::setFake(fixed);
  const auto steady = Clock::steadyNow();
  EXPECT_TRUE(Clock::isFake());
  EXPECT_EQ(Clock::now(), fixed);
  EXPECT_EQ(Clock::steadyNow(), steady);
  Clock::advance(1500ms);
  EXPECT_EQ(Clock::now(), fixed + 1500ms);
  EXPECT_EQ(Clock::steadyNow(), steady + 1500ms);
  Clock::setFake(fixed - 1h);  // the time of day may jump back; steady time does not
  EXPECT_EQ(Clock::now(), fixed - 1h);
  EXPECT_EQ(Clock::steadyNow(), steady + 1500ms);

  Clock::setFake(std::nullopt);
  EXPECT_FALSE(Clock::isFake());
  Clock::advance(1h);  // no effect on the real clock
  const auto real = Clock::now();
  const auto realAfter = std::chrono::system_clock::now();
  EXPECT_LE(real, realAfter);
  EXPECT_GE(real, before);
}
