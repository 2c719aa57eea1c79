// The inbound router against a real prosody: a plain libstrophe client in the test is the peer,
// the user is logged in through XMPPConnectionManager with the router installed and recording
// delegates. Presence, chat messages, chat states, and a carbon forged by the peer.
#include <gtest/gtest.h>
#include <strophe.h>

#include <algorithm>
#include <atomic>

#include "quorvane/qor_utils_jid.h"
#include "support/devserver.h"
#include "unit/xmpp/inbound/inbound_test_support.h"
#include "xmpp/libstrophe_transport.h"

namespace {
using namespace quorvane;
using quorvane::inboundtest::Recorder;
using platform::MainLoop;

constexpr char kProfileIV[] = "0123456789abcdef";

// A bare libstrophe client that logs in, announces itself and sends raw stanzas.
class Peer {
 public:
  Peer(const qortest::DevServer& server, const std::string& user) {
    static const bool initialized = (xmpp_initialize(), true);
    (void)initialized;
    ctx_ = xmpp_ctx_new(nullptr, nullptr);
    conn_ = xmpp_conn_new(ctx_);
    const std::string jid = user + "@" + server.domain() + "/peer";
    const std::string password = "pw-" + user;
    xmpp_conn_set_jid(conn_, jid.c_str());
    xmpp_conn_set_pass(conn_, password.c_str());
    xmpp_conn_set_cafile(conn_, server.caFile().c_str());
    xmpp_connect_client(conn_, "127.0.0.1", static_cast<unsigned short>(server.port()), &Peer::onEvent, this);
  }
  ~Peer() {
    if (connected) {
      xmpp_disconnect(conn_);
      for (int i = 0; i < 50 && connected; ++i) xmpp_run_once(ctx_, 10);
    }
    xmpp_conn_release(conn_);
    xmpp_ctx_free(ctx_);
  }
  void pump() { xmpp_run_once(ctx_, 1); }
  void send(const std::string& xml) { xmpp_send_raw_string(conn_, "%s", xml.c_str()); }
  void goOffline() {
    send("<presence type='unavailable'/>");
    for (int i = 0; i < 20; ++i) pump();
  }

  std::atomic<bool> connected{false};

 private:
  static void onEvent(xmpp_conn_t* conn, xmpp_conn_event_t status, int, xmpp_stream_error_t*, void* userdata) {
    auto* self = static_cast<Peer*>(userdata);
    if (status == XMPP_CONN_CONNECT) {
      xmpp_send_raw_string(conn, "<presence/>");
      self->connected = true;
    } else {
      self->connected = false;
    }
  }

