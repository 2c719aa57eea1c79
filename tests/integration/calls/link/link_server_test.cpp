// Joining a call by link against the local back end (REST and signalling doubles): alice (a
// socket.io-client process) makes the room, bob joins it on this process's call connection, and
// carol previews it by its link through CallManager's link operations on the link connection:
// the users, a leaver, an unknown link, an expired token (one login) and an ended room. The example
// host previews a room by its link the same way.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "calls/control/call_floors.h"
#include "support/call_side_recorder.h"
#include "calls/control/link_manager.h"
#include "calls/signalling/signal_server_manager.h"
#include "integration/account/rest_fixture.h"
#include "platform/dispatch.h"
#include "quorvane/call_manager.h"
#include "support/signalling_recorder.h"
#include "support/test_support.h"

namespace {

using namespace quorvane;
using namespace std::chrono_literals;
using json = nlohmann::json;
using Strings = std::vector<std::string>;

// alice: a room member in a socket.io-client process until destroyed.
class Member {
 public:
  Member(const qortest::DevServer& server, const std::string& room, const std::string& jid,
         const std::filesystem::path& log)
      : log_(log),
        process_({"node", QOR_SOURCE_DIR "/tests/support/calls/signalling_member.js", "--url", server.socketUrl(),
                  "--ca", server.caFile().string(), "--room", room, "--jid", jid},
                 log, std::nullopt, {{"NODE_PATH", QOR_SOURCE_DIR "/devserver/node/node_modules"}}, true) {}
  ~Member() { process_.stop(); }
  std::vector<json> received(const std::string& event) const {
    std::vector<json> out;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) {
      const json j = json::parse(line, nullptr, false);
      if (j.is_object() && j.value("event", "") == event) out.push_back(j["args"]);
    }
    return out;
  }

 private:
  std::filesystem::path log_;
  qortest::ChildProcess process_;
};

struct Carol : JoinCallDelegate {
  void onSubscribeSuccess() override { add("subscribed"); }
  void onUsersUpdated(const std::vector<std::string>& users) override {
    std::string t;
    for (const auto& u : users) t += (t.empty() ? "" : ",") + u;
    add("users [" + t + "]");
  }
  void onLocalTrack(std::shared_ptr<VideoTrack>) override { add("track"); }
  void onError(const std::string& reason) override { add("error " + reason); }
  void add(std::string e) {
    std::lock_guard lock(mutex);
    events.push_back(std::move(e));
  }
  Strings take() {
    std::lock_guard lock(mutex);
    return std::exchange(events, {});
  }
  std::mutex mutex;
  Strings events;
};

class LinkServerTest : public resttest::RestFixture {
 protected:
  void SetUp() override {
    RestFixture::SetUp();
    signIn("carol");
    control("POST", "/control/users", json{{"username", "alice"}}.dump());
    control("POST", "/control/users", json{{"username", "bob"}}.dump());
    // No microphone: the preview makes no tracks here.
    qortest::callside::PermissionAnswers p;
    p.recordPermission = [] { return QorRecordPermission::denied; };
    qortest::callside::setPermissionAnswers(p);
    qortest::onMain([&] {
      auto& m = CallManager::shared();
      m.setSignalServerUrl(server().socketUrl());
      m.setOwnJID(jid("carol"));
      m.setMakeConnectionsOnly(false);
    });
    CallManager::setJoinCallDelegate(carol);
  }
  void TearDown() override {
    CallManager::cleanUpJoinCallViaLink();
    qortest::onMain([] { SignalServerManager::shared().disconnectFromSocketServer(); });
    platform::MainLoop::runFor(50ms);
    platform::MainLoop::runUntilIdle();
    qortest::callside::setPermissionAnswers({});
    RestFixture::TearDown();
  }
  std::string jid(const std::string& user) { return user + "@" + server().domain(); }

  // The answers of one subscription (true, or "false <code>").
  std::string subscribe(const std::string& link) {
    auto answer = std::make_shared<std::optional<std::string>>();
    CallManager::subscribeToCallEvents(link, "Carol", [answer](bool ok, std::optional<QorError> e) {
      *answer = ok ? std::string("true") : "false " + std::to_string(e->code());
    });
    EXPECT_TRUE(qortest::waitUntil([&] { return answer->has_value(); }, 15s)) << server().logTail();
    return answer->value_or("none");
  }
  bool waitForEvents(std::size_t n, Strings& into) {
    return qortest::waitUntil(
        [&] {
          for (auto& e : carol->take()) into.push_back(e);
          return into.size() >= n;
        },
        10s);
  }

  std::shared_ptr<Carol> carol = std::make_shared<Carol>();
  std::shared_ptr<qortest::RecordingEventsDelegate> bob = std::make_shared<qortest::RecordingEventsDelegate>();
};

