// Recent-chat lists, pin and mute, the archive on the device and with the server, the archive
// setting, the chats the server reports archived, the replay of a queued unarchive and the archive
// changes another device reports.
#include <atomic>

#include "chat/archive_setting_answer.h"
#include "chat/chat_background_queue.h"
#include "chat_ops_fixture.h"
#include "contacts/roster_manager.h"
#include "quorvane/qor_defaults.h"

namespace {
using namespace quorvane;
using qortest::Answers;
using qortest::kBob;
using qortest::kGroup;

const std::string kCarol = "carol@chat.example";
const std::string kDan = "dan@chat.example";
const std::string kErin = "erin@chat.example";
// The XML namespace shared by the requests, the server's answers and the pushed changes in these
// tests.
const std::string kUA = "jabber:iq:user_activities";

// Records the delegate's calls as text lines, such as "chat <jid> 1" or "setting 0", in the order
// they arrive. Calls may come from a queue's thread while the test reads on its own, so the mutex
// guards the lines.
class ArchiveEvents : public ArchiveEventsDelegate {
 public:
  void updateArchiveUnArchiveChats(const std::string& toUser, bool archiveStatus) override {
    add("chat " + toUser + (archiveStatus ? " 1" : " 0"));
  }
  void updateArchivedSettings(bool status) override { add(std::string("setting ") + (status ? "1" : "0")); }
  void add(std::string line) {
    std::lock_guard lock(mutex);
    // The queue has to be looked at inside the callback; by the time take runs, the test's own
    // thread is current. The suffix lets one string comparison check both the event and where it
    // was delivered.
    if (platform::DispatchQueue::current() == &platform::DispatchQueue::serial(kXmppBackgroundQueue))
      line += " (inbound queue)";
    lines.push_back(std::move(line));
  }
  // Hands over the lines and leaves the list empty, so a later check sees just what came after
  // this one.
  std::vector<std::string> take() {
    std::lock_guard lock(mutex);
    return std::exchange(lines, {});
  }
  std::mutex mutex;
  std::vector<std::string> lines;
};

class RecentArchive : public qortest::ChatOpsTest {
 protected:
  void SetUp() override {
    ChatOpsTest::SetUp();
    for (const auto& jid : {kCarol, kDan, kErin}) storeContact(jid, jid.substr(0, jid.find('@')), "");
    QorDefaults::setMaximumRecentChatPin(4);
    QorDefaults::setIsArchivedChatsFetched(false);
    chat->setArchiveEventsDelegate(events);
  }
  void TearDown() override {
    // Cleared before the base teardown, so that work ending there finds no delegate to report to.
    chat->setArchiveEventsDelegate(nullptr);
    ChatOpsTest::TearDown();
  }
  void storeChat(const std::string& jid, double time, double pinnedTime = 0, bool archived = false) {
    Recent r;
    r.jid = jid;
    r.contact = jid;
    r.time = time;
    // The pin follows from the time: a pinnedTime of 0, the default, stores an unpinned chat, and
    // 5 a pinned one.
    r.isPinned = pinnedTime > 0;
    r.pinnedTime = pinnedTime;
    r.isArchive = archived;
    store(r);
  }
  // "<jid>[ pinned][ archived]" of the stored row, "<none>" without one.
  std::string rowOf(const std::string& jid) {
    auto r = db->object<Recent>(jid);
    if (!r) return "<none>";
    // The pin flag and the pin time are shown apart, so a time left behind by an unpin would
    // appear as " pin-time" without " pinned" and fail the comparison.
    return jid + (r->isPinned ? " pinned" : "") + (r->pinnedTime != 0 ? " pin-time" : "") +
           (r->isArchive ? " archived" : "");
  }
  static std::vector<std::string> jidsOf(const std::vector<RecentChat>& list) {
    std::vector<std::string> out;
    for (const auto& r : list) out.push_back(r.jid);
    return out;
  }
  std::vector<std::string> archiveIQs() {
    std::vector<std::string> out;
    for (const auto& s : sentDescribed())
      if (s.find("update_archive_chat") != std::string::npos) out.push_back(s);
    return out;
  }
  std::shared_ptr<ArchiveEvents> events = std::make_shared<ArchiveEvents>();
};

// ---------------------------------------------------------------- lists

TEST_F(RecentArchive, ListsKeepPinsFirstAndArchivedChatsApart) {
  storeChat(kBob, 100);
  storeChat(kCarol, 300);
  storeChat(kDan, 50, 10);           // pinned first, though oldest
  storeChat(kErin, 200, 0, true);    // archived
  storeChat(kGroup, 400, 0, true);   // archived, newest
  EXPECT_EQ(jidsOf(ChatManager::getRecentChatList()), (std::vector<std::string>{kDan, kCarol, kBob}));
  // With archived chats included, a pin still comes first and the rest are mixed by time: Dan
  // (pinned, 50), then the group at 400, Carol at 300, Erin at 200 and Bob at 100. Archived chats
  // do not form a block of their own.
  EXPECT_EQ(jidsOf(ChatManager::getRecentChatListIncludingArchived()),
            (std::vector<std::string>{kDan, kGroup, kCarol, kErin, kBob}));

  Answers archived;
  archived.call([](auto c) { ChatManager::getArchivedChatList(c); });
  EXPECT_EQ(archived.take(), (std::vector<std::string>{"during ok msg=Archived chat list fetched successfully data=-"}));
  std::vector<RecentChat> list;
  // The line from Answers shows the outcome but not the chats, so a second call fetches the list
  // itself.
  ChatManager::getArchivedChatList([&](bool, std::optional<QorError>, ResultDict r) { list = *r.data<std::vector<RecentChat>>(); });
  EXPECT_EQ(jidsOf(list), (std::vector<std::string>{kGroup, kErin}));
}

TEST_F(RecentArchive, AsynchronousListsAnswerOnTheChatQueueAlsoWhenEmpty) {
  struct Case {
    const char* name;
    bool withChats;
    bool includingArchived;
    std::vector<std::string> jids;
  };
  const Case cases[] = {
      {"no chats", false, false, {}},
      {"no chats, archived too", false, true, {}},
      {"unarchived only", true, false, {kBob}},
      {"archived included", true, true, {kErin, kBob}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Rows share one database, so chats of an earlier row would otherwise turn up in the next.
    emptyTables();
    if (c.withChats) {
      storeChat(kBob, 100);
      storeChat(kErin, 200, 0, true);
    }
    std::atomic<int> calls{0};
    bool onChatQueue = false;
    std::vector<std::string> jids;
    std::string message;
    auto completion = [&](bool ok, std::optional<QorError> error, ResultDict r) {
      ++calls;
      // Read inside the completion, since the current queue is a matter of the thread that runs
      // it.
      onChatQueue = platform::DispatchQueue::current() == &chatBackgroundQueue();
      EXPECT_TRUE(ok);
      EXPECT_FALSE(error);
      ASSERT_TRUE(r.data<std::vector<RecentChat>>());
      jids = jidsOf(*r.data<std::vector<RecentChat>>());
      message = r.message().value_or("");
    };
    if (c.includingArchived)
      ChatManager::getRecentChatListIncludingArchive(completion);
    else
      ChatManager::getRecentChatList(completion);
    // An empty block run with sync returns after the work queued before it, provided the queue
    // runs its blocks in order. That makes it the wait for the completion: without it the checks
    // would race with the captured locals, which could even be gone when the completion runs.
    chatBackgroundQueue().sync([] {});
    EXPECT_EQ(calls.load(), 1);
    EXPECT_TRUE(onChatQueue);
    EXPECT_EQ(jids, c.jids);
    EXPECT_EQ(message, "Recent chat list fetched successfully");
  }
}

TEST_F(RecentArchive, SingleChatQueries) {
  storeChat(kBob, 100);
  storeMessage(kBob, "b1", 100);
  storeMessage(kBob, "b2", 200);
  ASSERT_TRUE(ChatManager::getRechtChat(kBob));
  EXPECT_EQ(ChatManager::getRecentChatOf(kBob)->jid, kBob);
  EXPECT_FALSE(ChatManager::getRecentChatOf(kCarol)) << "a contact without a recent chat";
  // b2 has the later time, 200 against 100. A chat without messages answers with an empty string,
  // not an error.
  EXPECT_EQ(ChatManager::getLastMessageId(kBob), "b2");
  EXPECT_EQ(ChatManager::getLastMessageId(kCarol), "");

  struct Case {
    std::string jid;
    bool found;
  };
  const Case cases[] = {{kBob, true},  {kGroup, true},           {"zed@chat.example", false},
                        {"", false},   {"bob@other.example", false}, {"bob", false}};
  // Contacts are stored for these two on purpose. getContact must refuse them for the form of the
  // JID, another domain or no domain, and not merely because there is no row to find.
  storeContact("bob@other.example", "Other Bob", "");
  storeContact("bob", "No Domain", "");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.jid);
    EXPECT_EQ(ChatManager::getContact(c.jid).has_value(), c.found);
    EXPECT_EQ(ChatManager::profileDetaisFor(c.jid).has_value(), c.found);
  }
}

