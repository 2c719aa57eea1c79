// Server history rows stored as messages: the per-row values and payloads, the receipt rows, the
// group-event texts (names enciphered by the `openssl` command as an independent cipher), and the
// page-level failures.
#include <fstream>

#include "history/history_row_writer.h"
#include "history_fixture.h"
#include "quorvane/qor_encryption.h"

namespace qortest {
namespace {

using quorvane::ChatType;
using quorvane::HistoryPageContext;
using quorvane::HistoryRowWriter;
using quorvane::Message;
using quorvane::OfflineReceipt;
using quorvane::Receipt;
using quorvane::database::Query;
using Json = quorvane::model::Json;

const std::string kPeerJid = "peer@chat.example";
const std::string kGroupJid = "grp@mix.chat.example";
const HistoryPageContext kOneToOne{ChatType::singleChat, "peer"};
const HistoryPageContext kGroup{ChatType::groupChat, "grp"};

// A received one-to-one text row with every flag sent as 0.
Json baseRow(const std::string& id) {
  // The flags are sent as 0 on purpose, because a missing recall, starred or deleted flag is read
  // as set. delivery_status is left out, so a received row made from this ends with status 5. The
  // empty delivery_and_read_info has to stay as well: a row without that key is skipped.
  return Json{{"message_id", id},          {"from_user", "peer"},      {"to_user", "me"},
              {"message_type", "text"},    {"message", "hello " + id}, {"recall_status", 0},
              {"starred_status", 0},       {"deleted_status", 0},      {"epoch_timestamp", 1700000000000000},
              {"delivery_and_read_info", Json::array()}};
}
// One entry of a "delivered" or "read" list. The tests vary only the user and the time; the text
// fields stay empty.
Json delivered(const std::string& user, std::int64_t time) {
  return Json{{"userid", user}, {"username", ""}, {"image", ""}, {"thumb_image", ""}, {"timestamp", ""},
              {"epoch_timestamp", time}};
}
quorvane::ResultDict pageOf(const Json& rows, std::int64_t totalCount = -1) {
  // A negative total stands for "as many as there are rows".
  if (totalCount < 0) totalCount = static_cast<std::int64_t>(rows.size());
  return quorvane::model::resultFromJson(
      Json{{"status", 200}, {"message", "ok"}, {"data", {{"chatList", rows}, {"totalCount", totalCount}}}});
}

// Records the follow-up's calls in order, so a test can check both the outcome and that it came
// exactly once. The function from fn() holds a pointer to this object, which therefore has to
// outlive every call.
struct FollowUps {
  struct Call {
    bool ok;
    std::optional<quorvane::QorError> error;
    quorvane::ResultDict answer;
  };
  std::vector<Call> calls;
  quorvane::HistoryFollowUp fn() {
    return [this](bool ok, std::optional<quorvane::QorError> e, quorvane::ResultDict a) { calls.push_back({ok, e, a}); };
  }
};

// Tests here feed rows to HistoryRowWriter as a server page and read the results back from the
// database. Storing a page finishes inside the call, follow-up included, so the checks run
// straight afterwards without draining any queue.
class HistoryRowsTest : public HistoryTest {
 protected:
  void SetUp() override {
    HistoryTest::SetUp();
    storeContact(kPeerJid, "Peer", "Peer");
  }
  std::optional<Message> stored(const std::string& id) { return db->object<Message>(id); }
  std::vector<Receipt> receipts(const std::string& id) {
    // Sorted by address so that tests can index the result: alice's row comes before bob's
    // whatever order they were written in.
    return db->objects<Receipt>(Query("\"messageId\" = ?1", {id}).orderBy("\"userJid\""));
  }
  std::vector<OfflineReceipt> offline(const std::string& id) {
    return db->objects<OfflineReceipt>(Query("\"messageId\" = ?1", {id}));
  }
  void storePage(const Json& rows, const HistoryPageContext& context, FollowUps& f) {
    // Stands for a request that succeeded. Failed requests call the writer directly, since they
    // have no page to wrap.
    HistoryRowWriter::storeHistoryPage(true, std::nullopt, pageOf(rows), context, f.fn());
  }
  void storeMember(const std::string& memberJid) {
    quorvane::GroupMember m;
    // The row's key joins the member's address and the group's, so each member has one row per
    // group.
    m.groupMemberId = memberJid + kGroupJid;
    m.groupJid = kGroupJid;
    m.memberJid = memberJid;
    store(m);
  }
  // `name` enciphered for the user id by `openssl enc` under the profile IV.
  std::string sealedName(const std::string& userId, const std::string& name) {
    // The key comes from the user id alone, so a name has to be sealed under the id of the user it
    // belongs to. The inner block below closes the file before openssl reads it; otherwise the
    // name could still sit in the stream's buffer.
    const std::string key = *quorvane::QorEncryption::sha256(userId);
    { std::ofstream(tmp.path() / "name.txt", std::ios::binary) << name; }
    // The options -a -A give base64 on a single line, which can go into a JSON field as it is.
    auto [status, out] = run({"openssl", "enc", "-e", "-aes-256-cbc", "-a", "-A", "-K", hex(key), "-iv",
                              hex(kTestProfileIV), "-in", (tmp.path() / "name.txt").string()});
    // EXPECT rather than ASSERT, because a fatal assertion needs a function that returns void.
    EXPECT_EQ(status, 0);
    return out;
  }
};

// Each case patches one base row and checks the stored message field by field. The server's
// delivery_status values 0, 1 and 2 become the stored statuses 2, 3 and 4, and 4 marks the message
// deleted with status 1. Without a status, a received row is stored as 5 and one sent by the user
// as 2.
TEST_F(HistoryRowsTest, OneToOneRowsBecomeStoredMessages) {
  struct Case {
    std::string name;
    // Edits the base row in place: assigning sets a field, erasing tests what its absence means.
    std::function<void(Json&)> patch;
    int status;  // stored msgStatus
    bool deleted, recalled, favourite, outgoing;
    std::string sender, chat, text, type;
  };
  const std::vector<Case> cases = {
      {"received, status absent: received", [](Json&) {}, 5, false, false, false, false, kPeerJid, kPeerJid,
       "hello r", "text"},
      {"received, acknowledged", [](Json& r) { r["delivery_status"] = 0; }, 2, false, false, false, false, kPeerJid,
       kPeerJid, "hello r", "text"},
      {"sent by me, delivered", [](Json& r) { r["from_user"] = "me"; r["to_user"] = "peer"; r["delivery_status"] = 1; },
       3, false, false, false, true, kMe, kPeerJid, "hello r", "text"},
      {"sent by me, status absent: acknowledge", [](Json& r) { r["from_user"] = "me"; r["to_user"] = "peer"; },
       2, false, false, false, true, kMe, kPeerJid, "hello r", "text"},
      {"seen", [](Json& r) { r["delivery_status"] = 2; }, 4, false, false, false, false, kPeerJid, kPeerJid,
       "hello r", "text"},
      {"deleted flag absent: deleted, text and type dropped", [](Json& r) { r.erase("deleted_status"); }, 1, true,
       false, false, false, kPeerJid, kPeerJid, "", "text"},
      {"delivery status 4: deleted", [](Json& r) { r["delivery_status"] = 4; }, 1, true, false, false, false,
       kPeerJid, kPeerJid, "", "text"},
      {"recall flag absent: recalled", [](Json& r) { r.erase("recall_status"); }, 5, false, true, false, false,
       kPeerJid, kPeerJid, "hello r", "text"},
      {"starred flag absent: favourite", [](Json& r) { r.erase("starred_status"); }, 5, false, false, true, false,
       kPeerJid, kPeerJid, "hello r", "text"},
      {"type \"0\" in a one-to-one chat keeps its own text", [](Json& r) { r["message_type"] = "0"; }, 5, false,
       false, false, false, kPeerJid, kPeerJid, "hello r", "text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case reuses the id "r", and storing a row again keeps the first status and time.
    // Without this clearing, later cases would see the values of the first one.
    db->writeData([&] {
      db->removeAll<Message>();
      db->removeAll<Receipt>();
      db->removeAll<OfflineReceipt>();
    });
    Json row = baseRow("r");
    c.patch(row);
    FollowUps f;
    storePage(Json::array({row}), kOneToOne, f);
    // Fatal, because the next line indexes the first call.
    ASSERT_EQ(f.calls.size(), 1u);
    EXPECT_TRUE(f.calls[0].ok);
    auto m = stored("r");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->msgStatus, c.status);
    EXPECT_EQ(m->isDeleted, c.deleted);
    EXPECT_EQ(m->isRecalled, c.recalled);
    EXPECT_EQ(m->isFavorite, c.favourite);
    EXPECT_EQ(m->isOutgoing, c.outgoing);
    // The carbon flag has no column of its own in the table; it is expected to equal the outgoing
    // flag.
    EXPECT_EQ(m->isCarbon, c.outgoing);
    EXPECT_EQ(m->senderJid, c.sender);
    EXPECT_EQ(m->chatUserJid, c.chat);
    EXPECT_EQ(m->textContent, c.text);
    EXPECT_EQ(m->msgType, c.type);
    // The value is below 2^53, about 9.0e15, so a double holds it exactly and the comparison needs
    // no tolerance.
    EXPECT_EQ(m->messageTime, 1700000000000000.0);  // stored unconverted
  }
}

TEST_F(HistoryRowsTest, PartsAreStoredWithTheirMessage) {
  Json image = baseRow("img");
  image["message_type"] = "image";
  image["media"] = {{"msg_id", "img"},    {"file_url", "tok"},   {"file_key", "k"},     {"file_name", "a.jpg"},
                    {"file_size", 12},    {"duration", 0},       {"caption", "cap"},    {"thumb_image", ""},
                    {"local_path", "/x"}, {"audio_type", ""},    {"is_downloaded", 0},  {"is_uploading", 0},
                    {"web_width", 1},     {"web_height", 1},     {"android_width", 1},  {"android_height", 1},
                    {"original_width", 1}, {"original_height", 1}};
  Json place = baseRow("loc");
  place["message_type"] = "location";
  place["location"] = {{"mid", "loc"}, {"latitude", 1.5}, {"longitude", 2.5}};
  Json gone = baseRow("gone");
  gone["message_type"] = "image";
  // The same media as the stored image, so the only reason for this message to end without a part
  // is its deleted flag.
  gone["media"] = image["media"];
  gone["deleted_status"] = 1;
  FollowUps f;
  storePage(Json::array({image, place, gone}), kOneToOne, f);
  auto img = stored("img");
  ASSERT_TRUE(img);
  EXPECT_EQ(img->msgType, "image");
  ASSERT_TRUE(img->mediaMessage);
  // The message holds only the key of its part, and the part is a row of its own. Both lookups
  // have to succeed to show that the two were stored and linked.
  auto media = db->object<quorvane::MediaMessage>(*img->mediaMessage);
  ASSERT_TRUE(media);
  EXPECT_EQ(media->fileName, "a.jpg");
  auto loc = stored("loc");
  ASSERT_TRUE(loc && loc->locationMessage);
  auto part = db->object<quorvane::LocationMessage>(*loc->locationMessage);
  ASSERT_TRUE(part);
  EXPECT_EQ(part->latitude, 1.5);
  auto g = stored("gone");
  ASSERT_TRUE(g);
  EXPECT_TRUE(g->isDeleted);
  EXPECT_FALSE(g->mediaMessage);
}

// Four rows cover who owes a receipt and where receipt times come from. Each time is a different
// small number, so an expected value points to exactly one entry: 70 and 80 belong to "seen", 71
// to "mine", 90 to "readOnly".
TEST_F(HistoryRowsTest, OneToOneReceiptRows) {
  Json received = baseRow("received");
  Json seen = baseRow("seen");
  seen["delivery_status"] = 2;
  seen["delivery_and_read_info"] = Json::array({{{"delivered", {delivered("peer", 70)}}, {"read", {delivered("peer", 80)}}}});
  Json mine = baseRow("mine");
  mine["from_user"] = "me";
  mine["to_user"] = "peer";
  mine["delivery_status"] = 1;
  // Delivered but not read: the receipt gets 71 as its received time and keeps 0 as its seen time.
  mine["delivery_and_read_info"] = Json::array({{{"delivered", {delivered("peer", 71)}}, {"read", Json::array()}}});
  Json readOnly = baseRow("readOnly");
  readOnly["from_user"] = "me";
  readOnly["to_user"] = "peer";
  // The read time of 90 must not appear anywhere: with no delivered user in the entry, a
  // one-to-one chat gets no receipt row at all.
  readOnly["delivery_and_read_info"] = Json::array({{{"delivered", Json::array()}, {"read", {delivered("peer", 90)}}}});
  FollowUps f;
  storePage(Json::array({received, seen, mine, readOnly}), kOneToOne, f);

  // Received and not seen: the delivered receipt is owed.
  auto owed = offline("received");
  ASSERT_EQ(owed.size(), 1u);
  EXPECT_EQ(owed[0].chatJid, kPeerJid);
  EXPECT_EQ(owed[0].senderJid, kPeerJid);
  // The owed receipt carries the same status 5 that a received row without delivery_status is
  // stored with.
  EXPECT_EQ(owed[0].currentStatus, 5);
  // Seen: receipts from the delivery information, nothing owed.
  EXPECT_TRUE(offline("seen").empty());
  auto r = receipts("seen");
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].userJid, kPeerJid);
  EXPECT_EQ(r[0].receivedTime, 70);
  EXPECT_EQ(r[0].seenTime, 80);
  r = receipts("mine");
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].receivedTime, 71);
  EXPECT_EQ(r[0].seenTime, 0);
  // An entry without delivered users applies neither list.
  EXPECT_TRUE(receipts("readOnly").empty());
  // A message the user sent owes nobody a delivered receipt, whatever its delivery status says.
  EXPECT_TRUE(offline("mine").empty());
}

