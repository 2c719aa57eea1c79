// Arriving messages reach the host through the chat facade: which arrivals notify, which reach
// onMessageReceived and with which chat JID, on which queue, the busy reply, the push path and
// the alert text.
#include <algorithm>
#include <memory>
#include <mutex>
#include <thread>

#include "database/offline_action_manager.h"
#include "contacts/user_busy_status_manager.h"
#include "inbound_fixture.h"

namespace qortest {
namespace {

using quorvane::ChatManager;
using quorvane::QorDefaults;

// One row per arrival: the stanzas delivered in order, the flags around them, and what the host
// heard (message events, then the notifications it was asked for).
struct ArrivalCase {
  // Also becomes the name of the generated test, so it must be unique and hold only letters,
  // digits and underscores.
  std::string name;
  std::vector<std::string> stanzas;
  bool suspended = false;
  // Each line is "received", the message id and the chat JID, as in "received m1 " followed by
  // Bob's JID.
  std::vector<std::string> events;
  // Each line is the JID the alert is from, the message id and the group JID, with "-" in the last
  // place for a one-to-one chat.
  std::vector<std::string> notifications;
};

class Arrivals : public InboundEventsTest {
 public:
  // Static because the parameter list is built when the tests are registered, before a fixture
  // object exists.
  static std::vector<ArrivalCase> cases();
};

std::vector<ArrivalCase> Arrivals::cases() {
  using T = Arrivals;
  // The id goes into both the stanza and the body. The two must agree for a message to count as
  // new; one row below makes them differ on purpose.
  auto text = [](const std::string& id) {
    return T::chatStanza(id, kBob + "/phone", T::bodyOf(id, T::textJson("hello")));
  };
  auto group = [](const std::string& id, const std::string& member) {
    return T::groupStanza(id, member, T::bodyOf(id, T::textJson("to all")));
  };
  // The user's other device is the sender and Bob the recipient, so the chat has to be taken from
  // `to`. In the received copy below it comes from `from`.
  auto ownCarbon = [](const std::string& id) {
    return T::carbon("sent", "<message xmlns='jabber:client' type='chat' id='" + id +
                                 "' from='me@chat.example/other' to='" + kBob + "'><body>" +
                                 T::bodyOf(id, T::textJson("from my laptop")) + "</body>" + kTs + kArchived +
                                 "</message>");
  };
  auto receivedCarbon = [](const std::string& id) {
    return T::carbon("received", "<message xmlns='jabber:client' type='chat' id='" + id + "' from='" + kBob +
                                     "/phone' to='me@chat.example/other'><body>" +
                                     T::bodyOf(id, T::textJson("to my laptop")) + "</body>" + kTs + kArchived +
                                     "</message>");
  };
  // Suspension silences the one-to-one notification but not the group one, and neither loses its
  // message event. Carbon copies give an event without a notification. In the rows with a stored
  // id, the second stanza adds no line at all.
  return {
      {"oneToOneNew", {text("m1")}, false, {"received m1 " + kBob}, {kBob + " m1 -"}},
      {"oneToOneRepeatTellsOnce", {text("m1"), text("m1")}, false, {"received m1 " + kBob}, {kBob + " m1 -"}},
      {"oneToOneWhileSuspendedNoNotification", {text("m1")}, true, {"received m1 " + kBob}, {}},
      {"groupFromAMemberNamesTheSender", {group("g1", kBob)}, false, {"received g1 " + kBob}, {kBob + " g1 " + kTeam}},
      {"groupWhileSuspendedStillNotifies", {group("g1", kBob)}, true, {"received g1 " + kBob}, {kBob + " g1 " + kTeam}},
      {"ownGroupEchoNeverReceived", {group("g1", kMe)}, false, {}, {}},
      // A copy of the user's own message names the chat it is stored under, not the user.
      {"carbonOfOwnMessageNamesTheChat", {ownCarbon("c1")}, false, {"received c1 " + kBob}, {}},
      {"carbonOfAReceivedMessageNamesTheChat", {receivedCarbon("c2")}, false, {"received c2 " + kBob}, {}},
      {"carbonAlreadyStoredDoesNothing", {ownCarbon("c1"), ownCarbon("c1")}, false, {"received c1 " + kBob}, {}},
      {"undecodableBodyDropped", {T::chatStanza("m1", kBob + "/phone", "bm90IGEgYm9keQ==")}, false, {}, {}},
      // A stanza the receive code refuses or drops under an id already stored is never new: the
      // host hears the stored message once, from its own sender.
      {"anotherUsersMessageUnderAStoredIdIsNotNew",
       {T::chatStanza("m1", kCarol + "/x", T::bodyOf("m1", T::textJson("carol's"))), text("m1")}, false,
       {"received m1 " + kCarol}, {kCarol + " m1 -"}},
      {"undecipherableBodyUnderAStoredIdIsNotNew",
       {text("m1"), T::chatStanza("m1", kBob + "/phone", "bm90IGEgYm9keQ==")}, false, {"received m1 " + kBob},
       {kBob + " m1 -"}},
      {"bodyNamingAnotherIdUnderAStoredIdIsNotNew",
       {text("m1"), T::chatStanza("m1", kBob + "/phone",
                                  T::bodyOf("m1", R"({"mid":"m9","message":"x","message_type":"text"})"))},
       false, {"received m1 " + kBob}, {kBob + " m1 -"}},
      {"anotherMembersGroupMessageUnderAStoredIdIsNotNew", {group("g1", kBob), group("g1", kCarol)}, false,
       {"received g1 " + kBob}, {kBob + " g1 " + kTeam}},
  };
}

class ArrivalTable : public Arrivals, public ::testing::WithParamInterface<ArrivalCase> {};

TEST_P(ArrivalTable, HostHearsWhatTheArrivalCalledFor) {
  const auto& c = GetParam();
  // Set from the row in every case, false included, before the first stanza is delivered, because
  // the flag is static state that would otherwise carry over from the case before.
  ChatManager::setIsConnectionSuspended(c.suspended);
  for (const auto& s : c.stanzas) deliver(s);
  EXPECT_EQ(events->lines(), c.events);
  EXPECT_EQ(notifications->lines(), c.notifications);
  // The stanzas are handled on the background queue, so these checks prove that the host calls
  // were moved to the main queue.
  for (const auto& e : events->events()) EXPECT_TRUE(e.onMain) << e.line;
  EXPECT_TRUE(notifications->allOnMain());
}

INSTANTIATE_TEST_SUITE_P(Inbound, ArrivalTable, ::testing::ValuesIn(Arrivals::cases()),
                         [](const auto& info) { return info.param.name; });

TEST_F(Arrivals, HostHearsMessagesInArrivalOrderOnlyOnceStored) {
  deliver(textStanza("m1"));
  // Handed straight to the stream without waiting for the host, so both messages are under way
  // together and their order is put to the test.
  world->stream->deliver(textStanza("m2"));
  world->stream->deliver(textStanza("m3"));
  // The queue is serial, so an empty synchronous block returns only when the work queued before it
  // has finished. Storage can then be checked before settle() lets the rest run.
  quorvane::platform::DispatchQueue::serial(quorvane::kXmppBackgroundQueue).sync([] {});
  // Each message is stored before its host call is queued.
  EXPECT_TRUE(stored("m2") && stored("m3"));
  settle();
  EXPECT_EQ(events->lines(), (std::vector<std::string>{"received m1 " + kBob, "received m2 " + kBob,
                                                       "received m3 " + kBob}));
}

// The host's event goes to the main queue before the message's delivered receipt goes to the
// stream (both after the commit): at the moment each receipt is sent, a block queued on the main
// queue behind whatever is there already finds the host told of that message.
TEST_F(Arrivals, HostIsToldBeforeTheDeliveredReceiptLeaves) {
  struct Case {
    std::string name;
    std::vector<std::string> stanzas;  // delivered in one burst
    std::vector<std::string> ids;      // the messages whose receipts are watched
    std::string chat;                  // the chat JID the host hears them from
  };
  // The ids differ between the rows because neither the database nor the recorded events are
  // cleared in the loop. A reused id would be a repeat, and its line would already be among those
  // heard.
  const std::vector<Case> cases = {
      {"oneToOne", {textStanza("m1")}, {"m1"}, kBob},
      {"groupFromAMember", {groupStanza("g1", kBob, bodyOf("g1", textJson("to all")))}, {"g1"}, kBob},
      {"burstOfTwo", {textStanza("m2"), textStanza("m3")}, {"m2", "m3"}, kBob},
  };
  connectAndLogin();  // receipts go out on a signed-in stream only
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    struct Seen {
      std::mutex mutex;
      std::vector<std::string> toldAtReceipt;  // per receipt: whether the host had heard of its message
    };
    // Shared with the main-queue blocks: one that ran late must not write into a finished case.
    const auto seen = std::make_shared<Seen>();
    // `seen` and the chat are captured by value, so blocks still queued keep the record alive
    // after this iteration ends.
    world->stream->onSend = [this, seen, chat = c.chat](const std::string& xml) {
      const auto stanza = quorvane::XmlElement::parse(xml);
      // Other stanzas pass through this hook too; only one with a `delivered` child is a receipt,
      // and that child's id names the message it answers.
      const auto* delivered = stanza ? stanza->child("delivered") : nullptr;
      if (!delivered) return;
      const std::string id = delivered->attributeValue("id");
      // The check is queued rather than made at once, because the host call may be waiting on the
      // main queue but not yet run. If it was queued first, the order is host m1, check m1, which
      // records "m1 told". If the receipt left first, the check runs ahead of the host call and
      // records "m1 not told".
      quorvane::platform::DispatchQueue::main().async([this, seen, id, chat] {
        const auto heard = events->lines();
        const bool told = std::find(heard.begin(), heard.end(), "received " + id + " " + chat) != heard.end();
        std::lock_guard lock(seen->mutex);
        seen->toldAtReceipt.push_back(id + (told ? " told" : " not told"));
      });
    };
    for (const auto& s : c.stanzas) world->stream->deliver(s);
    // The background queue must be empty before settle(), or a receipt sent later would queue its
    // check after the main queue had been run.
    quorvane::platform::DispatchQueue::serial(quorvane::kXmppBackgroundQueue).sync([] {});
    settle();
    // Taken off before the next case, so that stanzas sent later are not recorded against this
    // case's chat.
    world->stream->onSend = nullptr;
    std::vector<std::string> expected;
    for (const auto& id : c.ids) expected.push_back(id + " told");
    std::lock_guard lock(seen->mutex);
    // Comparing the full list also catches a receipt that is missing, sent twice or out of order.
    EXPECT_EQ(seen->toldAtReceipt, expected);
  }
}

TEST_F(Arrivals, OwnGroupEchoAcknowledgesEveryMembersReceipt) {
  deliver(groupStanza("g1", kMe, bodyOf("g1", textJson("mine"))));
  // Zero stands for no acknowledgement. The user's echo gives a time to the group and to its
  // member Bob, while a JID outside the group and an unknown message id both stay at zero.
  EXPECT_GT(ChatManager::getAcknowlegementTimeForGroup("g1"), 0);
  EXPECT_GT(ChatManager::getAcknowlegementTime("g1", kBob), 0);
  EXPECT_EQ(ChatManager::getAcknowlegementTime("g1", "nobody@chat.example"), 0);
  EXPECT_EQ(ChatManager::getAcknowlegementTimeForGroup("unknown"), 0);
}

TEST_F(Arrivals, NotificationGateSilencesMutedArchivedBlockedAndSwitchedOff) {
  struct Gate {
    std::string name;
    // Runs after the loop has restored the open state, so each gate changes just the one condition
    // it names.
    std::function<void()> set;
    bool notifies;
  };
  // The last two gates store the same archived chat and differ only in the setting, which shows
  // that being archived silences a chat only while that setting is on.
  const std::vector<Gate> gates{
      {"open", [] {}, true},
      {"popUpsOff", [] { QorDefaults::setNotificationPopUPEnable(false); }, false},
      {"blockedByAdmin", [] { QorDefaults::setIsBlockedByAdmin(true); }, false},
      {"muted",
       [this] {
         // The row must exist for this to be valid; the loop stores Bob's contact just before it
         // calls `set`.
         auto contact = db->object<quorvane::Contact>(kBob);
         contact->isMute = true;
         store(*contact);
       },
       false},
      {"archivedWhileArchiveSettingOn", [this] { storeRecent(kBob, 0, true); }, false},
      {"archivedWhileArchiveSettingOff",
       [this] {
         storeRecent(kBob, 0, true);
         QorDefaults::setIsArchivedChatEnabled(false);
       },
       true},
  };
  int n = 0;
  for (const auto& g : gates) {
    SCOPED_TRACE(g.name);
    QorDefaults::setNotificationPopUPEnable(true);
    QorDefaults::setIsBlockedByAdmin(false);
    QorDefaults::setIsArchivedChatEnabled(true);
    // Storing the contact again undoes the mute, and removing the recents undoes the archiving, so
    // no gate inherits the one before it.
    storeContact(kBob, "Bob", "Bobby");
    db->writeData([&] { db->removeAll<quorvane::Recent>(); });
    g.set();
    // The recorder keeps its lines from gate to gate, so only the increase is compared.
    const auto before = notifications->lines().size();
    // A new id each time, n1 to n6: a repeated message notifies nobody and would make an open gate
    // look shut.
    const std::string id = "n" + std::to_string(++n);
    deliver(textStanza(id));
    EXPECT_EQ(notifications->lines().size() - before, g.notifies ? 1u : 0u);
  }
}

TEST_F(Arrivals, NoNotificationsAfterTheyAreDisabledForTheProcess) {
  // Last in this executable's order is not guaranteed: the flag is read through a scope guard.
  struct Restore {
    ~Restore() { quorvane::QorConstants::setIsLoaclNotificationEnabled(true); }
  } restore;
  quorvane::QorConstants::setIsLoaclNotificationEnabled(false);
  deliver(textStanza("m1"));
  EXPECT_TRUE(notifications->lines().empty());
  // Only the notification is suppressed; the host still receives the message event.
  EXPECT_EQ(events->lines(), std::vector<std::string>{"received m1 " + kBob});
}

// ---- the busy reply ----

class BusyReply : public Arrivals {
 protected:
  // Busy mode is on and a busy text is saved, while the other flag stays off because the send's
  // own check refuses a reply when it is set. The sent list is cleared last, so that the login
  // stanzas are not among what the tests read.
  void SetUp() override {
    Arrivals::SetUp();
    connectAndLogin();
    QorDefaults::setIsUserBusyStatusEnabled(true);
    QorDefaults::setIsBusyStatusEnabled(false);
    quorvane::QorDatabaseController::shared().userBusyStatusManager().saveBusyStatus({"In a meeting", true});
    clearSent();
  }
  // The texts sent to `to` (deciphered), in order.
  std::vector<std::string> textsTo(const std::string& to) {
    std::vector<std::string> out;
    for (const auto& m : sentMessages()) {
      auto e = quorvane::XmlElement::parse(m);
      if (e->attributeValue("to") != to) continue;
      // The body on the wire is enciphered, so the id is taken from the stanza and the readable
      // text from the stored message. A sent message that was not stored is left out.
      auto stored = ChatManager::getMessageOfId(e->attributeValue("id"));
      if (stored) out.push_back(stored->messageTextContent);
    }
    return out;
  }
};

TEST_F(BusyReply, AnsweredOncePerPeerThenHostHearsItsOwnReply) {
  deliver(textStanza("m1"));
  deliver(textStanza("m2"));
  // Two messages from Bob bring one reply: m1 is answered, and m2 falls in the same busy period.
  // The events are therefore m1, the reply and m2, three in all.
  EXPECT_EQ(textsTo(kBob), std::vector<std::string>{"In a meeting"});
  const auto lines = events->lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "received m1 " + kBob);
  // A match at position 0 makes this a prefix test; the reply's id is generated and cannot be
  // written out here.
  EXPECT_EQ(lines[1].rfind("received ", 0), 0u);  // the reply, under its new id
  EXPECT_NE(lines[1], "received m1 " + kBob);
  EXPECT_EQ(lines[2], "received m2 " + kBob);

