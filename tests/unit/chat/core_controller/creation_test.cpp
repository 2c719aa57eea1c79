// The core controller's creation: either builder entry creates it once, also when several threads
// make the first call together; it becomes the delegate of the four controllers through references
// that do not own it; later calls create nothing. This executable makes the process's first call,
// so keep other tests out of it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "chat/qor_core_controller.h"
#include "quorvane/chat_sdk.h"
#include "unit/core/core_fixture.h"

namespace {
using namespace quorvane;

class CoreControllerCreationTest : public qortest::CoreFixture {};

struct HostCommonDelegate : QorCommonControllerDelegate {};

TEST_F(CoreControllerCreationTest, ConcurrentFirstCallsOfBothBuilderEntriesMakeOneWiredController) {
  ASSERT_EQ(QorXmppController::shared().delegate(), nullptr) << "something created the controller earlier";
  ChatSDK::Builder().setDomainBaseUrl("https://api.example.com/");

  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&go, i] {
      while (!go.load()) std::this_thread::yield();
      if (i % 2 == 0) {
        ChatSDK::Builder().buildAndInitialize();
      } else {
        ChatSDK::Builder().initializeDelegate();
      }
    });
  }
  go = true;
  for (auto& t : threads) t.join();

  // Read before QorCoreController::shared() is called here, so the builder must have wired them.
  const auto xmppDelegate = QorXmppController::shared().delegate();
  const auto databaseDelegate = QorDatabaseController::shared().delegate();
  const auto commonDelegate = QorCommonController::shared().delegate();
  ASSERT_NE(xmppDelegate, nullptr);

  auto& core = QorCoreController::shared();
  EXPECT_EQ(xmppDelegate.get(), static_cast<QorXmppControllerDelegate*>(&core));
  EXPECT_EQ(databaseDelegate.get(), static_cast<QorDatabaseControllerDelegate*>(&core));
  EXPECT_EQ(commonDelegate.get(), static_cast<QorCommonControllerDelegate*>(&core));
  ASSERT_NE(core.qorNetwork(), nullptr);
  EXPECT_EQ(core.qorNetwork()->delegate.get(), static_cast<account::QorNetworkControllerDelegate*>(&core));

  // The shared controllers are the library's; the network controller is one of its own.
  EXPECT_EQ(&core.qorDatabase(), &QorDatabaseController::shared());
  EXPECT_EQ(&core.qorCommon(), &QorCommonController::shared());
  EXPECT_EQ(&core.qorXmpp(), &QorXmppController::shared());
  EXPECT_NE(core.qorNetwork(), &account::QorNetworkController::shared());

  // The back references own nothing: no cycle keeps anything alive.
  EXPECT_EQ(xmppDelegate.use_count(), 0);
  EXPECT_EQ(databaseDelegate.use_count(), 0);
  EXPECT_EQ(commonDelegate.use_count(), 0);
  EXPECT_EQ(core.qorNetwork()->delegate.use_count(), 0);
}

TEST_F(CoreControllerCreationTest, LaterCallsOfEitherEntryCreateNothing) {
  auto& core = QorCoreController::shared();
  auto* network = core.qorNetwork();
  // A host that replaced the common delegate keeps it: nothing is created or wired again.
  auto host = std::make_shared<HostCommonDelegate>();
  QorCommonController::shared().setDelegate(host);

  ChatSDK::Builder().setDomainBaseUrl("https://api.example.com/").buildAndInitialize();
  ChatSDK::Builder().initializeDelegate();

  EXPECT_EQ(&QorCoreController::shared(), &core);
  EXPECT_EQ(core.qorNetwork(), network);
  EXPECT_EQ(QorCommonController::shared().delegate(), host);
  EXPECT_EQ(QorXmppController::shared().delegate().get(), static_cast<QorXmppControllerDelegate*>(&core));
  QorCommonController::shared().setDelegate(nullptr);
}

}  // namespace
