// Paging a chat's stored messages through FetchMessageListQuery (chat history off unless a case
// says otherwise).
#include <functional>

#include "history_fixture.h"
#include "quorvane/fetch_message_list_query.h"
#include "quorvane/qor_constants.h"

namespace qortest {
namespace {

using quorvane::FetchMessageListParams;
using quorvane::FetchMessageListQuery;

const std::string kPeer = "peer@chat.example";
constexpr char kFetched[] = "Messages fetched successfully";
constexpr char kEnd[] = "End of Message list";

enum class Op { load, next, previous };

// One call on the query and the answer expected from it. The defaults describe a successful page,
// so most steps give only the call and the ids.
struct Step {
  Op op;
  std::vector<std::string> ids;
  std::string message = kFetched;
  bool ok = true;
  int code = 0;  // error code of a failure
};

// A store to fill, the query's parameters, and the steps run in order on one query. The fill
// function takes the base fixture because the derived one isn't declared yet at this point.
struct Scenario {
  std::string name;
  std::function<void(HistoryTest&)> fill;
  FetchMessageListParams params;
  std::vector<Step> steps;
};

// 120 messages m000..m119, ten time units apart.
void hundredTwenty(HistoryTest& t);

// The fill helpers are public because free functions and lambdas outside the class call them.
class MessageListQueryTest : public HistoryTest {
 public:
  void fillNumbered(int count) {
    storeContact(kPeer, "Peer", "Peer");
    // Times run from 1000 for m000 to 1000 + 10 * 119 = 2190 for m119, so here id order and time
    // order agree.
    for (int i = 0; i < count; ++i) storeAt(kPeer, numbered(i), 1000 + 10 * i);
  }
  void fillEqualTimes() {
    storeContact(kPeer, "Peer", "Peer");
    storeAt(kPeer, "a", 10);
    storeAt(kPeer, "b", 20);
    storeAt(kPeer, "c", 20);
    storeAt(kPeer, "d", 20);
    storeAt(kPeer, "e", 30);
  }
  // a at 10; z, c, m, b at 20 and y, x at 30, stored in that order (stored order is not id order).
  void fillTiedTimes() {
    storeContact(kPeer, "Peer", "Peer");
    storeAt(kPeer, "a", 10);
    for (const char* id : {"z", "c", "m", "b"}) storeAt(kPeer, id, 20);
    for (const char* id : {"y", "x"}) storeAt(kPeer, id, 30);
  }
  // Each scenario on an empty store.
  void runAll(const std::vector<Scenario>& scenarios) {
    for (const auto& s : scenarios) {
      run(s);
      db->writeData([&] {
        db->removeAll<quorvane::Message>();
        // The contact goes too, because one scenario stores a message for a chat without a contact
        // row; a leftover contact would give that chat pages.
        db->removeAll<quorvane::Contact>();
      });
    }
  }
  void run(const Scenario& s) {
    SCOPED_TRACE(s.name);
    if (s.fill) s.fill(*this);
    // One query serves every step, so the anchors left by a page decide what the next step
    // returns.
    FetchMessageListQuery query(s.params);
    for (std::size_t i = 0; i < s.steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i));
      const Step& step = s.steps[i];
      // New for each step, so the size checks below count only this step's calls.
      Answers answers;
      if (step.op == Op::load) query.loadMessages(answers.completion());
      if (step.op == Op::next) query.loadNextMessages(answers.completion());
      if (step.op == Op::previous) query.loadPreviousMessages(answers.completion());
      // Local pages are answered inside the call, exactly once.
      ASSERT_EQ(answers.size(), 1u);
      // Gives a second or late answer the chance to arrive before the count is checked again.
      drain();
      ASSERT_EQ(answers.size(), 1u);
      const auto& a = answers.back();
      EXPECT_EQ(a.ok, step.ok);
      EXPECT_EQ(a.message(), step.message);
      EXPECT_EQ(a.error ? a.error->code() : 0, step.code);
      // The ids are compared only on success, because a failed answer can still carry the previous
      // page under its data.
      if (step.ok) {
        EXPECT_EQ(a.ids(), step.ids);
      }
      EXPECT_FALSE(query.isFetchingInProgress());
    }
  }
};

// The cast down is valid because run() passes the fixture itself, which is a MessageListQueryTest.
void hundredTwenty(HistoryTest& t) { static_cast<MessageListQueryTest&>(t).fillNumbered(120); }

// Defaults match the usual scenario: no anchor, anchors left out of further pages, 50 messages,
// starting from the newest.
FetchMessageListParams params(std::string chat, std::string messageId = "", bool exclude = true,
                              std::int64_t limit = 50, bool ascending = false) {
  return FetchMessageListParams(std::move(chat), std::move(messageId), 0, exclude, limit, ascending);
}

