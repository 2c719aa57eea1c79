// The status of messages the user sent reaches the host, a receipt carries over to earlier
// messages (one-to-one and group passes), and the clear, delete and recall events.
#include "inbound_fixture.h"

#include <future>

#include "database/commit_counter.h"

namespace qortest {
namespace {

using quorvane::ChatManager;
using quorvane::MessageStatus;
using quorvane::QorDefaults;

// Feeds acknowledgements, receipts and server events into the inbound path as raw stanzas, then
// compares the host's event lines with the stored rows. SentStatus builds stanzas and expected
// lines; GroupPass adds group messages with a receipt row per member, and ChatEvents a chat with
// two received messages and a recent entry. A receipt first reports its own message, then a
// separate pass may raise earlier ones, so tests call drainPasses() before reading what a pass can
// change. Event lines accumulate during a test, so later checks look at the end of the list.
class SentStatus : public InboundEventsTest {
 protected:
  // Must match the recorder's line format. The raw values seen in these tests are 1 for sent, 2
  // for acknowledge, 3 for delivered, 4 for seen, and 5 for a received message.
  static std::string status(const std::string& id, const std::string& chat, MessageStatus s) {
    return "status " + id + " " + chat + " " + std::to_string(quorvane::toRaw(s));
  }
  // A seen receipt from another device of the user.
  static std::string ownSeen(const std::string& id) {
    return "<message xmlns='jabber:client' type='chat' from='me@chat.example/laptop' to='me@chat.example'><seen "
           "xmlns='urn:xmpp:receipts' id='" +
           id + "'/>" + kTs + "</message>";
  }
  // The sender is the bare server domain and not a user, unlike the receipts that come from a
  // peer's device.
  static std::string serverEvent(const std::string& child) {
    return "<message xmlns='jabber:client' from='chat.example' to='me@chat.example'>" + child + "</message>";
  }
};

// Each report on a sent message (the server's acknowledgement, the peer's delivered and seen
// receipts) is one flushed commit, the receipt row and the message's status together; the host
// hears of it after that commit. An earlier message the report carries over to is the pass's.
TEST_F(SentStatus, OneCommitPerReport) {
  // Both rows a report updates exist beforehand, and there is no earlier message, so no pass adds
  // a commit of its own to the count.
  storeSent(kBob, "m1", 1000, MessageStatus::sent);
  receiptsStore().addReceiptsForTheMessage("m1", {kBob}, MessageStatus::sent, 1000);
  const std::pair<const char*, std::string> reports[] = {
      {"acknowledge", serverAck("m1", "acknowledge", kBob)},
      {"delivered", peerReceipt(kBob + "/phone", "delivered", "m1")},
      {"seen", peerReceipt(kBob + "/phone", "seen", "m1")},
  };
  MessageStatus expected = MessageStatus::acknowledge;
  for (const auto& [name, stanza] : reports) {
    SCOPED_TRACE(name);
    // The counter runs on through the test, so each report is measured as a difference.
    const auto before = quorvane::database::committedWrites();
    deliver(stanza);
    drainPasses();
    EXPECT_EQ(quorvane::database::committedWrites() - before, 1u);
    ASSERT_FALSE(events->lines().empty());
    EXPECT_EQ(events->lines().back(), status("m1", kBob, expected));
    // Follows the order of the reports: acknowledge, then delivered, then seen, that is 2, 3 and
    // 4.
    expected = expected == MessageStatus::acknowledge ? MessageStatus::delivered : MessageStatus::seen;
  }
  EXPECT_EQ(statusOf("m1"), 4);
}

// Reports that arrive together (the inbound queue busy) share one flushed commit, as a burst of
// chat messages does: the server's acknowledgements, the peer's receipts, the server's
// confirmation of the device's own delivered receipt and another device's seen. What must follow
// their rows waits for that commit: the host's events and the seen receipt the open chat owes.
// When the commit fails, none of it is told or sent and no status moves.
TEST_F(SentStatus, ABurstOfReportsSharesOneCommitAndWhatFollowsWaitsForIt) {
  // The test also reads the receipts sent back to the server, so it logs in first.
  connectAndLogin();
  // With Bob's chat open, a text received from him owes a seen receipt as well as a delivered one.
  ChatManager::setOnGoingChatUser(kBob);
  for (const bool commitFails : {false, true}) {
    SCOPED_TRACE(commitFails ? "the commit fails" : "the commit succeeds");
    // Rows of the first round stay in the database, so the second round needs ids of its own.
    const std::string p = commitFails ? "f" : "k";
    storeSent(kBob, p + "1", 1000, MessageStatus::sent);
    storeSent(kBob, p + "2", 2000, MessageStatus::sent);
    for (const auto& id : {p + "1", p + "2"}) receiptsStore().addReceiptsForTheMessage(id, {kBob}, MessageStatus::sent, 1000);
    deliver(textStanza(p + "r"));  // received in the open chat: its delivered receipt is owed to Bob
    storeReceivedText(kBob, p + "o", "read elsewhere");
    storeRecent(kBob, 3);
    // The set-up causes events, commits and a delivered receipt itself. They are finished and
    // cleared here, and the counts are taken afterwards, so only the burst is measured.
    drainPasses();
    clearSent();
    const std::size_t eventsBefore = events->lines().size();
    const auto commitsBefore = quorvane::database::committedWrites();

    std::promise<void> release;
    auto held = release.get_future().share();
    auto& inbound = quorvane::platform::DispatchQueue::serial(quorvane::kXmppBackgroundQueue);
    // Blocks the serial inbound queue until release is set, so the stanzas delivered below pile up
    // behind this job and are handled as one burst. The future is shared so that the lambda can
    // hold a copy.
    inbound.async([held] { held.wait(); });
    for (const auto& stanza : {serverAck(p + "1", "acknowledge", kBob), serverAck(p + "2", "acknowledge", kBob),
                               peerReceipt(kBob + "/phone", "delivered", p + "1"),
                               peerReceipt(kBob + "/phone", "delivered", p + "2"), serverAck(p + "r", "delivered", kBob),
                               ownSeen(p + "o")})
      world->stream->deliver(stanza);
    // Set before the queue is released, so that the burst's commit meets it, and taken back only
    // after that commit has been tried.
    quorvane::database::refuseCommits(commitFails);
    release.set_value();
    // On a serial queue an empty synchronous job returns only when everything queued before it has
    // run.
    inbound.sync([] {});
    quorvane::database::refuseCommits(false);
    drainPasses();

    const auto lines = events->lines();
    // Leaves out the lines of the set-up and of the first round.
    const std::vector<std::string> told(lines.begin() + static_cast<std::ptrdiff_t>(eventsBefore), lines.end());
    if (commitFails) {
      EXPECT_TRUE(told.empty()) << told.front();
      EXPECT_TRUE(sentReceipts().empty());
      // Still sent: neither the acknowledgement nor the delivered receipt in the burst left a
      // trace.
      EXPECT_EQ(statusOf(p + "1"), 1);
      EXPECT_EQ(statusOf(p + "2"), 1);
      // The seen from the user's other device would have cleared the count, so it too was undone
      // with the failed commit.
      EXPECT_EQ(db->object<quorvane::Recent>(kBob)->unreadCount, 3);
      continue;
    }
    EXPECT_EQ(quorvane::database::committedWrites() - commitsBefore, 1u);
    // Six stanzas give five lines, in order of arrival. The confirmation of the device's own
    // delivered receipt changes no sent message and shows only in the receipt checked next.
    EXPECT_EQ(told, (std::vector<std::string>{status(p + "1", kBob, MessageStatus::acknowledge),
                                              status(p + "2", kBob, MessageStatus::acknowledge),
                                              status(p + "1", kBob, MessageStatus::delivered),
                                              status(p + "2", kBob, MessageStatus::delivered),
                                              status(p + "o", kBob, MessageStatus::seen)}));
    // The server's confirmation of the delivered receipt is what lets the seen receipt for the
    // open chat go out.
    EXPECT_EQ(sentReceipts(), (std::vector<std::string>{"seen " + kBob + " " + p + "r"}));
    EXPECT_EQ(statusOf(p + "1"), 3);
    EXPECT_EQ(statusOf(p + "2"), 3);
    EXPECT_EQ(db->object<quorvane::Recent>(kBob)->unreadCount, 0);
  }
}

// The texts t1 to t5 are sent at 1000 to 5000. The receipt names only t5, so the other four lines
// come from the pass, one for each text.
TEST_F(SentStatus, DeliveredForTheNewestCarriesOverToEveryEarlierTextOneReportEach) {
  for (int i = 1; i <= 5; ++i) {
    const std::string id = "t" + std::to_string(i);
    storeSent(kBob, id, 1000.0 * i, MessageStatus::acknowledge);
    receiptsStore().addReceiptsForTheMessage(id, {kBob}, MessageStatus::acknowledge, 1000.0 * i);
  }
  deliver(peerReceipt(kBob + "/phone", "delivered", "t5"));
  drainPasses();
  const auto lines = events->lines();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], status("t5", kBob, MessageStatus::delivered));  // queued before the pass starts
  std::vector<std::string> rest(lines.begin() + 1, lines.end());
  // The order in which the pass reports the earlier texts is not part of the rule, so it is sorted
  // away.
  std::sort(rest.begin(), rest.end());
  EXPECT_EQ(rest, (std::vector<std::string>{status("t1", kBob, MessageStatus::delivered),
                                            status("t2", kBob, MessageStatus::delivered),
                                            status("t3", kBob, MessageStatus::delivered),
                                            status("t4", kBob, MessageStatus::delivered)}));
  for (int i = 1; i <= 5; ++i) EXPECT_EQ(statusOf("t" + std::to_string(i)), 3);
  // The pass gives earlier receipt rows the time of the receipt that covered them. A missing row
  // compares as an empty receipt, so the test fails instead of reading an absent value.
  EXPECT_EQ(receiptsStore().getReceipt("t2", kBob).value_or(quorvane::DeliveryReceipt{}).receivedTime,
            std::stod(kTime));
}