  // Switching busy mode starts a new busy period, which answers again.
  ChatManager::shared().enableDisableBusyStatus(true);
  deliver(textStanza("m3"));
  EXPECT_EQ(textsTo(kBob).size(), 2u);
}

TEST_F(BusyReply, NoReplyToGroupsRepeatsOrWhenBusyModeIsOff) {
  deliver(groupStanza("g1", kBob, bodyOf("g1", textJson("to all"))));
  QorDefaults::setIsUserBusyStatusEnabled(false);
  // Delivered with busy mode off, so m1 is stored unanswered. When it comes again with the mode
  // on, only its being a repeat can hold the reply back.
  deliver(textStanza("m1"));
  QorDefaults::setIsUserBusyStatusEnabled(true);
  deliver(textStanza("m1"));  // a repeat
  EXPECT_TRUE(textsTo(kBob).empty());
  EXPECT_TRUE(textsTo(kTeam).empty());
}

TEST_F(BusyReply, RefusedReplyReachesTheHostAsNothingAndIsTriedAgainLater) {
  QorDefaults::setIsBusyStatusEnabled(true);  // the send's own check refuses
  deliver(textStanza("m1"));
  EXPECT_EQ(events->lines(), std::vector<std::string>{"received m1 " + kBob});
  QorDefaults::setIsBusyStatusEnabled(false);
  // A refused reply does not use up the one answer for the period: m1 got none, so m2 is answered
  // once the send is allowed.
  deliver(textStanza("m2"));
  EXPECT_EQ(textsTo(kBob), std::vector<std::string>{"In a meeting"});
}

