// The per-key rules of the two message bodies, checked against tables written from the wire
// format, plus golden bodies per message kind and the cross-read MessageBody -> MessageDetail.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "quorvane/message_body.h"
#include "json_rules.h"

using namespace quorvane;
using nlohmann::json;

using namespace modeltest;

TEST(MessageBodyRules, MessageBody) {
  // In each row the first outcome is for a missing or null key and the second for a wrong type.
  // Only message_type is required; a wrong type in the other four reads as absent instead of
  // failing the body.
  checkRules<MessageBody>(fixture("body_text.json"), MessageBody{},
                          {
                              {"message", Absent::omitted, A, A, 42},
                              {"message_type", Absent::null, F, F, 1},
                              {"replyTo", Absent::omitted, A, A, true},
                              {"nickName", Absent::null, A, A, json::array()},
                              {"mentionedUsersIds", Absent::omitted, A, A, "user1"},
                          });
  // The structured parts are stricter than the texts above: a missing or null location, contact or
  // media is accepted, but a value of another type fails the whole body. Each is checked on the
  // fixture of its own message kind.
  json loc = fixture("body_location.json");
  checkRules<MessageBody>(loc, MessageBody{}, {{"location", Absent::omitted, A, F, "12.97,77.59"}});
  checkRules<MessageBody>(fixture("body_contact.json"), MessageBody{}, {{"contact", Absent::omitted, A, F, 1}});
  checkRules<MessageBody>(fixture("body_image.json"), MessageBody{}, {{"media", Absent::omitted, A, F, json::array()}});
}

TEST(MessageBodyRules, MediaBody) {
  const json full = fixture("body_audio_recorded.json")["media"];
  json withAll = full;
  // Both keys get a text here, so the checks start from a body that has them and then take them
  // away.
  withAll["caption"] = "c";
  withAll["file_key"] = "k";
  // Writing and reading are not symmetric for local_path, webWidth and webHeight: an unset value
  // is left out, yet reading fails without the key. The value 330.5 for webWidth fails because the
  // field takes whole numbers only.
  checkRules<MediaBody>(withAll, MediaBody{},
                        {
                            {"duration", Absent::omitted, A, F, "7000"},
                            {"file_size", Absent::null, F, F, "1"},
                            {"file_key", Absent::omitted, A, F, 1},
                            {"file_url", Absent::null, F, F, 1},
                            {"thumb_image", Absent::null, F, F, false},
                            {"caption", Absent::omitted, A, F, 1},
                            {"fileName", Absent::null, F, F, 1},
                            {"local_path", Absent::omitted, F, F, 1},
                            {"webWidth", Absent::omitted, F, F, 330.5},
                            {"webHeight", Absent::omitted, F, F, "338"},
                            {"androidWidth", Absent::omitted, A, F, "250"},
                            {"androidHeight", Absent::omitted, A, F, true},
                            {"audioType", Absent::omitted, A, F, 1},
                        });
  // The four keys are those with Absent::null above: file_size, file_url, thumb_image and
  // fileName. The count shows that an empty body writes nothing else.
  EXPECT_EQ(encoded(MediaBody{}).size(), 4u);
}

TEST(MessageBodyRules, LocationAndContactBodies) {
  // Coordinates are plain numbers here, so a default record still writes them and a text such as
  // "1.5" is refused. The whole number 2 is accepted as a longitude.
  checkRules<LocationBody>(json{{"latitude", 1.5}, {"longitude", 2}}, LocationBody{},
                           {{"latitude", Absent::notOptional, F, F, "1.5"},
                            {"longitude", Absent::notOptional, F, F, "2"}});
  // The wrong values for the two lists are arrays with one element of the wrong type, so the
  // elements must be checked as well as the container.
  checkRules<ContactBody>(fixture("body_contact.json")["contact"], ContactBody{},
                          {{"name", Absent::notOptional, F, F, 1},
                           {"phone_number", Absent::notOptional, F, F, json::array({1})},
                           {"active_status", Absent::notOptional, F, F, json::array({true})}});
  // A contact without a name is written with an empty text, not null, which keeps the required key
  // readable.
  EXPECT_EQ(encoded(ContactBody(std::nullopt, {}, {}))["name"], "");
}

