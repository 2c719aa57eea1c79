// The query's server step and getMessagesFromAPI, with the "chat/history" request answered by
// fixture pages and the rows stored in a real database.
#include "history/history_row_writer.h"
#include "history_fixture.h"
#include "quorvane/fetch_message_list_query.h"

namespace qortest {
namespace {

using quorvane::FetchMessageListParams;
using quorvane::FetchMessageListQuery;
using Json = quorvane::model::Json;

// The part before the @ is what the tests expect as a request's participant, and it is also the
// sender in every fixture row.
const std::string kPeer = "peer@chat.example";

// A server row cut down to what decides paging: its id and its time. serverPage fills in the
// remaining fields with constants.
struct ServerRow {
  std::string id;
  std::int64_t time;
};

// A page of the given server rows for the peer, in the given order.
std::string serverPage(const std::vector<ServerRow>& list, std::int64_t totalCount) {
  // Each row is an incoming text from the peer whose body repeats its id. Rows go out in list
  // order, unsorted, so a test can send them in an order that differs from the one the query must
  // hand out.
  Json rows = Json::array();
  for (const auto& [id, time] : list) {
    rows.push_back({{"message_id", id},
                    {"from_user", "peer"},
                    {"to_user", "me"},
                    {"message_type", "text"},
                    {"message", id},
                    {"recall_status", 0},
                    {"starred_status", 0},
                    {"deleted_status", 0},
                    {"delivery_status", 2},
                    {"epoch_timestamp", time},
                    {"delivery_and_read_info", Json::array()}});
  }
  // totalCount is passed separately and need not match the number of rows. Three rows with a total
  // of 40, for example, stand for a server that holds more than this page.
  return Json{{"status", 200}, {"message", "ok"}, {"data", {{"chatList", rows}, {"totalCount", totalCount}}}}.dump();
}

// A page of server rows n000.. for the peer, ten time units apart starting at `firstTime`.
std::string serverPage(int count, std::int64_t totalCount, double firstTime) {
  // With firstTime 500, twenty rows run from 500 to 690, so they are all older than the m rows,
  // which start at 1000. Three-digit padding keeps the order of ids the same as the order of times
  // for up to 1000 rows.
  std::vector<ServerRow> rows;
  for (int i = 0; i < count; ++i) {
    char id[16];
    std::snprintf(id, sizeof id, "n%03d", i);
    rows.push_back({id, static_cast<std::int64_t>(firstTime) + 10 * i});
  }
  return serverPage(rows, totalCount);
}

// Both ends are included: serverIds(0, 2) gives n000, n001 and n002.
std::vector<std::string> serverIds(int from, int to) {
  std::vector<std::string> out;
  for (int i = from; i <= to; ++i) {
    char id[16];
    std::snprintf(id, sizeof id, "n%03d", i);
    out.push_back(id);
  }
  return out;
}
// The first list is taken by value, so appending to it leaves the caller's list alone. Expected
// pages are written oldest first, so the older ids go in front.
std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class ServerHistoryTest : public HistoryTest {
 protected:
  // The chat history switch must be on for the server step; GetMessagesFromAPI below shows the 403
  // refusal when it is off.
  void SetUp() override {
    HistoryTest::SetUp();
    quorvane::QorDefaults::setChatHistoryEnabled(true);
    storeContact(kPeer, "Peer", "Peer");
  }
  // m000.. stored at 1000, 1010, ...
  void fillNumbered(int count, const std::string& chat = kPeer) {
    // The spacing matches serverPage, and starting at 1000 leaves room below for server rows that
    // are older than everything stored.
    for (int i = 0; i < count; ++i) storeAt(chat, numbered(i), 1000 + 10 * i);
  }
  // Only the chat and the page size vary between tests; the other arguments stay fixed so that a
  // difference in the result comes from those two or from the data.
  static FetchMessageListParams params(const std::string& chat, std::int64_t limit) {
    return FetchMessageListParams(chat, "", 0, true, limit, false);
  }
};

// Ten stored rows cannot fill a page of 20, and that shortage is what sends the query to the
// server.
TEST_F(ServerHistoryTest, ShortFirstPageAsksTheServerThenAnswersFromTheStore) {
  fillNumbered(10);
  // The rows have times 500 to 690, and the total of 20 equals the page, so the server has nothing
  // left after this answer.
  answerWith(serverPage(20, 20, 500));  // 20 older rows, all the server holds
  FetchMessageListQuery query(params(kPeer, 20));
  Answers answers;
  query.loadMessages(answers.completion());
  EXPECT_EQ(answers.size(), 0u);  // the server step answers, later, on the main queue
  EXPECT_TRUE(query.isFetchingInProgress());
  drain();
  ASSERT_EQ(answers.size(), 1u);
  ASSERT_EQ(requests->size(), 1u);
  EXPECT_EQ((*requests)[0].chatType, "singlechat");
  EXPECT_EQ((*requests)[0].participant, "peer");
  EXPECT_EQ((*requests)[0].messageId, numbered(9));  // older than the newest handed out
  EXPECT_EQ((*requests)[0].size, 20);
  EXPECT_TRUE(answers.back().ok);
  EXPECT_EQ(answers.back().message(), "Messages fetched successfully");
  // The store now holds 30 rows. The newest 20 are m000 to m009 and, before them, n010 to n019 at
  // 600 to 690; n000 to n009 are left for the next older page.
  EXPECT_EQ(answers.back().ids(), joined(serverIds(10, 19), numberedRange(0, 9)));
  EXPECT_FALSE(query.isFetchingInProgress());

  // The server reported its end; the stored older rows are still handed out, then the end.
  query.loadPreviousMessages(answers.completion());
  // There was no drain before this check: the answer came directly from the store. The page has 10
  // rows for a limit of 20, yet no second request follows because the server has already reported
  // its end.
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers.back().ids(), serverIds(0, 9));
  query.loadPreviousMessages(answers.completion());
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers.back().message(), "End of Message list");
  EXPECT_FALSE(query.hasPreviousMessages());
  // Running the queue once more would expose a late second answer or a request that was still
  // waiting.
  drain();
  EXPECT_EQ(answers.size(), 3u);
  EXPECT_EQ(requests->size(), 1u);
}