// The pass over earlier messages starts only when one of them is behind the receipt's status.
TEST_F(SentStatus, AReceiptStartsAPassOnlyWhenAnEarlierTextIsBehind) {
  // Behind means a lower status that may still rise: delivered is behind seen but not behind
  // delivered, and a failed message is never raised.
  struct Case {
    MessageStatus earlier;  // the status of the text before the receipted one
    const char* receipt;
    bool pass;
  } cases[] = {{MessageStatus::delivered, "delivered", false},
               {MessageStatus::seen, "seen", false},
               {MessageStatus::acknowledge, "delivered", true},
               {MessageStatus::delivered, "seen", true},
               {MessageStatus::failed, "delivered", false}};
  // Each case's texts are older than the cases' before it, which are therefore never behind.
  double time = 100000;
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(description(c.earlier)) + " then " + c.receipt);
    const std::string p = "c" + std::to_string(n++) + "-";
    // The first case uses 99000 and 99500, the next 98000 and 98500. Each anchor is newer than its
    // own earlier text and older than everything from the cases before.
    time -= 1000;
    storeSent(kBob, p + "earlier", time, c.earlier);
    storeSent(kBob, p + "anchor", time + 500, MessageStatus::acknowledge);
    const auto before = quorvane::receiptpasses::passesStarted();
    deliver(peerReceipt(kBob + "/phone", c.receipt, p + "anchor"));
    drainPasses();
    EXPECT_EQ(quorvane::receiptpasses::passesStarted() - before, c.pass ? 1u : 0u);
    // The anchor always reaches this status; the earlier text reaches it only if a pass ran.
    const int raised = std::string(c.receipt) == "seen" ? 4 : 3;
    EXPECT_EQ(statusOf(p + "anchor"), raised);
    EXPECT_EQ(statusOf(p + "earlier"), c.pass ? raised : quorvane::toRaw(c.earlier));
  }
}

