// The chat-tag store on a real chat database, and the tag record's JSON form and equality.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "history/chat_tags_manager.h"
#include "quorvane/json_coding.h"
#include "support/chat_db_fixture.h"

namespace {

using quorvane::ChatTags;
using quorvane::ChatTagsManager;
using quorvane::ChatTagsModel;

// The trailing arguments are fixed: info text "info " plus the name, recommended flag false, and
// the test user as the last field. The id given here need not be the row's id, since
// createOrUpdateChatTag takes that separately.
ChatTagsModel tag(const std::string& id, const std::string& name, std::vector<std::string> members = {}) {
  return ChatTagsModel{id, name, "info " + name, false, std::move(members), qortest::kMe};
}

// Keeps one entry per tag in list order, so comparing the result checks count and order together.
// A missing name shows as "<absent>" and can't pass for an empty one.
std::vector<std::string> names(const std::vector<ChatTagsModel>& tags) {
  std::vector<std::string> out;
  for (const auto& t : tags) out.push_back(t.tagname.value_or("<absent>"));
  return out;
}

class ChatTagsTest : public qortest::ChatDbTest {
 protected:
  ChatTagsManager& tags() { return quorvane::QorDatabaseController::shared().chatTagsManager(); }
};

TEST_F(ChatTagsTest, EmptyStoreOffersTheRecommendedTagsWithoutStoringThem) {
  const std::vector<ChatTagsModel> offered = tags().getChatTags();
  ASSERT_EQ(names(offered), (std::vector<std::string>{"Friends", "Family", "Personal"}));
  // The name is copied from the offered tag because the assertion above has already checked it.
  // The comparison therefore covers the rest: empty id, info and last field, recommended flag set,
  // no members.
  for (const auto& t : offered) EXPECT_EQ(t, (ChatTagsModel{"", t.tagname, "", true, {}, ""}));
  EXPECT_TRUE(tags().getCustomChatTags().empty());
  EXPECT_EQ(db->count<ChatTags>(), 0);

  // One stored tag replaces all three recommended ones: the list becomes "Work" alone, not four
  // names.
  tags().createOrUpdateChatTag(tag("ignored", "Work"), "t1");
  EXPECT_EQ(names(tags().getChatTags()), std::vector<std::string>{"Work"});
}

TEST_F(ChatTagsTest, UpdateUnderAStoredIdKeepsTheRowsPlace) {
  // All three models carry the id "x" but are stored under a, b and c. Were the model's own id the
  // key, they would collapse into one row.
  tags().createOrUpdateChatTag(tag("x", "A", {"a@chat.example"}), "a");
  tags().createOrUpdateChatTag(tag("x", "B"), "b");
  tags().createOrUpdateChatTag(tag("x", "C"), "c");
  // Differs from the stored tag in every field, and its info is absent, so an update that merged
  // instead of replacing would leave "info A" behind.
  ChatTagsModel changed{"other", "A2", std::nullopt, true, {"g1@mix.chat.example", "u2@chat.example"}, "someone"};
  tags().createOrUpdateChatTag(changed, "a");

  const auto all = tags().getCustomChatTags();
  ASSERT_EQ(names(all), (std::vector<std::string>{"A2", "B", "C"}));
  changed.tagId = "a";  // the id it was stored under, not the model's own
  EXPECT_EQ(all[0], changed);
  EXPECT_EQ(tags().getChatTags(), all);
  // The members are stored as a compact JSON array.
  const auto row = db->object<ChatTags>(quorvane::database::SqlValue(std::string("a")));
  ASSERT_TRUE(row && row->memberIdList);
  EXPECT_EQ(std::string(row->memberIdList->begin(), row->memberIdList->end()),
            R"(["g1@mix.chat.example","u2@chat.example"])");
}

TEST_F(ChatTagsTest, Deletions) {
  struct Case {
    const char* name;
    std::vector<std::string> ids;
    std::vector<std::string> left;
  };
  const Case cases[] = {
      {"one", {"b"}, {"A", "C"}},
      {"several", {"c", "a"}, {"B"}},
      {"unknown id", {"zz"}, {"A", "B", "C"}},
      {"none", {}, {"A", "B", "C"}},
      {"all", {"a", "b", "c"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from exactly A, B and C; without this, rows left by the case before would
    // count too.
    db->writeData([&] { db->removeAll<ChatTags>(); });
    // The name is the id in upper case: for "b", 'b' - 'a' + 'A' is 'B'.
    for (const char* id : {"a", "b", "c"}) tags().createOrUpdateChatTag(tag(id, std::string(1, id[0] - 'a' + 'A')), id);
    // A list of one id goes through the single deletion, which therefore also gets the unknown id.
    // The empty list goes through the bulk call.
    if (c.ids.size() == 1) {
      tags().deleteChatTag(c.ids[0]);
    } else {
      tags().deleteChatTags(c.ids);
    }
    // Read through getCustomChatTags because getChatTags would answer with the recommended names
    // once the last case has emptied the store.
    EXPECT_EQ(names(tags().getCustomChatTags()), c.left);
  }
}

TEST_F(ChatTagsTest, Reorder) {
  struct Case {
    const char* name;
    std::vector<ChatTagsModel> order;
    std::vector<std::string> after;
  };
  const Case cases[] = {
      {"swap", {tag("b", "B"), tag("a", "A")}, {"B", "A"}},
      {"new values and a new tag", {tag("b", "B2"), tag("n", "N"), tag("a", "A")}, {"B2", "N", "A"}},
      {"an id given twice keeps the first place and the later values", {tag("a", "A"), tag("b", "B"), tag("a", "A3")}, {"A3", "B"}},
      {"empty list deletes every tag", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    db->writeData([&] { db->removeAll<ChatTags>(); });
    tags().createOrUpdateChatTag(tag("a", "A"), "a");
    tags().createOrUpdateChatTag(tag("b", "B"), "b");
    tags().reorderChatTags(c.order);
    EXPECT_EQ(names(tags().getCustomChatTags()), c.after);
  }
  // Relies on the empty-list case running last: the store is empty here, so the recommended tags
  // are offered again.
  EXPECT_EQ(names(tags().getChatTags()), (std::vector<std::string>{"Friends", "Family", "Personal"}));
}

TEST_F(ChatTagsTest, ReorderThatFailsMidwayKeepsEveryTag) {
  tags().createOrUpdateChatTag(tag("a", "A"), "a");
  tags().createOrUpdateChatTag(tag("b", "B"), "b");
  // Another connection refuses the second tag's write.
  sqlite3* other = nullptr;
  // A trigger belongs to the database file, so one created on this second connection also fires
  // for writes made by the store's own connection.
  ASSERT_EQ(sqlite3_open((tmp.path() / "chat.sqlite").c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other,
                         "CREATE TRIGGER refuse BEFORE INSERT ON \"ChatTags\" WHEN NEW.\"tagname\" = 'boom' "
                         "BEGIN SELECT RAISE(ABORT, 'disk full'); END",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  // "b" is accepted, then "boom" is refused. ABORT undoes only the failing statement and leaves an
  // open transaction as it was, so the old list survives only if the reorder rolls back as a
  // whole.
  tags().reorderChatTags({tag("b", "B"), tag("x", "boom"), tag("a", "A")});
  // The trigger would stay in the file after this connection closes, so it is dropped explicitly.
  sqlite3_exec(other, "DROP TRIGGER refuse", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  EXPECT_EQ(names(tags().getCustomChatTags()), (std::vector<std::string>{"A", "B"}));
}

TEST(ChatTagsModelTest, JsonFormAndEquality) {
  ChatTagsModel full{"t1", "Work", "info", true, {"a@x", "b@x"}, "me@x"};
  const auto text = quorvane::encodeJson(full);
  ASSERT_TRUE(text);
  EXPECT_EQ(quorvane::decodeJson<ChatTagsModel>(*text), full);
  // Absent optional fields are left out of the text, while the flag and the member list are
  // written even at their defaults.
  EXPECT_EQ(quorvane::encodeJson(ChatTagsModel{}), R"({"isRecommentedTag":false,"memberIdList":[]})");

  struct Case {
    const char* json;
    bool decodes;
  };
  const Case cases[] = {
      {R"({"isRecommentedTag":true,"memberIdList":["a"]})", true},
      {R"({"tagId":"t","memberIdList":[]})", false},
      {R"({"tagId":"t","isRecommentedTag":false})", false},
      {R"({"isRecommentedTag":"yes","memberIdList":[]})", false},
      {R"({"isRecommentedTag":false,"memberIdList":[1]})", false},
  };
  // The flag and the member list must both be present with the right types; the first case decodes
  // without an id or a name.
  for (const auto& c : cases) EXPECT_EQ(quorvane::decodeJson<ChatTagsModel>(c.json).has_value(), c.decodes) << c.json;

  // Member order is part of equality: the same two members swapped make a different tag.
  ChatTagsModel swapped = full;
  swapped.memberIdList = {"b@x", "a@x"};
  EXPECT_NE(full, swapped);
  ChatTagsModel noInfo = full;
  noInfo.taginfo = std::nullopt;
  EXPECT_NE(full, noInfo);
  // An absent info and an empty one are different values, so neither may be normalised into the
  // other.
  ChatTagsModel emptyInfo = full;
  emptyInfo.taginfo = "";
  EXPECT_NE(noInfo, emptyInfo);
  EXPECT_EQ(full, ChatTagsModel(full));
}

}  // namespace
