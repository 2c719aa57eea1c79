// The contacts facade against the local back end: the library runs as A (friends B, C, D) on its
// own stream; B and C are other XMPP clients in this process. Friends list, blocking both ways, a
// friend's presence, account deletion, placeholders and the offline answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>

#include <nlohmann/json.hpp>
#include <mutex>

#include "contacts/roster_manager.h"
#include "core/login_key.h"
#include "core/profile_cipher.h"
#include "database/database_configuration.h"
#include "database/qor_database_controller.h"
#include "database/stored_rows.h"
#include "platform/dispatch.h"
#include "platform/locations.h"
#include "platform/path_monitor.h"
#include "quorvane/address_book_snapshot.h"
#include "quorvane/contact_manager.h"
#include "quorvane/contact_sync_manager.h"
#include "quorvane/host.h"
#include "quorvane/notification_center.h"
#include "quorvane/qor_constants.h"
#include "quorvane/net_status.h"
#include "quorvane/qor_defaults.h"
#include "quorvane/qor_utils_misc.h"
#include "support/devserver.h"
#include "support/scope_exit.h"
#include "xmpp/libstrophe_transport.h"
#include "xmpp/qor_xmpp_controller.h"
#include "xmpp/xmpp_inbound_router.h"
#include "xmpp/xmpp_message_manager.h"

namespace {
using namespace quorvane;
using platform::MainLoop;
using platform::MainLoopMode;

// Drives the contacts facade as user ca against a local server and compares four views: host
// callbacks, stored Contact rows, settings, and what the server or another client saw. Callbacks
// and completions become text lines in one Log, so tests wait for a line and compare positions to
// check order. The server and ca's client live across tests, while the database, the settings and
// the login are renewed for each. The main loop's mode is chosen here, during static
// initialisation, before a test can use the loop, and SetUp refuses to go on if that failed.
const bool kHostPumped = MainLoop::setMode(MainLoopMode::HostPumped);

// An ordered record that callbacks may write while a test reads it; the mutex guards each access
// to the lines.
class Log {
 public:
  void add(std::string line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
  }
  // Returns a copy, so callers can search or print it without holding the lock while new lines
  // arrive.
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // Matches a whole line, not a part: "done block" does not match "done block ok".
  bool has(const std::string& line) {
    auto l = lines();
    return std::find(l.begin(), l.end(), line) != l.end();
  }
  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }
  // Gives the position of the first equal line, or -1 if there is none. Tests compare two
  // positions to check which callback came first.
  int indexOf(const std::string& line) {
    auto l = lines();
    auto it = std::find(l.begin(), l.end(), line);
    return it == l.end() ? -1 : static_cast<int>(it - l.begin());
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Puts a list into one log line: {"a","b"} becomes "[a,b]" and an empty list "[]". Order is kept,
// so the same users in another order give a different line.
std::string joined(const std::vector<std::string>& l) {
  std::string out;
  for (const auto& s : l) out += (out.empty() ? "" : ",") + s;
  return "[" + out + "]";
}

// The host of A, and the XMPP-layer view of the peers: one log line per call.
class Host : public ProfileEventsDelegate, public XMPPProfileDelegate, public XMPPConnectionDelegate {
 public:
  explicit Host(std::shared_ptr<Log> log) : log_(std::move(log)) {}
  using P = std::shared_ptr<ProfileDetails>;
  // ProfileEventsDelegate and XMPPProfileDelegate share most names.
  void userCameOnline(const std::string& j) override { log_->add("online " + j); }
  void userWentOffline(const std::string& j) override { log_->add("offline " + j); }
  // A null profile is logged as "-", which keeps the line's shape and avoids reading through the
  // pointer.
  void userProfileFetched(const std::string& j, P p) override { log_->add("fetched " + j + " " + (p ? p->name : "-")); }
  void myProfileUpdated() override {}
  void usersProfilesFetched() override { log_->add("profilesFetched"); }
  void blockedThisUser(const std::string& j) override { log_->add("blocked " + j); }
  void unblockedThisUser(const std::string& j) override { log_->add("unblocked " + j); }
  void usersIBlockedListFetched(const std::vector<std::string>& l) override { log_->add("iBlockedList " + joined(l)); }
  void usersBlockedMeListFetched(const std::vector<std::string>& l) override { log_->add("blockedMeList " + joined(l)); }
  void userUpdatedTheirProfile(const std::string& j, P p) override { log_->add("updated " + j + " " + (p ? p->name : "-")); }
  void userBlockedMe(const std::string& j) override { log_->add("blockedMe " + j); }
  void userUnBlockedMe(const std::string& j) override { log_->add("unblockedMe " + j); }
  void hideUserLastSeen() override {}
  void getUserLastSeen() override {}
  void userDeletedTheirProfile(const std::string& j, P p) override { log_->add("deleted " + j + " " + (p ? p->name : "-")); }
  void userDeletedTheirAccount(const std::string& j) override { log_->add("deletedAccount " + j); }
  void userRegisterUpdate(const std::string&) override {}
  // XMPPConnectionDelegate
  void xmppDidConnected() override {}
  // login polls this flag; it falls back to false on disconnect, so the same client can be logged
  // in again in the next test.
  void xmppDidAuthorized() override { authorized = true; }
  void xmppDidNotAuthorized() override {}
  void xmppDidDisconnected() override { authorized = false; }
  void xmmpDidReconnecting() override {}

  // Atomic because a connection callback may set it on one thread while the test thread polls it.
  std::atomic<bool> authorized{false};

 private:
  std::shared_ptr<Log> log_;
};

// One XMPP user with its recorder. The log must stay declared before the host, whose initialiser
// takes it. The router is set by peer alone; for ca it stays null and the controller built in
// SetUp takes that place.
struct Client {
  std::unique_ptr<XMPPConnectionManager> manager;
  std::shared_ptr<XmppInboundRouter> router;
  std::shared_ptr<Log> log = std::make_shared<Log>();
  std::shared_ptr<Host> host = std::make_shared<Host>(log);
};

// Fixture for ca's side. Changes to accounts, friends or blocks stay on the shared server after a
// test, so a test that makes them must undo them or run last.
class ContactsServer : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    server = new qortest::DevServer({.keyMaterial = "contacts-key", .iv = "0123456789abcdef"});
    server->start();
    // Friendship is entered from both ends: these three list ca, and ca lists them below. The user
    // cf gets no friends, which makes it the stranger of the blocking and placeholder tests.
    for (const auto* u : {"cb", "cc", "cd"}) server->addAccount(u, "pw-" + std::string(u), {"ca"});
    server->addAccount("cf", "pw-cf");
    // Registered by their mobile numbers (the user id is the number), for the device contact sync.
    for (const auto* u : {"12025550142", "12025550143"}) server->addAccount(u, "pw-" + std::string(u));
    server->addAccount("ca", "pw-ca", {"cb", "cc", "cd"});
  }
  static void TearDownTestSuite() {
    server->stop();
    delete server;
  }

