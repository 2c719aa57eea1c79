// Server recent-chat pages stored on a real chat database: rows to contacts, messages, receipts,
// recent rows and archive state; answers to the result box and the builder's server paging.
#include <gtest/gtest.h>

#include <map>

#include "contacts/roster_manager.h"
#include "core/profile_cipher.h"
#include "history/recent_page_store.h"
#include "unit/history/recent_history_fixture.h"

namespace {

using quorvane::RecentPageStore;

// A "chat/recent" row: the required keys with plain values, then `extra` keys (JSON members
// without braces) which override them.
std::string row(const std::string& id, const std::string& participant, const std::string& extra) {
  // `extra` goes last, so for a repeated key the later value must win in the parser: kPlain's
  // message_time 5000 followed by a null reads as null. Values are pasted in without escaping, so
  // id and participant have to be plain text that is valid inside a JSON string.
  std::string out = R"({"message_id":")" + id + R"(","message_type":"text","participant":")" + participant +
                    R"(","participant_image":"","participant_name":"Name of )" + participant +
                    R"(","participant_thumb_image":"","sent_time":"","to_user":"me","to_user_image":"","to_user_name":"")";
  if (!extra.empty()) out += "," + extra;
  return out + "}";
}
// Rows are pasted in as raw JSON, so a test can also pass elements that are not objects. An empty
// `totals` leaves both counts out of the data object altogether, which differs from sending them
// as 0.
std::string answerWith(const std::vector<std::string>& rows, const std::string& totals = R"("totalPages":3,"totalRecords":7)") {
  std::string list;
  for (const auto& r : rows) list += (list.empty() ? "" : ",") + r;
  return R"({"status":200,"message":"ok","data":{"chatList":[)" + list + "]" + (totals.empty() ? "" : "," + totals) + "}}";
}

// An incoming message from ann. The recall, archive and admin-block flags are written out as 0
// because the store takes an absent flag as set; a row without them would come out recalled,
// archived and blocked.
constexpr char kPlain[] =
    R"("chat_type":"singlechat","from_user":"ann","message":"hi","delivery_status":1,"message_time":5000,"recall_status":0,"unread":3,"archive_status":0,"admin_blocked":0)";

// Tests hand a page to the store directly, with no endpoint or builder in between, and then read
// the database back through the small lookups below to see what each row turned into.
class RecentPageStoreTest : public qortest::RecentHistoryTest {
 protected:
  // For pages that arrived successfully. It settles before returning, so that work the store has
  // queued is finished before a test reads rows or stanzas.
  RecentPageStore::Outcome storePage(const std::string& answer, quorvane::RecentChatListState& state) {
    auto out = RecentPageStore::storeRecentPage(true, std::nullopt, answerDict(answer), state);
    settle();
    return out;
  }
  std::optional<quorvane::Message> message(const std::string& id) { return db->object<quorvane::Message>(id); }
  std::optional<quorvane::Recent> recent(const std::string& jid) { return db->object<quorvane::Recent>(jid); }
  // Goes through the roster manager and not the contact table, so a test sees the profile as the
  // rest of the library does, with name, nick and block state together.
  std::optional<quorvane::ProfileDetails> contact(const std::string& jid) {
    return quorvane::QorDatabaseController::shared().rosterManager().getContact(jid);
  }
  std::vector<quorvane::OfflineReceipt> receipts(const std::string& id) {
    return db->objects<quorvane::OfflineReceipt>(quorvane::database::Query("\"messageId\" = ?", {id}));
  }
  // The from_user_name and to_user_name of a row are expected encrypted, whereas participant_name
  // is sent as plain text. Tests that need a real name in a group event have to build it with
  // this.
  std::string encName(const std::string& user, const std::string& name) {
    return *quorvane::encryptProfileString(user, name, qortest::kTestProfileIV);
  }
  // Fresh for each test, but shared by all pages stored within one, so its server page number
  // moves on from call to call. Tests that check paging over several cases make their own state.
  quorvane::RecentChatListState state{quorvane::RecentChatListParams()};
};

