// The local back end (prosody and the Node double, tests/support/devserver.h) for benchmarks that
// talk to it, with the library signed in as a user made there:
//
//   static qorbench::BenchBackend backend;                   // starts it; a device root of its own
//   const auto made = backend.signIn("bench-user");          // the account, the library's settings
//   backend.control("/control/messages", {{"rows", rows}});  // more of the double's state
//
// A benchmark using it links tests/support/devserver.cpp (bench/CMakeLists.txt lists them).
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "bench_completion.h"
#include "core/login_key.h"
#include "platform/locations.h"
#include "quorvane/qor_defaults.h"
#include "support/devserver.h"
#include "support/test_support.h"

namespace qorbench {

struct BenchBackend {
  qortest::TempDir root;
  qortest::DevServer& server = qortest::DevServer::shared();

  BenchBackend() {
    quorvane::platform::Locations::setDeviceRoot(root.path());
    server.start();
  }

  // A POST to the double's control API; its JSON answer.
  nlohmann::json control(const std::string& path, const nlohmann::json& body) const {
    return nlohmann::json::parse(qortest::httpRequest("POST", server.controlUrl() + path, body.dump()).body);
  }

  // Makes `user` (with a REST token) and signs the library in as it: REST base URL and CA, XMPP
  // domain, JID, user name and password, token, login key material. Answers the control API's
  // account ("password", "token").
  nlohmann::json signIn(const std::string& user) const {
    using quorvane::QorDefaults;
    const nlohmann::json made = control("/control/users", {{"username", user}, {"token", true}});
    QorDefaults::setBaseURL(server.restBaseUrl());
    QorDefaults::setWebCAFile(server.caFile().string());
    QorDefaults::setXmppDomain(server.domain());
    QorDefaults::setMyJid(user + "@" + server.domain());
    QorDefaults::setMyXmppUsername(user);
    QorDefaults::setMyXmppPassword(made["password"].get<std::string>());
    QorDefaults::setAuthtoken(made["token"].get<std::string>());
    quorvane::setLoginKeyMaterial(server.loginKeyMaterial());
    return made;
  }
};

}  // namespace qorbench
