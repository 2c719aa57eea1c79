// The media-server channel against the local back end's media-server double (started on free
// loopback ports for this binary, stopped at its end), the test playing the media-server client:
// an outgoing call from the session to the destroy, with a bot publisher joining and leaving,
// keep-alives in virtual time and slow-link steps, all checked against the double's record of the
// requests it received; the socket dropped during a connected call (re-open and rejoin), during a
// call being set up, and between calls; hostile texts; and servers the channel must refuse.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/locations.h"
#include "quorvane/qor_defaults.h"
#include "support/channel_fixture.h"
#include "support/devserver.h"
#include "support/test_support.h"

using namespace quorvane;
using nlohmann::json;
using namespace std::chrono_literals;
using qortest::kOwnJid;

namespace {

const std::string kSdpOffer =
    "v=0\r\n"
    "o=- 4611731400430051336 2 IN IP4 127.0.0.1\r\n"
    "s=-\r\n"
    "t=0 0\r\n"
    "a=group:BUNDLE 0 1\r\n"
    "a=msid-semantic: WMS ARDAMS\r\n"
    "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\n"
    "c=IN IP4 0.0.0.0\r\n"
    "a=rtcp:9 IN IP4 0.0.0.0\r\n"
    "a=ice-ufrag:Qv3x\r\n"
    "a=ice-pwd:Zk2b7Xw9Lq4Rt8Yp1Mn6Cd5F\r\n"
    "a=ice-options:trickle\r\n"
    "a=fingerprint:sha-256 "
    "4B:1C:6E:2A:9D:33:70:18:C4:5F:8A:0E:B2:97:61:D5:3C:48:E9:21:7A:0B:F6:14:5D:C3:88:2E:91:47:AA:06\r\n"
    "a=setup:actpass\r\n"
    "a=mid:0\r\n"
    "a=sendrecv\r\n"
    "a=rtcp-mux\r\n"
    "a=rtpmap:111 opus/48000/2\r\n"
    "a=fmtp:111 minptime=10;useinbandfec=1\r\n"
    "a=ssrc:1001 cname:quorvane\r\n"
    "a=ssrc:1001 msid:ARDAMS ARDAMSa0\r\n"
    "m=video 9 UDP/TLS/RTP/SAVPF 96\r\n"
    "c=IN IP4 0.0.0.0\r\n"
    "a=rtcp:9 IN IP4 0.0.0.0\r\n"
    "a=ice-ufrag:Qv3x\r\n"
    "a=ice-pwd:Zk2b7Xw9Lq4Rt8Yp1Mn6Cd5F\r\n"
    "a=ice-options:trickle\r\n"
    "a=fingerprint:sha-256 "
    "4B:1C:6E:2A:9D:33:70:18:C4:5F:8A:0E:B2:97:61:D5:3C:48:E9:21:7A:0B:F6:14:5D:C3:88:2E:91:47:AA:06\r\n"
    "a=setup:actpass\r\n"
    "a=mid:1\r\n"
    "a=sendrecv\r\n"
    "a=rtcp-mux\r\n"
    "a=rtpmap:96 VP8/90000\r\n"
    "a=rtcp-fb:96 nack\r\n"
    "a=rtcp-fb:96 nack pli\r\n"
    "a=ssrc:2001 cname:quorvane\r\n"
    "a=ssrc:2001 msid:ARDAMS ARDAMSv0\r\n";

std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A python3 server in its own process, started with `argv`, whose log gets one JSON line with
// `key` (its URL) when it listens; stopped (standard input closed, then signals) by the destructor.
struct PythonServer {
  PythonServer(std::vector<std::string> argv, const std::filesystem::path& log, const std::string& key) {
    process = std::make_unique<qortest::ChildProcess>(std::move(argv), log, std::nullopt,
                                                      std::vector<std::pair<std::string, std::string>>{}, true);
    EXPECT_TRUE(qortest::waitUntil(
        [&] {
          std::istringstream lines(readFile(log));
          for (std::string line; std::getline(lines, line);) {
            if (line.rfind("{\"" + key + "\"", 0) == 0) {
              answer = json::parse(line);
              return true;
            }
          }
          return !process->running();
        },
        30s))
        << readFile(log);
  }
  ~PythonServer() { process->stop(); }
  std::unique_ptr<qortest::ChildProcess> process;
  json answer;
};

// The media double with its own CA, for the whole binary.
struct MediaDouble {
  MediaDouble() {
    qortest::makeCertificates(dir.path() / "tls", "Media Test CA", {"127.0.0.1", "localhost"});
    server = std::make_unique<PythonServer>(
        std::vector<std::string>{"/usr/bin/python3", QOR_SOURCE_DIR "/devserver/media/server.py", "--run",
                                 dir.path().string(), "--host", "127.0.0.1"},
        dir.path() / "media.log", "mediaUrl");
    url = server->answer.value("mediaUrl", "");
    control = server->answer.value("mediaControlUrl", "");
  }
  static MediaDouble& shared() {
    static MediaDouble d;
    return d;
  }
  json call(const std::string& method, const std::string& path, const json& body = nullptr) {
    auto a = qortest::httpRequest(method, control + path, body.is_null() ? "" : body.dump());
    EXPECT_EQ(a.status, 200) << method << " " << path << ": " << a.body;
    return json::parse(a.body, nullptr, false);
  }
  // The requests a session sent, in order, as "kind[ request][ bitrate]".
  std::vector<std::string> received(std::int64_t session) {
    std::vector<std::string> out;
    const json answer = call("GET", "/received?session=" + std::to_string(session));
    for (const auto& r : answer.value("requests", json::array())) {
      std::string s = r.value("kind", "?");
      if (s == "candidate") continue;
      if (s == "bitrate") {
        out.push_back("bitrate " + std::to_string(r.value("bitrate", 0)));
        continue;
      }
      const auto& req = r["request"];
      if (req.contains("body") && req["body"].contains("request")) s += " " + req["body"]["request"].get<std::string>();
      if (req.contains("body") && req["body"].contains("ptype")) s += " " + req["body"]["ptype"].get<std::string>();
      out.push_back(s);
    }
    return out;
  }
  std::filesystem::path caFile() const { return dir.path() / "tls" / "ca.pem"; }
  qortest::TempDir dir;
  std::unique_ptr<PythonServer> server;
  std::string url, control;
};

// Plays the media-server client: stores the created room in the call, publishes an offer when the
// publisher joined, answers each subscriber offer with "start".
class PlayingClient : public qortest::RecordingChannelDelegate {
 public:
  using RecordingChannelDelegate::RecordingChannelDelegate;
  void onRoomCreated(const std::string& roomId) override {
    RecordingChannelDelegate::onRoomCreated(roomId);
    if (auto call = callservicestate::current()) call->update([&](GroupCallUtils::Fields& f) { f.mRoomId = roomId; });
  }
  void onPublisherJoined(std::int64_t handleId) override {
    RecordingChannelDelegate::onPublisherJoined(handleId);
    if (auto c = channel.lock()) c->publisherCreateOffer(handleId, {RtcSdpType::offer, kSdpOffer}, true, true);
  }
  void subscriberHandleRemoteJsep(std::int64_t handleId, const json& jsep, const std::string& display) override {
    RecordingChannelDelegate::subscriberHandleRemoteJsep(handleId, jsep, display);
    std::string room;
    if (auto call = callservicestate::current()) room = call->fields().mRoomId.value_or("");
    // The double checks nothing of the answer's media that matters here.
    if (auto c = channel.lock()) c->subscriberCreateAnswer(handleId, {RtcSdpType::answer, kSdpOffer}, room);
  }
  std::weak_ptr<WebSocketChannel> channel;
};

class MediaServerChannel : public qortest::ChannelFixture {
 protected:
  void SetUp() override {
    ChannelFixture::SetUp();
    platform::Locations::setDeviceRoot(tmp.path());
    QorDefaults::setWebCAFile(media().caFile().string());
    media().call("POST", "/reset", json::object());
    client->channel = channel;
    channel->delegate = client;
  }
  void TearDown() override {
    ChannelFixture::TearDown();
    QorDefaults::setWebCAFile("");
    platform::Locations::setDeviceRoot({});
  }
  static MediaDouble& media() { return MediaDouble::shared(); }