// ---- the push path ----

struct PushAnswer {
  int calls = 0;
  std::string alert;
  std::optional<quorvane::ChatMessage> message;
  bool repeat = false;
  std::thread::id thread;
  // The callback writes into this object through `this`, so the answer must outlive any call of
  // it.
  ChatManager::PushMessageCompletion completion() {
    return [this](const std::string& a, const std::optional<quorvane::ChatMessage>& m, bool r) {
      ++calls;
      alert = a;
      message = m;
      repeat = r;
      thread = std::this_thread::get_id();
    };
  }
};

class Push : public Arrivals {
 protected:
  // For a message that is not a carbon the recipient is the user. A group push passes the group's
  // JID separately, and `from` stays the member who wrote it.
  void push(const std::string& id, const std::string& text, PushAnswer& answer, bool isCarbon = false,
            const std::string& groupJid = "", const std::string& from = kBob) {
    chat->processAndSaveDataFromPush(id, from, isCarbon ? kBob : kMe, bodyOf(id, textJson(text)), kTime, groupJid,
                                     isCarbon, std::nullopt, answer.completion());
  }
};

TEST_F(Push, NewThenRepeatBothReachTheHostOnTheCallersThread) {
  const std::string longText(100, 'x');
  PushAnswer first, second;
  push("p1", longText, first);
  push("p1", longText, second);
  // Checked straight after the call with no settle(), since this path completes before it returns.
  EXPECT_EQ(first.calls, 1);
  EXPECT_EQ(first.alert, longText);  // never cut on this path
  EXPECT_FALSE(first.repeat);
  EXPECT_EQ(first.thread, std::this_thread::get_id());
  EXPECT_TRUE(second.repeat);
  const auto lines = events->events();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].line, "received p1 " + kBob);
  // Stanza arrivals reach the host on the main queue; on the push path the host is called off it,
  // so a host must be ready for both.
  EXPECT_FALSE(lines[0].onMain);
  EXPECT_EQ(lines[1].line, "received p1 " + kBob);
}

