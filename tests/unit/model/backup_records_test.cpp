// Backup file records: golden lines as the writer makes them, the per-key rules of every record,
// the constructors' present-but-empty values, and hostile lines that must fail cleanly.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>

#include "json_rules.h"
#include "quorvane/backup_records.h"

using namespace quorvane;
using namespace modeltest;

namespace {

// The message of backup_message_line.json, built the way the backup writer builds it.
BackupMessage writerMessage() {
  // The arguments go by position and many neighbours share a type, so swapping two of them still
  // compiles. Here the empty string is replyToMessageId and "singlechat" is chatType. A value
  // changed here needs the same change in backup_message_line.json.
  BackupMessage m("5b0e1c7d9a2f4e3c8b6d1a0f2e4c6b8a", "user2@chat.example", "image", "", "singlechat",
                  "1700000000123000.0", false, true, true, false, false, TextModel("first line\nsecond line"),
                  "user1@chat.example", 4, "");
  // The constructor fills the optional fields with 0 or empty text, so duration, which is not
  // assigned below, is still written as 0 instead of being left out.
  MediaChat media("Image5b0e1c7d.jpg");
  media.fileSize = 48213;
  media.fileType = "image";
  media.fileUrl = "https://media.chat.example/m/abc";
  media.localFileName = "file:///data/QorMedia/Image/Image5b0e1c7d.jpg";
  media.thumbImage = "/9j/4AAQSkZJRg==";
  media.fileKey = "Kx9pQ2rT7vW1yZ3bN5mC8dF0hJ4lS6uA";
  media.mediaCaptionText = "at the beach";
  m.mediaModel = media;
  // broadcastMessageId keeps the constructor's empty text and is written too. The times are
  // strings: "0" for seenTime is valid, while a bare number 0 does not decode.
  MessageStatusList receipt("rc1", "user2@chat.example");
  receipt.acknowledgedTime = "1700000000124000";
  receipt.receivedTime = "1700000000125000";
  receipt.seenTime = "0";
  m.messageStatusList = std::vector<MessageStatusList>{receipt};
  return m;
}

}  // namespace

TEST(BackupRecords, GoldenMessageLine) {
  const json golden = fixture("backup_message_line.json");
  const BackupMessageModel line(writerMessage());
  const auto text = encodeJson(line);
  ASSERT_TRUE(text);
  // Comparing parsed values ignores key order and spacing, so this proves the content only; the
  // text searches that follow pin the exact form of the line.
  EXPECT_EQ(json::parse(*text), golden);
  // One line: the text's line feed is escaped, and nothing is indented.
  EXPECT_EQ(text->find('\n'), std::string::npos);
  // In a raw string \n stays a backslash and the letter n, which is how a line feed must appear
  // inside JSON text.
  EXPECT_NE(text->find(R"("first line\nsecond line")"), std::string::npos);
  // No value in this message contains a colon followed by a space, so a match could only come from
  // spacing after a key.
  EXPECT_EQ(text->find(": "), std::string::npos);
  // No "\/" either: the media paths keep their slashes.
  EXPECT_EQ(text->find("\\/"), std::string::npos);

  const auto back = decodeJson<BackupMessageModel>(golden.dump());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->message.textModel->text, "first line\nsecond line");
  EXPECT_EQ(back->message.mediaModel->fileSize, 48213);
  EXPECT_FALSE(back->message.contactModel);
  EXPECT_FALSE(back->message.locationModel);
  // Writing the decoded record again catches fields that get lost on the way in, beyond the few
  // picked out above.
  EXPECT_EQ(encoded(*back), golden);
}

TEST(BackupRecords, GoldenRecentLine) {
  const json golden = fixture("backup_recent_line.json");
  // The last of the three flags is isPinned. As the only true one, it would land under another key
  // if the argument order changed.
  const BackupRecentModel line(
      BackupRecentChat("user2@chat.example", "5b0e1c7d9a2f4e3c8b6d1a0f2e4c6b8a", "1700000000123000.0", false, false, true));
  EXPECT_EQ(encoded(line), golden);
  const auto back = decodeJson<BackupRecentModel>(golden.dump());
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->recentMessages.isPinned);
  EXPECT_EQ(back->recentMessages.messageTime, "1700000000123000.0");

  // A message line is not a recent line and the other way round.
  EXPECT_FALSE(decodeJson<BackupRecentModel>(fixture("backup_message_line.json").dump()));
  // The two decoders need different outer keys, message and recentMessages, and the lack of the
  // right one is a failure, not a record full of defaults.
  EXPECT_FALSE(decodeJson<BackupMessageModel>(golden.dump()));
}

