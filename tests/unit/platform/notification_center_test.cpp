/*
 * Exercises the notification center through its public calls: observers are registered under a
 * name, posts run them, and tokens or owners take them away again. The single-threaded cases
 * record calls in local variables that the observers capture by reference, then compare them after
 * the post returns. The threaded cases use promises, atomics and joins to check that a removal
 * which has returned is final, even while other threads post.
 */
#include "platform/notification_center.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "support/scope_exit.h"
#include "support/test_support.h"

using namespace quorvane::platform;
using namespace std::chrono_literals;

TEST(NotificationCenter, ObserversRunOnThePostingThreadInTheOrderAdded) {
  NotificationCenter center;
  std::vector<std::string> calls;
  std::thread::id postingThread;
  center.addObserver("a", [&](const Notification& n) {
    calls.push_back("first:" + n.name);
    EXPECT_EQ(std::this_thread::get_id(), postingThread);
  });
  center.addObserver("", [&](const Notification& n) { calls.push_back("any:" + n.name); });
  center.addObserver("a", [&](const Notification& n) { calls.push_back("second:" + n.name); });
  center.addObserver("b", [&](const Notification& n) { calls.push_back("b:" + n.name); });
  std::thread([&] {
    // Set before the first post, because the observer compares its own thread id with this value.
    postingThread = std::this_thread::get_id();
    center.post("a");
    center.post("c");
  }).join();
  // Posting "a" runs its two observers and the one with the empty name, in the order added. "c"
  // has no observer of its own, so only the empty name matches.
  EXPECT_EQ(calls, (std::vector<std::string>{"first:a", "any:a", "second:a", "any:c"}));
}

TEST(NotificationCenter, ObjectAndUserInfoReachTheObserverWithTheirTypes) {
  NotificationCenter center;
  int sender = 0;
  bool seen = false;
  center.addObserver("networkNotificationObserver", [&](const Notification& n) {
    ASSERT_NE(n.info<bool>("isNetworkAvailable"), nullptr);
    EXPECT_TRUE(*n.info<bool>("isNetworkAvailable"));
    EXPECT_EQ(n.info<int>("isNetworkAvailable"), nullptr);  // wrong type
    EXPECT_EQ(n.info<bool>("missing"), nullptr);
    ASSERT_NE(n.objectAs<int*>(), nullptr);
    EXPECT_EQ(*n.objectAs<int*>(), &sender);
    // A failed ASSERT inside the lambda leaves only the lambda, and an observer that never ran
    // would fail nothing, so this flag proves the whole block ran.
    seen = true;
  });
  center.post("networkNotificationObserver", &sender, {{"isNetworkAvailable", true}});
  EXPECT_TRUE(seen);
  std::optional<long> count;
  center.addObserver("updateUnReadMissedCallCount", [&](const Notification& n) {
    if (auto* c = n.objectAs<long>()) count = *c;
  });
  center.post("updateUnReadMissedCallCount", 3L);
  EXPECT_EQ(count, 3L);
}

TEST(NotificationCenter, RemovalByTokenAndByOwner) {
  NotificationCenter center;
  int owner = 0, a = 0, b = 0, c = 0;
  auto ta = center.addObserver("x", [&](const Notification&) { ++a; });
  center.addObserver("x", [&](const Notification&) { ++b; }, &owner);
  center.addObserver("y", [&](const Notification&) { ++c; }, &owner);
  center.post("x");
  center.post("y");
  center.removeObserver(ta);
  center.removeObserver(ta);  // again: ignored
  center.removeObserver(0);
  // Owner and name together take away only the "x" observer. The owner's "y" observer stays, so c
  // reaches 2 before the removal by owner alone.
  center.removeObservers(&owner, "x");
  center.post("x");
  center.post("y");
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 1);
  EXPECT_EQ(c, 2);
  center.removeObservers(&owner);
  center.post("y");
  EXPECT_EQ(c, 2);
}

