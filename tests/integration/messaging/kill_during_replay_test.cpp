// A queued action leaves the queue only once it has really left: alice (the example host in a
// child process) recalls a message while offline, then starts again online and is killed with
// SIGKILL during the replay of the recall; after her last start the recall has reached the server
// and bob exactly once.
//
// The first test holds the replayed recall in a relay between alice and the server (her process
// has written it, the server never gets it) and kills her there: an action removed when it is
// handed to the stream is lost for good. The second kills her at moments spread over
// 0-1,200 ms after "connected" (QOR_KILL_ROUNDS, default 1, multiplies the kills: 7 per round,
// each round a little later), for the repeats a kill can cause.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include <nlohmann/json.hpp>

#include "holding_relay.h"
#include "messaging_server_fixture.h"

namespace {
using namespace quorvane;
using qortest::StropheClient;

class KillDuringReplay : public qortest::MessagingServerTest {
 protected:
  std::unique_ptr<qortest::ChildProcess> startAlice(const std::filesystem::path& log, const std::string& network,
                                                   int port = 0) {
    return startExampleHost(deviceRoot.path() / "alice", "alice", network, log, port);
  }

  // Ends the host with quit; true when it exited 0.
  static bool quit(qortest::ChildProcess& host) {
    if (!host.write("quit\n")) return false;
    if (!qortest::waitUntil([&] { return !host.running(); }, std::chrono::seconds(20))) return false;
    const int status = host.stop();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  // A message alice sent, acknowledged by the server and received by bob, then recalled while she
  // is offline (queued); its id.
  std::string sentThenRecalledOffline(StropheClient& bob) {
    const auto sendLog = deviceRoot.path() / "send.log";
    auto alice = startAlice(sendLog, "wifi");
    EXPECT_TRUE(printed(sendLog, "host: connected\n")) << readLog(sendLog) << server.logTail();
    EXPECT_TRUE(alice->write("send " + jid("bob") + " to be recalled\n"));
    EXPECT_TRUE(printed(sendLog, "host: send answered: sent ")) << readLog(sendLog);
    const std::string out = readLog(sendLog);
    const auto at = out.find("host: send answered: sent ");
    if (at == std::string::npos) return {};
    const std::string id = out.substr(at + 26, 32);
    EXPECT_TRUE(printed(sendLog, "host: status " + id + " acknowledge")) << readLog(sendLog);
    EXPECT_TRUE(quit(*alice)) << readLog(sendLog);
    EXPECT_NE(bob.await(qortest::withId(id)), nullptr) << bob.dump();

    const auto offlineLog = deviceRoot.path() / "offline.log";
    alice = startAlice(offlineLog, "none");
    EXPECT_TRUE(alice->write("recall " + jid("bob") + " " + id + "\n"));
    EXPECT_TRUE(printed(offlineLog, "host: recall answered: success")) << readLog(offlineLog);
    EXPECT_TRUE(quit(*alice)) << readLog(offlineLog);
    return id;
  }

  // What bob received of recalls of the message.
  static std::size_t recallsAt(StropheClient& bob, const std::string& id) {
    return bob
        .all([&](const XmlElement& s) {
          const XmlElement* r = s.child("recall");
          return r && r->xmlns() == "urn:xmpp:receipts" && r->attributeValue("id") == id;
        })
        .size();
  }

  // The server's records of recalls of the message.
  int serverRecalls(const std::string& id) {
    std::ifstream in(server.runDir() / "messages.jsonl");
    int n = 0;
    for (std::string line; std::getline(in, line);) {
      const auto record = nlohmann::json::parse(line, nullptr, false);
      if (record.is_object() && record.value("kind", "") == "recall" && record.value("ref", "") == id) ++n;
    }
    return n;
  }
};

TEST_F(KillDuringReplay, ARecallWrittenButNotTakenByTheServerIsSentAgainAfterAKill) {
  auto bob = peer("bob");
  ASSERT_TRUE(bob->loggedIn());
  const std::string id = sentThenRecalledOffline(*bob);
  ASSERT_FALSE(HasFailure());

  // Online through the relay, which holds the replayed recall and all after it; killed there.
  qortest::HoldingRelay relay(server.runDir() / "tls", server.port(), server.domain());
  relay.holdFrom("<recall");
  const auto heldLog = deviceRoot.path() / "held.log";
  auto alice = startAlice(heldLog, "wifi", relay.port());
  ASSERT_TRUE(waitFor([&] { return relay.holding(); }, std::chrono::seconds(60)))
      << readLog(heldLog) << server.logTail();
  ::kill(alice->pid(), SIGKILL);
  alice->stop();
  ASSERT_TRUE(bob->roundTrip(server.domain()));
  ASSERT_EQ(serverRecalls(id), 0) << "the held recall never reached the server";
  ASSERT_EQ(recallsAt(*bob, id), 0u) << bob->dump();

  // Started again (the relay passing everything): the recall is still queued and goes once.
  relay.release();
  const auto againLog = deviceRoot.path() / "again.log";
  alice = startAlice(againLog, "wifi", relay.port());
  ASSERT_TRUE(printed(againLog, "host: connected\n")) << readLog(againLog) << server.logTail();
  EXPECT_TRUE(waitFor([&] { return serverRecalls(id) > 0; }, std::chrono::seconds(60)))
      << "the recall was lost with the kill" << readLog(againLog);
  ASSERT_TRUE(quit(*alice)) << readLog(againLog);

  // A further start finds nothing left to send.
  const auto afterLog = deviceRoot.path() / "after.log";
  alice = startAlice(afterLog, "wifi");
  ASSERT_TRUE(printed(afterLog, "host: connected\n")) << readLog(afterLog) << server.logTail();
  StropheClient::waitFor([] { return false; }, std::chrono::seconds(2));
  ASSERT_TRUE(quit(*alice)) << readLog(afterLog);
  ASSERT_TRUE(bob->roundTrip(server.domain()));
  EXPECT_EQ(recallsAt(*bob, id), 1u) << "the peer got the recall exactly once" << bob->dump();
  EXPECT_EQ(serverRecalls(id), 1) << "the server took it exactly once";
}

TEST_F(KillDuringReplay, AQueuedRecallTakesEffectOnceHoweverTheReplayIsKilled) {
  auto bob = peer("bob");
  ASSERT_TRUE(bob->loggedIn());
  const char* env = std::getenv("QOR_KILL_ROUNDS");
  const int rounds = std::max(1, env ? std::atoi(env) : 1);

  const std::string id = sentThenRecalledOffline(*bob);
  ASSERT_FALSE(HasFailure());

  // Online, killed while the replay runs: most kills in the first 150 ms after "connected", where
  // the work after login replays the queue, the rest up to 1,200 ms.
  const int delaysMs[] = {0, 40, 80, 120, 160, 400, 1200};
  std::unique_ptr<qortest::ChildProcess> alice;
  int kills = 0;
  for (int round = 0; round < rounds; ++round) {
    for (const int delayMs : delaysMs) {
      const auto log = deviceRoot.path() / ("replay-" + std::to_string(kills++) + ".log");
      alice = startAlice(log, "wifi");
      ASSERT_TRUE(printed(log, "host: connected\n")) << readLog(log) << server.logTail();
      StropheClient::waitFor([] { return false; }, std::chrono::milliseconds(delayMs + 8 * round));
      ::kill(alice->pid(), SIGKILL);
      alice->stop();
    }
  }

  // The last start lets the replay finish; a second one must find nothing left to send.
  for (const char* name : {"last", "after"}) {
    const auto log = deviceRoot.path() / (std::string(name) + ".log");
    alice = startAlice(log, "wifi");
    ASSERT_TRUE(printed(log, "host: connected\n")) << readLog(log) << server.logTail();
    StropheClient::waitFor([] { return false; }, std::chrono::seconds(2));
    ASSERT_TRUE(quit(*alice)) << readLog(log);
  }
  ASSERT_TRUE(bob->roundTrip(server.domain()));

  EXPECT_EQ(recallsAt(*bob, id), 1u) << "the peer got the recall exactly once" << bob->dump();
  EXPECT_EQ(serverRecalls(id), 1) << "the server took it exactly once";
}

}  // namespace