// Only t1 qualifies for the pass: upload still waits for its media, old is already seen, and later
// was sent after the anchor. With one message to raise, the order of both lines is fixed.
TEST_F(SentStatus, PassLeavesUploadingMediaLaterMessagesAndSeenOnesAlone) {
  storeSent(kBob, "upload", 1000, MessageStatus::sent, true);
  storeSent(kBob, "old", 2000, MessageStatus::seen);
  storeSent(kBob, "t1", 3000, MessageStatus::acknowledge);
  storeSent(kBob, "anchor", 4000, MessageStatus::acknowledge);
  storeSent(kBob, "later", 5000, MessageStatus::acknowledge);
  deliver(peerReceipt(kBob + "/phone", "seen", "anchor"));
  drainPasses();
  EXPECT_EQ(events->lines(), (std::vector<std::string>{status("anchor", kBob, MessageStatus::seen),
                                                       status("t1", kBob, MessageStatus::seen)}));
  EXPECT_EQ(statusOf("upload"), 1);
  EXPECT_EQ(statusOf("later"), 2);
}

// Carol reports on messages of Bob's chat. The whole report is dropped, so not even the named
// message t2 moves and no pass starts for t1.
TEST_F(SentStatus, ForgedReportsFromAnotherUserChangeNothing) {
  storeSent(kBob, "t1", 1000, MessageStatus::acknowledge);
  storeSent(kBob, "t2", 2000, MessageStatus::acknowledge);
  deliver(peerReceipt(kCarol + "/phone", "seen", "t2"));
  drainPasses();
  EXPECT_TRUE(events->lines().empty());
  EXPECT_EQ(statusOf("t1"), 2);
  EXPECT_EQ(statusOf("t2"), 2);
}

