// The connection manager on a ScriptedXmppServer: the account it logs in with (the one the
// script's logIn binds), and its close at the end of a test.
#pragma once

#include <filesystem>

#include "platform/dispatch.h"
#include "scripted_xmpp_server.h"
#include "support/test_support.h"
#include "xmpp/xmpp_connection_manager.h"

namespace qortest {

inline quorvane::XmppEnvironment scriptedEnvironment(const ScriptedXmppServer& server,
                                                     const std::filesystem::path& caFile) {
  quorvane::XmppEnvironment env;
  env.account = [port = server.port(), caFile] {
    return quorvane::XmppAccount{"localhost", port, "alice@localhost", "Mobile-abcdef12", "secret", caFile};
  };
  return env;
}

// Stops the timer, closes the stream and lets what it queued run.
inline void closeAndSettle(quorvane::XMPPConnectionManager& manager) {
  manager.invalidateReconnectionTimer();
  manager.disconnect();
  waitUntil([&] { return manager.streamState() == quorvane::XmppStreamState::disconnected; });
  quorvane::platform::DispatchQueue::serial(quorvane::kXmppBackgroundQueue).sync([] {});
  quorvane::platform::MainLoop::runUntilIdle();
}

}  // namespace qortest
