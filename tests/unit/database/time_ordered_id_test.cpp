// Keys of rows that arrive in bursts: time-ordered, so that a burst appends to its key index.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "database/time_ordered_id.h"
#include "platform/clock.h"

using quorvane::database::timeOrderedId;
using quorvane::platform::Clock;

namespace {

std::int64_t millisOf(const std::string& id) { return std::stoll(id.substr(0, 12), nullptr, 16); }

// The keys of each test are made on a thread of their own: a thread's keys never go back in time,
// so a thread that made keys at the real time would keep that time under an earlier fake clock.
class TimeOrderedIds : public ::testing::Test {
 protected:
  void TearDown() override { Clock::setFake(std::nullopt); }
  static void onFreshThread(const std::function<void()>& body) { std::thread(body).join(); }
};

TEST_F(TimeOrderedIds, ThirtyTwoLowerHexDigitsStampedWithTheClock) {
  const auto at = Clock::SystemTime(std::chrono::milliseconds(0x0123456789ab));
  Clock::setFake(at);
  onFreshThread([] {
    for (int i = 0; i < 1000; ++i) {
      const std::string id = timeOrderedId();
      ASSERT_EQ(id.size(), 32u);
      ASSERT_TRUE(std::all_of(id.begin(), id.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); })) << id;
      EXPECT_EQ(id.substr(0, 12), "0123456789ab");
      EXPECT_EQ(id[12], '7');                                          // version
      EXPECT_NE(std::string("89ab").find(id[16]), std::string::npos);  // variant
    }
  });
}

TEST_F(TimeOrderedIds, EachKeyOfAThreadSortsAfterTheLastOneWhateverTheClockDoes) {
  const auto start = Clock::SystemTime(std::chrono::milliseconds(1'700'000'000'000));
  struct Step {
    const char* name;
    std::chrono::milliseconds offset;  // the fake clock, from the start
    int keys;
  } steps[] = {
      {"many keys in one millisecond", std::chrono::milliseconds(0), 50000},
      {"the next millisecond", std::chrono::milliseconds(1), 10},
      {"the clock steps back", std::chrono::milliseconds(-5000), 10},
      {"the clock catches up", std::chrono::milliseconds(2), 10},
  };
  onFreshThread([&] {
    std::string last;
    for (const auto& s : steps) {
      SCOPED_TRACE(s.name);
      Clock::setFake(start + s.offset);
      for (int i = 0; i < s.keys; ++i) {
        std::string id = timeOrderedId();
        ASSERT_LT(last, id);
        last = std::move(id);
      }
    }
    EXPECT_EQ(millisOf(last), 1'700'000'000'002);
  });
}

TEST_F(TimeOrderedIds, ThreadsMakeDistinctKeys) {
  constexpr int kThreads = 8, kEach = 20000;
  std::mutex mutex;
  std::set<std::string> all;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      std::vector<std::string> mine;
      for (int i = 0; i < kEach; ++i) mine.push_back(timeOrderedId());
      std::lock_guard lock(mutex);
      all.insert(mine.begin(), mine.end());
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(all.size(), std::size_t{kThreads} * kEach);
}

}  // namespace
