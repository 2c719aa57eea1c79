// Shared helpers of the model tests: golden fixtures and the per-key rule check, which removes a
// key, nulls it and gives it a wrong type, and checks how a record with the field absent writes it.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "quorvane/json_coding.h"

namespace modeltest {

using nlohmann::json;
using quorvane::decodeJson;
using quorvane::encodeJson;
using quorvane::JsonDecodeError;

inline json fixture(const std::string& name) {
  std::ifstream in(std::string(QOR_SOURCE_DIR) + "/tests/unit/model/fixtures/" + name);
  std::stringstream ss;
  ss << in.rdbuf();
  return json::parse(ss.str());
}

inline json encoded(const auto& record) {
  auto text = encodeJson(record);
  EXPECT_TRUE(text.has_value());
  return json::parse(text.value_or("null"));
}

enum class Absent { omitted, null, notOptional };
enum class Outcome { fails, absent };

struct KeyRule {
  const char* key;
  Absent written;      // how an absent value is written
  Outcome missing;     // reading with the key missing, or null
  Outcome wrongType;   // reading with a value of another JSON type
  json wrongValue;
};

// For each rule: remove the key, null it, give it a wrong type; and check how the record with
// every field absent writes it.
template <class T>
void checkRules(const json& full, const T& allAbsent, const std::vector<KeyRule>& rules) {
  ASSERT_TRUE(decodeJson<T>(full.dump())) << "fixture must read";
  const json absentJson = encoded(allAbsent);
  for (const auto& r : rules) {
    SCOPED_TRACE(r.key);
    switch (r.written) {
      case Absent::omitted: EXPECT_FALSE(absentJson.contains(r.key)); break;
      case Absent::null: EXPECT_TRUE(absentJson.contains(r.key) && absentJson[r.key].is_null()); break;
      case Absent::notOptional: EXPECT_TRUE(absentJson.contains(r.key) && !absentJson[r.key].is_null()); break;
    }
    auto expect = [&](const json& j, Outcome o, const char* what) {
      JsonDecodeError err;
      auto got = decodeJson<T>(j.dump(), &err);
      if (o == Outcome::fails) {
        EXPECT_FALSE(got) << what;
        EXPECT_EQ(err.key.substr(0, std::string(r.key).size()), r.key) << what << ": " << err.description();
      } else {
        ASSERT_TRUE(got) << what << ": " << err.description();
        const json again = encoded(*got);
        EXPECT_TRUE(!again.contains(r.key) || again[r.key].is_null() || r.written == Absent::notOptional) << what;
      }
    };
    json j = full;
    j.erase(r.key);
    expect(j, r.missing, "missing");
    j[r.key] = nullptr;
    expect(j, r.missing, "null");
    j[r.key] = r.wrongValue;
    expect(j, r.wrongType, "wrong type");
  }
}

inline constexpr auto F = Outcome::fails;
inline constexpr auto A = Outcome::absent;


}  // namespace modeltest