TEST_F(Push, AnotherUsersMessageUnderAStoredIdIsARepeat) {
  deliver(chatStanza("p1", kCarol + "/x", bodyOf("p1", textJson("carol's"))));
  PushAnswer answer;
  push("p1", "forged", answer);
  EXPECT_EQ(answer.calls, 1);
  EXPECT_TRUE(answer.repeat) << "refused by the receive code: not new";
  ASSERT_TRUE(answer.message);
  // The completion carries the stored message, which is Carol's, and not the pushed text. The
  // event below still names Bob, the sender given in the push.
  EXPECT_EQ(answer.message->chatUserJid, kCarol);
  EXPECT_EQ(events->lines(), (std::vector<std::string>{"received p1 " + kCarol, "received p1 " + kBob}))
      << "the push path tells the host also of a repeat";
}

TEST_F(Push, CarbonCompletesAsDuplicateWithoutHostCall) {
  PushAnswer answer;
  chat->processAndSaveDataFromPush("c1", kMe, kBob, bodyOf("c1", textJson("mine")), kTime, "", true, std::nullopt,
                                   answer.completion());
  EXPECT_EQ(answer.calls, 1);
  EXPECT_EQ(answer.alert, "Duplicate Message");
  // The alert text is what marks a carbon here; the repeat flag stays false, so a caller cannot
  // recognise this case by the flag.
  EXPECT_FALSE(answer.repeat);
  ASSERT_TRUE(answer.message);
  EXPECT_EQ(answer.message->chatUserJid, kBob);
  EXPECT_TRUE(events->lines().empty());
}

