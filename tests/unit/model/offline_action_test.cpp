// The kinds of queued offline action and the JSON form of their record.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/qor_json.h"
#include "json_rules.h"
#include "model/offline_action_json.h"
#include "model/offline_action_model.h"

using namespace quorvane;
using nlohmann::json;

namespace {

TEST(OfflineActionType, RawValuesAreExactAndCaseSensitive) {
  // The rows follow the declaration order of the enum, because the loop below compares them with
  // kOfflineActionTypeAllCases by index. The texts are not uniform: "delete_message_Everyone" has
  // a capital E and "clearall_favourite_message" runs two words together.
  const std::pair<OfflineActionType, const char*> cases[] = {
      {OfflineActionType::clearMessage, "clear_message"},
      {OfflineActionType::deleteRecent, "delete_recent"},
      {OfflineActionType::deleteMessage, "delete_message"},
      {OfflineActionType::deleteMessageEveryone, "delete_message_Everyone"},
      {OfflineActionType::favouriteMessage, "favourite_message"},
      {OfflineActionType::updateFavouriteMessage, "update_favourite_message"},
      {OfflineActionType::clearAllFav, "clearall_favourite_message"},
      {OfflineActionType::contactPermissionRevoked, "contact_permission_revoked"},
      {OfflineActionType::unarchiveChats, "unarchive_chats"},
      {OfflineActionType::uploadImageVideo, "upload_image_video"},
      {OfflineActionType::clearCalllog, "clear_call_log"},
  };
  // The sizes must match before the loop indexes both lists. A new kind therefore needs a row here
  // as well.
  ASSERT_EQ(std::size(cases), kOfflineActionTypeAllCases.size());
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& [kind, raw] = cases[i];
    EXPECT_EQ(kOfflineActionTypeAllCases[i], kind) << "declaration order";
    EXPECT_EQ(toRaw(kind), raw);
    EXPECT_EQ(description(kind), raw);
    EXPECT_EQ(fromRaw<OfflineActionType>(raw), kind);
  }
  // Near misses: an empty text, a changed capital, a trailing space and the enumerator's own name
  // are all refused.
  for (const char* other : {"", "Clear_message", "delete_message_everyone", "clear_message ", "clearMessage"}) {
    EXPECT_EQ(fromRaw<OfflineActionType>(other), std::nullopt) << other;
  }
}

TEST(OfflineActionModel, InitialiserSetsBothKindsAndDerivedPropertiesReadThemBack) {
  // The constructor takes enum values but stores their raw texts in type and action. actionType()
  // and offlineType() parse those texts on demand, and the setters replace them.
  OfflineActionModel m("a1", "team@mix.chat.example", ChatType::groupChat, true, false,
                       OfflineActionType::deleteMessageEveryone, "m1,m2");
  EXPECT_EQ(m.type, "groupchat");
  EXPECT_EQ(m.action, "delete_message_Everyone");
  EXPECT_EQ(m.actionType(), ChatType::groupChat);
  EXPECT_EQ(m.offlineType(), OfflineActionType::deleteMessageEveryone);
  m.setActionType(ChatType::broadcast);
  m.setOfflineType(OfflineActionType::clearCalllog);
  EXPECT_EQ(m.type, "broadcast");
  EXPECT_EQ(m.action, "clear_call_log");

  // A default record starts with type "singleChat", while the raw value is "singlechat", so
  // actionType() gives nullopt until a type is set. Its action does hold a valid raw value, so
  // offlineType() works from the start.
  const OfflineActionModel fresh;
  EXPECT_EQ(fresh.type, "singleChat") << "not a raw value of ChatType";
  EXPECT_EQ(fresh.actionType(), std::nullopt);
  EXPECT_EQ(fresh.offlineType(), OfflineActionType::clearMessage);
}

TEST(OfflineActionModelJson, GoldenFormHasExactlyTheFiveKeys) {
  // Both kinds differ from the defaults of a fresh record, and the comparison covers the whole
  // object, so a sixth key would fail.
  const OfflineActionModel group("a1", "team@mix.chat.example", ChatType::groupChat, false, true,
                                 OfflineActionType::favouriteMessage, "m1");
  EXPECT_EQ(json::parse(*encodeJson(group)), json::parse(R"({"actionId":"a1","jid":"team@mix.chat.example",
      "isClearAll":false,"isFavourite":true,"offlineContent":"m1"})"))
      << "neither the chat kind nor the action kind is written";

  // An absent jid is written as null and empty content as "", so the five keys are present even
  // when there is nothing to say.
  const OfflineActionModel noChat("a2", std::nullopt, ChatType::singleChat, true, false,
                                  OfflineActionType::clearAllFav, "");
  EXPECT_EQ(json::parse(*encodeJson(noChat)), json::parse(R"({"actionId":"a2","jid":null,"isClearAll":true,
      "isFavourite":false,"offlineContent":""})"));

  // QorUtils::getOfflineActionModelData writes the same form.
  const auto data = QorUtils::getOfflineActionModelData(group);
  ASSERT_TRUE(data);
  // The bytes are put into a string and parsed first, so the two writers are compared by content
  // and not by key order.
  EXPECT_EQ(json::parse(std::string(data->begin(), data->end())), json::parse(*encodeJson(group)));

  // A decoded record keeps the initial kinds, whatever it was made with.
  const auto back = decodeJson<OfflineActionModel>(*encodeJson(group));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->actionId, "a1");
  EXPECT_EQ(back->jid, "team@mix.chat.example");
  EXPECT_TRUE(back->isFavourite);
  EXPECT_EQ(back->offlineContent, "m1");
  // The record was made with groupChat and favouriteMessage, but neither is in the JSON. Code that
  // needs the kinds after reading must keep them elsewhere and set them again; until then
  // actionType() gives nullopt.
  EXPECT_EQ(back->type, "singleChat");
  EXPECT_EQ(back->action, "clear_message");
}

