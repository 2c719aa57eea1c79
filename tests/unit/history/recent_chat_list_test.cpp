// RecentChatListBuilder on a real chat database: pages, reload, search and the server step.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

#include "quorvane/server_chat_records.h"
#include "unit/history/recent_history_fixture.h"

namespace {

using qortest::Answer;
using qortest::ChatSpec;
using quorvane::RecentChatListBuilder;
using quorvane::RecentChatListParams;
using quorvane::RecentChatListState;

// Each successful answer carries one of these two messages. The paging loops read pages until kEnd
// arrives, so an empty page with kFetched means the list may still go on, while kEnd comes with no
// chats and closes it.
constexpr char kFetched[] = "RecentChats fetched successfully";
constexpr char kEnd[] = "End of RecentChat list";

// n unpinned chats "u<first>".. with times newest first from `newest` down by `step`.
std::vector<ChatSpec> unpinned(int n, double newest, double step = 10, int first = 0) {
  // With step 0 all the chats share one time, which forces the order to be settled by JID. `first`
  // shifts the numbering so that two sets can be joined without repeating a user.
  std::vector<ChatSpec> out;
  for (int i = 0; i < n; ++i) out.push_back({"u" + std::to_string(first + i), newest - step * i});
  return out;
}
// n pinned chats older than everything else; the first has the latest pin.
std::vector<ChatSpec> pinnedOld(int n) {
  // Times rise while pin times fall: p0 has time 5 and pin 1000, p2 has time 7 and pin 998.
  // Sorting pinned chats by time would thus give p2 first and show up as a wrong order.
  std::vector<ChatSpec> out;
  for (int i = 0; i < n; ++i) out.push_back({"p" + std::to_string(i), 5.0 + i, 1000.0 - i});
  return out;
}
// `a` is taken by value, so the case tables can join temporaries freely and the operands stay
// unchanged.
std::vector<ChatSpec> operator+(std::vector<ChatSpec> a, const std::vector<ChatSpec>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The expected order is computed here from the specs alone, without asking the database, so it
// serves as an independent check on what the builder reads back from the store.
class RecentChatListTest : public qortest::RecentHistoryTest {
 protected:
  void storeAll(const std::vector<ChatSpec>& chats) {
    for (const auto& c : chats) storeChat(c);
  }
  // Every unarchived chat in list order: pinned by pin time, then newest first, equal times by JID.
  static std::vector<std::string> listOrder(std::vector<ChatSpec> chats) {
    // Works on its own copy of the specs, so dropping archived chats leaves the case's list whole
    // for a later call.
    std::erase_if(chats, [](const ChatSpec& c) { return c.archived; });
    std::sort(chats.begin(), chats.end(), [](const ChatSpec& a, const ChatSpec& b) {
      // An unpinned chat has pinnedTime 0, so comparing pin times first also puts every pinned
      // chat ahead of the rest, however old its last message is.
      if (a.pinnedTime != b.pinnedTime) return a.pinnedTime > b.pinnedTime;
      if (a.time != b.time) return a.time > b.time;
      return a.user < b.user;
    });
    std::vector<std::string> out;
    for (const auto& c : chats) out.push_back(jidOf(c.user));
    return out;
  }
};

TEST_F(RecentChatListTest, PagingHandsOutEveryChatOnceInListOrder) {
  struct Case {
    const char* name;
    std::vector<ChatSpec> chats;
    std::int64_t limit;
    // Counts the chats of each answer before the end message, including empty answers. That is how
    // a case shows whether the builder went past the store: a short page ends the list, a full one
    // needs another look.
    std::vector<std::size_t> pageSizes;  // until "End of RecentChat list"
    std::size_t serverRequests;
  };
  // 48 chats at limit 40 give 40 and 8; the short page ends the list with no request. Exactly 40
  // chats give a full page, then an empty one that asks the server, then another empty one because
  // the server had nothing more, and only then the end. Pinned chats all come on the first page
  // even beyond the limit: with 3 pinned and limit 2 the first page has 3, and the 4 others follow
  // in twos.
  const std::vector<Case> cases = {
      {"3 pinned older than 45 unpinned", pinnedOld(3) + unpinned(45, 10000), 40, {40, 8}, 0},
      {"store exhausted at a page boundary", unpinned(40, 10000), 40, {40, 0, 0}, 1},
      {"equal times across page boundaries", unpinned(5, 500, 0), 2, {2, 2, 1}, 0},
      {"more pinned than the limit, older than the rest", pinnedOld(3) + unpinned(4, 900), 2, {3, 2, 2, 0, 0}, 1},
      {"archived chats are not paged", unpinned(3, 900) + std::vector<ChatSpec>{{"arch", 950, 0, true}}, 5, {3}, 0},
      {"empty store", {}, 40, {0}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases reuse user names such as u0 and p0, so rows left from the case before would mix
    // into the next list and its page sizes.
    db->writeData([&] {
      db->removeAll<quorvane::Recent>();
      db->removeAll<quorvane::Message>();
      db->removeAll<quorvane::Contact>();
    });
    storeAll(c.chats);
    {
      // The fake endpoint locks the same mutex when it is asked for a page. Requests are cleared
      // for each case because their number is compared per case.
      std::lock_guard lock(endpoint.mutex);
      endpoint.requests.clear();
      // The server has page 2 of 2, with nothing new on it.
      endpoint.answers = {R"({"status":200,"message":"ok","data":{"chatList":[],"totalPages":2,"totalRecords":40}})"};
    }
    setNetwork(true);
    RecentChatListBuilder builder{RecentChatListParams(c.limit)};
    // Must come before the first page: it replaces the builder's fetch function, so that a server
    // step is recorded in `endpoint` and answered from its list.
    useFakeEndpoint(builder);

    std::vector<std::string> handedOut;
    std::vector<std::size_t> sizes;
    // The longest case needs six calls, five pages and the end. The bound of 20 keeps a builder
    // that never reports its end from looping forever; the size comparison below then fails
    // instead.
    for (int i = 0; i < 20; ++i) {
      const Answer a = next(builder);
      ASSERT_TRUE(a.success);
      if (a.message() == kEnd) {
        EXPECT_TRUE(a.jids().empty());
        break;
      }
      EXPECT_EQ(a.message(), kFetched);
      sizes.push_back(a.jids().size());
      for (const auto& j : a.jids()) handedOut.push_back(j);
    }
    EXPECT_EQ(sizes, c.pageSizes);
    EXPECT_EQ(handedOut, listOrder(c.chats)) << "every unarchived chat exactly once, in list order";
    EXPECT_EQ(endpoint.requestsCopy().size(), c.serverRequests);
    EXPECT_FALSE(builder.hasNextRecentChatData());

    // The empty store hands out no chat, so there is no loaded list for a reload to repeat.
    if (c.chats.empty()) continue;
    // A reload answers everything paged so far in one piece and not just one limit's worth: in the
    // first case 48 chats although the limit is 40.
    const Answer all = reload(builder);
    EXPECT_TRUE(all.success);
    EXPECT_EQ(all.jids(), listOrder(c.chats)) << "reload after the last page";
  }
}

TEST_F(RecentChatListTest, ServerStepAsksTheNextPageAndStoresIt) {
  // Two chats at limit 2 fill the first page exactly, so the second call finds the store empty and
  // has to turn to the server. A third chat would be served locally and no request would be made.
  storeAll(unpinned(2, 10000));
  setNetwork(true);
  RecentChatListBuilder builder{RecentChatListParams(2)};
  useFakeEndpoint(builder);
  {
    std::lock_guard lock(endpoint.mutex);
    // Page 2 of 3 brings one older conversation.
    endpoint.answers = {R"({"status":200,"message":"ok","data":{"totalPages":3,"totalRecords":5,"chatList":[
      {"message_id":"old-1","message_type":"text","participant":"olga","participant_image":"","participant_name":"Olga",
       "participant_thumb_image":"","sent_time":"","to_user":"me","to_user_image":"","to_user_name":"",
       "chat_type":"singlechat","from_user":"olga","from_user_name":"","message":"older","delivery_status":1,
       "message_time":100,"epoch_timestamp":100,"recall_status":0,"unread":2,"archive_status":0,"admin_blocked":0}]}})"};
  }
  EXPECT_EQ(next(builder).jids().size(), 2u);
  // The server's row is written to the store and then handed out from this same call. Its time of
  // 100 lies behind 10000 and 9990, so it continues the list below the chats already delivered.
  const Answer second = next(builder);
  EXPECT_TRUE(second.success);
  EXPECT_EQ(second.message(), kFetched);
  EXPECT_EQ(second.jids(), std::vector<std::string>{jidOf("olga")});
  // The store's first page counts as page 1, so the first request is for page 2, with the
  // builder's limit as its size. As 2 is below the 3 total pages, the builder then moves on to
  // page 3.
  EXPECT_EQ(endpoint.requestsCopy(), (std::vector<std::pair<std::int64_t, std::int64_t>>{{2, 2}}));
  EXPECT_EQ(builder.recentChatListParams().pageNumber, 3);
  ASSERT_EQ(second.dict.data<std::vector<quorvane::RecentChat>>()->front().unreadMessageCount, 2);
}

