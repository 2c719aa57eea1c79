// The media-server channel against a socket played by the test: the requests' exact JSON, what
// each received text makes the channel do, the connection's states and timers, the slow-link
// steps; and the small records beside it (Bitrate, the session-description JSON, the state enum).
#include <gtest/gtest.h>

#include <regex>

#include "calls/media/session_description_json.h"
#include "calls/media/vevor_connection.h"
#include "calls/media/webrtc_track_manager.h"
#include "support/channel_fixture.h"

using namespace quorvane;
using nlohmann::json;
using namespace std::chrono_literals;
using qortest::kOwnJid;

namespace {

constexpr std::int64_t kSession = 4294967297;  // over 32 bits: a truncation shows
// Like the session id, the handle ids lie just above 2^32: cut to 32 bits they would read 5 and 6,
// and the exact comparisons below would not hold.
constexpr std::int64_t kPublisher = 4294967301;
constexpr std::int64_t kSubscriber = 4294967302;
const std::string kUrl = "wss://media.test/";

// A local video source that records the formats it is asked for.
struct RecordingSource : RtcVideoSource {
  void adaptOutputFormat(int width, int height, int fps) override {
    asked.push_back(std::to_string(width) + "x" + std::to_string(height) + "@" + std::to_string(fps));
  }
  std::vector<std::string> asked;
};

// Drives a real WebSocketChannel without a network: opening, sending and closing are replaced by
// callbacks that record, and the tests play the server by calling onSocketOpened, onSocketClosed,
// onSocketFailed and onSocketMessage. Requests pile up in sentTexts until sent() or summary()
// takes them; succeed() then answers the newest one taken. Effects beyond the socket are read from
// events, which records what the delegate and the host are told, and from seamNames().
class Channel : public qortest::ChannelFixture {
 protected:
  void SetUp() override {
    ChannelFixture::SetUp();
    // Opening just notes the URL and reports nothing back, so the attempt stays undecided until a
    // test announces how it ended.
    channel->setSocketForTesting(WebSocketChannel::TestSocket{
        [this](const std::string& url) { opened.push_back(url); },
        [this](const std::string& text) { sentTexts.push_back(text); }, [this] { ++closes; }});
  }
  void TearDown() override {
    // The track manager is shared by the whole process; a video source or a step callback left in
    // it would reach the next test.
    WebRTCTrackManager::shared().localVideoSource = nullptr;
    WebRTCTrackManager::shared().setQualityStepForTesting(nullptr);
    ChannelFixture::TearDown();
  }

  // The requests sent since the last take, parsed; each "transaction" checked and taken out.
  std::vector<json> sent() {
    std::vector<json> out;
    static const std::regex letters("[A-Z]{12}");
    // Takes the queue and leaves it empty, so a second call returns what was sent after the first.
    for (const auto& text : std::exchange(sentTexts, {})) {
      json j = json::parse(text, nullptr, false);
      EXPECT_FALSE(j.is_discarded()) << text;
      EXPECT_NE(text.find('\n'), std::string::npos) << "not pretty-printed: " << text;
      EXPECT_TRUE(j.contains("transaction") && j["transaction"].is_string() &&
                  std::regex_match(j["transaction"].get<std::string>(), letters))
          << text;
      // Recorded before the id is removed from the object, because the id is random while the rest
      // is compared exactly. lastTransaction() therefore knows just the requests that sent() has
      // parsed.
      lastTransactions.push_back(j.value("transaction", ""));
      j.erase("transaction");
      out.push_back(j);
    }
    return out;
  }
  // "vevor[ request][ handle]" of each request sent since the last take.
  std::vector<std::string> summary() {
    std::vector<std::string> out;
    for (const auto& j : sent()) {
      // A publisher join on handle 7 reads "message join publisher 7"; an attach has neither body
      // nor handle and reads "attach".
      std::string s = j.value("vevor", "?");
      if (j.contains("body") && j["body"].contains("request")) s += " " + j["body"]["request"].get<std::string>();
      if (j.contains("body") && j["body"].contains("ptype")) s += " " + j["body"]["ptype"].get<std::string>();
      if (j.contains("handle_id")) s += " " + j["handle_id"].dump();
      out.push_back(s);
    }
    return out;
  }
  // Call sent() or summary() before relying on this: until then a newly sent request is unknown
  // here, and an older id would be answered in its place.
  std::string lastTransaction() { return lastTransactions.empty() ? "" : lastTransactions.back(); }

  void receive(const std::string& text) {
    run([&] { channel->onSocketMessage(text); });
  }
  void receive(const json& message) { receive(message.dump()); }

  // Opened for a new session (isRejoin false), the socket open; the "create" is taken.
  void open() {
    // initWithURL gives the channel its maps, and the opened socket makes it send "create". Taking
    // that request matters although the result is discarded: it records the transaction that the
    // first succeed() answers.
    run([&] {
      channel->initWithURL(kUrl, false);
      channel->onSocketOpened();
    });
    sent();
  }
  // Answers the last request with "success" and the id.
  void succeed(std::int64_t id) {
    receive(json{{"vevor", "success"}, {"transaction", lastTransaction()}, {"data", {{"id", id}}}});
  }
  // A session, the publisher handle (incoming call into room "R1") and one subscriber handle for
  // feed "F2" of "bob@chat.example"; the requests and events so far taken.
  void establish() {
    // A call state that exists already is kept, so a test can prepare its own or establish
    // repeatedly in a loop. The incoming direction makes the channel join "R1" where an outgoing
    // call would create a room.
    if (!callservicestate::current()) serviceCall([](Fields& f) {
        f.mRoomId = "R1";
        f.mCallDirection = CallDirection::Incoming;
      });
    open();
    // Each reply unlocks the next request: the session id brings a keep-alive and then the attach,
    // the publisher handle brings its join, the listed feed a second attach, and the subscriber
    // handle its join. sent() between the steps moves lastTransaction() on to the request to be
    // answered. The attach goes out after the keep-alive, so it is the newest of the two.
    succeed(kSession);  // keepalive, attach
    sent();
    succeed(kPublisher);  // publisher join
    sent();
    receive(json{{"vevor", "event"},
                 {"sender", kPublisher},
                 {"plugindata", {{"data", {{"videoroom", "joined"}, {"publishers", {{{"id", "F2"}, {"display", "bob@chat.example"}}}}}}}}});
    sent();
    succeed(kSubscriber);  // subscriber join
    sent();
    // Drops the events and outside calls caused by the setup, so a test sees just those that its
    // own steps cause.
    events->take();
    seamNames();
  }

  std::vector<std::string> opened;
  // Raw texts in sending order. The size can also be read in the middle of a call to see which
  // requests are already out.
  std::vector<std::string> sentTexts;
  std::vector<std::string> lastTransactions;
  int closes = 0;
};

// ---- the records ----

TEST(ChannelRecords, BitrateStepsResolutionsAndStates) {
  struct Step {
    Bitrate step;
    Resolution raw;
  };
  const std::vector<Step> steps = {
      {Bitrate::high1, {1280, 720, 512000, 24, 1}}, {Bitrate::high2, {1280, 720, 256000, 24, 2}},
      {Bitrate::medium1, {640, 480, 256000, 20, 3}}, {Bitrate::medium2, {640, 480, 128000, 20, 4}},
      {Bitrate::low1, {320, 240, 128000, 16, 5}},    {Bitrate::low2, {320, 240, 64000, 16, 6}},
      {Bitrate::poor, {240, 160, 64000, 14, 7}},
  };
  // The steps are listed from best to worst, so the table neighbour is the expected step. Both
  // ends hold: at poor the index is min(7, 6) = 6, at high1 it stays 0. The bitrate may stay equal
  // on the way down while the picture shrinks, as from high2 to medium1, both 256000, and from
  // medium2 to low1, both 128000.
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rawValue(steps[i].step), steps[i].raw);
    EXPECT_EQ(bitrateFrom(steps[i].raw), steps[i].step);
    EXPECT_EQ(stepDown(steps[i].step), steps[std::min(i + 1, steps.size() - 1)].step);
    EXPECT_EQ(stepUp(steps[i].step), steps[i == 0 ? 0 : i - 1].step);
    // A step down never raises the bitrate.
    EXPECT_LE(rawValue(stepDown(steps[i].step)).bitrate, steps[i].raw.bitrate);
  }
  EXPECT_EQ(bitrateFrom({1280, 720, 512000, 24, 2}), std::nullopt);  // one field off
  // The bitrate plays no part here: high1 and high2 differ in it and count as the same, while low2
  // and poor share 64000 and count as different.
  EXPECT_TRUE(sameResolution(Bitrate::high1, Bitrate::high2));
  EXPECT_TRUE(sameResolution(Bitrate::low1, Bitrate::low2));
  EXPECT_FALSE(sameResolution(Bitrate::high2, Bitrate::medium1));
  EXPECT_FALSE(sameResolution(Bitrate::low2, Bitrate::poor));

  // Raw values from 0 to 6 name a state; a number just outside on either side gives nothing.
  EXPECT_EQ(signalingChannelStateFromRaw(0), ARDSignalingChannelState::kARDSignalingChannelStateClosed);
  EXPECT_EQ(signalingChannelStateFromRaw(6), ARDSignalingChannelState::kARDSignalingChannelStateError);
  EXPECT_EQ(signalingChannelStateFromRaw(7), std::nullopt);
  EXPECT_EQ(signalingChannelStateFromRaw(-1), std::nullopt);

  const VevorConnection fresh;
  EXPECT_FALSE(fresh.isPublisher);
  EXPECT_FALSE(fresh.handleId);
  EXPECT_FALSE(fresh.connection);
  EXPECT_FALSE(fresh.videoTrack);
}

