// Carbon copies (QorMessenger::handleReceivedSentCorbonMessage), the receipts the device sends,
// and the status reports on received and sent messages, all through the XMPP layer's router.
#include <future>

#include "core/settings_store.h"
#include "database/commit_counter.h"
#include "receive_fixture.h"

namespace {
using namespace quorvane;
using qortest::kBob;
using qortest::kCarol;
using qortest::kDave;
using qortest::kMe;
using qortest::kTeam;
using qortest::kTime;
using qortest::ReceiveTest;

class Carbons : public ReceiveTest {
 protected:
  // The base set-up has to run before the log-in. Clearing comes last, so that the tests see only
  // what a carbon causes to be sent.
  void SetUp() override {
    ReceiveTest::SetUp();
    connectAndLogin();
    clearSent();
  }
  // Returns copies of all receipt rows of one message: a one-to-one message has a single row, a
  // group message one for each other member.
  std::vector<Receipt> receiptRows(const std::string& id) {
    std::vector<Receipt> out;
    for (auto& r : db->objects<Receipt>())
      if (r.messageId == id) out.push_back(r);
    return out;
  }
};

TEST_F(Carbons, OwnOneToOneCopyIsStoredAsSentAndAcknowledged) {
  // The inner message comes from another device of the same user, so the chat is taken from "to".
  // The stored sender is the bare JID, without the "/web" resource.
  const std::string inner = "<message xmlns='jabber:client' type='chat' id='c1' from='me@chat.example/web' to='" +
                            kBob + "'><body>" + bodyOf("c1", textJson("from my laptop")) + "</body>" + qortest::kTs + qortest::kArchived +
                            "</message>";
  deliver(carbon("sent", inner));
  auto row = storedRow("c1");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->chatUserJid, kBob);
  EXPECT_EQ(row->senderJid, kMe);
  EXPECT_TRUE(row->isOutgoing);
  EXPECT_TRUE(row->isCarbon);
  // The status numbers in these tests run upwards: 1 is sent, 2 acknowledged by the server, 3
  // delivered and 4 seen. A carbon of an own message starts at 2, because the server must have had
  // it to copy it.
  EXPECT_EQ(row->msgStatus, 2);
  EXPECT_EQ(recent(kBob)->lastMessageId, "c1");
  EXPECT_EQ(recent(kBob)->unreadMessageCount, 0);
  // Receipts are owed to other senders, so the user's own message leaves neither an owed row nor a
  // sent receipt.
  EXPECT_FALSE(owedReceipt("c1"));
  EXPECT_TRUE(sentReceipts().empty());
  EXPECT_FALSE(storedRow("M_bob")) << "a carbon adds no separator";
  EXPECT_EQ(QorDefaults::lastMessageTime(), "1700000000000000.0");
  const auto rows = receiptRows("c1");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].userJid, kBob);
  EXPECT_GT(rows[0].acknowledgeTime, 0);
}

TEST_F(Carbons, ReceivedOneToOneCopyIsOwedAndAcknowledgedInTheOneToOneForm) {
  const std::string inner = "<message xmlns='jabber:client' type='chat' id='c1' from='" + kBob +
                            "/phone' to='me@chat.example/web'><body>" + bodyOf("c1", textJson("hi")) + "</body>" +
                            qortest::kTs + qortest::kArchived + "</message>";
  deliver(carbon("received", inner));
  auto row = storedRow("c1");
  ASSERT_TRUE(row);
  EXPECT_FALSE(row->isOutgoing);
  EXPECT_EQ(row->senderJid, kBob);
  // 5 stands while the delivered receipt has gone out and the server has not confirmed it; the
  // confirmation turns it into 3, as the Receipts tests show.
  EXPECT_EQ(owedReceipt("c1")->currentStatus, 5);
  EXPECT_EQ(sentReceipts(), (std::vector<std::string>{"delivered " + kBob + " c1"}));
}

