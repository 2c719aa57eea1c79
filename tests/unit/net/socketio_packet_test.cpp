// Socket.IO packet text: the forms a server sends and the broken ones a hostile peer might.
#include <gtest/gtest.h>

#include "net/socketio_packet.h"
#include "net/tls_trust.h"

namespace {
using namespace quorvane::net;
using Json = nlohmann::json;

TEST(SocketIoPacket, ReadsEveryPacketKind) {
  struct Case {
    std::string text;
    SocketIoPacketType type;
    std::string nsp;
    // Optional because 0 is a valid id: the row with "3/chat,0" must give 0, not no id.
    std::optional<std::uint64_t> id;
    std::string data;  // JSON text, "null" for none
  };
  // The parts follow in a fixed order: type, namespace ended by a comma, id, JSON. So
  // "2/chat,12[...]" is an event in /chat with id 12, and "312[]" is type 3 with id 12 and an
  // empty list. Without a namespace it is "/". For type 5 a count and a dash come right after the
  // type: "51-" announces one attachment.
  const std::vector<Case> cases = {
      {"0", SocketIoPacketType::connect, "/", std::nullopt, "null"},
      {"0{\"sid\":\"abc\"}", SocketIoPacketType::connect, "/", std::nullopt, R"({"sid":"abc"})"},
      {"0/admin,{\"sid\":\"x\"}", SocketIoPacketType::connect, "/admin", std::nullopt, R"({"sid":"x"})"},
      {"1/admin,", SocketIoPacketType::disconnect, "/admin", std::nullopt, "null"},
      {"1", SocketIoPacketType::disconnect, "/", std::nullopt, "null"},
      {"2[\"hello\",1,{\"a\":[true]}]", SocketIoPacketType::event, "/", std::nullopt, R"(["hello",1,{"a":[true]}])"},
      {"2/chat,12[\"m\"]", SocketIoPacketType::event, "/chat", 12, R"(["m"])"},
      {"312[]", SocketIoPacketType::ack, "/", 12, "[]"},
      {"3/chat,0[\"ok\",null]", SocketIoPacketType::ack, "/chat", 0, R"(["ok",null])"},
      {"4{\"message\":\"no\",\"data\":{\"r\":1}}", SocketIoPacketType::connectError, "/", std::nullopt,
       R"({"message":"no","data":{"r":1}})"},
      {"51-[\"b\",{\"_placeholder\":true,\"num\":0}]", SocketIoPacketType::binaryEvent, "/", std::nullopt,
       R"(["b",{"_placeholder":true,"num":0}])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string why;
    auto p = SocketIoPacket::decode(c.text, &why);
    ASSERT_TRUE(p.has_value()) << why;
    EXPECT_EQ(p->type, c.type);
    EXPECT_EQ(p->nsp, c.nsp);
    EXPECT_EQ(p->id, c.id);
    EXPECT_EQ(p->data, Json::parse(c.data));
    // Written again, it reads back the same (object keys may come in another order).
    auto again = SocketIoPacket::decode(p->encode());
    ASSERT_TRUE(again.has_value()) << p->encode();
    EXPECT_EQ(again->type, p->type);
    EXPECT_EQ(again->nsp, p->nsp);
    EXPECT_EQ(again->id, p->id);
    EXPECT_EQ(again->data, p->data);
    // The table has no column for attachments, so the count is only checked by surviving the
    // second reading.
    EXPECT_EQ(again->attachments, p->attachments);
  }
}

TEST(SocketIoPacket, RefusesBrokenPackets) {
  // An event needs a list that starts with a text name, so "2[]" and "2[1]" fail. An
  // acknowledgement needs both an id and a list: "3[]" lacks the first, "312" the second. Type 5
  // needs a numeric count before its dash, and one of seven digits is refused, as is an id of
  // sixteen. A disconnect may not carry data.
  const std::vector<std::string> broken = {
      "", "7", "x", "2", "2[", "2{}", "2[1]", "2[]", "3[]", "312", "3abc", "0[1]", "4\"text\"",
      "5[\"b\"]", "5x-[\"b\"]", "51234567-[\"b\"]", "2" + std::string(16, '1') + "[\"x\"]",
      "2" + std::string(100000, '['), "2[\"a\"]trailing", "1-0", "1{}",
  };
  for (const auto& text : broken) {
    SCOPED_TRACE(text.substr(0, 40));
    std::string why;
    EXPECT_FALSE(SocketIoPacket::decode(text, &why).has_value());
    // Only the presence of a reason is checked, so its wording may change freely.
    EXPECT_FALSE(why.empty());
  }
}

TEST(TlsTrust, LoopbackHosts) {
  // The whole 127.x.x.x block counts, as do an IPv6 address in brackets and a name with its
  // closing dot. The host must match in full: localhost.evil.com and 127.0.0.1.nip.io merely begin
  // like a loopback host, so a prefix comparison would wrongly accept them.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"localhost", true},     {"127.0.0.1", true},       {"127.200.3.4", true}, {"::1", true},
      {"[::1]", true},         {"localhost.", true},      {"128.0.0.1", false},  {"10.0.0.1", false},
      {"example.com", false},  {"localhost.evil.com", false}, {"::2", false},   {"", false},
      {"127.0.0.1.nip.io", false},
  };
  for (const auto& [host, loopback] : cases) EXPECT_EQ(TlsTrust::isLoopbackHost(host), loopback) << host;
}

}  // namespace
