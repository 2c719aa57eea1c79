// WebSocketChannel: the client of the media server's video-room protocol (JSON over one WebSocket
// with the subprotocol "vevor-protocol"). It owns the session, the plugin handles (one publisher
// handle for the local user, one subscriber handle per remote feed), the transactions awaiting a
// reply, the keep-alive, the re-open after a failure during a connected call and the slow-link
// bitrate steps. The media-server client drives it and hears from it through
// WebSocketChannelDelegate; speaking indications go to the host's CallManagerDelegate.
//
// Threads: everything runs on the main queue. The WebSocket is made on it and delivers there, the
// timers fire there, and every public operation asserts it runs there. No lock.
//
// Requests (websocket_channel.cpp): each carries a fresh 12-letter "transaction" and "session_id"
// (0 before the session); "create", "attach", the room "create", "detach" keep a transaction for
// their reply. A request is sent only while the socket is open; otherwise it is dropped and keeps
// no transaction (nor writes its call-log line). Texts are pretty-printed JSON objects.
//
// Replies and events (websocket_channel_events.cpp): texts over 1 MiB, JSON nested deeper than 64,
// unparsable texts, non-objects and binary frames are dropped with a log line; a missing or
// mistyped field skips what needs it. Session and handle ids are 64-bit integers (a number with a
// fraction or out of range counts as absent); room and feed ids are texts only.
//
// Connection (websocket_channel_connection.cpp):
// - The socket's clean close (close handshake) is a close: recorded only. Every other end (drop,
//   connect failure, refused certificate, a subprotocol other than "vevor-protocol", a protocol
//   error, a message over 16 MiB) is a failure.
// - A failure during a connected call re-opens every 3 s (first tick at once) while the network
//   is reachable, without limit, and rejoins the call's room with a new session. A failure while
//   a call exists but is not connected ends it (CallManager.disconnectCall, DISCONNECTED with "" to
//   the host). A failure with no call state (servers pre-connected between calls) only clears
//   isSocketConnecting, isSocketConnected and makingConnectionInProgress: no call to end.
// - An open that makes a new session resets the join-by-link state (LinkManager.resetData) only for
//   a call that is neither a pre-connection (makeConnectionsOnly) nor joined by link, so that a
//   link preview or a join by link in progress keeps its room link.
// - Keep-alive every 30 s from initWithURL, and once when the session is created.
//
// Slow links (websocket_channel_bitrate.cpp): every 15th "slowlink" for the publisher handle
// lowers the step (a "configure" with "bitrate"); 15 s without one raises it a step until high1.
// The local video follows the steps that change the resolution (triggerAdaptiveResolution).
// low2 is 64000 bits per second (bitrate.h).
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "calls/media/ard_signaling_channel_state.h"
#include "calls/media/bitrate.h"
#include "calls/media/vevor_handle.h"
#include "calls/media/vevor_transaction.h"
#include "calls/media/websocket_channel_delegate.h"
#include "rtc/rtc_engine.h"

namespace quorvane {

namespace net {
class WebSocket;
}
namespace platform {
class Timer;
}

class WebSocketChannel : public std::enable_shared_from_this<WebSocketChannel> {
 public:
  static constexpr const char* kSubprotocol = "vevor-protocol";
  static constexpr const char* kPlugin = "vevor.plugin.videoroom";
  static constexpr std::size_t kMaxTextBytes = 1 << 20;  // longer texts are dropped
  static constexpr int kMaxJsonDepth = 64;
  // Publishers a call room holds (the room "create" asks for it); also the bound on this
  // channel's subscriber handles, whatever a server lists.
  static constexpr std::size_t kMaxPublishers = 8;

  // The one channel of the process, made on first use. Tests make their own with make().
  static WebSocketChannel& shared();
  static std::shared_ptr<WebSocketChannel> make();
  ~WebSocketChannel();

  // ---- fields read and written by the media-server client, the call service, call control ----
  std::shared_ptr<WebSocketChannelDelegate> delegate;
  std::optional<std::string> socketUrl;
  std::optional<std::int64_t> sessionId;
  std::optional<std::map<std::string, std::shared_ptr<VevorTransaction>>> transDict;
  // By handle id (a handle without an id under none: no "sender" finds it).
  std::optional<std::map<std::optional<std::int64_t>, std::shared_ptr<VevorHandle>>> handleDict;
  std::optional<std::map<std::string, std::shared_ptr<VevorHandle>>> feedDict;
  std::optional<ARDSignalingChannelState> state;
  std::optional<std::int64_t> publisherHandleID;
  bool isSessionCreated = false;
  int slowLinkTimerSeconds = 15;
  bool shouldTrigerAdaptiveResolution = false;
  bool isRejoinCalled = false;
  bool isSocketConnecting = false;
  bool isSocketConnected = false;
  int slowLinkCounter = 0;
  Bitrate currentBitRate = Bitrate::high1;