TEST(MessageBodyRules, MessageDetail) {
  json full = fixture("detail_document_resend.json");
  full["replyTo"] = "r";
  full["mentionedUsersIds"] = {"u"};
  MessageDetail allAbsent;
  // A default detail is not an absent one: its texts start empty and are written as "", its list
  // as [], and its mid is left out. The optionals must be cleared by hand for the Absent::null
  // rows below to hold.
  allAbsent.mid = std::nullopt;
  allAbsent.message = allAbsent.replyTo = allAbsent.nickName = std::nullopt;
  allAbsent.mentionedUsersIds = std::nullopt;
  // A mid of the wrong type fails the whole detail, while message, replyTo, nickName and
  // mentionedUsersIds of the wrong type just read as absent.
  checkRules<MessageDetail>(full, allAbsent,
                            {
                                {"mid", Absent::null, A, F, 12},
                                {"message", Absent::null, A, A, 12},
                                {"message_type", Absent::notOptional, F, F, 12},
                                {"replyTo", Absent::null, A, A, 12},
                                {"nickName", Absent::null, A, A, 12},
                                {"mentionedUsersIds", Absent::null, A, A, "u"},
                                {"media", Absent::omitted, A, F, "m"},
                            });
  checkRules<MessageDetail>(fixture("body_location.json"), allAbsent, {{"location", Absent::omitted, A, F, 1}});
  checkRules<MessageDetail>(fixture("body_contact.json"), allAbsent, {{"contact", Absent::omitted, A, F, 1}});
}

TEST(MessageBodyRules, MediaOfDetail) {
  const json full = fixture("detail_document_resend.json")["media"];
  // Most keys of Media follow one rule, written as null when absent and failing on a wrong type,
  // so the table is built in loops. The text keys get the number 1 as their wrong value and the
  // number keys get the text "1".
  std::vector<KeyRule> rules;
  for (const char* key : {"mid", "file_key", "file_type", "thumb_image", "caption", "local_path", "audioType"})
    rules.push_back({key, Absent::null, A, F, 1});
  for (const char* key : {"duration", "mediaDownloadStatus", "mediaUploadStatus", "progressStatus", "is_downloaded",
                          "webWidth", "webHeight", "androidWidth", "androidHeight"})
    rules.push_back({key, Absent::null, A, F, "1"});
  // These three have no absent state: a default Media writes a value for each, and reading fails
  // without them.
  rules.push_back({"file_size", Absent::notOptional, F, F, "1"});
  rules.push_back({"file_url", Absent::notOptional, F, F, 1});
  rules.push_back({"fileName", Absent::notOptional, F, F, 1});
  checkRules<Media>(full, Media{}, rules);
  // Seven text keys, nine number keys and the three required ones make 19, so a key added to the
  // written form must also get a rule above.
  EXPECT_EQ(encoded(Media{}).size(), 19u);
}

TEST(MessageBodyRules, ContactModelAndLocationMids) {
  // A mid of the wrong type reads as absent here, unlike the mid of MessageDetail. The name is
  // written as null when absent, but null cannot be read back.
  checkRules<ContactModel>(json{{"mid", "m"}, {"name", "n"}, {"phone_number", {"1"}}, {"active_status", {"true"}}},
                           ContactModel{},
                           {{"mid", Absent::null, A, A, 1},
                            {"name", Absent::null, F, F, 1},
                            {"phone_number", Absent::notOptional, F, F, "1"},
                            {"active_status", Absent::notOptional, F, F, "1"}});
  // The numeric mid is dropped and the location still reads, because its coordinates are valid.
  auto loc = decodeJson<Location>(R"({"mid": 7, "latitude": 1, "longitude": 2})");
  ASSERT_TRUE(loc);
  EXPECT_FALSE(loc->mid);
}