TEST_F(RecentPageStoreTest, RowsBecomeContactsMessagesReceiptsRecentsAndArchiveState) {
  const std::string ann = jidOf("ann");
  const std::string group = "g1@mix." + qortest::kDomain;
  // The defaults describe an incoming, unarchived message without a receipt, so `{}` with its
  // empty chatJid stands for a row that must leave nothing behind.
  struct Expect {
    std::string chatJid;  // "" when nothing is stored
    std::string text;
    bool outgoing = false;
    double time = 0;
    bool receipt = false;
    std::int64_t unread = 0;
    bool archived = false;
    bool recalled = false;
  };
  struct Case {
    const char* name;
    std::string row;
    Expect expect;
  };
  // Supplies bob's name for the event "You added Bob". The event about zed comes without such a
  // name, and its text falls back to "Deleted User".
  const std::string you = "\"to_user_name\":\"" + encName("bob", "Bob") + "\"";
  // Lets the event read "Ann added you". The "you" comes from to_user, which `row` sets to "me"
  // unless a case overrides it.
  const std::string annName = "\"from_user_name\":\"" + encName("ann", "Ann") + "\"";
  // Direction follows from_user: "me" makes the message outgoing with no receipt, anyone else
  // makes it incoming with one. The time is message_time, then epoch_timestamp when that is 0, so
  // 0 and 777 give 777, and with neither it is 0. In a group row the participant is the group, so
  // g1 becomes a JID under "mix.", and a notification's message is a code that is turned into
  // text. In a one-to-one chat the same code stays as it is. Delivery status 4 blanks the text.
  const std::vector<Case> cases = {
      {"received one-to-one", row("r1", "ann", kPlain), {ann, "hi", false, 5000, true, 3}},
      {"sent by me", row("r2", "ann", std::string(kPlain) + R"(,"from_user":"me","to_user":"ann")"),
       {ann, "hi", true, 5000, false, 3}},
      {"chat with myself stores nothing", row("r3", "me", kPlain), {}},
      {"absent flags: archived, recalled, admin-blocked; epoch time when message_time is 0",
       row("r4", "ann",
           R"("chat_type":"singlechat","from_user":"ann","message":"x","message_time":0,"epoch_timestamp":777,"unread":1)"),
       {ann, "x", false, 777, true, 1, true, true}},
      {"no time at all", row("r5", "ann", std::string(kPlain) + R"(,"message_time":null)"), {ann, "hi", false, 0, true, 3}},
      {"one-to-one notification is an ordinary message",
       row("r6", "ann", std::string(kPlain) + R"(,"message_type":"notification","message":"2")"),
       {ann, "2", false, 5000, true, 3}},
      {"deleted group message keeps no text",
       row("g1", "g1", R"("chat_type":"groupchat","from_user":"ann","message":"secret","delivery_status":4,"message_time":10,"recall_status":0,"unread":0,"archive_status":0,"admin_blocked":0)"),
       {group, "", false, 10, true, 0}},
      {"broadcast takes the group branch",
       row("g2", "g1", R"("chat_type":"broadcast","from_user":"me","message":"all","message_time":11,"recall_status":0,"unread":0,"archive_status":0,"admin_blocked":0)"),
       {group, "all", true, 11, false, 0}},
      {"group event: I added someone",
       row("g3", "g1", R"("chat_type":"groupchat","message_type":"notification","message":"2","from_user":"me","to_user":"bob",)" + you +
                           R"(,"message_time":12,"recall_status":0,"unread":0,"archive_status":0,"admin_blocked":0)"),
       {group, "You added Bob", true, 12, false, 0}},
      {"group event: someone removed, name unknown",
       row("g4", "g1", R"("chat_type":"groupchat","message_type":"notification","message":"3","from_user":"ann","to_user":"zed","message_time":13,"recall_status":0,"unread":0,"archive_status":0,"admin_blocked":0)"),
       {group, "Deleted User left from the group", false, 13, true, 0}},
      {"group event: someone added me",
       row("g7", "g1", R"("chat_type":"groupchat","message_type":"notification","message":"2","from_user":"ann",)" + annName +
                           R"(,"message_time":16,"recall_status":0,"unread":0,"archive_status":0,"admin_blocked":0)"),
       {group, "Ann added you", false, 16, true, 0}},
      {"group event: profile updated by me",
       row("g8", "g1", R"("chat_type":"groupchat","message_type":"notification","message":"4","from_user":"me","message_time":17,"recall_status":0,"unread":0,"archive_status":0,"admin_blocked":0)"),
       {group, "Profile updated successfully by You", true, 17, false, 0}},
      {"group event: I was made admin",
       row("g9", "g1", R"("chat_type":"groupchat","message_type":"notification","message":"5","from_user":"ann","message_time":18,"recall_status":0,"unread":0,"archive_status":0,"admin_blocked":0)"),
       {group, "You're now an admin", false, 18, true, 0}},
      {"group event of another kind",
       row("g5", "g1", R"("chat_type":"groupchat","message_type":"notification","message":"9","from_user":"ann","message_time":14,"recall_status":0,"unread":0,"archive_status":0,"admin_blocked":0)"),
       {group, "Group created", false, 14, true, 0}},
      {"deleted group event of another kind",
       row("g6", "g1", R"("chat_type":"groupchat","message_type":"notification","message":"9","from_user":"ann","delivery_status":4,"message_time":15,"recall_status":0,"unread":0,"archive_status":0,"admin_blocked":0)"),
       {group, "", false, 15, true, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Contacts are left in place on purpose: the checks after the loop look at the placeholders
    // which the cases created. The other three tables must be empty, or a count or lookup could
    // find a row of the case before.
    db->writeData([&] {
      db->removeAll<quorvane::Recent>();
      db->removeAll<quorvane::Message>();
      db->removeAll<quorvane::OfflineReceipt>();
    });
    const auto out = storePage(answerWith({c.row}), state);
    ASSERT_TRUE(out.success);
    // Read back from the row itself, so a case names its message id in one place only.
    const std::string id = quorvane::model::parseJson(c.row)["message_id"];
    const auto& e = c.expect;
    // A chat with myself is skipped without failing the page: the outcome is still a success, but
    // there is neither a message nor a recent row.
    if (e.chatJid.empty()) {
      EXPECT_FALSE(message(id));
      EXPECT_EQ(db->count<quorvane::Recent>(), 0);
      continue;
    }
    const auto m = message(id);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->chatUserJid, e.chatJid);
    EXPECT_EQ(m->textContent, e.text);
    EXPECT_EQ(m->isOutgoing, e.outgoing);
    EXPECT_EQ(m->messageTime, e.time);
    EXPECT_EQ(m->isRecalled, e.recalled);
    // Just the incoming messages leave a receipt to be sent, and exactly one each; a second one
    // would mean the same message is acknowledged twice.
    EXPECT_EQ(receipts(id).size(), e.receipt ? 1u : 0u);
    const auto r = recent(e.chatJid);
    ASSERT_TRUE(r);
    // The recent row has to point at the message just stored, since the chat list takes its last
    // message from there.
    EXPECT_EQ(r->lastMessage, id);
    EXPECT_EQ(r->unreadCount, e.unread);
    EXPECT_EQ(r->isArchive, e.archived);
  }
  // Ann and g1 were unknown at first, so the page had to create contacts for them. They carry the
  // plain participant_name, and ann's type stays unknown until a real profile arrives.
  const auto placeholder = contact(ann);
  ASSERT_TRUE(placeholder);
  EXPECT_EQ(placeholder->contactType, quorvane::ContactType::unknown);
  EXPECT_EQ(placeholder->name, "Name of ann");
  ASSERT_TRUE(contact(group));
  EXPECT_EQ(contact(group)->name, "Name of g1");
}

TEST_F(RecentPageStoreTest, ArchiveUnpinsAndAbsentUnreadKeepsTheCount) {
  const std::string ann = jidOf("ann");
  // Starts pinned at 50, so that the unpinning below is a real change and not just the default.
  storeChat({"ann", 100, 50});
  // Reads the stored row, changes only the count and writes it back under the same JID, which
  // keeps the pin set above.
  db->writeData([&] {
    auto r = *db->object<quorvane::Recent>(ann);
    r.unreadCount = 5;
    db->add(r);
  });
  // Has no archive_status and no unread. The missing flag archives the chat, and archiving clears
  // the pin and its time, whereas the missing count leaves the stored 5 alone instead of setting
  // it to 0.
  storePage(answerWith({row("n1", "ann", R"("chat_type":"singlechat","from_user":"ann","message":"x","message_time":200,"recall_status":0)")}),
            state);
  const auto r = recent(ann);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->lastMessage, "n1");
  EXPECT_EQ(r->unreadCount, 5) << "no unread from the server: the count stays";
  EXPECT_TRUE(r->isArchive);
  EXPECT_FALSE(r->isPinned);
  EXPECT_EQ(r->pinnedTime, 0);
  EXPECT_TRUE(contact(ann)) << "a known partner keeps its contact";
}

