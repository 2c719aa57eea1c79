// What the work after login replays and re-sends: the queued deletions, favourite changes,
// unarchives and uploads with the moment each action leaves the queue; the list of unacknowledged
// messages; the pending receipts and their addressing; the seen receipts of chats read offline and
// the badge; the participants of groups that need them; the profiles of recent chats.
#include <algorithm>
#include <functional>

#include "chat/chat_background_queue.h"
#include "chat/receipt_passes.h"
#include "chat_ops_fixture.h"
#include "contacts/roster_manager.h"
#include "database/receipts_manager.h"
#include "platform/application.h"
#include "quorvane/contact_manager.h"

namespace {
using namespace quorvane;
using qortest::ChatOpsTest;
using qortest::kBob;
using qortest::kGroup;
using qortest::kMe;
using K = OfflineActionType;

// The member who sends the received group messages. Because she is distinct from the group jid,
// the receipt tests can tell a receipt addressed to the sender from one addressed to the group.
const std::string kCarol = "carol@chat.example";

// Adds to the chat fixture a clean start and a wait for receipt work. The tests run the replay
// entry points directly, so each one chooses what is stored and queued, and whether the stream is
// up, before the replay begins.
class Replays : public ChatOpsTest {
 protected:
  void SetUp() override {
    ChatOpsTest::SetUp();
    emptyTables();
    // The seen markers and the missed-call count are kept in the defaults, apart from the tables,
    // so they are reset by hand. Values left by another test would otherwise change the receipts
    // sent and the badge.
    QorDefaults::setSetLastSeenJids({});
    QorDefaults::setUnreadMissedCallCount(0);
  }
  void TearDown() override {
    // Must come before the base teardown, so that no receipt pass is still running while the
    // fixture is taken down.
    drain();
    ChatOpsTest::TearDown();
  }
  ReceiptsManager& receiptsStore() { return QorDatabaseController::shared().receiptsManager(); }
  // Waits in three steps: an empty block takes its turn on the background queue, then the count of
  // receipt passes is polled down to zero, then settle() runs. A pass that does not finish in time
  // fails the test at the EXPECT, and the remaining steps still run.
  static void drain() {
    chatBackgroundQueue().sync([] {});
    EXPECT_TRUE(qortest::waitUntil([] { return receiptpasses::passesInFlight() == 0; }));
    settle();
  }
};

// Each row stores the same five messages, queues one action and replays it, twice when online and
// once when offline. It then compares the stanzas, their ids, the chat's messages and the queue.
TEST_F(Replays, QueuedDeletionsRunAgainWithTheChatKindOfTheirJid) {
  // Online, the action leaves the queue only once the server has answered the ping sent after the
  // deletion's stanzas; until then every replay sends the same ids (the deletion for the user
  // under the action's id, each recall under the id of the message it recalls).
  struct Case {
    const char* name;
    bool online;
    K kind;
    std::string chat;
    // Several message ids travel in one action as a comma-separated list, so "m1,m2" is one queued
    // row, not two.
    std::string ids;
    std::vector<std::string> sent;
    // In these strings a suffix gives the state of the message: "-" is deleted for the user, "^"
    // is recalled for everyone, and "*" (used further down) is a favourite. A bare id has none of
    // these.
    std::vector<std::string> left;  // the chat's messages afterwards
    std::vector<std::string> stanzaIds;  // of the sent stanzas, before any routing tag ("" = the action's id)
  };
  // The number of stanzas depends on the kind of deletion: "m1,m2" for the user makes one request
  // naming both ids, while "m2,m3" recalled one-to-one makes two messages. The offline row also
  // shows that the replay leaves m1 unmarked on the device.
  const Case cases[] = {
      {"for me, online: one delete request", true, K::deleteMessage, kBob, "m1,m2",
       {"iq query jabber:iq:user_activities message_ids=m1,m2 chat_type=chat status=delete_message to_user=" + kBob +
        " type=chat"},
       {"m1-", "m2-", "m3"}, {""}},
      {"for everyone in a group, online: the group recall", true, K::deleteMessageEveryone, kGroup, "g1",
       {"iq query jabber:iq:mixgroupchat status=recall chat_type=normal msgid=g1"}, {"g1^", "g2"}, {"g1"}},
      {"for everyone, one-to-one, online: a recall message per id", true, K::deleteMessageEveryone, kBob, "m2,m3",
       {"message to=" + kBob + " recall urn:xmpp:receipts id=m2 chat_type=chat",
        "message to=" + kBob + " recall urn:xmpp:receipts id=m3 chat_type=chat"},
       {"m1", "m2^", "m3^"}, {"m2", "m3"}},
      {"for everyone, offline: stays queued", false, K::deleteMessageEveryone, kBob, "m1", {}, {"m1", "m2", "m3"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    emptyTables();
    storeMessage(kBob, "m1", 1);
    storeMessage(kBob, "m2", 2);
    storeMessage(kBob, "m3", 3);
    storeMessage(kGroup, "g1", 4);
    storeMessage(kGroup, "g2", 5);
    storeRecent(kBob, "m3", 0);
    storeRecent(kGroup, "g2", 0);
    // The action is queued as singleChat even for the group row, yet that row expects the
    // jabber:iq:mixgroupchat recall. The replay therefore has to take the chat kind from the jid
    // and not from the stored type.
    queue().queueNewAction(c.kind, c.chat, ChatType::singleChat, false, false, c.ids);
    // The tables were just emptied, so this is the only action of its kind. The id is copied
    // because the action is gone from the queue by the end of an online row, and the copy is still
    // needed to check the stanza ids.
    const auto actionId = *queue().getOfflineActions(c.kind).front().actionId;
    if (c.online) goOnline();
    std::vector<std::vector<std::string>> rounds;
    std::string ping;
    // The second online round runs while the ping is still unanswered, which is what shows that a
    // repeated replay reuses its ids. Offline there are no stanzas to compare, so one round is
    // enough.
    for (int round = 0; round < (c.online ? 2 : 1); ++round) {
      ChatManager::replayQueuedMessageDeletions(c.kind == K::deleteMessageEveryone);
      settle();
      const auto raw = sent();
      std::vector<std::string> described;
      std::vector<std::string> ids;
      for (const auto& stanza : raw) {
        const auto el = quorvane::XmlElement::parse(stanza);
        // The ping is set aside, not described, so the expected lists hold deletion stanzas only.
        // The later round overwrites the earlier one, so the ping answered below is the one from
        // the last replay.
        if (el->child("ping", "urn:xmpp:ping")) {
          ping = stanza;
          continue;
        }
        described.push_back(describe(stanza));
        const std::string id = idOf(stanza);
        // Cuts the id at the first "-" or "_", so an id such as "m2-x" would count as "m2"; an id
        // with neither is kept whole. The first row compares the result with the full action id,
        // which works only while action ids contain neither character.
        ids.push_back(id.substr(0, id.find_first_of("-_")));
      }
      if (c.online) {
        EXPECT_EQ(canon(described), canon(c.sent));
        EXPECT_FALSE(ping.empty()) << "a ping follows the deletion";
      }
      rounds.push_back(ids);
      // Checked after both rounds: a replay may neither remove the action early nor add a second
      // copy of it.
      EXPECT_EQ(queue().getOfflineActions(c.kind).size(), 1u) << "queued until the server has taken it";
    }
    EXPECT_EQ(messagesOf(c.chat), c.left);
    if (c.online) {
      std::vector<std::string> expected;
      for (const auto& id : c.stanzaIds) expected.push_back(id.empty() ? actionId : id);
      EXPECT_EQ(rounds[0], expected);
      EXPECT_EQ(rounds[1], rounds[0]) << "a replay repeats the ids";
      answer(ping, "result");
      EXPECT_TRUE(queue().getOfflineActions(c.kind).empty()) << "removed once the server answered";
    } else {
      EXPECT_EQ(*queue().getOfflineActions(c.kind).front().actionId, actionId) << "the same action waits";
    }
    // The next row must store and queue its data with the stream down, and the offline row has to
    // stay that way through its replay.
    closeStream();
  }
}

// The favourite changes made offline reach the server in the order the user made them, the last
// change of a message (or a removal of every mark, a recall, a deletion) voiding the earlier ones,
// and the replay never writes the device, which holds the user's last change. The queues a row
// builds directly are those the earlier replay left (one row per change, in the order made).
TEST_F(Replays, FavouriteChangesReplayInTheOrderMadeAndTheLastChangeWins) {
  const auto none = [](bool, std::optional<QorError>, ResultDict) {};
  // Takes the route of a user's tap: with the stream down, the change is written to the device and
  // queued, so both the marks and the later requests can be checked.
  const auto mark = [&](const std::string& id, bool on) {
    ChatManager::updateFavouriteStatus(id, kBob, on, ChatType::singleChat, none);
  };
  // Adds only the queue row and leaves the device alone, which is why the "queued earlier" cases
  // still expect the stored marks d5, d6*, d7. The kind of action differs between marking and
  // unmarking, and the flag is passed along as well.
  const auto queueMark = [&](const std::string& id, bool on) {
    queue().queueNewAction(on ? K::favouriteMessage : K::updateFavouriteMessage, kBob, ChatType::singleChat, false,
                           on, id);
  };
  // The removal names neither a chat nor a message, as it covers the marks of every chat.
  const auto queueRemoveAll = [&] {
    queue().queueNewAction(K::clearAllFav, std::nullopt, ChatType::singleChat, true, false, "");
  };
  const std::string markReq = "iq query jabber:iq:user_fav to_user=" + kBob + " status=set_favourite_message message_id=";
  const std::string unmarkReq =
      "iq query jabber:iq:user_fav to_user=" + kBob + " status=update_favourite_message message_id=";
  const std::string removeAllReq = "iq query jabber:iq:user_fav status=clearall_favourite_message";
  struct Case {
    const char* name;
    std::function<void()> offline;  // what the user did (or what an earlier replay left queued)
    std::vector<std::string> sent;
    std::vector<std::string> marks;  // d5 d6 d7 on the device (d6 stored a favourite)
  };
  const std::vector<Case> cases = {
      {"mark d5, then remove every mark", [&] {
         mark("d5", true);
         ChatManager::unFavouriteAllFavouriteMessages(none);
       }, {removeAllReq}, {"d5", "d6", "d7"}},
      {"unmark d6, then mark it again", [&] {
         mark("d6", false);
         mark("d6", true);
       }, {markReq + "d6"}, {"d5", "d6*", "d7"}},
      {"mark d5, then delete it for everyone", [&] {
         mark("d5", true);
         ChatManager::deleteMessagesForEveryone(kBob, {"d5"}, ChatType::singleChat, false, none);
       }, {}, {"d5^", "d6*", "d7"}},
      {"mark d5, then delete it for me", [&] {
         // Deleting for the user leaves the star on the device row, hence "d5*-", but the queued
         // mark is void all the same and no favourite request goes out. A recall, in the row
         // above, clears the star too.
         mark("d5", true);
         ChatManager::deleteMessagesForMe(kBob, {"d5"}, ChatType::singleChat, false, none);
       }, {}, {"d5*-", "d6*", "d7"}},
      {"remove every mark, then mark d7", [&] {
         ChatManager::unFavouriteAllFavouriteMessages(none);
         mark("d7", true);
       }, {removeAllReq, markReq + "d7"}, {"d5", "d6", "d7*"}},
      {"queued earlier: mark d5, then remove every mark", [&] {
         queueMark("d5", true);
         queueRemoveAll();
       }, {removeAllReq}, {"d5", "d6*", "d7"}},
      {"queued earlier: unmark d6, mark d6, unmark d7, two removals", [&] {
         // Six rows go in and two requests come out. The second removal voids the four rows before
         // it, the first removal and the unmark of d7 included, and only the mark of d6 made after
         // it still counts.
         queueRemoveAll();
         queueMark("d6", false);
         queueMark("d6", true);
         queueMark("d7", false);
         queueRemoveAll();
         queueMark("d6", true);
       }, {removeAllReq, markReq + "d6"}, {"d5", "d6*", "d7"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous case ended online. The changes have to be made with the stream down, or they
    // would not wait in the queue for the replay.
    closeStream();
    emptyTables();
    storeMessage(kBob, "d5", 5);
    storeMessage(kBob, "d6", 6, true);
    storeMessage(kBob, "d7", 7);
    c.offline();
    const auto marksBefore = messagesOf(kBob);
    ChatManager::replayQueuedFavourites();  // the stream is down: nothing is sent or written
    EXPECT_EQ(messagesOf(kBob), marksBefore) << "a replay never writes the device";

    goOnline();
    ChatManager::replayQueuedFavourites();
    // Kept in a variable because the same stanzas are needed again below, where each favourite
    // request gets its answer.
    const auto requests = sent();
    std::vector<std::string> described;
    for (const auto& r : requests) {
      // Only favourite requests are compared, so other stanzas sent after the login do not disturb
      // the expected list.
      if (describe(r).find("jabber:iq:user_fav") != std::string::npos) described.push_back(describe(r));
    }
    EXPECT_EQ(described, canon(c.sent));
    EXPECT_EQ(messagesOf(kBob), marksBefore) << "a replay never writes the device";
    EXPECT_EQ(messagesOf(kBob), c.marks);
    for (const auto& r : requests) {
      if (describe(r).find("jabber:iq:user_fav") != std::string::npos) answer(r, "result");
    }
    // The three kinds are added up so that the check also covers voided actions, which had no
    // request and so no answer to remove them.
    EXPECT_EQ(queued(K::favouriteMessage).size() + queued(K::updateFavouriteMessage).size() +
                  queued(K::clearAllFav).size(),
              0u)
        << "each action leaves once the server accepted it, or unsent when void";
  }
}

// One action goes through three attempts: refused by the server, unanswered because the stream
// closed, and accepted. Only the last may take it off the queue.
TEST_F(Replays, AFavouriteChangeStaysQueuedUntilTheServerAcceptsIt) {
  storeMessage(kBob, "m1", 1, true);
  queue().queueNewAction(K::favouriteMessage, kBob, ChatType::singleChat, false, true, "m1");
  goOnline();
  ChatManager::replayQueuedFavourites();
  auto requests = sent();
  // An ASSERT and not an EXPECT, because the next line indexes the first request and would read
  // past the end of an empty list.
  ASSERT_EQ(requests.size(), 1u);
  answer(requests[0], "error");
  EXPECT_EQ(queued(K::favouriteMessage).size(), 1u) << "refused: stays for the next login";
  ChatManager::replayQueuedFavourites();
  requests = sent();
  ASSERT_EQ(requests.size(), 1u);
  closeStream();  // the answer is lost with the stream
  EXPECT_EQ(queued(K::favouriteMessage).size(), 1u);
  goOnline();
  ChatManager::replayQueuedFavourites();
  answer(sent().at(0), "result");
  EXPECT_EQ(queuedCount(), 0u);
}

// A single action is taken through the four combinations of stream and setting. Only the last one,
// online with the setting off, may send it, so the same row has to survive the first three.
TEST_F(Replays, UnarchivesWaitForTheStreamAndTheSettingOff) {
  queue().queueNewAction(K::unarchiveChats, kBob, ChatType::singleChat, false, false, "");
  std::vector<std::string> requests;
  for (const bool online : {false, true}) {
    // The order matters: with the setting off first, the online pass would use up the action, and
    // the check for the setting being on would find an empty queue.
    for (const bool archiveSetting : {true, false}) {
      // Logs in once, on the first online turn; the second finds the stream already up.
      if (online && !world->manager->isConnectedAndAuthenticated()) goOnline();
      QorDefaults::setIsArchivedChatEnabled(archiveSetting);
      ChatManager::replayQueuedUnarchives();
      const bool replayed = online && !archiveSetting;
      for (const auto& r : sent()) {
        if (describe(r).find("status=update_archive_chat") == std::string::npos) continue;
        requests.push_back(r);
        answer(r, "result");  // the action goes once the server accepted
      }
      EXPECT_EQ(queued(K::unarchiveChats).size(), replayed ? 0u : 1u) << online << archiveSetting;
    }
  }
  EXPECT_EQ(requests.size(), 1u) << "the chat unarchived on the server once";
}

// No message is stored here, so neither "gone" nor the empty id leads to one. The replay must cope
// with both and keep both rows.
TEST_F(Replays, AnUploadWhoseMessageIsGoneStaysQueued) {
  queue().queueNewAction(K::uploadImageVideo, kMe, ChatType::singleChat, false, false, "gone");
  queue().queueNewAction(K::uploadImageVideo, kMe, ChatType::singleChat, false, false, "");
  ChatManager::replayQueuedUploads();
  EXPECT_EQ(queued(K::uploadImageVideo).size(), 2u);
}

TEST_F(Replays, ResendListLeavesOutDeletedMessagesAndUnfinishedUploads) {
  struct Row {
    std::string id;
    int status;
    bool deleted;
    // An image is sent again only if the flag is true and progress has reached 100. The rows with
    // (true, 99) and (false, 100) each miss one of the two conditions.
    std::optional<std::pair<bool, double>> media;  // (uploaded, else uploading; progress)
  };
  const Row rows[] = {
      {"sent-text", 1, false, std::nullopt},
      {"sent-deleted", 1, true, std::nullopt},
      {"sent-image-99", 1, false, std::pair{true, 99.0}},
      {"sent-image-100", 1, false, std::pair{true, 100.0}},
      {"sent-image-uploading", 1, false, std::pair{false, 100.0}},
      {"unacked-text", 0, false, std::nullopt},
      {"acked-text", 2, false, std::nullopt},
  };
  double time = 1;
  for (const auto& r : rows) {
    Message m;
    m.messageID = r.id;
    m.chatUserJid = kBob;
    m.isOutgoing = true;
    // Rows get rising times in table order, so sent-text has 1 and unacked-text has 6. The
    // expected list still starts with unacked-text, which shows that status comes before time.
    m.messageTime = time++;
    m.msgStatus = r.status;
    m.isDeleted = r.deleted;
    m.textContent = r.id;
    m.msgType = r.media ? "image" : "text";
    if (r.media) {
      MediaMessage media;
      media.messageID = r.id;
      // The flag sets two fields together: true gives is_uploading 1 with mediaUploadStatus 2, and
      // false gives 0 with 1.
      media.is_uploading = r.media->first ? 1 : 0;
      media.mediaUploadStatus = r.media->first ? 2 : 1;
      media.progessValue = r.media->second;
      store(media);
      // The message refers to its media row by id, and both rows share the message's id.
      m.mediaMessage = r.id;
    }
    store(m);
  }
  goOnline();
  ChatManager::sendNotAcknowledgeMessages();
  std::vector<std::string> ids;
  for (const auto& s : sent()) {
    const auto e = XmlElement::parse(s);
    // Only message stanzas with a body count as re-sent messages, which leaves out whatever else
    // went over the stream.
    if (e->name() == "message" && e->child("body")) ids.push_back(e->attributeValue("id"));
  }
  // Every unacknowledged message first, then the sent ones.
  EXPECT_EQ(ids, (std::vector<std::string>{"unacked-text", "sent-text", "sent-image-100"}));
}

// Four entries are brought to different states, and three of them owe a receipt. A receipt goes to
// the sender; for a group message the last field names the group, and for a one-to-one message it
// is "-".
TEST_F(Replays, PendingReceiptsGoToTheWriterWithTheGroupAsGroupId) {
  auto& r = receiptsStore();
  // (message, chat, sender) and the status each ends at.
  r.addOfflineReceiptsForReceivedMessage("b-received", kBob, kBob);          // 5: delivered owed
  r.addOfflineReceiptsForReceivedMessage("b-delivered", kBob, kBob);         // 3: nothing owed now
  r.updateOfflineReceiptsStatus("b-delivered", MessageStatus::delivered);
  r.addOfflineReceiptsForReceivedMessage("g-seen", kGroup, kCarol);          // 4: seen owed
  // Has to run before g-received is added: it marks by chat, so a later call would turn that entry
  // into a seen receipt as well.
  r.markOfflineReceiptsSeen(kGroup);
  r.addOfflineReceiptsForReceivedMessage("g-received", kGroup, kCarol);      // 5
  goOnline();
  ChatManager::sendPendingReceiptMessages();
  // The receipts are written in the background, so they can be read only after the passes have
  // ended. They are then sorted, as their order is not part of the check.
  drain();
  auto got = receiptsSent();
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"delivered " + kBob + " b-received -",
                                           "delivered " + kCarol + " g-received team",
                                           "seen " + kCarol + " g-seen team"}));
  EXPECT_EQ(r.getAllOfflineReceipts().size(), 4u) << "sending changes no entry";
}

// A marker names the last message seen in a chat, and receipts are owed for received messages
// after it. For Bob the marker is b1, so b2 is reported, while b3 is the user's own; in the group
// only g2 is left, and its receipt goes to Carol.
TEST_F(Replays, SeenCatchUpSendsForReceivedMessagesAfterTheMarkerAndSetsTheBadge) {
  storeContact(kCarol, "Carol", "");
  storeReceived(kBob, "b1", 1);
  storeReceived(kBob, "b2", 2);
  storeMessage(kBob, "b3", 3);  // the user's own: owes nothing
  storeReceived(kGroup, "g1", 4, kCarol);
  storeReceived(kGroup, "g2", 5, kCarol);
  storeRecent(kBob, "b3", 2);
  storeRecent(kCarol, "", 1);
  QorDefaults::setUnreadMissedCallCount(2);
  // The third marker points to a message that is not stored. It must produce no receipt and still
  // be cleared.
  QorDefaults::setSetLastSeenJids({{kBob, "b1"}, {kGroup, "g1"}, {"zed@chat.example", "gone"}});
  goOnline();
  ChatManager::sendSeenReceiptsAfterLogin();
  settle();
  auto got = receiptsSent();
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"seen " + kBob + " b2 -", "seen " + kCarol + " g2 team"}));
  EXPECT_TRUE(QorDefaults::setLastSeenJids().empty()) << "every marker goes, a missing message's too";
  // The unread counts of the two recent chats, 2 and 1, plus the 2 missed calls set above.
  EXPECT_EQ(platform::Application::badgeNumber(), 5);

  // Offline nothing is sent, the markers still go.
  closeStream();
  QorDefaults::setSetLastSeenJids({{kBob, "b1"}});
  ChatManager::sendSeenReceiptsAfterLogin();
  EXPECT_TRUE(QorDefaults::setLastSeenJids().empty());
}