// An acknowledgement speaks for one message only, so the earlier t1 stays at sent, whereas a
// peer's receipt would have carried over.
TEST_F(SentStatus, ServerAcknowledgementIsReportedWithoutAPass) {
  storeSent(kBob, "t1", 1000, MessageStatus::sent);
  storeSent(kBob, "t2", 2000, MessageStatus::sent);
  deliver(serverAck("t2", "acknowledge", kBob));
  drainPasses();
  EXPECT_EQ(events->lines(), std::vector<std::string>{status("t2", kBob, MessageStatus::acknowledge)});
  EXPECT_EQ(statusOf("t1"), 1);
}

// Reading on another device clears the whole chat's count, from 2 to 0 and not to 1, although the
// receipt names one message.
TEST_F(SentStatus, SeenOnAnotherOwnDeviceClearsUnreadAndReportsWithoutStoring) {
  storeReceivedText(kBob, "r1", "hi");
  storeReceivedText(kBob, "r2", "read");
  auto seen = db->object<quorvane::Message>("r2");
  // Marks r2 as seen beforehand, so the first receipt has nothing new to tell and must leave the
  // unread count alone.
  seen->msgStatus = 4;
  store(*seen);
  storeRecent(kBob, 2);
  deliver(ownSeen("r2"));  // already seen: nothing
  EXPECT_TRUE(events->lines().empty());
  EXPECT_EQ(db->object<quorvane::Recent>(kBob)->unreadCount, 2);
  deliver(ownSeen("r1"));
  EXPECT_EQ(events->lines(), std::vector<std::string>{status("r1", kBob, MessageStatus::seen)});
  EXPECT_EQ(db->object<quorvane::Recent>(kBob)->unreadCount, 0);
  // The host hears seen, but the stored row keeps its received status.
  EXPECT_EQ(statusOf("r1"), 5);
}

// ---- the group pass ----

