// The account operations: the register checks, each branch of the register and logout answers
// driven with a prepared answer, the last-seen and register-update requests on the stream, and
// the logout the server forces.
#include <filesystem>
#include <fstream>

#include "chat/account_answers.h"
#include "chat_ops_fixture.h"
#include "platform/application.h"
#include "platform/notification_center.h"
#include "quorvane/any_value.h"
#include "quorvane/qor_defaults.h"
#include "quorvane/qor_utils_files.h"

namespace {
using namespace quorvane;
using qortest::ChatOpsTest;
using qortest::kBob;
using qortest::kMe;
namespace fs = std::filesystem;

// Each answer as it came: when, the outcome, and its dictionary.
struct Reply {
  // True when the completion ran before the tested call had returned, which tells a direct answer
  // from a queued one.
  bool during = false;
  bool ok = false;
  // summary() reads it only on failure and prints -1 when it is absent. An error sent along with
  // ok does not show there.
  std::optional<QorError> error;
  ResultDict dict;
  // Puts an answer on one line for comparison, such as "later fail 807 msg=refused"; a dictionary
  // without a message gives "msg=-".
  std::string summary() const {
    return std::string(during ? "during " : "later ") + (ok ? "ok" : "fail " + std::to_string(error ? error->code() : -1)) +
           " msg=" + dict.message().value_or("-");
  }
};

// Collects what completions report, from whatever thread they run on. A test hands completion() to
// an operation, lets the queues run, then reads the list with take() or summaries(), both of which
// empty it.
class Replies {
 public:
  // The returned function keeps a bare pointer to this object, so the Replies must outlive the
  // operation it is handed to. It adds an entry on each run, so an operation that answers twice is
  // seen as two replies.
  QorCompletion completion() {
    return [this](bool ok, std::optional<QorError> e, ResultDict d) {
      std::lock_guard lock(mutex_);
      // inCall_ is read when the answer arrives, not when the completion is made; that is what
      // makes "during" and "later" differ.
      list_.push_back({inCall_, ok, std::move(e), std::move(d)});
    };
  }
  // The mark covers the time of fn, not its thread: an answer from another thread while fn is
  // still running also counts as "during".
  template <class Fn>
  void call(Fn&& fn) {
    inCall_ = true;
    fn(completion());
    inCall_ = false;
  }
  // The list is swapped for an empty one under the lock, so an answer arriving meanwhile lands
  // either in this result or in the next one.
  std::vector<Reply> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(list_, {});
  }
  // Goes through take(), so a second call straight after it gives an empty list. Read once and
  // compare the whole vector.
  std::vector<std::string> summaries() {
    std::vector<std::string> out;
    for (const auto& r : take()) out.push_back(r.summary());
    return out;
  }

 private:
  // Atomic because call() sets it without the mutex while a completion on another thread may read
  // it.
  std::atomic<bool> inCall_{false};
  std::mutex mutex_;
  std::vector<Reply> list_;
};

// Base for the account tests. It starts each test with a REST address that passes the register
// checks, and counts database wipes by listening for their notification instead of looking into
// the tables.
class AccountTest : public ChatOpsTest {
 protected:
  void SetUp() override {
    ChatOpsTest::SetUp();
    QorDefaults::setBaseURL("https://rest.chat.example/");
    // The observer captures this fixture, so TearDown has to remove it by its token before the
    // fixture is gone; otherwise a later notification would write into freed memory.
    cleared = platform::NotificationCenter::defaultCenter().addObserver(
        "LocalDBCleared", [this](const platform::Notification&) { ++wipes; });
  }
  void TearDown() override {
    platform::NotificationCenter::defaultCenter().removeObserver(cleared);
    chat->setLogoutDelegate(nullptr);
    ChatOpsTest::TearDown();
  }
  // Lets the queued answers run (the main queue and the stream's queue).
  void drain() {
    pump();
    settle();
  }
  std::size_t messageCount() { return db->objects<Message>().size(); }

