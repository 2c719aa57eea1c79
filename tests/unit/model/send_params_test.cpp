// Send-parameter records: their JSON rules (optional keys left out, never null), constructors
// that store what they are given, the media and link records, and the result-dictionary accessors.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "json_rules.h"
#include "quorvane/result.h"
#include "quorvane/send_params.h"

using namespace quorvane;
using namespace modeltest;

namespace {

// Sets each optional part at once, location and contact included although the kind is document, so
// one record yields every key for KeyRules and PartsNestAndFailTheWhole. In the FileMessageParams
// call the URL comes before the file name; both are texts, so a swap would compile. 2048 is the
// size, 0 the duration, and the empty text after them the thumbnail.
FileMessage fullFileMessage() {
  return FileMessage("user2@chat.example", MessageType::document, LocationMessageParams(12.9716, 77.5946),
                     ContactMessageParams("Ravi", {"+919876543210"}),
                     FileMessageParams("file:///data/QorMedia/Document/a.pdf", "a.pdf", "the plan", 2048, 0,
                                       "", "Kx9pQ2rT7vW1yZ3bN5mC8dF0hJ4lS6uA"),
                     "m1", std::vector<std::string>{"u1"});
}

}  // namespace

TEST(SendParamsJson, DefaultRecordsWriteOnlyTheirRequiredKeys) {
  // The message text is not optional, so even an untouched record writes it, as an empty text.
  EXPECT_EQ(encoded(TextMessage()), json({{"messageText", ""}}));
  EXPECT_EQ(encoded(FileMessage()), json::object());
  EXPECT_EQ(encoded(LocationMessageParams()), json::object());
  EXPECT_EQ(encoded(ContactMessageParams()), json::object());
  // Five keys appear with empty or zero values because they are plain fields. The file's name and
  // URL are optional and so stay out.
  EXPECT_EQ(encoded(FileMessageParams()),
            json({{"caption", ""}, {"fileSize", 0}, {"duration", 0}, {"thumbImage", ""}, {"fileKey", ""}}));

  // Read back, an empty FileMessage has no kind at all, not text.
  const auto empty = decodeJson<FileMessage>("{}");
  // ASSERT rather than EXPECT: the next line reaches into the result, which must not happen when
  // the decode gave nothing.
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->messageType);
  const auto onlyText = decodeJson<TextMessage>(R"({"messageText":"hi"})");
  ASSERT_TRUE(onlyText);
  // The ORed presence tests are false only if all three fields are empty, so one line covers them.
  EXPECT_FALSE(onlyText->toId || onlyText->replyMessageId || onlyText->mentionedUsersIds);
}

TEST(SendParamsJson, KeyRules) {
  // Short names for the two ways a key may behave when its field has no value. In each row the
  // last column is a value of another JSON type than the key takes, such as the number 1 for a
  // text or "1.5" for a coordinate.
  const auto N = Absent::notOptional;
  const auto O = Absent::omitted;
  checkRules<TextMessage>(json{{"toId", "u@x"}, {"messageText", "hi"}, {"replyMessageId", "m"},
                               {"mentionedUsersIds", {"a"}}},
                          TextMessage{},
                          {
                              {"toId", O, A, F, 1},
                              {"messageText", N, F, F, json::array()},
                              {"replyMessageId", O, A, F, false},
                              {"mentionedUsersIds", O, A, F, "a,b"},
                          });
  checkRules<LocationMessageParams>(json{{"latitude", 1.5}, {"longitude", -2}}, LocationMessageParams{},
                                    {{"latitude", O, A, F, "1.5"}, {"longitude", O, A, F, true}});
  // The wrong value for numbers is itself a list, but of the integer 91, so the type of the
  // elements is tested and not just that of the container.
  checkRules<ContactMessageParams>(json{{"name", "Ravi"}, {"numbers", {"+91"}}}, ContactMessageParams{},
                                   {{"name", O, A, F, 1}, {"numbers", O, A, F, json::array({91})}});
  // The nested part is taken from the full record, so the tables for FileMessageParams and
  // FileMessage work on the same sample and a new key needs adding in one place.
  const json full = encoded(fullFileMessage());
  checkRules<FileMessageParams>(full["fileMessage"], FileMessageParams{},
                                {
                                    {"fileName", O, A, F, 1},
                                    {"fileUrl", O, A, F, json::object()},
                                    {"caption", N, F, F, 1},
                                    {"fileSize", N, F, F, "2048"},
                                    {"duration", N, F, F, false},
                                    {"thumbImage", N, F, F, 1},
                                    {"fileKey", N, F, F, json::array()},
                                });
  checkRules<FileMessage>(full, FileMessage{},
                          {
                              {"toId", O, A, F, 1},
                              {"messageType", O, A, F, "pdf"},
                              {"replyMessageId", O, A, F, 1},
                              {"mentionedUsersIds", O, A, F, "u1"},
                              {"locationMessage", O, A, F, "12,77"},
                              {"contactMessage", O, A, F, json::array()},
                              {"fileMessage", O, A, F, "a.pdf"},
                          });
}