 protected:
  void SetUp() override {
    // Tests move the main loop themselves, through runUntilIdle and runPending, so a failed mode
    // change must stop here.
    ASSERT_TRUE(kHostPumped);
    // Each test has its own temporary directory, so rows written by one are not found by the next.
    platform::Locations::setDeviceRoot(root.path());
    // The key material and both IVs are taken from the server, because the two sides must agree on
    // them for login and for reading enciphered fields.
    setLoginKeyMaterial(server->loginKeyMaterial());
    QorDefaults::setIV(server->messageIV());
    QorDefaults::setProfileIV(server->profileIV());
    QorDefaults::setXmppDomain(server->domain());
    QorDefaults::setMyJid(jid("ca"));
    QorDefaults::setMyXmppUsername("ca");
    // With contact sync on, names do not come from a user's card. Tests that expect a card's name
    // switch this off themselves.
    QorDefaults::setEnableContactSync(true);
    QorDatabaseController::shared().setFileLocationForTesting(root.path() / "chat.sqlite");
    // The hand-driven source replaces the real network state before monitoring starts, so
    // setNetwork alone decides whether the library believes it is online.
    NetStatus::shared().setPathSource(paths);
    NetStatus::shared().startMonitoring();
    setNetwork(true);

    // A's stream: the facades' controller, so ContactManager registers with it when first made.
    static Client* a = [] {
      // Runs once per process, as the initialiser of a static. The client and controller are never
      // deleted, so the singletons can go on using them in later tests.
      auto* c = new Client();
      c->manager = makeManager("ca");
      // Built on the client's own manager and installed before ContactManager::shared() is first
      // called below; the other way round, the contacts facade would register with a different
      // controller.
      auto* controller = new QorXmppController(*c->manager);
      QorXmppController::useForTesting(controller);
      c->manager->setConnectionDelegate(c->host);
      return c;
    }();
    me = a;
    // The log outlives the tests, so old lines would satisfy waitFor at once if they stayed.
    me->log->clear();
    contacts = &ContactManager::shared();
    contacts->setProfileDelegate(me->host);
    // Needed each time, since TearDown disconnects. The delegate is set first, so that callbacks
    // caused by the login are recorded too.
    ASSERT_TRUE(login(*me));
  }
  // Takes things down from the outside in: host callbacks, then the stream, then pending main loop
  // work, then the database and settings that this work could still use.
  void TearDown() override {
    contacts->setProfileDelegate(nullptr);
    me->manager->disconnect();
    // Waits for the stream to be really down, because a late stanza could otherwise write to the
    // database being closed.
    qortest::waitUntil([&] { return !me->manager->isConnected(); });
    MainLoop::runUntilIdle();
    // Connections are closed before the file location is dropped and before the fixture's
    // temporary directory goes away with it.
    database::closeThreadConnections();
    QorDatabaseController::shared().setFileLocationForTesting(std::nullopt);
    QorDefaults::clearAllQorDefaults();
    setLoginKeyMaterial("");
    platform::Locations::setDeviceRoot({});
  }

  static std::string jid(const std::string& user) { return user + "@" + server->domain(); }

