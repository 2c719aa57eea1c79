// SocketIoClient against the npm package socket.io on loopback: connecting, a namespace with auth
// and query, a refused namespace, emits with acks and their timeout, server events in order, acks
// the server asks for, server-side disconnect, reconnection after a server restart, a server that
// stops answering (also right after a reconnection), pings answered while the client's queue is
// busy, refused binary packets, and a hostile server sending broken packets.
#include <atomic>
#include <mutex>
#include <thread>

#include "net/socketio.h"
#include "net_fixture.h"

namespace {
using namespace quorvane;
using namespace quorvane::net;
using nettest::answerQueue;
using Json = nlohmann::json;

struct Log {
  std::mutex mutex;
  std::vector<std::string> lines;
  void add(std::string s) {
    std::lock_guard lock(mutex);
    lines.push_back(std::move(s));
  }
  std::size_t count(const std::string& s) {
    std::lock_guard lock(mutex);
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), s));
  }
  bool has(const std::string& s) { return count(s) > 0; }
  bool hasPrefix(const std::string& p) {
    std::lock_guard lock(mutex);
    return std::any_of(lines.begin(), lines.end(), [&](auto& l) { return l.rfind(p, 0) == 0; });
  }
  std::vector<std::string> all() {
    std::lock_guard lock(mutex);
    return lines;
  }
};

SocketIoClient::Handlers handlersFor(Log& log) {
  SocketIoClient::Handlers h;
  h.onConnect = [&log](const std::string& nsp, const Json&) { log.add("connect " + nsp); };
  h.onConnectError = [&log](const std::string& nsp, const Json& d) { log.add("connect_error " + nsp + " " + d.dump()); };
  h.onDisconnect = [&log](const std::string& nsp, const std::string& why) { log.add("disconnect " + nsp + " " + why); };
  h.onEngineClosed = [&log](const std::string& why) { log.add("engine closed " + why); };
  h.onReconnecting = [&log](int attempt, std::chrono::milliseconds) { log.add("reconnecting " + std::to_string(attempt)); };
  h.onError = [&log](const std::string& m) { log.add("error " + m); };
  return h;
}

// What an emit's ack callback got. The callback holds it too: the client (a fixture member) may
// call it after the test body has returned.
struct Ack {
  std::atomic<int> calls{0};
  Json args;  // written and read on the answer queue
};

class SocketIOTest : public ::testing::Test {
 protected:
  void start(std::vector<std::string> extra = {}) {
    server = qortest::startOnFreshPorts([&] {
      port = qortest::freeLoopbackPort();
      std::vector<std::string> args{"--port", std::to_string(port)};
      args.insert(args.end(), extra.begin(), extra.end());
      return std::make_unique<qortest::NodeServer>(tmp.path(), "socketio_server.js", args);
    });
  }
  std::unique_ptr<SocketIoClient> client(Log& log, SocketIoOptions options = {}) {
    options.reconnectDelay = std::chrono::milliseconds(100);
    options.reconnectDelayMax = std::chrono::milliseconds(400);
    return std::make_unique<SocketIoClient>(answerQueue(), "http://127.0.0.1:" + std::to_string(port),
                                            handlersFor(log), options);
  }
  // A client joined to "/" and connected to it.
  void connectDefault(Log& log, SocketIoOptions options = {}) {
    io = client(log, options);
    io->joinNamespace("/");
    io->connect();
    ASSERT_TRUE(qortest::waitUntil([&] { return log.has("connect /"); }));
  }
  // The client decides on a reconnection in the same turn of its queue that reports the closed
  // engine, and reports "reconnecting" before it arms the timer: once that turn has run, no
  // "reconnecting" means none will come.
  // The pongs the server has received on this client's connection (-1 when it did not say).
  int pongsSeenByServer() {
    const auto seen = std::make_shared<std::atomic<int>>(-2);
    io->emit("/", "pongs", Json::array(),
             [seen](bool timedOut, const Json& args) {
               *seen = !timedOut && args.size() == 1 && args[0].is_number_integer() ? args[0].get<int>() : -1;
             },
             std::chrono::seconds(5));
    qortest::waitUntil([&] { return seen->load() != -2; });
    return seen->load();
  }
  static void expectNoReconnection(Log& log) {
    answerQueue().sync([] {});
    EXPECT_FALSE(log.hasPrefix("reconnecting"));
  }
  void TearDown() override {
    answerQueue().sync([&] {
      io.reset();
      other.reset();
    });
    server.reset();
  }