// ---------------------------------------------------------------- pin and mute

TEST_F(RecentArchive, PinLimitRefusesTheFifthPinButNeverAnUnpin) {
  const std::vector<std::string> chats = {kBob, kCarol, kDan, kErin, kGroup};
  for (std::size_t i = 0; i < chats.size(); ++i) storeChat(chats[i], 100.0 + static_cast<double>(i));
  // Four pins fill the limit of 4 from SetUp exactly, so the group's pin below is the first one
  // over it.
  for (std::size_t i = 0; i < 4; ++i) ChatManager::updateRecentChatPinStatus(chats[i], true);
  EXPECT_EQ(ChatManager::recentChatPinnedCount(), 4);

  ChatManager::updateRecentChatPinStatus(kGroup, true);
  // The call reports nothing back, so the stored row is the way to see the refusal.
  EXPECT_EQ(rowOf(kGroup), kGroup) << "the fifth pin is refused";
  EXPECT_EQ(ChatManager::recentChatPinnedCount(), 4);

  ChatManager::updateRecentChatPinStatus(kBob, false);
  EXPECT_EQ(rowOf(kBob), kBob) << "unpinning at the limit is allowed, the pin time cleared";
  ChatManager::updateRecentChatPinStatus(kGroup, true);
  EXPECT_EQ(rowOf(kGroup), kGroup + " pinned pin-time") << "room again";

  // Stored over the limit (the limit lowered later): unpinning still works, pinning does not.
  QorDefaults::setMaximumRecentChatPin(2);
  // Four chats are pinned now against a limit of 2. Unpinning Carol leaves three, still over the
  // limit, so Bob's pin below is refused even though a chat was just unpinned.
  ChatManager::updateRecentChatPinStatus(kCarol, false);
  EXPECT_EQ(ChatManager::recentChatPinnedCount(), 3);
  ChatManager::updateRecentChatPinStatus(kBob, true);
  EXPECT_EQ(rowOf(kBob), kBob);
}

