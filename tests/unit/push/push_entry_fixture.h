// The notification-extension entries' unit-test world: the chat facade's (a temporary device root,
// the host-pumped main queue, a signed-in user) with the host's delivered notifications listed by
// the test (support/extension_host_doubles.h).
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/extension_host_doubles.h"
#include "quorvane/host.h"
#include "quorvane/notification_extension.h"
#include "unit/chat/chat_fixture.h"

namespace qortest {

class PushEntryTest : public ChatTest {
 protected:
  void SetUp() override {
    ChatTest::SetUp();
    signIn();
    quorvane::QorHost::setDeliveredNotifications(delivered);
  }
  void TearDown() override {
    settle();
    quorvane::QorHost::setDeliveredNotifications(nullptr);
    ChatTest::TearDown();
  }

  // Pumps the main queue until the handler was called, then a little longer so that a second call
  // or a late result would show.
  static bool waitForHandler(const std::shared_ptr<HandlerCalls>& calls,
                             std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    const bool called = waitUntil(
        [&] {
          quorvane::platform::MainLoop::runFor(std::chrono::milliseconds(10));
          return calls->count() > 0;
        },
        timeout);
    quorvane::platform::MainLoop::runFor(std::chrono::milliseconds(50));
    return called;
  }

  std::shared_ptr<ListedDelivered> delivered = std::make_shared<ListedDelivered>();
};

}  // namespace qortest
