/*
 * Checks how changes of the application state turn into notifications. The first test compares a
 * pure table of from and to states with the names it yields. The other two change the state
 * through the host call or directly, collect the names an observer receives, and pump the main
 * loop by hand, because posts from other threads arrive only then. The state and the notification
 * center are shared by the whole process, so these two first set a known state, drain the queue
 * and clear what was seen.
 */
#include "platform/application.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/dispatch.h"
#include "platform/notification_center.h"
#include "quorvane/host.h"

using namespace quorvane::platform;
using quorvane::QorHost;
using S = ApplicationState;

TEST(Application, EachTransitionPostsTheNotificationsInOrder) {
  using V = std::vector<std::string_view>;
  const V none;
  const struct {
    S from, to;
    V names;
  } cases[] = {
      {S::active, S::active, none},
      {S::active, S::inactive, {Application::kWillResignActive}},
      {S::active, S::background, {Application::kWillResignActive, Application::kDidEnterBackground}},
      {S::inactive, S::active, {Application::kDidBecomeActive}},
      {S::inactive, S::inactive, none},
      {S::inactive, S::background, {Application::kDidEnterBackground}},
      {S::background, S::active, {Application::kWillEnterForeground, Application::kDidBecomeActive}},
      {S::background, S::inactive, {Application::kWillEnterForeground}},
      {S::background, S::background, none},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Application::transitionNotifications(c.from, c.to), c.names)
        << static_cast<int>(c.from) << "->" << static_cast<int>(c.to);
  }
}

// This binary runs the main queue host-pumped (main_loop_test.cpp).
TEST(Application, TheHostsChangesReachObserversOnTheMainQueue) {
  auto& center = NotificationCenter::defaultCenter();
  std::vector<std::string> seen;
  std::vector<bool> onMain;
  // Only the address matters: it is the key by which removeObservers drops the observers, which
  // hold references to this frame.
  int owner = 0;
  for (auto name : {Application::kWillEnterForeground, Application::kDidBecomeActive, Application::kWillResignActive,
                    Application::kDidEnterBackground}) {
    center.addObserver(name, [&](const Notification& n) {
      seen.push_back(n.name);
      onMain.push_back(DispatchQueue::isMainThread());
    }, &owner);
  }
  MainLoop::runUntilIdle();
  // Going to active and draining fixes the starting point, so the next change has to post exactly
  // the active to background pair.
  QorHost::setApplicationState(quorvane::QorApplicationState::active);
  MainLoop::runUntilIdle();
  seen.clear();
  onMain.clear();

  // From another thread: the state changes at once, the notifications come when the main queue runs.
  std::thread([] { QorHost::setApplicationState(quorvane::QorApplicationState::background); }).join();
  EXPECT_EQ(QorHost::applicationState(), quorvane::QorApplicationState::background);
  EXPECT_TRUE(seen.empty());
  MainLoop::runUntilIdle();
  EXPECT_EQ(seen, (std::vector<std::string>{"QorApplicationWillResignActive", "QorApplicationDidEnterBackground"}));

  // From the main thread: posted inline.
  seen.clear();
  // A pumped main queue makes this thread the main one only during the pump, so the call has to
  // come from a block. The check inside the block shows that both names arrived before setState
  // returned.
  DispatchQueue::main().async([&] {
    Application::setState(S::active);
    EXPECT_EQ(seen, (std::vector<std::string>{"QorApplicationWillEnterForeground", "QorApplicationDidBecomeActive"}));
  });
  MainLoop::runUntilIdle();
  EXPECT_EQ(seen.size(), 2u);
  // onMain was not cleared between the two halves, so this covers the posts from both.
  for (bool m : onMain) EXPECT_TRUE(m);
  center.removeObservers(&owner);
}

TEST(Application, ChangesFromManyThreadsPostInTheOrderTheStateChanged) {
  // Whatever the interleaving, the posted sequence must replay the state changes: every
  // DidEnterBackground is followed by a WillEnterForeground before the next DidBecomeActive.
  auto& center = NotificationCenter::defaultCenter();
  int owner = 0;
  std::vector<std::string> seen;
  center.addObserver("", [&](const Notification& n) {
    if (n.name.rfind("QorApplication", 0) == 0) seen.push_back(n.name);
  }, &owner);
  Application::setState(S::active);
  MainLoop::runUntilIdle();
  seen.clear();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      // Each thread starts at its own offset, for example t = 1 goes 1, 2, 0, so the threads ask
      // for different states at once.
      for (int i = 0; i < 50; ++i) Application::setState(static_cast<S>((i + t) % 3));
    });
  }
  for (auto& th : threads) th.join();
  // The last change comes after the joins, so the final state is known whatever the interleaving
  // was.
  Application::setState(S::background);
  MainLoop::runUntilIdle();
  // Removed before the ASSERTs below, which may return early while the observer still refers to
  // this frame.
  center.removeObservers(&owner);
  S replay = S::active;
  for (const auto& name : seen) {
    if (name == "QorApplicationWillResignActive") {
      ASSERT_EQ(replay, S::active);
      // Leaving active always passes through inactive; on the way to background,
      // DidEnterBackground then completes the step.
      replay = S::inactive;
    } else if (name == "QorApplicationDidEnterBackground") {
      ASSERT_NE(replay, S::background);
      replay = S::background;
    } else if (name == "QorApplicationWillEnterForeground") {
      ASSERT_EQ(replay, S::background);
      replay = S::inactive;
    } else if (name == "QorApplicationDidBecomeActive") {
      ASSERT_EQ(replay, S::inactive);
      replay = S::active;
    }
  }
  EXPECT_EQ(replay, S::background);
  EXPECT_EQ(Application::state(), S::background);
}