TEST(SendParamsJson, PartsNestAndFailTheWhole) {
  const json full = encoded(fullFileMessage());
  // The kind document goes out under the text "file", and that text must lead back to
  // MessageType::document below.
  EXPECT_EQ(full["messageType"], "file");
  EXPECT_EQ(full["fileMessage"]["fileUrl"], "file:///data/QorMedia/Document/a.pdf");
  const auto back = decodeJson<FileMessage>(full.dump());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->messageType, MessageType::document);
  EXPECT_EQ(back->contactMessage->numbers->at(0), "+919876543210");
  // Comparing the JSON of both records covers every written field at once; the order of object
  // keys does not count in this comparison.
  EXPECT_EQ(encoded(*back), full);

  // One missing required key, two levels down, makes the whole message unreadable. The error names
  // the place as a dotted path from the root, "fileMessage.caption", not just the last key.
  json noCaption = full;
  noCaption["fileMessage"].erase("caption");
  JsonDecodeError err;
  EXPECT_FALSE(decodeJson<FileMessage>(noCaption.dump(), &err));
  EXPECT_EQ(err.key, "fileMessage.caption");
  json badLatitude = full;
  badLatitude["locationMessage"]["latitude"] = "12.97";
  // The same error object is passed again, so this also shows that a new failure replaces the key
  // left by the one before.
  EXPECT_FALSE(decodeJson<FileMessage>(badLatitude.dump(), &err));
  EXPECT_EQ(err.key, "locationMessage.latitude");

  FileMessage nan = fullFileMessage();
  // JSON has no form for infinity. encodeJson must give no text at all, even though the number
  // sits inside a nested part and the rest of the record could be written.
  nan.fileMessage->fileSize = std::numeric_limits<double>::infinity();
  EXPECT_FALSE(encodeJson(nan));
}