  using Json = nlohmann::json;
  // The Node double's control API.
  static Json control(const std::string& method, const std::string& path, const std::string& body = "{}") {
    // A control call that does not answer 200 is reported here with its path and body, so callers
    // need no check of their own.
    const auto a = qortest::httpRequest(method, server->controlUrl() + path, body);
    EXPECT_EQ(a.status, 200) << path << " " << a.body;
    // With exceptions off, a body that is not JSON gives a discarded value instead of throwing out
    // of the helper.
    return Json::parse(a.body, nullptr, false);
  }
  // Returns the recorded requests in order, so back() is the newest and an index picks one
  // attempt.
  static Json receivedAt(const std::string& endpoint) {
    return control("GET", "/control/received?endpoint=" + endpoint)["requests"];
  }
  // A's REST session: the double's base URL and CA, a fresh token; nothing scripted or recorded.
  static void restSignIn() {
    QorDefaults::setBaseURL(server->restBaseUrl());
    QorDefaults::setWebCAFile(server->caFile().string());
    // The token is issued by the server for ca, so the REST calls need no login request of their
    // own.
    QorDefaults::setAuthtoken(control("POST", "/control/users/ca/token")["token"].get<std::string>());
    QorDefaults::setIsLoggedIn(true);
    // Comes last, so counts of received requests start at zero for the test.
    control("POST", "/control/reset");
  }
  // B's client asks the server for a user's card.
  std::shared_ptr<ProfileDetails> cardAsSeenBy(Client& c, const std::string& of) {
    // Shared with the completion: an answer after a failed wait must not write into this frame.
    struct Answer {
      std::shared_ptr<ProfileDetails> card;
      std::atomic<bool> answered{false};
    };
    const auto answer = std::make_shared<Answer>();
    c.manager->sendIQ(IQManager().getVCardIq(of), [answer](bool ok, std::optional<QorError>, ResultDict r) {
      // The card is stored before the atomic flag is set, so a reader that sees answered as true
      // also sees the card.
      if (ok && r.data<std::shared_ptr<ProfileDetails>>()) answer->card = *r.data<std::shared_ptr<ProfileDetails>>();
      answer->answered = true;
    });
    EXPECT_TRUE(qortest::waitUntil([&] { return answer->answered.load(); }));
    // Returns null both for a missing answer and for an answer without a card; callers must check
    // before reading it.
    return answer->answered ? answer->card : nullptr;
  }

  // Builds an unconnected client whose login data follows the pattern used for the accounts: for
  // "cb" the password is "pw-cb". Each user gets a device name of its own, such as
  // "Mobile-cb00000".
  static std::unique_ptr<XMPPConnectionManager> makeManager(const std::string& user) {
    XmppEnvironment env;
    const auto* s = server;
    // The closure is kept in the environment beyond this call, so it holds a copy of the pointer
    // and of the user name, not references to locals.
    env.account = [s, user] {
      return XmppAccount{s->domain(), s->port(), user + "@" + s->domain(), "Mobile-" + user + "00000", "pw-" + user,
                         s->caFile()};
    };
    // Uses the library's standard transform, so test clients send the password in the same form as
    // the product.
    env.transformPassword = defaultXmppEnvironment().transformPassword;
    auto manager = std::make_unique<XMPPConnectionManager>(std::make_unique<LibstropheTransport>(), env);
    manager->setIqManager(std::make_shared<IQManager>());
    manager->setMessageManager(std::make_shared<XMPPMessageManager>());
    return manager;
  }
  // Another user's client with the router and the recorder installed.
  std::unique_ptr<Client> peer(const std::string& user) {
    auto c = std::make_unique<Client>();
    c->manager = makeManager(user);
    // A peer has no controller to pass stanzas on, so it gets a router directly, and its profile
    // events go to its own host and log.
    c->router = XmppInboundRouter::install(*c->manager);
    c->manager->setConnectionDelegate(c->host);
    c->manager->setProfileDelegate(c->host);
    return c;
  }
  // Connects and waits up to 15 seconds for authorisation. The reconnection timer is cancelled
  // whether or not that succeeded, so a later deliberate disconnect is not undone by a timer left
  // over from connecting.
  static bool login(Client& c) {
    c.manager->connect();
    const bool ok = qortest::waitUntil([&] { return c.host->authorized.load(); }, std::chrono::seconds(15));
    c.manager->invalidateReconnectionTimer();
    return ok;
  }
  // Returns after the change has taken effect: the path is delivered, the monitor's serial queue
  // is emptied by an empty task, and the main loop runs what was posted. Callers can test offline
  // behaviour on the next line.
  void setNetwork(bool up) {
    paths->deliver(up ? platform::satisfiedPath() : platform::unsatisfiedPath());
    platform::DispatchQueue::serial("NetworkMonitor").sync([] {});
    MainLoop::runUntilIdle();
  }
  // Makes a completion that logs "done block ok", "done block 800" for an error with that code, or
  // "done block error" when it fails without one. It holds the log, not the fixture, so an answer
  // after the test's end is harmless to the frame.
  QorCompletion record(const std::string& what) {
    return [log = me->log, what](bool ok, std::optional<QorError> e, ResultDict) {
      log->add("done " + what + " " + (ok ? "ok" : e ? std::to_string(e->code()) : "error"));
    };
  }
  // Looks through the whole log since the test began, so a repeated step needs a fresh label, as
  // in "iBlocked again", or the earlier line would end the wait at once.
  bool waitFor(const std::string& line) {
    return qortest::waitUntil([&] { return me->log->has(line); }, std::chrono::seconds(10));
  }
  // Reads the stored row past the facade; empty when there is no database or no such row.
  std::optional<Contact> row(const std::string& j) {
    auto db = QorDatabaseController::getDatabaseInstance();
    return db ? db->object<Contact>(j) : std::nullopt;
  }