TEST_F(ServerHistoryTest, EmptyOlderPageIsAnsweredOnceByTheServerStep) {
  // Five stored rows fill the page of five exactly, so the first load is answered at once without
  // the server.
  fillNumbered(5);
  answerWith(serverPage(3, 40, 500));  // more remains on the server
  FetchMessageListQuery query(params(kPeer, 5));
  Answers answers;
  query.loadMessages(answers.completion());
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers.back().ids(), numberedRange(0, 4));
  query.loadPreviousMessages(answers.completion());
  // Nothing older is stored, so the call must not answer with an empty page now and again after
  // the request; it stays silent until the server step is done.
  EXPECT_EQ(answers.size(), 1u);
  drain();
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ((*requests)[0].messageId, numbered(0));  // older than the oldest handed out
  // The page holds the three rows that arrived, although the limit is five.
  EXPECT_EQ(answers.back().ids(), serverIds(0, 2));
  EXPECT_TRUE(query.hasPreviousMessages());  // 40 on the server, 8 stored
}

// Two messages of one millisecond are the oldest stored: once both are handed out the store has
// run out. The server is asked once; its empty answer is its end, and the next older page is the
// end of the list.
TEST_F(ServerHistoryTest, EqualTimesAtTheOldestStoredMessagesDoNotPageBackAndForth) {
  // Both rows share one time, so time alone cannot mark a position between them; the id has to
  // break the tie.
  storeAt(kPeer, "x1", 500);
  storeAt(kPeer, "x2", 500);
  fillNumbered(3);
  answerWith(serverPage(0, 40, 0));  // nothing older; the total alone cannot end it
  FetchMessageListQuery query(params(kPeer, 3));
  Answers answers;
  query.loadMessages(answers.completion());
  query.loadPreviousMessages(answers.completion());
  // Both answers arrive without a drain. The second page has only two rows for a limit of three,
  // but an older page that is short and not empty is still answered from the store.
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers.back().ids(), (std::vector<std::string>{"x1", "x2"}));
  query.loadPreviousMessages(answers.completion());
  drain();
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers.back().message(), "Messages fetched successfully");
  EXPECT_TRUE(answers.back().ids().empty());  // x1 and x2 were handed out already
  ASSERT_EQ(requests->size(), 1u);
  // Of the two rows at time 500, x1 counts as the older one by its id, so it is the anchor of the
  // request.
  EXPECT_EQ((*requests)[0].messageId, "x1");
  query.loadPreviousMessages(answers.completion());
  drain();
  ASSERT_EQ(answers.size(), 4u);
  // The empty server page ended the server side even though the total said 40, so this call
  // reports the end and the request count stays at one.
  EXPECT_EQ(answers.back().message(), "End of Message list");
  EXPECT_EQ(requests->size(), 1u);
  EXPECT_FALSE(query.hasPreviousMessages());
}

