// The wire form of a message's content: percent-encoding, the AES encipherment under the message's
// key (checked against `openssl enc`), base64, and the URL-query coding of htmlEncoding.
#include <cmath>
#include <fstream>

#include <nlohmann/json.hpp>

#include "core/percent_coding.h"
#include "messaging/message_pipeline.h"
#include "messaging_fixture.h"
#include "quorvane/qor_encryption.h"

namespace {
using namespace quorvane;
using qortest::kBob;
using qortest::MessagingTest;

// The tests drive QorMessenger's content functions and compare them with steps done by hand, with
// openssl, or with their own inverse. The message id is the key material throughout, so writing
// and reading must use the same id.
class Content : public MessagingTest {
 protected:
  // encode → encipher → decipher → percent-decode → JSON, as a receiver reads it.
  std::optional<MessageBody> roundTrip(const MessageBody& body, const std::string& id,
                                       const std::string& readWithId) {
    auto encoded = QorMessenger::encodeMessageBody(body);
    if (!encoded) return std::nullopt;
    auto wire = QorMessenger::encryptDecryptMessageContent(*encoded, id, true);
    if (!wire) return std::nullopt;
    // The reading id is separate from the writing id so that a test can decipher under the wrong
    // key. Any step that fails ends the trip with no body.
    auto plain = QorMessenger::encryptDecryptMessageContent(*wire, readWithId, false);
    if (!plain) return std::nullopt;
    auto json = percent::decode(*plain);
    if (!json) return std::nullopt;
    return decodeJson<MessageBody>(*json);
  }
};

TEST_F(Content, TheWorkedExampleEncodesByteForByte) {
  // Braces and quotes are escaped while the colon stays plain.
  EXPECT_EQ(MessagePipeline::percentEncodeContent(R"({"message":"hi"})"), "%7B%22message%22:%22hi%22%7D");
  // The peers' two passes, spelled out: the URL-host set, then "/", "+", "=" and line feed.
  const std::string json = "{\"a\":\"x/y+z=w\\n%\"}";
  const std::string hostPass = percent::encode(json, percent::AllowedSet::urlHost);
  std::string secondPass;
  // The second pass leaves "%" alone, so the escapes of the first pass are not encoded again:
  // "%7B" stays "%7B" and does not become "%257B".
  for (char c : hostPass) {
    if (c == '/' || c == '+' || c == '=' || c == '\n')
      secondPass += c == '+' ? "%2B" : c == '=' ? "%3D" : c == '/' ? "%2F" : "%0A";
    else
      secondPass += c;
  }
  EXPECT_EQ(MessagePipeline::percentEncodeContent(json), secondPass);
  MessageBody body;
  body.message = "hi";
  body.message_type = "text";
  EXPECT_EQ(QorMessenger::encodeMessageBody(body),
            MessagePipeline::percentEncodeContent(*encodeJson(body)));
}

TEST_F(Content, TextsSurviveTheRoundTripAndOnlyHostCharactersStayPlain) {
  // The text "%41" must come back as itself and not as "A": it travels as "%2541", and decoding
  // once gives "%41" again.
  const std::string texts[] = {
      "/", "+", "=", "\n", " ", "caf\xc3\xa9 na\xc3\xafve", "\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd", "%", "%41",
      "a\\/b",  // a backslash before a slash: no "\/" rewriting may touch it
      "\"quoted\" & <tags>", "  padded  ", "line1\r\nline2\t", std::string(5000, 'x') + "=+/",
  };
  const std::string id = "0123456789abcdef0123456789abcdef";
  for (const auto& text : texts) {
    // Cut to 40 bytes so that a failure of the last text, 5003 characters long, does not flood the
    // output.
    SCOPED_TRACE(text.substr(0, 40));
    MessageBody body;
    body.message = text;
    body.message_type = "text";
    body.mentionedUsersIds = std::vector<std::string>{kBob};
    auto encoded = QorMessenger::encodeMessageBody(body);
    ASSERT_TRUE(encoded);
    // "%" belongs to the permitted characters only because it starts the escapes; the round trip
    // below proves that a literal one is escaped.
    EXPECT_EQ(encoded->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~!$&'()*,;:[]%"),
              std::string::npos)
        << "everything else, '+' and '=' included, is escaped: " << *encoded;
    auto back = roundTrip(body, id, id);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->message, text);
    EXPECT_EQ(back->mentionedUsersIds, body.mentionedUsersIds);
  }
}