TEST_F(Push, UndecodableBodyLeavesTheCompletionUncalled) {
  PushAnswer plain, copy;
  chat->processAndSaveDataFromPush("p1", kBob, kMe, "bm90IGEgYm9keQ==", kTime, "", false, std::nullopt,
                                   plain.completion());
  chat->processAndSaveDataFromPush("c1", kMe, kBob, "bm90IGEgYm9keQ==", kTime, "", true, std::nullopt,
                                   copy.completion());
  // Neither the plain message nor the carbon calls back when its body cannot be decoded, so a
  // caller must not wait for a completion after every push.
  EXPECT_EQ(plain.calls + copy.calls, 0);
  EXPECT_TRUE(events->lines().empty());
}

TEST_F(Push, ArchiveSettingOffQueuesOneUnarchivePerChat) {
  // Has to be off before the first push, since the unarchive actions are queued while the pushes
  // are processed.
  QorDefaults::setIsArchivedChatEnabled(false);
  PushAnswer a, b, c;
  push("p1", "one", a);
  push("p2", "two", b);
  push("g1", "three", c, false, kTeam);
  std::vector<std::string> queued;
  for (const auto& action : quorvane::QorDatabaseController::shared().offlineManager().getOfflineActions(
           quorvane::OfflineActionType::unarchiveChats))
    queued.push_back(action.jid.value_or("-"));
  // Three pushes leave two actions: p1 queues one for Bob, p2 finds it there already, and g1
  // queues one for the group.
  EXPECT_EQ(queued, (std::vector<std::string>{kBob, kTeam}));
}

