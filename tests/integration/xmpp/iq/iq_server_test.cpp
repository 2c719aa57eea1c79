// IQManager's standard-namespace IQs against a real prosody: the roster request, blocking
// (list, block, unblock), the own vCard stored and fetched by another user, and last activity.
// Each IQ is built by IQManager, sent through XMPPConnectionManager and its answer read back
// with IQManager's parsers.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>

#include "platform/application.h"
#include "platform/dispatch.h"
#include "platform/locations.h"
#include "quorvane/qor_utils_jid.h"
#include "support/devserver.h"
#include "xmpp/iq_manager.h"
#include "xmpp/libstrophe_transport.h"
#include "xmpp/xmpp_connection_manager.h"

namespace {
using namespace quorvane;
using platform::MainLoop;
using platform::MainLoopMode;

const bool kHostPumped = MainLoop::setMode(MainLoopMode::HostPumped);
constexpr char kProfileIV[] = "0123456789abcdef";

// Stream state and every IQ result, kept by id; results are left to the manager's default
// completion so the request still completes.
class Observer : public XMPPConnectionDelegate, public XmppInboundHandler {
 public:
  void xmppDidConnected() override {}
  void xmppDidAuthorized() override { authorized = true; }
  void xmppDidNotAuthorized() override {}
  void xmppDidDisconnected() override { disconnected = true; }
  void xmmpDidReconnecting() override {}

  bool handleIq(const XmlElement& iq) override {
    if (iq.attributeValue("type") == "result") {
      std::lock_guard lock(mutex_);
      results_.insert_or_assign(iq.attributeValue("id"), iq);
    }
    return false;
  }
  void handleMessage(const XmlElement&) override {}

  std::optional<XmlElement> result(const std::string& id) {
    std::lock_guard lock(mutex_);
    const auto it = results_.find(id);
    if (it == results_.end()) return std::nullopt;
    return it->second;
  }

  std::atomic<bool> authorized{false};
  std::atomic<bool> disconnected{false};

 private:
  std::mutex mutex_;
  std::map<std::string, XmlElement> results_;  // guarded by mutex_
};

struct Outcome {
  bool success = false;
  int errorCode = 0;
  std::optional<XmlElement> answer;  // the result IQ, for a success
};

// One logged-in user.
class Session {
 public:
  Session(const qortest::DevServer& server, const std::string& user) {
    XmppEnvironment env;
    env.account = [&server, user] {
      return XmppAccount{server.domain(), server.port(), user + "@" + server.domain(), "Mobile-iqtest01",
                         "pw-" + user, server.caFile()};
    };
    env.transformPassword = [](const std::string& p) { return std::optional<std::string>(p); };
    manager_ = std::make_unique<XMPPConnectionManager>(std::make_unique<LibstropheTransport>(), env);
    manager_->setConnectionDelegate(observer_);
    manager_->setInboundHandler(observer_);
    manager_->connect();
    loggedIn = qortest::waitUntil([&] { return observer_->authorized.load(); }, std::chrono::seconds(10));
    manager_->invalidateReconnectionTimer();
  }
  ~Session() {
    manager_->invalidateReconnectionTimer();
    manager_->disconnect();
    qortest::waitUntil([&] { return observer_->disconnected.load(); });
    manager_.reset();
    MainLoop::runUntilIdle();
  }

  // Sends the IQ and waits for its completion.
  Outcome request(XmlElement iq) {
    const std::string id = iq.attributeValue("id");
    auto state = std::make_shared<std::pair<std::atomic<bool>, Outcome>>();
    manager_->sendIQ(std::move(iq), [state](bool ok, std::optional<QorError> error, ResultDict) {
      state->second.success = ok;
      state->second.errorCode = error ? error->code() : 0;
      state->first = true;
    });
    EXPECT_TRUE(qortest::waitUntil([&] { return state->first.load(); })) << "no answer to " << id;
    Outcome out = state->second;
    if (out.success) out.answer = observer_->result(id);
    return out;
  }

  bool loggedIn = false;

 private:
  std::shared_ptr<Observer> observer_ = std::make_shared<Observer>();
  std::unique_ptr<XMPPConnectionManager> manager_;
};

class IqServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kHostPumped);
    platform::Application::setState(platform::ApplicationState::active);
    platform::Locations::setDeviceRoot(root.path());
    QorDefaults::setXmppDomain(server.domain());
    QorDefaults::setProfileIV(kProfileIV);
    QorDefaults::setEnableContactSync(false);
    server.addAccount("alice", "pw-alice", {"bob"});
    server.addAccount("bob", "pw-bob", {"alice"});
    server.addAccount("carol", "pw-carol");
    server.start();
  }
  void TearDown() override { platform::Locations::setDeviceRoot({}); }

  qortest::TempDir root;
  qortest::DevServer server{{.keyMaterial = "", .xmppOnly = true}};
  IQManager iq;
};

// The second "-"-separated piece of an id.
std::string secondPiece(const std::string& id) {
  const auto first = id.find('-');
  if (first == std::string::npos) return "";
  const auto second = id.find('-', first + 1);
  return id.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
}

TEST_F(IqServerTest, TheRosterCarriesEachFriendsProfile) {
  Session alice(server, "alice");
  ASSERT_TRUE(alice.loggedIn) << server.logTail();

  const Outcome roster = alice.request(iq.getRosterIQ());
  ASSERT_TRUE(roster.success);
  ASSERT_TRUE(roster.answer);
  // The local back end sends each friend's item with the friend's vCard under <profile>.
  const XmlElement* query = roster.answer->child("query", kNsRoster);
  ASSERT_NE(query, nullptr);
  ASSERT_EQ(query->elements().size(), 1u);
  EXPECT_EQ(query->elements().front()->attributeValue("jid"), "bob@localhost");
  const auto profiles = iq.parseRoster(*roster.answer);
  ASSERT_EQ(profiles.size(), 1u) << roster.answer->toXml();
  EXPECT_EQ(profiles.front().jid, "bob@localhost");
}

