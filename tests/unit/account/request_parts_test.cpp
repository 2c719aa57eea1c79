// The pieces of REST requests that need no server: the register body, query strings, the base URL
// rule, the delivered-status time value and forwarded copies.
#include <gtest/gtest.h>

#include "account/qor_forward_manager.h"
#include "account/qor_network_controller.h"
#include "account/register_detail.h"
#include "account/rest_url.h"
#include "account_fixture.h"
#include "platform/os_version.h"
#include "platform/vendor_id.h"
#include "quorvane/json_coding.h"

namespace {

using namespace quorvane;
using namespace quorvane::account;
using Json = model::Json;

class RequestPartsTest : public accounttest::AccountFixture {};

TEST_F(RequestPartsTest, RegisterDetailHasTwelveKeysAndTheCallersChoices) {
  // Clearing the override at the end matters because later code would otherwise keep seeing 12.5.
  // The last check shows that a version is still reported once the override is gone.
  platform::setOperatingSystemVersion("12.5");
  // The metadata list holds "a" twice. The later value 3 wins over 1, "b" stays, and "c" and "d",
  // fourth and fifth in the list, are left out.
  const auto d = RegisterDetail::make("alice", "", "voip", /*isExport=*/true, /*force=*/true, std::string(""),
                                      std::vector<MetaData>{{"a", "1"}, {"b", "2"}, {"a", "3"}, {"c", "4"}, {"d", "5"}},
                                      std::nullopt);
  // Going through the dumped text checks the JSON as written, not the object it was built from.
  const Json j = Json::parse(d.toJson().dump());
  EXPECT_EQ(j.size(), 12u);
  // Mobile number login is off here, so the identifier goes to userIdentifier alone. The next test
  // turns the setting on and finds it in mobileNumber.
  EXPECT_EQ(j["mobileNumber"], "");
  EXPECT_EQ(j["deviceToken"], "");
  EXPECT_EQ(j["deviceType"], "ios");
  EXPECT_EQ(j["deviceOsVersion"], "12.5");
  // The mode is 0 with isExport true. The next test passes false and gets 1.
  EXPECT_EQ(j["mode"], 0);
  EXPECT_EQ(j["userIdentifier"], "alice");
  EXPECT_EQ(j["voipDeviceToken"], "voip");
  EXPECT_EQ(j["forceRegister"], true);
  // An empty user type is written as null, but its key remains, which keeps the count at twelve.
  EXPECT_TRUE(j["userType"].is_null());
  // No push server type was passed, so this is the fallback.
  EXPECT_EQ(j["pushServerType"], "apns");
  EXPECT_EQ(j["metaData"], Json::parse(R"({"a":"3","b":"2"})"));
  const std::string id = j["deviceId"];
  EXPECT_EQ(id.size(), 8u);
  EXPECT_EQ(id.find('-'), std::string::npos);
  platform::setOperatingSystemVersion(std::nullopt);
  EXPECT_FALSE(platform::operatingSystemVersion().empty());
}

TEST_F(RequestPartsTest, RegisterDetailVariants) {
  QorDefaults::setIsMobileNumberLogin(true);
  auto j = Json::parse(RegisterDetail::make("919", "tok", "v", false, false, std::string("pro"), std::vector<MetaData>{},
                                            PushServerType::firebase).toJson().dump());
  EXPECT_EQ(j["mobileNumber"], "919");
  EXPECT_EQ(j["mode"], 1);
  EXPECT_EQ(j["userType"], "pro");
  EXPECT_EQ(j["pushServerType"], "fcm");
  // An empty metadata list becomes an empty object, while an absent list becomes null further
  // down.
  EXPECT_EQ(j["metaData"], Json::object());
  j = Json::parse(RegisterDetail::make("x", "t", "v", false, false, std::nullopt, std::nullopt,
                                       PushServerType::applePushService).toJson().dump());
  EXPECT_TRUE(j["metaData"].is_null());
  EXPECT_EQ(j["pushServerType"], "apns");
  // Reading needs every key with a value: null optionals fail, a full record reads back.
  EXPECT_FALSE(RegisterDetail::fromJson(j).has_value());
  // Filling just the two null fields makes the same record readable, so the nulls were what made
  // the first read fail.
  j["userType"] = "u";
  j["metaData"] = Json::object();
  const auto back = RegisterDetail::fromJson(j);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->userIdentifier, "x");

  // With no vendor identifier the record must still get an eight-character device id. The switch
  // is turned off before the check so that it does not reach later tests.
  platform::VendorIdentifier::setAbsentForTesting(true);
  const auto d = RegisterDetail::make("x", "t", "v", false, false, std::nullopt, std::nullopt, std::nullopt);
  platform::VendorIdentifier::setAbsentForTesting(false);
  EXPECT_EQ(d.deviceId.size(), 8u);
}