  bool waitFor(const std::string& line, std::chrono::milliseconds timeout = 10s) {
    return qortest::waitUntil(
        [&] {
          const auto l = events->lines();
          return std::find(l.begin(), l.end(), line) != l.end();
        },
        timeout);
  }
  bool waitForPrefix(const std::string& prefix, std::string* found = nullptr) {
    return qortest::waitUntil([&] {
      for (const auto& l : events->lines()) {
        if (l.rfind(prefix, 0) == 0) {
          if (found) *found = l;
          return true;
        }
      }
      return false;
    }, 10s);
  }
  bool waitReceived(std::int64_t session, const std::vector<std::string>& expected) {
    return qortest::waitUntil([&] { return media().received(session) == expected; }, 10s);
  }
  // Opens the channel for the call state given and waits for the publisher's answer.
  std::int64_t startOutgoingCall() {
    serviceCall([](Fields& f) {
      f.mCallDirection = CallDirection::Outgoing;
      f.isOnGoingAudioCall = true;
    });
    run([&] { channel->initWithURL(media().url, false); });
    EXPECT_TRUE(waitForPrefix("publisherJsep ")) << media().server->process->running();
    return channel->sessionId.value_or(-1);
  }

  qortest::TempDir tmp;
  std::shared_ptr<PlayingClient> client = std::make_shared<PlayingClient>(events);
};

TEST_F(MediaServerChannel, OutgoingCallFromSessionToDestroy) {
  const auto session = startOutgoingCall();
  ASSERT_GT(session, 0);
  EXPECT_GE(session, std::int64_t{1} << 32) << "read as 64 bits";
  const auto P = std::to_string(*channel->publisherHandleID);
  std::string room;
  ASSERT_TRUE(waitForPrefix("roomCreated ", &room));
  room = room.substr(12);
  EXPECT_EQ(events->lines(), (std::vector<std::string>{"roomCreated " + room, "publisherJoined " + P,
                                                        "publisherJsep " + P + " answer"}));
  EXPECT_EQ(client->lastJsep.value("type", ""), "answer");
  EXPECT_NE(client->lastJsep.value("sdp", "").find("m=audio"), std::string::npos);
  EXPECT_EQ(channel->state, ARDSignalingChannelState::kARDSignalingChannelStateOpen);
  events->take();

  // A bot publisher joins: subscribed under its display; its offer answered with "start".
  const auto bot = media().call("POST", "/bots", {{"room", room}, {"display", "bot@localhost"}});
  std::string offered;
  ASSERT_TRUE(waitForPrefix("subscriberJsep ", &offered));
  const auto Q = offered.substr(15, offered.find(' ', 15) - 15);
  EXPECT_EQ(offered, "subscriberJsep " + Q + " offer bot@localhost");
  EXPECT_EQ(channel->displayNameForFeed(bot["feed"].get<std::string>()), "bot@localhost");

  // Fifteen slow links for the subscriber change nothing; fifteen for the publisher step down.
  media().call("POST", "/slowlink", {{"handle", std::stoll(Q)}, {"count", 15}});
  media().call("POST", "/slowlink", {{"handle", *channel->publisherHandleID}, {"count", 15}});
  ASSERT_TRUE(qortest::waitUntil([&] { return channel->currentBitRate == Bitrate::high2; }, 10s));

  // The bot leaves: "leaving" → "detach" → the client hears it.
  media().call("POST", "/bots/remove", {{"feed", bot["feed"]}});
  ASSERT_TRUE(waitFor("leaving " + Q));
  EXPECT_EQ(channel->handleDict->size(), 1u);

  // Keep-alive every 30 s of virtual time.
  advance(30s);
  advance(30s);

  // One other participant: the room is destroyed.
  CallParticipantsUtilities::shared().setCallParticipantsArray(
      std::vector<CallParticipantsStatus>{{.remoteUserJId = "bob@localhost"}});
  run([&] { channel->leaveRoom(); });
  const std::vector<std::string> expected = {
      "create",           "keepalive",  "attach",           "message create", "message join publisher",
      "message configure", "attach",     "message join subscriber", "message start",
      "message configure", "bitrate 256000", "detach",
      // 15 s without a slow link: back to high1 (the next tick only stops the timer).
      "message configure", "bitrate 512000", "keepalive", "keepalive", "message destroy"};
  EXPECT_TRUE(waitReceived(session, expected)) << json(media().received(session)).dump();
  // The shutdown closes the socket cleanly: the double ends the session at once.
  run([&] { channel->closeSocketAndInvalidateTimer(); });
  EXPECT_TRUE(qortest::waitUntil([&] {
    const json state = media().call("GET", "/state");
    for (const auto& s : state.value("sessions", json::array())) {
      if (s.value("id", std::int64_t{0}) == session) return false;
    }
    return true;
  }, 10s));
  EXPECT_TRUE(media().server->process->running());
}

TEST_F(MediaServerChannel, DroppedDuringAConnectedCallReopensAndRejoins) {
  const auto session = startOutgoingCall();
  ASSERT_GT(session, 0);
  const auto room = callservicestate::current()->fields().mRoomId.value_or("");
  ASSERT_FALSE(room.empty());
  callservicestate::current()->update([](Fields& f) { f.mIsCallConnected = true; });
  events->take();
  seamNames();
  media().call("POST", "/sessions/drop", {{"session", session}});
  ASSERT_TRUE(qortest::waitUntil([&] { return channel->hasSocketTimer(); }, 10s));
  EXPECT_TRUE(channel->isRejoinCalled);
  EXPECT_FALSE(channel->isSocketConnected);
  // The first tick found the failed attempt; the next, 3 s later, opens a new socket.
  advance(3s);
  ASSERT_TRUE(waitForPrefix("publisherJsep "));
  EXPECT_FALSE(channel->hasSocketTimer());
  const auto again = *channel->sessionId;
  EXPECT_NE(again, session);
  EXPECT_TRUE(waitReceived(again, {"create", "keepalive", "attach", "message join publisher", "message configure"}))
      << json(media().received(again)).dump();
  const auto r = media().call("GET", "/received?session=" + std::to_string(again))["requests"];
  ASSERT_GE(r.size(), 4u);
  EXPECT_EQ(r[3]["request"]["body"]["room"], room) << "the same room, none created";
  EXPECT_TRUE(events->lines().size() >= 2 && events->lines()[0].rfind("publisherJoined ", 0) == 0)
      << json(events->lines()).dump();
  const auto names = seamNames();
  EXPECT_EQ(std::count(names.begin(), names.end(), "CallManager.disconnectCall"), 0);
}

TEST_F(MediaServerChannel, DroppedWhileSettingUpOrBetweenCalls) {
  for (bool call : {true, false}) {
    SCOPED_TRACE(call);
    events->take();
    callservicestate::setCurrent(nullptr);
    if (call) serviceCall([](Fields& f) { f.isOnGoingAudioCall = true; f.mCallDirection = CallDirection::Incoming; });
    CallManager::shared().setMakeConnectionsOnly(!call);
    run([&] { channel->initWithURL(media().url, false); });
    ASSERT_TRUE(qortest::waitUntil([&] { return channel->isSessionCreated && channel->sessionId; }, 10s));
    const auto names = seamNames();
    // The pre-connection connects the signalling client and resets no link state.
    EXPECT_EQ(std::count(names.begin(), names.end(), "SignalServerManager.connectToSignalServer"), call ? 0 : 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), "LinkManager.resetData"), call ? 1 : 0);
    media().call("POST", "/sessions/drop", {{"session", *channel->sessionId}});
    ASSERT_TRUE(qortest::waitUntil([&] { return !channel->isSocketConnected; }, 10s));
    EXPECT_EQ(channel->state, ARDSignalingChannelState::kARDSignalingChannelStateError);
    const auto after = seamNames();
    EXPECT_EQ(std::count(after.begin(), after.end(), "CallManager.disconnectCall"), call ? 1 : 0);
    const auto lines = events->take();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "status DISCONNECTED "), call ? 1 : 0);
    EXPECT_FALSE(channel->hasSocketTimer());
    run([&] { channel->closeSocketAndInvalidateTimer(); });
  }
}

