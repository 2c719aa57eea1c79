// The queue of offline actions: saving (and the one kind that replaces a queued action), fetching
// (rebuilt from the row, undecodable rows skipped and kept) and removing.
#include <gtest/gtest.h>

#include "database/offline_action_manager.h"
#include "core/qor_json.h"
#include "model/offline_action_json.h"
#include "support/chat_db_fixture.h"

namespace {
using namespace quorvane;
using qortest::ChatDbTest;

const std::string kBob = "bob@chat.example";
const std::string kGroup = "team@mix.chat.example";

class OfflineQueue : public ChatDbTest {
 protected:
  OfflineActionManager& queue() { return QorDatabaseController::shared().offlineManager(); }
  // Saves the action the way every producer does: the record's JSON under its own id and kind.
  void save(const std::string& id, const std::optional<std::string>& jid, OfflineActionType kind, bool isClearAll,
            bool isFavourite, const std::string& content, ChatType chatType = ChatType::singleChat) {
    const OfflineActionModel record(id, jid, chatType, isClearAll, isFavourite, kind, content);
    queue().saveOfflineAction(id, jid, kind, *QorUtils::getOfflineActionModelData(record));
  }
  std::vector<std::string> ids(OfflineActionType kind) {
    std::vector<std::string> out;
    for (const auto& a : queue().getOfflineActions(kind)) out.push_back(a.actionId.value_or("<none>"));
    return out;
  }
  std::size_t rowCount() { return db->objects<OfflineAction>().size(); }
};

TEST_F(OfflineQueue, FetchedRecordsAreRebuiltFromTheirRows) {
  save("g1", kGroup, OfflineActionType::deleteMessageEveryone, false, false, "m1,m2", ChatType::groupChat);
  save("f1", std::nullopt, OfflineActionType::clearAllFav, true, false, "");
  const auto everyone = queue().getOfflineActions(OfflineActionType::deleteMessageEveryone);
  ASSERT_EQ(everyone.size(), 1u);
  EXPECT_EQ(everyone[0], OfflineActionModel("g1", kGroup, ChatType::singleChat, false, false,
                                            OfflineActionType::deleteMessageEveryone, "m1,m2"))
      << "the chat kind is not stored: every fetched record says one-to-one";
  EXPECT_EQ(everyone[0].type, "singlechat");

  const auto all = queue().getOfflineActions(OfflineActionType::clearAllFav);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].jid, std::nullopt);
  EXPECT_TRUE(all[0].isClearAll);
  EXPECT_EQ(db->object<OfflineAction>(std::string("f1"))->jid, std::nullopt);

  // The row's id, JID and kind count; the copies inside the JSON are not read back.
  const OfflineActionModel other("elsewhere", "eve@chat.example", ChatType::singleChat, true, true,
                                 OfflineActionType::clearMessage, "m9");
  queue().saveOfflineAction("row-id", kBob, OfflineActionType::deleteMessage, *QorUtils::getOfflineActionModelData(other));
  const auto deleted = queue().getOfflineActions(OfflineActionType::deleteMessage);
  ASSERT_EQ(deleted.size(), 1u);
  EXPECT_EQ(deleted[0], OfflineActionModel("row-id", kBob, ChatType::singleChat, true, true,
                                           OfflineActionType::deleteMessage, "m9"));
}

TEST_F(OfflineQueue, KindsStayApartAndKeepQueueOrder) {
  save("d1", kBob, OfflineActionType::deleteMessage, false, false, "m1");
  save("e1", kBob, OfflineActionType::deleteMessageEveryone, false, false, "m2");
  save("d2", kGroup, OfflineActionType::deleteMessage, false, false, "m3");
  save("d3", kBob, OfflineActionType::deleteMessage, false, false, "m4");
  EXPECT_EQ(ids(OfflineActionType::deleteMessage), (std::vector<std::string>{"d1", "d2", "d3"}));
  EXPECT_EQ(ids(OfflineActionType::deleteMessageEveryone), std::vector<std::string>{"e1"});
  EXPECT_TRUE(ids(OfflineActionType::uploadImageVideo).empty());

  queue().deleteOfflineAction("d2");
  queue().deleteOfflineAction("unknown");
  EXPECT_EQ(ids(OfflineActionType::deleteMessage), (std::vector<std::string>{"d1", "d3"}));
  EXPECT_EQ(rowCount(), 3u);
}

