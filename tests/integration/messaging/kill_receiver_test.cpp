// A receiver killed at any moment loses nothing: bob is the example host in a child process,
// killed with SIGKILL shortly after "connected" (while the server hands over what it kept offline)
// and in the middle of a live burst; alice is a plain client. After bob's last start, every
// message the server told alice it took is in bob's database exactly once, and every message bob
// reported "delivered" or "seen" to alice is among them.
//
// QOR_KILL_ROUNDS (default 1) repeats each kill delay after "connected" that many times, and runs
// about 8 / 3 × rounds live-burst kills: 7 kills by default, 20 with QOR_KILL_ROUNDS=3.
#include <gtest/gtest.h>

#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "messaging_server_fixture.h"

namespace {
using namespace quorvane;
using qortest::StropheClient;

class KillReceiver : public qortest::MessagingServerTest {
 protected:
  void addAccounts() override {
    server.addAccount("bob", "secret", {"alice"});
    server.addAccount("alice", "secret", {"bob"});
  }

  std::unique_ptr<qortest::ChildProcess> startBob(const std::filesystem::path& log) {
    return startExampleHost(deviceRoot.path() / "bob", "bob", "wifi", log);
  }


  // Alice sends `count` texts; answers their ids.
  std::vector<std::string> send(StropheClient& alice, int count) {
    std::vector<std::string> ids;
    for (int i = 0; i < count; ++i) {
      char id[33];
      std::snprintf(id, sizeof id, "%032x", ++next_);
      ids.emplace_back(id);
      alice.send(chatMessage(jid("bob"), ids.back(), "message " + ids.back()));
    }
    return ids;
  }

  // The ids the server acknowledged to alice, and those bob reported delivered or seen.
  void collect(StropheClient& alice) {
    for (const XmlElement* s : alice.all([](const XmlElement&) { return true; })) {
      if (const XmlElement* a = s->child("acknowledge"); a && a->attributeValue("type") == "acknowledge" &&
                                                          a->attributeValue("sent_to") == jid("bob"))
        told.insert(a->attributeValue("id"));
      for (const char* kind : {"delivered", "seen"})
        if (const XmlElement* r = s->child(kind); r && r->xmlns() == "urn:xmpp:receipts")
          shown.insert(r->attributeValue("id"));
    }
  }

  // How many rows of bob's message table hold each id.
  std::map<std::string, int> storedAtBob() {
    std::map<std::string, int> rows;
    sqlite3* db = nullptr;
    std::filesystem::path file;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(deviceRoot.path() / "bob"))
      if (entry.path().filename() == "quorvane.sqlite") file = entry.path();
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << "no database at " << file;
      sqlite3_close(db);
      return rows;
    }
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT \"messageId\" FROM \"Message\"", -1, &st, nullptr) == SQLITE_OK) {
      while (sqlite3_step(st) == SQLITE_ROW)
        ++rows[reinterpret_cast<const char*>(sqlite3_column_text(st, 0))];
    } else {
      ADD_FAILURE() << sqlite3_errmsg(db);
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return rows;
  }

  std::set<std::string> told;   // the server acknowledged them to alice
  std::set<std::string> shown;  // delivered or seen at alice
  int next_ = 0;
};

int killRounds() {
  const char* env = std::getenv("QOR_KILL_ROUNDS");
  const int rounds = env ? std::atoi(env) : 1;
  return rounds > 0 ? rounds : 1;
}

TEST_F(KillReceiver, AKilledReceiverLosesNoMessage) {
  auto alice = peer("alice");
  ASSERT_TRUE(alice->loggedIn());
  const int rounds = killRounds();
  int kills = 0;
  auto kill = [&](qortest::ChildProcess& host) {
    ::kill(host.pid(), SIGKILL);
    host.stop();
    ++kills;
  };

  // Killed while the server hands over what it kept offline: 0, 50, 100 and 250 ms after
  // "connected".
  for (int round = 0; round < rounds; ++round) {
    for (const int delayMs : {0, 50, 100, 250}) {
      send(*alice, 40);
      ASSERT_TRUE(alice->roundTrip(server.domain()));
      const auto log = deviceRoot.path() / ("offline-" + std::to_string(kills) + ".log");
      auto bob = startBob(log);
      ASSERT_TRUE(printed(log, "host: connected\n")) << readLog(log) << server.logTail();
      std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
      kill(*bob);
    }
  }
  // Killed during a live burst, at a point that moves through it.
  const int liveKills = (8 * rounds + 2) / 3;
  for (int i = 0; i < liveKills; ++i) {
    const auto log = deviceRoot.path() / ("live-" + std::to_string(kills) + ".log");
    auto bob = startBob(log);
    ASSERT_TRUE(printed(log, "host: connected\n")) << readLog(log) << server.logTail();
    const auto burst = send(*alice, 60);
    // Until bob has received the first few of the burst, then a little more.
    ASSERT_TRUE(printed(log, "host: received " + burst[2])) << readLog(log);
    StropheClient::waitFor([] { return false; }, std::chrono::milliseconds(10 * (i % 5)));
    kill(*bob);
  }

  // The last start: everything comes; a last message shows that the backlog before it is stored.
  const auto log = deviceRoot.path() / "last.log";
  auto bob = startBob(log);
  ASSERT_TRUE(printed(log, "host: connected\n")) << readLog(log);
  const auto last = send(*alice, 1);
  ASSERT_NE(alice->await(receiptOf("delivered", last[0]), std::chrono::seconds(120)), nullptr)
      << readLog(log) << server.logTail();
  ASSERT_TRUE(bob->write("quit\n"));
  ASSERT_TRUE(qortest::waitUntil([&] { return !bob->running(); }, std::chrono::seconds(20))) << readLog(log);
  bob->stop();
  ASSERT_TRUE(alice->roundTrip(server.domain()));

  collect(*alice);
  const auto stored = storedAtBob();
  int lost = 0;
  int twice = 0;
  for (const auto& id : told) {
    const auto it = stored.find(id);
    if (it == stored.end()) ++lost;
    else if (it->second != 1) ++twice;
  }
  int shownButMissing = 0;
  for (const auto& id : shown)
    if (!stored.contains(id)) ++shownButMissing;
  EXPECT_GE(told.size(), static_cast<std::size_t>(next_)) << "the server took every message";
  EXPECT_EQ(lost, 0) << "of " << told.size() << " messages over " << kills << " kills";
  EXPECT_EQ(twice, 0);
  EXPECT_EQ(shownButMissing, 0) << "of " << shown.size() << " shown delivered or seen";
}

}  // namespace