  static qortest::DevServer* server;
  qortest::TempDir root;
  // Starts without a network, so the library sees a real change when SetUp brings it up.
  std::shared_ptr<platform::ManualPathSource> paths =
      std::make_shared<platform::ManualPathSource>(platform::unsatisfiedPath());
  Client* me = nullptr;
  ContactManager* contacts = nullptr;
};

qortest::DevServer* ContactsServer::server = nullptr;

TEST_F(ContactsServer, FriendsListThenProfilesFetched) {
  contacts->getRegisteredUsers(true, record("friends"));
  ASSERT_TRUE(waitFor("profilesFetched")) << joined(me->log->lines()) << server->logTail();
  // The list's completion comes first and the profiles follow. A caller that needs names or
  // pictures must therefore wait for the second event.
  EXPECT_LT(me->log->indexOf("done friends ok"), me->log->indexOf("profilesFetched"));
  for (const auto* u : {"cb", "cc", "cd"}) {
    const auto r = row(jid(u));
    ASSERT_TRUE(r) << u;
    EXPECT_EQ(r->activeType, "live");
    EXPECT_FALSE(r->isSyncNeeded);
  }
  // The server also knows cf, but just friends get a row from this call.
  EXPECT_FALSE(row(jid("cf")));
}

// Follows a block through the host callback, the stored flag, the blocked user's client and the
// server's lists, then reverses it, and at the end lets C block A.
TEST_F(ContactsServer, BlockingBothWays) {
  // Fetching the friends first gives C a row, which the isBlocked checks below read.
  contacts->getRegisteredUsers(true, record("friends"));
  ASSERT_TRUE(waitFor("done friends ok"));
  auto c = peer("cc");
  ASSERT_TRUE(login(*c));

  contacts->blockUser(jid("cc"), record("block"));
  ASSERT_TRUE(waitFor("done block ok")) << joined(me->log->lines());
  // The host hears of the block before the caller's completion runs.
  EXPECT_LT(me->log->indexOf("blocked " + jid("cc")), me->log->indexOf("done block ok"));
  EXPECT_TRUE(row(jid("cc"))->isBlocked);
  ASSERT_TRUE(qortest::waitUntil([&] { return c->log->has("blockedMe " + jid("ca")); }, std::chrono::seconds(10)));

  // C's blocked-me query lists A.
  struct BlockedMe {
    std::vector<std::string> list;
    std::atomic<bool> answered{false};
  };
  const auto blockedC = std::make_shared<BlockedMe>();  // shared: the answer may come after the test
  c->manager->sendIQ(IQManager().getBlockedMeListIQ(), [blockedC](bool ok, std::optional<QorError>, ResultDict r) {
    if (ok && r.data<std::vector<std::string>>()) blockedC->list = *r.data<std::vector<std::string>>();
    blockedC->answered = true;
  });
  ASSERT_TRUE(qortest::waitUntil([&] { return blockedC->answered.load(); }));
  EXPECT_EQ(blockedC->list, std::vector<std::string>{jid("ca")});

  // A blocks F too (no row); A's list from the server: C, and F with a placeholder and its card.
  contacts->blockUser(jid("cf"), record("block f"));
  ASSERT_TRUE(waitFor("done block f ok"));
  // Blocking a user without a row succeeds but creates none; the row appears when the block list
  // is fetched.
  EXPECT_FALSE(row(jid("cf")));
  contacts->getUsersIBlocked(true, record("iBlocked"));
  ASSERT_TRUE(waitFor("done iBlocked ok"));
  // The server's order is not fixed, so both are accepted. If the second order arrives, the first
  // wait runs its full ten seconds before the other line is looked for.
  ASSERT_TRUE(waitFor("iBlockedList " + joined({jid("cc"), jid("cf")})) ||
              waitFor("iBlockedList " + joined({jid("cf"), jid("cc")})))
      << joined(me->log->lines());
  ASSERT_TRUE(row(jid("cf")));
  EXPECT_TRUE(row(jid("cf"))->isBlocked);
  // The placeholder carries the block flag but is not counted as a live contact.
  EXPECT_EQ(row(jid("cf"))->activeType, "unknown") << "a placeholder";

  // Unblocking reverses each step.
  contacts->unblockUser(jid("cc"), record("unblock"));
  ASSERT_TRUE(waitFor("done unblock ok"));
  EXPECT_LT(me->log->indexOf("unblocked " + jid("cc")), me->log->indexOf("done unblock ok"));
  EXPECT_FALSE(row(jid("cc"))->isBlocked);
  ASSERT_TRUE(qortest::waitUntil([&] { return c->log->has("unblockedMe " + jid("ca")); }, std::chrono::seconds(10)));
  // F is unblocked too, both for the empty list checked next and to leave the shared server
  // without blocks by A.
  contacts->unblockUser(jid("cf"), record("unblock f"));
  ASSERT_TRUE(waitFor("done unblock f ok"));
  contacts->getUsersIBlocked(true, record("iBlocked again"));
  ASSERT_TRUE(waitFor("done iBlocked again ok"));
  // In the returned pair, second holds the users A blocked and first those who blocked A.
  EXPECT_EQ(contacts->getBlockedUsers().second, std::vector<std::string>{});

  // A's view of who blocked A: C blocks A, then A asks.
  c->manager->sendIQ(IQManager().blockUserIQ(jid("ca")));
  // Pushed by the server: A has not asked for a list yet, and its row is already marked.
  ASSERT_TRUE(waitFor("blockedMe " + jid("cc")));
  EXPECT_TRUE(row(jid("cc"))->isBlockedMe);
  contacts->getUsersWhoBlockedMe(true, record("blockedMe"));
  ASSERT_TRUE(waitFor("done blockedMe ok"));
  EXPECT_EQ(contacts->getBlockedUsers().first, std::vector<std::string>{jid("cc")});
  // C takes its block back, which also keeps it from reaching later tests through the shared
  // server.
  c->manager->sendIQ(IQManager().unblockUserIQ(jid("ca")));
  ASSERT_TRUE(waitFor("unblockedMe " + jid("cc")));
  EXPECT_FALSE(row(jid("cc"))->isBlockedMe);
  c->manager->disconnect();
}