  qortest::TempDir tmp;
  std::unique_ptr<qortest::NodeServer> server;
  // The clients' handlers write to these logs until the clients are gone, which is after the
  // test body returns: they belong to the fixture, declared before the clients.
  Log log;
  Log refused;
  std::unique_ptr<SocketIoClient> io;
  std::unique_ptr<SocketIoClient> other;
  int port = 0;
};

TEST_F(SocketIOTest, ConnectEmitWithAckAndServerEventsInOrder) {
  start();
  io = client(log);
  io->on("/", "seq", [&](const Json& args, SocketIoClient::Reply) { log.add("seq " + args.dump()); });
  io->joinNamespace("/");
  io->connect();
  // Emitted before the namespace connected: sent once it is.
  const auto ack = std::make_shared<Ack>();
  io->emit("/", "echo", Json::array({"hi", 42, {{"k", "v"}}}),
           [ack](bool timedOut, const Json& args) {
             ++ack->calls;
             ack->args = timedOut ? Json("timed out") : args;
           },
           std::chrono::seconds(10));
  ASSERT_TRUE(qortest::waitUntil([&] { return log.has("connect /"); }));
  ASSERT_TRUE(qortest::waitUntil([&] { return ack->calls.load() == 1; }));
  answerQueue().sync([&] { EXPECT_EQ(ack->args, Json::parse(R"(["hi",42,{"k":"v"}])")); });

  io->emit("/", "burst", Json::array({500}));
  ASSERT_TRUE(qortest::waitUntil([&] { return log.has("seq [499]"); }));
  std::vector<std::string> seqs;
  for (auto& l : log.all()) {
    if (l.rfind("seq ", 0) == 0) seqs.push_back(l);
  }
  ASSERT_EQ(seqs.size(), 500u);
  for (int i = 0; i < 500; ++i) EXPECT_EQ(seqs[i], "seq [" + std::to_string(i) + "]");
  answerQueue().sync([] {});
  EXPECT_EQ(ack->calls.load(), 1);
}

TEST_F(SocketIOTest, AckTimeoutFiresOnceAndServerAsksForAnAck) {
  start();
  ASSERT_NO_FATAL_FAILURE(connectDefault(log));
  io->on("/", "question", [&](const Json& args, SocketIoClient::Reply reply) {
    log.add("question " + args.dump());
    ASSERT_TRUE(static_cast<bool>(reply));
    reply(Json::array({"reply to " + args[0].get<std::string>()}));
  });
  io->on("/", "answered", [&](const Json& args, SocketIoClient::Reply) { log.add("answered " + args.dump()); });
  // "burst" is never acknowledged by the server: the callback fires once, timed out.
  io->emit("/", "burst", Json::array({0}), [&](bool timedOut, const Json&) { log.add(timedOut ? "timeout" : "acked"); },
           std::chrono::milliseconds(200));
  io->emit("/", "ask", Json::array({"q1"}));
  ASSERT_TRUE(qortest::waitUntil([&] { return log.has("timeout") && log.has("answered [\"reply to q1\"]"); }));
  EXPECT_TRUE(log.has("question [\"q1\"]"));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  answerQueue().sync([] {});
  EXPECT_EQ(log.count("timeout"), 1u);
  EXPECT_FALSE(log.has("acked"));
}

