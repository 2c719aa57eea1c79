// Blocking and the profile events of the server, through the router on the hand-driven stream.
#include <gtest/gtest.h>

#include <atomic>

#include "quorvane/notification_center.h"

#include "unit/contacts/contact_test_support.h"
#include "database/recent_manager.h"
#include "support/scope_exit.h"

using namespace quorvane;

namespace {

// Drives the block and unblock commands, the two block lists and the profile events pushed by the
// server, and checks completions, host calls, stored rows and sent stanzas. A test goes online,
// calls a method or delivers a stanza, passes the request it finds in sent() to answer(), then
// reads the log. Reading the log or the sent stanzas empties them, so a check sees just what came
// since the last one. The tables that go online share one database, so they rebuild bob's row at
// the start of a case and close the stream at its end.
const std::string kBob = "bob@chat.example";
const std::string kCarol = "carol@chat.example";
const std::string kDan = "dan@chat.example";

class Blocking : public qortest::ContactsTest {
 protected:
  // The row must exist, since the lookup's result is dereferenced unchecked; where a row may be
  // missing, the tests ask contactExists() first.
  bool blocked(const std::string& jid) { return db->object<Contact>(jid)->isBlocked; }
  bool blockedMe(const std::string& jid) { return db->object<Contact>(jid)->isBlockedMe; }
  // Gives an empty list when the answer carries no profile list, so a failed fetch and an empty
  // one look alike here; the logged completion tells them apart. A profile without a JID shows as
  // "-".
  static std::vector<std::string> jidsOf(const ResultDict& r) {
    std::vector<std::string> out;
    if (auto* list = r.data<std::vector<std::shared_ptr<ProfileDetails>>>())
      for (const auto& p : *list) out.push_back(p->jid.value_or("-"));
    return out;
  }
};

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Refusals come through the completion, not as exceptions. The first case breaks all the
// conditions at once and still expects 799, which proves that the JID is checked before the
// network and the stream.
TEST_F(Blocking, CommandsNeverThrowAndCheckInOrder) {
  struct Case {
    const char* name;
    std::string jid;
    bool network, stream;
    std::string answer;
  };
  const Case cases[] = {
      {"invalid JID first", "bob", false, false, "done Invalid Jid 799 | Invalid Jid"},
      {"offline", kBob, false, false, "done Internet Not Available 800 | Internet Not Available"},
      {"stream closed", kBob, true, false, "done Internet Not Available 800 | Internet Not Available"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Signed in but without goOnline(), so the stream stays closed even in the case that has a
    // network.
    signIn();
    setNetwork(c.network);
    for (bool block : {true, false}) {
      block ? contacts->blockUser(c.jid, record()) : contacts->unblockUser(c.jid, record());
      // Read before pump(): the refusal is given during the call itself. The checks after the loop
      // prove that no second answer and no stanza follow later.
      EXPECT_EQ(log->take(), std::vector<std::string>{c.answer});
    }
    pump();
    EXPECT_TRUE(log->take().empty());
    EXPECT_TRUE(sent().empty());
  }
}

TEST_F(Blocking, CommandResults) {
  struct Case {
    const char* name;
    bool block;
    bool stored;
    bool archiving;  // QorDefaults::isArchivedChatEnabled
    bool fails;
    std::vector<std::string> heard;
    std::optional<bool> flag;  // isBlocked afterwards (nullopt: no row)
    bool unarchived;           // an archive IQ went out
  };
  // The host hears the change before the completion. A block for a JID without a row is still
  // reported but creates no row, and a refused one leaves the flag as it was and tells the host
  // nothing. The archive request is expected just for a block while archiving is off.
  const Case cases[] = {
      {"block", true, true, true, false, {"blocked bob@chat.example", "done ok | User blocked successfully"}, true, false},
      {"block, archiving off: the chat leaves the archive", true, true, false, false,
       {"blocked bob@chat.example", "done ok | User blocked successfully"}, true, true},
      {"unblock", false, true, true, false, {"unblocked bob@chat.example", "done ok | User unblocked successfully"}, false,
       false},
      {"block without a row", true, false, true, false, {"blocked bob@chat.example", "done ok | User blocked successfully"},
       std::nullopt, false},
      {"refused", true, true, true, true, {"done IQ Failure response 801 | IQ Failure response"}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    roster().removeContact(kBob, ChatType::singleChat);
    if (c.stored) {
      storeRow(kBob, "Bob", ContactType::live);
      roster().setBlockedFlag(kBob, false, !c.block);
    }
    QorDefaults::setIsArchivedChatEnabled(c.archiving);
    goOnline();
    c.block ? contacts->blockUser(kBob, record()) : contacts->unblockUser(kBob, record());
    auto out = sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(contains(out[0], c.block ? "<block xmlns=\"urn:xmpp:blocking\"><item jid=\"bob@chat.example\"/>"
                                         : "<unblock xmlns=\"urn:xmpp:blocking\"><item jid=\"bob@chat.example\"/>"));
    if (c.stored) {
      // The command alone must not touch the row; the flag follows the server's result, so a
      // refusal needs no undoing.
      EXPECT_EQ(blocked(kBob), !c.block) << "unchanged until the answer";
    }
    answer(out[0], c.fails ? "error" : "result");
    EXPECT_EQ(log->take(), c.heard);
    if (c.flag) {
      EXPECT_EQ(blocked(kBob), *c.flag);
    } else {
      EXPECT_FALSE(roster().contactExists(kBob));
    }
    bool archiveIq = false;
    // sent() was emptied before the answer, so this loop sees just the stanzas the answer caused.
    // Status "0" is the one that takes the chat out of the archive.
    for (const auto& s : sent()) archiveIq |= contains(s, "update_archive_chat") && contains(s, "archive_status=\"0\"");
    EXPECT_EQ(archiveIq, c.unarchived);
    closeStream();
  }
  // The loop leaves the setting at its last case's value; it is put back explicitly so that the
  // end state does not depend on the table's order.
  QorDefaults::setIsArchivedChatEnabled(true);
}

// The server's list replaces the local flags in both directions. The store starts with carol
// flagged and the server names bob and dan: bob gains the flag, carol loses it, and dan, who has
// no row, gets a placeholder that carries it.
TEST_F(Blocking, UsersIBlockedFromTheServerAreTheAuthority) {
  storeRow(kBob, "Bob", ContactType::live);
  storeRow(kCarol, "Carol", ContactType::live);
  roster().setBlockedFlag(kCarol, false, true);  // not on the server's list any more

  // From the store: the flagged rows, nothing sent.
  goOnline();
  std::vector<std::string> local;
  // With false the completion runs inside the call, so the list can be compared on the next line
  // without pumping.
  contacts->getUsersIBlocked(false, [&](bool ok, std::optional<QorError>, ResultDict r) {
    EXPECT_TRUE(ok);
    local = jidsOf(r);
  });
  EXPECT_EQ(local, std::vector<std::string>{kCarol});
  EXPECT_TRUE(sent().empty());

  std::vector<std::string> listed;
  // Keeps the JIDs for a later check, then passes the same answer on to the recorder, so that its
  // place among the host calls is logged as well.
  contacts->getUsersIBlocked(true, [&, r = record()](bool ok, std::optional<QorError> e, ResultDict d) {
    listed = jidsOf(d);
    r(ok, e, d);
  });
  auto out = sent();
  ASSERT_EQ(out.size(), 1u);
  answer(out[0], "result",
         "<blocklist xmlns='urn:xmpp:blocking'><item jid='bob@chat.example'/><item jid='dan@chat.example'/></blocklist>");
  // In this direction the completion comes first and the host event second; the list of who
  // blocked me has another order.
  EXPECT_EQ(log->take(), (std::vector<std::string>{"done ok | User list that I blocked fetched successfully",
                                                    "iBlockedList [bob@chat.example,dan@chat.example]"}));
  EXPECT_TRUE(blocked(kBob));
  EXPECT_FALSE(blocked(kCarol));
  ASSERT_TRUE(roster().contactExists(kDan)) << "a placeholder for the unknown JID";
  EXPECT_TRUE(blocked(kDan));
  EXPECT_EQ(db->object<Contact>(kDan)->activeType, "unknown");
  EXPECT_EQ(listed.size(), 2u);
  int cardRequests = 0;
  for (const auto& s : sent()) cardRequests += contains(s, "to=\"dan@chat.example\"") && contains(s, "vcard-temp");
  EXPECT_EQ(cardRequests, 2) << "the placeholder's profile fetch and one more card request";
  EXPECT_EQ(contacts->getBlockedUsers(), (std::pair<std::vector<std::string>, std::vector<std::string>>{
                                              {}, {kBob, kDan}}));

  // An empty list clears every flag.
  contacts->getUsersIBlocked(true, record());
  out = sent();
  ASSERT_EQ(out.size(), 1u);
  // An empty blocklist is a valid answer meaning nobody is blocked, not a missing one, so the
  // flags of bob and dan must both go.
  answer(out[0], "result", "<blocklist xmlns='urn:xmpp:blocking'/>");
  EXPECT_EQ(log->take(), (std::vector<std::string>{"done ok | User list that I blocked fetched successfully",
                                                    "iBlockedList []"}));
  EXPECT_FALSE(blocked(kBob));
  EXPECT_FALSE(blocked(kDan));
  EXPECT_EQ(contacts->getBlockedUsers(), (std::pair<std::vector<std::string>, std::vector<std::string>>{}));
}

// Here the host event comes both before and after the completion, and the exact sequence is part
// of the check. Carol starts flagged and is not in the answer, so her flag must be cleared.
TEST_F(Blocking, UsersWhoBlockedMeTellTheHostTwice) {
  storeRow(kBob, "Bob", ContactType::live);
  storeRow(kCarol, "Carol", ContactType::live);
  roster().setBlockedFlag(kCarol, true, true);
  goOnline();
  std::vector<std::string> listed;
  contacts->getUsersWhoBlockedMe(true, [&, r = record()](bool ok, std::optional<QorError> e, ResultDict d) {
    listed = jidsOf(d);
    r(ok, e, d);
  });
  auto out = sent();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(contains(out[0], "block_user"));
  answer(out[0], "result",
         "<query xmlns='jabber:iq:user_activities' status='block_user'><blocked_by><username>bob</username></blocked_by>"
         "<blocked_by><username>zed</username></blocked_by></query>");
  EXPECT_EQ(log->take(), (std::vector<std::string>{"blockedMeList [bob@chat.example,zed@chat.example]",
                                                    "done ok | User who blocked me list fetched successfully",
                                                    "blockedMeList [bob@chat.example,zed@chat.example]"}));
  // The host event names both JIDs, but the completion's profiles come from stored rows, and zed
  // has none.
  EXPECT_EQ(listed, std::vector<std::string>{kBob});
  EXPECT_TRUE(blockedMe(kBob));
  EXPECT_FALSE(blockedMe(kCarol));
  EXPECT_FALSE(roster().contactExists("zed@chat.example")) << "no placeholder in this direction";
  EXPECT_EQ(contacts->getBlockedUsers().first, std::vector<std::string>{kBob});

  // A failed answer changes no flag.
  contacts->getUsersWhoBlockedMe(true, record());
  // Unlike an empty list, an error says nothing about who blocked me, so bob's flag from the
  // previous answer must survive, and the host gets no list event.
  answer(sent().at(0), "error");
  EXPECT_EQ(log->take(), std::vector<std::string>{"done IQ Failure response 801 | IQ Failure response"});
  EXPECT_TRUE(blockedMe(kBob));
}

// ---------------------------------------------------------------- profile events

class Events : public qortest::ContactsTest {
 public:
  // Public because the case lambdas reach these helpers through an Events reference, which
  // protected access would not allow from the derived test class.
  std::optional<Contact> row(const std::string& jid) { return db->object<Contact>(jid); }
  bool exists(const std::string& jid) { return roster().contactExists(jid); }
};

// Maps one incoming stanza to the host calls it causes and the row it leaves. Strangers are
// treated by event: a block is reported without creating a row, a card is stored as "unknown", and
// a deleted account is ignored altogether.
TEST_F(Events, StanzasToHostCalls) {
  struct Case {
    const char* name;
    std::string stanza;
    std::vector<std::string> heard;
    std::function<void(Events&)> check;
  };
  const std::string fromServer = " from='chat.example' to='me@chat.example'";
  const Case cases[] = {
      {"presence", "<presence from='bob@chat.example/Mobile-1'/>", {"online bob@chat.example"}, nullptr},
      {"presence unavailable", "<presence type='unavailable' from='bob@chat.example/Mobile-1'/>",
       {"offline bob@chat.example"}, nullptr},
      {"block push from the own account",
       "<iq type='set' id='push1'><block xmlns='urn:xmpp:blocking'><item jid='bob@chat.example'/></block></iq>",
       {"blocked bob@chat.example"}, [](Events& t) { EXPECT_TRUE(t.row(kBob)->isBlocked); }},
      {"bob blocked me", "<message" + fromServer + "><userblocked xmlns='urn:xmpp:receipts' blocked_user='bob' type='block_user'/></message>",
       {"blockedMe bob@chat.example"}, [](Events& t) { EXPECT_TRUE(t.row(kBob)->isBlockedMe); }},
      {"bob unblocked me", "<message" + fromServer + "><userblocked xmlns='urn:xmpp:receipts' blocked_user='bob' type='unblock_user'/></message>",
       {"unblockedMe bob@chat.example"}, [](Events& t) { EXPECT_FALSE(t.row(kBob)->isBlockedMe); }},
      {"a stranger blocked me: still told",
       "<message" + fromServer + "><userblocked xmlns='urn:xmpp:receipts' blocked_user='zed' type='block_user'/></message>",
       {"blockedMe zed@chat.example"}, [](Events& t) { EXPECT_FALSE(t.exists("zed@chat.example")); }},
      {"an unasked card of a friend keeps the type",
       "<iq type='result' id='unasked1' from='bob@chat.example'>" + vCard("Bobby", "+1555") + "</iq>",
       {"updated bob@chat.example Bobby"}, [](Events& t) { EXPECT_EQ(t.row(kBob)->activeType, "live"); }},
      {"an unasked card of a stranger makes no friend",
       "<iq type='result' id='unasked2' from='eve@chat.example'>" + vCard("Eve", "+1777") + "</iq>",
       {"updated eve@chat.example Eve"},
       [](Events& t) { EXPECT_EQ(t.row("eve@chat.example")->activeType, "unknown"); }},
      {"the own card: own profile, no row",
       "<iq type='set' id='own1'>" + vCard("Mia Pushed", "+4912") + "</iq>", {"updated me@chat.example Mia Pushed"},
       [](Events& t) {
         // The own account lives in the settings, not among the contacts, so its card changes the
         // name there and must not create a row.
         EXPECT_FALSE(t.exists(qortest::kMe));
         EXPECT_EQ(QorDefaults::myName(), "Mia Pushed");
       }},
      {"a stored contact deleted the account",
       "<message" + fromServer + "><user_deleted xmlns='jabber:iq:user_activities' user='bob@chat.example'/></message>",
       {"deleted bob@chat.example Deleted User"},
       [](Events& t) { EXPECT_EQ(t.row(kBob)->activeType, "deleted"); }},
      {"a stranger deleted the account: nothing",
       "<message" + fromServer + "><user_deleted xmlns='jabber:iq:user_activities' user='zed@chat.example'/></message>",
       {}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An earlier case may have left bob blocked, renamed or deleted; removing the row first makes
    // the stored one start afresh as "live".
    roster().removeContact(kBob, ChatType::singleChat);
    storeRow(kBob, "Bob", ContactType::live);
    goOnline();
    world->stream->deliver(c.stanza);
    pump();
    EXPECT_EQ(log->take(), c.heard);
    // Runs after the log check and after pump(), so the row is read once the stanza has been
    // handled in full.
    if (c.check) c.check(*this);
    closeStream();
  }
}

// Storing an event must not depend on a listener: the pushed block still reaches bob's row while
// no delegate is set.
TEST_F(Events, NoDelegateDropsTheCallButKeepsTheWrites) {
  storeRow(kBob, "Bob", ContactType::live);
  goOnline();
  contacts->setProfileDelegate(nullptr);
  world->stream->deliver("<presence type='unavailable' from='bob@chat.example/Mobile-1'/>");
  world->stream->deliver("<iq type='set' id='push2'><block xmlns='urn:xmpp:blocking'><item jid='bob@chat.example'/></block></iq>");
  pump();
  // Set again after the pump, so an empty log proves that the calls were dropped and not kept for
  // the next delegate.
  contacts->setProfileDelegate(log);
  EXPECT_TRUE(log->take().empty());
  EXPECT_TRUE(db->object<Contact>(kBob)->isBlocked);
}

// These events change nothing that the test looks at; they are passed to the host in the order
// they were raised. The last one has no profile, which the log shows as "-".
TEST_F(Events, PlainForwards) {
  auto events = world->manager->profileDelegate();
  ASSERT_TRUE(events);
  events->usersProfilesFetched();
  events->hideUserLastSeen();
  events->getUserLastSeen();
  events->usersIBlockedListFetched({kBob});
  events->userProfileFetched(kBob, nullptr);
  EXPECT_TRUE(log->take().empty()) << "host calls wait for the main queue";
  pump();
  EXPECT_EQ(log->take(), (std::vector<std::string>{"profilesFetched", "hideLastSeen", "getLastSeen",
                                                    "iBlockedList [bob@chat.example]", "fetched bob@chat.example -"}));
}

// Two updates in a row must give one profile fetch but two sync runs, as a run asked for during
// another is made up for by a follow-up. The row is marked first and repaired when the card
// arrives.
TEST_F(Events, RegisterUpdateFetchesOnceAndStartsTheSync) {
  const std::string update =
      "<message from='bob@chat.example' to='me@chat.example'><register_update xmlns='urn:xmpp:register_update' "
      "status='register_update'/></message>";
  storeRow(kBob, "Bob", ContactType::live);
  goOnline();
  QorDefaults::setEnableContactSync(true);
  std::atomic<int> syncs{0}, ended{0};  // sync runs started and ended (no address book: each fails)
  const auto token = QorNotificationCenter::addObserver(QorConstants::contactSyncState, [&](const QorNotification& n) {
    // any_cast on a pointer gives null for another type, so the observer relies on the state being
    // sent as a std::string. A state other than "inprogress" counts as an end.
    const auto* state = std::any_cast<std::string>(&n.userInfo.at(QorConstants::contactSyncState));
    ++(*state == "inprogress" ? syncs : ended);
  });
  // Removed however the test ends: the observer counts into this frame.
  std::optional<qortest::ScopeExit> removed(std::in_place, [token] { QorNotificationCenter::removeObserver(token); });
  // Waits until as many runs have ended as have started. It also returns at once when none
  // started, so the count of runs must be checked after it.
  const auto runsSettle = [&] {
    qortest::waitUntil([&] {
      pump();
      return syncs == ended;
    });
  };
  world->stream->deliver(update);
  world->stream->deliver(update);
  pump();
  const auto row = db->object<Contact>(kBob);
  // The update takes bob from "live" to "unknown" and marks the row, so the profile stays due for
  // a fetch until an answer clears the mark.
  EXPECT_EQ(row->activeType, "unknown");
  EXPECT_TRUE(row->isSyncNeeded);
  auto out = sent();
  ASSERT_EQ(out.size(), 1u) << "no second fetch while one is in flight";
  // The main queue must be pumped inside the wait, or the work that the runs hand to it would not
  // move on.
  EXPECT_TRUE(qortest::waitUntil([&] {
    pump();
    return ended == 2;
  }));
  EXPECT_EQ(syncs, 2) << "a run and its follow-up";
  answer(out[0], "result", vCard("Bobby", "+1555"), kBob);
  EXPECT_EQ(roster().getContact(kBob)->name, "Bobby");
  EXPECT_FALSE(db->object<Contact>(kBob)->isSyncNeeded);

  // Once answered, a new update fetches again; contact sync off starts no run.
  QorDefaults::setEnableContactSync(false);
  // The first fetch was answered above, so it no longer holds back a new one: the same stanza
  // sends a request again, while the count of runs stays at 2.
  world->stream->deliver(update);
  pump();
  EXPECT_EQ(sent().size(), 1u);
  runsSettle();
  EXPECT_EQ(syncs, 2);
  // Stops the counting here, before the stranger's update, instead of at the end of the test.
  removed.reset();

  // A stranger's update stores nothing and still fetches the profile.
  world->stream->deliver(
      "<message from='zed@chat.example' to='me@chat.example'><register_update xmlns='urn:xmpp:register_update' "
      "status='register_update'/></message>");
  pump();
  // Checked before the answer: the update alone creates no row for zed. The card that follows
  // does, as "unknown" and not as a friend.
  EXPECT_FALSE(roster().contactExists("zed@chat.example"));
  out = sent();
  ASSERT_EQ(out.size(), 1u);
  answer(out[0], "result", vCard("Zed", "+1888"), "zed@chat.example");
  EXPECT_EQ(db->object<Contact>("zed@chat.example")->activeType, "unknown");
}

}  // namespace