TEST_F(RecentChatListTest, OfflineOrHistoryOffAnswersTheStoreAndTriesAgainLater) {
  struct Case {
    const char* name;
    bool online;
    bool history;
  };
  for (const Case c : {Case{"offline", false, true}, Case{"history off", true, false}}) {
    SCOPED_TRACE(c.name);
    // Clearing the recent rows is enough here, since the list is built from them and storeAll
    // writes the same two chats again.
    db->writeData([&] { db->removeAll<quorvane::Recent>(); });
    storeAll(unpinned(2, 10000));
    setNetwork(c.online);
    quorvane::QorDefaults::setChatHistoryEnabled(c.history);
    RecentChatListBuilder builder{RecentChatListParams(2)};
    useFakeEndpoint(builder);
    EXPECT_EQ(next(builder).jids().size(), 2u);
    // Asked twice, because a builder that took the first empty page for the end would answer kEnd
    // on the second call.
    for (int i = 0; i < 2; ++i) {
      const Answer a = next(builder);
      EXPECT_TRUE(a.success);
      EXPECT_EQ(a.message(), kFetched) << "not the end: the server may still have pages";
      EXPECT_TRUE(a.jids().empty());
    }
    EXPECT_TRUE(endpoint.requestsCopy().empty());
    // No request was made, so the page number stays at 2 and a later call with network and history
    // on can still fetch that page.
    EXPECT_EQ(builder.recentChatListParams().pageNumber, 2);
  }
}