TEST_F(ContactsServer, PresenceOfAFriend) {
  auto b = peer("cb");
  ASSERT_TRUE(login(*b));
  // B logs in after A, so this line comes from a presence change, not from A's own login.
  ASSERT_TRUE(waitFor("online " + jid("cb"))) << joined(me->log->lines());
  b->manager->disconnect();
  ASSERT_TRUE(waitFor("offline " + jid("cb")));
  for (const auto& line : me->log->lines())
    if (line.rfind("online ", 0) == 0 && line != "online " + jid("ca")) {
      // Other online lines may name A itself or B. "offline" lines are skipped, since they do not
      // begin with "online ".
      EXPECT_EQ(line, "online " + jid("cb"));
    }
}

// B publishes a new card: the server relays it from B to A, and A's host hears B's new name.
TEST_F(ContactsServer, FriendPublishesANewCard) {
  // Names are read from the card only without contact sync (with it, the address book names them).
  QorDefaults::setEnableContactSync(false);
  auto b = peer("cb");
  ASSERT_TRUE(login(*b));
  // Enciphers one card field under B's user id and the profile IV, as a reader will decipher it. A
  // failed encryption gives an empty text, and the wait for "Bobby" would then fail.
  const auto field = [](const char* value) {
    return encryptProfileString("cb", value, QorDefaults::profileIV()).value_or("");
  };
  XmlElement iq("iq");
  iq.setAttribute("type", "set");
  iq.setAttribute("id", "publish-1");
  auto& card = iq.addChild(XmlElement("vCard", "vcard-temp"));
  card.addChild(XmlElement("nickName")).setText(field("Bobby"));
  card.addChild(XmlElement("image")).setText("");
  card.addChild(XmlElement("mobileNumber")).setText(field("5550001"));
  // The status goes out in plain text, unlike the nick name, number and email around it.
  card.addChild(XmlElement("status")).setText("Around");
  card.addChild(XmlElement("email")).setText(field("b@example.org"));
  card.addChild(XmlElement("thumbImage")).setText("");
  b->manager->sendElement(iq, false);
  // The name in the line proves that A deciphered the card, since the stanza itself carries no
  // readable "Bobby".
  ASSERT_TRUE(waitFor("updated " + jid("cb") + " Bobby")) << joined(me->log->lines()) << server->logTail();
  EXPECT_EQ(contacts->getUserProfileDetails(jid("cb"))->status, "Around");
  b->manager->disconnect();
}

TEST_F(ContactsServer, PlaceholderThenItsProfile) {
  const auto placeholder = contacts->saveTempContact(jid("cf"), "");
  ASSERT_TRUE(placeholder);
  // An empty name is replaced by the user id, the part of the jid before "@".
  EXPECT_EQ(placeholder->name, "cf");
  EXPECT_EQ(row(jid("cf"))->activeType, "unknown");
  ContactManager::fetchProfilesNeedingSync();
  // The row is read again at each poll; isSyncNeeded turns false when the fetched profile has been
  // stored.
  ASSERT_TRUE(qortest::waitUntil([&] { return row(jid("cf")) && !row(jid("cf"))->isSyncNeeded; }, std::chrono::seconds(10)));
  const auto stored = contacts->getUserProfileDetails(jid("cf"));
  ASSERT_TRUE(stored);
  EXPECT_FALSE(stored->mobileNumber.empty()) << "the registration card's number";
  // Having its profile does not promote a placeholder: it stays "unknown" because cf is still no
  // friend.
  EXPECT_EQ(row(jid("cf"))->activeType, "unknown");
}

TEST_F(ContactsServer, OfflineAnswersSendNothing) {
  // First kind of offline: the network path is gone while the stream has not been closed.
  setNetwork(false);
  contacts->getRegisteredUsers(true, record("friends"));
  contacts->blockUser(jid("cb"), record("block"));
  contacts->getUsersIBlocked(true, record("list"));
  // Answered at once (presence lines of other tests may arrive meanwhile).
  for (const auto* line : {"done friends 800", "done block 800", "done list 800"}) EXPECT_TRUE(me->log->has(line)) << line;
  // Second kind: the path is back but the stream is down, and a profile request must fail with the
  // same 800.
  setNetwork(true);
  me->manager->disconnect();
  ASSERT_TRUE(qortest::waitUntil([&] { return !me->manager->isConnected(); }));
  contacts->getUserProfile(jid("cb"), true, false, record("profile"));
  // Checked without a wait, so the refusal must come before getUserProfile returns.
  EXPECT_TRUE(me->log->has("done profile 800"));
}

