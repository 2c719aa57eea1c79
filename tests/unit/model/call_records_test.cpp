/*
 * Checks how a group call record goes to JSON and back when all of its fields are optional text.
 * Absent fields must write no key, so an empty record becomes "{}", and a full record must return
 * unchanged. A table of small inputs then fixes what the decoder tolerates, such as null and
 * unknown keys, and what it refuses, along with the key it reports.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "quorvane/group_call_details.h"
#include "quorvane/json_coding.h"

using namespace quorvane;
using nlohmann::json;

namespace {

GroupCallDetails fullCall() {
  GroupCallDetails d;
  int n = 0;
  // The fields get v0 to v15 in list order, and the expected object in EveryKeyRoundTrips relies
  // on that order. As no two values are equal, crossed keys cannot go unnoticed.
  for (auto* f : {&d.roomId, &d.groupId, &d.callType, &d.callMode, &d.callTime, &d.toUser, &d.callFrom,
                  &d.startTime, &d.endTime, &d.callStatus, &d.sessionStatus, &d.callID, &d.status,
                  &d.roomLink, &d.displayName, &d.imageUrl})
    *f = "v" + std::to_string(n++);
  return d;
}

}  // namespace

TEST(GroupCallDetailsJson, AbsentFieldsWriteNoKey) {
  EXPECT_EQ(encodeJson(GroupCallDetails{}), "{}");
  GroupCallDetails onlyId;
  onlyId.callID = "c-1";
  EXPECT_EQ(json::parse(*encodeJson(onlyId)), json({{"callID", "c-1"}}));
}

TEST(GroupCallDetailsJson, EveryKeyRoundTrips) {
  const GroupCallDetails d = fullCall();
  const json j = json::parse(*encodeJson(d));
  const json expected = {{"roomId", "v0"},      {"groupId", "v1"},     {"callType", "v2"},
                         {"callMode", "v3"},    {"callTime", "v4"},    {"toUser", "v5"},
                         {"callFrom", "v6"},    {"startTime", "v7"},   {"endTime", "v8"},
                         {"callStatus", "v9"},  {"sessionStatus", "v10"}, {"callID", "v11"},
                         {"status", "v12"},     {"roomLink", "v13"},   {"displayName", "v14"},
                         {"imageUrl", "v15"}};
  EXPECT_EQ(j, expected);
  // The decoder returns an optional, and an empty one never equals d, so a failed decode fails
  // here too.
  EXPECT_EQ(decodeJson<GroupCallDetails>(j.dump()), d);
}

TEST(GroupCallDetailsJson, Decoding) {
  struct Case {
    const char* name;
    const char* text;
    bool ok;
    std::optional<std::string> roomId;
    std::optional<std::string> callID;
    const char* failingKey;
  };
  // Keys are case-sensitive: callId is merely an unknown key, so callID stays absent.
  const Case cases[] = {
      {"empty object", "{}", true, std::nullopt, std::nullopt, ""},
      {"small d is another key", R"({"callId":"x"})", true, std::nullopt, std::nullopt, ""},
      {"null is absent", R"({"roomId":null,"callID":"c"})", true, std::nullopt, "c", ""},
      {"unknown keys ignored", R"({"roomId":"r","extra":5})", true, "r", std::nullopt, ""},
      {"number is a type error", R"({"roomId":7})", false, std::nullopt, std::nullopt, "roomId"},
      {"bool is a type error", R"({"imageUrl":true})", false, std::nullopt, std::nullopt, "imageUrl"},
      {"not an object", "[]", false, std::nullopt, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    JsonDecodeError error;
    const auto d = decodeJson<GroupCallDetails>(c.text, &error);
    ASSERT_EQ(d.has_value(), c.ok) << c.name;
    if (d) {
      EXPECT_EQ(d->roomId, c.roomId) << c.name;
      EXPECT_EQ(d->callID, c.callID) << c.name;
    } else {
      // A wrong root type belongs to no field, so "[]" leaves the key empty.
      EXPECT_EQ(error.key, c.failingKey) << c.name;
    }
  }
}