TEST_F(Content, TheBodyMatchesOpensslForAFixedIdAndIV) {
  // The IV is 16 ASCII characters used directly as the 16 bytes of one AES block. It is not hex to
  // be decoded, which is why hex() is applied to the same text for openssl.
  QorDefaults::setIV("0011223344556677");
  const std::string id = "9f1c2b3a4d5e6f708192a3b4c5d6e7f8";
  MessageBody body;
  body.message = "Hello / world + = ?";
  body.message_type = "text";
  const auto encoded = QorMessenger::encodeMessageBody(body);
  ASSERT_TRUE(encoded);
  const auto wire = MessagePipeline::encipher(*encoded, id);
  ASSERT_TRUE(wire);

  // The key is the SHA-256 of the id's text: 32 raw bytes, the length AES-256 needs.
  const auto key = QorEncryption::sha256(id);
  ASSERT_TRUE(key);
  auto hex = [](const std::string& text) {
    static const char* d = "0123456789abcdef";
    std::string out;
    // The bytes are read as unsigned because a negative char would index outside the digit table;
    // 0x9f gives "9" and then "f".
    for (unsigned char c : text) {
      out.push_back(d[c >> 4]);
      out.push_back(d[c & 15]);
    }
    return out;
  };
  const auto in = tmp.path() / "plain.txt";
  // Written in binary and without a final newline, since an extra byte would be enciphered too and
  // change the result.
  std::ofstream(in, std::ios::binary) << *encoded;
  // Giving -K and -iv makes openssl use them as they are, with no password or salt, and -a -A
  // gives base64 on a single line.
  auto [status, output] = qortest::run({"openssl", "enc", "-aes-256-cbc", "-K", hex(*key), "-iv",
                                        hex("0011223344556677"), "-a", "-A", "-in", in.string()});
  ASSERT_EQ(status, 0) << output;
  while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
  EXPECT_EQ(*wire, output);
  EXPECT_EQ(wire->find('\n'), std::string::npos) << "base64 without line breaks";
}

TEST_F(Content, AnotherIdNeverReadsTheContentAndGivesAnotherBody) {
  MessageBody body;
  body.message = "secret plans";
  body.message_type = "text";
  const std::string id = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
  const std::string other = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";
  const auto encoded = *QorMessenger::encodeMessageBody(body);
  EXPECT_NE(QorMessenger::encryptDecryptMessageContent(encoded, id, true),
            QorMessenger::encryptDecryptMessageContent(encoded, other, true));
  auto read = roundTrip(body, id, other);
  // A wrong key may fail at the padding, the percent-decoding or the JSON, and by rare chance at
  // none of them, so the test only demands that the original message never comes out.
  EXPECT_FALSE(read && read->message == body.message);
  auto own = roundTrip(body, id, id);
  ASSERT_TRUE(own);
  EXPECT_EQ(own->message, body.message);
}

TEST_F(Content, CipherFailuresGiveNothing) {
  const std::string id = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
  EXPECT_FALSE(QorMessenger::encryptDecryptMessageContent("not base64!", id, false));
  // "AAAA" is valid base64 for three bytes, so it gets past the decoding and fails as it is no
  // multiple of 16.
  EXPECT_FALSE(QorMessenger::encryptDecryptMessageContent("AAAA", id, false)) << "not whole blocks";
  EXPECT_FALSE(QorMessenger::encryptDecryptMessageContent("x", "caf\xc3\xa9", true)) << "no key from a non-ASCII id";
  QorDefaults::setIV("short");
  EXPECT_FALSE(QorMessenger::encryptDecryptMessageContent("x", id, true)) << "an IV of the wrong length";
}

TEST_F(Content, ContentWithoutAJsonTextGivesNothing) {
  MessageBody body;
  body.message_type = "location";
  // Both numbers here are set in memory, where infinity and NaN are legal; the failure comes only
  // when the JSON text is made.
  body.location = LocationBody(INFINITY, 1);
  EXPECT_FALSE(QorMessenger::encodeMessageBody(body)) << "a non-finite number has no JSON form";
  MessageDetail detail;
  detail.location = Location("id", 1, NAN);
  EXPECT_FALSE(QorMessenger::encodeMessageDetail(detail));
}

TEST_F(Content, HtmlEncodingUsesTheUrlQuerySet) {
  struct Case {
    std::string text;
    std::optional<std::string> encoded;
  };
  // This set keeps "/", "?", "=" and "&" plain, unlike the message content above, where "/" and
  // "=" are escaped. The lone byte 0xff is not UTF-8 and has no encoded form.
  const Case cases[] = {
      {"a b", "a%20b"},
      {"path/to?x=1&y=@", "path/to?x=1&y=@"},
      {"50%", "50%25"},
      {"[x]#\"", "%5Bx%5D%23%22"},
      {"\xc3\xa9", "%C3%A9"},
      {"\xff", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(QorMessenger::htmlEncoding(c.text, true), c.encoded);
    if (c.encoded) {
      EXPECT_EQ(QorMessenger::htmlEncoding(*c.encoded, false), c.text);
    }
  }
  // The failures are a missing digit, a character that is no hex digit, and "%ff", which is well
  // formed but decodes to a byte that is not UTF-8.
  for (const std::string bad : {"%", "%4", "%zz", "abc%G1", "%ff"})
    EXPECT_FALSE(QorMessenger::htmlEncoding(bad, false)) << bad;
}

}  // namespace