// Server rows landing at the time of a page boundary, in the server's own order: each row is
// handed out exactly once, whichever side of the boundary's ids it falls on.
TEST_F(ServerHistoryTest, ServerRowsAtABoundaryTimeAreHandedOutOnce) {
  enum class Op { load, next, previous };
  struct Step {
    Op op;
    std::vector<std::string> ids;
    // Steps that return rows, and an empty step that is not the end, leave this default; steps at
    // the end of the list name their own text.
    const char* message = "Messages fetched successfully";
  };
  struct Case {
    std::string name;
    std::vector<ServerRow> stored;
    std::vector<ServerRow> server;  // every request's answer
    std::int64_t totalCount;
    std::int64_t limit;
    std::vector<Step> steps;
  };
  const char* end = "End of Message list";
  // In the first case x2 is handed out before the server sends x1 and x3 at the same time. x3
  // sorts after x2 and would be lost if only rows before the anchor were read, so the third page
  // must be w, x1, x3. The store then holds 4 + 3 = 7 rows, which is the total, and the next step
  // is the end. In the last case the store holds five rows after the request; the newest four make
  // the first page and n is left for the older one.
  const std::vector<Case> cases = {
      {"older rows of the oldest stored time, on both sides of its id",
       {{"x2", 500}, {"m000", 1000}, {"m001", 1010}, {"m002", 1020}},
       {{"x3", 500}, {"x1", 500}, {"w", 400}},
       7,
       3,
       {{Op::load, {"m000", "m001", "m002"}},
        {Op::previous, {"x2"}},
        {Op::previous, {"w", "x1", "x3"}},
        {Op::previous, {}, end}}},
      {"the server sends the anchor and a row handed out again",
       {{"x2", 500}, {"m000", 1000}},
       {{"x2", 500}, {"m000", 1000}, {"x1", 500}},
       3,
       1,
       {{Op::load, {"m000"}}, {Op::previous, {"x2"}}, {Op::previous, {"x1"}}, {Op::previous, {}, end}}},
      {"a short first page read again with rows of its newest time; nothing newer after it",
       {{"m000", 1000}, {"m001", 1000}},
       {{"n", 900}, {"k", 1000}, {"z", 1000}},
       5,
       4,
       {{Op::load, {"k", "m000", "m001", "z"}},
        {Op::next, {}, end},
        {Op::previous, {"n"}},
        {Op::previous, {}, end}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The store is emptied between cases because the number of stored rows is weighed against
    // totalCount; leftovers would end the server paging too early.
    db->writeData([&] { db->removeAll<quorvane::Message>(); });
    requests->clear();
    for (const auto& [id, time] : c.stored) storeAt(kPeer, id, static_cast<double>(time));
    answerWith(serverPage(c.server, c.totalCount));
    // A new query for each case starts with no paging position and no memory of ids already handed
    // out.
    FetchMessageListQuery query(params(kPeer, c.limit));
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i));
      // A new collector for each step makes the size check below mean exactly one answer to this
      // call, whether it came at once or during the drain.
      Answers answers;
      if (c.steps[i].op == Op::load) query.loadMessages(answers.completion());
      if (c.steps[i].op == Op::next) query.loadNextMessages(answers.completion());
      if (c.steps[i].op == Op::previous) query.loadPreviousMessages(answers.completion());
      drain();
      ASSERT_EQ(answers.size(), 1u);
      EXPECT_EQ(answers.back().message(), c.steps[i].message);
      EXPECT_EQ(answers.back().ids(), c.steps[i].ids);
    }
  }
}