TEST(MessageBodyNumbers, IntegerRangesAndWholeness) {
  struct Case {
    json fileSize;
    bool ok;
  };
  // file_size is held to the signed 32-bit range, so 2147483647 reads and 2147483648 does not.
  // Wholeness is judged by value and not by spelling: 5.0 reads, 5.5 does not, and 1e300 is whole
  // but far out of range.
  const Case cases[] = {{2147483647, true},   {2147483648LL, false}, {-2147483648LL, true},
                        {-2147483649LL, false}, {5.0, true},           {5.5, false},
                        {1e300, false},       {"5", false}};
  for (const auto& c : cases) {
    json body = fixture("body_image.json");
    body["media"]["file_size"] = c.fileSize;
    EXPECT_EQ(decodeJson<MessageBody>(body.dump()).has_value(), c.ok) << c.fileSize;
    // The same body goes through both records, since the sending and the reading side must agree
    // on which sizes are valid.
    EXPECT_EQ(decodeJson<MessageDetail>(body.dump()).has_value(), c.ok) << c.fileSize;
  }
  // 64-bit fields: 2^63 - 1 reads, 2^63 does not.
  json media = fixture("detail_document_resend.json")["media"];
  media["webWidth"] = 9223372036854775807LL;
  EXPECT_TRUE(decodeJson<Media>(media.dump()));
  EXPECT_FALSE(decodeJson<Media>(R"({"file_size":1,"file_url":"","fileName":"","webWidth":9223372036854775808})"));
  // 9.3e18 is whole but above 2^63, about 9.22e18, so the range check must also cover numbers
  // spelled with an exponent.
  EXPECT_FALSE(decodeJson<Media>(R"({"file_size":1,"file_url":"","fileName":"","webWidth":9.3e18})"));
  // NaN has no JSON spelling; such text is not JSON.
  EXPECT_FALSE(decodeJson<MessageBody>(R"({"message_type":"location","location":{"latitude":NaN,"longitude":1}})"));
}