TEST_F(RecentChatListTest, RecentChatsFromApiAnswersTheBoxAndMovesTheBuildersPaging) {
  // Wraps the call in the fixture's `call`, which waits for the completion and checks that it
  // comes exactly once.
  auto fromApi = [&](RecentChatListBuilder& b, std::int64_t page, std::int64_t size) {
    return call([&](quorvane::QorCompletion c) { b.getRecentChatFromApi(page, size, std::move(c)); });
  };
  {
    setNetwork(false);
    RecentChatListBuilder builder{RecentChatListParams()};
    useFakeEndpoint(builder);
    const Answer a = fromApi(builder, 1, 40);
    EXPECT_FALSE(a.success);
    EXPECT_EQ(a.error, quorvane::QorError::xmpp_connection_not_available("Internet Not Available", 800));
    EXPECT_EQ(a.message(), "Internet Not Available");
    EXPECT_TRUE(endpoint.requestsCopy().empty());
  }
  setNetwork(true);
  {
    // The network is on by now, so the 403 can come only from the history setting.
    quorvane::QorDefaults::setChatHistoryEnabled(false);
    RecentChatListBuilder builder{RecentChatListParams()};
    useFakeEndpoint(builder);
    const Answer a = fromApi(builder, 1, 40);
    EXPECT_FALSE(a.success);
    ASSERT_TRUE(a.error);
    EXPECT_EQ(a.error->code(), 403);
    EXPECT_EQ(a.message(), "Chat history is disabled");
    EXPECT_TRUE(endpoint.requestsCopy().empty());
    // Switched back on because the builder below has to reach the fake endpoint.
    quorvane::QorDefaults::setChatHistoryEnabled(true);
  }
  RecentChatListBuilder builder{RecentChatListParams()};
  useFakeEndpoint(builder);
  {
    std::lock_guard lock(endpoint.mutex);
    // Used up in order, one per request: five pages with one row and a stray 7 in the list, then
    // an empty list with two pages in total, then an answer without data.
    endpoint.answers = {
        R"({"status":200,"message":"ok","data":{"totalPages":5,"totalRecords":9,"chatList":[
      {"message_id":"api-1","message_type":"text","participant":"olga","participant_image":"","participant_name":"Olga",
       "participant_thumb_image":"","sent_time":"","to_user":"me","to_user_image":"","to_user_name":"",
       "chat_type":"singlechat","from_user":"olga","message":"hi","message_time":100,"recall_status":0,
       "unread":1,"archive_status":0,"admin_blocked":0}, 7]}})",
        R"({"status":200,"message":"ok","data":{"totalPages":2,"totalRecords":9,"chatList":[]}})",
        R"({"status":200,"message":"ok"})"};
  }
  // Page 1 asked: the builder's next server page still moves from 2 to 3.
  const Answer a = fromApi(builder, 1, 40);
  EXPECT_TRUE(a.success);
  EXPECT_FALSE(a.error);
  EXPECT_EQ(*a.dict.get<std::int64_t>("totalPages"), 5);
  EXPECT_EQ(*a.dict.get<std::int64_t>("totalRecords"), 9);
  const auto* rows = a.dict.get<std::vector<std::optional<quorvane::ChatList>>>("chatList");
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_TRUE((*rows)[0]);
  EXPECT_FALSE((*rows)[1]) << "an element that is not a row leaves an empty slot";
  EXPECT_TRUE(db->object<quorvane::Recent>(jidOf("olga")));
  EXPECT_EQ(builder.recentChatListParams().pageNumber, 3);

  // A page at or past "totalPages" ends the builder's server paging.
  EXPECT_TRUE(fromApi(builder, 7, 10).success);
  // The builder's counter is already at 3 and the answer names only 2 pages, so it stays where it
  // is although page 7 was asked.
  EXPECT_EQ(builder.recentChatListParams().pageNumber, 3);
  const Answer noData = fromApi(builder, 3, 40);
  EXPECT_FALSE(noData.success);
  EXPECT_EQ(noData.error, quorvane::QorError::data_not_available("Data not available", 807));
  EXPECT_EQ(endpoint.requestsCopy(), (std::vector<std::pair<std::int64_t, std::int64_t>>{{1, 40}, {7, 10}, {3, 40}}));
  // The server has nothing more: an empty store page now ends the list without asking.
  builder.changeLimit(1);
  // Olga was stored by the first request. At limit 1 she fills the page, so the list goes on to an
  // empty page; at a larger limit the page would be short and end the list at once.
  EXPECT_EQ(next(builder).jids(), std::vector<std::string>{jidOf("olga")});
  const Answer empty = next(builder);
  EXPECT_TRUE(empty.success);
  EXPECT_TRUE(empty.jids().empty());
  EXPECT_EQ(empty.message(), kFetched);
  EXPECT_EQ(next(builder).message(), kEnd);
  // Still the three direct requests: none of the calls to `next` reached the endpoint.
  EXPECT_EQ(endpoint.requestsCopy().size(), 3u);
}

