// NotificationMessageSupport: each chat, recall, group-event and admin-block push against a
// scripted core controller (the XMPP controller's delegate): the content the handler got, when, the
// core controller's calls and the delivered notifications removed. Storing the pushed messages is
// the core controller's and PushPayloadProcessor's (their own tests).
#include <tuple>

#include "push_entry_fixture.h"
#include "xmpp/qor_xmpp_controller.h"

namespace qortest {
namespace {

using quorvane::NotificationMessageSupport;
using quorvane::QorDefaults;
using Json = nlohmann::json;
using Texts = std::vector<std::string>;

// The core controller's answers, scripted; its calls recorded ("push <from_user>", "group",
// "recall <ids joined with +> <sender> <chat>", "block <user> <status>").
class ScriptedCore : public quorvane::QorXmppControllerDelegate {
 public:
  using Four = std::array<std::string, 4>;
  // Records the push, then either parks the callback in `held` or posts the scripted answer to the
  // main queue. The posted answer arrives only when the test pumps the main loop, as
  // waitForHandler does.
  void processPushMessage(const std::optional<std::string>& payload,
                          std::function<void(std::string, std::string, std::string, std::string)> done) override {
    const Json push = Json::parse(payload.value_or("{}"));
    // Must come before the lock below: log takes the same mutex, which is not recursive.
    log("push " + push.value("from_user", std::string("-")));
    std::lock_guard lock(mutex);
    if (holdPushes) {
      held.push_back(std::move(done));
      return;
    }
    // The core controller answers after its REST request, on the main queue.
    quorvane::platform::DispatchQueue::main().async(
        [a = pushAnswer, done = std::move(done)] { done(a[0], a[1], a[2], a[3]); });
  }
  // Answers at once, unlike a message push, so a group event does not depend on the main queue for
  // its text.
  std::string processGroupPushMessage(const std::optional<std::string>&) override {
    log("group");
    return groupAnswer;
  }
  std::string processAdminBlockPushMessage(const std::string& userJid, const std::string& blockStatus) override {
    log("block " + userJid + " " + blockStatus);
    return blockAnswer;
  }
  std::tuple<std::string, std::string, std::string> processDeleteMessagePushMessage(
      const std::vector<std::string>& ids, const std::string& senderJid, const std::string& chatJid) override {
    std::string joined;
    for (const auto& id : ids) joined += (joined.empty() ? "" : "+") + id;
    // Only an empty chat becomes "-". An empty sender stays empty and leaves two spaces in a row,
    // as in "recall r3  team@mix...", which the unknown-message case expects.
    log("recall " + joined + " " + senderJid + " " + (chatJid.empty() ? "-" : chatJid));
    return recallAnswer;
  }
  // One core serves a whole table of cases, so answers, parked callbacks and recorded calls are
  // all cleared between them.
  void reset() {
    std::lock_guard lock(mutex);
    pushAnswer = {};
    holdPushes = false;
    held.clear();
    groupAnswer.clear();
    blockAnswer.clear();
    recallAnswer = {};
    calls.clear();
  }
  // Empties the record as it reads it, so each check sees just the calls made since the previous
  // one.
  Texts takeCalls() {
    std::lock_guard lock(mutex);
    return std::exchange(calls, {});
  }

  std::mutex mutex;
  Four pushAnswer;
  bool holdPushes = false;
  // Parked callbacks in order of arrival; a test takes them out and calls them when, and on
  // whichever thread, it wants the answer to come.
  std::vector<std::function<void(std::string, std::string, std::string, std::string)>> held;  // guarded
  std::string groupAnswer, blockAnswer;
  std::tuple<std::string, std::string, std::string> recallAnswer;