TEST(MessageDetailLocation, CoordinatesAsNumbersOrTexts) {
  struct Case {
    const char* json;
    std::optional<std::pair<double, double>> want;
  };
  // Both coordinates must be numbers or both texts; a mix fails, as does a missing or null one. In
  // the text form a value that is not entirely a number becomes 0.0 without failing: "12.97x", "
  // 12.97", "12,97" and "" all give 0.0, while "1e2" gives 100.
  const Case cases[] = {
      {R"({"latitude": 12.97, "longitude": 77.59})", std::pair{12.97, 77.59}},
      {R"({"latitude": "12.97", "longitude": "77.59"})", std::pair{12.97, 77.59}},
      {R"({"latitude": "1e2", "longitude": "-0.5"})", std::pair{100.0, -0.5}},
      {R"({"latitude": 12.97, "longitude": "77.59"})", std::nullopt},
      {R"({"latitude": "12.97", "longitude": 77.59})", std::nullopt},
      {R"({"latitude": "abc", "longitude": "77.59"})", std::pair{0.0, 77.59}},
      {R"({"latitude": " 12.97", "longitude": "77.59"})", std::pair{0.0, 77.59}},
      {R"({"latitude": "12.97x", "longitude": ""})", std::pair{0.0, 0.0}},
      {R"({"latitude": "12,97", "longitude": "7"})", std::pair{0.0, 7.0}},
      {R"({"longitude": "77.59"})", std::nullopt},
      {R"({"latitude": null, "longitude": 1})", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = decodeJson<Location>(c.json);
    // Stopping on a mismatch here means that c.want holds a value whenever got does, so it can be
    // dereferenced below.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.json;
    if (got) {
      EXPECT_DOUBLE_EQ(got->latitude, c.want->first) << c.json;
      EXPECT_DOUBLE_EQ(got->longitude, c.want->second) << c.json;
    }
  }
  // A failing location fails the whole detail.
  EXPECT_FALSE(decodeJson<MessageDetail>(R"({"message_type":"location","location":{"latitude":1,"longitude":"2"}})"));
}

TEST(MessageBodyGolden, SendingSideBodiesPerKind) {
  MessageBody text;
  text.message = "Hi there / all";
  text.message_type = "text";
  text.nickName = "Asha";
  text.replyTo = "4f1c0e9a2b7d4c33a1e0f5b6c7d8e9f0";
  text.mentionedUsersIds = std::vector<std::string>{"user1", "user2"};
  // The comparison is between parsed values, so key order and spacing do not count, but an extra
  // key or a null in place of a left-out key does.
  EXPECT_EQ(encoded(text), fixture("body_text.json"));
  EXPECT_NE(encodeJson(text)->find("Hi there / all"), std::string::npos);  // "/" never escaped

  // duration and audioType stay unset, and the comparison with the fixture then shows that an
  // image body carries neither key.
  MediaBody media;
  media.file_size = 48213;
  media.file_url = "https://media.example.test/files/8c1d.jpg";
  media.thumb_image = "/9j/4AAQSkZJRg==";
  media.fileName = "IMG_0042.jpg";
  media.local_path = "/var/mobile/QorMedia/Image/IMG_0042.jpg";
  media.caption = "At the lake";
  media.file_key = "k3yk3yk3yk3yk3yk3yk3yk3yk3yk3yk3";
  media.webWidth = 330;
  media.webHeight = 338;
  media.androidWidth = 250;
  media.androidHeight = 320;
  MessageBody image;
  image.message_type = "image";
  image.nickName = "Asha";
  image.replyTo = "9a8b7c6d5e4f40312233445566778899";
  image.media = media;
  EXPECT_EQ(encoded(image), fixture("body_image.json"));

  MessageBody location;
  location.message_type = "location";
  location.nickName = "Asha";
  location.location = LocationBody(12.97, 77.59);
  EXPECT_EQ(encoded(location), fixture("body_location.json"));

  MessageBody contact;
  contact.message_type = "contact";
  contact.nickName = "Asha";
  contact.contact = ContactBody("Ravi", {"+919876543210", "+14155550100"}, {"1", "0"});
  EXPECT_EQ(encoded(contact), fixture("body_contact.json"));

  // One NaN in the nested location makes encoding the whole body return no text at all, so callers
  // must check the result before using it.
  MessageBody bad = location;
  bad.location->latitude = std::nan("");
  EXPECT_FALSE(encodeJson(bad));
}

TEST(MessageBodyGolden, EveryFixtureRoundTripsThroughItsOwnRecord) {
  // Whole documents are compared after the round trip, so a field that reads correctly but is
  // written as null where the fixture omits it would fail.
  for (const char* name : {"body_text.json", "body_image.json", "body_audio_recorded.json", "body_location.json",
                           "body_contact.json"}) {
    auto body = decodeJson<MessageBody>(fixture(name).dump());
    ASSERT_TRUE(body) << name;
    EXPECT_EQ(encoded(*body), fixture(name)) << name;
  }
  auto detail = decodeJson<MessageDetail>(fixture("detail_document_resend.json").dump());
  ASSERT_TRUE(detail);
  EXPECT_EQ(encoded(*detail), fixture("detail_document_resend.json"));
}

TEST(MessageBodyCrossRead, WhatMessageBodyWritesMessageDetailReads) {
  auto image = decodeJson<MessageDetail>(fixture("body_image.json").dump());
  ASSERT_TRUE(image);
  // MessageBody has no mid to write, so the detail reads it as nullopt, which differs from the
  // empty text of a default detail.
  EXPECT_FALSE(image->mid);
  EXPECT_EQ(image->message_type, "image");
  EXPECT_FALSE(image->message);
  EXPECT_EQ(image->replyTo, "9a8b7c6d5e4f40312233445566778899");
  ASSERT_TRUE(image->media);
  EXPECT_EQ(image->media->file_size, 48213);
  EXPECT_EQ(image->media->caption, "At the lake");
  // The fields from here on are not in the image body. They read as nullopt and not as zero, so a
  // reader can tell an unset status from a status whose raw value is 0.
  EXPECT_FALSE(image->media->file_type);
  EXPECT_FALSE(image->media->mediaDownloadStatus);
  EXPECT_FALSE(image->media->mediaUploadStatus);
  EXPECT_FALSE(image->media->progressStatus);
  EXPECT_FALSE(image->media->is_downloaded);
  EXPECT_FALSE(image->media->duration);

  auto audio = decodeJson<MessageDetail>(fixture("body_audio_recorded.json").dump());
  ASSERT_TRUE(audio);
  EXPECT_EQ(audio->media->audioType, "recording");
  EXPECT_EQ(audio->media->duration, 7000);

  auto contact = decodeJson<MessageDetail>(fixture("body_contact.json").dump());
  ASSERT_TRUE(contact);
  EXPECT_EQ(contact->contact->name, "Ravi");
  // The outer parentheses are needed because the preprocessor would otherwise split the macro
  // arguments at the comma inside the braces.
  EXPECT_EQ(contact->contact->active_status, (std::vector<std::string>{"1", "0"}));
  EXPECT_FALSE(contact->contact->mid);

  auto text = decodeJson<MessageDetail>(fixture("body_text.json").dump());
  ASSERT_TRUE(text);
  EXPECT_EQ(text->mentionedUsersIds, (std::vector<std::string>{"user1", "user2"}));

  // A MediaBody without local_path or the web sizes cannot be read back by itself, but is read
  // as a detail; one with file_size null is read by neither.
  MessageBody noPath;
  // Only the four keys required by both records are filled in. Encoding leaves local_path and the
  // web sizes out, which MediaBody refuses on reading and Media accepts.
  noPath.message_type = "video";
  noPath.media = MediaBody{};
  noPath.media->file_size = 1;
  noPath.media->file_url = "u";
  noPath.media->thumb_image = "t";
  noPath.media->fileName = "f";
  EXPECT_FALSE(decodeJson<MessageBody>(*encodeJson(noPath)));
  EXPECT_TRUE(decodeJson<MessageDetail>(*encodeJson(noPath)));
  // An unset file_size is written as null, and Media requires a number there, so the detail now
  // fails too.
  noPath.media->file_size = std::nullopt;
  EXPECT_FALSE(decodeJson<MessageDetail>(*encodeJson(noPath)));
}

// Whatever "mid" a body carries, what the detail writes reads back and writes again the same: the
// empty text, which the writer leaves out, reads as no id.
TEST(MessageDetailRoundTrip, EveryMidWritesTheSameTwice) {
  struct Case {
    const char* body;
    std::optional<std::string> mid;
  } cases[] = {
      {R"({"message_type": "text"})", std::nullopt},
      {R"({"message_type": "text", "mid": null})", std::nullopt},
      {R"({"message_type": "text", "mid": ""})", std::nullopt},
      {R"({"message_type": "text", "mid": "m1"})", "m1"},
      {R"({"message_type": "text", "mid": " "})", " "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto first = decodeJson<MessageDetail>(c.body);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->mid, c.mid);
    auto written = encodeJson(*first);
    ASSERT_TRUE(written);
    auto again = decodeJson<MessageDetail>(*written);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->mid, c.mid);
    // For "mid": "" the first read gives nullopt, which is written as null and reads as nullopt
    // again. Had the empty text been kept, the first writing would omit the key and the second
    // would write null, so the two texts would differ.
    EXPECT_EQ(encodeJson(*again), written);
  }
}

TEST(MessageDetailDefaults, WritesEmptyTextsAndNoMid) {
  // Five keys are written: the mid is left out because it is empty, and media, location and
  // contact because they are unset.
  const json j = encoded(MessageDetail{});
  EXPECT_EQ(j, json({{"message", ""}, {"message_type", ""}, {"replyTo", ""}, {"nickName", ""},
                     {"mentionedUsersIds", json::array()}}));
  MessageDetail d;
  d.mid = std::nullopt;
  EXPECT_TRUE(encoded(d)["mid"].is_null());
  // is_uploading is never written and ignored on reading.
  Media m("id", 1, 2, "k", "t", "u", "th", "c", "f", "p", 4, 0, 0, 1, 4, 330, 338, 250, 320, "file");
  const json mj = encoded(m);
  EXPECT_FALSE(mj.contains("is_uploading"));
  json withUploading = mj;
  // A text is put in on purpose: if the reader looked at this key at all, the value could make it
  // fail or show up in the second writing.
  withUploading["is_uploading"] = "anything";
  EXPECT_EQ(encoded(*decodeJson<Media>(withUploading.dump())), mj);
}