TEST(BackupRecords, MessageKeyRules) {
  // The parts fixture serves here because it also fills contactModel and locationModel, which the
  // golden message line leaves out.
  const json full = fixture("backup_message_parts.json");
  const auto N = Absent::notOptional;
  const auto O = Absent::omitted;
  // N marks the plain fields and O the optional ones, for which a missing key decodes as absent.
  // Each row ends with a value of the wrong JSON type: mentionedUsersIds is a single string in
  // this record, so a list of ids is wrong, and messageStatus is a number, so "4" is wrong.
  checkRules<BackupMessage>(full, BackupMessage{},
                            {
                                {"messageId", N, F, F, 1},
                                {"chatUserJid", N, F, F, false},
                                {"messageType", N, F, F, json::array({"text"})},
                                {"chatType", N, F, F, 0},
                                {"messageTime", N, F, F, 0},
                                {"replyToMessageId", N, F, F, json::object()},
                                {"isCarbon", N, F, F, "true"},
                                {"isSender", N, F, F, 1},
                                {"isStarred", N, F, F, "false"},
                                {"isRecalled", N, F, F, 0},
                                {"isDeleted", N, F, F, json::array()},
                                {"textModel", O, A, F, "hello"},
                                {"groupUserSenderJid", N, F, F, 3},
                                {"contactModel", O, A, F, json::array()},
                                {"locationModel", O, A, F, "12.97,77.59"},
                                {"mediaModel", O, A, F, 1},
                                {"messageStatus", N, F, F, "4"},
                                {"messageStatusList", O, A, F, json::object()},
                                {"mentionedUsersIds", O, A, F, json::array({"u1", "u2"})},
                            });
}

TEST(BackupRecords, PartKeyRules) {
  // Because parts is const, indexing it with a missing key or position is undefined behaviour
  // instead of an insertion. The fixture must therefore keep every part below, with at least one
  // phone number and one receipt.
  const json parts = fixture("backup_message_parts.json");
  const auto N = Absent::notOptional;
  const auto O = Absent::omitted;
  checkRules<TextModel>(parts["textModel"], TextModel{}, {{"text", N, F, F, 1}});
  checkRules<ContactChat>(parts["contactModel"], ContactChat{},
                          {{"name", N, F, F, 1}, {"numbers", O, A, F, json::array({"+91"})}});
  // A phone number is text, so even the plain digits 919876543210 are refused when they come as a
  // JSON number.
  checkRules<PhoneModel>(parts["contactModel"]["numbers"][0], PhoneModel{},
                         {{"number", N, F, F, 919876543210}, {"activeStatus", N, F, F, 1}});
  checkRules<LocationChat>(parts["locationModel"], LocationChat{},
                           {{"latitude", N, F, F, "12.9716"}, {"longitude", N, F, F, true}});
  // The receipt times are text as well: 1700000000124000 has the right digits but fails for want
  // of quotes.
  checkRules<MessageStatusList>(parts["messageStatusList"][0], MessageStatusList{},
                                {
                                    {"id", N, F, F, 1},
                                    {"jid", N, F, F, json::array()},
                                    {"acknowledgedTime", O, A, F, 1700000000124000},
                                    {"receivedTime", O, A, F, 1.5},
                                    {"seenTime", O, A, F, false},
                                    {"broadcastMessageId", O, A, F, 1},
                                });
  // fileSize gets 1.5 to show that being a number is not enough; the value must also be whole.
  checkRules<MediaChat>(parts["mediaModel"], MediaChat{},
                        {
                            {"fileName", N, F, F, 1},
                            {"duration", O, A, F, "7"},
                            {"fileSize", O, A, F, 1.5},
                            {"fileType", O, A, F, 1},
                            {"fileUrl", O, A, F, 1},
                            {"localFileName", O, A, F, 1},
                            {"thumbImage", O, A, F, 1},
                            {"fileKey", O, A, F, 1},
                            {"mediaCaptionText", O, A, F, 1},
                        });
  checkRules<BackupRecentChat>(fixture("backup_recent_line.json")["recentMessages"], BackupRecentChat{},
                               {
                                   {"jid", N, F, F, 1},
                                   {"messageId", N, F, F, 1},
                                   {"messageTime", N, F, F, 0},
                                   {"isArchived", N, F, F, "false"},
                                   {"isMuted", N, F, F, 0},
                                   {"isPinned", N, F, F, "true"},
                               });
  // Entries of messages are bare message objects, without the outer message key that a backup line
  // has. The wrong value for messages is therefore one such object outside a list.
  checkRules<BackupRestoreModels>(
      json{{"messages", json::array({parts})}, {"recentMessages", json::array()}}, BackupRestoreModels{},
      {{"messages", N, F, F, parts}, {"recentMessages", N, F, F, json::object()}});
}