class GroupPass : public SentStatus {
 protected:
  // Group messages g1..gN sent by the user, each with Bob's and Carol's receipt rows acknowledged.
  void storeGroupMessages(int n) {
    // Ids and times rise together, so the highest number is the newest message and a receipt for
    // it covers all the others.
    for (int i = 1; i <= n; ++i) {
      const std::string id = "g" + std::to_string(i);
      storeSent(kTeam, id, 1000.0 * i, MessageStatus::acknowledge);
      receiptsStore().addReceiptsForTheMessage(id, {kBob, kCarol}, MessageStatus::acknowledge, 1000.0 * i);
      receiptsStore().updateReceiptsTime(id, MessageStatus::acknowledge, 1000.0 * i);
    }
  }
  // The receipt comes from the member's own address and as a one-to-one message. Only the message
  // id connects it to the group.
  static std::string groupReceipt(const std::string& member, const std::string& kind, const std::string& id) {
    return "<message xmlns='jabber:client' type='chat' from='" + member + "/phone' to='me@chat.example'><" + kind +
           " xmlns='urn:xmpp:receipts' id='" + id + "'/>" + kTs + "</message>";
  }
};

// A group message's overall status is the one reached by all members. While Carol is at
// acknowledge, Bob's seen is stored in his own row and the host is told acknowledge.
TEST_F(GroupPass, SeenByOneMemberCarriesOverWithTheOverallStatus) {
  storeGroupMessages(3);
  // Bob had already seen g1 at an earlier time: that receipt keeps its time.
  receiptsStore().updateReceiptStatus("g1", kBob, MessageStatus::seen, 500);
  deliver(groupReceipt(kBob, "seen", "g3"));
  drainPasses();
  const auto lines = events->lines();
  // Two lines and not three: Bob's row for g1 was already seen, so the pass skips it.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], status("g3", kTeam, MessageStatus::acknowledge));  // Carol has not seen it
  EXPECT_EQ(lines[1], status("g2", kTeam, MessageStatus::acknowledge));
  EXPECT_EQ(receiptsStore().getReceipt("g2", kBob)->seenTime, std::stod(kTime));
  EXPECT_EQ(receiptsStore().getReceipt("g1", kBob)->seenTime, 500);

  // Carol sees everything: each message's overall status becomes seen.
  deliver(groupReceipt(kCarol, "seen", "g3"));
  drainPasses();
  const auto after = events->lines();
  // Skips the two lines of Bob's receipt. The line for the named message must come first, and the
  // rest are sorted because their order is open.
  std::vector<std::string> tail(after.begin() + 2, after.end());
  EXPECT_EQ(tail.front(), status("g3", kTeam, MessageStatus::seen));
  std::sort(tail.begin() + 1, tail.end());
  EXPECT_EQ(tail, (std::vector<std::string>{status("g3", kTeam, MessageStatus::seen),
                                            status("g1", kTeam, MessageStatus::seen),
                                            status("g2", kTeam, MessageStatus::seen)}));
  EXPECT_EQ(statusOf("g1"), 4);
}

// With no earlier group message the only line is for g1 itself, still acknowledge because Carol
// has not received it.
TEST_F(GroupPass, AReceiptCoveringOnlyItsOwnMessageStartsNothingMore) {
  storeGroupMessages(1);
  deliver(groupReceipt(kBob, "delivered", "g1"));
  drainPasses();
  EXPECT_EQ(events->lines(), std::vector<std::string>{status("g1", kTeam, MessageStatus::acknowledge)});
}

// Dave has no receipt row for these messages. His report must neither tell the host anything nor
// create a row for him.
TEST_F(GroupPass, ANonMemberCannotReportOnTheGroupsMessages) {
  storeGroupMessages(2);
  deliver(groupReceipt(kDave, "seen", "g2"));
  drainPasses();
  EXPECT_TRUE(events->lines().empty());
  EXPECT_FALSE(receiptsStore().getReceipt("g1", kDave));
}

// ---- clear, delete and recall ----