TEST_F(RecentArchive, PinKeepsTheArchiveFlagAndNeedsARow) {
  storeChat(kErin, 100, 0, true);
  ChatManager::updateRecentChatPinStatus(kErin, true);
  EXPECT_EQ(rowOf(kErin), kErin + " pinned pin-time archived");
  ChatManager::updateRecentChatPinStatus("zed@chat.example", true);
  EXPECT_EQ(rowOf("zed@chat.example"), "<none>");
  // Erin's chat is archived and still counted, so an archived pin takes up room under the limit.
  EXPECT_EQ(ChatManager::recentChatPinnedCount(), 1) << "archived pins count";
}

TEST_F(RecentArchive, MuteIsTheContactsFlag) {
  // No recent chat is stored for Bob in this test: the flag lives on the contact row and needs
  // nothing else.
  ChatManager::updateChatMuteStatus(kBob, true);
  EXPECT_TRUE(db->object<Contact>(kBob)->isMute);
  ChatManager::updateChatMuteStatus(kBob, false);
  EXPECT_FALSE(db->object<Contact>(kBob)->isMute);
  ChatManager::updateChatMuteStatus("zed@chat.example", true);
  EXPECT_FALSE(db->object<Contact>("zed@chat.example")) << "no contact row is made";
}

// ---------------------------------------------------------------- archive with the server