TEST(FilterOfflineActionsFromPush, KeepsOnlyUnarchivesOfThatChatInOrder) {
  using quorvane::OfflineActionModel;
  using quorvane::OfflineActionType;
  auto action = [](const std::string& id, std::optional<std::string> jid, OfflineActionType kind) {
    return OfflineActionModel(id, std::move(jid), quorvane::ChatType::singleChat, true, true, kind, "");
  };
  auto unknownKind = action("a5", kBob, OfflineActionType::unarchiveChats);
  // The action is kept as text, so it can hold a value that is no known kind. This entry has the
  // right chat and still must be dropped.
  unknownKind.action = "unarchive";
  const std::vector<OfflineActionModel> all{
      action("a1", kBob, OfflineActionType::unarchiveChats), action("a2", kTeam, OfflineActionType::unarchiveChats),
      action("a3", kBob, OfflineActionType::clearMessage),   action("a4", std::nullopt, OfflineActionType::unarchiveChats),
      unknownKind,                                           action("a6", kBob, OfflineActionType::unarchiveChats)};
  std::vector<std::string> kept;
  for (const auto& a : quorvane::OfflineActionManager::filterOfflineActionsFromPush(all, kBob))
    kept.push_back(*a.actionId);
  // a2 is for another chat, a3 is another kind, a4 has no JID and a5 has the unknown action, which
  // leaves a1 and a6 in their original order.
  EXPECT_EQ(kept, (std::vector<std::string>{"a1", "a6"}));
}