TEST_F(Carbons, OwnGroupCopyHasAcknowledgedMemberRows) {
  const std::string inner = "<message xmlns='jabber:client' type='groupchat' id='c1' from='me@chat.example/web' to='" +
                            kTeam + "'><body>" + bodyOf("c1", textJson("to the team")) + "</body>" + qortest::kTs + qortest::kArchived +
                            "</message>";
  deliver(carbon("sent", inner));
  auto row = storedRow("c1");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->chatUserJid, kTeam);
  EXPECT_EQ(row->senderJid, kMe);
  EXPECT_EQ(row->type, "groupchat");
  const auto rows = receiptRows("c1");
  // The user is a member too but gets no row, as the rows follow the other members only.
  ASSERT_EQ(rows.size(), 2u) << "bob and carol";
  for (const auto& r : rows) EXPECT_GT(r.acknowledgeTime, 0) << r.userJid;
  EXPECT_TRUE(sentReceipts().empty());
}

TEST_F(Carbons, GroupCopyOfAMembersMessageIsOwedAndAcknowledgedToTheMember) {
  // In a group stanza the outer id ("svc") and "from" belong to the group service. The message's
  // own id and its author are read from the submission-id and jid inside the mix element, which is
  // why the row is found under "c1" with bob as sender.
  const std::string inner = "<message xmlns='jabber:client' type='groupchat' id='svc' from='" + kTeam +
                            "/1' to='me@chat.example'><body>" + bodyOf("c1", textJson("bob here")) +
                            "</body><mix xmlns='urn:xmpp:mix:core:0'><submission-id>c1</submission-id><jid>" + kBob +
                            "</jid></mix>" + qortest::kTs + qortest::kArchived + "</message>";
  deliver(carbon("received", inner));
  auto row = storedRow("c1");
  ASSERT_TRUE(row);
  EXPECT_FALSE(row->isOutgoing);
  EXPECT_EQ(row->senderJid, kBob);
  EXPECT_EQ(owedReceipt("c1")->senderJid, kBob);
  EXPECT_EQ(recent(kTeam)->unreadMessageCount, 0) << "a carbon is never counted";
  // The receipt is addressed to the member who wrote the message, with the group named beside it,
  // and not to the group's own JID.
  EXPECT_EQ(sentReceipts(), (std::vector<std::string>{"delivered " + kBob + " c1 group=team"}));
}

TEST_F(Carbons, OlderCopyKeepsTheLastMessage) {
  // This message is dated 2000000000000000 and the copy below 1700000000000000. The copy is
  // therefore stored as a row, but the recent chat goes on pointing at m1, and the single unread
  // message is m1 as well.
  deliver(chatStanza("m1", kBob + "/phone", bodyOf("m1", textJson("new")), "2000000000000000"));
  const auto inner = [&](const std::string& body) {
    return "<message xmlns='jabber:client' type='chat' id='c1' from='me@chat.example/web' to='" + kBob + "'><body>" +
           body + "</body>" + qortest::kTs + qortest::kArchived + "</message>";
  };
  deliver(carbon("sent", inner(bodyOf("c1", textJson("old")))));
  EXPECT_TRUE(storedRow("c1"));
  EXPECT_EQ(recent(kBob)->lastMessageId, "m1");
  EXPECT_EQ(recent(kBob)->unreadMessageCount, 1);
}

TEST_F(Carbons, UnreadableCopyStoresNothing) {
  // The three bodies fail at different depths: one cannot be unpacked, one unpacks to text that is
  // not JSON, and one is JSON that does not make up a message.
  for (const std::string& body : {std::string("@@@"), bodyOf("c1", "not json"), bodyOf("c1", R"({"message":"x"})")}) {
    const std::string inner = "<message xmlns='jabber:client' type='chat' id='c1' from='me@chat.example/web' to='" +
                              kBob + "'><body>" + body + "</body>" + qortest::kTs + qortest::kArchived + "</message>";
    deliver(carbon("sent", inner));
    EXPECT_FALSE(storedRow("c1"));
  }
  // No receipt rows either, so a body that cannot be read leaves no half-stored message behind.
  EXPECT_TRUE(db->objects<Receipt>().empty());
}

// ---- the receipts the device sends ----

class Receipts : public ReceiveTest {};