class ChatEvents : public SentStatus {
 protected:
  // Leaves b1 as the older message and a favourite, b2 as the newer one and the last message of
  // the recent entry. The times are written into the rows afterwards so that this order is
  // certain.
  void SetUp() override {
    SentStatus::SetUp();
    storeReceivedText(kBob, "b1", "one");
    storeReceivedText(kBob, "b2", "two");
    auto fav = db->object<quorvane::Message>("b1");
    fav->isFavorite = true;
    fav->messageTime = 1;
    store(*fav);
    auto b2 = db->object<quorvane::Message>("b2");
    b2->messageTime = 2;
    store(*b2);
    storeRecent(kBob, 2, false, "b2");
  }
  std::string flags(const std::string& id) {
    auto m = db->object<quorvane::Message>(id);
    if (!m) return "<none>";
    return std::string(m->isDeleted ? "deleted" : "") + (m->isRecalled ? "recalled" : "") +
           (m->isFavorite ? "*" : "");
  }
  // The user is given by its local part only, as in bob. A favourite value of 1 spares favourite
  // messages, and a delete type of 1 keeps the recent entry.
  static std::string clear(const std::string& user, const std::string& favourite, const std::string& deleteType) {
    return serverEvent("<messageclear xmlns='urn:xmpp:receipts' type='clear_message' remove_message_user='" + user +
                       "' chat_type='chat' favourite='" + favourite + "' delete_type='" + deleteType +
                       "' last_msg_id=''/>");
  }
};

struct ClearCase {
  std::string name, favourite, deleteType;
  std::string b1;  // flags of the favourite message afterwards
  bool recentStays;
};

class ClearTable : public ChatEvents, public ::testing::WithParamInterface<ClearCase> {};

// Clearing marks messages as deleted and leaves their rows in place, so the flags can still be
// read. The delete type is passed on to the host as received.
TEST_P(ClearTable, KeepsOrDropsFavouritesAndTheRecentEntry) {
  const auto& r = GetParam();
  deliver(clear("bob", r.favourite, r.deleteType));
  EXPECT_EQ(flags("b2"), "deleted");
  EXPECT_EQ(flags("b1"), r.b1);
  EXPECT_EQ(db->object<quorvane::Recent>(kBob).has_value(), r.recentStays);
  // The count can be read only when the entry still exists.
  if (r.recentStays) {
    EXPECT_EQ(db->object<quorvane::Recent>(kBob)->unreadCount, 0);
  }
  EXPECT_EQ(events->lines(), std::vector<std::string>{"cleared " + kBob + " " + r.deleteType});
}

// The second row shows that deleting a favourite does not remove its favourite mark.
INSTANTIATE_TEST_SUITE_P(Inbound, ClearTable,
                         ::testing::Values(ClearCase{"keepFavourites", "1", "1", "*", true},
                                           ClearCase{"favouritesToo", "0", "1", "deleted*", true},
                                           ClearCase{"recentEntryGoes", "1", "0", "*", false}),
                         [](const auto& info) { return info.param.name; });

// The stanza says only team and calls the chat one-to-one. As no such chat has messages, the clear
// goes to the group of that name, and Bob's messages stay untouched.
TEST_F(ChatEvents, ClearOfAJidWithoutDeliveredMessagesNamesTheGroup) {
  storeSent(kTeam, "g1", 1, MessageStatus::acknowledge);
  deliver(clear("team", "1", "1"));
  EXPECT_EQ(flags("g1"), "deleted");
  EXPECT_EQ(flags("b2"), "");
  EXPECT_EQ(events->lines(), std::vector<std::string>{"cleared " + kTeam + " 1"});
}

// The unknown id zz changes no row but is still passed on to the host. The recent entry falls back
// to b1, the newest message that is left.
TEST_F(ChatEvents, DeletedForMeOnAnotherDevice) {
  deliver("<message xmlns='jabber:client'><messageclear type='delete_message' message_ids='b2,zz' "
          "chat_type='chat'/></message>");
  EXPECT_EQ(flags("b2"), "deleted");
  EXPECT_EQ(db->object<quorvane::Recent>(kBob)->lastMessage.value_or(""), "b1");
  EXPECT_EQ(events->lines(), std::vector<std::string>{"clearedOrDeleted b2,zz"});
}