TEST_F(MediaServerChannel, HostileTextsAndACloseMidRequest) {
  const auto session = startOutgoingCall();
  ASSERT_GT(session, 0);
  events->take();
  const auto P = *channel->publisherHandleID;
  const std::vector<std::string> texts = {
      "not json",
      "[1,2,3]",
      "42",
      R"({"vevor":null})",
      R"({"vevor":"success","transaction":"NOSUCHTRANSX","data":{"id":"x"}})",
      R"({"vevor":"error","transaction":[]})",
      R"({"vevor":"event","sender":"x","plugindata":{"data":[]},"jsep":"x"})",
      R"({"vevor":"event","sender":)" + std::to_string(P) + R"(,"plugindata":{"data":{"videoroom":"talking","id":7,"audio-level-dBov-avg":"loud"}}})",
      R"({"vevor":"event","plugindata":{"data":{"publishers":"all","leaving":{}}}})",
      R"({"vevor":"event","plugindata":{"data":{"publishers":[null,1,{"id":null,"display":{}}]}}})",
      R"({"vevor":"slowlink","sender":1e400})",
      R"({"vevor":"detached","sender":-1})",
      "{\"vevor\":\"event\",\"x\":" + std::string(100, '[') + std::string(100, ']') + "}",
  };
  for (const auto& t : texts) media().call("POST", "/sessions/raw", {{"session", session}, {"text", t}});
  // An "ack" sent last arrives after them all.
  media().call("POST", "/sessions/raw", {{"session", session}, {"text", R"({"vevor":"ack"})"}});
  run([&] { channel->keepAlive(); });
  EXPECT_TRUE(qortest::waitUntil([&] {
    auto r = media().received(session);
    return !r.empty() && r.back() == "keepalive";
  }, 10s));
  EXPECT_TRUE(events->take().empty());
  EXPECT_TRUE(channel->isSocketConnected);

  // A request the server never answers (nor records), then a clean close: recorded, no re-open,
  // nothing told.
  media().call("POST", "/fault", {{"kind", "attach"}, {"mode", "stall"}});
  run([&] {
    channel->subscriberCreateHandle("F1", "x@localhost");
    channel->keepAlive();
  });
  ASSERT_TRUE(qortest::waitUntil([&] {
    auto r = media().received(session);
    return r.size() >= 2 && r.back() == "keepalive" && r[r.size() - 2] == "keepalive";
  }, 10s));
  EXPECT_EQ(channel->transDict->size(), 1u);
  media().call("POST", "/sessions/close", {{"session", session}});
  ASSERT_TRUE(qortest::waitUntil(
      [&] { return channel->state == ARDSignalingChannelState::kARDSignalingChannelStateClosed; }, 10s));
  EXPECT_FALSE(channel->isSocketConnected);
  EXPECT_FALSE(channel->hasSocketTimer());
  EXPECT_TRUE(events->take().empty());
  EXPECT_TRUE(media().server->process->running());
}