TEST(ChannelRecords, SessionDescriptionJson) {
  const std::string sdp = "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=\"quoted\"\r\n";
  for (RtcSdpType type : {RtcSdpType::offer, RtcSdpType::answer}) {
    const RtcSessionDescription d{type, sdp};
    const auto data = SessionDescriptionJSON::JSONData(d);
    ASSERT_TRUE(data);
    // The line breaks of the description must appear as escapes inside the JSON text, so a raw
    // newline could come just from pretty-printing.
    EXPECT_EQ(data->find('\n'), std::string::npos) << "compact";
    const json j = json::parse(*data);
    EXPECT_EQ(j, (json{{"type", type == RtcSdpType::offer ? "offer" : "answer"}, {"sdp", sdp}}));
    const auto back = SessionDescriptionJSON::descriptionFromJSONDictionary(j);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->type, type);
    EXPECT_EQ(back->sdp, sdp);
  }
  // An unsupported type, an absent or non-text field, and an array in place of the object all give
  // nothing and throw nothing.
  for (const char* bad : {R"({"type":"pranswer","sdp":"v=0"})", R"({"type":"offer"})", R"({"type":1,"sdp":"v=0"})",
                          R"({"sdp":"v=0"})", R"({"type":"offer","sdp":null})", R"([])"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(SessionDescriptionJSON::descriptionFromJSONDictionary(json::parse(bad)), std::nullopt);
  }
  // JSON text has to be valid UTF-8, where the byte 0xff cannot occur, so no data is made for this
  // description.
  EXPECT_EQ(SessionDescriptionJSON::JSONData({RtcSdpType::offer, "v=0\xff"}), std::nullopt);
}

// ---- requests ----

const json kRoomBody = {{"request", "create"},      {"description", "iOS call room"}, {"bitrate", 512000},
                        {"bitrate_cap", true},      {"publishers", 8},                {"audiolevel_ext", true},
                        {"audiolevel_event", true}, {"audio_active_packets", 1},      {"audio_level_average", 60}};

TEST_F(Channel, EachRequestSendsItsExactObject) {
  open();
  const RtcSessionDescription offer{RtcSdpType::offer, "v=0\r\noffer\r\n"};
  const RtcSessionDescription answer{RtcSdpType::answer, "v=0\r\nanswer\r\n"};
  const VevorHandle publisher{.handleId = 7};
  // A handle without an id is written in two ways: as "" by the room create and the publisher
  // join, as 0 by the subscriber join and the detach.
  const VevorHandle noId{};
  const VevorHandle subscriber{.handleId = 8, .feedId = "F1", .display = "bob"};
  struct Case {
    const char* name;
    std::function<void(WebSocketChannel&)> request;
    json expected;
    // True when the transaction stays in transDict to await its reply: session create, both
    // attaches, room create and detach. The other requests carry a transaction too but store
    // nothing, so a reply to them finds no action to run.
    bool kept;
    bool beforeSession = false;
    bool noOwnJid = false;
  };
  const json S = kSession;
  // The rows also fix the fallback values: session 0 before a session exists, "iOS WebRtc" as the
  // display without an own JID, and null for an absent feed or an empty media id.
  const std::vector<Case> cases = {
      {"create", [](auto& c) { c.createSession(); }, {{"vevor", "create"}}, true},
      {"publisher attach", [](auto& c) { c.publisherCreateHandle(); },
       {{"vevor", "attach"}, {"plugin", "vevor.plugin.videoroom"}, {"session_id", S}}, true},
      {"publisher attach before the session", [](auto& c) { c.publisherCreateHandle(); },
       {{"vevor", "attach"}, {"plugin", "vevor.plugin.videoroom"}, {"session_id", 0}}, true, true},
      {"subscriber attach", [](auto& c) { c.subscriberCreateHandle("F1", "bob"); },
       {{"vevor", "attach"}, {"plugin", "vevor.plugin.videoroom"}, {"session_id", S}}, true},
      {"room create", [&](auto& c) { c.createRoom(publisher); },
       {{"vevor", "message"}, {"session_id", S}, {"handle_id", 7}, {"body", kRoomBody}}, true},
      {"room create, handle without id", [&](auto& c) { c.createRoom(noId); },
       {{"vevor", "message"}, {"session_id", S}, {"handle_id", ""}, {"body", kRoomBody}}, true},
      {"publisher join", [&](auto& c) { c.publisherJoinRoom(publisher, "R1"); },
       {{"vevor", "message"}, {"session_id", S}, {"handle_id", 7},
        {"body", {{"request", "join"}, {"room", "R1"}, {"ptype", "publisher"}, {"display", kOwnJid}}}}, false},
      {"publisher join without own JID or handle id", [&](auto& c) { c.publisherJoinRoom(noId, ""); },
       {{"vevor", "message"}, {"session_id", S}, {"handle_id", ""},
        {"body", {{"request", "join"}, {"room", ""}, {"ptype", "publisher"}, {"display", "iOS WebRtc"}}}}, false,
       false, true},
      {"offer", [&](auto& c) { c.publisherCreateOffer(7, offer, true, false); },
       {{"vevor", "message"}, {"session_id", S}, {"handle_id", 7}, {"jsep", {{"type", "offer"}, {"sdp", offer.sdp}}},
        {"body", {{"request", "configure"}, {"audio", true}, {"video", false}}}}, false},
      {"subscriber join", [&](auto& c) { c.subcriberJoinRoom(subscriber, "R1"); },
       {{"vevor", "message"}, {"session_id", S}, {"handle_id", 8},
        {"body", {{"request", "join"}, {"room", "R1"}, {"ptype", "subscriber"}, {"feed", "F1"}}}}, false},
      {"subscriber join, handle without id or feed", [&](auto& c) { c.subcriberJoinRoom(noId, "R1"); },
       {{"vevor", "message"}, {"session_id", S}, {"handle_id", 0},
        {"body", {{"request", "join"}, {"room", "R1"}, {"ptype", "subscriber"}, {"feed", nullptr}}}}, false},
      {"answer", [&](auto& c) { c.subscriberCreateAnswer(8, answer, "R1"); },
       {{"vevor", "message"}, {"session_id", S}, {"handle_id", 8}, {"jsep", {{"type", "answer"}, {"sdp", answer.sdp}}},
        {"body", {{"request", "start"}, {"room", "R1"}}}}, false},
      {"trickle", [](auto& c) { c.trickleCandidate(7, {"candidate:1 1 udp 1 10.0.0.1 5000 typ relay", "0", 0}); },
       {{"vevor", "trickle"}, {"session_id", S}, {"handle_id", 7},
        {"candidate", {{"candidate", "candidate:1 1 udp 1 10.0.0.1 5000 typ relay"}, {"sdpMid", "0"}, {"sdpMLineIndex", 0}}}},
       false},
      {"trickle without media id", [](auto& c) { c.trickleCandidate(7, {"candidate:2", "", 1}); },
       {{"vevor", "trickle"}, {"session_id", S}, {"handle_id", 7},
        {"candidate", {{"candidate", "candidate:2"}, {"sdpMid", nullptr}, {"sdpMLineIndex", 1}}}}, false},
      {"detach", [&](auto& c) { c.subscriberOnLeaving(subscriber); },
       {{"vevor", "detach"}, {"session_id", S}, {"handle_id", 8}}, true},
      {"detach, handle without id", [&](auto& c) { c.subscriberOnLeaving(noId); },
       {{"vevor", "detach"}, {"session_id", S}, {"handle_id", 0}}, true},
      {"leave", [](auto& c) { c.leaveRoom(std::int64_t{7}); },
       {{"vevor", "message"}, {"session_id", S}, {"handle_id", 7}, {"body", {{"request", "leave"}}}}, false},
      {"destroy", [](auto& c) { c.destroyRoom(7, "R1"); },
       {{"vevor", "message"}, {"session_id", S}, {"handle_id", 7},
        {"body", {{"request", "destroy"}, {"room", "R1"}, {"permanent", true}}}}, false},
      {"bitrate", [](auto& c) { c.configureBitRate(kSession, 7, 256000); },
       {{"vevor", "message"}, {"session_id", S}, {"handle_id", 7}, {"body", {{"request", "configure"}, {"bitrate", 256000}}}},
       false},
      {"keep-alive", [](auto& c) { c.keepAlive(); }, {{"vevor", "keepalive"}, {"session_id", S}}, false},
      {"keep-alive before the session", [](auto& c) { c.keepAlive(); }, {{"vevor", "keepalive"}, {"session_id", 0}},
       false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    channel->sessionId = c.beforeSession ? std::nullopt : std::optional<std::int64_t>(kSession);
    CallManager::shared().setOwnJID(c.noOwnJid ? std::nullopt : std::optional<std::string>(kOwnJid));
    // Emptied for each row, so the single entry found after the request belongs to that request
    // and its key can be compared with the id in the sent text.
    channel->transDict->clear();
    run([&] { c.request(*channel); });
    const auto out = sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], c.expected) << out[0].dump();
    if (c.kept) {
      ASSERT_EQ(channel->transDict->size(), 1u);
      EXPECT_EQ(channel->transDict->begin()->first, lastTransaction());
    } else {
      EXPECT_TRUE(channel->transDict->empty());
    }
  }
  // Every request draws a new id.
  run([&] {
    // Two requests of the same kind are alike except for their ids. sent() strips those, so they
    // are compared through lastTransactions.
    channel->keepAlive();
    channel->keepAlive();
  });
  sent();
  ASSERT_GE(lastTransactions.size(), 2u);
  EXPECT_NE(lastTransactions[lastTransactions.size() - 1], lastTransactions[lastTransactions.size() - 2]);
}