TEST_F(MessageListQueryTest, LocalPagesFollowTheAnchors) {
  // Pages list their messages from old to new in either direction. With 120 messages and a limit
  // of 50, the first page is m070 to m119, the next older one m020 to m069, and the last holds the
  // remaining 20. With exclude off, the anchor uses up one place: after m050 to m059 the newer
  // page is m059 to m068, nine new messages. Anchored on "c", the first page also takes "b", which
  // shares its time, so the older page has to start at "a".
  const std::vector<Scenario> scenarios = {
      {"newest 50, then 50 older, the oldest 20, then the end",
       hundredTwenty,
       params(kPeer),
       {{Op::load, numberedRange(70, 119)},
        {Op::previous, numberedRange(20, 69)},
        {Op::previous, numberedRange(0, 19)},
        {Op::previous, {}, kEnd},
        {Op::previous, {}, kEnd},
        {Op::next, {}, kEnd}}},
      {"ascending order pages from the oldest; newer pages go on after the newest handed out",
       hundredTwenty,
       params(kPeer, "", true, 50, true),
       {{Op::load, numberedRange(0, 49)}, {Op::next, numberedRange(50, 99)}, {Op::next, numberedRange(100, 119)},
        {Op::next, {}, kEnd}, {Op::previous, {}, kEnd}}},
      {"an anchor id is on the first page; the host's exclude applies afterwards",
       hundredTwenty,
       params(kPeer, numbered(50), true, 10),
       {{Op::load, numberedRange(50, 59)}, {Op::next, numberedRange(60, 69)}, {Op::previous, numberedRange(40, 49)}}},
      {"exclude off repeats the anchors on both sides",
       hundredTwenty,
       params(kPeer, numbered(50), false, 10),
       {{Op::load, numberedRange(50, 59)}, {Op::next, numberedRange(59, 68)}, {Op::previous, numberedRange(41, 50)}}},
      {"rows at the first page's oldest time are not handed out again by the older page",
       [](HistoryTest& t) { static_cast<MessageListQueryTest&>(t).fillEqualTimes(); },
       params(kPeer, "c", true, 10),
       {{Op::load, {"b", "c", "d", "e"}}, {Op::previous, {"a"}}, {Op::previous, {}, kEnd}}},
      {"newer page before any page hands over to the first page, answered once",
       hundredTwenty,
       params(kPeer),
       {{Op::next, numberedRange(70, 119)}, {Op::next, {}, kEnd}}},
      {"older page before any page is the end while the server can add nothing",
       hundredTwenty,
       params(kPeer),
       {{Op::previous, {}, kEnd}, {Op::load, numberedRange(70, 119)}}},
      {"limit 0", hundredTwenty, params(kPeer, "", true, 0),
       {{Op::load, {}, "Invalid limit in FetchMessageListParams", false, 799}}},
      {"limit below 0", hundredTwenty, params(kPeer, "", true, -3),
       {{Op::load, {}, "Invalid limit in FetchMessageListParams", false, 799}}},
      {"empty chat id", hundredTwenty, params(""),
       {{Op::load, {}, "Chat Id in FetchMessageListParams can't be empty", false, 798},
        {Op::previous, {}, kEnd}, {Op::next, {}, kEnd}}},
      {"absent chat id is refused like an empty one", hundredTwenty, FetchMessageListParams(),
       {{Op::load, {}, "Chat Id in FetchMessageListParams can't be empty", false, 798}}},
      {"a chat without a contact row has empty pages",
       [](HistoryTest& t) { static_cast<MessageListQueryTest&>(t).storeAt(kPeer, "x", 5); },
       params(kPeer),
       {{Op::load, {}}}},
  };
  runAll(scenarios);
}

void tiedTimes(HistoryTest& t) { static_cast<MessageListQueryTest&>(t).fillTiedTimes(); }

// Page boundaries inside a group of equal times, both directions: every row exactly once, equal
// times in id order.
TEST_F(MessageListQueryTest, PageBoundariesInsideEqualTimesNeitherRepeatNorSkip) {
  // Sorted by time and then id, the rows are a, b, c, m, z, x, y. In pages of two from the newest
  // that gives x y, then m z, then b c, then a, so a boundary falls inside the group at time 20.
  // Anchored on "m", the first page starts at the anchor's time rather than at its id and returns
  // b c; "m" opens the next page.
  const std::vector<Scenario> scenarios = {
      {"older pages from the newest",
       tiedTimes,
       params(kPeer, "", true, 2),
       {{Op::load, {"x", "y"}},
        {Op::previous, {"m", "z"}},
        {Op::previous, {"b", "c"}},
        {Op::previous, {"a"}},
        {Op::previous, {}, kEnd},
        {Op::next, {}, kEnd}}},
      {"newer pages from the oldest",
       tiedTimes,
       params(kPeer, "", true, 2, true),
       {{Op::load, {"a", "b"}},
        {Op::next, {"c", "m"}},
        {Op::next, {"z", "x"}},
        {Op::next, {"y"}},
        {Op::next, {}, kEnd},
        {Op::previous, {}, kEnd}}},
      {"a first page anchored inside the group goes on both ways from it",
       tiedTimes,
       params(kPeer, "m", true, 2),
       {{Op::load, {"b", "c"}},
        {Op::next, {"m", "z"}},
        {Op::next, {"x", "y"}},
        {Op::next, {}, kEnd},
        {Op::previous, {"a"}},
        {Op::previous, {}, kEnd}}},
      {"exclude off repeats only the anchor; the anchor alone is the end",
       tiedTimes,
       params(kPeer, "", false, 3),
       {{Op::load, {"z", "x", "y"}},
        {Op::previous, {"c", "m", "z"}},
        {Op::previous, {"a", "b", "c"}},
        {Op::previous, {}, kEnd},
        {Op::next, {}, kEnd}}},
  };
  runAll(scenarios);
}