// Runs last in the binary: D's account is deleted for good.
// A's address book against the server: B in national form, C written with signs, an unregistered
// number, a 3-digit number, an entry without a name and one with an empty name.
TEST_F(ContactsServer, DeviceContactSync) {
  // The registered user ids are the full numbers, so these jids follow from the normalised address
  // book.
  const std::string b = jid("12025550142"), c = jid("12025550143");
  restSignIn();
  auto book = std::make_shared<AddressBookSnapshot>(
      AddressBookAuthorization::authorized,
      std::vector<AddressBookEntry>{{"Bee", {{"2025550142", "us"}}},
                                    {"Cee", {{"+1 (202) 555-0143", "US"}}},
                                    {"Ex", {{"2025550199", "us"}, {"555", "us"}}},
                                    {std::nullopt, {{"2025550177", "us"}}},
                                    {"", {{"2025550166", "us"}}}});
  QorHost::setAddressBook(book);
  std::mutex notesMutex;
  std::vector<std::string> notes;
  // The observer refers to locals of this test, so it must be removed before they go. The lock
  // covers notifications that arrive on another thread.
  const auto token = QorNotificationCenter::addObserver(QorConstants::contactSyncState, [&](const QorNotification& n) {
    std::lock_guard lock(notesMutex);
    notes.push_back(std::any_cast<std::string>(n.userInfo.at(QorConstants::contactSyncState)));
  });
  // Undone however the test ends: the observer writes to this frame, and the next test of the
  // binary must not find the address book or the changed friends.
  const qortest::ScopeExit restore([&] {
    QorNotificationCenter::removeObserver(token);
    QorHost::setAddressBook(nullptr);
    control("POST", "/control/users/ca/friends", R"({"friends":["cb","cc","cd"]})");
  });
  // Hands over the states seen so far and empties the list, so each step compares its own run
  // alone.
  const auto takeNotes = [&] {
    std::lock_guard lock(notesMutex);
    return std::exchange(notes, {});
  };
  // Gives B's friend cb a row before the sync, so its change to "unknown" can be seen afterwards.
  contacts->getRegisteredUsers(true, record("friends"));
  ASSERT_TRUE(waitFor("done friends ok"));
  ASSERT_TRUE(row(jid("cb")));

  // 1. Authorized: the normalised list goes out, B and C come back live.
  ContactSyncManager::shared().syncContacts(record("sync"));
  ASSERT_TRUE(waitFor("done sync ok")) << joined(me->log->lines()) << server->logTail();
  ASSERT_TRUE(waitFor("profilesFetched"));
  EXPECT_EQ(takeNotes(), (std::vector<std::string>{"inprogress", "success"}));
  const Json sent = receivedAt("contacts/syncContactsNew");
  // The request log was emptied by restSignIn, so one entry means the whole book went out in a
  // single request.
  ASSERT_EQ(sent.size(), 1u);
  // "2025550142" with region us and "+1 (202) 555-0143" both gain the form 1 plus ten digits. The
  // short "555" is left out, the entry without a name is sent as "User", and the one with an empty
  // name is not sent.
  EXPECT_EQ(sent[0]["body"]["addContacts"],
            Json::parse(R"([{"mobileNumber":"12025550142","name":"Bee"},{"mobileNumber":"12025550143","name":"Cee"},)"
                        R"({"mobileNumber":"12025550199","name":"Ex"},{"mobileNumber":"12025550177","name":"User"}])"));
  EXPECT_EQ(sent[0]["body"]["contactPermission"], true);
  EXPECT_EQ(sent[0]["body"]["forceDelete"], true);
  // The rows turn live some time after the completion, so they are polled.
  for (const auto& j : {b, c}) {
    ASSERT_TRUE(qortest::waitUntil([&] { return row(j) && row(j)->activeType == "live"; })) << j;
  }
  // The answer replaces the friends list: a contact missing from it keeps its row but is no longer
  // live.
  EXPECT_EQ(row(jid("cb"))->activeType, "unknown") << "a friend the server no longer lists";
  EXPECT_FALSE(QorDefaults::isContactPermissionDenied());
  EXPECT_FALSE(QorDefaults::isContactSyncNeeded());
  EXPECT_FALSE(ContactSyncManager::shared().isContactPermissionChanged());

  // 5. Offline: "failed", 800, the sync still due.
  setNetwork(false);
  ContactSyncManager::shared().syncContacts(record("offline"));
  ASSERT_TRUE(waitFor("done offline 800"));
  // The run announces "inprogress" even offline, then "failed", so a host showing progress gets an
  // end state.
  EXPECT_EQ(takeNotes(), (std::vector<std::string>{"inprogress", "failed"}));
  // The flag stays set so that a later run knows the work is not done.
  EXPECT_TRUE(QorDefaults::isContactSyncNeeded());
  setNetwork(true);

  // 3. Denied: an empty list without permission; live contacts become unknown, the answer is not
  // applied; granted again, the change shows until the next successful run.
  book->setAuthorizationStatus(AddressBookAuthorization::denied);
  ContactSyncManager::shared().syncContacts(record("denied"));
  ASSERT_TRUE(waitFor("done denied ok"));
  const Json denied = receivedAt("contacts/syncContactsNew");
  // Two requests in total, from the first run and this one: the offline run sent nothing.
  ASSERT_EQ(denied.size(), 2u);
  EXPECT_EQ(denied[1]["body"]["addContacts"], Json::array());
  EXPECT_EQ(denied[1]["body"]["contactPermission"], false);
  // Live rows are downgraded because permission is gone, although the server did not remove them.
  EXPECT_EQ(row(b)->activeType, "unknown");
  EXPECT_TRUE(QorDefaults::isContactPermissionDenied());
  book->setAuthorizationStatus(AddressBookAuthorization::authorized);
  // Compares the book's present permission with the denied state of the last run; the successful
  // run below brings the two together again.
  EXPECT_TRUE(ContactSyncManager::shared().isContactPermissionChanged());
  ContactSyncManager::shared().syncContacts(record("again"));
  ASSERT_TRUE(waitFor("done again ok"));
  EXPECT_FALSE(ContactSyncManager::shared().isContactPermissionChanged());
  takeNotes();
}