TEST_F(Receipts, SentOnlyWhileAuthenticatedGroupFormWheneverAGroupIsNamed) {
  QorMessenger::sendDeliveredMessage(kBob, "m1", "");
  EXPECT_TRUE(sentReceipts().empty()) << "not connected: not sent, not kept";
  connectAndLogin();
  clearSent();
  QorMessenger::sendDeliveredMessage(kBob, "m1", "");
  QorMessenger::sendSeenMessage(kBob, "m2", kTeam);
  // The last argument picks the kind of receipt, false meaning seen. An empty group gives the
  // one-to-one form.
  QorMessenger::sendReceipt(kCarol, "m3", "", false);
  EXPECT_EQ(sentReceipts(), (std::vector<std::string>{"delivered " + kBob + " m1", "seen " + kBob + " m2 group=team",
                                                       "seen " + kCarol + " m3"}));
}

// ---- reports on received messages: the owed receipt's machine ----

TEST_F(Receipts, ConfirmedDeliveredInTheOpenChatIsFollowedBySeen) {
  connectAndLogin();
  deliver(chatStanza("m1", kBob + "/phone", bodyOf("m1", textJson("x"))));
  deliver(groupStanza("g1", kCarol, bodyOf("g1", textJson("x"))));
  // Both arrivals have already sent their delivered receipts; dropping them leaves only what the
  // confirmations cause.
  clearSent();

  // Another chat is open: the confirmation changes the owed row only.
  ChatManager::setOnGoingChatUser(kTeam);
  deliver(serverAck("m1", "delivered", kBob));
  EXPECT_EQ(owedReceipt("m1")->currentStatus, 3);
  EXPECT_EQ(storedRow("m1")->msgStatus, 3);
  EXPECT_TRUE(sentReceipts().empty());

  // g1 belongs to the open chat, so its confirmation is answered at once with a seen receipt to
  // carol, the author, naming the group.
  deliver(serverAck("g1", "delivered", kCarol));
  EXPECT_EQ(sentReceipts(), (std::vector<std::string>{"seen " + kCarol + " g1 group=team"}));

  // Opening bob's chat matters: were it closed, the lack of a further receipt below would prove
  // nothing.
  ChatManager::setOnGoingChatUser(kBob);
  clearSent();
  deliver(serverAck("m1", "seen", kBob));
  EXPECT_FALSE(owedReceipt("m1")) << "the confirmed seen receipt is owed no more";
  EXPECT_EQ(storedRow("m1")->msgStatus, 4);
  EXPECT_TRUE(sentReceipts().empty()) << "only a confirmed delivered receipt leads to a seen one";
}

TEST_F(Receipts, ConfirmationOfTheReceiptForTheUsersOwnGroupMessageLeavesItsStatus) {
  connectAndLogin();
  qortest::SendAnswer answer;
  QorMessenger::sendTextMessage(kTeam, "mine", std::nullopt, std::nullopt, answer.listener());
  ASSERT_TRUE(answer.message);
  const std::string id = answer.message->messageId;
  // Brings the message from 1 to 2, the value that must still stand at the end.
  deliver(serverAck(id, "acknowledge", kTeam));
  // The echo is acknowledged to the user's own JID and the server confirms that receipt.
  deliver(groupStanza(id, kMe, bodyOf(id, textJson("mine"))));
  // This confirms a receipt the device sent to itself. Taken for a member's delivery report it
  // would wrongly raise the status to 3.
  deliver(serverAck(id, "delivered", kMe));
  EXPECT_EQ(storedRow(id)->msgStatus, 2) << "no member has received it yet";
}

TEST_F(Receipts, OneToOneConfirmationInTheOpenChatSendsSeenToThePeer) {
  connectAndLogin();
  ChatManager::setOnGoingChatUser(kBob);
  deliver(chatStanza("m1", kBob + "/phone", bodyOf("m1", textJson("x"))));
  // Drops what the arrival itself sent, so the seen receipt checked below can only come from the
  // confirmation.
  clearSent();
  deliver(serverAck("m1", "delivered", kBob));
  EXPECT_EQ(sentReceipts(), (std::vector<std::string>{"seen " + kBob + " m1"}));
}

// ---- reports on sent messages ----