 private:
  void log(const std::string& line) {
    std::lock_guard lock(mutex);
    calls.push_back(line);
  }
  Texts calls;  // guarded by mutex
};

const std::string kBob = "bob@" + kDomain;
const std::string kCarol = "carol@" + kDomain;
const std::string kTeam = "team@mix." + kDomain;
// The pushes carry the bare "team", while the content's thread and the chat given to a recall are
// expected to be this full JID.
const std::string kGroupThread = kTeam;

// Puts the scripted core in the shared XMPP controller's delegate slot for the length of a test.
// The controller outlives the test, so the delegate found there has to be put back.
class ChatPushEntry : public PushEntryTest {
 protected:
  void SetUp() override {
    PushEntryTest::SetUp();
    // Read after the base set-up and before the replacement, so what is restored is the delegate
    // that the base tear-down expects to find. Holding it as a shared_ptr also keeps it alive
    // while it is displaced.
    previous = quorvane::QorXmppController::current().delegate();
    quorvane::QorXmppController::current().setDelegate(core);
  }
  void TearDown() override {
    quorvane::QorXmppController::current().setDelegate(previous);
    PushEntryTest::TearDown();
  }
  std::shared_ptr<ScriptedCore> core = std::make_shared<ScriptedCore>();
  std::shared_ptr<quorvane::QorXmppControllerDelegate> previous;
};

// Each case scripts the core, sends one push and checks five things: one handler call, its
// content, its timing, the core's calls and the notifications removed.
TEST_F(ChatPushEntry, EachPushKindGivesItsContent) {
  const Json chat = {{"type", "chat"}, {"message_id", "m1"}, {"from_user", kBob}, {"aps", {{"alert", "Bob: hi"}}}};
  // Both helpers take their JSON by value, so `chat` stays as it is for the next case. update
  // overwrites keys already there: giving from_user as kMe turns Bob's message into the user's own
  // copy.
  auto with = [](Json j, const Json& more) {
    j.update(more);
    return j;
  };
  auto without = [](Json j, const char* key) {
    j.erase(key);
    return j;
  };
  // The user info of the logged-out alert, which replaces that of the push. It matches the listed
  // "ph" notification, so those cases end in this text and not in "<same>".
  const std::string placeholderAlert = R"({"message_id":"xx000xx","type":"xx000xx"})";
  struct Case {
    std::string name;
    Json userInfo;
    std::function<void(ScriptedCore&)> script;
    // Starts with title, body, thread and sound, "-" for no sound, and ends with the user info.
    // The core's answer {"to all", kTeam, "Bob", "Team"} gives body, thread, sender and group,
    // hence "Bob @ Team|to all|team@mix...". A one-to-one message from the user is titled "You"
    // instead of by name.
    std::string content;  // describe(); "<same>" for the content as it arrived
    Texts coreCalls;
    // Matching is on the whole message_id: recalling "r1,r2" removes "both", whose id is that same
    // string, and leaves "r1" in place.
    Texts removed;  // besides the placeholder alert "ph", which every push removes first
    // True where the handler is expected to be held back for about a second: the recalls, and the
    // logged-out alert while a placeholder is on show.
    bool afterOneSecond = false;
    bool loggedIn = true;
    bool placeholderShown = true;
  };
  // The keys pick the route. With a message_id, type "chat" goes to the core as a message, and so
  // does a missing type if there is a group_id; type "recall" goes to the recall call. A group_id
  // without a message_id is a group event whatever the type says. With neither a type nor a
  // group_id the core is not asked at all. A core answer with no sender or chat hands the push
  // back as it arrived.
  const std::vector<Case> cases = {
      {"oneToOneMessage", chat, [](ScriptedCore& c) { c.pushAnswer = {"hello", kBob, "Bob", ""}; },
       "Bob|hello|" + kBob + "|default|7|<same>", {"push " + kBob}, {}},
      {"groupMessage", with(chat, {{"group_id", "team"}}),
       [](ScriptedCore& c) { c.pushAnswer = {"to all", kTeam, "Bob", "Team"}; },
       "Bob @ Team|to all|" + kTeam + "|default|7|<same>", {"push " + kBob}, {}},
      {"ownOneToOneCopyIsYouWithoutSound", with(chat, {{"from_user", kMe}}),
       [](ScriptedCore& c) { c.pushAnswer = {"Duplicate Message", kBob, "Me", ""}; },
       "You|Duplicate Message|" + kBob + "|-|7|<same>", {"push " + kMe}, {}},
      {"ownGroupCopyKeepsNamesWithoutSound", with(chat, {{"from_user", kMe}, {"group_id", "team"}}),
       [](ScriptedCore& c) { c.pushAnswer = {"Duplicate Message", kTeam, "Me", "Team"}; },
       "Me @ Team|Duplicate Message|" + kTeam + "|-|7|<same>", {"push " + kMe}, {}},
      {"noTypeWithGroupIsAMessage", with(without(chat, "type"), {{"group_id", "team"}}),
       [](ScriptedCore& c) { c.pushAnswer = {"to all", kTeam, "Bob", "Team"}; },
       "Bob @ Team|to all|" + kTeam + "|default|7|<same>", {"push " + kBob}, {}},
      {"nothingStoredToShowComesBackUnchanged", chat, [](ScriptedCore& c) { c.pushAnswer = {"", "", "", ""}; },
       "<same>", {"push " + kBob}, {}},
      {"noTypeNoGroupComesBackUnchanged", without(chat, "type"), nullptr, "<same>", {}, {}},
      {"typeWithoutIdIsAGroupEvent", {{"type", "chat"}, {"group_id", "team"}, {"group_name", "Team"}},
       [](ScriptedCore& c) { c.groupAnswer = "Bob added you"; },
       "Team|Bob added you|" + kGroupThread + "|default|7|<same>", {"group"}, {}},
      {"recallWithoutIdIsAGroupEvent", {{"type", "recall"}, {"group_id", "team"}},
       [](ScriptedCore& c) { c.groupAnswer = "changed"; }, "|changed|" + kGroupThread + "|default|7|<same>",
       {"group"}, {}},
      {"groupOnlyIsAGroupEvent", {{"group_id", "team"}, {"group_name", "Team"}},
       [](ScriptedCore& c) { c.groupAnswer = ""; }, "Team||" + kGroupThread + "|default|7|<same>", {"group"}, {}},
      {"recallOfTwoIdsRemovesTheWholeIdOnly", {{"type", "recall"}, {"message_id", "r1,r2"}, {"from_user", kBob}},
       [](ScriptedCore& c) { c.recallAnswer = {kBob, "Bob", ""}; },
       "Bob|This message was deleted|" + kBob + "|default|7|<same>", {"recall r1+r2 " + kBob + " -"}, {"both"},
       true},
      {"recallInAGroupOfOwnMessage",
       {{"type", "recall"}, {"message_id", "r1"}, {"from_user", kMe}, {"group_id", "team"}},
       [](ScriptedCore& c) { c.recallAnswer = {kMe, "Me", "Team"}; },
       "Me @ Team|This message was deleted|" + kMe + "|-|7|<same>",
       {"recall r1 " + kMe + " " + kGroupThread}, {"r1"}, true},
      // Nothing recalled (the core answers no sender): nothing was deleted, the push as it came.
      {"recallOfAnUnknownMessageComesBackUnchanged", {{"type", "recall"}, {"message_id", "r3"}, {"group_id", "team"}},
       [](ScriptedCore& c) { c.recallAnswer = {"", "", ""}; }, "<same>", {"recall r3  " + kGroupThread}, {}, true},
      {"recallOfAnotherSendersMessageComesBackUnchanged",
       {{"type", "recall"}, {"message_id", "r1"}, {"from_user", kBob}}, nullptr, "<same>",
       {"recall r1 " + kBob + " -"}, {"r1"}, true},
      {"notLoggedInAlertAfterThePlaceholderWent", chat, nullptr,
       "Invalid Message|User is not logged in||-|7|" + placeholderAlert, {}, {}, true, false},
      {"notLoggedInAlertAtOnceWithoutPlaceholder", chat, nullptr,
       "Invalid Message|User is not logged in||-|7|" + placeholderAlert, {}, {}, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    core->reset();
    if (c.script) c.script(*core);
    // Set for every case, because the last two log the user out.
    QorDefaults::setIsLoggedIn(c.loggedIn);
    // "both" and "r1" tell a whole-id match from a partial one. "other" has no message_id and is
    // not expected to be removed by any case.
    std::vector<quorvane::QorDeliveredNotification> listed = {{"both", R"({"message_id":"r1,r2"})"},
                                                              {"r1", R"({"message_id":"r1"})"},
                                                              {"other", R"({"type":"chat"})"}};
    if (c.placeholderShown) listed.push_back({"ph", R"({"message_id":"xx000xx","type":"xx000xx"})"});
    delivered->list(listed);
    auto calls = std::make_shared<HandlerCalls>();
    const auto content = pushContent(c.userInfo);
    const auto start = std::chrono::steady_clock::now();
    NotificationMessageSupport::shared().didReceiveNotificationRequest(content, calls->handler(calls));
    ASSERT_TRUE(waitForHandler(calls));
    // A bare "<same>" stands for the whole description of the incoming content; inside a longer
    // text the six-character marker is replaced by the incoming user info alone.
    std::string expected = c.content;
    if (expected == "<same>") expected = describe(content);
    const auto same = expected.find("<same>");
    if (same != std::string::npos) expected.replace(same, 6, content.userInfoJson);
    std::lock_guard lock(calls->mutex);
    EXPECT_EQ(calls->calls, 1);
    EXPECT_EQ(describe(calls->got), expected);
    // Checked both ways: a delayed case must take at least 950 ms, a little under the second to
    // allow for timer slack, and every other case must finish sooner.
    EXPECT_EQ(calls->at - start >= std::chrono::milliseconds(950), c.afterOneSecond);
    EXPECT_EQ(core->takeCalls(), c.coreCalls);
    // Order counts in this comparison: the placeholder goes first, then whatever the case itself
    // removes.
    Texts removed = c.placeholderShown ? Texts{"ph"} : Texts{};
    removed.insert(removed.end(), c.removed.begin(), c.removed.end());
    EXPECT_EQ(delivered->takeRemoved(), removed);
  }
}

// The fixture has signed a user in and only the flag is cleared here, so the flag alone must
// decide, and the core must not be asked.
TEST_F(ChatPushEntry, MyJidWithoutLoginCountsAsLoggedOut) {
  QorDefaults::setIsLoggedIn(false);
  auto calls = std::make_shared<HandlerCalls>();
  NotificationMessageSupport::shared().didReceiveNotificationRequest(
      pushContent({{"type", "chat"}, {"message_id", "m1"}}), calls->handler(calls));
  ASSERT_TRUE(waitForHandler(calls));
  std::lock_guard lock(calls->mutex);
  ASSERT_TRUE(calls->got);
  EXPECT_EQ(calls->got->title, "Invalid Message");
  EXPECT_TRUE(core->takeCalls().empty());
}

// The extension has to call its handler even when there is nothing to work with, so each case
// expects exactly one call.
TEST_F(ChatPushEntry, WithoutContentOrCoreControllerTheHandlerStillRunsOnce) {
  struct Case {
    std::string name;
    std::optional<quorvane::QorLocalNotification> content;
    bool withCore;
    std::string got;
  };
  const auto message = pushContent({{"type", "chat"}, {"message_id", "m1"}, {"from_user", kBob}});
  const auto group = pushContent({{"group_id", "team"}, {"group_name", "Team"}});
  const auto recall = pushContent({{"type", "recall"}, {"message_id", "r1"}, {"from_user", kBob}});
  // A message or a recall without a core comes back as it arrived. A group event is still
  // rewritten, since its title and thread come from the push, but its body stays empty for want of
  // the core's text.
  const std::vector<Case> cases = {
      {"messageWithoutContent", std::nullopt, true, "<none>"},
      {"messageWithoutCore", message, false, describe(message)},
      {"groupEventWithoutCoreHasAnEmptyBody", group, false,
       "Team||" + kGroupThread + "|default|7|" + group.userInfoJson},
      {"recallWithoutCoreRecallsNothing", recall, false, describe(recall)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The null delegate is left in place after the last case; TearDown puts the earlier one back.
    quorvane::QorXmppController::current().setDelegate(c.withCore ? core : nullptr);
    auto calls = std::make_shared<HandlerCalls>();
    NotificationMessageSupport::shared().didReceiveNotificationRequest(c.content, calls->handler(calls));
    ASSERT_TRUE(waitForHandler(calls));
    std::lock_guard lock(calls->mutex);
    EXPECT_EQ(calls->calls, 1);
    EXPECT_EQ(describe(calls->got), c.got);
  }
}

// There is no waitForHandler here on purpose: the handler must already have run when the call
// returns, so pumping the main queue would hide a late answer.
TEST_F(ChatPushEntry, AdminBlockAnswersBeforeReturning) {
  struct Case {
    std::string answer;
    std::string body;
  };
  // An empty answer from the core gives the fixed text "Contact not available" as the body.
  for (const auto& c : std::vector<Case>{{"User: Bob blocked", "User: Bob blocked"}, {"", "Contact not available"}}) {
    core->blockAnswer = c.answer;
    auto calls = std::make_shared<HandlerCalls>();
    const auto content = pushContent({{"user_jid", kBob}, {"block_status", "1"}});
    NotificationMessageSupport::shared().handleAdminBlockNotification(content, calls->handler(calls));
    std::lock_guard lock(calls->mutex);
    EXPECT_EQ(calls->calls, 1);
    EXPECT_EQ(describe(calls->got), "Block Status|" + c.body + "||default|7|" + content.userInfoJson);
    EXPECT_EQ(core->takeCalls(), Texts{"block " + kBob + " 1"});
    EXPECT_TRUE(delivered->takeRemoved().empty());
  }
}

// Both pushes go through the one shared instance while neither is answered, so a handler or
// content kept per instance and not per push would be overwritten by the second.
TEST_F(ChatPushEntry, OverlappingPushesEachGetTheirOwnContent) {
  core->holdPushes = true;
  auto first = std::make_shared<HandlerCalls>();
  auto second = std::make_shared<HandlerCalls>();
  NotificationMessageSupport::shared().didReceiveNotificationRequest(
      pushContent({{"type", "chat"}, {"message_id", "m1"}, {"from_user", kBob}}), first->handler(first));
  NotificationMessageSupport::shared().didReceiveNotificationRequest(
      pushContent({{"type", "chat"}, {"message_id", "m2"}, {"from_user", kCarol}}), second->handler(second));
  std::vector<std::function<void(std::string, std::string, std::string, std::string)>> held;
  {
    // The callbacks are moved out under the lock and run without it.
    std::lock_guard lock(core->mutex);
    held = std::move(core->held);
  }
  ASSERT_EQ(held.size(), 2u);
  // The later push is answered first, each from another thread.
  std::thread([&] { held[1]("from carol", kCarol, "Carol", ""); }).join();
  // Each join ends before the next step, which fixes the order and means both handlers must have
  // run on the answering threads, with no pumping of the main queue.
  std::thread([&] { held[0]("from bob", kBob, "Bob", ""); }).join();
  std::lock_guard lockFirst(first->mutex);
  std::lock_guard lockSecond(second->mutex);
  EXPECT_EQ(first->calls, 1);
  EXPECT_EQ(second->calls, 1);
  ASSERT_TRUE(first->got && second->got);
  EXPECT_EQ(first->got->title + "|" + first->got->body, "Bob|from bob");
  EXPECT_EQ(second->got->title + "|" + second->got->body, "Carol|from carol");
}

// The core never answers by itself here, so only the 200 ms limit can end the request.
TEST_F(ChatPushEntry, TimeLimitHandsBackThePushAndDropsTheLateResult) {
  core->holdPushes = true;
  auto calls = std::make_shared<HandlerCalls>();
  const auto content = pushContent({{"type", "chat"}, {"message_id", "m1"}, {"from_user", kBob}});
  NotificationMessageSupport::shared().didReceiveNotificationRequest(content, calls->handler(calls),
                                                                     std::chrono::milliseconds(200));
  ASSERT_TRUE(waitForHandler(calls));
  {
    // Scoped so that the lock is released before the late answer runs.
    std::lock_guard lock(calls->mutex);
    EXPECT_EQ(describe(calls->got), describe(content));
  }
  std::function<void(std::string, std::string, std::string, std::string)> late;
  {
    std::lock_guard lock(core->mutex);
    ASSERT_EQ(core->held.size(), 1u);
    late = core->held.front();
  }
  // The request is already finished: this answer must neither call the handler again nor alter the
  // content it was given.
  late("late", kBob, "Bob", "");
  std::lock_guard lock(calls->mutex);
  EXPECT_EQ(calls->calls, 1);
  EXPECT_EQ(describe(calls->got), describe(content));
}

}  // namespace
}  // namespace qortest