  xmpp_ctx_t* ctx_ = nullptr;
  xmpp_conn_t* conn_ = nullptr;
};

class AuthObserver : public XMPPConnectionDelegate {
 public:
  void xmppDidConnected() override {}
  void xmppDidAuthorized() override { authorized = true; }
  void xmppDidNotAuthorized() override {}
  void xmppDidDisconnected() override { disconnected = true; }
  void xmmpDidReconnecting() override {}
  std::atomic<bool> authorized{false};
  std::atomic<bool> disconnected{false};
};

class InboundServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(quorvane::inboundtest::kHostPumped);
    platform::Application::setState(platform::ApplicationState::active);
    platform::Locations::setDeviceRoot(root.path());
    QorDefaults::setXmppDomain(server.domain());
    QorDefaults::setMyJid("alice@" + server.domain());
    QorDefaults::setMyXmppUsername("alice");
    QorDefaults::setProfileIV(kProfileIV);
    QorDefaults::setIsBlockedByAdmin(false);
    QorDefaults::setEnableContactSync(false);
    server.addAccount("alice", "pw-alice", {"bob"});
    server.addAccount("bob", "pw-bob", {"alice"});
    server.start();
  }
  void TearDown() override {
    if (manager) {
      manager->invalidateReconnectionTimer();
      manager->disconnect();
      qortest::waitUntil([&] { return observer->disconnected.load(); });
      manager.reset();
      MainLoop::runUntilIdle();
    }
    platform::Locations::setDeviceRoot({});
  }

  // Logs alice in with the router and the recorder installed.
  bool loginAlice() {
    XmppEnvironment env;
    const auto& s = server;
    env.account = [&s] {
      return XmppAccount{s.domain(), s.port(), "alice@" + s.domain(), "Mobile-inbound01", "pw-alice", s.caFile()};
    };
    env.transformPassword = [](const std::string& p) { return std::optional<std::string>(p); };
    manager = std::make_unique<XMPPConnectionManager>(std::make_unique<LibstropheTransport>(), env);
    manager->setConnectionDelegate(observer);
    manager->setIqManager(std::make_shared<IQManager>());
    manager->setMessageManager(std::make_shared<XMPPMessageManager>());
    router = XmppInboundRouter::install(*manager);
    manager->setMessageDelegate(recorder);
    manager->setProfileDelegate(recorder);
    manager->setTypingDelegate(recorder);
    manager->connect();
    const bool ok = qortest::waitUntil([&] { return observer->authorized.load(); }, std::chrono::seconds(10));
    manager->invalidateReconnectionTimer();
    return ok;
  }

  // Pumps every peer while it waits: a peer left unpumped while another's TLS handshake is slow
  // (a loaded machine) stalls its own and loses its connection.
  bool peersLoggedIn(std::initializer_list<Peer*> peers) {
    return qortest::waitUntil(
        [&] {
          bool all = true;
          for (auto* peer : peers) {
            peer->pump();
            all = peer->connected.load() && all;
          }
          return all;
        },
        std::chrono::seconds(10));
  }
  bool peerLoggedIn(Peer& peer) { return peersLoggedIn({&peer}); }

  // Waits, pumping the peer too, until the recorder has `line`.
  bool logged(Peer& peer, const std::string& line) {
    return qortest::waitUntil([&] {
      peer.pump();
      const auto log = recorder->log();
      return std::find(log.begin(), log.end(), line) != log.end();
    });
  }

  // Waits, pumping the peers too, until the recorder has a line that begins with `prefix`.
  bool loggedPrefix(std::initializer_list<Peer*> peers, const std::string& prefix) {
    return qortest::waitUntil([&] {
      for (Peer* p : peers) p->pump();
      for (const auto& line : recorder->log())
        if (line.rfind(prefix, 0) == 0) return true;
      return false;
    });
  }

  // Sends an IQ through the manager and waits (pumping the peers) for its completion: the server
  // has then handled everything alice sent before it.
  bool roundTrip(std::initializer_list<Peer*> peers, const std::string& iq) {
    std::atomic<bool> done{false};
    manager->sendIQ(*XmlElement::parse(iq), [&done](bool, std::optional<QorError>, ResultDict) { done = true; });
    return qortest::waitUntil([&] {
      for (Peer* p : peers) p->pump();
      return done.load();
    });
  }

  qortest::TempDir root;
  qortest::DevServer server{{.keyMaterial = "", .xmppOnly = true}};
  std::unique_ptr<XMPPConnectionManager> manager;
  std::shared_ptr<XmppInboundRouter> router;
  std::shared_ptr<AuthObserver> observer = std::make_shared<AuthObserver>();
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
};

const std::string kTs = "<timestamp xmlns='urn:xmpp:time' time='1700000000000000'/>";

TEST_F(InboundServerTest, PeerPresenceOnlineThenOffline) {
  ASSERT_TRUE(loginAlice()) << server.logTail();
  Peer bob(server, "bob");
  ASSERT_TRUE(peerLoggedIn(bob)) << server.logTail();
  EXPECT_TRUE(logged(bob, "online(bob@localhost)")) << quorvane::inboundtest::joined(recorder->log());
  bob.goOffline();
  EXPECT_TRUE(logged(bob, "offline(bob@localhost)")) << quorvane::inboundtest::joined(recorder->log());
}