// Bob may recall only what he sent in this chat. The user's own message and Carol's are dropped
// from the list, and the event names b1 alone.
TEST_F(ChatEvents, RecallByThePeerRefreshesTheNotificationFirstAndDropsForgedIds) {
  storeSent(kBob, "mine", 3, MessageStatus::delivered);
  storeReceivedText(kCarol, "c1", "carol's");
  storeContact(kCarol, "Carol", "");
  deliver("<message xmlns='jabber:client' type='chat' from='bob@chat.example/phone' to='me@chat.example'><recall "
          "xmlns='urn:xmpp:receipts' id='b1,mine,c1'/></message>");
  EXPECT_EQ(flags("b1"), "recalled");  // and its favourite mark gone
  EXPECT_EQ(flags("mine"), "");
  EXPECT_EQ(flags("c1"), "");
  EXPECT_EQ(notifications->lines(), std::vector<std::string>{kBob + " b1 - recalled"});
  EXPECT_EQ(events->lines(), std::vector<std::string>{"deletedForEveryone b1"});
}

// Carol names a message of the user and one of Bob's. With no id left after the check, the host
// gets no event, not even an empty one.
TEST_F(ChatEvents, ForgedRecallAloneTellsNobody) {
  storeSent(kBob, "mine", 3, MessageStatus::delivered);
  deliver("<message xmlns='jabber:client' type='chat' from='carol@chat.example/phone' to='me@chat.example'><recall "
          "xmlns='urn:xmpp:receipts' id='mine,b1'/></message>");
  EXPECT_EQ(flags("mine"), "");
  EXPECT_EQ(flags("b1"), "*");
  EXPECT_TRUE(events->lines().empty());
  EXPECT_TRUE(notifications->lines().empty());
}

// The server confirms a recall of both messages, and the host gets them in one event. Since Bob's
// chat is open, the notification presenter is not called.
TEST_F(ChatEvents, ServerRecallInTheOpenChatRefreshesNoNotification) {
  ChatManager::setOnGoingChatUser(kBob);
  deliver(serverEvent("<acknowledge xmlns='urn:xmpp:receipts' type='recall' id='b1,b2'/>"));
  EXPECT_EQ(flags("b1"), "recalled");
  EXPECT_EQ(flags("b2"), "recalled");
  EXPECT_TRUE(notifications->lines().empty());
  EXPECT_EQ(events->lines(), std::vector<std::string>{"deletedForEveryone b1,b2"});
}

TEST_F(ChatEvents, FavouriteChangedOnAnotherDevice) {
  deliver(serverEvent("<favourite xmlns='urn:xmpp:receipts' type='set_favourite_message' message_id='b2'/>"));
  EXPECT_EQ(flags("b2"), "*");
  // Without a message id the removal applies to every favourite, so both b1 and b2 lose their
  // mark.
  deliver(serverEvent("<favourite type='delete_favourite_message'/>"));
  EXPECT_EQ(flags("b1"), "");
  EXPECT_EQ(flags("b2"), "");
  // The two spaces in the second line surround the empty message id; the last figure is 1 when all
  // favourites were removed.
  EXPECT_EQ(events->lines(), (std::vector<std::string>{"favourite b2 1 0", "favourite  0 1"}));
}

// The same element name also clears chats, so the type decides. The call side is asked once more
// than before, and the chat events stay silent.
TEST_F(ChatEvents, CallLogsClearedElsewhereGoToTheCallSide) {
  const int before = seamCalls.count("CallLogManager.clearCalllog");
  deliver(serverEvent("<messageclear type='calllog' status='clear_message' calllog_ids='c1,c2'/>"));
  EXPECT_EQ(seamCalls.count("CallLogManager.clearCalllog"), before + 1);
  EXPECT_TRUE(events->lines().empty());
}

// Bob's chat has received messages from the set-up. The team's only message is still at sent,
// which does not count, and an unknown address has none.
TEST_F(ChatEvents, MessagesAvailableOnlyPastSent) {
  EXPECT_TRUE(ChatManager::isMessagesAvailableFor(kBob));
  storeSent(kTeam, "g1", 1, MessageStatus::sent);
  EXPECT_FALSE(ChatManager::isMessagesAvailableFor(kTeam));
  EXPECT_FALSE(ChatManager::isMessagesAvailableFor("nobody@chat.example"));
}

}  // namespace
}  // namespace qortest