TEST_F(Channel, RequestsWhileNotOpenSendNothingAndKeepNothing) {
  // Made but not open yet, then closed by the server, then failed between calls.
  run([&] { channel->initWithURL(kUrl, false); });
  // The states build on one another: made, then closed, then failed. With no connected call the
  // failure starts no reopening that could change the result.
  const std::vector<std::function<void()>> states = {
      [] {}, [&] { channel->onSocketClosed(1000, "bye"); }, [&] { channel->onSocketFailed("dropped"); }};
  for (std::size_t i = 0; i < states.size(); ++i) {
    SCOPED_TRACE(i);
    run(states[i]);
    // These requests are dropped, not queued. The first three would store a transaction on an open
    // socket; kept here, it would wait for a reply that cannot come.
    run([&] {
      channel->createSession();
      channel->publisherCreateHandle();
      channel->subscriberOnLeaving(VevorHandle{.handleId = 8});
      channel->keepAlive();
    });
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(channel->transDict->empty());
  }
  // No socket at all (never opened): the maps are absent and nothing is stored either.
  auto fresh = WebSocketChannel::make();
  // This channel was never given a URL, so it has no maps. The request has to cope with that and
  // must not create them.
  run([&] { fresh->createSession(); });
  EXPECT_FALSE(fresh->transDict);
}

