/*
 * Reads messages back through the store's queries: pages around an anchor, gallery lists, lists by
 * status or id, and own messages that are behind a receipt's status. Each test stores its rows and
 * compares the ids in order, so the sorting is tested as well as the choice of rows. SetUp stores
 * a contact for Alice only. Bob is left without one on purpose, because some queries return
 * nothing for a chat with no contact, while others, such as hasNextMessages, do not need it.
 */
#include <gtest/gtest.h>

#include "store_fixture.h"

using namespace quorvane;
using qortest::kAlice;
using qortest::kBob;
using qortest::kMe;

namespace {

class MessageQueriesTest : public qortest::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    storeContact(kAlice, "Alice", "al");
  }
  // m1..m10 at times 10..100, with m5b stored after m5 at the same time (50).
  void tenMessages() {
    for (int i = 1; i <= 10; ++i) {
      save(message("m" + std::to_string(i), kAlice, i * 10));
      if (i == 5) save(message("m5b", kAlice, 50));
    }
  }
  // Reads one page of Alice's chat and returns its ids. The direction, after, is a separate
  // argument of getMessages and not part of the params.
  std::vector<std::string> page(const std::string& anchorId, double anchorTime, bool exclude, std::int64_t limit,
                                bool ascending, bool after) {
    return ids(messages().getMessages(FetchMessageListParams(kAlice, anchorId, anchorTime, exclude, limit, ascending), after));
  }
  using L = std::vector<std::string>;
};