TEST(SendParams, ConstructorsStoreWhatTheyAreGiven) {
  // Each text differs from the others, so two swapped constructor arguments would show. 10.5 and
  // 3.25 are exact in binary, which allows comparing them with plain equality.
  const FileMessageParams p("file:///a.jpg", "a.jpg", "cap", 10.5, 3.25, "thumb", "key");
  EXPECT_EQ(p.fileUrl, "file:///a.jpg");
  EXPECT_EQ(p.fileName, "a.jpg");
  EXPECT_EQ(p.caption, "cap");
  EXPECT_EQ(p.fileSize, 10.5);
  EXPECT_EQ(p.duration, 3.25);
  EXPECT_EQ(p.thumbImage, "thumb");
  EXPECT_EQ(p.fileKey, "key");

  const FileMessage f("to", MessageType::audioRecorded, std::nullopt, std::nullopt, p, std::nullopt, std::nullopt);
  EXPECT_EQ(f.toId, "to");
  EXPECT_EQ(f.messageType, MessageType::audioRecorded);
  EXPECT_FALSE(f.locationMessage || f.contactMessage || f.replyMessageId || f.mentionedUsersIds);
  EXPECT_EQ(f.fileMessage->fileName, "a.jpg");

  // Nothing is trimmed or checked.
  const TextMessage t("  ", "", std::nullopt, std::vector<std::string>{});
  EXPECT_EQ(t.toId, "  ");
  // An empty list that was given is not the same as no list: it counts as present and is written
  // as [], while std::nullopt would leave the key out.
  EXPECT_TRUE(t.mentionedUsersIds && t.mentionedUsersIds->empty());
  EXPECT_EQ(encoded(t)["mentionedUsersIds"], json::array());
  // Zero is a real coordinate. The check asks whether a value is present, so 0 must not be taken
  // for a missing one.
  const LocationMessageParams l(0, 0);
  EXPECT_TRUE(l.latitude && l.longitude);
}

TEST(SendParams, MediaDataAndLinkMessage) {
  const MediaData d;
  EXPECT_EQ(d.mediaType, MediaType::image);
  EXPECT_TRUE(d.mentionedUsers.empty());
  EXPECT_FALSE(d.fileName || d.fileURL);
  EXPECT_EQ(d.fileSize, 0);

  LinkMessage a;
  ASSERT_NE(a.chatMessage, nullptr);
  a.link = "https://chat.example";
  // Copying a LinkMessage copies the pointer and not the message behind it. Text set through a
  // after the copy is therefore visible through b.
  const LinkMessage b = a;
  a.chatMessage->messageTextContent = "see https://chat.example";
  EXPECT_EQ(b.chatMessage->messageTextContent, "see https://chat.example");
  // Two records built separately must each own a new message; a common default object would let
  // one record change the other.
  EXPECT_NE(LinkMessage().chatMessage, a.chatMessage);
}

TEST(ResultDictAccessors, PlaceholderForMissingKeys) {
  ResultDict d;
  for (const std::any& v : {d.getData(), d.getMessage()}) {
    EXPECT_TRUE(ResultDict::isPlaceholder(v));
    // The pointer form of any_cast returns null for another type instead of throwing. The
    // placeholder is a type of its own, so callers that probe for a text, a list or a number all
    // see nothing.
    EXPECT_EQ(std::any_cast<std::string>(&v), nullptr);
    EXPECT_EQ(std::any_cast<std::vector<std::string>>(&v), nullptr);
    EXPECT_EQ(std::any_cast<double>(&v), nullptr);
    // The placeholder can be called, and the call yields an empty text.
    EXPECT_EQ(std::any_cast<ResultDict::Placeholder>(v)(), "");
  }
  EXPECT_TRUE(d.empty());  // reading adds nothing

  d.addData(std::vector<std::string>{"a", "b"});
  // Held in a named variable because the pointer form of any_cast points into the std::any it is
  // given.
  const std::any data = d.getData();
  ASSERT_NE(std::any_cast<std::vector<std::string>>(&data), nullptr);
  EXPECT_EQ(std::any_cast<std::vector<std::string>>(data).size(), 2u);
  EXPECT_FALSE(ResultDict::isPlaceholder(data));

  d.addMessage("first");
  d.addMessage("second");
  // The cast to std::string works although a literal was passed in, so the message is stored as a
  // string and not as a character pointer. A second message replaces the first, leaving two
  // entries: one data, one message.
  EXPECT_EQ(std::any_cast<std::string>(d.getMessage()), "second");
  EXPECT_EQ(d.message(), "second");
  EXPECT_EQ(d.size(), 2u);

  // A stored empty text is a value, not the placeholder.
  d.addMessage("");
  EXPECT_FALSE(ResultDict::isPlaceholder(d.getMessage()));
}