// Each case makes the same three calls; only the total differs, and the number of requests shows
// whether the query believes the server has more.
TEST_F(ServerHistoryTest, TotalCountEndsTheServerPaging) {
  struct Case {
    std::string name;
    int rows;
    std::int64_t totalCount;
    bool serverEnded;
  };
  const std::vector<Case> cases = {
      {"every row in one page", 3, 3, true},
      {"the store now holds the total", 3, 8, true},  // 5 stored + 3 new
      {"more on the server", 3, 9, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    db->writeData([&] { db->removeAll<quorvane::Message>(); });
    requests->clear();
    fillNumbered(5);
    answerWith(serverPage(c.rows, c.totalCount, 500));
    FetchMessageListQuery query(params(kPeer, 5));
    Answers answers;
    query.loadMessages(answers.completion());
    // The first load is a full page from the store. The older one finds nothing stored and sends
    // the first request, which brings n000 to n002.
    query.loadPreviousMessages(answers.completion());
    drain();
    ASSERT_EQ(answers.size(), 2u);
    query.loadPreviousMessages(answers.completion());  // nothing older stored
    drain();
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers.back().message(), c.serverEnded ? "End of Message list" : "Messages fetched successfully");
    // With a total of 9 the store holds 5 + 3 = 8 rows, one short, so the third call asks again.
    // With a total of 8 or 3 it reports the end without a request.
    EXPECT_EQ(requests->size(), c.serverEnded ? 1u : 2u);
  }
}

// The chat's domain decides the kind and the part before the @ is the participant; a plain search
// for "mix" would misjudge the first case.
TEST_F(ServerHistoryTest, ChatKindAndParticipantOfTheRequest) {
  struct Case {
    std::string chat, type, participant;
  };
  const std::vector<Case> cases = {
      {"remix@chat.example", "singlechat", "remix"},  // "mix" in a user name is not a group
      {"grp@mix.chat.example", "groupchat", "grp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chat);
    storeContact(c.chat, "X", "X");
    // One message is fewer than the limit of five, so loading sends a request. The id is built
    // from the case because rows of the earlier case stay in the store.
    storeAt(c.chat, "one-" + c.type + c.participant, 100);
    requests->clear();
    FetchMessageListQuery query(params(c.chat, 5));
    Answers answers;
    query.loadMessages(answers.completion());
    drain();
    ASSERT_EQ(answers.size(), 1u);
    ASSERT_EQ(requests->size(), 1u);
    EXPECT_EQ((*requests)[0].chatType, c.type);
    EXPECT_EQ((*requests)[0].participant, c.participant);
  }
}

TEST_F(ServerHistoryTest, OfflineDisabledOrFailedServerAnswersFromTheStore) {
  struct Case {
    std::string name;
    std::function<void(ServerHistoryTest&)> setup;
    // True when the answer must arrive inside loadMessages, before the main queue runs.
    bool synchronous;
    std::size_t requestsSent;
  };
  // Offline, the query sends nothing and answers at once. In the other two cases a request does go
  // out, so the answer has to wait for its result.
  const std::vector<Case> cases = {
      {"offline", [](ServerHistoryTest& t) { t.setNetwork(false); }, true, 0},
      {"request failed", [](ServerHistoryTest& t) { t.answerWith("{}", false); }, false, 1},
      {"answer without a page", [](ServerHistoryTest& t) { t.answerWith(R"({"status":200,"data":{"totalCount":4}})"); },
       false, 1},
  };
  // Filling once is enough, as no case brings a usable page that would change the store. Three
  // rows for a limit of ten make the first page short and so call for the server step.
  fillNumbered(3);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    requests->clear();
    c.setup(*this);
    FetchMessageListQuery query(params(kPeer, 10));
    Answers answers;
    query.loadMessages(answers.completion());
    EXPECT_EQ(answers.size(), c.synchronous ? 1u : 0u);
    drain();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_TRUE(answers.back().ok);
    EXPECT_EQ(answers.back().message(), "Messages fetched successfully");
    EXPECT_EQ(answers.back().ids(), numberedRange(0, 2));
    EXPECT_EQ(requests->size(), c.requestsSent);
    // The offline case turned the network off; left that way, the following cases would send no
    // request.
    setNetwork(true);
  }
}