TEST(OfflineActionModelJson, KeyRules) {
  using namespace modeltest;
  const json full = json::parse(
      R"({"actionId":"a1","jid":"bob@chat.example","isClearAll":true,"isFavourite":false,"offlineContent":"x"})");
  // Only actionId is cleared; jid needs no reset because a default record already writes it as
  // null.
  OfflineActionModel absent;
  absent.actionId.reset();
  // The two flags are strict: 1 and "true" do not count as booleans, and a missing flag fails the
  // record instead of reading as false.
  checkRules(full, absent,
             {{"actionId", Absent::null, A, F, 5},
              {"jid", Absent::null, A, F, json::array()},
              {"isClearAll", Absent::notOptional, F, F, 1},
              {"isFavourite", Absent::notOptional, F, F, "true"},
              {"offlineContent", Absent::notOptional, F, F, json::array({"m1"})}});
  // Valid JSON is not enough: the top level must be an object, so an array, null or a bare text
  // fails like broken input.
  for (const char* text : {"", "[]", "null", "{", "\"x\""}) EXPECT_FALSE(decodeJson<OfflineActionModel>(text)) << text;
}

// The short reader of the compact form and the general reader agree on every text: the compact
// ones the library writes and everything else, which goes to the general reader.
TEST(OfflineActionModelJson, CompactReaderAgreesWithTheGeneralReader) {
  // This is the compact form: no spaces, no escapes and the keys in alphabetical order.
  const std::string compact = R"({"actionId":"a1","isClearAll":true,"isFavourite":false,"jid":"bob@chat.example","offlineContent":"m1,m2"})";
  // The texts vary one thing at a time: null values, key order, spaces, escapes, raw UTF-8 and an
  // invalid byte, a repeated, missing or extra key, wrong types, trailing text and truncation. The
  // test asks only that both readers give the same answer, whichever it is.
  const char* texts[] = {
      R"({"actionId":null,"isClearAll":false,"isFavourite":true,"jid":null,"offlineContent":""})",
      R"({"offlineContent":"x","jid":"j","isFavourite":true,"isClearAll":true,"actionId":"id"})",
      R"({ "actionId":"a1","isClearAll":true,"isFavourite":false,"jid":"j","offlineContent":"m" })",
      R"({"actionId":"a\"1","isClearAll":true,"isFavourite":false,"jid":"j\u00e9","offlineContent":"caf\u00e9"})",
      "{\"actionId\":\"a1\",\"isClearAll\":true,\"isFavourite\":false,\"jid\":\"caf\xc3\xa9\",\"offlineContent\":\"m\"}",
      "{\"actionId\":\"a1\",\"isClearAll\":true,\"isFavourite\":false,\"jid\":\"\xff\",\"offlineContent\":\"m\"}",
      R"({"actionId":"a1","isClearAll":true,"isClearAll":false,"isFavourite":false,"jid":"j","offlineContent":"m"})",
      R"({"actionId":"a1","isClearAll":true,"isFavourite":false,"jid":"j"})",
      R"({"actionId":"a1","isClearAll":true,"isFavourite":false,"jid":"j","offlineContent":"m","extra":1})",
      R"({"actionId":"a1","isClearAll":1,"isFavourite":false,"jid":"j","offlineContent":"m"})",
      R"({"actionId":"a1","isClearAll":true,"isFavourite":false,"jid":"j","offlineContent":null})",
      R"({"actionId":5,"isClearAll":true,"isFavourite":false,"jid":"j","offlineContent":"m"})",
      R"({"actionId":"a1","isClearAll":true,"isFavourite":false,"jid":"j","offlineContent":"m"}x)",
      R"({"actionId":"a1","isClearAll":true,"isFavourite":false,"jid":"j","offlineContent":"m")",
      R"({"actionId":"a1","isClearAll":tru,"isFavourite":false,"jid":"j","offlineContent":"m"})",
      R"({"actionId":"a1,"isClearAll":true})", R"({})", R"([])", "", "{", "nul", R"({"actionId")",
  };
  auto show = [](const std::optional<OfflineActionModel>& m) {
    return m ? *encodeJson(*m) : std::string("<none>");
  };
  EXPECT_EQ(show(decodeOfflineActionModel(compact)), show(decodeJson<OfflineActionModel>(compact)));
  // Agreement alone would also hold if both readers refused the text, so this makes sure it really
  // reads.
  EXPECT_TRUE(decodeOfflineActionModel(compact));
  for (const char* text : texts) {
    EXPECT_EQ(show(decodeOfflineActionModel(text)), show(decodeJson<OfflineActionModel>(text))) << text;
  }
  // What the library writes goes through the short reader and back unchanged.
  const OfflineActionModel record("a9", "team@mix.chat.example", ChatType::groupChat, true, true,
                                  OfflineActionType::deleteMessage, "m1,m2,m3");
  const auto data = QorUtils::getOfflineActionModelData(record);
  ASSERT_TRUE(data);
  // The bytes go to the reader exactly as written, so a change in the writer's key order or
  // spacing is tried here too.
  const auto back = decodeOfflineActionModel(std::string(data->begin(), data->end()));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->actionId, "a9");
  EXPECT_EQ(back->jid, "team@mix.chat.example");
  EXPECT_TRUE(back->isClearAll && back->isFavourite);
  EXPECT_EQ(back->offlineContent, "m1,m2,m3");
}

}  // namespace