TEST(NotificationCenter, ChangesMadeDuringAPostAreSafe) {
  NotificationCenter center;
  std::vector<std::string> calls;
  // Declared ahead of the lambdas, which capture them by reference: both tokens are assigned by
  // the time the post runs the block.
  ObserverToken self = 0, later = 0;
  self = center.addObserver("n", [&](const Notification&) {
    calls.push_back("self");
    center.removeObserver(self);  // from inside its own block: returns at once
    center.removeObserver(later);  // a later observer of this very post is not called
    // An observer added during a post waits for the next one: the first post records only "self",
    // the second only "added".
    center.addObserver("n", [&](const Notification&) { calls.push_back("added"); });
  });
  later = center.addObserver("n", [&](const Notification&) { calls.push_back("later"); });
  center.post("n");
  EXPECT_EQ(calls, (std::vector<std::string>{"self"}));
  center.post("n");
  EXPECT_EQ(calls, (std::vector<std::string>{"self", "added"}));
}

TEST(NotificationCenter, RemovalWaitsForACallRunningOnAnotherThread) {
  NotificationCenter center;
  std::promise<void> entered, release;
  auto releaseFuture = release.get_future().share();
  std::atomic<bool> finished{false};
  std::atomic<int> calls{0};
  auto token = center.addObserver("slow", [&](const Notification&) {
    // Only the first call blocks; a second set_value on the promise would throw.
    if (++calls == 1) {
      entered.set_value();
      releaseFuture.wait();
      // Holds the block open after the release, so a removal that did not wait would return while
      // finished is still false.
      std::this_thread::sleep_for(20ms);
      finished = true;
    }
  });
  std::thread poster([&] { center.post("slow"); });
  entered.get_future().wait();
  std::atomic<bool> removed{false};
  std::thread remover([&] {
    center.removeObserver(token);
    EXPECT_TRUE(finished.load()) << "removeObserver returned while the block still ran";
    removed = true;
  });
  std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(removed.load());
  // Must come before the joins: the poster waits for this release, and the remover waits for the
  // poster's block.
  release.set_value();
  poster.join();
  remover.join();
  center.post("slow");
  EXPECT_EQ(calls.load(), 1);
}

TEST(NotificationCenter, NoCallAfterRemovalReturnsUnderConcurrentPosting) {
  NotificationCenter center;
  constexpr int kObservers = 40;
  std::atomic<bool> stop{false};
  // Sized at construction, since atomics cannot be moved and the vector could not grow.
  std::vector<std::atomic<bool>> removedFlags(kObservers);
  std::atomic<int> lateCalls{0}, totalCalls{0};
  std::vector<ObserverToken> tokens;
  for (int i = 0; i < kObservers; ++i) {
    tokens.push_back(center.addObserver("tick", [&, i](const Notification&) {
      ++totalCalls;
      if (removedFlags[i].load()) ++lateCalls;
    }));
  }
  std::vector<std::thread> posters;
  // The posters end (and are joined) however the test ends: a joinable thread destroyed would end
  // the process.
  const qortest::ScopeExit joined([&] {
    // Stop comes first, or the joins would wait on loops that never end. On the normal path the
    // threads are already joined, hence the joinable check.
    stop = true;
    for (auto& t : posters)
      if (t.joinable()) t.join();
  });
  for (int p = 0; p < 3; ++p) {
    posters.emplace_back([&] {
      while (!stop) center.post("tick");
    });
  }
  ASSERT_TRUE(qortest::waitUntil([&] { return totalCalls > 1000; }, 10s));
  for (int i = 0; i < kObservers; ++i) {
    center.removeObserver(tokens[i]);
    // Raised only after removeObserver has returned, so an observer that finds its own flag set is
    // running after its removal and counts as late.
    removedFlags[i] = true;
    center.addObserver("tick", [](const Notification&) {});  // churn while posting
  }
  stop = true;
  for (auto& t : posters) t.join();
  EXPECT_EQ(lateCalls.load(), 0);
}

TEST(NotificationCenter, DefaultCenterIsOneInstance) {
  EXPECT_EQ(&NotificationCenter::defaultCenter(), &NotificationCenter::defaultCenter());
}
