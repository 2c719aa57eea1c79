// The REST client against the local back end's Node double: a device root whose settings point
// at the shared server (base URL, CA, key material, IV), a signed-in account, the double's
// controls (scripted answers, the requests it received) and a collector of completions.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/login_key.h"
#include "platform/dispatch.h"
#include "platform/locations.h"
#include "quorvane/qor_defaults.h"
#include "quorvane/result.h"
#include "support/devserver.h"
#include "support/devserver_controls.h"
#include "support/test_support.h"

namespace resttest {

using Json = nlohmann::json;

inline const bool kHostPumped = quorvane::platform::MainLoop::setMode(quorvane::platform::MainLoopMode::HostPumped);

// One completion as it arrived (on the main queue).
struct Outcome {
  bool success = false;
  std::optional<quorvane::QorError> error;
  quorvane::ResultDict dict;
  bool onMain = false;
};

// The completions share the list with this object: one that comes after the test gave up
// waiting (the main queue runs on in the next waits and in tear-down) writes into a list still
// alive, never into a destroyed one.
struct Outcomes {
  std::shared_ptr<std::vector<Outcome>> shared = std::make_shared<std::vector<Outcome>>();
  std::vector<Outcome>& list = *shared;

  Outcomes() = default;
  Outcomes(const Outcomes&) = delete;
  Outcomes& operator=(const Outcomes&) = delete;

  quorvane::QorCompletion completion() {
    return [shared = shared](bool s, std::optional<quorvane::QorError> e, quorvane::ResultDict d) {
      shared->push_back({s, std::move(e), std::move(d), quorvane::platform::DispatchQueue::isMainThread()});
    };
  }
  // Waits for n, then lets the main queue run a while longer so an extra completion would show.
  bool waitFor(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    const bool ok = qortest::waitUntil([&] { return list.size() >= n; }, timeout);
    quorvane::platform::MainLoop::runFor(std::chrono::milliseconds(100));
    return ok;
  }
};

class RestFixture : public ::testing::Test {
 protected:
  static qortest::DevServer& server() { return qortest::DevServer::shared(); }

  void SetUp() override {
    ASSERT_TRUE(kHostPumped);
    quorvane::platform::Locations::setDeviceRoot(dir.path());
    auto& s = server();
    quorvane::QorDefaults::setBaseURL(s.restBaseUrl());
    quorvane::QorDefaults::setWebCAFile(s.caFile().string());
    quorvane::QorDefaults::setXmppDomain(s.domain());
    quorvane::QorDefaults::setIV(s.messageIV());
    quorvane::QorDefaults::setProfileIV(s.profileIV());
    quorvane::setLoginKeyMaterial(s.loginKeyMaterial());
    control("POST", "/control/reset", "{}");
  }
  void TearDown() override {
    quorvane::platform::MainLoop::runFor(std::chrono::milliseconds(50));
    quorvane::QorDefaults::clearAllQorDefaults();
    quorvane::setLoginKeyMaterial("");
    quorvane::platform::Locations::setDeviceRoot({});
  }

  static Json control(const std::string& method, const std::string& path, const std::string& body = "") {
    const auto a = qortest::httpRequest(method, server().controlUrl() + path, body);
    EXPECT_EQ(a.status, 200) << path << " " << a.body;
    return a.body.empty() ? Json() : Json::parse(a.body, nullptr, false);
  }

  // Makes the account and signs this device in as it (user name, password and a valid token).
  void signIn(const std::string& user) {
    const Json made = control("POST", "/control/users", Json{{"username", user}, {"token", true}}.dump());
    quorvane::QorDefaults::setMyXmppUsername(user);
    quorvane::QorDefaults::setMyXmppPassword(made["password"].get<std::string>());
    quorvane::QorDefaults::setAuthtoken(made["token"].get<std::string>());
    quorvane::QorDefaults::setMyJid(user + "@" + server().domain());
  }

  // Scripts the next `count` answers of an endpoint ("GET chat/recent").
  static void fault(const Json& f) { qortest::scriptAnswers(server(), f); }

  // The requests the double received for the endpoint ("chat/recent"), oldest first.
  static std::vector<Json> received(const std::string& endpoint) { return qortest::receivedRequests(server(), endpoint); }

  qortest::TempDir dir;
};

}  // namespace resttest
