// A queued action leaves the queue only once it has really left: alice (the example host in a
// child process) recalls a message while offline, then starts again online and is killed with
// SIGKILL at moments spread over 0-1,200 ms after "connected", while the work after login replays
// the recall; after her last start the recall has reached the server and bob exactly once.
//
// QOR_KILL_ROUNDS (default 1) multiplies the kills (7 per round, each round a little later). The
// window in which a kill lost the recall before (between the action's removal and the write) is a
// few milliseconds wide, so this end-to-end count rarely sees that fault; the replay tests of
// tests/unit/chat/ pin the order (removed only after the server's answer, same ids).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include <nlohmann/json.hpp>

#include "messaging_server_fixture.h"

namespace {
using namespace quorvane;
using qortest::StropheClient;

class KillDuringReplay : public qortest::MessagingServerTest {
 protected:
  std::unique_ptr<qortest::ChildProcess> startAlice(const std::filesystem::path& log, const std::string& network) {
    return startExampleHost(deviceRoot.path() / "alice", "alice", network, log);
  }

  // Ends the host with quit; true when it exited 0.
  static bool quit(qortest::ChildProcess& host) {
    if (!host.write("quit\n")) return false;
    if (!qortest::waitUntil([&] { return !host.running(); }, std::chrono::seconds(20))) return false;
    const int status = host.stop();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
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

TEST_F(KillDuringReplay, AQueuedRecallTakesEffectOnceHoweverTheReplayIsKilled) {
  auto bob = peer("bob");
  ASSERT_TRUE(bob->loggedIn());
  const char* env = std::getenv("QOR_KILL_ROUNDS");
  const int rounds = std::max(1, env ? std::atoi(env) : 1);

  // A message alice sent, acknowledged by the server.
  const auto sendLog = deviceRoot.path() / "send.log";
  auto alice = startAlice(sendLog, "wifi");
  ASSERT_TRUE(printed(sendLog, "host: connected\n")) << readLog(sendLog) << server.logTail();
  ASSERT_TRUE(alice->write("send " + jid("bob") + " to be recalled\n"));
  ASSERT_TRUE(printed(sendLog, "host: send answered: sent ")) << readLog(sendLog);
  const std::string out = readLog(sendLog);
  const std::string id = out.substr(out.find("host: send answered: sent ") + 26, 32);
  ASSERT_TRUE(printed(sendLog, "host: status " + id + " acknowledge")) << readLog(sendLog);
  ASSERT_TRUE(quit(*alice)) << readLog(sendLog);
  ASSERT_NE(bob->await(qortest::withId(id)), nullptr) << bob->dump();

  // Recalled offline: queued.
  const auto offlineLog = deviceRoot.path() / "offline.log";
  alice = startAlice(offlineLog, "none");
  ASSERT_TRUE(alice->write("recall " + jid("bob") + " " + id + "\n"));
  ASSERT_TRUE(printed(offlineLog, "host: recall answered: success")) << readLog(offlineLog);
  ASSERT_TRUE(quit(*alice)) << readLog(offlineLog);

  // Online, killed while the replay runs: most kills in the first 150 ms after "connected", where
  // the work after login replays the queue, the rest up to 1,200 ms.
  const int delaysMs[] = {0, 40, 80, 120, 160, 400, 1200};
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

  auto recallsOf = [&](const XmlElement& s) {
    const XmlElement* r = s.child("recall");
    return r && r->xmlns() == "urn:xmpp:receipts" && r->attributeValue("id") == id;
  };
  EXPECT_EQ(bob->all(recallsOf).size(), 1u) << "the peer got the recall exactly once" << bob->dump();
  EXPECT_EQ(serverRecalls(id), 1) << "the server took it exactly once";
}

}  // namespace