TEST_F(MessageListQueryTest, DeletedMessagesAreNeverHandedOut) {
  fillNumbered(10);
  // Its time of 1045 lies between m004 at 1040 and m005 at 1050, and the limit of 50 leaves room
  // for it. Only its deleted flag can keep it off the page.
  storeAt(kPeer, "gone", 1045, true);
  FetchMessageListQuery query(params(kPeer, "", true, 50));
  Answers answers;
  query.loadMessages(answers.completion());
  EXPECT_EQ(answers.back().ids(), numberedRange(0, 9));
}

TEST_F(MessageListQueryTest, FailureKeepsThePreviousPageUnderData) {
  fillNumbered(5);
  FetchMessageListQuery query(params(kPeer, "", true, 0));
  Answers answers;
  // With an anchor set, the newer page reads the store directly, and a limit of 0 yields an empty
  // success. The limit is refused only on the first-page path, which is reached below once the
  // anchor is cleared.
  query.setLastMessage(numbered(2));
  query.loadNextMessages(answers.completion());  // a page of limit 0: the store gives none
  ASSERT_TRUE(answers.back().ok);
  query.setLastMessage("");  // back to no anchor: the newer page hands over to the first page
  query.loadNextMessages(answers.completion());
  ASSERT_EQ(answers.size(), 2u);
  const auto& failed = answers.back();
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.message(), "Invalid limit in FetchMessageListParams");
  // Checks only that a page is present, since the one kept from the earlier call was itself empty.
  EXPECT_NE(failed.dict.data<std::vector<quorvane::ChatMessage>>(), nullptr);
}

TEST_F(MessageListQueryTest, SetLastMessageAndTheHasQuestions) {
  fillNumbered(10);
  FetchMessageListQuery query(params(kPeer, "", true, 4));
  EXPECT_TRUE(query.hasNextMessages());       // nothing handed out yet: every message is newer
  EXPECT_FALSE(query.hasPreviousMessages());  // and none is older than nothing
  // m009 is the newest stored message, so nothing is left on the newer side.
  query.setLastMessage(numbered(9));
  EXPECT_FALSE(query.hasNextMessages());
  query.setLastMessage("unknown");  // an unknown id changes nothing
  EXPECT_FALSE(query.hasNextMessages());
  query.setLastMessage(numbered(3));
  Answers answers;
  query.loadNextMessages(answers.completion());
  EXPECT_EQ(answers.back().ids(), numberedRange(3, 6));  // setLastMessage moves the time only: no id to leave out

  // A second query, so the anchor moved by hand above has no influence. With ten messages and a
  // limit of four, its pages are m006 to m009, m002 to m005, and then m000 and m001.
  FetchMessageListQuery paging(params(kPeer, "", true, 4));
  paging.loadMessages(answers.completion());
  EXPECT_TRUE(paging.hasPreviousMessages());
  paging.loadPreviousMessages(answers.completion());
  paging.loadPreviousMessages(answers.completion());
  EXPECT_EQ(answers.back().ids(), numberedRange(0, 1));
  EXPECT_FALSE(paging.hasPreviousMessages());
  // The store has no older message left, so the answer can only change because of this setting.
  // SetUp turns it off again before each test.
  quorvane::QorDefaults::setChatHistoryEnabled(true);
  EXPECT_TRUE(paging.hasPreviousMessages());  // the server may still hold older history
}

// Even with history on, loading the first page of an empty chat is answered inside the call and
// sends no request, neither at once nor after the queues have run.
TEST_F(MessageListQueryTest, EmptyStoreWithHistoryOnIsAnsweredAtOnce) {
  quorvane::QorDefaults::setChatHistoryEnabled(true);
  storeContact(kPeer, "Peer", "Peer");
  FetchMessageListQuery query(params(kPeer));
  Answers answers;
  query.loadMessages(answers.completion());
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_TRUE(answers.back().ok);
  EXPECT_EQ(answers.back().message(), kFetched);
  EXPECT_TRUE(answers.back().ids().empty());
  // Without draining first, a second answer or a request still waiting in a queue would go
  // unnoticed by the two checks below.
  drain();
  EXPECT_EQ(answers.size(), 1u);
  EXPECT_TRUE(requests->empty());
}

}  // namespace
}  // namespace qortest
