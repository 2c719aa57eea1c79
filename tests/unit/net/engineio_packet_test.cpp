// Engine.IO frames and the open packet: what a server sends and what a hostile one might.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/engineio_packet.h"

namespace {
using namespace quorvane::net;
using std::chrono::milliseconds;

TEST(EngineIoPacket, ReadsEachTypeAndKeepsTheRestAsData) {
  struct Case {
    std::string text;
    EngineIoPacketType type;
    std::string data;
  };
  // Only the first character is the type; what follows is handed on untouched. In "40" the type is
  // 4 and the data "0", and in the frame starting with 42 the 2 stays in the data for the
  // Socket.IO layer to read.
  const std::vector<Case> cases = {
      {R"(0{"sid":"s"})", EngineIoPacketType::open, R"({"sid":"s"})"},
      {"1", EngineIoPacketType::close, ""},
      {"2", EngineIoPacketType::ping, ""},
      {"2probe", EngineIoPacketType::ping, "probe"},
      {"3", EngineIoPacketType::pong, ""},
      {"40", EngineIoPacketType::message, "0"},
      {R"(42["ev",{"a":1}])", EngineIoPacketType::message, R"(2["ev",{"a":1}])"},
      {"5", EngineIoPacketType::upgrade, ""},
      {"6", EngineIoPacketType::noop, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto packet = EngineIoPacket::decode(c.text);
    ASSERT_TRUE(packet.has_value());
    EXPECT_EQ(packet->type, c.type);
    EXPECT_EQ(packet->data, c.data);
  }
}

// The slash and the colon are the characters just before 0 and just after 9, so a digit check that
// is off by one would show, and 7 is the first digit past the known types. The separator literal
// is split because "\x1e2" would be read as one longer escape, and the zero byte is built by count
// because a plain literal would end before it.
TEST(EngineIoPacket, RefusesEmptyAndUnknownFramesWithAReason) {
  // Binary markers and batches belong to the polling transport: not packets here.
  for (const std::string& text : {std::string(), std::string("7"), std::string("b4AAEC"), std::string("/"),
                                 std::string(":"), std::string("\x1e" "2"), std::string(1, '\0')}) {
    SCOPED_TRACE(text);
    std::string why;
    EXPECT_FALSE(EngineIoPacket::decode(text, &why).has_value());
    // An empty frame has its own reason, so it can be told from one with a bad type.
    EXPECT_EQ(why, text.empty() ? "empty engine packet" : "unknown engine packet");
  }
}

TEST(EngineIoPacket, ReadsTheOpenPacketAndBoundsItsTimes) {
  struct Case {
    std::string data;
    std::string sid;
    long long interval, timeout;
  };
  // The first row passes its times through and ignores the keys it does not need. In the second, 0
  // is raised to 1 ms and 18446744073709551615, the largest unsigned 64-bit number, is lowered to
  // 3,600,000 ms, one hour. An empty sid is accepted, since only its type matters here.
  const std::vector<Case> cases = {
      {R"({"sid":"abc","upgrades":[],"pingInterval":25000,"pingTimeout":20000,"maxPayload":1000000})", "abc",
       25000, 20000},
      // Zero would make the watchdog fire at once, a huge value would overflow it.
      {R"({"sid":"","pingInterval":0,"pingTimeout":18446744073709551615})", "", 1, 3'600'000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    const auto open = EngineIoPacket::decodeOpen(c.data);
    ASSERT_TRUE(open.has_value());
    EXPECT_EQ(open->sid, c.sid);
    EXPECT_EQ(open->pingInterval, milliseconds(c.interval));
    EXPECT_EQ(open->pingTimeout, milliseconds(c.timeout));
  }
}

TEST(EngineIoPacket, RefusesAnOpenPacketWithoutItsFields) {
  // Out-of-range whole numbers are bounded, but a negative, a fraction, a text or null is refused
  // outright. Text after the closing brace also counts as broken. The last entry nests 100,000
  // brackets, which would exhaust the stack of a parser that recurses once per level.
  const std::vector<std::string> broken = {
      "", "{", "[]", "null", R"("sid")", R"({"pingInterval":1,"pingTimeout":1})",
      R"({"sid":1,"pingInterval":1,"pingTimeout":1})", R"({"sid":"s","pingTimeout":1})",
      R"({"sid":"s","pingInterval":-1,"pingTimeout":1})", R"({"sid":"s","pingInterval":1.5,"pingTimeout":1})",
      R"({"sid":"s","pingInterval":"1","pingTimeout":1})", R"({"sid":"s","pingInterval":1,"pingTimeout":null})",
      R"({"sid":"s","pingInterval":1,"pingTimeout":1} trailing)",
      R"({"sid":"s","pingInterval":1,"pingTimeout":1,"x":)" + std::string(100000, '[') + "}",
  };
  for (const auto& data : broken) {
    // Shortened because the last input is over 100,000 characters long and would flood a failure
    // message.
    SCOPED_TRACE(data.substr(0, 80));
    std::string why;
    EXPECT_FALSE(EngineIoPacket::decodeOpen(data, &why).has_value());
    EXPECT_EQ(why, "bad open packet");
  }
}

}  // namespace