TEST_F(RequestPartsTest, PushServerTypeRawValues) {
  EXPECT_EQ(toRaw(PushServerType::firebase), "fcm");
  EXPECT_EQ(toRaw(PushServerType::applePushService), "apns");
  EXPECT_EQ(fromRaw<PushServerType>("fcm"), PushServerType::firebase);
  // Raw values match by exact case, and an unknown one gives no value instead of a default.
  EXPECT_EQ(fromRaw<PushServerType>("APNS"), std::nullopt);
}

TEST_F(RequestPartsTest, QueryValuesCannotAddItems) {
  // The URL's old query and fragment are dropped. A key without a value is written without "=",
  // and the reserved characters in the name are escaped, so "&" cannot start a new item. The é
  // becomes its two UTF-8 bytes, %C3%A9, while "~" stays as it is.
  EXPECT_EQ(withQuery("https://h/contacts/userList?old=1#f", {{"metadataKey", std::nullopt},
                                                               {"page", "2"},
                                                               {"name", "a&b=c d/é~"}}),
            "https://h/contacts/userList?metadataKey&page=2&name=a%26b%3Dc%20d%2F%C3%A9~");
}

TEST_F(RequestPartsTest, BaseUrlRule) {
  // Plain http is accepted for loopback hosts, with or without a port; other hosts need https. The
  // last case starts with the loopback digits but names another host, so comparing a prefix would
  // wrongly accept it.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://rest.example/", true},   {"http://127.0.0.1:8080/", true}, {"http://localhost/", true},
      {"http://[::1]:9/", true},         {"http://rest.example/", false},  {"ftp://rest.example/", false},
      {"rest.example/", false},          {"", false},                      {"http://127.0.0.1.evil.test/", false},
  };
  for (const auto& [url, accepted] : cases) EXPECT_EQ(isAcceptedRestUrl(url), accepted) << url;
}

TEST_F(RequestPartsTest, LastMessageDateTimeIsTheDecimalTruncated) {
  // The whole text must be a number, so "12x" gives none, and "10.05" loses its fraction to become
  // 10. Zero counts as no value, not as time 0.
  const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
      {"0", std::nullopt}, {"12.0", 12}, {"10.05", 10}, {"1700000000123456", 1700000000123456},
      {"abc", std::nullopt}, {"", std::nullopt}, {"12x", std::nullopt}, {"nan", std::nullopt},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(lastMessageDateTime(text), value) << text;
}

TEST_F(RequestPartsTest, ForwardedCopyHasItsOwnIdAndMediaPart) {
  ChatMessage m;
  m.messageId = "src";
  // A non-zero time lets the check below show that the copy starts again at 0.
  m.audioTrackTime = 3.5f;
  m.mediaChatMessage = std::make_shared<MediaChatMessage>();
  m.mediaChatMessage->mediaFileUrl = "token.jpg";
  const auto a = QorForwardManager::forwardedCopy(m, "bob@chat.example");
  const auto b = QorForwardManager::forwardedCopy(m, "bob@chat.example");
  EXPECT_NE(a.messageId, b.messageId);
  EXPECT_EQ(a.messageId.size(), 32u);
  EXPECT_EQ(a.messageId.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(a.chatUserJid, "bob@chat.example");
  EXPECT_EQ(a.audioTrackTime, 0.0f);
  ASSERT_NE(a.mediaChatMessage, nullptr);
  // The media part must be a new object. With a shared pointer, a change to the copy's media would
  // also change the source message.
  EXPECT_NE(a.mediaChatMessage.get(), m.mediaChatMessage.get());
  EXPECT_EQ(a.mediaChatMessage->mediaFileUrl, "token.jpg");
  ChatMessage plain;
  // A source without media still gives a copy with a media part, so callers can use the pointer.
  EXPECT_NE(QorForwardManager::forwardedCopy(plain, "x@y").mediaChatMessage, nullptr);
}

}  // namespace

namespace {

TEST(LoginDataTest, CodingAndRounding) {
  using namespace quorvane;
  EXPECT_EQ(nlohmann::json::parse(*encodeJson(LoginData())), nlohmann::json::parse(R"({"password":"","currentTimestamp":0})"));
  // An absent password is written as null, and decoding refuses that text. The default record
  // differs: its password is an empty string.
  LoginData absent;
  absent.password.reset();
  const auto text = encodeJson(absent);
  EXPECT_TRUE(nlohmann::json::parse(*text)["password"].is_null());
  EXPECT_FALSE(decodeJson<LoginData>(*text).has_value());
  const auto back = decodeJson<LoginData>(R"({"password":"pw","currentTimestamp":1700000000000})");
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->password, "pw");
  EXPECT_EQ(roundedMilliseconds(123.5), 124);
  EXPECT_EQ(roundedMilliseconds(123.4), 123);
}

}  // namespace
