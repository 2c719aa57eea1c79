// When the library opens and closes its connection: the host's operations, the application's
// foreground and background, and the network path, as one scenario table; then the one-time
// chat-history wipe.
#include <functional>
#include <optional>

#include "chat_fixture.h"
#include "database/message_manager.h"
#include "database/recent_manager.h"
#include "quorvane/qor_defaults.h"

namespace {
using namespace quorvane;
using platform::Application;
using platform::ApplicationState;
using qortest::ChatTest;

// One row of the table. The rows fill the fields by position, so a field added or moved here must
// be added or moved in each row too. run() builds the state from the first flags, calls `action`
// and compares the rest. The two optionals read nullopt differently: for offlineParam it means the
// old value must remain, for networkChangeReconnects it means that stage is skipped.
struct Scenario {
  const char* name;
  bool loggedIn;
  bool network;
  bool connectedFirst;  // the stream is authenticated before the action
  bool ongoingCall;
  bool callConnected;
  std::function<void()> action;
  // Expected right after the action.
  bool suspended;
  std::optional<bool> offlineParam;  // nullopt: unchanged
  bool newAttempt;                    // a connection attempt was started
  // Separate from newAttempt: in the first row connect() starts an attempt, yet the stream isn't
  // open because no server has accepted it.
  bool streamOpen;                    // the stream is still connected
  // Afterwards, with the stream closed and a usable network path reported: does it reconnect?
  std::optional<bool> networkChangeReconnects;
};

// Passing through the background first makes the return to active a real change of state.
void toBackgroundAndBack() {
  Application::setState(ApplicationState::background);
  Application::setState(ApplicationState::active);
}

// In the rows that go on to the network change, the suspended flag decides the outcome: suspended
// rows stay closed, the others reconnect. disconnect() and disconnectXMPPConnection() both close
// the stream and set offlineParam, but only the first sets the flag, so only after the second does
// a usable path bring the connection back.
const Scenario kScenarios[] = {
    {"connect with network and a logged-in user", true, true, false, false, false, [] { ChatManager::connect(); },
     false, false, true, false, std::nullopt},
    {"connect without network waits for the network", true, false, false, false, false,
     [] { ChatManager::connect(); }, false, std::nullopt, false, false, true},
    {"connect without a logged-in user runs the session clear", false, true, false, false, false,
     [] { ChatManager::connect(); }, true, true, false, false, false},
    {"disconnect suspends", true, true, true, false, false, [] { ChatManager::disconnect(); }, true, true, false,
     false, false},
    {"disconnectXMPPConnection leaves the flag", true, true, true, false, false,
     [] { ChatManager::disconnectXMPPConnection(); }, false, true, false, false, true},
    {"background without a call disconnects and suspends", true, true, true, false, false,
     [] { Application::setState(ApplicationState::background); }, true, true, false, false, false},
    {"background during a call keeps the stream", true, true, true, true, false,
     [] { Application::setState(ApplicationState::background); }, false, std::nullopt, false, true, std::nullopt},
    {"background with a connected call keeps the stream", true, true, true, false, true,
     [] { Application::setState(ApplicationState::background); }, false, std::nullopt, false, true, std::nullopt},
    {"back in the foreground reconnects, also after disconnect", true, true, true, false, false,
     [] {
       // disconnect() leaves the flag set; the row expects it cleared afterwards, so the return to
       // the foreground overrides an explicit disconnect.
       ChatManager::disconnect();
       toBackgroundAndBack();
     },
     false, false, true, false, std::nullopt},
    {"makeXMPPConnection after disconnect connects but stays suspended", true, true, true, false, false,
     [] {
       // Here the flag survives although an attempt is started, so once that stream closes a
       // network change won't reopen it.
       ChatManager::disconnect();
       ChatManager::makeXMPPConnection();
     },
     true, false, true, false, false},
};

class ConnectionLifecycle : public ChatTest {
 protected:
  void run(const Scenario& s) {
    SCOPED_TRACE(s.name);
    if (s.loggedIn) {
      signIn();
    } else {
      // Logged out but with a jid and a token still stored, so the later check for an empty token
      // shows that connect() cleared the session.
      QorDefaults::setMyJid(qortest::kMe);
      QorDefaults::setIsLoggedIn(false);
      QorDefaults::setAuthtoken("token-1");
    }
    ChatManager::setIsConnectionSuspended(true);  // nothing connects while the stage is set
    setNetwork(s.network);
    // connect() also lifts the suspension set above, so these rows enter the action unsuspended,
    // while the others enter it suspended. A failed assertion here leaves run() only; the table
    // goes on with the next row.
    if (s.connectedFirst) {
      ChatManager::connect();
      settle();
      serverAcceptsLogin();
      ASSERT_TRUE(world->manager->isConnectedAndAuthenticated());
    }
    callseams::setAnswersForTesting({[&] { return s.ongoingCall; }, [&] { return s.callConnected; }});
    // Both baselines are read after the login above, so its own connection attempt doesn't count
    // as one made by the action.
    const bool offlineBefore = QorDefaults::offlineParam();
    const auto attemptsBefore = world->stream->connectCount();

    s.action();
    settle();

    EXPECT_EQ(ChatManager::isConnectionSuspended(), s.suspended);
    EXPECT_EQ(QorDefaults::offlineParam(), s.offlineParam.value_or(offlineBefore));
    EXPECT_EQ(world->stream->connectCount() > attemptsBefore, s.newAttempt);
    EXPECT_EQ(world->manager->isConnected(), s.streamOpen);
    if (!s.loggedIn) {
      EXPECT_EQ(QorDefaults::authtoken(), "");
    }
    if (s.networkChangeReconnects) {
      closeStream();
      // Counted anew after the stream is closed, so that only attempts following the network
      // report are compared.
      const auto before = world->stream->connectCount();
      setNetwork(true);
      EXPECT_EQ(world->stream->connectCount() > before, *s.networkChangeReconnects) << "after a network change";
    }
  }
};

TEST_F(ConnectionLifecycle, StateTable) {
  for (const auto& s : kScenarios) {
    run(s);
    // Each row needs a fresh world, since flags, defaults and stream would carry over. The closing
    // SetUp() also leaves a world for the TearDown() that GoogleTest runs after the test body.
    TearDown();
    SetUp();
  }
}

TEST_F(ConnectionLifecycle, LostPathAndBackgroundNetworkChangeDoNotConnect) {
  signIn();
  // A lost path never calls the handler.
  setNetwork(true);
  closeStream();
  auto before = world->stream->connectCount();
  setNetwork(false);
  EXPECT_EQ(world->stream->connectCount(), before);
  // In the background (kept open by a call), a regained path does nothing.
  callseams::setAnswersForTesting({[] { return true; }, nullptr});
  Application::setState(ApplicationState::background);
  settle();
  // Rules out the other reason for staying closed: if the connection were suspended, the last
  // check would pass without showing anything about the background.
  ASSERT_FALSE(ChatManager::isConnectionSuspended());
  setNetwork(true);
  EXPECT_EQ(world->stream->connectCount(), before);
}

TEST_F(ConnectionLifecycle, ResetXmppResourceMakesANewOneAtTheNextInitialize) {
  QorDefaults::setMyXmppResource("Mobile-old00000");
  ChatManager::resetXmppResource();
  EXPECT_EQ(QorDefaults::myXmppResource(), "");
  chat->initialize("me", "secret", qortest::kDomain, 5222);
  EXPECT_EQ(QorDefaults::myXmppResource().rfind("Mobile-", 0), 0u);
  // The old value starts with "Mobile-" too, so the prefix check alone would accept an unchanged
  // resource.
  EXPECT_NE(QorDefaults::myXmppResource(), "Mobile-old00000");
}

// The one-time wipe: with chat history enabled, only the first connect of an installation deletes
// the stored messages and chats.
class ChatHistoryStep : public ChatTest {
 protected:
  // Stores an incoming message and a recent chat pointing at it, so a wipe shows in both tables.
  void storeChat(const std::string& id) {
    storeContact("bob@chat.example", "Bob", "");
    Message m;
    m.messageID = id;
    m.chatUserJid = "bob@chat.example";
    m.isOutgoing = false;
    store(m);
    Recent r;
    r.jid = "bob@chat.example";
    r.contact = "bob@chat.example";
    r.lastMessage = id;
    store(r);
  }
  std::size_t messages() { return db->objects<Message>().size(); }
  std::size_t recents() { return db->objects<Recent>().size(); }
};

TEST_F(ChatHistoryStep, OnlyTheFirstConnectWipesAndAVersionChangeWipesNothing) {
  signIn();
  setNetwork(true);
  QorDefaults::setChatHistoryEnabled(true);
  // An empty stored version marks an installation that hasn't connected yet. connect() wipes, then
  // leaves a version behind, which keeps later connects from wiping.
  QorDefaults::setSDKVersion("");
  storeChat("m1");
  ChatManager::connect();
  EXPECT_EQ(messages(), 0u);
  EXPECT_EQ(recents(), 0u);
  const std::string version = QorDefaults::SDKVersion();
  EXPECT_FALSE(version.empty());

  storeChat("m2");
  // Differs from the current version but isn't empty, so m2 and its chat stay, and connect() only
  // writes the current version back.
  QorDefaults::setSDKVersion("0.0.1-older");
  ChatManager::connect();
  EXPECT_EQ(messages(), 1u);
  EXPECT_EQ(recents(), 1u);
  EXPECT_EQ(QorDefaults::SDKVersion(), version);
}

TEST_F(ChatHistoryStep, NeitherWithHistoryOffNorThroughMakeXMPPConnection) {
  signIn();
  setNetwork(true);
  QorDefaults::setSDKVersion("");
  storeChat("m1");
  QorDefaults::setChatHistoryEnabled(false);
  ChatManager::connect();
  // With history on and the version still empty, both conditions of the wipe hold, so
  // makeXMPPConnection() is tested on its own account. The checks at the end cover both calls at
  // once, and the empty version shows that neither used up the first connect.
  QorDefaults::setChatHistoryEnabled(true);
  ChatManager::makeXMPPConnection();
  EXPECT_EQ(messages(), 1u);
  EXPECT_EQ(recents(), 1u);
  EXPECT_EQ(QorDefaults::SDKVersion(), "");
}

}  // namespace