TEST_F(SocketIOTest, NamespaceWithAuthAndQueryOrRefused) {
  start();
  SocketIoOptions options;
  options.query = {{"room", "a b&c"}, {"v", "1"}};
  io = client(log, options);
  const auto welcome = std::make_shared<Json>();
  io->on("/secure", "welcome", [this, welcome](const Json& args, SocketIoClient::Reply) {
    *welcome = args[0];
    log.add("welcome");
  });
  io->joinNamespace("/secure", {{"token", "good"}});
  io->connect();
  ASSERT_TRUE(qortest::waitUntil([&] { return log.has("welcome"); }));
  answerQueue().sync([&] {
    EXPECT_EQ((*welcome)["auth"], Json({{"token", "good"}}));
    EXPECT_EQ((*welcome)["query"]["room"], "a b&c");
    EXPECT_EQ((*welcome)["query"]["v"], "1");
  });
  const auto acked = std::make_shared<std::atomic<bool>>(false);
  io->emit("/secure", "echo", Json::array({1}),
           [acked](bool t, const Json& a) { *acked = !t && a == Json::array({1}); }, std::chrono::seconds(5));
  ASSERT_TRUE(qortest::waitUntil([&] { return acked->load(); }));

  other = client(refused);
  other->joinNamespace("/secure", {{"token", "bad"}});
  other->connect();
  ASSERT_TRUE(qortest::waitUntil([&] { return refused.hasPrefix("connect_error /secure"); }));
  EXPECT_TRUE(refused.has(R"(connect_error /secure {"data":{"reason":"bad token"},"message":"not authorized"})"))
      << refused.all().back();
  EXPECT_FALSE(refused.has("connect /secure"));
}

TEST_F(SocketIOTest, ServerDisconnectAndClientLeave) {
  start();
  io = client(log);
  io->joinNamespace("/");
  io->joinNamespace("/secure", {{"token", "good"}});
  io->connect();
  ASSERT_TRUE(qortest::waitUntil([&] { return log.has("connect /") && log.has("connect /secure"); }));
  io->emit("/", "kick");
  ASSERT_TRUE(qortest::waitUntil([&] { return log.has("disconnect / io server disconnect"); }));
  io->leaveNamespace("/secure");
  ASSERT_TRUE(qortest::waitUntil([&] { return log.has("disconnect /secure io client disconnect"); }));
  io->disconnect();
  ASSERT_TRUE(qortest::waitUntil([&] { return log.has("engine closed io client disconnect"); }));
  expectNoReconnection(log);
}