TEST(BackupRecords, ThirtyTwoBitNumbersOnly) {
  const json media = fixture("backup_message_parts.json")["mediaModel"];
  struct Case {
    json value;
    bool ok;
  };
  // The limits are those of a signed 32-bit integer: 2147483647 passes and one more fails,
  // -2147483648 passes and one less fails. A whole number written as 7.0 is accepted, but 7.5 is
  // not, and neither is 1e300, which no integer type could hold.
  const Case cases[] = {
      {2147483647, true},  {-2147483648LL, true}, {2147483648LL, false}, {-2147483649LL, false},
      {7.0, true},         {7.5, false},          {1e300, false},        {"7", false},
  };
  for (const auto& key : {"duration", "fileSize"}) {
    for (const auto& c : cases) {
      // Each case starts from a fresh copy, so the value under test is the only difference from a
      // record that decodes.
      json j = media;
      j[key] = c.value;
      EXPECT_EQ(decodeJson<MediaChat>(j.dump()).has_value(), c.ok) << key << " = " << c.value.dump();
    }
  }
  // A bad number deep inside fails the whole line and names the key.
  json line = fixture("backup_message_line.json");
  // 4294967296 is 2^32, whose low 32 bits are all zero. A decoder that merely cut the number down
  // would accept it as a duration of 0.
  line["message"]["mediaModel"]["duration"] = 4294967296LL;
  JsonDecodeError err;
  EXPECT_FALSE(decodeJson<BackupMessageModel>(line.dump(), &err));
  // The key is the full path from the root, with dots between objects and the position in brackets
  // for list entries.
  EXPECT_EQ(err.key, "message.mediaModel.duration");
  // Loading the line again removes the bad duration, which would otherwise still be there to fail
  // the next decode.
  line = fixture("backup_message_line.json");
  line["message"]["messageStatusList"][0]["seenTime"] = 0;
  // The same err object is passed again, so the second failure has to replace the key left by the
  // first.
  EXPECT_FALSE(decodeJson<BackupMessageModel>(line.dump(), &err));
  EXPECT_EQ(err.key, "message.messageStatusList[0].seenTime");
}

TEST(BackupRecords, ConstructorsWritePresentEmptyValues) {
  // One argument is enough to make every optional field present, with 0 or empty text. Restoring
  // code can thus tell a written empty value from a key that was never there.
  EXPECT_EQ(encoded(MediaChat("a.jpg")), json({{"fileName", "a.jpg"},
                                                 {"duration", 0},
                                                 {"fileSize", 0},
                                                 {"fileType", ""},
                                                 {"fileUrl", ""},
                                                 {"localFileName", ""},
                                                 {"thumbImage", ""},
                                                 {"fileKey", ""},
                                                 {"mediaCaptionText", ""}}));
  EXPECT_EQ(encoded(MessageStatusList("r", "")), json({{"id", "r"},
                                                        {"jid", ""},
                                                        {"acknowledgedTime", ""},
                                                        {"receivedTime", ""},
                                                        {"seenTime", ""},
                                                        {"broadcastMessageId", ""}}));
  EXPECT_EQ(encoded(ContactChat("Ravi")), json({{"name", "Ravi"}, {"numbers", json::array()}}));

  // replyToMessageId comes before chatType and messageTime among the arguments; the parts and
  // the receipt list start absent; the mention text is written even when empty.
  const BackupMessage m("id", "chat", "text", "reply", "groupchat", "5.0", true, false, true, false, true, TextModel(""),
                        "sender", 3, "");
  // The arguments are all different strings, so an exchange of reply id, chat type and time shows
  // up in these three checks.
  EXPECT_EQ(m.replyToMessageId, "reply");
  EXPECT_EQ(m.chatType, "groupchat");
  EXPECT_EQ(m.messageTime, "5.0");
  const json j = encoded(m);
  // The record has 19 keys in all; the four parts left absent here take away 4, which leaves 15.
  EXPECT_EQ(j.size(), 15u);
  EXPECT_EQ(j["mentionedUsersIds"], "");
  EXPECT_EQ(j["textModel"], json({{"text", ""}}));
  for (const char* k : {"contactModel", "locationModel", "mediaModel", "messageStatusList"}) EXPECT_FALSE(j.contains(k)) << k;
}