  Replies replies;
  // Counts the "LocalDBCleared" notifications. A test that loops over cases sets it back to 0 for
  // each case.
  int wipes = 0;
  platform::ObserverToken cleared = 0;
};

// ---- registration ----

TEST_F(AccountTest, RegisterChecksAnswerOnTheCallersThreadInOrder) {
  struct Case {
    bool online;
    std::string id;
    std::string baseURL;
    std::string answer;
  };
  // The address that passes. Rows using it fail for the network or the identifier, so the answer
  // cannot come from the address check.
  const std::string ok = "https://rest.chat.example/";
  const std::string domain = std::string("msg=") + QorConstants::ErrorMessage::domainUrlValidation;
  // Rows that break several rules at once fix the order of the checks: offline comes before an
  // empty identifier, and the identifier before the address. {true, "a b", ""} has a bad
  // identifier and no address, yet gets the whitespace message. A space gives that message, while
  // a tab or newline gives the one about special characters.
  const std::vector<Case> cases = {
      {false, "", ok, "during fail 800 msg=Internet Not Available"},  // offline before anything
      {false, "a b", "", "during fail 800 msg=Internet Not Available"},
      {true, "", "", "during fail 803 msg=User identifier is empty, Please pass valid user identifier"},
      {true, "a b", "", "during fail 799 msg=User identifier should not contain the whitespaces"},
      {true, " alice", ok, "during fail 799 msg=User identifier should not contain the whitespaces"},
      {true, "a-b", ok, "during fail 799 msg=User identifier should not contain the special characters"},
      {true, "a_b", ok, "during fail 799 msg=User identifier should not contain the special characters"},
      {true, "caf\xC3\xA9", ok, "during fail 799 msg=User identifier should not contain the special characters"},
      {true, "a\nb\nc", ok, "during fail 799 msg=User identifier should not contain the special characters"},
      {true, "alice\t", ok, "during fail 799 msg=User identifier should not contain the special characters"},
      {true, "alice", "", "during fail 799 " + domain},
      {true, "alice", "https://rest.chat.example", "during fail 799 " + domain},
      {true, "alice", "http://rest.chat.example/", "during fail 799 " + domain},
      {true, "alice", "ftp://rest.chat.example/", "during fail 799 " + domain},
      {true, "alice", "httpsrest/", "during fail 799 " + domain},
  };
  // Keeps a row that switches the network on from also starting a chat connection.
  ChatManager::setIsConnectionSuspended(true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id + " | " + c.baseURL);
    setNetwork(c.online);
    QorDefaults::setBaseURL(c.baseURL);
    replies.call([&](QorCompletion done) {
      ChatManager::registerApiService(c.id, "device", "voip", false, false, std::nullopt, std::nullopt, std::nullopt,
                                      std::move(done));
    });
    // Comparing the whole list also proves that there was exactly one answer, and that it came
    // before registerApiService returned.
    EXPECT_EQ(replies.summaries(), std::vector<std::string>{c.answer});
  }
}

TEST_F(AccountTest, APassingRegistrationGoesToTheRestServer) {
  // Nobody listens there: the REST client's failure comes back later, on the main queue.
  const auto port = qortest::freeLoopbackPort();
  QorDefaults::setBaseURL("http://127.0.0.1:" + std::to_string(port) + "/");
  ChatManager::setIsConnectionSuspended(true);
  setNetwork(true);
  replies.call([&](QorCompletion done) {
    ChatManager::registerApiService("Alice42", "device", "voip", false, false, std::nullopt, std::nullopt, std::nullopt,
                                    std::move(done));
  });
  std::vector<Reply> got;
  // The refused connection takes an unknown time, so the test polls. settle() runs the queued
  // answers in each round, and replies from earlier rounds are kept in got.
  ASSERT_TRUE(qortest::waitUntil([&] {
    settle();
    auto more = replies.take();
    got.insert(got.end(), more.begin(), more.end());
    return !got.empty();
  }));
  ASSERT_EQ(got.size(), 1u);
  // A failed check would have answered during the call. A later failure shows that the checks were
  // passed and the request was tried.
  EXPECT_FALSE(got[0].during);
  EXPECT_FALSE(got[0].ok);
  // The identifier was given as "Alice42"; the stored name is compared in lower case. The failed
  // attempt must not leave that user logged in.
  EXPECT_FALSE(QorDefaults::isLoggedIn() && QorDefaults::myXmppUsername() == "alice42");
}