class SentStatus : public ReceiveTest {
 protected:
  void SetUp() override {
    ReceiveTest::SetUp();
    connectAndLogin();
  }
  // Gives the id of the new message, or an empty string if none came back. Each call makes a fresh
  // message with status 1.
  std::string sendText(const std::string& to) {
    qortest::SendAnswer answer;
    QorMessenger::sendTextMessage(to, "out", std::nullopt, std::nullopt, answer.listener());
    EXPECT_TRUE(answer.success);
    return answer.message ? answer.message->messageId : "";
  }
  // The message must be stored, since the row is read without a check.
  std::int64_t status(const std::string& id) { return storedRow(id)->msgStatus; }
  // Both keys are needed, because the members' rows of a group message share one message id.
  std::optional<Receipt> receiptOf(const std::string& id, const std::string& user) {
    for (auto& r : db->objects<Receipt>())
      if (r.messageId == id && r.userJid == user) return r;
    return std::nullopt;
  }
};

TEST_F(SentStatus, TransitionsOfAOneToOneMessage) {
  struct Step {
    std::string stanza;  // with ID for the message id
    std::int64_t status;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const auto ack = [](const std::string& id) { return serverAck(id, "acknowledge", kBob); };
  const auto delivered = [](const std::string& id) { return peerReceipt(kBob + "/phone", "delivered", id); };
  const auto seen = [](const std::string& id) { return peerReceipt(kBob + "/phone", "seen", id); };
  // Reports may arrive in any order. Seen is final, so later reports leave it at 4. Delivered is
  // not: an acknowledgement that comes late takes the message from 3 back to 2, and delivered is
  // accepted without an acknowledgement before it.
  const std::vector<Case> cases = {
      {"ackDeliveredSeen", {{"ack", 2}, {"delivered", 3}, {"seen", 4}}},
      {"seenIsFinal", {{"seen", 4}, {"delivered", 4}, {"ack", 4}}},
      {"lateAckMovesBack", {{"delivered", 3}, {"ack", 2}}},
  };
  for (const auto& c : cases) {
    const std::string id = sendText(kBob);
    for (const auto& step : c.steps) {
      deliver(step.stanza == "ack" ? ack(id) : step.stanza == "delivered" ? delivered(id) : seen(id));
      EXPECT_EQ(status(id), step.status) << c.name << " after " << step.stanza;
    }
  }
}

TEST_F(SentStatus, ReceiptTimesAndLastMessageTime) {
  const std::string id = sendText(kBob);
  deliver(peerReceipt(kBob + "/phone", "delivered", id, "1700000000005000"));
  EXPECT_EQ(receiptOf(id, kBob)->receivedTime, 1700000000005000.0);
  // The time is stored as the text of a floating-point number, hence the ".0" after the digits the
  // stanza carried.
  EXPECT_EQ(QorDefaults::lastMessageTime(), "1700000000005000.0");

  // A time that is no number: receipt time 0, the last message time left as it was.
  EXPECT_TRUE(QorMessenger::handleSentMessageStatusUpdate(kBob, id, MessageStatus::acknowledge, "later"));
  // The call above still returns true: the status is taken over, and only the unreadable time
  // falls back to 0.
  EXPECT_EQ(receiptOf(id, kBob)->acknowledgeTime, 0.0);
  EXPECT_EQ(QorDefaults::lastMessageTime(), "1700000000005000.0");
}

// Reports that arrive together on the inbound queue share one commit; the last message time is
// written once after it, with the last report's time, and not at all when the commit fails.
TEST_F(SentStatus, ABurstOfReportsWritesTheLastMessageTimeOnceAfterItsCommit) {
  struct Case {
    const char* name;
    bool commitFails;
    std::string lastMessageTime;
    std::uint64_t settingWrites;
  };
  const std::vector<Case> cases = {{"committed", false, "1700000000007000.0", 1}, {"commit refused", true, "0", 0}};
  const auto suite = settings::chosenSuite().suite;
  ASSERT_TRUE(suite);
  for (const auto& c : cases) {
    const std::string first = sendText(kBob), second = sendText(kBob);
    // Set before the change version is read, so this write is not counted, and "0" is what a
    // refused commit must leave in place.
    QorDefaults::setLastMessageTime("0");
    std::promise<void> release;
    auto held = release.get_future().share();
    auto& inbound = platform::DispatchQueue::serial(kXmppBackgroundQueue);
    // Blocks the serial inbound queue until both reports wait behind it. Without this the first
    // could be committed before the second arrived, and there would be no burst to test.
    inbound.async([held] { held.wait(); });
    // The reports go to the stream directly, as nothing may wait for them while the queue is held.
    world->stream->deliver(peerReceipt(kBob + "/phone", "delivered", first, "1700000000006000"));
    world->stream->deliver(peerReceipt(kBob + "/phone", "delivered", second, "1700000000007000"));
    // Read while the queue is still blocked, so the difference at the end counts just the writes
    // made by the burst.
    const auto before = suite->changeVersion();
    if (c.commitFails) database::refuseCommits(true);
    release.set_value();
    // On a serial queue an empty sync returns only after the blocks queued before it have run.
    // Commits are therefore allowed again once the reports have been handled, not in the middle of
    // them.
    inbound.sync([] {});
    database::refuseCommits(false);
    settle();
    EXPECT_EQ(QorDefaults::lastMessageTime(), c.lastMessageTime) << c.name;
    const auto after = suite->changeVersion();
    ASSERT_TRUE(before && after) << c.name;
    // Two reports make one write, with the time of the second (…7000, not …6000). A refused commit
    // makes none and leaves the message at status 1.
    EXPECT_EQ(*after - *before, c.settingWrites) << c.name;
    EXPECT_EQ(status(second), c.commitFails ? 1 : 3) << c.name;
  }
}

TEST_F(SentStatus, GroupMessageFollowsItsMembersRows) {
  const std::string id = sendText(kTeam);
  deliver(serverAck(id, "acknowledge", kTeam));
  EXPECT_GT(receiptOf(id, kBob)->acknowledgeTime, 0) << "the server's acknowledgement reaches every member's row";
  EXPECT_GT(receiptOf(id, kCarol)->acknowledgeTime, 0);
  EXPECT_EQ(status(id), 2);
  EXPECT_EQ(QorMessenger::getMessageStatusForGroup(id), MessageStatus::acknowledge);

  // A group message has the status of the member furthest behind. Bob at 3 and carol at 2 give 2,
  // both delivered give 3, and 4 is reached once both have seen it.
  deliver(peerReceipt(kBob + "/phone", "delivered", id));
  EXPECT_EQ(status(id), 2) << "carol has not received it yet";
  deliver(peerReceipt(kCarol + "/x", "delivered", id));
  EXPECT_EQ(status(id), 3);
  deliver(peerReceipt(kCarol + "/x", "seen", id));
  deliver(peerReceipt(kBob + "/phone", "seen", id));
  EXPECT_EQ(status(id), 4);

  EXPECT_EQ(QorMessenger::getMessageStatusForGroup("no-rows"), MessageStatus::seen)
      << "a group message without receipt rows counts as seen";
}

TEST_F(SentStatus, ReportsFromAnyoneButTheChatOrAMemberItWentToAreDropped) {
  const std::string single = sendText(kBob);
  const std::string group = sendText(kTeam);
  // Forgets the calls made while sending, so the list compared below holds the dropped reports
  // alone.
  forwarder->clear();
  // Dave is neither the partner in the single chat nor a member the group message went to. Carol,
  // further down, is a member of the team but not part of bob's chat.
  deliver(peerReceipt(kDave + "/x", "seen", single));
  deliver(peerReceipt(kDave + "/x", "seen", group));
  deliver(serverAck(single, "acknowledge", kCarol));
  EXPECT_EQ(status(single), 1);
  EXPECT_EQ(status(group), 1);
  EXPECT_FALSE(receiptOf(single, kDave));
  // Each entry holds the message id and the number of the refused status, in order of arrival: 4
  // for the two seen reports and 2 for the acknowledgement.
  EXPECT_EQ(forwarder->calls(), (std::vector<std::string>{"sentStatusDropped " + single + " 4",
                                                          "sentStatusDropped " + group + " 4",
                                                          "sentStatusDropped " + single + " 2"}));
  // An id that belongs to no message is refused with false, even though the report names a valid
  // user.
  EXPECT_FALSE(QorMessenger::handleSentMessageStatusUpdate(kBob, "unknown-id", MessageStatus::seen, std::nullopt));
}

}  // namespace