TEST_F(RecentArchive, ArchiveOnTheDeviceOnlyUnpinsAndSendsNothing) {
  // Both chats start pinned, one of them archived, so the two calls change the flag in opposite
  // directions. Either change clears the pin and its time, and the JID without a row gets none.
  storeChat(kBob, 100, 5);
  storeChat(kCarol, 100, 6, true);
  ChatManager::archiveChatConversation({kBob, "zed@chat.example"});
  ChatManager::unarchiveChatConversation({kCarol});
  EXPECT_EQ(rowOf(kBob), kBob + " archived");
  EXPECT_EQ(rowOf(kCarol), kCarol);
  EXPECT_EQ(rowOf("zed@chat.example"), "<none>");
  EXPECT_TRUE(sent().empty());
}

TEST_F(RecentArchive, OnlyAChangeOfTheArchiveFlagUnpins) {
  storeChat(kBob, 100, 5);
  // The requested state is the one the chat already has. Unpinning hangs on a change of the flag,
  // not on the call, so the pin and its time survive.
  ChatManager::archiveChats({kBob}, false);
  EXPECT_EQ(rowOf(kBob), kBob + " pinned pin-time") << "unarchiving a chat that is not archived keeps its pin";
  ChatManager::archiveChats({kBob}, true);
  EXPECT_EQ(rowOf(kBob), kBob + " archived") << "archiving unpins";
  ChatManager::archiveChats({kBob}, false);
  EXPECT_EQ(rowOf(kBob), kBob);

  // Sending to a pinned chat unarchives it on the way (archived chats not kept): the pin stays.
  storeChat(kCarol, 100, 7);
  goOnline();
  QorDefaults::setIsArchivedChatEnabled(false);
  // The same rule through another entry point: Carol's chat is not archived, so asking to
  // unarchive it changes nothing on the row.
  ChatManager::updateChatsArchiveStatus({kCarol}, false);
  EXPECT_EQ(rowOf(kCarol), kCarol + " pinned pin-time");
}

TEST_F(RecentArchive, UpdateArchiveUnArchiveChatNeedsTheStream) {
  storeChat(kBob, 100, 5);
  // Without a stream the refusal comes during the call, before the row or the queue is touched, so
  // a caller that sees it has nothing to undo.
  answers.call([](auto c) { ChatManager::updateArchiveUnArchiveChat({kBob}, true, c); });
  EXPECT_EQ(answers.take(), (std::vector<std::string>{"during fail - msg=Not connected to xmpp server data=-"}));
  EXPECT_EQ(rowOf(kBob), kBob + " pinned pin-time") << "nothing changes";
  EXPECT_EQ(queuedCount(), 0u) << "nothing is queued";

  goOnline();
  answers.call([](auto c) { ChatManager::updateArchiveUnArchiveChat({kBob, "zed@chat.example"}, true, c); });
  EXPECT_EQ(answers.take(), (std::vector<std::string>{"during ok msg=- data=-"}));
  EXPECT_EQ(rowOf(kBob), kBob + " archived");
  EXPECT_EQ(archiveIQs(),
            canon(std::vector<std::string>{"iq query " + kUA + " archive_status=1 status=update_archive_chat to_user=" + kBob,
                   "iq query " + kUA + " archive_status=1 status=update_archive_chat to_user=zed@chat.example"}))
      << "one IQ per JID, a JID without a recent chat too";
  // The completion reported success during the call and nothing waits for the server, so its ok
  // means the requests went out and not that the server accepted them.
  EXPECT_EQ(world->manager->pendingCallbackCount(), 0u) << "answers not awaited";

  answers.call([](auto c) { ChatManager::updateArchiveUnArchiveChat({kBob}, false, c); });
  EXPECT_EQ(rowOf(kBob), kBob);
  // Runs what is still queued before the check; without it a delegate call on its way would be
  // missed and the list would look empty too early.
  pump();
  EXPECT_TRUE(events->take().empty()) << "the archive delegate is not called";
}

