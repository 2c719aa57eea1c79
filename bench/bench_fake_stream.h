// The library signed in on the tests' hand-driven stream, for benchmarks of inbound paths: the
// signed-in settings, an XMPP connection manager on a FakeTransport whose controller is the chat
// facade's, a usable network path, and the stream connected and authenticated.
#pragma once

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

#include "platform/path_monitor.h"
#include "quorvane/net_status.h"
#include "quorvane/qor_defaults.h"
#include "support/fake_transport.h"
#include "xmpp/qor_xmpp_controller.h"
#include "xmpp/xmpp_connection_manager.h"

namespace qorbench {

// Waits until done() holds, polling every `poll`; aborts after `limit` (a benchmark that hangs
// measures nothing).
inline void waitFor(const std::function<bool()>& done, std::chrono::microseconds poll = std::chrono::microseconds(50),
                    std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) std::abort();
    std::this_thread::sleep_for(poll);
  }
}

struct FakeStreamSession {
  std::shared_ptr<quorvane::platform::ManualPathSource> paths;
  qortest::FakeTransport* stream = nullptr;           // owned by the manager
  quorvane::XMPPConnectionManager* manager = nullptr;  // lives for the process
};

// Signs in on a fresh hand-driven stream. `beforeConnect` runs once the manager and its controller
// exist, before the network path is up and the stream connects (delegates, monitoring).
inline FakeStreamSession signInOnFakeStream(
    const std::function<void(quorvane::XMPPConnectionManager&)>& beforeConnect = {}) {
  using namespace quorvane;
  QorDefaults::setXmppPort(5222);
  QorDefaults::setMyXmppPassword("secret");
  QorDefaults::setIsLoggedIn(true);
  FakeStreamSession s;
  s.paths = std::make_shared<platform::ManualPathSource>(platform::unsatisfiedPath());
  NetStatus::shared().setPathSource(s.paths);
  auto transport = std::make_unique<qortest::FakeTransport>();
  s.stream = transport.get();
  s.manager = new XMPPConnectionManager(std::move(transport), defaultXmppEnvironment());
  QorXmppController::useForTesting(new QorXmppController(*s.manager));
  if (beforeConnect) beforeConnect(*s.manager);
  s.paths->deliver(platform::satisfiedPath());
  s.manager->connect();
  waitFor([&] { return s.stream->st == XmppStreamState::connecting; });
  s.stream->serverAccepts();
  waitFor([&] { return s.manager->isConnectedAndAuthenticated(); });
  return s;
}

}  // namespace qorbench
