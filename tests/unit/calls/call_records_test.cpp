// The call payload models read from push payloads, the stored ICE server list, and the public call
// records (CallLog as a value, OutputType, RtcIceServer made from a stored server).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "calls/state/call_log_maker.h"
#include "calls/state/call_model.h"
#include "calls/state/ice_server.h"
#include "calls/state/media_call_model.h"
#include "quorvane/call_records.h"

using namespace quorvane;
using Json = nlohmann::json;

namespace {

using Strings = std::vector<std::string>;

// The fields of a MediaCallModel in one comparable value.
struct Fields {
  // Optionals keep a missing key apart from an empty text, which the tests below depend on.
  std::optional<std::string> roomID, callStatus, sessionStatus, callType, callTime, endTime, callMode, groupId;
  std::optional<Strings> users;
  std::optional<std::string> inviteUsers, callerJID;
  friend bool operator==(const Fields&, const Fields&) = default;
};
// The values are listed in the declaration order of Fields. Nearly all have the same type, so a
// swapped pair would compile and only show up as a failing comparison.
Fields fieldsOf(const MediaCallModel& m) {
  return {m.roomID, m.callStatus,  m.sessionStatus, m.callType, m.callTime, m.endTime,
          m.callMode, m.groupId,   m.users,         m.inviteUsers, m.callerJID};
}

TEST(MediaCallModel, EveryKeyReadIntoItsField) {
  // Both spellings of the session status are present, yet the field is expected to stay absent:
  // neither key is read.
  const Json payload = {{"room_id", "abc-defg-hij"}, {"call_status", "calling"}, {"call_type", "video"},
                        {"call_time", "1700000000000000"}, {"end_time", "0"},   {"call_mode", "onetomany"},
                        {"group_id", "g1@mix"},           {"users", "u1,u2"}, {"inviteusers", "u3"},
                        {"caller_id", "bob@chat"},        {"session_status", "x"}, {"sessionStatus", "y"}};
  // Positional like fieldsOf; the third value is the session status.
  const Fields want{"abc-defg-hij", "calling", std::nullopt, "video", "1700000000000000", "0", "onetomany",
                    "g1@mix",       Strings{"u1,u2"}, "u3", "bob@chat"};
  EXPECT_EQ(fieldsOf(MediaCallModel(payload)), want);
}

TEST(MediaCallModel, ValuesOfOtherKindsAndMisspeltKeysLeaveFieldsAbsent) {
  struct Case {
    const char* name;
    Json payload;
    Fields want;
  };
  Fields onlyVideo;
  onlyVideo.callType = "video";
  // An empty Fields means that nothing was read. A value of another kind is not converted (the
  // number 42 does not become the text "42"), keys must match exactly, and a payload that is not
  // an object gives an empty model instead of an exception.
  const std::vector<Case> cases = {
      {"only the type", {{"call_type", "video"}}, onlyVideo},
      {"room id as a number", {{"room_id", 42}}, {}},
      {"status as null, type as a list", {{"call_status", nullptr}, {"call_type", Json::array({"video"})}}, {}},
      {"time as a number, mode as an object", {{"call_time", 1.5}, {"call_mode", Json::object()}}, {}},
      {"users as a list of texts", {{"users", Json::array({"u1", "u2"})}}, {}},
      {"users as a number", {{"users", 3}}, {}},
      {"invite users misspelt", {{"inviteUsers", "u3"}, {"invite_users", "u3"}, {"InviteUsers", "u3"}}, {}},
      {"caller as a Boolean", {{"caller_id", true}}, {}},
      {"a payload that is not an object", Json::array({"room_id", "r"}), {}},
      {"a text payload", Json("room_id"), {}},
  };
  for (const auto& c : cases) EXPECT_EQ(fieldsOf(MediaCallModel(c.payload)), c.want) << c.name;
}

// The commas are not split here, so code that wants single users has to split the one element
// itself. An empty text still gives a list with one empty element, not an absent field.
TEST(MediaCallModel, UsersTextIsKeptWholeAsOneElement) {
  const MediaCallModel m(Json{{"users", "u1@chat,u2@chat"}});
  ASSERT_TRUE(m.users);
  EXPECT_EQ(*m.users, Strings{"u1@chat,u2@chat"});
  EXPECT_EQ(MediaCallModel(Json{{"users", ""}}).users, Strings{""});
}

TEST(CallModel, CallerFromCallIdOnly) {
  // "callType" and "socketID" are in the payload but are not taken over, which is why the loop
  // below expects empty texts for them.
  const auto m = CallModel::make(Json{{"callId", "alice@chat"}, {"callType", "audio"}, {"socketID", "s1"}});
  ASSERT_TRUE(m);
  EXPECT_EQ(m->callerJID, "alice@chat");
  for (const auto* other : {&m->socketID, &m->callID, &m->callStatus, &m->callType, &m->callerDevice})
    EXPECT_EQ(*other, "");
  // No model is made when "callId" is missing, differs in case or is not a text, nor when the
  // payload is not an object.
  for (const Json& bad : {Json{{"callid", "a"}}, Json{{"callId", 5}}, Json{{"callId", nullptr}}, Json::object(),
                          Json::array(), Json(nullptr), Json("callId")})
    EXPECT_FALSE(CallModel::make(bad)) << bad.dump();
}

TEST(ICEServer, ListRoundTripWritesEveryKey) {
  // The quote and the slash in the second password check that escaping survives the trip through
  // text and back.
  const std::vector<ICEServer> servers = {{"stun:stun.example:3478", "", ""},
                                          {"turn:turn.example:3478?transport=udp", "u", "p\"w/"}};
  const auto json = model::toJsonValue(servers);
  ASSERT_TRUE(json);
  // Empty texts are written out and not omitted, because decoding fails on an entry that lacks one
  // of the three keys.
  EXPECT_EQ((*json)[0], (Json{{"domain", "stun:stun.example:3478"}, {"username", ""}, {"password", ""}}));
  EXPECT_EQ(ICEServer::decodeList(model::dumpJson(*json)), servers);
  // Keys the record does not know are ignored.
  EXPECT_EQ(ICEServer::decodeList(R"([{"domain":"d","username":"u","password":"p","ttl":86400}])"),
            (std::vector<ICEServer>{{"d", "u", "p"}}));
  // An empty list is a valid result, distinct from the empty optional that reports a failure.
  EXPECT_EQ(ICEServer::decodeList("[]"), std::vector<ICEServer>{});
}

TEST(ICEServer, OneBadEntryFailsTheWholeList) {
  struct Case {
    const char* text;
    std::string key;  // where the error points
  };
  // The key gives the path to the first problem: index and member for a missing, null or wrongly
  // typed member, the index alone for an element that is not an object, and an empty path when the
  // text as a whole is not a valid list. In the first case entry 0 is fine and entry 1 lacks its
  // password, hence "[1].password".
  const std::vector<Case> cases = {
      {R"([{"domain":"a","username":"","password":""},{"domain":"b","username":""}])", "[1].password"},
      {R"([{"domain":"a","username":null,"password":""}])", "[0].username"},
      {R"([{"domain":7,"username":"","password":""}])", "[0].domain"},
      {R"([{"domain":"a","username":"","password":""}, "turn:x"])", "[1]"},
      {R"({"domain":"a","username":"","password":""})", ""},
      {R"([{"domain":"a",)", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    // Made anew for each case so that a key from the case before cannot hide a missing one.
    JsonDecodeError error;
    EXPECT_EQ(ICEServer::decodeList(c.text, &error), std::nullopt) << c.text;
    EXPECT_EQ(error.key, c.key) << c.text;
  }
}

TEST(ICEServer, BecomesTheEngineServerWithItsDomainAsTheOneUrl) {
  EXPECT_EQ((ICEServer{"turn:t.example:3478", "user", "secret"}.rtcIceServer()),
            (RtcIceServer{{"turn:t.example:3478"}, "user", "secret"}));
}

TEST(CallLog, ACopyIsIndependentAndIdsStayAsMade) {
  // The CallLogMaker argument is the key that opens this constructor. The record starts as an
  // unselected IncomingCall with an attended time of 0.
  CallLog first(CallLogMaker{}, "room-1", "alice@chat", "");
  first.userList = {"alice@chat", "bob@chat"};
  CallLog second = first;
  // Only the copy is changed, including its list, so shared storage between the two would show up
  // in the first record.
  second.isSelected = true;
  second.userList.push_back("carol@chat");
  second.callState = CallState::MissedCall;
  EXPECT_FALSE(first.isSelected);
  EXPECT_EQ(first.userList.size(), 2u);
  EXPECT_EQ(first.callState, CallState::IncomingCall);
  EXPECT_EQ(second.callLogId(), "room-1");
  EXPECT_EQ(second.fromUserId(), "alice@chat");
  EXPECT_EQ(second.toUserId(), "");
  EXPECT_EQ(first.callAttendedTime, 0);
  // The ids cannot be assigned, and a host cannot make a CallLog without the library's key.
  static_assert(!std::is_assignable_v<decltype(first.callLogId())&, std::string>);
  // Three texts without the maker must match no constructor.
  static_assert(!std::is_constructible_v<CallLog, std::string, std::string, std::string>);
}

TEST(OutputType, EqualExactlyForTheSameCase) {
  // Each case is compared with each, 16 pairs of which 4 are equal, so two cases that shared a
  // value would fail.
  const std::array all{OutputType::receiver, OutputType::speaker, OutputType::headset, OutputType::bluetooth};
  for (std::size_t i = 0; i < all.size(); ++i)
    for (std::size_t j = 0; j < all.size(); ++j) EXPECT_EQ(all[i] == all[j], i == j);
}

}  // namespace