TEST_F(RecentArchive, ArchivedChatsFromTheServerAreStoredAndTheFetchMarked) {
  storeChat(kBob, 100, 5);  // known, pinned
  goOnline();
  std::atomic<int> calls{0};
  ChatManager::getArchivedChatsFromServer([&](bool ok, std::optional<QorError>, ResultDict r) {
    ++calls;
    EXPECT_TRUE(ok);
    EXPECT_TRUE(r.data<std::vector<std::string>>());
  });
  const auto request = sent();
  ASSERT_EQ(request.size(), 1u);
  EXPECT_EQ(describe(request[0]), canon("iq query " + kUA + " status=all_archived_chats"));
  EXPECT_FALSE(QorDefaults::isArchivedChatsFetched()) << "set only by the answer";
  answer(request[0], "result",
         "<query xmlns='" + kUA + "' type='all_archived_chats'><archived_chats><chat chat_type='chat'>bob</chat>"
         "<chat chat_type='chat'>zed</chat><chat chat_type='normal'>crew</chat></archived_chats></query>");
  EXPECT_EQ(calls.load(), 1);
  EXPECT_TRUE(QorDefaults::isArchivedChatsFetched());
  EXPECT_EQ(rowOf(kBob), kBob + " archived") << "a known chat is archived and unpinned";
  EXPECT_EQ(rowOf("zed@chat.example"), "zed@chat.example archived") << "an unknown user";
  EXPECT_EQ(rowOf("crew@mix.chat.example"), "crew@mix.chat.example archived") << "an unknown group";
  const auto zed = db->object<Contact>("zed@chat.example");
  ASSERT_TRUE(zed) << "a placeholder contact";
  EXPECT_EQ(zed->activeType, "unknown");
  EXPECT_EQ(messagesOf(kBob), (std::vector<std::string>{})) << "a known chat gets no placeholder message";
  // An unknown chat needs something to hang its recent row on: one message with empty text, whose
  // id is the row's lastMessage. It must not count as unread, or the archived chat would show a
  // new message that does not exist.
  ASSERT_EQ(messagesOf("zed@chat.example").size(), 1u) << "one empty message makes the recent row";
  EXPECT_EQ(db->object<Recent>("zed@chat.example")->lastMessage, messagesOf("zed@chat.example")[0]);
  EXPECT_EQ(db->object<Message>(messagesOf("zed@chat.example")[0])->textContent, "");
  EXPECT_EQ(db->object<Recent>("zed@chat.example")->unreadCount, 0);
}