// Hands registerAnswered a prepared answer, so the steps after a registration run without a
// server. A test calls storedByTheRestClient() first, because those steps work on the stored
// account and not on values in the answer.
class RegisterAnswerTest : public AccountTest {
 protected:
  // What the REST client leaves stored before it answers: the account of "me".
  void storedByTheRestClient() {
    QorDefaults::setMyXmppUsername("me");
    QorDefaults::setMyXmppPassword("secret");
    QorDefaults::setXmppDomain(qortest::kDomain);
    QorDefaults::setXmppPort(5222);
  }
  // Returns the one reply to a prepared answer, and fails the test if the reply came before the
  // queues ran or if there was not exactly one. With ok=false the error passed in carries code
  // 807.
  Reply answer(ResultDict dict, bool ok = true) {
    accountanswers::registerAnswered(replies.completion(), ok,
                                     ok ? std::nullopt : std::optional<QorError>(QorError::unexpected("refused", 807)),
                                     std::move(dict));
    EXPECT_TRUE(replies.take().empty());  // only on the main queue
    settle();
    auto got = replies.take();
    EXPECT_EQ(got.size(), 1u);
    // front() on an empty list is undefined, so a missing reply becomes a default one. It reads
    // "later fail -1 msg=-" and fails the caller's comparison instead of crashing the run.
    return got.empty() ? Reply{} : got.front();
  }
  // A "QorMedia" folder with a file, and a link in it to a folder outside with a file of its own.
  fs::path mediaWithOutsideLink() {
    const auto base = *QorUtils::getGroupContainerIDPath();
    fs::create_directories(base / "QorMedia" / "Image");
    std::ofstream(base / "QorMedia" / "Image" / "a.jpg") << "x";
    const auto outside = tmp.path() / "outside";
    fs::create_directories(outside);
    std::ofstream(outside / "keep.txt") << "keep";
    // A delete that went through this link would take keep.txt with it; one that removes just the
    // link leaves the file, and the wipe test looks for exactly that.
    fs::create_directory_symlink(outside, base / "QorMedia" / "link");
    return outside;
  }
};

TEST_F(RegisterAnswerTest, TheSameUserKeepsItsData) {
  storedByTheRestClient();
  // kMe is the jid that the stored name "me" and the domain make up, so the answer is treated as a
  // return of the same user.
  QorDefaults::setLastLoginJid(kMe);
  QorDefaults::setMyName("Me Myself");
  storeMessage(kBob, "m1", 1000);
  const auto r = answer(ResultDict().setMessage("Registered successfully"));
  EXPECT_EQ(r.summary(), "later ok msg=Registered successfully");
  // Asserted before the dereference below. The key has to be there with the value false; a missing
  // key would be a different result.
  ASSERT_TRUE(r.dict.get<bool>("newLogin"));
  EXPECT_FALSE(*r.dict.get<bool>("newLogin"));
  EXPECT_EQ(messageCount(), 1u);
  EXPECT_EQ(wipes, 0);
  EXPECT_EQ(QorDefaults::myName(), "Me Myself");
  EXPECT_TRUE(QorDefaults::isLoggedIn());
  // The answer has no "config" entry, so the call servers are left alone.
  EXPECT_EQ(seamCalls.count("CallManager.connectCallServers"), 0);
}