// A group is asked for when it needs a sync and has no stored member other than the user. So g1,
// holding only kMe, is asked, while kBob in g2 and g3 is enough to skip them, and g4 needs no
// sync.
TEST_F(Replays, ParticipantsAreAskedForGroupsNeedingThemWithoutOtherMembers) {
  struct Group {
    std::string jid;
    bool syncNeeded;
    std::vector<std::string> members;
    bool asked;
  };
  const Group groups[] = {
      {"g0@mix.chat.example", true, {}, true},
      {"g1@mix.chat.example", true, {kMe}, true},
      {"g2@mix.chat.example", true, {kBob}, false},
      {"g3@mix.chat.example", true, {kMe, kBob}, false},
      {"g4@mix.chat.example", false, {}, false},
  };
  std::vector<std::string> expected = {kGroup};  // the fixture's group: no member stored
  for (const auto& g : groups) {
    storeContact(g.jid, g.jid, "", "live", "groupchat");
    // The contact was stored one line earlier, so the lookup has a row to return. The flag is
    // changed on a copy, which has to be stored again to take effect.
    auto row = *db->object<Contact>(g.jid);
    row.isSyncNeeded = g.syncNeeded;
    store(row);
    for (const auto& member : g.members) {
      GroupMember m;
      // Joining group and member keeps the ids apart; with the member jid alone, kBob in g3 would
      // collide with kBob in g2.
      m.groupMemberId = g.jid + member;
      m.groupJid = g.jid;
      m.memberJid = member;
      store(m);
    }
    if (g.asked) expected.push_back(g.jid);
  }
  ChatManager::refreshGroupParticipants();  // offline: nothing
  goOnline();
  ChatManager::refreshGroupParticipants();
  std::vector<std::string> asked;
  for (const auto& s : sent()) {
    const auto e = XmlElement::parse(s);
    if (s.find("get_participants") != std::string::npos) asked.push_back(e->attributeValue("to"));
  }
  std::sort(asked.begin(), asked.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(asked, expected);
}

// Counts the one callback the test below is about; the other overrides are empty because the
// interface asks for them. The counter is atomic, so it stays correct whichever thread makes the
// call.
class ProfilesFetched : public ProfileEventsDelegate {
 public:
  std::atomic<int> count{0};
  void usersProfilesFetched() override { ++count; }
  void userCameOnline(const std::string&) override {}
  void userWentOffline(const std::string&) override {}
  void userProfileFetched(const std::string&, std::shared_ptr<ProfileDetails>) override {}
  void myProfileUpdated() override {}
  void blockedThisUser(const std::string&) override {}
  void unblockedThisUser(const std::string&) override {}
  void usersIBlockedListFetched(const std::vector<std::string>&) override {}
  void usersBlockedMeListFetched(const std::vector<std::string>&) override {}
  void userUpdatedTheirProfile(const std::string&, std::shared_ptr<ProfileDetails>) override {}
  void userBlockedMe(const std::string&) override {}
  void userUnBlockedMe(const std::string&) override {}
  void hideUserLastSeen() override {}
  void getUserLastSeen() override {}
  void userDeletedTheirProfile(const std::string&, std::shared_ptr<ProfileDetails>) override {}
};

TEST_F(Replays, RecentChatProfilesUpdateOnlyKnownContactsAndTellTheHostOnce) {
  auto fetched = std::make_shared<ProfilesFetched>();
  ContactManager::shared().setProfileDelegate(fetched);
  auto profile = [](const std::string& jid, const std::string& name) {
    ProfileDetails p(jid);
    p.name = name;
    return p;
  };
  // Four profiles, of which only Bob's may be saved. Eve is on another domain, Zed shares the chat
  // domain but is no contact, and the last has an empty jid; a profile must not create a contact.
  ChatManager::saveRecentChatProfiles({profile(kBob, "Robert"), profile("eve@other.example", "Eve"),
                                       profile("zed@chat.example", "Zed"), profile("", "Nobody")});
  settle();
  EXPECT_EQ(db->object<Vcard>(kBob)->name, "Robert");
  EXPECT_FALSE(db->object<Contact>("zed@chat.example"));
  EXPECT_FALSE(db->object<Contact>("eve@other.example"));
  // One call for the whole answer, not one for each of the four profiles.
  EXPECT_EQ(fetched->count.load(), 1);
  ChatManager::saveRecentChatProfiles({});
  settle();
  EXPECT_EQ(fetched->count.load(), 2) << "once per answer, also an empty one";
  // The contact manager is shared by the whole process, so the delegate is taken off again before
  // other tests use it.
  ContactManager::shared().setProfileDelegate(nullptr);
}

}  // namespace