TEST_F(ServerHistoryTest, GetMessagesFromAPI) {
  FetchMessageListQuery query(params(kPeer, 50));
  Answers answers;

  setNetwork(false);
  query.getMessagesFromAPI(quorvane::ChatType::singleChat, "peer", 7, "", answers.completion());
  // The refusal arrives without a drain, so callers must expect their completion to run inside the
  // call.
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_FALSE(answers.back().ok);
  EXPECT_EQ(answers.back().error, quorvane::QorError::xmpp_connection_not_available("Internet Not Available", 800));
  setNetwork(true);

  quorvane::QorDefaults::setChatHistoryEnabled(false);
  query.getMessagesFromAPI(quorvane::ChatType::singleChat, "peer", 7, "", answers.completion());
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_FALSE(answers.back().ok);
  EXPECT_EQ(answers.back().error->code(), 403);
  // A refusal carries its text both as the answer's message and in the error, and the two must
  // agree.
  EXPECT_EQ(answers.back().message(), answers.back().error->message());
  quorvane::QorDefaults::setChatHistoryEnabled(true);

  answerWith(serverPage(4, 30, 500));
  // A missing participant is sent as an empty string, while the size and the anchor id go into the
  // request unchanged.
  query.getMessagesFromAPI(quorvane::ChatType::broadcast, std::nullopt, 7, "anchor", answers.completion());
  EXPECT_EQ(answers.size(), 2u);
  drain();
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_TRUE(answers.back().ok);
  EXPECT_NE(answers.back().dict.get<quorvane::AnyDict>("data"), nullptr);  // the server's answer
  // One request in total also proves that the offline and the disabled call sent nothing.
  ASSERT_EQ(requests->size(), 1u);
  EXPECT_EQ((*requests)[0].chatType, "broadcast");
  EXPECT_EQ((*requests)[0].participant, "");
  EXPECT_EQ((*requests)[0].size, 7);
  EXPECT_EQ((*requests)[0].messageId, "anchor");

  requests->clear();
  answerWith(serverPage(4, 30, 500));
  query.getMessagesFromAPI(quorvane::ChatType::singleChat, "peer", 4, "", answers.completion());
  drain();
  ASSERT_EQ(answers.size(), 4u);
  EXPECT_EQ(db->count<quorvane::Message>(), 4);  // stored before the answer
  Answers paging;
  query.loadMessages(paging.completion());  // the paging state did not move
  drain();
  // The query starts from the newest row as if nothing had been fetched. Had the direct calls
  // moved its position, some of these four rows would be missing.
  EXPECT_EQ(paging.back().ids(), serverIds(0, 3));
}

}  // namespace
}  // namespace qortest