TEST_F(RegisterAnswerTest, AnotherUserWipesTheDeviceButFollowsNoLink) {
  storedByTheRestClient();
  // Differs from the stored account's jid, and this difference alone turns the same successful
  // answer into a new login with a wipe.
  QorDefaults::setLastLoginJid("previous@chat.example");
  QorDefaults::setMyName("Previous");
  // A setting of the previous user with a value other than the default, so the check below can
  // tell that the wipe reset it.
  QorDefaults::setIsTranlationEnabled(true);
  storeMessage(kBob, "m1", 1000);
  const auto outside = mediaWithOutsideLink();
  const auto r = answer(ResultDict().setMessage("Registered successfully"));
  EXPECT_EQ(r.summary(), "later ok msg=Registered successfully");
  ASSERT_TRUE(r.dict.get<bool>("newLogin"));
  EXPECT_TRUE(*r.dict.get<bool>("newLogin"));
  EXPECT_EQ(messageCount(), 0u);
  EXPECT_EQ(wipes, 1);
  EXPECT_EQ(QorDefaults::myName(), "");
  EXPECT_FALSE(QorDefaults::isTranlationEnabled());
  EXPECT_FALSE(fs::exists(*QorUtils::getGroupContainerIDPath() / "QorMedia"));
  // The "QorMedia" folder is gone, but what its link pointed to is still there.
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));
  // initialize ran with the stored account
  EXPECT_EQ(QorDefaults::lastLoginJid(), kMe);
  EXPECT_EQ(QorDefaults::myJid(), kMe);
  EXPECT_TRUE(QorDefaults::isLoggedIn());
  EXPECT_FALSE(QorDefaults::myXmppResource().empty());
}