TEST_F(InboundServerTest, PeerChatMessageReachesTheMessageDelegate) {
  ASSERT_TRUE(loginAlice()) << server.logTail();
  Peer bob(server, "bob");
  ASSERT_TRUE(peerLoggedIn(bob)) << server.logTail();
  bob.send("<message type='chat' id='m1' to='alice@localhost'><body>hello</body>" + kTs + "</message>");
  EXPECT_TRUE(logged(bob, "single(m1,bob@localhost,hello,1700000000000000,)"))
      << quorvane::inboundtest::joined(recorder->log());
}

TEST_F(InboundServerTest, PeerChatStatesReachTheTypingDelegate) {
  ASSERT_TRUE(loginAlice()) << server.logTail();
  Peer bob(server, "bob");
  ASSERT_TRUE(peerLoggedIn(bob)) << server.logTail();
  bob.send("<message type='chat' to='alice@localhost'><composing xmlns='http://jabber.org/protocol/chatstates'/></message>");
  EXPECT_TRUE(logged(bob, "typing(bob@localhost,composing)")) << quorvane::inboundtest::joined(recorder->log());
  bob.send("<message type='chat' to='alice@localhost'><gone xmlns='http://jabber.org/protocol/chatstates'/></message>");
  EXPECT_TRUE(logged(bob, "typing(bob@localhost,gone)")) << quorvane::inboundtest::joined(recorder->log());
}

TEST_F(InboundServerTest, CarbonForgedByAPeerIsDropped) {
  ASSERT_TRUE(loginAlice()) << server.logTail();
  Peer bob(server, "bob");
  ASSERT_TRUE(peerLoggedIn(bob)) << server.logTail();
  // A "received" carbon claiming a message from carol, wrapped by bob rather than by alice's account.
  bob.send("<message type='chat' id='w1' to='alice@localhost'><received xmlns='urn:xmpp:carbons:2'>"
           "<forwarded xmlns='urn:xmpp:forward:0'><message xmlns='jabber:client' type='chat' id='forged' "
           "from='carol@localhost/x' to='alice@localhost'><body>forged</body>" + kTs +
           "</message></forwarded></received></message>");
  // A marker message afterwards: once it arrives the forged one has been handled.
  bob.send("<message type='chat' id='m2' to='alice@localhost'><body>after</body>" + kTs + "</message>");
  ASSERT_TRUE(logged(bob, "single(m2,bob@localhost,after,1700000000000000,)"))
      << quorvane::inboundtest::joined(recorder->log());
  for (const auto& line : recorder->log()) EXPECT_EQ(line.find("forged"), std::string::npos) << line;
}

TEST_F(InboundServerTest, AMessageNestedThirtyThousandDeepIsDroppedAndTheNextOneIsProcessed) {
  ASSERT_TRUE(loginAlice()) << server.logTail();
  Peer bob(server, "bob");
  ASSERT_TRUE(peerLoggedIn(bob)) << server.logTail();
  // 210 kB, within the server's stanza size limit: the server relays it as it is.
  constexpr int kDepth = 30000;
  std::string deep;
  deep.reserve(kDepth * 7);
  for (int i = 0; i < kDepth; ++i) deep += "<a>";
  for (int i = 0; i < kDepth; ++i) deep += "</a>";
  bob.send("<message type='chat' id='deep' to='alice@localhost'><body>deep</body>" + kTs + deep + "</message>");
  bob.send("<message type='chat' id='m3' to='alice@localhost'><body>next</body>" + kTs + "</message>");
  ASSERT_TRUE(logged(bob, "single(m3,bob@localhost,next,1700000000000000,)"))
      << quorvane::inboundtest::joined(recorder->log()) << server.logTail();
  for (const auto& line : recorder->log()) EXPECT_EQ(line.find("deep"), std::string::npos) << line;
  EXPECT_TRUE(manager->isConnectedAndAuthenticated());
}

