// The report, admin-block and metadata records: construction and the report's JSON form.
#include <gtest/gtest.h>

#include "quorvane/account_records.h"
#include "quorvane/json_coding.h"
#include "quorvane/profile_details.h"
#include "quorvane/report_message.h"

using namespace quorvane;

namespace {

// An entry with a missing key has to fail the report as a whole, because decodeJson returns no
// value instead of a report with fewer entries.
TEST(ContactRecords, ReportJson) {
  // Empty fields are written as empty strings and an empty list, not left out, and the keys come
  // out in alphabetical order.
  EXPECT_EQ(encodeJson(ReportMessage()), R"({"chatType":"","data":[],"from":"","to":""})");

  // One entry has an empty filename and the other an empty message, so the round trip shows that
  // both survive encoding and decoding.
  ReportMessage r{"me", "bob@chat.example", "singlechat",
                  {{"m1", "hi", "text", "", "1700000000000", "bob@chat.example"},
                   {"m2", "", "image", "a.jpg", "1700000000001", "me@chat.example"}}};
  const auto text = encodeJson(r);
  ASSERT_TRUE(text);
  EXPECT_EQ(decodeJson<ReportMessage>(*text), r);

  const std::string entry =
      R"({"msgId":"m1","message":"hi","msgType":"text","filename":"","timestamp":"1","publisherId":"p"})";
  const std::string lacking = R"({"msgId":"m1","message":"hi","msgType":"text","filename":"","timestamp":"1"})";
  struct Case {
    const char* name;
    std::string json;
    bool decodes;
  } cases[] = {
      {"complete", R"({"from":"a","to":"b","chatType":"c","data":[)" + entry + "]}", true},
      {"one entry without publisherId fails the whole report",
       R"({"from":"a","to":"b","chatType":"c","data":[)" + entry + "," + lacking + "]}", false},
      {"no chatType", R"({"from":"a","to":"b","data":[]})", false},
      {"data not a list", R"({"from":"a","to":"b","chatType":"c","data":"[]"})", false},
  };
  for (const auto& c : cases) {
    JsonDecodeError error;
    EXPECT_EQ(decodeJson<ReportMessage>(c.json, &error).has_value(), c.decodes) << c.name << " " << error.description();
  }
  // The same object is refused when decoded alone, so the failing table row is down to this entry
  // and not to the list around it.
  EXPECT_FALSE(decodeJson<ReportMessgeData>(lacking));
}

TEST(ContactRecords, Construction) {
  const AdminBlock none;
  // A default block has no value in its three fields, which differs from holding an empty string.
  EXPECT_FALSE(none.blockedStatus || none.blockedJid || none.chatType);
  const AdminBlock block{"1", "bob@chat.example", "singlechat"};
  EXPECT_EQ(block.blockedJid, "bob@chat.example");
  const MetaData m("plan", "gold");
  EXPECT_EQ(m.value, "gold");
  const MetaDataUserList filter("plan", {"gold", "silver"});
  EXPECT_EQ(filter.value.size(), 2u);
}

}  // namespace