// The type of the "config" value decides, not just its presence: a dictionary connects the call
// servers once, while the text "{}" under the same key does nothing. The registration succeeds in
// all three cases.
TEST_F(RegisterAnswerTest, AConfigDictionaryConnectsTheCallServers) {
  struct Case {
    std::string name;
    ResultDict dict;
    int calls;
  };
  const std::vector<Case> cases = {
      {"dictionary", ResultDict().set("config", AnyDict{{"xmppDomain", std::string("chat.example")}}), 1},
      {"text", ResultDict().set("config", std::string("{}")), 0},
      {"absent", ResultDict(), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    storedByTheRestClient();
    // Keeps each case on the same-user path, so no wipe mixes into the count.
    QorDefaults::setLastLoginJid(kMe);
    // The counter runs on across the cases, so each one is judged by the difference.
    const int before = seamCalls.count("CallManager.connectCallServers");
    EXPECT_TRUE(answer(c.dict).ok);
    EXPECT_EQ(seamCalls.count("CallManager.connectCallServers") - before, c.calls);
  }
}

TEST_F(RegisterAnswerTest, AnInitializeErrorIsReportedAndTheRegistrationStays) {
  storedByTheRestClient();
  QorDefaults::setMyXmppPassword("");  // initialize refuses an empty secret
  QorDefaults::setLastLoginJid(kMe);
  const auto r = answer(ResultDict().setMessage("Registered successfully"));
  EXPECT_FALSE(r.ok);
  ASSERT_TRUE(r.error);
  // The code belongs to the refused initialize, as the registration itself was passed in as ok.
  EXPECT_EQ(r.error->code(), 803);
  // The dictionary of the successful registration goes along with the error, so the caller sees
  // both: the server accepted the user and the start on the device failed.
  EXPECT_EQ(r.dict.message(), "Registered successfully");
  ASSERT_TRUE(r.dict.get<bool>("newLogin"));
  EXPECT_EQ(QorDefaults::myXmppUsername(), "me");
}

TEST_F(RegisterAnswerTest, AFailureIsHandedOnAndChangesNothing) {
  storedByTheRestClient();
  // Another last user would cause a wipe if the answer were ok. The stored message surviving shows
  // that a failure is handed on before that comparison has any effect.
  QorDefaults::setLastLoginJid("previous@chat.example");
  QorDefaults::setIsLoggedIn(false);
  storeMessage(kBob, "m1", 1000);
  const auto r = answer(ResultDict().setMessage("refused"), false);
  EXPECT_EQ(r.summary(), "later fail 807 msg=refused");
  // The key is absent, not false: after a failure nothing is said about whether the login would
  // have been new.
  EXPECT_FALSE(r.dict.contains("newLogin"));
  EXPECT_EQ(messageCount(), 1u);
  EXPECT_FALSE(QorDefaults::isLoggedIn());
}

// ---- one-time password, metadata ----

TEST_F(AccountTest, OneTimePasswordChecks) {
  ChatManager::setIsConnectionSuspended(true);
  setNetwork(true);
  replies.call([](QorCompletion done) { ChatManager::requestOTPApiService("", std::move(done)); });
  setNetwork(false);
  // The same empty number while offline still gets 798, so here the input is checked before the
  // network. registerApiService does it the other way round and reports 800 first.
  replies.call([](QorCompletion done) { ChatManager::requestOTPApiService("", std::move(done)); });
  replies.call([](QorCompletion done) { ChatManager::requestOTPApiService("+15550100", std::move(done)); });
  EXPECT_EQ(replies.summaries(), (std::vector<std::string>{"during fail 798 msg=Please provide all details",
                                                           "during fail 798 msg=Please provide all details",
                                                           "during fail 800 msg=Internet Not Available"}));
}

// ---- last seen and register update ----

TEST_F(AccountTest, HideLastSeenStoresOnlyWhatTheServerConfirmed) {
  replies.call([](QorCompletion done) { ChatManager::enableDisableHideLastSeen(true, std::move(done)); });
  ChatManager::setIsConnectionSuspended(true);  // nothing connects on its own
  setNetwork(true);                             // online, stream not ready
  replies.call([](QorCompletion done) { ChatManager::enableDisableHideLastSeen(true, std::move(done)); });
  // A missing network and a stream that is not ready give the same code and message, so a caller
  // cannot tell them apart.
  EXPECT_EQ(replies.summaries(), (std::vector<std::string>{"during fail 800 msg=Internet Not Available",
                                                           "during fail 800 msg=Internet Not Available"}));
  goOnline();
  // Starts from the opposite value, so the true seen further down can only come from the confirmed
  // request.
  QorDefaults::setHideLastSeen(false);
  // completion() is used without call() here, because the reply waits for the stanza that answer()
  // feeds in below and so has to be a later one.
  ChatManager::enableDisableHideLastSeen(true, replies.completion());
  auto req = sent();
  ASSERT_EQ(req.size(), 1u);
  EXPECT_EQ(canon(describe(req[0])), canon("iq query jabber:iq:user_activities mode=1 status=hide_lastseen"));
  answer(req[0], "result");
  EXPECT_EQ(replies.summaries(), std::vector<std::string>{"later ok msg=Last seen hide successfully"});
  // True after hiding: this getter reports the hide setting, not whether others can see the
  // last-seen time.
  EXPECT_TRUE(ChatManager::isLastSeenEnabled());
  // a refused change keeps the confirmed setting
  ChatManager::enableDisableHideLastSeen(false, replies.completion());
  req = sent();
  ASSERT_EQ(req.size(), 1u);
  // The flag travels as the mode, 1 for hiding and 0 for showing again; the status text is the
  // same for both.
  EXPECT_EQ(canon(describe(req[0])), canon("iq query jabber:iq:user_activities mode=0 status=hide_lastseen"));
  answer(req[0], "error");
  EXPECT_EQ(replies.summaries(), std::vector<std::string>{"later fail 801 msg=IQ Failure response"});
  EXPECT_TRUE(ChatManager::isLastSeenEnabled());
}

TEST_F(AccountTest, LastSeenOfAnotherDomainSendsNothing) {
  goOnline();
  // An empty jid and one without a domain are refused just like one from another domain.
  for (const std::string jid : {"bob@other.example", "", "bob"}) {
    replies.call([&](QorCompletion done) { ChatManager::getUserLastSeen(jid, std::move(done)); });
    EXPECT_EQ(replies.summaries(), std::vector<std::string>{"during fail 799 msg=Invalid Jid"}) << jid;
  }
  // Checked once after the loop, so it covers all three refused jids.
  EXPECT_TRUE(sent().empty());
  ChatManager::getUserLastSeen(kBob, replies.completion());
  const auto req = sent();
  ASSERT_EQ(req.size(), 1u);
  EXPECT_EQ(describe(req[0]), "iq query jabber:iq:last");
  // The reply comes from Bob's jid, since the question was about his last activity and not about
  // the server's.
  answer(req[0], "result", "<query xmlns='jabber:iq:last' seconds='42'/>", kBob);
  const auto got = replies.take();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].summary(), "later ok msg=User Lastseen successfully");
  ASSERT_TRUE(got[0].dict.data<std::string>());
  // The seconds are handed on as the attribute's text, so a reader asking for a number type has to
  // convert them first.
  EXPECT_EQ(*got[0].dict.data<std::string>(), "42");
}