TEST_F(MediaServerChannel, ServersTheChannelRefuses) {
  // Hostile servers on the double's certificate: one that selects another subprotocol (the open
  // fails), one that selects none (accepted) and sends a 2 MiB text, a binary frame and a text
  // nested too deep before an "ack" (all dropped, the connection kept).
  const auto dir = media().dir.path() / "tls";
  for (const std::string select : {"other-protocol", ""}) {
    SCOPED_TRACE(select);
    PythonServer hostile({"/usr/bin/python3", QOR_SOURCE_DIR "/tests/support/calls/hostile_media_server.py", "--cert",
                          (dir / "server-cert.pem").string(), "--key", (dir / "server-key.pem").string(), "--select",
                          select},
                         tmp.path() / ("hostile" + select + ".log"), "url");
    CallManager::shared().setMakeConnectionsOnly(true);
    run([&] { channel->initWithURL(hostile.answer.value("url", ""), false); });
    if (!select.empty()) {
      ASSERT_TRUE(qortest::waitUntil(
          [&] { return channel->state == ARDSignalingChannelState::kARDSignalingChannelStateError; }, 10s));
      EXPECT_FALSE(channel->isSocketConnected);
    } else {
      ASSERT_TRUE(qortest::waitUntil([&] { return channel->isSocketConnected; }, 10s));
      // Give the frames time to arrive; the socket stays open, nothing is told.
      std::this_thread::sleep_for(500ms);
      platform::MainLoop::runUntilIdle();
      EXPECT_TRUE(channel->isSocketConnected);
      EXPECT_EQ(channel->state, ARDSignalingChannelState::kARDSignalingChannelStateOpen);
    }
    EXPECT_TRUE(events->take().empty());
    run([&] { channel->closeSocketAndInvalidateTimer(); });
  }

  // The double's certificate is refused under another CA.
  qortest::TempDir other;
  QorDefaults::setWebCAFile(qortest::makeCertificates(other.path(), "Other CA", {"127.0.0.1"}).string());
  run([&] { channel->initWithURL(media().url, false); });
  ASSERT_TRUE(qortest::waitUntil(
      [&] { return channel->state == ARDSignalingChannelState::kARDSignalingChannelStateError; }, 10s));
  EXPECT_FALSE(channel->isSessionCreated);
}

}  // namespace
