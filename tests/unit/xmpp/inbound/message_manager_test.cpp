// XMPPMessageManager builders and the readers whose results the router tables do not show whole.
#include <regex>

#include "inbound_test_support.h"

namespace quorvane::inboundtest {
namespace {

class MessageManager : public InboundTest {
 protected:
  // EXPECT_EQ on the whole XML pins attribute order and shows that empty ids are written out as
  // empty attributes, not dropped.
  XMPPMessageManager mm;
};

TEST_F(MessageManager, ChatContentKeepsItsAttributeOrder) {
  EXPECT_EQ(mm.chatContentElement("text", "", "").toXml(),
            R"(<chatcontent xmlns="urn:xmpp:content" message_type="text" broadcast_id="" broadcast_msgid=""/>)");
}

TEST_F(MessageManager, ReceiptsCarryAFreshIdAndTheConfirmedOne) {
  const auto delivered = mm.receiptMessage("bob@chat.example", "m1", true);
  const auto seen = mm.receiptMessage("bob@chat.example", "m1", false);
  ASSERT_TRUE(delivered && seen);
  // regex_match must cover the whole id, so a prefix, a suffix or an upper-case digit fails the
  // check. Two receipts for the same message must still differ in their own id; the confirmed "m1"
  // sits on the child element instead.
  const std::regex hex32("[0-9a-f]{32}");
  EXPECT_TRUE(std::regex_match(delivered->attributeValue("id"), hex32));
  EXPECT_NE(delivered->attributeValue("id"), seen->attributeValue("id"));
  EXPECT_EQ(delivered->attributeValue("type"), "chat");
  EXPECT_EQ(delivered->attributeValue("to"), "bob@chat.example");
  ASSERT_TRUE(delivered->child("delivered", kNsMessageReceipts));
  EXPECT_EQ(delivered->child("delivered", kNsMessageReceipts)->attributeValue("id"), "m1");
  ASSERT_TRUE(seen->child("seen", kNsMessageReceipts));
  // A recipient that cannot be read as a JID gives a null result, so callers have to test it
  // before use.
  EXPECT_FALSE(mm.receiptMessage("not a jid", "m1", true));
}

TEST_F(MessageManager, GroupReceiptNamesTheGroupByItsUserPart) {
  const auto receipt = mm.groupReceiptMessage("bob@chat.example", "m1", "team@mix.chat.example", false);
  ASSERT_TRUE(receipt);
  EXPECT_EQ(receipt->xmlns(), "jabber:client");
  const XmlElement* seen = receipt->child("seen", kNsMessageReceipts);
  ASSERT_TRUE(seen);
  // The order matters here too: "id" has to come before "group_id".
  EXPECT_EQ(seen->attributes().front().first, "id");
  EXPECT_EQ(seen->attributeValue("group_id"), "team");
  // With nothing before the "@" there is no group name to send, so no receipt is built.
  EXPECT_FALSE(mm.groupReceiptMessage("bob@chat.example", "m1", "@mix.chat.example", false));
}

TEST_F(MessageManager, ParticipantProfileDeciphersUnderTheMembersUserId) {
  const auto vCard = parsed(
      "<vCard xmlns='vcard-temp'><nickName>R/Iz9c9APe3u69lMUQ/epg==</nickName><image>i</image>"
      "<mobileNumber>3/O9tmdXC45F8EtUOAtofA==</mobileNumber><status>s</status>"
      "<email>TCeUVWh7P6R2WPFQ0MDujHR7uQMbyJ8Z6oO/0Hgbne0=</email></vCard>");
  const ProfileDetails p = mm.participantProfile(vCard, "alice@chat.example", "nick");
  EXPECT_EQ(p.nickName, "Alice Smith");
  EXPECT_EQ(p.mobileNumber, "+919876543210");
  EXPECT_EQ(p.email, "alice@example.org");
  EXPECT_EQ(p.status, "s");
  EXPECT_EQ(p.nick, "nick");
  // The same fields under another owner's key cannot be deciphered and stay as received.
  EXPECT_EQ(mm.participantProfile(vCard, "bob@chat.example", "n").nickName, "R/Iz9c9APe3u69lMUQ/epg==");
  // The publisher needs the thumbnail as well: without it only the JID is set.
  const ProfileDetails publisher = mm.publisherProfile(vCard, "alice@chat.example", "it");
  EXPECT_EQ(publisher.jid, "alice@chat.example");
  EXPECT_TRUE(publisher.nickName.empty());
  EXPECT_FALSE(publisher.itemId.has_value());
}

TEST_F(MessageManager, VCardMissingAFieldGivesOnlyTheJid) {
  // Only the email is absent, and that alone is enough to leave every other profile field unset,
  // including the caller's nick.
  const auto vCard = parsed("<vCard><nickName>n</nickName><image>i</image><mobileNumber>m</mobileNumber>"
                            "<status>s</status></vCard>");
  const ProfileDetails p = mm.participantProfile(vCard, "alice@chat.example", "nick");
  EXPECT_EQ(p.jid, "alice@chat.example");
  EXPECT_TRUE(p.nickName.empty());
  EXPECT_TRUE(p.image.empty());
  EXPECT_FALSE(p.nick.has_value());
}

TEST_F(MessageManager, CallPayloadSkipsTextAndEmptyEntries) {
  // The line breaks and spaces between the tags are text nodes, and <u/> has no text; neither may
  // become a user. The missing invite list comes out as an empty array, and the empty call_status
  // is kept.
  const auto mediaCall = parsed(
      "<mediacall call_status='' room_id='r'>\n <users> <u>a@chat.example</u> <u/> </users>\n</mediacall>");
  const CallPayloadJson payload = mm.parseCallPayload(mediaCall, "bob@chat.example");
  EXPECT_EQ(payload.dump(), R"({"Jid":"bob@chat.example","call_status":"","invite":[],"room_id":"r","users":["a@chat.example"]})");
}

TEST_F(MessageManager, DefaultTimeIsSixteenDigitsAndOneDecimal) {
  // The function runs a second time for the failure text, so the printed value may be later than
  // the one that was tested.
  EXPECT_TRUE(std::regex_match(defaultMessageTime(), std::regex(R"(\d{16}\.0)"))) << defaultMessageTime();
  const auto single = mm.parseSingleChatMessage(
      parsed("<message type='chat' id='m' from='a@chat.example'><body>b</body><timestamp/></message>"));
  ASSERT_TRUE(single);
  // An empty <timestamp/> counts as no time, so the parsed message gets the same default form.
  EXPECT_TRUE(std::regex_match(single->time, std::regex(R"(\d{16}\.0)")));
}

}  // namespace
}  // namespace quorvane::inboundtest