TEST_F(RecentPageStoreTest, PlaceholderContactRules) {
  struct Case {
    const char* name;
    bool contactSync;
    std::string extra;
    std::string expectName;
    std::string expectNick;
    bool adminBlocked;
  };
  // The name is participant_name in all three cases; contact sync changes only the nick, which
  // becomes the user part "zoe". An absent admin_blocked counts as blocked, the same reading as
  // for the other absent flags.
  const Case cases[] = {
      {"without contact sync", false, R"("chat_type":"singlechat","from_user":"zoe","admin_blocked":0)", "Name of zoe",
       "Name of zoe", false},
      {"with contact sync", true, R"("chat_type":"singlechat","from_user":"zoe","admin_blocked":0)", "Name of zoe", "zoe",
       false},
      {"admin block absent", false, R"("chat_type":"singlechat","from_user":"zoe")", "Name of zoe", "Name of zoe", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Zoe must be unknown again for each case. If her contact or vcard were left over, no new
    // placeholder would be built and the case would check the old one.
    db->writeData([&] {
      db->removeAll<quorvane::Contact>();
      db->removeAll<quorvane::Vcard>();
    });
    quorvane::QorDefaults::setEnableContactSync(c.contactSync);
    // `&c - cases` is the index of the case and gives the ids z0, z1 and z2. It works only because
    // the loop takes `c` by reference into the array.
    storePage(answerWith({row("z" + std::to_string(&c - cases), "zoe", c.extra)}), state);
    const auto p = contact(jidOf("zoe"));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->contactType, quorvane::ContactType::unknown);
    EXPECT_EQ(p->name, c.expectName);
    EXPECT_EQ(p->nickName, c.expectNick);
    EXPECT_EQ(p->isBlockedByAdmin, c.adminBlocked);
  }
  // The setting lives outside this test's database, so it is put back for the tests that run after
  // it.
  quorvane::QorDefaults::setEnableContactSync(false);
}

