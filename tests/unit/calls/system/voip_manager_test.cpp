// The registration's OS-version rule and the call side's acceptance rule for answers.
#include <gtest/gtest.h>

#include "calls/system/call_rest_client.h"
#include "quorvane/voip_manager.h"

namespace {

using namespace quorvane;

// Checks two rules as plain tables: how a system version is cut before it is registered, and which
// HTTP results count as an accepted answer. Each row goes straight into the rule, so no request is
// sent and no manager or client object is set up. A row's version text or description is printed
// on a mismatch, which tells the failing case apart from the others in the loop.
TEST(VOIPManagerTest, RegisteredOSVersionKeepsAtMostTwoParts) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"17.1", "17.1"}, {"17.2.1", "17.2"}, {"12", "12"}, {"", ""}, {"1.2.3.4", "1.2"}, {"6.1.0-rc", "6.1"},
  };
  for (const auto& [system, registered] : cases) EXPECT_EQ(VOIPManager::registeredOSVersion(system), registered) << system;
}

TEST(CallRestClientTest, AcceptanceRule) {
  struct Case {
    const char* what;
    std::optional<net::HttpFailure> failure;
    long status;
    std::string body;
    std::string type;
    // With false the content type plays no part: the 200 answer with "{}" and text/html is refused
    // under true and accepted under false.
    bool matchAccept;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"200 JSON", std::nullopt, 200, "{}", "application/json; charset=utf-8", true, true},
      {"201 JSON", std::nullopt, 201, "[]", "application/json", true, true},
      {"200 empty", std::nullopt, 200, "", "", true, false},
      {"204 empty", std::nullopt, 204, "", "", true, true},
      {"205 empty", std::nullopt, 205, "", "", false, true},
      {"200 text type", std::nullopt, 200, "{}", "text/html", true, false},
      {"200 text type, type not asked", std::nullopt, 200, "{}", "text/html", false, true},
      {"200 not JSON", std::nullopt, 200, "<html>", "application/json", true, false},
      {"302", std::nullopt, 302, "{}", "application/json", true, false},
      {"500", net::HttpFailure::http, 500, "{}", "application/json", true, false},
      {"time-out", net::HttpFailure::timeout, 0, "", "", false, false},
  };
  for (const auto& c : cases) {
    net::HttpResult r;
    r.failure = c.failure;
    r.response.status = c.status;
    r.response.body = c.body;
    // An empty type in a row means no content-type header at all, not a header with an empty
    // value.
    if (!c.type.empty()) r.response.headers.emplace_back("content-type", c.type);
    EXPECT_EQ(calls::CallRestClient::accepted(r, c.matchAccept), c.accepted) << c.what;
  }
}

}  // namespace
