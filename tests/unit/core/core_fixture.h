// A fresh device root and default process-wide settings values for one test; the shared network
// monitor reads a manual path source.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "core/login_key.h"
#include "core/net_status_queue.h"
#include "platform/dispatch.h"
#include "platform/locations.h"
#include "platform/path_monitor.h"
#include "quorvane/net_status.h"
#include "quorvane/qor_constants.h"
#include "support/test_support.h"

namespace qortest {

// Lets every queued path reach the main queue and runs what it queued there.
inline void settleNetworkMonitor() {
  using namespace quorvane::platform;
  DispatchQueue::serial(quorvane::kNetworkMonitorQueue).sync([] {});
  if (MainLoop::mode() == MainLoopMode::HostPumped) MainLoop::runUntilIdle();
  else DispatchQueue::main().sync([] {});
}

class CoreFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    quorvane::platform::Locations::setDeviceRoot(dir.path());
    quorvane::QorConstants::setSuiteName("");
    quorvane::QorConstants::setUserDefaultsIV("7be3a94d01f8c62e");
    quorvane::setLoginKeyMaterial("");
    quorvane::NetStatus::shared().setPathSource(paths);
    setConnected(false);
  }

  // Makes the shared monitor report the state, then leaves it stopped.
  void setConnected(bool connected) {
    auto& ns = quorvane::NetStatus::shared();
    ns.startMonitoring();
    paths->deliver(connected ? quorvane::platform::satisfiedPath() : quorvane::platform::unsatisfiedPath());
    settleNetworkMonitor();
    ns.stopMonitoring();
    settleNetworkMonitor();
    ASSERT_EQ(ns.isConnected(), connected);
  }
  void TearDown() override {
    quorvane::NetStatus::shared().stopMonitoring();
    quorvane::QorConstants::setSuiteName("");
  }

  TempDir dir;
  std::shared_ptr<quorvane::platform::ManualPathSource> paths =
      std::make_shared<quorvane::platform::ManualPathSource>(quorvane::platform::unsatisfiedPath());
};

}  // namespace qortest