TEST(BackupRecords, AbsentAndEmptyStayApart) {
  json j = fixture("backup_message_parts.json");
  for (const char* k : {"textModel", "contactModel", "locationModel", "mediaModel", "messageStatusList", "mentionedUsersIds"})
    j.erase(k);
  auto bare = decodeJson<BackupMessage>(j.dump());
  ASSERT_TRUE(bare);
  // A single negated "or" covers all six fields: one of them being present is enough to fail the
  // check.
  EXPECT_FALSE(bare->textModel || bare->contactModel || bare->locationModel || bare->mediaModel ||
               bare->messageStatusList || bare->mentionedUsersIds);

  // Three inputs that must not be confused: an empty list stays a present, empty list, null counts
  // as absent, and an unknown key is ignored and is gone when the record is written again.
  j["messageStatusList"] = json::array();
  j["textModel"] = nullptr;
  j["futureKey"] = {{"anything", 1}};
  auto empty = decodeJson<BackupMessage>(j.dump());
  ASSERT_TRUE(empty);
  // The presence check must stop the test, because the next line dereferences the optional list.
  ASSERT_TRUE(empty->messageStatusList);
  EXPECT_TRUE(empty->messageStatusList->empty());
  EXPECT_FALSE(empty->textModel);
  EXPECT_FALSE(encoded(*empty).contains("futureKey"));

  json contact = fixture("backup_message_parts.json")["contactModel"];
  contact.erase("numbers");
  EXPECT_FALSE(decodeJson<ContactChat>(contact.dump())->numbers);
}

TEST(BackupRecords, NonFiniteCoordinatesHaveNoLine) {
  // JSON has no notation for NaN or infinity, and the JSON library would write null in their
  // place. Encoding has to fail instead, since a null latitude could not be read back.
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
    EXPECT_FALSE(encodeJson(LocationChat(bad, 1)));
    EXPECT_FALSE(encodeJson(LocationChat(1, bad)));
    BackupMessage m = writerMessage();
    // One bad coordinate in an optional part makes the whole message line fail; the part is not
    // silently dropped.
    m.locationModel = LocationChat(bad, 0);
    EXPECT_FALSE(encodeJson(BackupMessageModel(m)));
  }
  // Ordinary coordinates at the ends of their ranges still encode, so the failures above come from
  // the non-finite values alone.
  EXPECT_TRUE(encodeJson(LocationChat(-90, 180)));
}

TEST(BackupRecords, HostileLinesFailCleanly) {
  const std::string golden = fixture("backup_message_line.json").dump();
  // The cases cover empty input, wrong root types, a cut line, trailing text, very deep nesting,
  // bytes that are not UTF-8, half of a surrogate pair and a number beyond the range of double.
  // The last one is a recent line that lacks only isMuted, so it fails both decoders for different
  // reasons.
  const std::string cases[] = {
      "",
      "\n",
      "null",
      "[]",
      "\"message\"",
      golden.substr(0, golden.size() / 2),
      golden + "}",
      std::string(100000, '[') + std::string(100000, ']'),
      R"({"message":)" + std::string(5000, '[') + std::string(5000, ']') + "}",
      "{\"message\":{\"messageId\":\"\xff\xfe\"}}",
      R"({"message":{"messageId":"\ud800"}})",
      R"({"message":{"messageStatus":1e999999}})",
      R"({"recentMessages":{"jid":"a","messageId":"b","messageTime":"0.0","isArchived":false,"isPinned":false}})",
  };
  for (const auto& c : cases) {
    // A new error object for each case keeps a reason from an earlier failure from satisfying the
    // check below.
    JsonDecodeError err;
    EXPECT_FALSE(decodeJson<BackupMessageModel>(c, &err)) << c.substr(0, 60);
    EXPECT_FALSE(decodeJson<BackupRecentModel>(c)) << c.substr(0, 60);
    EXPECT_FALSE(err.reason.empty());
  }
}