TEST_F(RecentChatListTest, ArgumentErrorsAndFreshBuilder) {
  storeAll(unpinned(3, 900));
  {
    RecentChatListBuilder builder{RecentChatListParams(0)};
    const Answer a = load(builder);
    EXPECT_FALSE(a.success);
    EXPECT_EQ(a.error, quorvane::QorError::fields_empty("Invalid limit in FetchMessageListParams", 798));
    EXPECT_EQ(a.message(), "Invalid limit in FetchMessageListParams");
  }
  RecentChatListBuilder builder{RecentChatListParams(2)};
  // Nothing has been loaded yet, so there is no range to reload. The failure must not use up the
  // builder: it still reports more data and the next call begins with the first page.
  const Answer early = reload(builder);
  EXPECT_FALSE(early.success);
  EXPECT_EQ(early.error, quorvane::QorError::fields_empty("Invalid time argument passed", 798));
  EXPECT_TRUE(builder.hasNextRecentChatData());

  const Answer first = next(builder);  // a fresh builder starts with the first page
  EXPECT_EQ(first.jids(), (std::vector<std::string>{jidOf("u0"), jidOf("u1")}));

  const Answer failed = reload(builder);
  EXPECT_TRUE(failed.success);
  // A limit of 0 set later is refused on the next load just like one given at construction, but
  // the answer still carries the two chats loaded before.
  builder.changeLimit(0);
  const Answer bad = load(builder);
  EXPECT_FALSE(bad.success);
  EXPECT_EQ(bad.jids(), (std::vector<std::string>{jidOf("u0"), jidOf("u1")})) << "a failure keeps the previous data";
}

TEST_F(RecentChatListTest, SearchFoldsCaseOverNickAndProfileNamesIncludingArchived) {
  // The nick is stored as both nick and profile name. Chat b is archived, so finding it shows that
  // search covers chats which paging leaves out.
  storeAll({{"a", 100, 0, false, "Straße Crew"}, {"b", 90, 0, true, "Ærøskøbing"}, {"c", 80, 0, false, "bob"}});
  struct Case {
    const char* term;
    std::vector<std::string> found;
  };
  // STRASSE matches "Straße" only if ß is folded to ss; plain lower-casing would miss it. The
  // empty term matches every chat and so also shows the result order, newest first.
  const Case cases[] = {
      {"STRASSE", {jidOf("a")}},
      {"ærø", {jidOf("b")}},
      {"BoB", {jidOf("c")}},
      {"", {jidOf("a"), jidOf("b"), jidOf("c")}},
      {"nobody", {}},
  };
  RecentChatListBuilder builder{RecentChatListParams()};
  for (const auto& c : cases) {
    std::vector<std::string> got;
    for (const auto& chat : builder.getAllRecentChatForSearch(c.term)) got.push_back(chat.jid);
    EXPECT_EQ(got, c.found) << c.term;
  }
}

}  // namespace