// Member receipts depend on the stored member list, so the members go in before the page. The page
// mixes a received row, a sent one, one without a type and a deleted one, all in the same call.
TEST_F(HistoryRowsTest, GroupRowsAndMemberReceipts) {
  storeContact(kGroupJid, "Group", "Group", "live", "groupchat");
  // The user is stored as a member too, so the two receipt rows expected below show that the
  // writer leaves the user out; otherwise there would be three.
  storeMember(kMe);
  storeMember("alice@chat.example");
  storeMember("bob@chat.example");
  Json fromAlice = baseRow("ga");
  fromAlice["from_user"] = "alice";
  fromAlice["to_user"] = "grp";
  fromAlice["mentioned_users_ids"] = {"bob"};
  Json mine = baseRow("gm");
  mine["from_user"] = "me";
  mine["to_user"] = "grp";
  mine["delivery_status"] = 1;
  // Delivered and read come in two separate entries here, and both are applied: bob ends with 5
  // and 6. This differs from a one-to-one chat, where an entry without delivered users has no
  // effect.
  mine["delivery_and_read_info"] = Json::array(
      {{{"delivered", {delivered("bob", 5)}}, {"read", Json::array()}}, {{"delivered", Json::array()}, {"read", {delivered("bob", 6)}}}});
  Json untyped = baseRow("gu");
  untyped["from_user"] = "alice";
  // In a group, a missing type makes the row a notification. Its text stays "hello gu" because the
  // row brings a message of its own.
  untyped.erase("message_type");
  Json deleted = baseRow("gd");
  deleted["from_user"] = "alice";
  // Unlike a deleted one-to-one row, whose text is emptied, this one is marked deleted and still
  // keeps its text.
  deleted["deleted_status"] = 1;
  FollowUps f;
  storePage(Json::array({fromAlice, mine, untyped, deleted}), kGroup, f);
  ASSERT_EQ(f.calls.size(), 1u);

  auto a = stored("ga");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->chatUserJid, kGroupJid);
  EXPECT_EQ(a->senderJid, "alice@chat.example");
  EXPECT_FALSE(a->isOutgoing);
  EXPECT_EQ(a->msgStatus, 5);
  auto owed = offline("ga");
  ASSERT_EQ(owed.size(), 1u);
  EXPECT_EQ(owed[0].chatJid, kGroupJid);
  EXPECT_EQ(owed[0].senderJid, "alice@chat.example");
  // Every stored member but the user gets a receipt row with the message's time as sent time.
  auto r = receipts("ga");
  ASSERT_EQ(r.size(), 2u);
  // alice has a receipt row although she sent the message: only the user is left out, not the
  // sender.
  EXPECT_EQ(r[0].userJid, "alice@chat.example");
  EXPECT_EQ(r[1].userJid, "bob@chat.example");
  EXPECT_EQ(r[1].sentTime, 1700000000000000.0);

  auto m = stored("gm");
  ASSERT_TRUE(m);
  EXPECT_TRUE(m->isOutgoing);
  EXPECT_EQ(m->msgStatus, 3);
  EXPECT_TRUE(offline("gm").empty());
  r = receipts("gm");
  ASSERT_EQ(r.size(), 2u);
  // The delivered and read info lands on the member's row written just before it.
  EXPECT_EQ(r[1].userJid, "bob@chat.example");
  EXPECT_EQ(r[1].receivedTime, 5);
  EXPECT_EQ(r[1].seenTime, 6);
  // No delivery information names alice, so her row exists with its received time still at 0.
  EXPECT_EQ(r[0].receivedTime, 0);

  auto u = stored("gu");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->msgType, "notification");
  EXPECT_EQ(u->textContent, "hello gu");
  auto d = stored("gd");
  ASSERT_TRUE(d);
  EXPECT_TRUE(d->isDeleted);
  EXPECT_EQ(d->textContent, "hello gd");  // a group row keeps its text
}