TEST_F(RecentArchive, ArchivedChatsFetchFailures) {
  // Not logged in: the XMPP layer fails the request at once; the flag stays for the next login.
  answers.call([](auto c) { ChatManager::getArchivedChatsFromServer(c); });
  EXPECT_EQ(answers.take(), (std::vector<std::string>{"during fail 800 msg=Internet Not Available data=-"}));
  EXPECT_FALSE(QorDefaults::isArchivedChatsFetched());

  // The server refuses: that is an answer, so the fetch counts as done.
  goOnline();
  answers.call([](auto c) { ChatManager::getArchivedChatsFromServer(c); });
  // at(0) throws when no request went out, so a missing request fails here and not in a later
  // check.
  answer(sent().at(0), "error");
  EXPECT_EQ(answers.take(), (std::vector<std::string>{"later fail 801 msg=IQ Failure response data=-"}));
  // Success of the fetch and the fetched flag are separate things: the caller is told of a failure
  // with 801, yet the flag is set because the server did respond. The 800 above came without any
  // response and left it false.
  EXPECT_TRUE(QorDefaults::isArchivedChatsFetched());

  // An answer without a list stores nothing and still marks the fetch.
  QorDefaults::setIsArchivedChatsFetched(false);
  // The flag was put back to false just before; otherwise the check below would pass on the value
  // the refusal left behind.
  answers.call([](auto c) { ChatManager::getArchivedChatsFromServer(c); });
  answer(sent().at(0), "result", "<query xmlns='" + kUA + "' type='all_archived_chats'/>");
  EXPECT_EQ(answers.take().size(), 1u);
  EXPECT_TRUE(QorDefaults::isArchivedChatsFetched());
  EXPECT_TRUE(db->objects<Recent>().empty());
}

TEST_F(RecentArchive, SaveArchivedChatDropsWhatIsNoJidOfThisServer) {
  // What the server's list names when no JID could be made of an entry, or a JID of another
  // server: dropped, no stray chat.
  ChatManager::saveArchivedChat("");
  ChatManager::saveArchivedChat("bob@other.example");
  EXPECT_TRUE(db->objects<Recent>().empty());
  // Messages are checked as well as recent chats, because an unknown chat is normally stored
  // together with a placeholder message.
  EXPECT_TRUE(db->objects<Message>().empty());
  // A group the roster does not know yet is stored with the message's own contact.
  ChatManager::saveArchivedChat(kGroup);
  EXPECT_EQ(rowOf(kGroup), kGroup + " archived");
}

TEST_F(RecentArchive, FetchedGroupsAskForTheArchivedChatsUntilTheServerAnswered) {
  goOnline();
  // An empty list of groups is enough to set off the request; what counts is that the fetch of the
  // groups is done.
  chat->didFetchGroups({});
  const auto request = sent();
  ASSERT_EQ(request.size(), 1u);
  EXPECT_EQ(describe(request[0]), canon("iq query " + kUA + " status=all_archived_chats"));
  answer(request[0], "result",
         "<query xmlns='" + kUA + "' type='all_archived_chats'><archived_chats><chat chat_type='chat'>zed</chat>"
         "</archived_chats></query>");
  EXPECT_EQ(rowOf("zed@chat.example"), "zed@chat.example archived");
  sent();  // the placeholder contact's profile request
  chat->didFetchGroups({});
  EXPECT_TRUE(sent().empty()) << "fetched once";
  chat->didCreateGroup(kGroup);
  EXPECT_TRUE(sent().empty());
}

// ---------------------------------------------------------------- the archive setting