TEST_F(AccountTest, RegisterUpdateGoesOutOnlyWhenReady) {
  ChatManager::setIsConnectionSuspended(true);
  setNetwork(true);
  replies.call([](QorCompletion done) { ChatManager::sendRegisterUpdate(std::move(done)); });
  // The network is on, but the stream is not ready yet, and that alone stops the request. Nothing
  // is kept back for later: after goOnline() just the second request is sent.
  EXPECT_EQ(replies.summaries(), std::vector<std::string>{"during fail 800 msg=Internet Not Available"});
  goOnline();
  ChatManager::sendRegisterUpdate(replies.completion());
  const auto req = sent();
  ASSERT_EQ(req.size(), 1u);
  // The update is addressed to the user's own jid, so that is the one to expect in to_user.
  EXPECT_EQ(canon(describe(req[0])),
            canon("iq query jabber:iq:user_activities status=register_update to_user=" + kMe));
  answer(req[0], "result");
  // Success brings no message, unlike the last-seen operations, so "msg=-" is the full expected
  // text.
  EXPECT_EQ(replies.summaries(), std::vector<std::string>{"later ok msg=-"});
}

// ---- logout ----

TEST_F(AccountTest, LogoutAnswer) {
  struct Case {
    bool ok;
    bool chatHistory;
    std::size_t messagesLeft;
    int wipes;
  };
  // The history setting matters only when the logout succeeded. The third row has it on with a
  // refused logout, and the message must still be there. The row {true, true, 0, 1} is the one
  // case that wipes, leaving 0 messages after 1 wipe.
  for (const Case& c : {Case{true, false, 1, 0}, Case{true, true, 0, 1}, Case{false, true, 1, 0}}) {
    SCOPED_TRACE(std::string(c.ok ? "ok" : "fail") + (c.chatHistory ? " history" : ""));
    // The cases share one database, so what the previous one left is removed before the counts are
    // taken.
    emptyTables();
    storeMessage(kBob, "m1", 1000);
    // Needed for each case, because a successful logout before it has emptied the password and the
    // login mark.
    signIn();
    wipes = 0;
    QorDefaults::setMyXmppResource("Mobile-1");
    QorDefaults::setAuthtoken("token");
    QorDefaults::setMyName("Me Myself");
    QorDefaults::setChatHistoryEnabled(c.chatHistory);
    // Set to false so that a true further down can only come from the logout.
    ChatManager::setIsConnectionSuspended(false);
    accountanswers::logoutAnswered(*chat, replies.completion(), c.ok,
                                   c.ok ? std::nullopt : std::optional<QorError>(QorError::unexpected("no", 807)),
                                   ResultDict());
    settle();
    EXPECT_EQ(replies.summaries(), std::vector<std::string>{c.ok ? "later ok msg=-" : "later fail 807 msg=-"});
    EXPECT_EQ(messageCount(), c.messagesLeft);
    EXPECT_EQ(wipes, c.wipes);
    EXPECT_EQ(QorDefaults::isLoggedIn(), !c.ok);
    // A successful logout leaves the connection suspended; a refused one leaves it as it was,
    // since the user is still logged in.
    EXPECT_EQ(ChatManager::isConnectionSuspended(), c.ok);
    EXPECT_EQ(QorDefaults::myXmppPassword(), c.ok ? "" : "secret");
    EXPECT_EQ(QorDefaults::myXmppResource(), c.ok ? "" : "Mobile-1");
    EXPECT_EQ(QorDefaults::authtoken(), c.ok ? "" : "token");
    // && binds tighter than ?:, so the name is expected to be empty only when the logout succeeded
    // and the wipe ran. A plain logout clears the credentials but keeps the profile name.
    EXPECT_EQ(QorDefaults::myName(), c.ok && c.chatHistory ? "" : "Me Myself");
    EXPECT_EQ(QorDefaults::myXmppUsername(), "me");  // the account's name stays
  }
}