TEST_F(HistoryRowsTest, BroadcastRowsAreStoredUnderTheGroupAddress) {
  storeContact(kGroupJid, "Group", "Group", "live", "groupchat");
  Json row = baseRow("b1");
  // The base row's to_user is still "me", so the group address expected below can't come from the
  // row's users. It follows from the page context's "grp".
  row["from_user"] = "me";
  FollowUps f;
  storePage(Json::array({row}), HistoryPageContext{ChatType::broadcast, "grp"}, f);
  auto m = stored("b1");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->chatUserJid, kGroupJid);
}

// Runs every event kind through a group page and checks the sentence stored as the message text.
// Kinds 0, 1 and absent mean created, 2 added, 3 left or removed, 4 profile updated, 5 made admin.
// The wording then depends on whether the user is the sender, the target or neither.
TEST_F(HistoryRowsTest, GroupEventTexts) {
  storeContact(kGroupJid, "Group", "Group", "live", "groupchat");
  // The contact's nick name differs from the enciphered name "Bob", so the text shows which source
  // was used: "Bob" comes from the row, "Bobby" from the contact. alice and carol have no contact.
  storeContact("bob@chat.example", "Bob", "Bobby");
  const std::string alice = sealedName("alice", "Alice");
  const std::string bob = sealedName("bob", "Bob");
  // An empty name still enciphers to one full block of padding, so the row carries a non-empty
  // field that becomes empty only once deciphered. That is what sends the writer to the contact's
  // nick name, or to "Deleted User" when there is no contact.
  const std::string bobEmpty = sealedName("bob", "");
  const std::string carolEmpty = sealedName("carol", "");
  struct Case {
    std::string name;
    Json fields;  // merged into the event row
    std::string text;
  };
  const std::vector<Case> cases = {
      {"created", {{"message_notification", 1}}, "Group created"},
      {"kind absent", {}, "Group created"},
      {"kind 0", {{"message_notification", 0}}, "Group created"},
      {"someone added me", {{"message_notification", 2}, {"from_user", "alice"}, {"from_user_name", alice}, {"to_user", "me"}},
       "Alice added you"},
      {"I added someone", {{"message_notification", 2}, {"from_user", "me"}, {"to_user", "bob"}, {"to_user_name", bob}},
       "You added Bob"},
      {"someone added someone", {{"message_notification", 2}, {"from_user", "alice"}, {"from_user_name", alice},
                                 {"to_user", "bob"}, {"to_user_name", bob}},
       "Alice added Bob"},
      {"added without a target", {{"message_notification", 2}, {"from_user", "alice"}, {"from_user_name", alice}},
       "Alice added Deleted User"},
      {"I left", {{"message_notification", 3}, {"from_user", "me"}, {"to_user", "me"}}, "You left from the group"},
      {"I removed someone", {{"message_notification", 3}, {"from_user", "me"}, {"to_user", "bob"}, {"to_user_name", bob}},
       "You removed Bob"},
      {"someone removed me", {{"message_notification", 3}, {"from_user", "alice"}, {"from_user_name", alice}, {"to_user", "me"}},
       "Alice removed you"},
      {"empty name, roster nick name", {{"message_notification", 3}, {"from_user", "alice"}, {"to_user", "bob"},
                                        {"to_user_name", bobEmpty}},
       "Bobby left from the group"},
      {"empty name, no contact", {{"message_notification", 3}, {"from_user", "alice"}, {"to_user", "carol"},
                                  {"to_user_name", carolEmpty}},
       "Deleted User left from the group"},
      {"profile updated by me", {{"message_notification", 4}, {"from_user", "me"}}, "Profile updated successfully by You"},
      {"profile updated by a contact", {{"message_notification", 4}, {"from_user", "bob"}},
       "Profile updated successfully by Bobby"},
      {"profile updated by a stranger", {{"message_notification", 4}, {"from_user", "carol"}},
       "Profile updated successfully by "},
      {"profile updated without a sender", {{"message_notification", 4}}, ""},
      {"I am made admin", {{"message_notification", 5}, {"from_user", "alice"}, {"to_user", "me"}}, "You're now an admin"},
      {"someone made admin", {{"message_notification", 5}, {"from_user", "alice"}, {"to_user", "bob"}, {"to_user_name", bob}},
       "Bob now an admin"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The store isn't cleared between cases, so each event gets its own id: ev0, ev1 and so on. A
    // shared id would update the earlier row instead of storing a new one.
    Json row = baseRow("ev" + std::to_string(n++));
    row["message_type"] = "0";
    // Removes the base row's users and text, so a case that names no sender or target really tests
    // their absence instead of inheriting "peer" and "me".
    row.erase("from_user");
    row.erase("to_user");
    row.erase("message");
    // The case's fields go on top of the stripped row. The "kind absent" case has nothing to
    // iterate, so its row stays as it is.
    for (auto it = c.fields.begin(); it != c.fields.end(); ++it) row[it.key()] = it.value();
    FollowUps f;
    storePage(Json::array({row}), kGroup, f);
    auto m = stored(row["message_id"].get<std::string>());
    ASSERT_TRUE(m);
    EXPECT_EQ(m->textContent, c.text);
    // The "0" sent as the type isn't stored; a group event is kept as a notification.
    EXPECT_EQ(m->msgType, "notification");
  }
}

// Separates two levels of failure. Without a usable page the follow-up gets false, with either the
// request's own error or code 807. A bad row inside a good page is dropped, and the page still
// reports success.
TEST_F(HistoryRowsTest, PageFailuresAndSkippedRows) {
  // A failed request: passed on, nothing stored.
  FollowUps failed;
  HistoryRowWriter::storeHistoryPage(false, quorvane::QorError::data_not_available("x", 1000), quorvane::ResultDict(),
                                     kOneToOne, failed.fn());
  ASSERT_EQ(failed.calls.size(), 1u);
  EXPECT_FALSE(failed.calls[0].ok);
  EXPECT_EQ(failed.calls[0].error->code(), 1000);

  // No page in the answer: (false, data_not_available 807), the answer handed on.
  for (const char* answer : {R"({"status":200,"message":"ok","data":{"totalCount":3}})", R"({"status":200})",
                             R"({"data":{"chatList":{}}})", R"({})"}) {
    SCOPED_TRACE(answer);
    FollowUps f;
    HistoryRowWriter::storeHistoryPage(true, std::nullopt, quorvane::model::resultFromJson(Json::parse(answer)),
                                       kOneToOne, f.fn());
    ASSERT_EQ(f.calls.size(), 1u);
    EXPECT_FALSE(f.calls[0].ok);
    // Compares the whole error, not just its code, so the text counts as well.
    EXPECT_EQ(f.calls[0].error, quorvane::QorError::data_not_available("Data not available", 807));
  }

  // An empty page: success at once.
  FollowUps empty;
  storePage(Json::array(), kOneToOne, empty);
  ASSERT_EQ(empty.calls.size(), 1u);
  EXPECT_TRUE(empty.calls[0].ok);

  // Rows that do not read or cannot be stored are skipped; the page goes on.
  Json badStatus = baseRow("bad");
  // The stored-message cases give 0, 1, 2 and 4 a meaning; a row with 3 is dropped rather than
  // given a default status.
  badStatus["delivery_status"] = 3;
  Json noId = baseRow("x");
  noId.erase("message_id");
  Json mineNoTarget = baseRow("notarget");
  mineNoTarget["from_user"] = "me";
  // An outgoing one-to-one row without a target is not stored, even though the page context names
  // the peer.
  mineNoTarget.erase("to_user");
  Json noInfo = baseRow("noinfo");
  noInfo.erase("delivery_and_read_info");
  FollowUps f;
  // The good rows stand first and last, so finding "two" proves that the loop went on past every
  // bad one. The entries 42 and "text" aren't even objects.
  storePage(Json::array({baseRow("one"), badStatus, 42, "text", noId, mineNoTarget, noInfo, baseRow("two")}), kOneToOne, f);
  ASSERT_EQ(f.calls.size(), 1u);
  EXPECT_TRUE(f.calls[0].ok);
  EXPECT_TRUE(stored("one"));
  EXPECT_TRUE(stored("two"));
  EXPECT_FALSE(stored("bad"));
  EXPECT_FALSE(stored("notarget"));
  EXPECT_FALSE(stored("noinfo"));
  // The count covers the row without an id, which can't be looked up like the others.
  EXPECT_EQ(db->count<Message>(), 2);
}

// Storing the same id again updates the content but not the progress. The second copy's status 0
// would map to 2 and its time is 5, yet 3 and the first time remain; the edited text and the
// recall flag are taken over.
TEST_F(HistoryRowsTest, FetchedTwiceKeepsStatusAndTime) {
  Json row = baseRow("twice");
  row["delivery_status"] = 1;
  FollowUps f;
  storePage(Json::array({row}), kOneToOne, f);
  row["delivery_status"] = 0;
  row["epoch_timestamp"] = 5;
  row["message"] = "edited";
  row["recall_status"] = 1;
  storePage(Json::array({row}), kOneToOne, f);
  auto m = stored("twice");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->msgStatus, 3);
  EXPECT_EQ(m->messageTime, 1700000000000000.0);
  EXPECT_EQ(m->textContent, "edited");
  EXPECT_TRUE(m->isRecalled);
  // The message is owed one delivered receipt, and storing it a second time must not add another.
  EXPECT_EQ(offline("twice").size(), 1u);
}

}  // namespace
}  // namespace qortest