TEST_F(RecentArchive, ArchiveSettingRequests) {
  struct Case {
    const char* name;
    bool stored;
    bool requested;
    std::string serverAnswer;  // "result", "error", or "" for no stream
    std::string line;
    bool storedAfter;
  };
  // The data in the answer is the setting in force afterwards, not the one asked for. Turning off
  // a setting that is on gives data=0 when the server agrees, but data=1 when it refuses or there
  // is no stream, so a switch in a user interface can be set straight from it.
  const Case cases[] = {
      {"turned off", true, false, "result", "later ok msg=- data=0", false},
      {"turned on", false, true, "result", "later ok msg=- data=1", true},
      {"refused: the stored setting stays", true, false, "error", "later fail 801 msg=- data=1", true},
      {"refused the other way", false, true, "error", "later fail 801 msg=- data=0", false},
      {"no stream: nothing changes", true, false, "", "during fail 800 msg=- data=1", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Closing first keeps an earlier row's stream from serving the row that wants none; the others
    // open their own.
    closeStream();
    if (!c.serverAnswer.empty()) goOnline();
    QorDefaults::setIsArchivedChatEnabled(c.stored);
    std::vector<std::string> lines;
    // True while the call runs and cleared right after it, so the line can tell an answer given
    // during the call from one that waits for the server.
    bool inCall = true;
    ChatManager::enableDisableArchivedSettings(c.requested, [&](bool ok, std::optional<QorError> e, ResultDict r) {
      const auto* data = r.data<bool>();
      // A failure has to bring an error, since its code is read without a check. The message is
      // shown for a success alone, so a failed row reads "-" whatever its message is; "?" would
      // mean that the bool is missing.
      lines.push_back(std::string(inCall ? "during " : "later ") + (ok ? "ok" : "fail " + std::to_string(e->code())) +
                      " msg=" + (r.message() && ok ? *r.message() : "-") + " data=" + (data ? (*data ? "1" : "0") : "?"));
    });
    inCall = false;
    if (!c.serverAnswer.empty()) {
      const auto request = sent();
      ASSERT_EQ(request.size(), 1u);
      EXPECT_EQ(describe(request[0]), canon("iq query " + kUA + " archive=" + (c.requested ? "1" : "0") +
                                            " status=user_settings"));
      answer(request[0], c.serverAnswer,
             c.serverAnswer == "result" ? "<query xmlns='" + kUA + "' type='user_settings'><user_settings>" +
                                              (c.requested ? "1" : "0") + "</user_settings></query>"
                                        : "");
    }
    // Comparing the whole list also catches a completion that ran twice or not at all.
    EXPECT_EQ(lines, (std::vector<std::string>{c.line}));
    EXPECT_EQ(ChatManager::isArchivedSettingsEnabled(), c.storedAfter);
  }
}

TEST_F(RecentArchive, ArchiveSettingFromTheServer) {
  goOnline();
  // Starts as true so that the server's 0 makes a visible change.
  QorDefaults::setIsArchivedChatEnabled(true);
  ChatManager::getArchivedSettingsStatusFromServer();
  const auto request = sent();
  ASSERT_EQ(request.size(), 1u);
  EXPECT_EQ(describe(request[0]), canon("iq query " + kUA + " status=user_settings"));
  answer(request[0], "result", "<query xmlns='" + kUA + "' type='user_settings'><user_settings>0</user_settings></query>");
  EXPECT_FALSE(QorDefaults::isArchivedChatEnabled());

  // The handler the work after login shares: a bool is stored whatever the success flag.
  storeArchiveSettingAnswer(false, QorError::xmpp_server_error("IQ Failure response", 801), ResultDict().setData(true));
  EXPECT_TRUE(QorDefaults::isArchivedChatEnabled());
  // None of these payloads holds a bool: one is empty, one holds the text "0" and one a 64-bit 0.
  // They come with the success flag set while the stored setting is true, so a loose conversion to
  // false would show at once.
  for (const ResultDict& ignored : {ResultDict(), ResultDict().setData(std::string("0")),
                                    ResultDict().setData(std::int64_t{0})}) {
    storeArchiveSettingAnswer(true, std::nullopt, ignored);
    EXPECT_TRUE(QorDefaults::isArchivedChatEnabled());
  }
  // Not logged in: nothing is stored, nothing waits.
  closeStream();
  ChatManager::getArchivedSettingsStatusFromServer();
  EXPECT_TRUE(QorDefaults::isArchivedChatEnabled());
  // A request left waiting could store its answer much later, over a setting changed in the
  // meantime.
  EXPECT_EQ(world->manager->pendingCallbackCount(), 0u);
}

// ---------------------------------------------------------------- replay and other devices

TEST_F(RecentArchive, QueuedUnarchiveReplaysOnlyOnAUsableStream) {
  storeChat(kBob, 100, 5, true);
  const auto action = queue().queueNewAction(OfflineActionType::unarchiveChats, kBob, ChatType::singleChat, true,
                                             false, "");
  // Both levels are optional, the action and its id, and both are read right below.
  ASSERT_TRUE(action && action->actionId);
  const std::string id = *action->actionId;
  // There is no stream yet, so the replay must leave the row, the queue and the delegate alone;
  // the action is then still there for a later try.
  ChatManager::unarchiveChatForOfflineAction(kBob, id);
  EXPECT_EQ(rowOf(kBob), kBob + " pinned pin-time archived");
  EXPECT_EQ(queuedCount(), 1u) << "the action stays";
  EXPECT_TRUE(events->take().empty());

  goOnline();
  ChatManager::unarchiveChatForOfflineAction(kBob, id);
  // The row changes before the server has answered. The flag goes from archived to not archived,
  // so the pin goes with it.
  EXPECT_EQ(rowOf(kBob), kBob);
  const auto requests = sent();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(describe(requests[0]), canon("iq query " + kUA + " archive_status=0 status=update_archive_chat to_user=" + kBob));
  // The delegate is called from the inbound queue and not within the replay, so that work has to
  // run before the lines are taken.
  pump();
  EXPECT_EQ(events->take(), (std::vector<std::string>{"chat " + kBob + " 0 (inbound queue)"}))
      << "on the inbound queue, as the delegate's header says";
  EXPECT_EQ(queuedCount(), 1u) << "until the server accepted";
  answer(requests[0], "error");
  EXPECT_EQ(queuedCount(), 1u) << "a refusal leaves it for the next login";
  // The row is already unarchived from the first replay, but the request has to go out again: the
  // action in the queue, not the state of the row, says that the server still has to be told. The
  // accepted answer is what removes it.
  ChatManager::unarchiveChatForOfflineAction(kBob, id);
  answer(sent().at(0), "result");
  EXPECT_EQ(queuedCount(), 0u);
}

TEST_F(RecentArchive, ArchiveEventsOfAnotherDeviceReachTheHostOnTheInboundQueue) {
  storeChat(kBob, 100, 5);
  goOnline();
  const std::string server = "from='chat.example' to='" + qortest::kMe + "/Mobile-1'";
  // The pushed change names the chat by its full JID in to_user, unlike the short names in the
  // list of archived chats. Bob's chat starts pinned, so a change from elsewhere unpins it just as
  // a local one does.
  world->stream->deliver("<message xmlns='jabber:client' " + server + "><archive xmlns='" + kUA +
                         "' type='update_archive_chat' to_user='" + kBob + "' archive_status='1'/></message>");
  pump();
  EXPECT_EQ(rowOf(kBob), kBob + " archived");
  // Set to true first, so that the pushed archive='0' has something to change.
  QorDefaults::setIsArchivedChatEnabled(true);
  world->stream->deliver("<message xmlns='jabber:client' " + server + "><user_settings xmlns='" + kUA +
                         "' type='user_settings' archive='0'/></message>");
  pump();
  EXPECT_FALSE(QorDefaults::isArchivedChatEnabled());
  EXPECT_EQ(events->take(), (std::vector<std::string>{"chat " + kBob + " 1 (inbound queue)", "setting 0 (inbound queue)"}));
  // The change came from the server, so sending an IQ for it would report it back to where it came
  // from.
  EXPECT_TRUE(sent().empty()) << "no IQ back";

  // Without a host delegate the change is still applied.
  chat->setArchiveEventsDelegate(nullptr);
  world->stream->deliver("<message xmlns='jabber:client' " + server + "><archive xmlns='" + kUA +
                         "' type='update_archive_chat' to_user='" + kBob + "' archive_status='0'/></message>");
  pump();
  // Bob's chat was archived by the first message, so an empty suffix here shows that the second
  // one was applied.
  EXPECT_EQ(rowOf(kBob), kBob);
}

}  // namespace