TEST_F(Channel, LeavingTheRoomLeavesOrDestroysAndEmptiesTheMaps) {
  // In this table the room is destroyed when the participant list has a single entry and no more
  // than one subscriber handle is held; a second subscriber, a second participant or an absent
  // list turns that into a plain leave. Without a publisher handle there is nothing to address, so
  // no request goes out, yet the maps are still emptied.
  struct Case {
    const char* name;
    bool publisher;
    int subscribers;
    int others;  // other participants
    std::vector<std::string> expected;
  };
  const auto P = std::to_string(kPublisher);
  const std::vector<Case> cases = {
      {"one subscriber, one other participant", true, 1, 1, {"message destroy " + P}},
      {"no subscriber, one other participant", true, 0, 1, {"message destroy " + P}},
      {"two subscribers", true, 2, 1, {"message leave " + P}},
      {"two other participants", true, 1, 2, {"message leave " + P}},
      {"no participant list", true, 1, -1, {"message leave " + P}},
      {"no publisher handle", false, 1, 1, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    establish();
    // Adjusts what establish() has set up, one publisher and one subscriber. Handle 99 is an empty
    // second entry that matters just for the count.
    run([&] {
      if (!c.publisher) channel->publisherHandleID.reset();
      if (c.subscribers == 0) channel->handleDict->erase(kSubscriber);
      if (c.subscribers == 2) (*channel->handleDict)[99] = std::make_shared<VevorHandle>();
    });
    // The value -1 stands for no list at all, which is not the same as an empty list.
    if (c.others < 0) {
      CallParticipantsUtilities::shared().setCallParticipantsArray(std::nullopt);
    } else {
      std::vector<CallParticipantsStatus> list;
      for (int i = 0; i < c.others; ++i) list.push_back({.remoteUserJId = "u" + std::to_string(i) + "@chat.example"});
      CallParticipantsUtilities::shared().setCallParticipantsArray(list);
    }
    run([&] { channel->leaveRoom(); });
    const auto out = sent();
    std::vector<std::string> got;
    for (const auto& j : out) got.push_back(j["vevor"].get<std::string>() + " " + j["body"]["request"].get<std::string>() + " " + j["handle_id"].dump());
    EXPECT_EQ(got, c.expected);
    // leaveRoom() is given no room here, so "R1" shows that the channel found the call's own room
    // by itself.
    if (!out.empty() && out[0]["body"]["request"] == "destroy") {
      EXPECT_EQ(out[0]["body"]["room"], "R1");
    }
    EXPECT_TRUE(channel->transDict->empty());
    EXPECT_TRUE(channel->handleDict->empty());
    EXPECT_TRUE(channel->feedDict->empty());
    run([&] { channel->closeSocketAndInvalidateTimer(); });
  }
}

TEST_F(Channel, DisplayNames) {
  establish();
  // An unknown handle has no name, but an unknown feed answers the own JID, since the own feed is
  // not among the subscribed ones. Without an own JID that fallback is empty too.
  EXPECT_EQ(channel->displayName(kPublisher), kOwnJid);
  EXPECT_EQ(channel->displayName(kSubscriber), "bob@chat.example");
  EXPECT_EQ(channel->displayName(12345), "");
  EXPECT_EQ(channel->displayName(std::nullopt), "");
  EXPECT_EQ(channel->displayNameForFeed("F2"), "bob@chat.example");
  EXPECT_EQ(channel->displayNameForFeed("F-unknown"), kOwnJid);
  CallManager::shared().setOwnJID(std::nullopt);
  EXPECT_EQ(channel->displayNameForFeed("F-unknown"), "");
}

// ---- replies and events ----

TEST_F(Channel, EachReceivedTextMakesItsCalls) {
  const json P = kPublisher, Q = kSubscriber;
  // Wraps the data as a videoroom plugin event. The extra members go in at the top level, because
  // "jsep" sits beside the plugin data and not inside it.
  const auto event = [](json sender, json data, json extra = json::object()) {
    json j = {{"vevor", "event"}, {"sender", sender}, {"plugindata", {{"plugin", "vevor.plugin.videoroom"}, {"data", data}}}};
    for (auto& [k, v] : extra.items()) j[k] = v;
    return j.dump();
  };
  const json offer = {{"type", "offer"}, {"sdp", "v=0\r\n"}};
  const json answer = {{"type", "answer"}, {"sdp", "v=0\r\n"}};
  // This text and the over-long one after it are otherwise valid "joined" events for the publisher
  // and would report publisherJoined, so the silence expected for them comes from the limits on
  // depth and size.
  std::string deep = R"({"vevor":"event","sender":)" + P.dump() +
                     R"(,"plugindata":{"data":{"videoroom":"joined"}},"x":)" + std::string(70, '[') + std::string(70, ']') + "}";
  // The 1 << 20 letters alone make 1 MiB, and the JSON around them takes the text over it.
  std::string huge = R"({"vevor":"event","sender":)" + P.dump() + R"(,"plugindata":{"data":{"videoroom":"joined"}},"x":")" +
                     std::string(1 << 20, 'a') + "\"}";
  const auto talking = [&](json level, std::string id = "F2", std::string kind = "talking") {
    return event(P, {{"videoroom", kind}, {"id", id}, {"audio-level-dBov-avg", level}});
  };
  struct Case {
    const char* name;
    std::string text;
    // What the delegate hears and what the channel sends in return, the requests in summary()
    // form. Both lists are compared whole, so an extra event or request fails the row as well.
    std::vector<std::string> events;
    std::vector<std::string> requests;
  };
  const auto Ps = P.dump(), Qs = Q.dump();
  // Senders match as whole integers: 4294967301.5 would hit the publisher if it were cut, and an
  // id given as text does not match. Publisher lists are followed even from an unknown sender,
  // while a jsep needs a known handle. Of six listed entries just F3 and F8 are attached: F4 is
  // the own display once trimmed, the others lack a text id, a display or the object form.
  // Speaking levels fall from 10 at 20 to 0 at 60; -3 and 2^64-1 give 0, and 20.5 or a text gives
  // no event.
  const std::vector<Case> cases = {
      {"not JSON", "{\"vevor\": ", {}, {}},
      {"not an object", "[1,2]", {}, {}},
      {"a text", "\"event\"", {}, {}},
      {"nested too deep", deep, {}, {}},
      {"over 1 MiB", huge, {}, {}},
      {"vevor not a text", R"({"vevor":5})", {}, {}},
      {"vevor in another case",
       json{{"vevor", "Event"}, {"sender", P}, {"plugindata", {{"data", {{"videoroom", "joined"}}}}}}.dump(), {}, {}},
      {"unknown kind", R"({"vevor":"surprise","sender":1})", {}, {}},
      {"success for no stored transaction", R"({"vevor":"success","transaction":"ABCDEFGHIJKL"})", {}, {}},
      {"success with a numeric transaction", R"({"vevor":"success","transaction":5})", {}, {}},
      {"joined for the publisher", event(P, {{"videoroom", "joined"}}), {"publisherJoined " + Ps}, {}},
      {"joined for a sender given as text", event(Ps, {{"videoroom", "joined"}}), {}, {}},
      {"joined for a sender with a fraction", event(4294967301.5, {{"videoroom", "joined"}}), {}, {}},
      {"joined for a sender out of range", event(1e30, {{"videoroom", "joined"}}), {}, {}},
      {"joined for a subscriber (no joined action)", event(Q, {{"videoroom", "joined"}}), {}, {}},
      {"answer for the publisher", event(P, {{"videoroom", "event"}, {"configured", "ok"}}, {{"jsep", answer}}),
       {"publisherJsep " + Ps + " answer"}, {}},
      {"jsep without plugin data", json{{"vevor", "event"}, {"sender", P}, {"plugindata", 3}, {"jsep", answer}}.dump(),
       {"publisherJsep " + Ps + " answer"}, {}},
      {"jsep that is not an object", event(P, {{"videoroom", "event"}}, {{"jsep", "offer"}}), {}, {}},
      {"offer for the subscriber", event(Q, {{"videoroom", "attached"}}, {{"jsep", offer}}),
       {"subscriberJsep " + Qs + " offer bob@chat.example"}, {}},
      {"unknown sender: publishers followed, jsep dropped",
       event(999, {{"videoroom", "event"}, {"publishers", {{{"id", "F3"}, {"display", "carol@chat.example"}}}}},
             {{"jsep", offer}}),
       {}, {"attach"}},
      {"publishers: own display and bad entries skipped",
       event(P, {{"videoroom", "event"},
                 {"publishers",
                  {{{"id", "F3"}, {"display", "carol@chat.example"}},
                   {{"id", "F4"}, {"display", " me@chat.example\n"}},
                   {{"id", 5}, {"display", "dave@chat.example"}},
                   {{"id", "F6"}},
                   "F7",
                   {{"id", "F8"}, {"display", "erin@chat.example"}}}}}),
       {}, {"attach", "attach"}},
      {"an already subscribed feed listed again is subscribed again",
       event(P, {{"publishers", {{{"id", "F2"}, {"display", "bob@chat.example"}}}}}), {}, {"attach"}},
      {"leaving of a subscribed feed", event(P, {{"videoroom", "event"}, {"leaving", "F2"}}), {}, {"detach " + Qs}},
      {"leaving of an unknown feed", event(P, {{"videoroom", "event"}, {"leaving", "F9"}}), {}, {}},
      {"leaving as a number", event(P, {{"videoroom", "event"}, {"leaving", 2}}), {}, {}},
      {"talking 20", talking(20), {"speaking bob@chat.example 10"}, {}},
      {"talking 21", talking(21), {"speaking bob@chat.example 9"}, {}},
      {"talking 35", talking(35), {"speaking bob@chat.example 7"}, {}},
      {"talking 58", talking(58), {"speaking bob@chat.example 2"}, {}},
      {"talking 59", talking(59), {"speaking bob@chat.example 1"}, {}},
      {"talking 60", talking(60), {"speaking bob@chat.example 0"}, {}},
      {"talking -3", talking(-3), {"speaking bob@chat.example 0"}, {}},
      {"talking huge", talking(18446744073709551615ull), {"speaking bob@chat.example 0"}, {}},
      {"talking not an integer", talking(20.5), {}, {}},
      {"talking as text", talking("20"), {}, {}},
      {"talking of an unsubscribed feed", talking(30, "F-own"), {"speaking me@chat.example 8"}, {}},
      {"talking without id", event(P, {{"videoroom", "talking"}, {"audio-level-dBov-avg", 20}}), {}, {}},
      {"stopped talking", talking(40, "F2", "stopped-talking"), {"stopped bob@chat.example"}, {}},
      {"stopped talking without a level", event(P, {{"videoroom", "stopped-talking"}, {"id", "F2"}}), {}, {}},
      {"detached subscriber", json{{"vevor", "detached"}, {"sender", Q}}.dump(), {}, {"detach " + Qs}},
      {"detached publisher", json{{"vevor", "detached"}, {"sender", P}}.dump(), {}, {}},
      {"detached unknown", json{{"vevor", "detached"}, {"sender", 1}}.dump(), {}, {}},
      {"webrtcup", json{{"vevor", "webrtcup"}, {"sender", P}}.dump(), {}, {}},
      {"media", json{{"vevor", "media"}, {"sender", P}, {"type", "audio"}}.dump(), {}, {}},
      {"ack", R"({"vevor":"ack","transaction":"X"})", {}, {}},
      {"keepalive", R"({"vevor":"keepalive"})", {}, {}},
      {"timeout", R"({"vevor":"timeout","session_id":1})", {}, {}},
      {"hangup", R"({"vevor":"hangup","sender":1,"session_id":1,"reason":"DTLS"})", {}, {}},
      {"slowlink for a subscriber", json{{"vevor", "slowlink"}, {"sender", Q}}.dump(), {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each text meets a newly established session, because a row may leave a pending attach or
    // detach behind that would disturb the next one.
    establish();
    receive(c.text);
    EXPECT_EQ(events->take(), c.events);
    EXPECT_EQ(summary(), c.requests);
    EXPECT_TRUE(channel->isSocketConnected);  // nothing received ends the connection
    EXPECT_EQ(channel->sessionId, kSession);
    run([&] { channel->closeSocketAndInvalidateTimer(); });
  }
  // A binary frame is ignored by the socket handling; a text with a NUL or invalid UTF-8 too.
  establish();
  // The explicit length keeps the NUL in the text: 16 characters, the NUL and the closing brace
  // make 18. Built from the plain literal, the string would end at the NUL.
  receive(std::string("{\"vevor\":\"event\"\0}", 18));
  receive(std::string("{\"vevor\":\"ev\xff\"}"));
  EXPECT_TRUE(events->take().empty());
}

// The media server destroys the call's room (its owner ended the call while this device could not
// hear it): the call ends at once, told to the host. Another room's end, or one naming no room,
// changes nothing.
TEST_F(Channel, TheCallsRoomDestroyedEndsTheCall) {
  struct Case {
    const char* name;
    json data;
    bool ends;
  };
  // A room matches by equal text. Another name, no name, or a number in place of the text leaves
  // the call running.
  const Case cases[] = {
      {"the call's room", {{"videoroom", "destroyed"}, {"room", "R1"}}, true},
      {"another room", {{"videoroom", "destroyed"}, {"room", "R9"}}, false},
      {"no room", {{"videoroom", "destroyed"}}, false},
      {"a room as a number", {{"videoroom", "destroyed"}, {"room", 1}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    establish();
    seamNames();
    receive(json{{"vevor", "event"}, {"sender", kPublisher}, {"plugindata", {{"data", c.data}}}});
    const auto names = seamNames();
    // The list holds the outside calls made since the last take, so ending the call twice for one
    // event would show here as 2.
    EXPECT_EQ(std::count(names.begin(), names.end(), "CallManager.disconnectCall"), c.ends ? 1 : 0);
    EXPECT_EQ(events->take(), c.ends ? std::vector<std::string>{"status DISCONNECTED "} : std::vector<std::string>{});
    run([&] { channel->closeSocketAndInvalidateTimer(); });
  }
}

// The feeds listed with the own "joined" are subscribed before the delegate sets up the own
// publisher (its connection, local tracks and offer hold the main queue): their attach requests
// are out when the delegate hears "joined".
TEST_F(Channel, FeedsListedWithJoinedAreSubscribedBeforeThePublisherIsSetUp) {
  struct NotingDelegate : qortest::RecordingChannelDelegate {
    using RecordingChannelDelegate::RecordingChannelDelegate;
    // The base class records the event first; the callback then looks at the test's state while
    // the channel is still inside its delegate call.
    void onPublisherJoined(std::int64_t handleId) override {
      RecordingChannelDelegate::onPublisherJoined(handleId);
      if (atJoined) atJoined();
    }
    std::function<void()> atJoined;
  };
  auto noting = std::make_shared<NotingDelegate>(events);
  std::size_t sentAtJoined = 0;
  // Reads the queue's length at the moment of "joined". sent() has emptied the queue just before
  // that event arrives, so the 2 expected below are the attaches for F2 and F3 alone.
  noting->atJoined = [&] { sentAtJoined = sentTexts.size(); };
  channel->delegate = noting;
  serviceCall([](Fields& f) {
    f.mRoomId = "R1";
    f.mCallDirection = CallDirection::Incoming;
  });
  open();
  succeed(kSession);
  sent();
  succeed(kPublisher);
  sent();
  receive(json{{"vevor", "event"},
               {"sender", kPublisher},
               {"plugindata",
                {{"data",
                  {{"videoroom", "joined"},
                   {"publishers",
                    {{{"id", "F2"}, {"display", "bob@chat.example"}}, {{"id", "F3"}, {"display", "carol@chat.example"}}}}}}}}});
  EXPECT_EQ(events->take(), std::vector<std::string>{"publisherJoined " + std::to_string(kPublisher)});
  EXPECT_EQ(sentAtJoined, 2u);
  EXPECT_EQ(summary(), (std::vector<std::string>{"attach", "attach"}));
}

// A room holds at most 8 publishers: whatever a server lists, the channel holds or attaches no more
// than 8 subscriber handles. A rejoin's new session forgets the old one's handles, so every
// publisher listed with its "joined" is subscribed again.
TEST_F(Channel, SubscriberHandlesAreBoundedByTheRoomsPublishersAndRenewedByARejoin) {
  // Feeds are numbered, so ranges can overlap or stay apart: (10, 40) gives F10 to F49, (60, 5)
  // gives F60 to F64, and (2, 8) gives F2 to F9.
  const auto publishers = [](int from, int count) {
    json list = json::array();
    for (int i = from; i < from + count; ++i)
      list.push_back({{"id", "F" + std::to_string(i)}, {"display", "user" + std::to_string(i) + "@chat.example"}});
    return list;
  };
  const auto attaches = [&] {
    const auto requests = summary();
    return std::count(requests.begin(), requests.end(), "attach");
  };
  establish();  // one subscriber handle (F2)
  receive(json{{"vevor", "event"}, {"sender", kPublisher}, {"plugindata", {{"data", {{"publishers", publishers(10, 40)}}}}}});
  // One handle is held already and the bound is 8, so seven of the forty listed feeds are
  // attached. None of these attaches is answered, so the next event shows that pending ones count
  // towards the bound too.
  EXPECT_EQ(attaches(), 7);
  // With those attaches under way, more listed feeds find the bound reached.
  receive(json{{"vevor", "event"}, {"sender", kPublisher}, {"plugindata", {{"data", {{"publishers", publishers(60, 5)}}}}}});
  EXPECT_EQ(attaches(), 0);
  EXPECT_EQ(channel->subscriberHandleCount(), 8u);

  // The socket fails during the connected call; the re-opened socket makes a new session.
  callservicestate::current()->update([](Fields& f) { f.mIsCallConnected = true; });
  run([&] { channel->onSocketFailed("dropped"); });
  // Lets the reopening timer reach its 3 s tick, on which the channel asks for the socket again;
  // the test then reports it open.
  advance(3s);
  run([&] { channel->onSocketOpened(); });
  sent();
  succeed(kSession + 10);
  sent();
  succeed(kPublisher + 10);
  sent();
  // F2 was subscribed in the old session and is listed again here. If the old handles or the
  // unanswered attaches still counted, fewer than eight requests would go out.
  receive(json{{"vevor", "event"},
               {"sender", kPublisher + 10},
               {"plugindata", {{"data", {{"videoroom", "joined"}, {"publishers", publishers(2, 8)}}}}}});
  EXPECT_EQ(attaches(), 8);
}

TEST_F(Channel, ReplyActions) {
  // Session: "keepalive" once at once, then the publisher attach; a pre-connection connects the
  // signalling client instead.
  for (bool preconnect : {false, true}) {
    SCOPED_TRACE(preconnect);
    CallManager::shared().setMakeConnectionsOnly(preconnect);
    open();
    seamNames();
    succeed(kSession);
    EXPECT_EQ(channel->sessionId, kSession);
    EXPECT_TRUE(channel->isSessionCreated);
    // A pre-connection gets its session and keep-alive but no publisher handle, since there is no
    // call yet to publish into.
    const std::vector<std::string> expected =
        preconnect ? std::vector<std::string>{"keepalive"} : std::vector<std::string>{"keepalive", "attach"};
    EXPECT_EQ(summary(), expected);
    const auto names = seamNames();
    EXPECT_EQ(std::count(names.begin(), names.end(), "SignalServerManager.connectToSignalServer"), preconnect ? 1 : 0);
    // The "create" has been answered and removed, and a keep-alive is not stored, so a pending
    // attach is the one entry expected.
    EXPECT_EQ(channel->transDict->size(), preconnect ? 0u : 1u);
    run([&] { channel->closeSocketAndInvalidateTimer(); });
  }
  CallManager::shared().setMakeConnectionsOnly(false);

  // A reply without "data" keeps the old id; a non-numeric id gives none.
  open();
  // Set by hand, so that the reply without "data" can be seen to keep the old id and not clear it.
  // The text "12" in the later reply is not converted to a number: the id becomes empty, and the
  // attach that follows carries session 0.
  channel->sessionId = 11;
  run([&] { channel->createSession(); });
  sent();
  receive(json{{"vevor", "success"}, {"transaction", lastTransaction()}});
  EXPECT_EQ(channel->sessionId, 11);
  run([&] { channel->createSession(); });
  sent();
  receive(json{{"vevor", "success"}, {"transaction", lastTransaction()}, {"data", {{"id", "12"}}}});
  EXPECT_EQ(channel->sessionId, std::nullopt);
  EXPECT_EQ(sent()[1]["session_id"], 0);  // the attach
  // An "error" runs the error action once and removes the transaction: nothing more happens.
  run([&] { channel->createSession(); });
  sent();
  const auto tid = lastTransaction();
  // The error reply uses the transaction up, so the late success with the same id finds no action:
  // its id 13 is not taken and no attach follows.
  receive(json{{"vevor", "error"}, {"transaction", tid}, {"error", {{"code", 458}, {"reason", "No such session"}}}});
  receive(json{{"vevor", "success"}, {"transaction", tid}, {"data", {{"id", 13}}}});
  EXPECT_FALSE(channel->transDict->count(tid));
  EXPECT_TRUE(sent().empty());
  run([&] { channel->closeSocketAndInvalidateTimer(); });

  // Publisher attached: the rejoin, outgoing and incoming choices.
  struct Attach {
    const char* name;
    bool rejoin;
    std::optional<CallDirection> direction;  // none: no call state
    std::string room;
    std::vector<json> body;
  };
  // The rows cover the choice made once the publisher has its handle. A rejoin with a known room
  // joins it even for an outgoing call; otherwise an outgoing call creates a room, and the
  // incoming call and the absent call state join, the latter with "" as its room.
  const std::vector<Attach> attaches = {
      {"rejoin with a known room", true, CallDirection::Outgoing, "R1",
       {{{"request", "join"}, {"room", "R1"}, {"ptype", "publisher"}, {"display", kOwnJid}}}},
      {"rejoin without a room: outgoing creates", true, CallDirection::Outgoing, "", {kRoomBody}},
      {"outgoing", false, CallDirection::Outgoing, "R1", {kRoomBody}},
      {"incoming", false, CallDirection::Incoming, "R1",
       {{{"request", "join"}, {"room", "R1"}, {"ptype", "publisher"}, {"display", kOwnJid}}}},
      {"no call state", false, std::nullopt, "",
       {{{"request", "join"}, {"room", ""}, {"ptype", "publisher"}, {"display", kOwnJid}}}},
  };
  for (const auto& a : attaches) {
    SCOPED_TRACE(a.name);
    callservicestate::setCurrent(nullptr);
    if (a.direction) serviceCall([&](Fields& f) {
        f.mRoomId = a.room;
        f.mCallDirection = a.direction;
      });
    open();
    channel->isRejoinCalled = a.rejoin;
    // Giving the session id directly skips the reply to "create", which would send an attach of
    // its own next to the one made below.
    channel->sessionId = kSession;
    run([&] { channel->publisherCreateHandle(); });
    sent();
    succeed(kPublisher);
    EXPECT_EQ(channel->publisherHandleID, kPublisher);
    EXPECT_EQ(channel->displayName(kPublisher), kOwnJid);
    const auto out = sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0]["handle_id"], kPublisher);
    EXPECT_EQ(out[0]["body"], a.body[0]);
    run([&] { channel->closeSocketAndInvalidateTimer(); });
    // The rows share one channel, so the flag is cleared by hand; left set, it would steer a later
    // attach towards a rejoin.
    channel->isRejoinCalled = false;
  }

  // Room created: only for "created"; a numeric room is read as "".
  struct Room {
    const char* name;
    json data;
    json sender;
    std::vector<std::string> events;
    std::vector<std::string> joins;  // rooms joined
  };
  // The reply to the room create must come from a known handle and say "created"; then the
  // delegate hears of the room and the publisher joins the one the server named. A numeric room
  // becomes "", which is still announced and joined.
  const std::vector<Room> rooms = {
      {"created", {{"videoroom", "created"}, {"room", "R9"}}, kPublisher, {"roomCreated R9"}, {"R9"}},
      {"numeric room", {{"videoroom", "created"}, {"room", 1234}}, kPublisher, {"roomCreated "}, {""}},
      {"another videoroom", {{"videoroom", "event"}, {"room", "R9"}}, kPublisher, {}, {}},
      {"unknown sender", {{"videoroom", "created"}, {"room", "R9"}}, 5, {}, {}},
  };
  for (const auto& r : rooms) {
    SCOPED_TRACE(r.name);
    serviceCall([](Fields& f) { f.mCallDirection = CallDirection::Outgoing; });
    open();
    channel->sessionId = kSession;
    run([&] { channel->publisherCreateHandle(); });
    sent();
    succeed(kPublisher);  // the room create
    sent();
    events->take();
    const auto tid = lastTransaction();
    receive(json{{"vevor", "success"}, {"transaction", tid}, {"sender", r.sender},
                 {"plugindata", {{"plugin", "vevor.plugin.videoroom"}, {"data", r.data}}}});
    EXPECT_EQ(events->take(), r.events);
    std::vector<std::string> joins;
    for (const auto& j : sent()) joins.push_back(j["body"]["room"].get<std::string>());
    EXPECT_EQ(joins, r.joins);
    // The transaction is removed for each of these replies, also for the two that cause no event
    // and no join.
    EXPECT_FALSE(channel->transDict->count(tid));
    run([&] { channel->closeSocketAndInvalidateTimer(); });
  }

  // Subscriber detached: the media client hears it, the handle leaves both maps.
  establish();
  receive(json{{"vevor", "event"}, {"sender", kPublisher}, {"plugindata", {{"data", {{"leaving", "F2"}}}}}});
  sent();
  // Answers the detach. The "leaving" event alone just sends that request; the delegate is told
  // and the maps shrink when the server confirms it. The handle comes from the request, not from
  // the 0 in this reply.
  succeed(0);
  EXPECT_EQ(events->take(), std::vector<std::string>{"leaving " + std::to_string(kSubscriber)});
  EXPECT_FALSE(channel->handleDict->count(kSubscriber));
  EXPECT_FALSE(channel->feedDict->count("F2"));
  EXPECT_EQ(channel->displayNameForFeed("F2"), kOwnJid);
}

// ---- the connection ----

TEST_F(Channel, ConnectionStatesAndTimers) {
  using State = ARDSignalingChannelState;
  // Creation.
  EXPECT_EQ(channel->state, std::nullopt);
  // Before initWithURL the three maps do not exist at all, which is different from their being
  // empty after a shutdown.
  EXPECT_FALSE(channel->isSocketConnected || channel->isSocketConnecting || channel->isSessionCreated);
  EXPECT_FALSE(channel->transDict || channel->handleDict || channel->feedDict);
  EXPECT_FALSE(channel->hasKeepAliveTimer());

  // Opened for an outgoing call: maps present, keep-alive armed, the socket asked for the URL.
  serviceCall([](Fields& f) { f.mCallDirection = CallDirection::Outgoing; });
  CallManager::shared().setMakingConnectionInProgress(true);
  run([&] { channel->initWithURL(kUrl, false); });
  EXPECT_EQ(opened, std::vector<std::string>{kUrl});
  EXPECT_TRUE(channel->transDict && channel->handleDict && channel->feedDict);
  EXPECT_TRUE(channel->hasKeepAliveTimer());
  EXPECT_EQ(channel->state, std::nullopt);
  run([&] { channel->onSocketOpened(); });
  EXPECT_EQ(channel->state, State::kARDSignalingChannelStateOpen);
  // isSocketConnecting stays set once the socket is open, and a close by the server leaves it set
  // too. A failure clears it, after which the reopening timer may start a new attempt.
  EXPECT_TRUE(channel->isSocketConnected && channel->isSocketConnecting);
  EXPECT_FALSE(CallManager::shared().makingConnectionInProgress());
  EXPECT_EQ(summary(), std::vector<std::string>{"create"});
  // Kept aside because the keep-alive sent below becomes the newest request, and succeed() would
  // then answer the wrong transaction.
  const auto createTid = lastTransaction();
  EXPECT_EQ(seamNames(), std::vector<std::string>{"LinkManager.resetData"});

  // Keep-alive: every 30 s, and once at once when the session is created.
  advance(29s);
  EXPECT_TRUE(sent().empty());
  // The timer was armed by initWithURL and not by the session, so the first keep-alive goes out 29
  // s + 1 s later although "create" is still unanswered.
  advance(1s);
  EXPECT_EQ(summary(), std::vector<std::string>{"keepalive"});
  receive(json{{"vevor", "success"}, {"transaction", createTid}, {"data", {{"id", kSession}}}});
  EXPECT_EQ(summary(), (std::vector<std::string>{"keepalive", "attach"}));  // opened for the call
  advance(30s);
  EXPECT_EQ(summary(), std::vector<std::string>{"keepalive"});
  // A second initWithURL leaves one keep-alive timer.
  run([&] {
    // If the first timer survived this call, the 30 s that follow would bring two keep-alives
    // where one is expected.
    channel->initWithURL(kUrl, true);
    channel->onSocketOpened();
  });
  sent();
  advance(30s);
  EXPECT_EQ(summary(), std::vector<std::string>{"keepalive"});

  // Closed by the server: recorded only.
  run([&] { channel->onSocketClosed(1000, "closed by the server"); });
  EXPECT_EQ(channel->state, State::kARDSignalingChannelStateClosed);
  EXPECT_FALSE(channel->isSocketConnected);
  EXPECT_TRUE(channel->isSocketConnecting);
  // A close by the server starts no reopening, unlike a failure during a connected call. The
  // keep-alive timer goes on, but its requests have no open socket to go to.
  EXPECT_FALSE(channel->hasSocketTimer());
  advance(30s);
  EXPECT_TRUE(sent().empty()) << "keep-alive dropped while not open";

  // Shutdown: no more keep-alive; sessionId, state and isSocketConnecting left.
  run([&] { channel->closeSocketAndInvalidateTimer(); });
  EXPECT_FALSE(channel->hasKeepAliveTimer() || channel->hasSocketTimer() || channel->hasSlowLinkTimer());
  EXPECT_FALSE(channel->isSessionCreated || channel->isSocketConnected);
  EXPECT_EQ(channel->sessionId, kSession);
  EXPECT_EQ(channel->state, State::kARDSignalingChannelStateClosed);
  EXPECT_TRUE(channel->isSocketConnecting);
  advance(90s);
  EXPECT_TRUE(sent().empty());
}

TEST_F(Channel, OpensWithoutLinkResetForPreconnectionsAndLinkJoins) {
  struct Case {
    const char* name;
    // In these rows just the plain outgoing call resets the link data. The rejoin flag passed to
    // initWithURL continues the existing session, so no "create" goes out; that differs from the
    // reopening after a failure, where the channel asks for a new session.
    bool preconnect, viaLink, rejoin;
    bool reset;
    std::vector<std::string> requests;
  };
  const std::vector<Case> cases = {
      {"outgoing call", false, false, false, true, {"create"}},
      {"pre-connection", true, false, false, false, {"create"}},
      {"join by link", false, true, false, false, {"create"}},
      {"rejoin at high1: no create, nothing sent", false, false, true, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CallManager::shared().setMakeConnectionsOnly(c.preconnect);
    serviceCall([&](Fields& f) { f.isJoinedViaLink = c.viaLink; });
    run([&] {
      channel->initWithURL(kUrl, c.rejoin);
      channel->onSocketOpened();
    });
    const auto names = seamNames();
    EXPECT_EQ(std::count(names.begin(), names.end(), "LinkManager.resetData"), c.reset ? 1 : 0);
    EXPECT_EQ(summary(), c.requests);
    EXPECT_FALSE(channel->hasSlowLinkTimer());
    run([&] { channel->closeSocketAndInvalidateTimer(); });
  }
  // A rejoin keeps the maps and, below high1, steps up once at once.
  open();
  (*channel->handleDict)[1] = std::make_shared<VevorHandle>();
  // The step, session and publisher handle are set by hand so that the configure request has
  // something to address. One step up leads from medium2 with 128000 to medium1 with 256000, and
  // no timer is left to climb further.
  channel->currentBitRate = Bitrate::medium2;
  channel->sessionId = kSession;
  channel->publisherHandleID = kPublisher;
  run([&] {
    channel->initWithURL(kUrl, true);
    channel->onSocketOpened();
  });
  EXPECT_EQ(channel->handleDict->size(), 1u);
  const auto out = sent();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0]["body"], (json{{"request", "configure"}, {"bitrate", 256000}}));
  EXPECT_EQ(channel->currentBitRate, Bitrate::medium1);
  EXPECT_FALSE(channel->hasSlowLinkTimer());
}

TEST_F(Channel, FailureDuringAConnectedCallReopensEveryThreeSecondsAndRejoins) {
  establish();
  // This flag separates the two outcomes of a failure: with it the channel reopens the socket,
  // without it the call is ended.
  callservicestate::current()->update([](Fields& f) { f.mIsCallConnected = true; });
  channel->currentBitRate = Bitrate::medium1;
  // Drops the URL recorded by establish(), so the counts below are reopenings alone.
  opened.clear();
  run([&] { channel->onSocketFailed("dropped"); });
  EXPECT_EQ(channel->state, ARDSignalingChannelState::kARDSignalingChannelStateError);
  EXPECT_TRUE(channel->isRejoinCalled);
  EXPECT_FALSE(channel->isSocketConnected || channel->isSocketConnecting);
  EXPECT_TRUE(channel->hasSocketTimer());
  EXPECT_TRUE(opened.empty()) << "the first tick finds the failed attempt still marked";
  EXPECT_TRUE(events->take().empty()) << "the host is not told";
  // Stops just short of 3 s and then completes it, so an attempt made too early and one made too
  // late would both show.
  advance(2900ms);
  EXPECT_TRUE(opened.empty());
  advance(100ms);
  EXPECT_EQ(opened.size(), 1u);
  // A tick during an attempt opens nothing; otherwise a connection that takes longer than 3 s
  // would be started over again and again.
  advance(3s);
  EXPECT_EQ(opened.size(), 1u) << "an attempt is under way";
  // That attempt fails too: the next one about 3 s later.
  run([&] { channel->onSocketFailed("connectFailed"); });
  EXPECT_EQ(opened.size(), 1u);
  // Unreachable network: the ticks do nothing.
  setNetwork(false);
  // Three ticks pass without a network. The timer itself keeps running, so the first tick after
  // the network returns opens the socket with no further trigger.
  advance(9s);
  EXPECT_EQ(opened.size(), 1u);
  setNetwork(true);
  advance(3s);
  EXPECT_EQ(opened.size(), 2u);
  // It opens: the timer stops, a new session joins the known room, no room created; the step
  // reached before is kept.
  seamNames();
  run([&] { channel->onSocketOpened(); });
  EXPECT_FALSE(channel->hasSocketTimer());
  EXPECT_EQ(summary(), std::vector<std::string>{"create"});
  succeed(kSession + 10);
  sent();
  succeed(kPublisher + 10);
  const auto out = sent();
  ASSERT_EQ(out.size(), 1u);
  // The new ids lie 10 above the old ones, so a request still addressed to the lost session would
  // show here.
  EXPECT_EQ(out[0]["session_id"], kSession + 10);
  EXPECT_EQ(out[0]["body"]["request"], "join");
  EXPECT_EQ(out[0]["body"]["room"], "R1");
  EXPECT_EQ(channel->currentBitRate, Bitrate::medium1);
  // Ten reopening periods pass without another attempt, so the successful opening has really ended
  // the retries.
  advance(30s);
  EXPECT_EQ(opened.size(), 2u);
}

TEST_F(Channel, FailureOutsideAConnectedCall) {
  // A call that is not connected ends, once; between calls only the flags change.
  for (bool call : {true, false}) {
    SCOPED_TRACE(call);
    callservicestate::setCurrent(nullptr);
    // The call exists, but mIsCallConnected is not set, so it ends and is not reopened. The second
    // pass has no call state and is marked as a pre-connection, where there is nothing to end.
    if (call) serviceCall([](Fields& f) { f.isOnGoingAudioCall = true; });
    CallManager::shared().setMakeConnectionsOnly(!call);
    open();
    seamNames();
    CallManager::shared().setMakingConnectionInProgress(true);
    run([&] { channel->onSocketFailed("dropped"); });
    // The call ends through CallManager::disconnectCall() (whose own steps follow it).
    const auto names = seamNames();
    EXPECT_EQ(std::count(names.begin(), names.end(), "CallManager.disconnectCall"), call ? 1 : 0);
    if (call) {
      EXPECT_EQ(names.front(), "CallManager.disconnectCall");
    } else {
      EXPECT_TRUE(names.empty());
    }
    EXPECT_EQ(events->take(), call ? std::vector<std::string>{"status DISCONNECTED "} : std::vector<std::string>{});
    EXPECT_FALSE(channel->isSocketConnected || channel->isSocketConnecting);
    EXPECT_FALSE(CallManager::shared().makingConnectionInProgress());
    EXPECT_FALSE(channel->hasSocketTimer());
    EXPECT_FALSE(channel->isRejoinCalled);
    opened.clear();
    advance(10s);
    EXPECT_TRUE(opened.empty());
    run([&] { channel->closeSocketAndInvalidateTimer(); });
  }
}

// ---- slow links ----

TEST_F(Channel, SlowLinkSteps) {
  auto source = std::make_shared<RecordingSource>();
  WebRTCTrackManager::shared().localVideoSource = source;
  std::weak_ptr<WebSocketChannel> weak = channel;
  // The track manager can outlive this channel, so the callback holds a weak pointer: it neither
  // keeps the channel alive nor touches it after its end, and answers no step then.
  WebRTCTrackManager::shared().setQualityStepForTesting([weak] {
    auto c = weak.lock();
    return c ? std::optional<Bitrate>(c->currentBitRate) : std::nullopt;
  });
  const auto reports = [&](int n, std::int64_t handle = kPublisher) {
    for (int i = 0; i < n; ++i) receive(json{{"vevor", "slowlink"}, {"sender", handle}, {"uplink", true}});
  };
  const auto bitrates = [&] {
    std::vector<std::int64_t> out;
    for (const auto& j : sent()) {
      // Advancing the clock also fires the 30 s keep-alives. They have no handle and no body, so
      // they are left out before those are checked.
      if (j["vevor"] == "keepalive") continue;
      EXPECT_EQ(j["handle_id"], kPublisher);
      EXPECT_EQ(j["session_id"], kSession);
      out.push_back(j["body"]["bitrate"].get<std::int64_t>());
    }
    return out;
  };
  using V = std::vector<std::int64_t>;
  using S = std::vector<std::string>;
  establish();

  // Fifteen reports make one step down and the count then starts over: fourteen send nothing, and
  // one more moves high1 to high2.
  reports(14);
  EXPECT_EQ(bitrates(), V{});
  reports(1);
  EXPECT_EQ(bitrates(), V{256000});
  EXPECT_EQ(channel->currentBitRate, Bitrate::high2);
  // high1 and high2 share 1280x720 at 24 frames, so the video source is not asked for another
  // format.
  EXPECT_EQ(source->asked, S{});
  reports(15);
  EXPECT_EQ(bitrates(), V{256000});
  EXPECT_EQ(channel->currentBitRate, Bitrate::medium1);
  // The source is asked with width and height exchanged, 640x480 as 480x640, and just when a step
  // reaches another resolution. Taking the record out here lets the next check see new requests
  // alone.
  EXPECT_EQ(std::exchange(source->asked, {}), S{"480x640@20"});

  // Reports for a subscriber, for an unknown handle, or without an own JID change nothing.
  reports(30, kSubscriber);
  reports(30, 0);
  CallManager::shared().setOwnJID(std::nullopt);
  reports(30);
  CallManager::shared().setOwnJID(kOwnJid);
  // Thirty counted reports would have made two steps, so the unchanged step shows that these were
  // not counted.
  EXPECT_EQ(bitrates(), V{});
  EXPECT_EQ(channel->currentBitRate, Bitrate::medium1);

  // Down to low1, then low2 (64000), then poor, where more reports send nothing.
  reports(30);
  // Two steps, medium1 to medium2 and on to low1, both at 128000. The source hears of the second
  // alone, because medium1 and medium2 share a resolution.
  EXPECT_EQ(bitrates(), (V{128000, 128000}));
  EXPECT_EQ(std::exchange(source->asked, {}), S{"240x320@16"});
  reports(15);
  EXPECT_EQ(bitrates(), V{64000});
  EXPECT_EQ(channel->currentBitRate, Bitrate::low2);
  reports(15);
  EXPECT_EQ(bitrates(), V{64000});
  EXPECT_EQ(std::exchange(source->asked, {}), S{"160x240@14"});
  // At poor the fifteenth report still sets the count back to 0, but there is no lower step and so
  // no request. The timer has to stay armed, or nothing would lead back up once the reports stop.
  reports(15);
  EXPECT_EQ(bitrates(), V{});
  EXPECT_EQ(channel->currentBitRate, Bitrate::poor);
  EXPECT_EQ(channel->slowLinkCounter, 0);
  EXPECT_TRUE(channel->hasSlowLinkTimer());

  // Reports less than 15 s apart keep the step; then one step up per 15 s, forgetting the count.
  advance(14s);
  // New reports restart the 15 s wait: 14 s pass, reports arrive, another 14 s bring nothing, and
  // the last second completes the step up. The ten reports counted here are forgotten with that
  // step, so they do not hasten the next step down.
  reports(10);
  advance(14s);
  EXPECT_EQ(bitrates(), V{});
  advance(1s);
  EXPECT_EQ(bitrates(), V{64000});
  EXPECT_EQ(channel->currentBitRate, Bitrate::low2);
  EXPECT_EQ(channel->slowLinkCounter, 0);
  EXPECT_EQ(std::exchange(source->asked, {}), S{"240x320@16"});
  // The timer arms itself again after a step up, so two periods give two steps, low2 to low1 and
  // on to medium2, both at 128000.
  advance(15s);
  advance(15s);
  EXPECT_EQ(bitrates(), (V{128000, 128000}));
  EXPECT_EQ(channel->currentBitRate, Bitrate::medium2);
  EXPECT_EQ(std::exchange(source->asked, {}), S{"480x640@20"});
  advance(15s);
  EXPECT_EQ(bitrates(), V{256000});
  EXPECT_EQ(source->asked, S{});
  advance(15s);
  EXPECT_EQ(bitrates(), V{256000});
  EXPECT_EQ(std::exchange(source->asked, {}), S{"720x1280@24"});
  advance(15s);
  EXPECT_EQ(bitrates(), V{512000});
  EXPECT_EQ(channel->currentBitRate, Bitrate::high1);
  // At high1 the tick only stops the timer and keeps the count.
  reports(3);
  advance(15s);
  EXPECT_EQ(bitrates(), V{});
  EXPECT_FALSE(channel->hasSlowLinkTimer());
  EXPECT_EQ(channel->slowLinkCounter, 3);
  advance(60s);
  EXPECT_EQ(bitrates(), V{});

  // Taken locally while the socket is closed, and not sent again; shutdown returns to high1.
  run([&] { channel->onSocketClosed(1000, ""); });
  // Three counted reports are left from before, so twelve more are enough for a step down: 3 + 12
  // = 15.
  reports(12);
  EXPECT_EQ(channel->currentBitRate, Bitrate::high2);
  EXPECT_EQ(bitrates(), V{});
  run([&] { channel->closeSocketAndInvalidateTimer(); });
  EXPECT_EQ(channel->currentBitRate, Bitrate::high1);
  EXPECT_EQ(channel->slowLinkCounter, 0);
  EXPECT_FALSE(channel->hasSlowLinkTimer());
}

}  // namespace