TEST_F(RecentPageStoreTest, OnePlaceholderProfileFetchAndParticipantsRequestPerPage) {
  // The requests counted below are read from the stream, so it has to be up before the page is
  // stored.
  goOnline();
  const std::string g = R"("chat_type":"groupchat","from_user":"ann","message":"m","message_time":1,"recall_status":0,"archive_status":0,"admin_blocked":0)";
  const std::string s = R"("chat_type":"singlechat","from_user":"ann","message":"m","message_time":1,"recall_status":0,"archive_status":0,"admin_blocked":0)";
  // g1 appears twice to show that repeats are merged. Ann is the sender in the three group rows
  // and also the partner of the last one, yet she too may be fetched only once.
  storePage(answerWith({row("a1", "g1", g), row("a2", "g1", g), row("a3", "g2", g), row("a4", "ann", s)}), state);
  pump();
  std::map<std::string, int> participants;
  std::map<std::string, int> vcards;
  std::map<std::string, int> groupProfiles;
  int blockList = 0;
  int blockedMe = 0;
  // Requests are told apart by a piece of text in the stanza, and each stanza adds at most one per
  // name, even if the name occurs in it several times.
  for (const auto& stanza : sent()) {
    if (stanza.find("get_group_profile") != std::string::npos) {
      for (const char* group : {"g1@mix.", "g2@mix."}) {
        if (stanza.find(group) != std::string::npos) ++groupProfiles[group];
      }
    }
    if (stanza.find("get_participants") != std::string::npos) {
      for (const char* group : {"g1@mix.", "g2@mix."}) {
        if (stanza.find(group) != std::string::npos) ++participants[group];
      }
    }
    if (stanza.find("vcard-temp") != std::string::npos) {
      for (const char* who : {"ann@", "g1@", "g2@"}) {
        if (stanza.find(who) != std::string::npos) ++vcards[who];
      }
    }
    if (stanza.find("urn:xmpp:blocking") != std::string::npos) ++blockList;
    if (stanza.find("blockedMe") != std::string::npos) ++blockedMe;
  }
  // Comparing the whole map also rejects a missing group, which a lookup of single counts could
  // let through as long as nobody asked for it.
  EXPECT_EQ(participants, (std::map<std::string, int>{{"g1@mix.", 1}, {"g2@mix.", 1}}))
      << "one participants request per group however many rows name it";
  EXPECT_EQ(vcards["ann@"], 1) << "one profile fetch for the unknown partner";
  EXPECT_EQ(groupProfiles, (std::map<std::string, int>{{"g1@mix.", 1}, {"g2@mix.", 1}}))
      << "one group profile fetch per unknown group";
  // Both block lists are asked for once for the page, not once per row or partner.
  EXPECT_EQ(blockList, 1);
  EXPECT_EQ(blockedMe, 1);
}