// ---- the alert text ----

TEST(AlertText, KindsCaptionsAndTheCharacterCut) {
  using quorvane::MessageType;
  struct Row {
    MessageType kind;
    std::string text;
    std::string caption;
    bool cut;
    std::string expected;
  };
  const std::string accented = "e\xCC\x81";  // "e" + combining acute: one character, three bytes
  // 65 characters make 195 bytes, and the expected cut keeps 64 characters, or 192 bytes. Cutting
  // at 64 bytes would leave 21 characters and a broken one; counting code points would leave 32
  // characters.
  std::string long65;
  for (int i = 0; i < 65; ++i) long65 += accented;
  std::string first64;
  for (int i = 0; i < 64; ++i) first64 += accented;
  // A text of exactly 64 characters is left whole, and a longer one is cut with nothing added to
  // mark it. A media alert is the kind's word and a space; a caption adds " : " and its text,
  // hence the two spaces in "Image  : sunset".
  const std::vector<Row> rows{
      {MessageType::text, std::string(100, 'a'), "", true, std::string(64, 'a')},
      {MessageType::text, std::string(100, 'a'), "", false, std::string(100, 'a')},
      {MessageType::text, std::string(64, 'a'), "", true, std::string(64, 'a')},
      {MessageType::text, long65, "", true, first64},
      {MessageType::image, "", "", true, "Image "},
      {MessageType::image, "", "sunset", true, "Image  : sunset"},
      {MessageType::document, "", "", true, "File "},
      {MessageType::audioRecorded, "", "", true, "Audiorecorded "},
      {MessageType::location, "", "", false, "Location "},
  };
  for (const auto& r : rows) {
    quorvane::ChatMessage m;
    m.messageType = r.kind;
    m.messageTextContent = r.text;
    // Without a caption the media part is not set, so these rows also check that a media kind gets
    // its alert when only the message type is known.
    if (!r.caption.empty()) {
      m.mediaChatMessage = std::make_shared<quorvane::MediaChatMessage>();
      m.mediaChatMessage->mediaCaptionText = r.caption;
    }
    EXPECT_EQ(ChatManager::alertText(m, r.cut), r.expected) << quorvane::toRaw(r.kind) << " " << r.text.size();
  }
}

}  // namespace
}  // namespace qortest