TEST_F(MessageQueriesTest, PagingWindows) {
  tenMessages();
  struct Case {
    const char* name;
    std::string anchorId;
    // 0 means that no time is given, so the time is taken from the anchor row: m5 gives 50. A time
    // that is given wins, so m5 with 80 starts at m8.
    double anchorTime;
    // Drops the anchor message alone and not the others of its time: without m5 the next page
    // still starts with m5b.
    bool exclude;
    std::int64_t limit;
    // Without an anchor, this and after choose the end of the chat together: equal values take the
    // oldest messages, different ones the newest. The expected page runs from old to new in either
    // case.
    bool ascending;
    bool after;
    std::vector<std::string> expected;
  } cases[] = {
      {"first page, newest", "", 0, false, 3, false, true, {"m8", "m9", "m10"}},
      {"first page, oldest", "", 0, false, 3, true, true, {"m1", "m2", "m3"}},
      {"previous without anchor, ascending: newest", "", 0, false, 3, true, false, {"m8", "m9", "m10"}},
      {"previous without anchor, descending: oldest", "", 0, false, 3, false, false, {"m1", "m2", "m3"}},
      {"next from a time, anchor time included", "", 50, false, 3, false, true, {"m5", "m5b", "m6"}},
      {"previous up to a time, included", "", 50, false, 3, true, false, {"m4", "m5", "m5b"}},
      {"anchor id gives the time; exclude drops only it", "m5", 0, true, 3, false, true, {"m5b", "m6", "m7"}},
      {"exclude the later of a tie", "m5b", 0, true, 3, false, false, {"m3", "m4", "m5"}},
      {"given time wins over the anchor row", "m5", 80, true, 3, false, true, {"m8", "m9", "m10"}},
      {"limit above the candidates", "", 0, false, 50, false, true,
       {"m1", "m2", "m3", "m4", "m5", "m5b", "m6", "m7", "m8", "m9", "m10"}},
      {"unknown anchor id: no anchor", "zz", 0, true, 2, false, true, {"m9", "m10"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(page(c.anchorId, c.anchorTime, c.exclude, c.limit, c.ascending, c.after), c.expected) << c.name;
  }
}

// Equal times come in id order whatever order they were stored in, so a window cut inside them is
// the same at every read; the ids left out never show.
TEST_F(MessageQueriesTest, EqualTimesInIdOrderAndIdsLeftOut) {
  // Stored out of order on purpose, so that neither storage order nor time alone can give the
  // expected result.
  for (const char* id : {"t3", "t1", "t4", "t2"}) save(message(id, kAlice, 50));
  save(message("t0", kAlice, 40));
  const auto read = [&](bool after, std::int64_t limit, const std::vector<std::string>& leftOut) {
    return ids(messages().getMessages(FetchMessageListParams(kAlice, "t3", 50, true, limit, false), after, leftOut));
  };
  // With t3 excluded, the rows from time 50 on are t1, t2, t4, and the first two are taken.
  EXPECT_EQ(read(true, 2, {}), (L{"t1", "t2"}));
  // Backwards the candidates are t0, t1, t2, t4, and the two nearest the anchor are taken. Ties
  // count in both directions, so t2 is in both pages.
  EXPECT_EQ(read(false, 2, {}), (L{"t2", "t4"}));
  // The ids are left out before the limit applies. Cutting to t1, t2 first and dropping them
  // afterwards would give an empty page instead of t4.
  EXPECT_EQ(read(true, 2, {"t1", "t2"}), (L{"t4"}));
  EXPECT_EQ(read(false, 3, {"t4", "t2"}), (L{"t0", "t1"}));
  EXPECT_EQ(ids(messages().getMessages(FetchMessageListParams(kAlice, "", 0, false, 2, false), true)), (L{"t3", "t4"}));
}

TEST_F(MessageQueriesTest, PagesLeaveDeletedOutAndNeedTheChatContact) {
  tenMessages();
  messages().markMessagesDeleted({"m10"});
  messages().markMessagesRecalled({"m9"});
  // The deleted m10 is passed over and the page filled from older rows; the recalled m9 still has
  // its place.
  EXPECT_EQ(page("", 0, false, 2, false, true), (L{"m8", "m9"}));
  // no contact row: no page
  save(message("b1", kBob, 1));
  EXPECT_TRUE(messages().getMessages(FetchMessageListParams(kBob, "", 0, false, 5, false), true).empty());

  // Only m9 at 90 can answer this, so a recalled message counts as a next one.
  EXPECT_TRUE(messages().hasNextMessages(kAlice, 80));
  EXPECT_FALSE(messages().hasNextMessages(kAlice, 90)) << "m10 is deleted";
  save(message("m9b", kAlice, 90));
  EXPECT_FALSE(messages().hasNextMessages(kAlice, 90)) << "strictly after";
  // m1 at 10 is earlier than 20; at 10 itself nothing is, as the comparison is strict here too.
  EXPECT_TRUE(messages().hasPreviousMessages(kAlice, 20));
  EXPECT_FALSE(messages().hasPreviousMessages(kAlice, 10));
  EXPECT_TRUE(messages().hasNextMessages(kBob, 0)) << "no contact needed";
}

TEST_F(MessageQueriesTest, GalleryAndChatLists) {
  auto sentImage = message("up", kAlice, 10, true);
  sentImage.msgStatus = 1;
  saveMedia(sentImage, "image", 1, 0);                         // upload done, not acknowledged yet
  saveMedia(message("img", kAlice, 20), "image", 0, 1);        // downloaded
  saveMedia(message("rec", kAlice, 30), "audioRecorded", 0, 1);
  saveMedia(message("doc", kAlice, 40), "file", 0, 1, "see http://x");
  saveMedia(message("pend", kAlice, 50), "video", 0, 0);       // not transferred
  auto recalled = message("gone", kAlice, 60);
  recalled.isRecalled = true;
  saveMedia(recalled, "image", 0, 1);
  save(message("txt", kAlice, 70));
  auto deleted = message("del", kAlice, 80);
  deleted.isDeleted = true;
  saveMedia(deleted, "image", 0, 1);

  // Lists by chat run from old to new and leave out deleted rows only, so the recalled "gone" is
  // in.
  EXPECT_EQ(ids(messages().getMessagesOf(kAlice)), (L{"up", "img", "rec", "doc", "pend", "gone", "txt"}));
  EXPECT_EQ(ids(messages().getMediaMessagesOf(kAlice)), (L{"up", "img", "rec", "doc", "pend", "gone"}));
  // Here the transfer must be finished: "up" is not acknowledged yet and "pend" not downloaded, so
  // both are missing, while the recalled "gone" stays.
  EXPECT_EQ(ids(messages().getAllMediaMessagesOf(kAlice)), (L{"img", "rec", "doc", "gone"}));
  // The gallery is stricter: recalled messages are out, and so is the recorded audio "rec".
  EXPECT_EQ(ids(messages().getVideoImageAudioMessageGroupByMonth(kAlice)), (L{"img"}));
  EXPECT_EQ(ids(messages().getDocumentMessageGroupByMonth(kAlice)), (L{"doc"}));
  // Grouped lists run from new to old: txt at 70 comes before doc at 40. A media message can be
  // listed too; doc has its link in the text saved with it.
  EXPECT_EQ(ids(messages().getLinkMessageGroupByMonth(kAlice)), (L{"txt", "doc"}));
  messages().updateMessageStatus("up", std::nullopt, MessageStatus::acknowledge);
  // The acknowledgement alone brings "up" into the gallery, as its upload was already done.
  EXPECT_EQ(ids(messages().getVideoImageAudioMessageGroupByMonth(kAlice)), (L{"img", "up"}));
  EXPECT_TRUE(messages().getMessagesOf(kBob).empty());

  EXPECT_EQ(ids(messages().getMediaMessagesFor("img", kAlice)), (L{"img"}));
  // A text message has no media part to return, and the next line shows that a deleted message is
  // not returned although it has one.
  EXPECT_TRUE(messages().getMediaMessagesFor("txt", kAlice).empty());
  EXPECT_TRUE(messages().getMediaMessagesFor("del", kAlice).empty());

  // The time is an inclusive lower limit: img at 20 is in. Files already downloaded are listed
  // along with "pend", while recalled and deleted messages are not.
  EXPECT_EQ(ids(messages().getMessagesForAutoDownload(20)), (L{"img", "rec", "doc", "pend"}));
  auto split = messages().splitForwardMessageIds({"txt", "img", "nothing"});
  // first holds the ids with media and second those without; an id with no row is in neither.
  EXPECT_EQ(split.first, (L{"img"}));
  EXPECT_EQ(split.second, (L{"txt"}));
}

TEST_F(MessageQueriesTest, StatusAndIdListsFollowTheirContactRules) {
  auto pending = [&](const std::string& id, const std::string& chat, std::int64_t status) {
    auto m = message(id, chat, 1, true);
    m.msgStatus = status;
    save(m);
  };
  pending("a0", kAlice, 0);
  pending("b0", kBob, 0);  // no contact: left out
  pending("a1", kAlice, 0);
  pending("a2", kAlice, 1);
  EXPECT_EQ(ids(messages().getMessages(MessageStatus::notAcknowledged)), (L{"a0", "a1"}));

  // Stop rule: the list ends at b0.
  EXPECT_EQ(ids(messages().getMessages(L{"a2", "b0", "a0"})), (L{"a0"}));
  messages().markMessagesDeleted({"a0"});
  EXPECT_EQ(ids(messages().getMessages(L{"a0"})), (L{"a0"})) << "deleted rows are listed by id";

  // Many ids at once (beyond SQLite's parameter limit).
  std::vector<std::string> many(40000, "x");
  // The one real id comes last, so a query that handled only the first part of the list would miss
  // it.
  many.push_back("a1");
  EXPECT_EQ(ids(messages().getMessages(many)), (L{"a1"}));

  // File names skip messages whose chat has no contact instead of stopping.
  saveMedia(message("mb", kBob, 2), "image", 0, 1, "", "bob.jpg");
  saveMedia(message("ma", kAlice, 3), "image", 0, 1, "", "alice.jpg");
  // mb comes first, so stopping at it would return no name at all. a1 has no media part and adds
  // nothing.
  EXPECT_EQ(messages().getMediaFileNames({"mb", "ma", "a1"}), (L{"alice.jpg"}));
}

TEST_F(MessageQueriesTest, MessagesBehindAStatus) {
  // The anchor below is o4 at time 40. o5 is later than that and r1 is not an own message, so
  // neither may appear in a result.
  struct Row {
    const char* id;
    double time;
    std::int64_t status;
    bool mine;
  } rows[] = {{"o0", 5, 0, true},  {"o1", 10, 2, true}, {"o2", 20, 3, true}, {"o3", 30, 4, true},
              {"r1", 25, 5, false}, {"o4", 40, 1, true}, {"o5", 50, 2, true}, {"o6", 35, 5, true}};
  for (const auto& r : rows) {
    auto m = message(r.id, kAlice, r.time, r.mine);
    m.msgStatus = r.status;
    save(m);
  }
  // Every status below the receipt's counts, whatever its value: not acknowledged (o0) and an own
  // message stored as received (o6, another device's) as well.
  EXPECT_EQ(ids(messages().getMessagesBehindStatus("o4", kAlice, MessageStatus::delivered)),
            (L{"o0", "o1", "o6", "o4"}));
  // Against seen, o2 with status 3 is behind as well; o3 with status 4 stays out in both calls.
  EXPECT_EQ(ids(messages().getMessagesBehindStatus("o4", kAlice, MessageStatus::seen)),
            (L{"o0", "o1", "o2", "o6", "o4"}));
  // An anchor without a row gives an empty list, and so does one that belongs to another chat, as
  // on the next line.
  EXPECT_TRUE(messages().getMessagesBehindStatus("none", kAlice, MessageStatus::seen).empty());
  EXPECT_TRUE(messages().getMessagesBehindStatus("o4", kBob, MessageStatus::seen).empty());
  // The question alone, by the anchor's time.
  EXPECT_TRUE(messages().hasMessagesBehindStatus(kAlice, 40, MessageStatus::delivered));
  // The time is included: o0 at 5 is enough for a yes, and at 4 there is no message left to count.
  EXPECT_TRUE(messages().hasMessagesBehindStatus(kAlice, 5, MessageStatus::delivered));
  EXPECT_FALSE(messages().hasMessagesBehindStatus(kAlice, 4, MessageStatus::seen));
  EXPECT_FALSE(messages().hasMessagesBehindStatus(kBob, 40, MessageStatus::seen));
}

}  // namespace
