/*
 * Takes chat messages and their contact, location, media and reply parts through JSON in both
 * directions. Most tests encode a default record, change or remove one key in the result and
 * decode it again, so that a failure can be traced to that change. Together they fix which keys
 * are required, which stay absent, and how an error in a nested part fails the whole message.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "quorvane/chat_message.h"

using namespace quorvane;
using nlohmann::json;

namespace {

json encoded(const auto& record) {
  auto text = encodeJson(record);
  EXPECT_TRUE(text.has_value());
  // EXPECT does not stop the test, so a failed encode falls back to the text null, which still
  // parses; the caller then goes on with a JSON null.
  return json::parse(text.value_or("null"));
}

template <class T>
std::optional<T> decoded(const json& j, JsonDecodeError* err = nullptr) {
  return decodeJson<T>(j.dump(), err);
}

}  // namespace

TEST(ChatMessageJson, NewRecordWritesItsDefaults) {
  const ChatMessage m;
  const json j = encoded(m);
  // These are the 24 keys written without the four optional parts, which start out null and are
  // left out.
  EXPECT_EQ(j.size(), 24u);
  for (const char* key : {"contactChatMessage", "locationChatMessage", "mediaChatMessage", "replyParentChatMessage"})
    EXPECT_FALSE(j.contains(key)) << key;
  EXPECT_EQ(j["isMessageSentByMe"], true);
  EXPECT_EQ(j["messageStatus"], 1);
  EXPECT_EQ(j["messageType"], "text");
  EXPECT_EQ(j["messageChatType"], "singlechat");
  EXPECT_EQ(j["audioStatus"], "stoped");
  EXPECT_EQ(j["audioTrackTime"], 0);
  EXPECT_EQ(j["isRetryButtonDisabled"], false);
  EXPECT_EQ(j["isDeletedUser"], false);
  EXPECT_EQ(j["mentionedUsersIds"], json::array());
  // Values of this size are far below 2^53, so a double holds them exactly and the remainder test
  // is reliable: 1700000000123000 gives 0, while 1700000000123456 would give 456.
  const double t = j["messageSentTime"].get<double>();
  EXPECT_GT(t, 1.6e15);
  EXPECT_EQ(std::fmod(t, 1000.0), 0.0);
}

TEST(ChatMessageJson, RoundTripKeepsEveryField) {
  ChatMessage m;
  m.messageId = "abc";
  // The text mixes a plain slash, a backslash before a slash, quotes, a line feed and a non-ASCII
  // letter. Blindly replacing "\/" with "/" in the encoded text would damage the second of these.
  m.messageTextContent = "a/b \\/ \"q\" \n é";
  m.messageType = MessageType::document;
  m.messageStatus = MessageStatus::received;
  m.messageChatType = ChatType::groupChat;
  m.isCarbonMessage = true;
  m.mentionedUsersIds = {"u1", "u2"};
  // 1.5 and the -12.5 below have exact binary forms, so they can be compared without a tolerance.
  m.audioTrackTime = 1.5f;
  m.mediaChatMessage = std::make_shared<MediaChatMessage>();
  m.mediaChatMessage->mediaFileSize = 2147483647;
  m.mediaChatMessage->mediaDownloadStatus = MediaDownloadStatus::failed;
  m.replyParentChatMessage = std::make_shared<ReplyParentChatMessage>();
  m.replyParentChatMessage->locationChatMessage = std::make_shared<LocationChatMessage>();
  m.replyParentChatMessage->locationChatMessage->latitude = -12.5;

  const auto text = encodeJson(m);
  ASSERT_TRUE(text);
  // "/" is written as it is; a backslash before a slash is the escaped backslash and survives.
  EXPECT_NE(text->find(R"(a/b \\/ )"), std::string::npos);
  auto back = decodeJson<ChatMessage>(*text);
  ASSERT_TRUE(back);
  // Equal text on the second encoding covers the fields that have no check of their own below.
  EXPECT_EQ(encodeJson(*back), text);
  EXPECT_EQ(back->messageTextContent, m.messageTextContent);
  EXPECT_EQ(back->messageType, MessageType::document);
  EXPECT_EQ(back->replyParentChatMessage->locationChatMessage->latitude, -12.5);
  EXPECT_NE(back->mediaChatMessage, m.mediaChatMessage);  // a new object, not the same part
}

TEST(ChatMessageJson, HostOnlyOptionalsStayAbsentAfterDecoding) {
  json j = encoded(ChatMessage{});
  // A new record has these fields set to 0 and false, but decoding must not fill them in again: a
  // missing key or a null stays absent and is not written later.
  j.erase("audioTrackTime");
  j.erase("isRetryButtonDisabled");
  j["isDeletedUser"] = nullptr;
  j["extra"] = 1;
  auto m = decoded<ChatMessage>(j);
  ASSERT_TRUE(m);
  EXPECT_FALSE(m->audioTrackTime);
  EXPECT_FALSE(m->isRetryButtonDisabled);
  EXPECT_FALSE(m->isDeletedUser);
  const json again = encoded(*m);
  EXPECT_FALSE(again.contains("audioTrackTime"));
  EXPECT_FALSE(again.contains("isDeletedUser"));
}

TEST(ChatMessageJson, DecodingFailures) {
  const json base = encoded(ChatMessage{});
  json media = encoded(MediaChatMessage{});
  media.erase("audioType");
  struct Case {
    const char* name;
    json patch;
    std::vector<std::string> erase;
    std::string key;
  };
  // Each case breaks one thing in a valid record and names the path to be reported. 4294967297 is
  // 2^32 + 1, which would turn into the valid status 1 if cut to 32 bits. The word document is
  // refused because the stored text of that type differs from its name in the code.
  const Case cases[] = {
      {"no mentionedUsersIds", json::object(), {"mentionedUsersIds"}, "mentionedUsersIds"},
      {"null translated text", {{"translatedMessageTextContent", nullptr}}, {}, "translatedMessageTextContent"},
      {"status 7", {{"messageStatus", 7}}, {}, "messageStatus"},
      {"status 2^32+1", {{"messageStatus", 4294967297LL}}, {}, "messageStatus"},
      {"status as text", {{"messageStatus", "1"}}, {}, "messageStatus"},
      {"document raw", {{"messageType", "document"}}, {}, "messageType"},
      {"number for bool", {{"isMessageStarred", 1}}, {}, "isMessageStarred"},
      {"text for time", {{"messageSentTime", "1"}}, {}, "messageSentTime"},
      {"media lacks audioType", {{"mediaChatMessage", media}}, {}, "mediaChatMessage.audioType"},
      {"mention not text", {{"mentionedUsersIds", {"a", 1}}}, {}, "mentionedUsersIds[1]"},
  };
  for (const auto& c : cases) {
    json j = base;
    // The update replaces whole top-level values and does not merge nested objects, so the media
    // object must be complete apart from its audioType.
    j.update(c.patch);
    for (const auto& k : c.erase) j.erase(k);
    JsonDecodeError err;
    EXPECT_FALSE(decoded<ChatMessage>(j, &err)) << c.name;
    EXPECT_EQ(err.key, c.key) << c.name;
  }
  EXPECT_FALSE(decodeJson<ChatMessage>("[]"));
  EXPECT_FALSE(decodeJson<ChatMessage>("{"));
}

TEST(ChatMessageParts, MediaDefaultsAndRanges) {
  const json j = encoded(MediaChatMessage{});
  EXPECT_EQ(j.size(), 15u);
  EXPECT_EQ(j["messageType"], "image");
  EXPECT_EQ(j["audioType"], "file");
  EXPECT_EQ(j["mediaUploadStatus"], 0);
  EXPECT_EQ(j["mediaDownloadStatus"], 4);
  EXPECT_EQ(j["mediaFileUrl"], "");

  struct Case {
    json value;
    bool ok;
  };
  const Case sizes[] = {{2147483647, true}, {2147483648LL, false}, {-2147483648LL, true},
                        {-2147483649LL, false}, {12.0, true}, {12.5, false}, {"12", false}};
  for (const auto& c : sizes) {
    json m = j;
    m["mediaFileSize"] = c.value;
    EXPECT_EQ(decoded<MediaChatMessage>(m).has_value(), c.ok) << c.value;
  }
  json m = j;
  // The value 4 is valid for mediaDownloadStatus, where it is the default, but not for
  // mediaUploadStatus; the two have separate ranges.
  m["mediaUploadStatus"] = 4;
  EXPECT_FALSE(decoded<MediaChatMessage>(m));
}

TEST(ChatMessageParts, ReplyParentAndContact) {
  const json r = encoded(ReplyParentChatMessage{});
  EXPECT_EQ(r.size(), 12u);
  EXPECT_EQ(r["isDeletedUser"], false);
  EXPECT_EQ(r["isMessageSentByMe"], true);
  EXPECT_EQ(r["messageChatType"], "singlechat");

  json withBadMedia = r;
  json media = encoded(MediaChatMessage{});
  media.erase("audioType");
  // The media part may be missing, but once present it must be valid; a broken one is not treated
  // as absent.
  withBadMedia["mediaChatMessage"] = media;
  EXPECT_FALSE(decoded<ReplyParentChatMessage>(withBadMedia));
  json noDeleted = r;
  noDeleted.erase("isDeletedUser");
  EXPECT_FALSE(decoded<ReplyParentChatMessage>(noDeleted)->isDeletedUser);

  ContactChatMessage c;
  // The two lists are independent: three phone numbers with an empty isChatUser decode as they
  // are, so code that pairs them by position must check both lengths.
  c.contactPhoneNumbers = {"1", "2", "3"};
  auto back = decoded<ContactChatMessage>(encoded(c));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->contactPhoneNumbers.size(), 3u);
  EXPECT_TRUE(back->isChatUser.empty());

  json loc = encoded(LocationChatMessage{});
  loc["latitude"] = "1.5";
  EXPECT_FALSE(decoded<LocationChatMessage>(loc));
  // Starting over removes the text latitude, which leaves the missing mapLocationUrl as the only
  // cause of failure.
  loc = encoded(LocationChatMessage{});
  loc.erase("mapLocationUrl");
  EXPECT_FALSE(decoded<LocationChatMessage>(loc));
}

TEST(ChatMessageParts, NonFiniteCoordinateCannotBeWritten) {
  LocationChatMessage l;
  l.latitude = std::nan("");
  EXPECT_FALSE(encodeJson(l));
  ChatMessage m;
  // The NaN now sits one level down, and the outer message must fail as well, not go out with null
  // in its place.
  m.locationChatMessage = std::make_shared<LocationChatMessage>(l);
  EXPECT_FALSE(encodeJson(m));
}