TEST_F(IqServerTest, BlockingListBlockAndUnblockEchoTheirIds) {
  Session alice(server, "alice");
  ASSERT_TRUE(alice.loggedIn) << server.logTail();

  const auto blockList = [&] {
    const XmlElement request = iq.getBlockListIQ();
    const Outcome list = alice.request(request);
    EXPECT_TRUE(list.success && list.answer);
    if (!list.answer) return std::vector<std::string>{"(no answer)"};
    EXPECT_EQ(secondPiece(list.answer->attributeValue("id")), kIqTagBlockList);
    return iq.parseBlockList(*list.answer);
  };
  EXPECT_EQ(blockList(), std::vector<std::string>{});

  const struct {
    XmlElement request;
    const char* tag;
    std::vector<std::string> listAfter;
  } steps[] = {
      {iq.blockUserIQ("bob@localhost"), kIqTagBlock, {"bob@localhost"}},
      {iq.blockUserIQ("carol@localhost"), kIqTagBlock, {"bob@localhost", "carol@localhost"}},
      {iq.unblockUserIQ("bob@localhost"), kIqTagUnblock, {"carol@localhost"}},
  };
  for (const auto& step : steps) {
    const std::string id = step.request.attributeValue("id");
    const Outcome answer = alice.request(step.request);
    ASSERT_TRUE(answer.success) << id << server.logTail();
    ASSERT_TRUE(answer.answer);
    // The router reads the action and the user back from the echoed id.
    EXPECT_EQ(answer.answer->attributeValue("id"), id);
    EXPECT_EQ(secondPiece(id), step.tag);
    auto list = blockList();
    std::sort(list.begin(), list.end());
    EXPECT_EQ(list, step.listAfter) << id;
  }
}

TEST_F(IqServerTest, TheOwnVCardIsStoredEncipheredAndReadBackByAnotherUser) {
  QorDefaults::setMyXmppUsername("alice");
  QorDefaults::setMyImageToken("image-token-1");
  QorProfile me(std::string("alice@localhost"));
  me.name = "Alice Example";
  me.nickName = "Ally / +1=";
  me.mobileNumber = "+15550100";
  me.email = "alice@example.org";
  me.status = "Available";
  me.thumbImage = "thumb-1";
  {
    Session alice(server, "alice");
    ASSERT_TRUE(alice.loggedIn) << server.logTail();
    const Outcome update = alice.request(iq.updateProfileIQ(me));
    ASSERT_TRUE(update.success) << server.logTail();
  }

  Session bob(server, "bob");
  ASSERT_TRUE(bob.loggedIn) << server.logTail();
  XmlElement fetch("iq");
  fetch.setAttribute("type", "get");
  fetch.setAttribute("id", QorUtils::generateUniqueId());
  fetch.setAttribute("to", "alice@localhost");
  fetch.addChild(XmlElement("vCard", kNsVCard));
  const Outcome fetched = bob.request(fetch);
  ASSERT_TRUE(fetched.success) << server.logTail();
  ASSERT_TRUE(fetched.answer);
  const XmlElement* vCard = fetched.answer->child("vCard", kNsVCard);
  ASSERT_NE(vCard, nullptr);
  // Stored as sent: the custom children are there, the private fields not in clear.
  for (const char* field : {"nickName", "mobileNumber", "email"}) {
    ASSERT_NE(vCard->child(field), nullptr) << field;
    EXPECT_EQ(vCard->child(field)->text().find("Ally"), std::string::npos);
    EXPECT_EQ(vCard->child(field)->text().find("5550100"), std::string::npos);
    EXPECT_EQ(vCard->child(field)->text().find("example.org"), std::string::npos);
  }

  const ProfileDetails profile = iq.parseVCard("alice@localhost", *vCard);
  EXPECT_EQ(profile.jid, "alice@localhost");
  EXPECT_EQ(profile.nickName, "Ally / +1=");
  EXPECT_EQ(profile.name, "Ally / +1=");  // the vCard carries no name: it takes the nickName
  EXPECT_EQ(profile.mobileNumber, "+15550100");
  EXPECT_EQ(profile.email, "alice@example.org");
  EXPECT_EQ(profile.status, "Available");
  EXPECT_EQ(profile.image, "image-token-1");
  EXPECT_EQ(profile.thumbImage, "thumb-1");
  EXPECT_FALSE(profile.isBlockedByAdmin);
}

TEST_F(IqServerTest, LastActivityOfAContactAndAForbiddenAsk) {
  Session alice(server, "alice");
  ASSERT_TRUE(alice.loggedIn) << server.logTail();

  // bob has alice in his roster: the server answers with the seconds since bob went offline
  // ("0" for a user not seen since the server started).
  const XmlElement ask = iq.getLastSeenIQ("bob@localhost");
  EXPECT_EQ(secondPiece(ask.attributeValue("id")), kIqTagGetLastSeen);
  const Outcome seen = alice.request(ask);
  ASSERT_TRUE(seen.success) << server.logTail();
  ASSERT_TRUE(seen.answer);
  EXPECT_EQ(iq.parseLastSeen(*seen.answer), "0");

  // carol has not: an error answer completes the request with the server error.
  const Outcome refused = alice.request(iq.getLastSeenIQ("carol@localhost"));
  EXPECT_FALSE(refused.success);
  EXPECT_EQ(refused.errorCode, 801);
}

}  // namespace