// Which saves share a row: only a clear replaces the queued clear of the same chat; a later
// action of that chat of any other kind is queued beside it, so the server still hears of the
// clear.
TEST_F(OfflineQueue, OnlyAClearReplacesTheQueuedClearOfItsChat) {
  struct Save {
    const char* id;
    std::optional<std::string> jid;
    OfflineActionType kind;
  };
  struct Case {
    const char* name;
    std::vector<Save> saves;
    std::vector<std::pair<std::string, std::string>> rows;  // (id, kind) of the rows left, in order
  };
  using K = OfflineActionType;
  const Case cases[] = {
      {"a second clear of the chat keeps the first row's id",
       {{"c1", kBob, K::clearMessage}, {"c2", kBob, K::clearMessage}},
       {{"c1", "clear_message"}}},
      {"clears of two chats",
       {{"c1", kBob, K::clearMessage}, {"c2", kGroup, K::clearMessage}},
       {{"c1", "clear_message"}, {"c2", "clear_message"}}},
      {"a deletion after a clear of the chat is queued beside it",
       {{"c1", kBob, K::clearMessage}, {"d1", kBob, K::deleteMessage}},
       {{"c1", "clear_message"}, {"d1", "delete_message"}}},
      {"a favourite and a push unarchive too",
       {{"c1", kBob, K::clearMessage}, {"f1", kBob, K::favouriteMessage}, {"u1", kBob, K::unarchiveChats}},
       {{"c1", "clear_message"}, {"f1", "favourite_message"}, {"u1", "unarchive_chats"}}},
      {"a clear after a deletion of the chat gets its own row",
       {{"d1", kBob, K::deleteRecent}, {"c1", kBob, K::clearMessage}},
       {{"d1", "delete_recent"}, {"c1", "clear_message"}}},
      {"a clear without JID matches only a clear without JID",
       {{"c1", std::nullopt, K::clearMessage}, {"c2", kBob, K::clearMessage}, {"c3", std::nullopt, K::clearMessage}},
       {{"c1", "clear_message"}, {"c2", "clear_message"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    db->writeData([&] { db->removeAll<OfflineAction>(); });
    for (const auto& s : c.saves) save(s.id, s.jid, s.kind, true, false, std::string("content of ") + s.id);
    std::vector<std::pair<std::string, std::string>> rows;
    for (const auto& row : db->objects<OfflineAction>()) rows.emplace_back(row.actionId.value_or(""), row.action);
    EXPECT_EQ(rows, c.rows);
  }
  // The reused row holds the newer clear's content.
  db->writeData([&] { db->removeAll<OfflineAction>(); });
  save("c1", kBob, K::clearMessage, true, true, "old");
  save("c2", kBob, K::clearMessage, true, false, "new");
  const auto clears = queue().getOfflineActions(K::clearMessage);
  ASSERT_EQ(clears.size(), 1u);
  EXPECT_EQ(clears[0], OfflineActionModel("c1", kBob, ChatType::singleChat, true, false, K::clearMessage, "new"));
}

TEST_F(OfflineQueue, RowsWithoutDecodableJsonAreSkippedAndKept) {
  const std::optional<Bytes> bad[] = {std::nullopt, json(""), json("{not json"), json("[]"),
                                      json(R"({"actionId":"x","jid":null,"isClearAll":1,"isFavourite":false,"offlineContent":""})"),
                                      json(R"({"actionId":"x","jid":null,"isClearAll":true,"isFavourite":false})")};
  int n = 0;
  for (const auto& data : bad) {
    OfflineAction row;
    row.actionId = "bad" + std::to_string(n++);
    row.jid = kBob;
    row.action = "delete_message";
    row.actionModel = data;
    store(row);
  }
  save("good", kBob, OfflineActionType::deleteMessage, false, false, "m1");
  EXPECT_EQ(ids(OfflineActionType::deleteMessage), std::vector<std::string>{"good"});
  EXPECT_EQ(rowCount(), std::size(bad) + 1) << "skipped rows stay queued";
}

TEST_F(OfflineQueue, QueueNewActionMakesAFreshIdEachTime) {
  const auto a = queue().queueNewAction(OfflineActionType::deleteMessage, kBob, ChatType::groupChat, false, false, "m1");
  const auto b = queue().queueNewAction(OfflineActionType::deleteMessage, kBob, ChatType::singleChat, false, false, "m2");
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(a->actionId && b->actionId);
  EXPECT_NE(*a->actionId, *b->actionId);
  for (const auto& id : {*a->actionId, *b->actionId}) {
    EXPECT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
  }
  EXPECT_EQ(ids(OfflineActionType::deleteMessage), (std::vector<std::string>{*a->actionId, *b->actionId}));
  // A content that cannot be written as JSON (not UTF-8) queues nothing.
  EXPECT_FALSE(queue().queueNewAction(OfflineActionType::deleteMessage, kBob, ChatType::singleChat, false, false,
                                      std::string("\xff\xfe", 2)));
  EXPECT_EQ(rowCount(), 2u);
}

TEST_F(OfflineQueue, WithoutADatabaseNothingHappens) {
  save("d1", kBob, OfflineActionType::deleteMessage, false, false, "m1");
  db.reset();
  database::closeThreadConnections();
  QorDatabaseController::shared().setFileLocationForTesting(std::filesystem::path("/proc/no-such-dir/chat.sqlite"));
  save("d2", kBob, OfflineActionType::deleteMessage, false, false, "m2");
  EXPECT_TRUE(queue().getOfflineActions(OfflineActionType::deleteMessage).empty());
  queue().deleteOfflineAction("d1");
  database::closeThreadConnections();
  QorDatabaseController::shared().setFileLocationForTesting(tmp.path() / "chat.sqlite");
  db = QorDatabaseController::getDatabaseInstance();
  ASSERT_TRUE(db);
  EXPECT_EQ(ids(OfflineActionType::deleteMessage), std::vector<std::string>{"d1"});
}

}  // namespace
