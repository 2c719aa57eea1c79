// WebSocket against the Node test server (the npm package ws) over ws:// and wss://: messages
// both ways in order, ping and pong, the close handshake from either side, a dropped connection,
// an oversized message, and the TLS and loopback rules.
#include <mutex>

#include "net/websocket.h"
#include "net_fixture.h"

namespace {
using namespace quorvane;
using namespace quorvane::net;
using nettest::answerQueue;
using nettest::NetFixture;

// Everything the socket reported, in order, as text lines ("open", "text:...", "closed:...").
struct Recorder {
  std::mutex mutex;
  std::vector<std::string> events;
  std::vector<WebSocketClosed> closes;

  WebSocketHandlers handlers() {
    WebSocketHandlers h;
    h.onOpen = [this] { add("open"); };
    h.onText = [this](std::string t) { add("text:" + t); };
    h.onBinary = [this](std::string b) { add("binary:" + std::to_string(b.size()) + ":" + b.substr(0, 16)); };
    h.onPong = [this](std::string p) { add("pong:" + p); };
    h.onClosed = [this](const WebSocketClosed& c) {
      std::lock_guard lock(mutex);
      closes.push_back(c);
      events.push_back(std::string("closed:") + endName(c.end));
    };
    return h;
  }
  void add(std::string e) {
    std::lock_guard lock(mutex);
    events.push_back(std::move(e));
  }
  bool has(const std::string& e) {
    std::lock_guard lock(mutex);
    return std::find(events.begin(), events.end(), e) != events.end();
  }
  std::size_t size() {
    std::lock_guard lock(mutex);
    return events.size();
  }
  std::vector<std::string> all() {
    std::lock_guard lock(mutex);
    return events;
  }
  // Waits for the close report, then a little longer to see that it does not come twice.
  WebSocketClosed waitClosed() {
    EXPECT_TRUE(qortest::waitUntil([&] {
      std::lock_guard lock(mutex);
      return !closes.empty();
    }, std::chrono::seconds(20)));
    answerQueue().sync([] {});
    std::lock_guard lock(mutex);
    EXPECT_EQ(closes.size(), 1u);
    return closes.empty() ? WebSocketClosed{} : closes.front();
  }
};

class WebSocketTest : public NetFixture {
 protected:
  void SetUp() override {
    NetFixture::SetUp();
    startServer();
  }
  std::string ws(const std::string& path) const { return "ws://127.0.0.1:" + std::to_string(port) + path; }
  std::string wss(const std::string& path) const { return "wss://localhost:" + std::to_string(tlsPort) + path; }

  // A socket is destroyed on its queue, also when an assertion leaves the test early: destroyed
  // elsewhere, a handler already running on the queue could still be writing to the recorder,
  // which goes right after it.
  struct OnAnswerQueue {
    void operator()(WebSocket* socket) const {
      answerQueue().sync([socket] { delete socket; });
    }
  };
  using Socket = std::unique_ptr<WebSocket, OnAnswerQueue>;

  // The recorder must be declared before the socket that reports into it.
  Socket open(Recorder& r, const std::string& url, WebSocketOptions options = {}) {
    Socket socket(new WebSocket(answerQueue(), r.handlers(), options));
    socket->connect(url);
    return socket;
  }
  static void destroy(Socket& socket) { socket.reset(); }
};

TEST_F(WebSocketTest, MessagesBothWaysInOrderOverPlainAndTls) {
  for (bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "wss" : "ws");
    Recorder r;
    auto socket = open(r, tls ? wss("/ws/echo") : ws("/ws/echo"));
    // Sent before the connection opens: they wait for it.
    for (int i = 0; i < 50; ++i) socket->sendText("m" + std::to_string(i));
    socket->sendBinary(std::string("\0\x01\x02\xff", 4));
    socket->sendText("Zoë ✓");
    socket->ping("p1");
    ASSERT_TRUE(qortest::waitUntil([&] { return r.has("pong:p1") && r.has("text:Zoë ✓"); }));
    auto events = r.all();
    ASSERT_EQ(events.front(), "open");
    std::vector<std::string> texts;
    for (auto& e : events) {
      if (e.rfind("text:m", 0) == 0) texts.push_back(e);
    }
    ASSERT_EQ(texts.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(texts[i], "text:m" + std::to_string(i));
    EXPECT_TRUE(r.has(std::string("binary:4:") + std::string("\0\x01\x02\xff", 4)));
    socket->close(1000, "done");
    auto closed = r.waitClosed();
    EXPECT_EQ(closed.end, WebSocketEnd::closed);
    EXPECT_EQ(closed.code, 1000);
    socket->sendText("after close");  // dropped, nothing reported
    answerQueue().sync([] {});
    EXPECT_EQ(r.all().back(), "closed:closed");
    destroy(socket);
  }
}

TEST_F(WebSocketTest, EndsAreReportedOnceWithTheirKind) {
  struct Case {
    std::string name;
    std::string url;
    std::string send;
    WebSocketEnd end;
    std::uint16_t code;
    std::size_t maxMessage;
  };
  const std::vector<Case> cases = {
      {"server closes with a code", ws("/ws/echo"), "close:4001", WebSocketEnd::closed, 4001, 1 << 20},
      {"server drops the connection", ws("/ws/echo"), "drop", WebSocketEnd::dropped, 0, 1 << 20},
      {"message over the limit", ws("/ws/huge?size=2000000"), "", WebSocketEnd::tooLarge, 1009, 1 << 20},
      {"nothing listening", "ws://127.0.0.1:" + std::to_string(qortest::freeLoopbackPort()) + "/", "",
       WebSocketEnd::connectFailed, 0, 1 << 20},
      {"upgrade refused (plain HTTP route)", "ws://127.0.0.1:" + std::to_string(port) + "/echo", "",
       WebSocketEnd::connectFailed, 0, 1 << 20},
      {"ws:// to a host not on loopback", "ws://example.com/", "", WebSocketEnd::invalidUrl, 0, 1 << 20},
      {"not a WebSocket URL", "https://localhost/", "", WebSocketEnd::invalidUrl, 0, 1 << 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder r;
    WebSocketOptions options;
    options.maxMessageBytes = c.maxMessage;
    auto socket = open(r, c.url, options);
    if (!c.send.empty()) socket->sendText(c.send);
    auto closed = r.waitClosed();
    EXPECT_STREQ(endName(closed.end), endName(c.end)) << closed.reason;
    EXPECT_EQ(closed.code, c.code);
    destroy(socket);
  }
}

TEST_F(WebSocketTest, CertificatesFromAnotherCaOrForAnotherHostAreRefused) {
  const auto cases = tlsCases();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    startServer(c.serverCerts);
    QorDefaults::setWebCAFile(c.caSetting);
    Recorder r;
    auto socket = open(r, wss("/ws/echo"));
    if (c.ok) {
      socket->sendText("hello");
      EXPECT_TRUE(qortest::waitUntil([&] { return r.has("text:hello"); }));
      socket->close();
      EXPECT_EQ(r.waitClosed().end, WebSocketEnd::closed);
    } else {
      EXPECT_EQ(r.waitClosed().end, WebSocketEnd::tls);
      EXPECT_FALSE(r.has("open"));
    }
    destroy(socket);
  }
}

}  // namespace