// ---------------------------------------------------------------- two resources of one account
// alice is logged in twice: through the manager (resource "Mobile-inbound01", carbons enabled at
// login, priority 5) and as a plain client (resource "peer"). Carbons reach only resources that
// enabled them and never the resource a message is addressed to, so messages go to alice/peer's
// full JID; blocking pushes reach only sessions that fetched the block list.

TEST_F(InboundServerTest, ChatCarbonsReceivedAndSentReachTheMessageDelegate) {
  ASSERT_TRUE(loginAlice()) << server.logTail();
  Peer bob(server, "bob");
  Peer alicePeer(server, "alice");
  ASSERT_TRUE(peersLoggedIn({&bob, &alicePeer})) << server.logTail();
  ASSERT_TRUE(roundTrip({&bob, &alicePeer}, "<iq type='get' id='sync-1' to='localhost'><ping xmlns='urn:xmpp:ping'/></iq>"));

  bob.send("<message type='chat' id='c1' to='alice@localhost/peer'><body>to the other device</body></message>");
  EXPECT_TRUE(loggedPrefix({&bob, &alicePeer}, "carbon(c1,bob@localhost,bob@localhost,to the other device,"))
      << quorvane::inboundtest::joined(recorder->log()) << server.logTail();

  alicePeer.send("<message type='chat' id='s1' to='bob@localhost'><body>from the other device</body></message>");
  EXPECT_TRUE(loggedPrefix({&bob, &alicePeer}, "carbon(s1,bob@localhost,alice@localhost,from the other device,"))
      << quorvane::inboundtest::joined(recorder->log()) << server.logTail();
}

TEST_F(InboundServerTest, ACarbonOfAPeersReceiptUpdatesTheSentMessage) {
  ASSERT_TRUE(loginAlice()) << server.logTail();
  Peer bob(server, "bob");
  Peer alicePeer(server, "alice");
  ASSERT_TRUE(peersLoggedIn({&bob, &alicePeer})) << server.logTail();
  ASSERT_TRUE(roundTrip({&bob, &alicePeer}, "<iq type='get' id='sync-2' to='localhost'><ping xmlns='urn:xmpp:ping'/></iq>"));

  bob.send("<message type='chat' id='r1' to='alice@localhost/peer'><delivered xmlns='urn:xmpp:receipts' id='m-orig'/></message>");
  EXPECT_TRUE(loggedPrefix({&bob, &alicePeer}, "sentStatus(bob@localhost,m-orig,3,"))
      << quorvane::inboundtest::joined(recorder->log()) << server.logTail();
}

TEST_F(InboundServerTest, ABlockingPushFromTheOtherResourceReachesTheProfileDelegate) {
  ASSERT_TRUE(loginAlice()) << server.logTail();
  Peer alicePeer(server, "alice");
  ASSERT_TRUE(peerLoggedIn(alicePeer)) << server.logTail();
  // Pushes go only to sessions that fetched the list.
  ASSERT_TRUE(roundTrip({&alicePeer}, "<iq type='get' id='bl-1'><blocklist xmlns='urn:xmpp:blocking'/></iq>"));

  alicePeer.send("<iq type='set' id='b1'><block xmlns='urn:xmpp:blocking'><item jid='carol@localhost'/></block></iq>");
  EXPECT_TRUE(loggedPrefix({&alicePeer}, "blocked(carol@localhost)"))
      << quorvane::inboundtest::joined(recorder->log()) << server.logTail();
  alicePeer.send("<iq type='set' id='b2'><unblock xmlns='urn:xmpp:blocking'><item jid='carol@localhost'/></unblock></iq>");
  EXPECT_TRUE(loggedPrefix({&alicePeer}, "unblocked(carol@localhost)"))
      << quorvane::inboundtest::joined(recorder->log()) << server.logTail();
}

}  // namespace