  // ---- requests ----
  void createSession();
  // Attaches the publisher handle, once per session: while one is attached or its attach is
  // unanswered, another is dropped and logged (one publisher handle makes one room per call start).
  void publisherCreateHandle();
  // A call's media start: attaches the publisher handle on the session there is; while the session
  // is still being made (a pre-connection's socket opened and its "create" unanswered) its reply
  // attaches it; with no open socket, opens one on `url` (nothing when `url` is empty). A session
  // attaches the publisher only for a call that asked for it this way or opened the channel
  // itself (initWithURL outside a pre-connection): a pre-connection's session answered after a
  // call started, before its media did, attaches nothing.
  void attachPublisherForCall(const std::string& url);
  void subscriberCreateHandle(const std::string& feedId, const std::string& display);
  void createRoom(const VevorHandle& handle);
  void publisherJoinRoom(const VevorHandle& handle, const std::string& roomId);
  void publisherCreateOffer(std::int64_t handleId, const RtcSessionDescription& sdp, bool audio, bool video);
  void subcriberJoinRoom(const VevorHandle& handle, const std::string& roomId);
  void subscriberCreateAnswer(std::int64_t handleId, const RtcSessionDescription& sdp, const std::string& roomId);
  void trickleCandidate(std::int64_t handleId, const RtcIceCandidate& candidate);
  void subscriberOnLeaving(const VevorHandle& handle);
  // Leave or destroy the room (when there is a publisher handle), then empty the three maps.
  void leaveRoom();
  void leaveRoom(std::int64_t handleId);
  void destroyRoom(std::int64_t handleId, const std::string& roomId);
  void configureBitRate(std::int64_t sessionId, std::int64_t handleId, std::int64_t bitrate);
  void keepAlive();

  // The display of the handle, "" when unknown or without one.
  std::string displayName(std::optional<std::int64_t> handleId) const;
  // The display of the feed's subscriber handle; the own JID ("" when unset) for an unknown feed.
  std::string displayNameForFeed(const std::string& feedId) const;

  // ---- the connection ----
  // Keeps the URL, arms the one keep-alive timer, empties the maps unless rejoining, opens.
  void initWithURL(const std::string& url, bool isRejoin);
  void initSocket();
  // One re-open attempt (the re-open timer's tick).
  void openSocket();
  // Closes and drops the socket without touching anything else.
  void closeSocket();
  // Shuts down: socket, timers, session flag, maps, bitrate step. Leaves sessionId,
  // publisherHandleID, isRejoinCalled, isSocketConnecting and state.
  void closeSocketAndInvalidateTimer();

  // The socket's callbacks (public for tests that play the socket).
  void onSocketOpened();
  void onSocketFailed(const std::string& error);
  void onSocketClosed(int code, const std::string& reason);
  void onSocketMessage(const std::string& text);

  // ---- slow links ----
  void onSlowLink(std::int64_t handleId);
  void changeBitrate();

  // Whether a timer runs (tests).
  bool hasKeepAliveTimer() const;
  bool hasSocketTimer() const;
  bool hasSlowLinkTimer() const;
  // Subscriber handles held or being attached (tests).
  std::size_t subscriberHandleCount() const;

  // Tests: a socket played by the test instead of a WebSocket. While set, initSocket() calls
  // `open` with the URL (the test then calls onSocketOpened / onSocketFailed / onSocketClosed),
  // each sent text goes to `send`, and closing calls `close`. Unset ({}) restores the WebSocket.
  struct TestSocket {
    std::function<void(const std::string& url)> open;
    std::function<void(const std::string& text)> send;
    std::function<void()> close;
  };
  void setSocketForTesting(std::optional<TestSocket> socket);

  WebSocketChannel(const WebSocketChannel&) = delete;
  WebSocketChannel& operator=(const WebSocketChannel&) = delete;

 private:
  WebSocketChannel();

  // Sends one request while the socket is open: stores a transaction with the actions first (when
  // given) and writes `logLine` (when not empty) to the call log file.
  void send(nlohmann::json message, const std::string& logLine = {},
            std::function<void(const nlohmann::json&)> success = nullptr,
            std::function<void(const nlohmann::json&)> error = nullptr);
  nlohmann::json request(const char* vevor, bool withSession = true) const;
  bool socketOpen() const;

  void onMessageObject(const nlohmann::json& message);
  void onPluginEvent(const nlohmann::json& message, const std::shared_ptr<VevorHandle>& handle);
  void callRoomDestroyed(const std::string& room);
  void onSessionCreated(const nlohmann::json& reply);
  void onPublisherHandleAttached(const nlohmann::json& reply);
  void onRoomCreated(const nlohmann::json& reply);
  void onSubscriberHandleAttached(const nlohmann::json& reply, const std::string& feedId, const std::string& display);
  void onSubscriberDetached(const std::shared_ptr<VevorHandle>& handle);
  std::shared_ptr<VevorHandle> handleFor(const nlohmann::json& message) const;  // by "sender"

  void armKeepAlive();
  void fireKeepAlive();
  void armSlowLinkTimer();
  void stopSlowLinkTimer();
  void takeStep(Bitrate next);

  std::unique_ptr<net::WebSocket> socket_;
  bool hasSocket_ = false;  // a socket was made and not dropped (the WebSocket, or the test's)
  bool socketOpen_ = false;  // that socket is open
  std::uint64_t socketGeneration_ = 0;  // callbacks of an older socket are ignored
  std::shared_ptr<platform::Timer> keepAliveTimer_;
  std::shared_ptr<platform::Timer> slowLinkTimer_;
  std::shared_ptr<platform::Timer> socketTimer_;
  std::optional<TestSocket> testSocket_;
  std::size_t subscriberAttachesInFlight_ = 0;  // attaches sent whose reply has not come
  std::string publisherAttachTid_;  // the publisher attach's transaction (pending while kept)
  bool publisherWanted_ = false;  // a call's media asked for the publisher (until the shutdown)
};

}  // namespace quorvane
