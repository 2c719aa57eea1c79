/*
 * Checks how chat lists and message history sent by the server are turned into records. Tests
 * start from a smallest or full JSON sample, change one thing and look only at whether decoding
 * still succeeds, so the change alone decides the result. A single record is strict: one bad
 * required or wrongly typed key fails it whole. The page decoders on top are lenient: they skip
 * elements that fail and return an empty list when the answer itself has the wrong shape. Incoming
 * keys may be in snake case, while records are written back with camel-case keys.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "quorvane/server_chat_records.h"

using namespace quorvane;
using nlohmann::json;

namespace {

// Just enough keys for a ChatList to be read. The tests add, replace or erase one key on a copy,
// so keep this sample free of optional ones.
json minimalChatList() {
  return {{"message_id", "m1"},         {"message_type", "text"},        {"participant", "p@x"},
          {"participant_image", "pi"},  {"participant_name", "pn"},      {"participant_thumb_image", "pt"},
          {"sent_time", "1700000000"},  {"to_user", "t@x"},              {"to_user_image", "ti"},
          {"to_user_name", "tn"}};
}

// A complete media object. Removing web_width alone is enough to have it refused, and the numbers
// for is_downloaded and is_uploading differ so that a mix-up between them would show.
json fullMedia() {
  return {{"android_height", 320}, {"android_width", 250}, {"audio_type", "file"},   {"caption", "c"},
          {"duration", 7},         {"file_key", "k"},      {"file_name", "f.jpg"},   {"file_size", 100},
          {"file_url", "u"},       {"is_downloaded", 1},   {"is_uploading", 2},      {"local_path", "lp"},
          {"msg_id", "m1"},        {"original_height", 9}, {"original_width", 8},    {"thumb_image", "th"},
          {"web_height", 338},     {"web_width", 330}};
}

}  // namespace

TEST(SnakeCaseKeys, Conversion) {
  // Read through a record so that the internal conversion is what is tested.
  struct Case {
    const char* key;
    bool fillsMessageId;
  };
  // message_id becomes messageId, which is the key the record looks for. Upper case is lowered
  // first, and a doubled underscore in the middle counts as one. messageID has no underscore, so
  // it is not converted and does not match. A leading or trailing underscore is not simply
  // dropped, or those two rows would fill the field as well.
  const Case cases[] = {{"message_id", true},   {"messageId", true},   {"messageID", false},
                        {"MESSAGE_ID", true},   {"message__id", true}, {"_message_id", false},
                        {"message_id_", false}, {"message", false}};
  for (const auto& c : cases) {
    json j = minimalChatList();
    // The original key goes first, so only the spelling under test can supply the required id.
    j.erase("message_id");
    j[c.key] = "m1";
    EXPECT_EQ(decodeJson<ChatList>(j.dump()).has_value(), c.fillsMessageId) << c.key;
  }
}

TEST(ChatListRecord, MinimalElementAndFailures) {
  auto cl = decodeJson<ChatList>(minimalChatList().dump());
  ASSERT_TRUE(cl);
  EXPECT_EQ(cl->messageID, "m1");
  EXPECT_EQ(cl->participantThumbImage, "pt");
  EXPECT_FALSE(cl->unread);
  EXPECT_FALSE(cl->media);
  EXPECT_FALSE(cl->deliveryStatus);
  EXPECT_FALSE(cl->toUserThumbImage);

  struct Case {
    const char* name;
    json patch;
    bool ok;
  };
  json mediaNoWidth = fullMedia();
  mediaNoWidth.erase("web_width");
  // Null counts as absent for an optional key but fails a required one such as to_user. Delivery
  // code 3 is refused although 4 is accepted, so the codes must be matched one by one and not by
  // range. Coordinates come as texts here, unlike the numbers in the send-parameter records.
  const Case cases[] = {
      {"delivery 3", {{"delivery_status", 3}}, false},
      {"delivery null", {{"delivery_status", nullptr}}, true},
      {"delivery 4", {{"delivery_status", 4}}, true},
      {"unread text", {{"unread", "2"}}, false},
      {"unread fraction", {{"unread", 2.5}}, false},
      {"media lacks web_width", {{"media", mediaNoWidth}}, false},
      {"full media", {{"media", fullMedia()}}, true},
      {"required null", {{"to_user", nullptr}}, false},
      {"contact with numbers", {{"contact", {{"phone_number", {"1", "2"}}}}}, true},
      {"contact number list of ints", {{"contact", {{"phone_number", {1}}}}}, false},
      {"location as texts", {{"location", {{"latitude", "1.5"}, {"longitude", "2"}}}}, true},
      {"mentions", {{"mentioned_users_ids", {"a"}}}, true},
      {"mentions text", {{"mentioned_users_ids", "a"}}, false},
  };
  for (const auto& c : cases) {
    json j = minimalChatList();
    // update replaces whole top-level keys and leaves the others, so each case differs from the
    // smallest sample by its patch alone.
    j.update(c.patch);
    EXPECT_EQ(decodeJson<ChatList>(j.dump()).has_value(), c.ok) << c.name;
  }
}

TEST(ChatListRecord, WritesRecordKeysAndConvertsParts) {
  json j = minimalChatList();
  j["media"] = fullMedia();
  j["contact"] = {{"name", "Ravi"}};
  auto cl = decodeJson<ChatList>(j.dump());
  ASSERT_TRUE(cl);
  const json out = json::parse(*encodeJson(*cl));
  EXPECT_EQ(out["messageId"], "m1");
  EXPECT_FALSE(out.contains("unread"));
  EXPECT_EQ(out["media"]["fileUrl"], "u");
  // The written camel-case form must be readable too: keys without underscores pass through the
  // conversion unchanged.
  EXPECT_EQ(decodeJson<ChatList>(out.dump())->media->msgID, "m1");

  // The converted Media takes its id from the message id. Its type and its three status fields
  // start out blank or zero and are not derived from the element: mediaUploadStatus is 0 even
  // though is_uploading was 2.
  const Media m = cl->media->toMedia();
  EXPECT_EQ(m.mid, "m1");
  EXPECT_EQ(m.file_type, "");
  EXPECT_EQ(m.mediaDownloadStatus, 0);
  EXPECT_EQ(m.mediaUploadStatus, 0);
  EXPECT_EQ(m.progressStatus, 0);
  EXPECT_EQ(m.is_downloaded, 1);
  EXPECT_EQ(m.file_size, 100);
  ChatMedia huge = *cl->media;
  // The target field holds at most 2147483647, so 2^40 is capped there. A plain cast to 32 bits
  // would keep only the low bits and give 0. The LL suffix is needed because shifting an int by 40
  // is undefined.
  huge.fileSize = 1LL << 40;
  EXPECT_EQ(huge.toMedia().file_size, 2147483647);

  // An empty contact gives empty texts and no phone numbers, but active_status still holds one
  // entry, an empty text.
  const ContactModel c = ChatContact{}.toContactModel();
  EXPECT_EQ(c.mid, "");
  EXPECT_EQ(c.name, "");
  EXPECT_TRUE(c.phone_number.empty());
  EXPECT_EQ(c.active_status, std::vector<std::string>{""});
}

TEST(HistoryRecord, DeliveryInfoIsRequired) {
  struct Case {
    const char* name;
    json element;
    bool ok;
  };
  const json delivered = {{"userid", "u"}, {"username", "n"}, {"image", "i"}, {"thumb_image", "t"},
                          {"timestamp", "1"}, {"epoch_timestamp", 1}};
  json wrongTimestamp = delivered;
  wrongTimestamp["timestamp"] = 1;
  // user_id is converted to userId, which is not the all-lower-case userid that the entry
  // requires, so this form must fail.
  json snakeUser = delivered;
  snakeUser.erase("userid");
  snakeUser["user_id"] = "u";
  // Only the delivery info is required, under either spelling, and null does not satisfy it. The
  // triple braces build a list holding one object; each such entry needs both delivered and read,
  // though either list may be empty.
  const Case cases[] = {
      {"only info", {{"deliveryAndReadInfo", json::array()}}, true},
      {"no info", {{"message_id", "m"}}, false},
      {"info null", {{"delivery_and_read_info", nullptr}}, false},
      {"snake info", {{"delivery_and_read_info", {{{"delivered", json::array()}, {"read", json::array()}}}}}, true},
      {"entry lacks read", {{"deliveryAndReadInfo", {{{"delivered", json::array()}}}}}, false},
      {"full delivered", {{"deliveryAndReadInfo", {{{"delivered", {delivered}}, {"read", {delivered}}}}}}, true},
      {"timestamp number", {{"deliveryAndReadInfo", {{{"delivered", {wrongTimestamp}}, {"read", json::array()}}}}}, false},
      {"user_id", {{"deliveryAndReadInfo", {{{"delivered", {snakeUser}}, {"read", json::array()}}}}}, false},
      {"notification 6", {{"deliveryAndReadInfo", json::array()}, {"message_notification", 6}}, false},
      {"notification null", {{"deliveryAndReadInfo", json::array()}, {"message_notification", nullptr}}, true},
      {"delivery 3", {{"deliveryAndReadInfo", json::array()}, {"delivery_status", 3}}, false},
      {"starred text", {{"deliveryAndReadInfo", json::array()}, {"starred_status", "1"}}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(decodeJson<HistoryChatMessage>(c.element.dump()).has_value(), c.ok) << c.name;

  // file_id converts to fileId, which is not fileID, so "a" is ignored and "b" is stored. With
  // file_id alone the field stays empty and the decode still succeeds.
  auto h = decodeJson<HistoryChatMessage>(R"({"deliveryAndReadInfo":[],"file_id":"a","fileID":"b","reply_to":"r"})");
  ASSERT_TRUE(h);
  EXPECT_EQ(h->fileID, "b");
  EXPECT_EQ(h->replyTo, "r");
  auto onlySnake = decodeJson<HistoryChatMessage>(R"({"deliveryAndReadInfo":[],"file_id":"a"})");
  EXPECT_FALSE(onlySnake->fileID);
  // The required list is written even when empty; without it the record could not be read back.
  EXPECT_EQ(json::parse(*encodeJson(HistoryChatMessage{})), json({{"deliveryAndReadInfo", json::array()}}));
}

TEST(ServerPages, BadElementsAreDroppedAndTheRestKept) {
  json bad = minimalChatList();
  bad["unread"] = "2";
  json second = minimalChatList();
  second["message_id"] = "m2";
  // Five elements go in: two good ones, one with a text as its unread count, a number and a null.
  // Only m1 and m2 come out, in their original order.
  const json answer = {{"data", {{"chatList", {minimalChatList(), bad, 7, nullptr, second}}}}};
  const auto page = decodeChatListPage(answer.dump());
  ASSERT_EQ(page.size(), 2u);
  EXPECT_EQ(page[0].messageID, "m1");
  EXPECT_EQ(page[1].messageID, "m2");

  const json history = {{"data", {{"chatList", {json{{"deliveryAndReadInfo", json::array()}}, json::object()}}}}};
  EXPECT_EQ(decodeHistoryPage(history.dump()).size(), 1u);
  // Each text breaks at a different depth: nothing at all, a wrong root, missing data, data or
  // chatList of the wrong type, and JSON cut off midway. All give an empty page and no error.
  for (const char* text : {"", "[]", "{}", R"({"data":[]})", R"({"data":{"chatList":{}}})", "{\"data\":"})
    EXPECT_TRUE(decodeChatListPage(text).empty()) << text;
}

TEST(NilOnFailRecord, NeverFails) {
  // The outer decode succeeds although a text is no integer; the failure shows only as an empty
  // wrapped value.
  auto v = decodeJson<NilOnFail<std::int64_t>>(R"("abc")");
  ASSERT_TRUE(v);
  EXPECT_FALSE(v->wrappedValue());
  EXPECT_EQ(decodeJson<NilOnFail<std::int64_t>>("5")->wrappedValue(), 5);
  // Reading and writing are not mirror images. A bare 5 is read, but {"wrappedValue":5} is
  // written, and that object read back gives an empty value because it is not an integer.
  EXPECT_EQ(*encodeJson(NilOnFail<std::int64_t>(5)), R"({"wrappedValue":5})");
  EXPECT_EQ(*encodeJson(NilOnFail<std::int64_t>()), "{}");
  EXPECT_FALSE(decodeJson<NilOnFail<std::int64_t>>(R"({"wrappedValue":5})")->wrappedValue());
}