// A's own profile: a failed upload changes nothing; a new image is uploaded, the card published
// and B sees it; the removal deletes the image on the server before the card goes out.
TEST_F(ContactsServer, OwnProfileUpdateAndImageRemoval) {
  restSignIn();
  QorDefaults::setMyName("Ay");
  QorDefaults::setMyMobileNumber("15550100");
  QorDefaults::setMyEmail("ca@example.com");
  // A known old value, so the checks can tell a kept token from a replaced one.
  QorDefaults::setMyImageToken("old-token");
  const auto file = root.path() / "me.jpg";
  // 2048 bytes, the size the server must report for the uploaded part below.
  std::ofstream(file, std::ios::binary) << std::string(2048, 'j');
  QorProfile profile = ContactManager::getMyProfile();
  profile.name = "Ay New";
  profile.image = file.string();

  control("POST", "/control/fail", R"({"endpoint":"POST media/","status":500,"httpStatus":500,"message":"Disk full"})");
  contacts->updateMyProfile(profile, record("failed upload"));
  ASSERT_TRUE(waitFor("done failed upload 807")) << joined(me->log->lines());
  // The upload comes before the card and the settings, so its failure leaves both token and name
  // as they were.
  EXPECT_EQ(QorDefaults::myImageToken(), "old-token");
  EXPECT_EQ(QorDefaults::myName(), "Ay");

  contacts->updateMyProfile(profile, record("profile"));
  ASSERT_TRUE(waitFor("done profile ok")) << joined(me->log->lines()) << server->logTail();
  const Json uploads = receivedAt("media/");
  // The failed attempt was recorded as well, so the successful upload is the second entry, index
  // 1.
  ASSERT_EQ(uploads.size(), 2u);
  std::map<std::string, Json> parts;
  // Indexes the form parts by name, so the checks do not depend on their order in the request.
  for (const auto& part : uploads[1]["parts"]) parts[part["name"]] = part;
  EXPECT_EQ(parts["type"]["value"], "profile");
  EXPECT_EQ(parts["toUser"]["value"], "ca");
  EXPECT_EQ(parts["messageId"]["value"], "");
  EXPECT_EQ(parts["file"]["size"], 2048);
  const std::string token = QorDefaults::myImageToken();
  EXPECT_NE(token, "old-token");
  EXPECT_EQ(QorDefaults::myImageUrl(), token);
  EXPECT_EQ(QorDefaults::myName(), "Ay New");

  auto b = peer("cb");
  ASSERT_TRUE(login(*b));
  // B runs in this process and shares these settings with A, so the switch affects how B reads the
  // card.
  QorDefaults::setEnableContactSync(false);  // B's reader deciphers the nick name only then
  auto card = cardAsSeenBy(*b, jid("ca"));
  ASSERT_TRUE(card);
  EXPECT_EQ(card->nickName, "Ay New") << "deciphered by B";
  EXPECT_EQ(card->mobileNumber, "15550100");
  EXPECT_EQ(card->email, "ca@example.com");
  EXPECT_EQ(card->image, token);

  control("POST", "/control/fail", R"({"endpoint":"DELETE media/","status":500,"httpStatus":500})");
  contacts->removeProfileImage(record("refused removal"));
  ASSERT_TRUE(qortest::waitUntil([&] {
    // Accepts any failure code: the line must begin with the label and must not be the ok line.
    for (const auto& line : me->log->lines())
      if (line.rfind("done refused removal", 0) == 0 && line != "done refused removal ok") return true;
    return false;
  }));
  // The image is deleted on the server first. As that was refused, the address and the card stay
  // as they were, and no card points to a missing image.
  EXPECT_EQ(QorDefaults::myImageUrl(), token) << "nothing published";

  contacts->removeProfileImage(record("removal"));
  ASSERT_TRUE(waitFor("done removal ok")) << joined(me->log->lines());
  // The newest media request is the successful deletion, told apart from the refused one by its
  // place at the end.
  EXPECT_EQ(receivedAt("media/").back()["body"]["status"], "profile");
  EXPECT_EQ(QorDefaults::myImageUrl(), "");
  EXPECT_EQ(QorDefaults::myImageToken(), "");
  // Asks the server again, because the card fetched before still holds the old token.
  card = cardAsSeenBy(*b, jid("ca"));
  ASSERT_TRUE(card);
  EXPECT_EQ(card->image, "");
  b->manager->disconnect();
}