TEST_F(RecentPageStoreTest, AnswersAndServerPaging) {
  struct Case {
    const char* name;
    bool requestOk;
    std::string answer;
    std::int64_t pageBefore;
    bool success;
    std::optional<std::int64_t> totalPages;
    std::int64_t pageAfter;
    bool moreOnServer;
  };
  const std::string one = row("p1", "ann", kPlain);
  // The page moves on only while it is below totalPages: 2 of 3 becomes 3, but 3 of 3 stays 3 and
  // marks the server as exhausted. Without totals a page is still stored, but nothing is known
  // about further ones, so paging stays as it was. A failed answer changes nothing either, even
  // when it names totalPages 1 next to an unusable list.
  const std::vector<Case> cases = {
      {"page 2 of 3", true, answerWith({one}), 2, true, 3, 3, true},
      {"last page", true, answerWith({one}), 3, true, 3, 3, false},
      {"empty page still advances", true, answerWith({}), 2, true, 3, 3, true},
      {"no totals: paging unchanged", true, answerWith({one}, ""), 2, true, std::nullopt, 2, true},
      {"no data object", true, R"({"status":200,"message":"ok"})", 2, false, std::nullopt, 2, true},
      {"chat list not an array", true, R"({"status":200,"message":"ok","data":{"chatList":{},"totalPages":1}})", 2,
       false, std::nullopt, 2, true},
      {"request failed", false, R"({"status":500,"message":"no"})", 2, false, std::nullopt, 2, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new state per case, because the "last page" case turns the more-data flag off and the
    // following ones expect it to be on.
    quorvane::RecentChatListState s{quorvane::RecentChatListParams()};
    s.params.pageNumber = c.pageBefore;
    // Its text and code differ from the store's own "Data not available" error with 807, so the
    // check can tell an error passed through from one made up by the store.
    const auto failure = quorvane::QorError::data_not_available("boom", 1000);
    const auto out = RecentPageStore::storeRecentPage(c.requestOk, c.requestOk ? std::nullopt : std::optional(failure),
                                                      answerDict(c.answer), s);
    EXPECT_EQ(out.success, c.success);
    if (!c.requestOk) {
      EXPECT_EQ(out.error, failure);
    }
    // Here the request itself worked but its content could not be used, so there is no error to
    // pass on and the store supplies its own.
    if (c.requestOk && !c.success) {
      EXPECT_EQ(out.error, quorvane::QorError::data_not_available("Data not available", 807));
    }
    if (c.success) {
      const auto* rows = out.box.get<std::vector<std::optional<quorvane::ChatList>>>("chatList");
      ASSERT_TRUE(rows);
      // The box leaves the key out when the server sent no total, so a caller has to check for it
      // before reading; a 0 would look like a real count.
      EXPECT_EQ(out.box.contains("totalPages"), c.totalPages.has_value());
      if (c.totalPages) {
        EXPECT_EQ(*out.box.get<std::int64_t>("totalPages"), *c.totalPages);
      }
    } else {
      EXPECT_EQ(out.box.message(), answerDict(c.answer).message()) << "the answer as received";
    }
    EXPECT_EQ(s.params.pageNumber, c.pageAfter);
    EXPECT_EQ(s.hasNextPageDataIntAPI, c.moreOnServer);
  }
}

TEST_F(RecentPageStoreTest, UndecodableElementsLeaveEmptySlotsAndTheRestIsStored) {
  // Four kinds of element: a bare string, an object without the required keys, a good row, and a
  // row that has all its keys but an empty participant.
  const auto out = storePage(answerWith({R"("not an object")", R"({"message_id":"x"})", row("ok1", "ann", kPlain),
                                         row("bad", "", kPlain)}),
                             state);
  ASSERT_TRUE(out.success);
  const auto* rows = out.box.get<std::vector<std::optional<quorvane::ChatList>>>("chatList");
  ASSERT_TRUE(rows);
  // The slots match the server's list one to one. Dropping the bad elements would shift the good
  // row from index 2 to 0, and a caller could no longer match positions.
  ASSERT_EQ(rows->size(), 4u);
  EXPECT_FALSE((*rows)[0]);
  EXPECT_FALSE((*rows)[1]);
  EXPECT_TRUE((*rows)[2]);
  EXPECT_TRUE(message("ok1"));
  EXPECT_FALSE(message("bad")) << "a partner without a JID is skipped";
  // The fresh state starts at page 2 and the answer names 3 pages. Staying at 2 because of bad
  // rows would fetch the same page again and again.
  EXPECT_EQ(state.params.pageNumber, 3) << "paging advances past a page with skipped rows";
}

}  // namespace