TEST_F(AccountTest, LogoutOfflineAnswersAtOnce) {
  signIn();
  replies.call([](QorCompletion done) { ChatManager::logoutApi(std::move(done)); });
  EXPECT_EQ(replies.summaries(), std::vector<std::string>{"during fail 800 msg=Internet Not Available"});
  // Without a network the logout is not done locally either: the user stays logged in and has to
  // ask again.
  EXPECT_TRUE(QorDefaults::isLoggedIn());
}

// Counts the logout callbacks, so a missing call and a doubled one both show.
class LogoutRecorder : public LogoutDelegate {
 public:
  void didReceiveLogout() override { ++calls; }
  std::atomic<int> calls{0};
};

TEST_F(AccountTest, ForcedLogout) {
  struct Case {
    bool loggedIn;
    bool deleteAccount;
  };
  auto host = std::make_shared<LogoutRecorder>();
  chat->setLogoutDelegate(host);
  // The first row asks for the account's deletion while nobody is logged in, and nothing at all
  // may happen: the login mark is looked at before the delete flag.
  for (const Case& c : {Case{false, true}, Case{true, false}, Case{true, true}}) {
    SCOPED_TRACE(std::string(c.loggedIn ? "logged in" : "logged out") + (c.deleteAccount ? " deleted" : ""));
    emptyTables();
    storeMessage(kBob, "m1", 1000);
    storeRecent(kBob, "m1", 2);
    signIn();
    // Comes after signIn(), which would otherwise leave each case logged in.
    QorDefaults::setIsLoggedIn(c.loggedIn);
    QorDefaults::setAuthtoken("token");
    QorDefaults::setUnreadMissedCallCount(3);
    platform::Application::setBadgeNumber(5);
    host->calls = 0;
    // Taken before the event, because the counter keeps the calls of earlier cases.
    const int callLogs = seamCalls.count("CallLogManager.deleteCallLogs");
    chat->didReceiveLogout(c.deleteAccount);
    EXPECT_EQ(QorDefaults::authtoken(), "token");  // nothing before the main queue runs
    settle();
    const bool acted = c.loggedIn;
    const bool deleted = acted && c.deleteAccount;
    EXPECT_EQ(host->calls, acted ? 1 : 0);
    EXPECT_EQ(QorDefaults::authtoken(), acted ? "" : "token");
    // Holds in each case for different reasons: the first row starts logged out, and in the others
    // the forced logout clears the mark.
    EXPECT_FALSE(QorDefaults::isLoggedIn());
    EXPECT_EQ(QorDefaults::myXmppPassword(), "secret");  // offline: no logout answer empties it
    EXPECT_EQ(seamCalls.count("CallLogManager.deleteCallLogs") - callLogs, deleted ? 1 : 0);
    // "m1 2" is the stored recent chat with its last message and the count 2; deleting the account
    // removes that row.
    EXPECT_EQ(recentOf(kBob), deleted ? "<none>" : "m1 2");
    // The message row stays even when the account was deleted. This path drops recent chats and
    // call logs, not the messages.
    EXPECT_EQ(messageCount(), 1u);
    EXPECT_EQ(QorDefaults::unreadMissedCallCount(), deleted ? 0 : 3);
    // The badge and the missed-call count go back to 0 together, and only on a deletion; a plain
    // forced logout keeps both.
    EXPECT_EQ(platform::Application::badgeNumber(), deleted ? 0 : 5);
  }
}

}  // namespace