TEST_F(ContactsServer, FeedbackAndUserDirectory) {
  restSignIn();
  contacts->sendContactUsInfo("Title", "Body", record("feedback"));
  contacts->sendContactUsInfo("", "Body", record("empty feedback"));
  ASSERT_TRUE(waitFor("done feedback ok"));
  // An empty title is refused with 798 before a request is made, which the single recorded request
  // below confirms.
  ASSERT_TRUE(waitFor("done empty feedback 798"));
  const Json feedback = receivedAt("moderation/feedback");
  ASSERT_EQ(feedback.size(), 1u);
  EXPECT_EQ(feedback[0]["body"]["title"], "Title");
  EXPECT_EQ(feedback[0]["body"]["description"], "Body");

  // Four users with metadata; A blocked dir-b (in A's store only).
  control("POST", "/control/users",
          R"({"username":"dir-a","nickName":"Dora","mobileNumber":"15550101","email":"a@x","metaData":{"plan":"gold"}})");
  control("POST", "/control/users", R"({"username":"dir-b","nickName":"","metaData":{"plan":"gold"}})");
  control("POST", "/control/users", R"({"username":"dir-c","nickName":"Cy","metaData":{"plan":"gold"}})");
  control("POST", "/control/users", R"({"username":"dir-d","nickName":"Di","metaData":{"plan":"silver"}})");
  ProfileDetails blocked(jid("dir-b"));
  blocked.name = "B";
  blocked.mobileNumber = "1";
  // The row must exist before setBlockedFlag can mark it, so the contact is saved first.
  QorDatabaseController::shared().rosterManager().saveContact({blocked}, ChatType::singleChat, false, ContactType::unknown);
  ASSERT_TRUE(QorDatabaseController::shared().rosterManager().setBlockedFlag(jid("dir-b"), false, true));
  auto db = QorDatabaseController::getDatabaseInstance();
  // Counted after dir-b was stored, so the comparison at the end measures the directory call
  // alone.
  const auto rowsBefore = db->count<Contact>();

  const auto answered = std::make_shared<std::optional<ResultDict>>();  // shared: it may come after the test
  // Asks for page 1 with two users per page, whose name matches "dir" and whose plan is gold.
  contacts->getUsersList(1, 2, "dir", MetaDataUserList("plan", {"gold"}),
                         [answered](bool ok, std::optional<QorError> e, ResultDict d) {
                           EXPECT_TRUE(ok) << (e ? e->description() : "");
                           *answered = d;
                         });
  ASSERT_TRUE(qortest::waitUntil([&] {
    // Runs main loop work between polls, so a completion posted there can be delivered while the
    // test waits.
    MainLoop::runPending();
    return answered->has_value();
  }));
  auto& page = *answered;
  EXPECT_EQ(receivedAt("contacts/userList").back()["query"],
            "metadataKey=plan&page=1&size=2&name=dir&metadataValues=gold");
  // Three users have the gold plan and dir-d has silver. With two per page, three records need two
  // pages.
  EXPECT_EQ(*page->get<std::int64_t>("totalPages"), 2);
  EXPECT_EQ(*page->get<std::int64_t>("totalRecords"), 3);
  EXPECT_EQ(*page->get<std::string>("searchTerm"), "dir");
  const auto* list = page->data<std::vector<std::shared_ptr<ProfileDetails>>>();
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0]->jid, jid("dir-a"));
  EXPECT_EQ((*list)[0]->nickName, "Dora");
  EXPECT_EQ((*list)[0]->mobileNumber, "15550101");
  EXPECT_EQ((*list)[0]->email, "a@x");
  EXPECT_FALSE((*list)[0]->isBlocked);
  EXPECT_EQ((*list)[1]->nickName, "dir-b") << "an empty nick name becomes the user id";
  // The server knows nothing of this block; the flag was added from the local row when the answer
  // was read.
  EXPECT_TRUE((*list)[1]->isBlocked);
  EXPECT_EQ(db->count<Contact>(), rowsBefore) << "the directory stores nothing";
}

// The deletion cannot be undone on the shared server and other tests need D as a friend, so this
// test stays last in the suite.
TEST_F(ContactsServer, ZDeletedAccount) {
  // D needs a row first, so that the deletion has something to mark.
  contacts->getRegisteredUsers(true, record("friends"));
  ASSERT_TRUE(waitFor("done friends ok"));
  const auto answer = qortest::httpRequest("POST", server->controlUrl() + "/control/users/cd/delete", "{}");
  ASSERT_EQ(answer.status, 200) << answer.body;
  // The server's notice replaces the name, so the host already gets "Deleted User" with the event.
  ASSERT_TRUE(waitFor("deleted " + jid("cd") + " Deleted User")) << joined(me->log->lines()) << server->logTail();
  EXPECT_EQ(row(jid("cd"))->activeType, "deleted");
  // Asking for the profile afterwards still succeeds, but must not turn the row live again or
  // bring the old name back.
  contacts->getUserProfile(jid("cd"), true, false, record("profile"));
  ASSERT_TRUE(waitFor("done profile ok"));
  EXPECT_EQ(row(jid("cd"))->activeType, "deleted");
  EXPECT_EQ(contacts->getUserProfileDetails(jid("cd"))->name, "Deleted User");
}

}  // namespace