TEST_F(LinkServerTest, CarolFollowsTheRoomByItsLinkUntilItEnds) {
  const std::string room = "ROOM-LINK-" + std::to_string(::getpid());
  auto alice = std::make_unique<Member>(server(), room, jid("alice"), dir.path() / "alice.log");
  ASSERT_TRUE(qortest::waitUntil([&] { return !alice->received("created").empty(); }, 15s));
  const std::string link = alice->received("created").at(0).at(0).at("roomLink").get<std::string>();

  // bob joins on this process's call connection.
  qortest::onMain([&] {
    SignalServerManager::shared().setSocketEventsDelegate(bob);
    SignalServerManager::shared().connectToSignalServer();
  });
  ASSERT_TRUE(qortest::waitUntil(
      [] { return qortest::onMain([] { return SignalServerManager::shared().mySocketId().has_value(); }); }, 10s));
  qortest::onMain([&] { SignalServerManager::shared().createAndJoinRoom(room, jid("bob"), "video", "call"); });
  ASSERT_TRUE(qortest::waitUntil([&] { return !bob->starting("join ").empty(); }, 10s));

  // carol subscribes with the link.
  CallManager::setupJoinCallViaLink();
  EXPECT_EQ(subscribe(link), "true");
  Strings events;
  ASSERT_TRUE(waitForEvents(2, events));
  EXPECT_EQ(events, (Strings{"subscribed", "users [" + jid("alice") + "," + jid("bob") + "]"}));
  EXPECT_EQ(LinkManager::shared().roomId(), room);
  EXPECT_FALSE(CallManager::isUserJoinedViaLink(jid("bob")));

  // bob hangs up: with alice alone the preview's list empties (reported twice, as the server's
  // followers hear it).
  const auto bobSocket = qortest::onMain([] { return SignalServerManager::shared().mySocketId().value_or(""); });
  qortest::onMain([&] {
    SignalServerManager::shared().sendMessage(
        bobSocket, SignalMessageType::ENDED, {{"callType", "video"}, {"userJid", jid("bob")}, {"callerDevice", "ios"}},
        room);
  });
  events.clear();
  ASSERT_TRUE(waitForEvents(2, events));
  EXPECT_EQ(events, (Strings{"users []", "users []"}));

  // An unknown link: refused by the lookup, no subscription.
  events.clear();
  EXPECT_EQ(subscribe("zzzzzzzzzz"), "false 100601");
  ASSERT_TRUE(waitForEvents(1, events));
  EXPECT_EQ(events, Strings{"error Call link is not valid"});

  // An expired token: one login, then the lookup again and the subscription.
  control("POST", "/control/users/carol/expire-token", "{}");
  const auto loginsBefore = received("login").size();
  CallManager::setupJoinCallViaLink();
  EXPECT_EQ(subscribe(link), "true");
  EXPECT_EQ(received("login").size(), loginsBefore + 1);
  const auto lookups = received("users/calls/getRoomDetails");
  ASSERT_GE(lookups.size(), 2u);
  EXPECT_EQ(lookups.back()["query"], "roomLink=" + link);
  EXPECT_EQ(lookups.back()["headers"]["authorization"], "<token of carol>");

  // The room ends (its last member goes): the link is still found, the subscription refused.
  alice.reset();
  std::string answer;
  ASSERT_TRUE(qortest::waitUntil(
      [&] {
        answer = subscribe(link);
        return answer != "true";
      },
      15s));
  EXPECT_EQ(answer, "false 100602");
}

// The example host (a child process) registers its user and previews alice's room by its link:
// the room's users, then an unknown link refused.
TEST_F(LinkServerTest, TheExampleHostPreviewsACallByItsLink) {
  const std::string room = "ROOM-HOST-" + std::to_string(::getpid());
  Member alice(server(), room, jid("alice"), dir.path() / "alice.log");
  ASSERT_TRUE(qortest::waitUntil([&] { return !alice.received("created").empty(); }, 15s));
  const std::string link = alice.received("created").at(0).at(0).at("roomLink").get<std::string>();

  const auto log = dir.path() / "host.log";
  qortest::ChildProcess host({QOR_BINARY_DIR "/examples/quorvane_example", "--device-root", (dir.path() / "host").string(),
                              "--rest-url", server().restBaseUrl(), "--rest-ca", server().caFile().string(),
                              "--ca-file", server().caFile().string(), "--login-key", server().loginKeyMaterial(),
                              "--iv", server().messageIV(), "--profile-iv", server().profileIV(), "--network", "wifi",
                              "--socket-url", server().socketUrl()},
                             log, {}, {}, /*holdStdin=*/true);
  const auto printed = [&](const std::string& line) {
    return qortest::waitUntil(
        [&] {
          std::ifstream in(log);
          return std::string(std::istreambuf_iterator<char>(in), {}).find(line) != std::string::npos;
        },
        30s);
  };
  ASSERT_TRUE(host.write("register HostErin\n"));
  ASSERT_TRUE(printed("host: account hosterin@")) << server().logTail();
  ASSERT_TRUE(host.write("preview " + link + " Erin\n"));
  EXPECT_TRUE(printed("host: preview answered: success\n")) << server().logTail();
  EXPECT_TRUE(printed("host: preview users " + jid("alice") + "\n"));
  ASSERT_TRUE(host.write("preview zzzzzzzzzz Erin\n"));
  EXPECT_TRUE(printed("host: preview answered: failure 100601 "));
  ASSERT_TRUE(host.write("preview end\nquit\n"));
  EXPECT_TRUE(printed("host: preview ended\n"));
}

}  // namespace
