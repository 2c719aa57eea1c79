// The local back end's REST controls as tests use them: the next answers of an endpoint scripted
// (status, body, delay) and the requests an endpoint received, oldest first (tokens shown as
// "<token of USER>").
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "support/devserver.h"

namespace qortest {

// Scripts the next answers of an endpoint: {"endpoint": "POST users/calls/validateCall", "status",
// "body", "stallMs", "count", ...}. A fault with only "stallMs" delays the double's own answer.
inline void scriptAnswers(DevServer& server, const nlohmann::json& fault) {
  const auto a = server.control("POST", "/control/fail", fault.dump());
  EXPECT_EQ(a.status, 200) << a.body;
}

// The requests the double received for the endpoint ("users/calls/validateCall"), oldest first.
inline std::vector<nlohmann::json> receivedRequests(DevServer& server, const std::string& endpoint) {
  const auto a = server.control("GET", "/control/received?endpoint=" + endpoint);
  EXPECT_EQ(a.status, 200) << a.body;
  const auto doc = nlohmann::json::parse(a.body, nullptr, false);
  std::vector<nlohmann::json> out;
  if (doc.is_object() && doc.contains("requests") && doc["requests"].is_array())
    for (const auto& e : doc["requests"]) out.push_back(e);
  return out;
}

}  // namespace qortest