// Emits, then disconnect() and the client destroyed in the same turn of its queue (as a call's end
// drops its signalling client right after the call's last message): what was emitted still
// reaches the server, in order. A larger message first keeps the socket writing when the client
// goes (before, both were lost every time).
TEST_F(SocketIOTest, EmitsBeforeADisconnectReachTheServerThoughTheClientGoesAtOnce) {
  start();
  ASSERT_NO_FATAL_FAILURE(connectDefault(log));
  answerQueue().sync([&] {
    io->emit("/", "note", Json::array({std::string(200'000, 'x')}));
    io->emit("/", "note", Json::array({"last"}));
    io->disconnect();
    io.reset();
  });
  other = client(refused);
  other->joinNamespace("/");
  other->connect();
  ASSERT_TRUE(qortest::waitUntil([&] { return refused.has("connect /"); }));
  const Json expected = Json::array({"200000 chars", "last"});
  Json notes;
  EXPECT_TRUE(qortest::waitUntil([&] {
    const auto answer = std::make_shared<std::atomic<bool>>(false);
    const auto got = std::make_shared<Json>();
    other->emit("/", "notes", Json::array(),
                [answer, got](bool timedOut, const Json& args) {
                  if (!timedOut && args.size() == 1) *got = args[0];
                  *answer = true;
                },
                std::chrono::seconds(5));
    qortest::waitUntil([&] { return answer->load(); });
    answerQueue().sync([&] { notes = *got; });
    return notes == expected;
  })) << notes.dump();
}

TEST_F(SocketIOTest, ReconnectsAfterServerRestartAndRejoins) {
  start();
  io = client(log);
  io->joinNamespace("/");
  io->joinNamespace("/secure", {{"token", "good"}});
  io->connect();
  ASSERT_TRUE(qortest::waitUntil([&] { return log.count("connect /secure") == 1; }));
  server->stop();
  ASSERT_TRUE(qortest::waitUntil([&] { return log.has("disconnect /secure transport close") || log.has("disconnect /secure transport error"); }));
  ASSERT_TRUE(qortest::waitUntil([&] { return log.hasPrefix("reconnecting 2"); }));
  server->start();
  ASSERT_TRUE(qortest::waitUntil([&] { return log.count("connect /secure") == 2 && log.count("connect /") == 2; },
                                 std::chrono::seconds(10)));
  const auto acked = std::make_shared<std::atomic<bool>>(false);
  io->emit("/", "echo", Json::array({"again"}), [acked](bool t, const Json&) { *acked = !t; },
           std::chrono::seconds(5));
  ASSERT_TRUE(qortest::waitUntil([&] { return acked->load(); }));
}

// Without randomizing the first delay, the first attempt waits exactly reconnectDelay; the next
// ones keep their jitter (200 ms ± 50 %, capped at 400 ms).
TEST_F(SocketIOTest, TheFirstReconnectionDelayCanBeExact) {
  start();
  SocketIoOptions options;
  options.randomizeFirstDelay = false;
  options.reconnectDelay = std::chrono::milliseconds(100);
  options.reconnectDelayMax = std::chrono::milliseconds(400);
  auto h = handlersFor(log);
  h.onReconnecting = [this](int attempt, std::chrono::milliseconds delay) {
    log.add("reconnecting " + std::to_string(attempt) + " " + std::to_string(delay.count()));
  };
  io = std::make_unique<SocketIoClient>(answerQueue(), "http://127.0.0.1:" + std::to_string(port), h, options);
  io->joinNamespace("/");
  io->connect();
  ASSERT_TRUE(qortest::waitUntil([&] { return log.has("connect /"); }));
  server->stop();
  ASSERT_TRUE(qortest::waitUntil([&] { return log.hasPrefix("reconnecting 2 "); }));
  EXPECT_TRUE(log.has("reconnecting 1 100"));
  for (const auto& line : log.all()) {
    if (line.rfind("reconnecting 2 ", 0) != 0) continue;
    const int delay = std::stoi(line.substr(15));
    EXPECT_GE(delay, 100);
    EXPECT_LE(delay, 300);
  }
}

TEST_F(SocketIOTest, ReconnectionCanBeTurnedOff) {
  start();
  SocketIoOptions options;
  options.reconnect = false;
  ASSERT_NO_FATAL_FAILURE(connectDefault(log, options));
  server->stop();
  ASSERT_TRUE(qortest::waitUntil([&] { return log.hasPrefix("engine closed transport"); }));
  expectNoReconnection(log);
}

TEST_F(SocketIOTest, NoticesAServerThatStopsAnswering) {
  // Pings come often; the time a pong may take is stretched like every wait of the tests, so a
  // loaded machine answering late does not count as a dead connection.
  start({"--ping-interval", "300", "--ping-timeout", std::to_string(300 * qortest::timeoutScale())});
  SocketIoOptions options;
  options.reconnect = false;
  ASSERT_NO_FATAL_FAILURE(connectDefault(log, options));
  // Several ping rounds pass while the server is alive: the client answers them.
  ASSERT_TRUE(qortest::waitUntil([&] { return pongsSeenByServer() >= 3; }));
  answerQueue().sync([] {});
  EXPECT_FALSE(log.hasPrefix("engine closed"));
  server->pause();
  EXPECT_TRUE(qortest::waitUntil([&] { return log.has("engine closed ping timeout"); }, std::chrono::seconds(5)));
  EXPECT_TRUE(log.has("disconnect / ping timeout"));
  server->resume();
}

// An engine that opens while the watchdog's timer of the one before is still pending (the server
// dropped the connection and the client was back within the silence limit) is watched all the
// same: a server that then stops answering is noticed.
TEST_F(SocketIOTest, NoticesAServerThatStopsAnsweringAfterAQuickReconnection) {
  start({"--ping-interval", "300", "--ping-timeout", std::to_string(300 * qortest::timeoutScale())});
  ASSERT_NO_FATAL_FAILURE(connectDefault(log));
  for (int round = 1; round <= 3; ++round) {
    io->emit("/", "drop");
    ASSERT_TRUE(qortest::waitUntil([&] { return log.count("connect /") == static_cast<std::size_t>(round + 1); }));
  }
  server->pause();
  EXPECT_TRUE(qortest::waitUntil([&] { return log.has("engine closed ping timeout"); }, std::chrono::seconds(5)))
      << log.all().back();
  server->resume();
}

// The client's queue held by a block longer than the server waits for a pong (a burst of events,
// a loaded machine): the server's pings are still answered, from the socket's thread, so the
// server keeps the connection, and the client's watchdog, once the queue runs again, does not
// take the queue's own delay for a silent server. Events that came meanwhile arrive in order.
TEST_F(SocketIOTest, PingsAreAnsweredWhileTheQueueIsBusy) {
  const int interval = 300;
  const int timeout = 300 * qortest::timeoutScale();
  start({"--ping-interval", std::to_string(interval), "--ping-timeout", std::to_string(timeout)});
  ASSERT_NO_FATAL_FAILURE(connectDefault(log));
  io->on("/", "seq", [&](const Json& args, SocketIoClient::Reply) { log.add("seq " + args.dump()); });
  const int before = pongsSeenByServer();
  ASSERT_GE(before, 0);
  // The burst goes out just before the block; its events arrive while the queue is held.
  io->emit("/", "burst", Json::array({50}));
  const auto hold = std::chrono::milliseconds(2 * (interval + timeout));
  answerQueue().async([hold] { std::this_thread::sleep_for(hold); });
  answerQueue().sync([] {});
  ASSERT_TRUE(qortest::waitUntil([&] { return log.has("seq [49]"); }));
  // Whatever the server did about the late pongs has reached the client by now.
  EXPECT_GE(pongsSeenByServer(), before + 2);
  answerQueue().sync([] {});
  EXPECT_FALSE(log.hasPrefix("engine closed")) << log.all().back();
  EXPECT_FALSE(log.hasPrefix("disconnect"));
  EXPECT_EQ(log.count("connect /"), 1u);
  std::vector<std::string> seqs;
  for (auto& l : log.all()) {
    if (l.rfind("seq ", 0) == 0) seqs.push_back(l);
  }
  ASSERT_EQ(seqs.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(seqs[i], "seq [" + std::to_string(i) + "]");
}

TEST_F(SocketIOTest, BinaryPacketsAreRefused) {
  start();
  ASSERT_NO_FATAL_FAILURE(connectDefault(log));
  io->on("/", "bin", [&](const Json&, SocketIoClient::Reply) { log.add("bin delivered"); });
  io->emit("/", "binary");
  ASSERT_TRUE(qortest::waitUntil([&] { return log.has("error binary attachments are not supported"); }));
  io->emit("/", "echo", Json::array({Json::binary({1, 2, 3})}));
  ASSERT_TRUE(qortest::waitUntil([&] { return log.hasPrefix("error binary attachments are not supported: \"echo\""); }));
  EXPECT_FALSE(log.has("bin delivered"));
}

TEST_F(SocketIOTest, HostileServerPacketsAreDroppedAndTheConnectionGoesOn) {
  start({"--hostile"});
  io = client(log);
  io->on("/", "alive", [&](const Json& args, SocketIoClient::Reply) { log.add("alive " + args.dump()); });
  io->on("/", "x", [&](const Json&, SocketIoClient::Reply) { log.add("x delivered"); });
  io->joinNamespace("/");
  io->connect();
  ASSERT_TRUE(qortest::waitUntil([&] { return log.has("alive [\"still here\"]"); }, std::chrono::seconds(10)));
  EXPECT_TRUE(log.hasPrefix("error packet refused"));
  EXPECT_TRUE(log.has("error binary attachments are not supported"));
  EXPECT_FALSE(log.has("x delivered"));
  EXPECT_FALSE(log.hasPrefix("engine closed"));
}

}  // namespace
