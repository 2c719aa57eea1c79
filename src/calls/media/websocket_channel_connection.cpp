// WebSocketChannel: the socket, the keep-alive, the re-open after a failure and the shutdown.
#include <cassert>
#include <chrono>

#include "calls/state/call_service_state.h"
#include "calls/state/call_side_events.h"
#include "calls/state/group_call_utils.h"
#include "calls/media/websocket_channel.h"
#include "net/websocket.h"
#include "platform/debug_print.h"
#include "platform/dispatch.h"
#include "calls/state/call_manager_state.h"
#include "quorvane/net_status.h"

namespace quorvane {

namespace {

constexpr std::chrono::seconds kKeepAliveInterval{30};
constexpr std::chrono::seconds kReopenInterval{3};
constexpr std::chrono::seconds kCloseGrace{5};

void assertMain() { assert(platform::DispatchQueue::isMainThread()); }

// Invalidates the timer but leaves the pointer set, which is why the has...Timer() queries test
// isValid() as well as the pointer.
void stop(std::shared_ptr<platform::Timer>& timer) {
  if (timer) timer->invalidate();
}

}  // namespace

bool WebSocketChannel::hasKeepAliveTimer() const { return keepAliveTimer_ && keepAliveTimer_->isValid(); }
bool WebSocketChannel::hasSocketTimer() const { return socketTimer_ && socketTimer_->isValid(); }
bool WebSocketChannel::hasSlowLinkTimer() const { return slowLinkTimer_ && slowLinkTimer_->isValid(); }

// A rejoin keeps the transaction, handle and feed maps and marks the session as created, so
// onSocketOpened() skips createSession(). Otherwise the maps start empty and a session is
// requested once the socket opens. These fields must be set before initSocket(), because the open
// callback reads them.
void WebSocketChannel::initWithURL(const std::string& url, bool isRejoin) {
  assertMain();
  socketUrl = url;
  // Only ever raised here, never lowered: a later connection-only call leaves an earlier request
  // for a publisher standing until closeSocketAndInvalidateTimer() clears it. onSessionCreated()
  // reads it to decide whether to attach the publisher.
  if (!CallManagerState::shared().makeConnectionsOnly()) publisherWanted_ = true;  // opened for a call
  armKeepAlive();
  isSessionCreated = isRejoin;
  if (!isRejoin) {
    transDict.emplace();
    handleDict.emplace();
    feedDict.emplace();
    subscriberAttachesInFlight_ = 0;
  }
  initSocket();
}

void WebSocketChannel::armKeepAlive() {
  stop(keepAliveTimer_);
  // The timer's action holds the channel weakly, so a repeating timer does not keep the channel
  // alive; once the channel is gone, a tick does nothing.
  std::weak_ptr<WebSocketChannel> weak = weak_from_this();
  keepAliveTimer_ = platform::Timer::schedule(platform::DispatchQueue::main(), kKeepAliveInterval, true,
                                              [weak](platform::Timer&) {
                                                if (auto self = weak.lock()) self->keepAlive();
                                              });
}

// The keep-alive timer's action, now (when the timer runs).
void WebSocketChannel::fireKeepAlive() {
  if (hasKeepAliveTimer()) keepAlive();
}

// Replaces whatever socket exists. closeSocket() raises the generation and this method raises it
// again: if the old socket was made at 4, the close makes it 5 and the new one gets 6, so
// callbacks that captured 4 no longer match.
void WebSocketChannel::initSocket() {
  assertMain();
  closeSocket();
  if (!socketUrl) {
    qorPrint("#callopt WebSocketChannel no media-server URL");
    return;
  }
  const std::uint64_t generation = ++socketGeneration_;
  hasSocket_ = true;
  socketOpen_ = false;
  // With a test socket no handlers are built and no net::WebSocket is created; the channel only
  // records that it has a socket and calls the test's open hook.
  if (testSocket_) {
    if (testSocket_->open) testSocket_->open(*socketUrl);
    return;
  }
  std::weak_ptr<WebSocketChannel> weak = weak_from_this();
  // The callbacks of a socket that has been replaced or dropped are ignored.
  auto current = [weak, generation]() -> std::shared_ptr<WebSocketChannel> {
    auto self = weak.lock();
    return self && self->socketGeneration_ == generation && self->hasSocket_ ? self : nullptr;
  };
  net::WebSocketHandlers handlers;
  handlers.onOpen = [current] {
    if (auto self = current()) self->onSocketOpened();
  };
  handlers.onText = [current](std::string text) {
    if (auto self = current()) self->onSocketMessage(text);
  };
  handlers.onBinary = [](std::string) { qorPrint("#callopt WebSocketChannel binary message ignored"); };
  handlers.onClosed = [current](const net::WebSocketClosed& closed) {
    auto self = current();
    if (!self) return;
    // A clean close only records the state, while any other ending goes to onSocketFailed(), which
    // re-opens the socket or ends the call.
    if (closed.end == net::WebSocketEnd::closed) self->onSocketClosed(closed.code, closed.reason);
    else self->onSocketFailed(std::string(net::endName(closed.end)) + ": " + closed.reason);
  };
  net::WebSocketOptions options;
  options.subprotocols = {kSubprotocol};
  socket_ = std::make_unique<net::WebSocket>(platform::DispatchQueue::main(), std::move(handlers), std::move(options));
  socket_->connect(*socketUrl);
}

// Can be called with no socket: the close is then skipped, but the generation still rises and the
// flags are cleared. The generation must change before the socket is handed to the delayed
// release, since its callbacks can still arrive during the grace period.
void WebSocketChannel::closeSocket() {
  assertMain();
  if (hasSocket_) {
    if (testSocket_) {
      if (testSocket_->close) testSocket_->close();
    } else if (socket_) {
      socket_->close();
    }
  }
  ++socketGeneration_;
  if (socket_) {
    // The close handshake runs on (the server ends the session at a clean close); the socket is
    // destroyed on the main queue a little later, its callbacks ignored meanwhile.
    std::shared_ptr<net::WebSocket> closing(std::move(socket_));
    platform::DispatchQueue::main().asyncAfter(kCloseGrace, [closing] {});
  }
  hasSocket_ = false;
  socketOpen_ = false;
}

void WebSocketChannel::onSocketOpened() {
  assertMain();
  socketOpen_ = true;
  state = ARDSignalingChannelState::kARDSignalingChannelStateOpen;
  // The re-open timer repeats, so it has to be stopped once a connection succeeds.
  stop(socketTimer_);
  if (isSessionCreated) {
    // On a rejoin the session already exists, so the bitrate is stepped up once, or left alone at
    // high1. With the timer stopped first, further steps up wait until a new slow-link report arms
    // it again.
    stopSlowLinkTimer();
    changeBitrate();
  } else {
    auto& manager = CallManagerState::shared();
    bool joinedViaLink = false;
    // Either call record can mark the call as joined via a link; the link data is reset only when
    // neither does and the connection is being made for a call.
    if (auto call = callservicestate::current()) joinedViaLink = call->fields().isJoinedViaLink;
    if (auto call = manager.groupCallUtils()) joinedViaLink = joinedViaLink || call->fields().isJoinedViaLink;
    if (!manager.makeConnectionsOnly() && !joinedViaLink) callSideEvents().resetLinkData();
    createSession();
  }
  // Stays true while the socket is open, so openSocket() does not start a second one;
  // onSocketFailed() lowers it.
  isSocketConnecting = true;
  isSocketConnected = true;
  CallManagerState::shared().setMakingConnectionInProgress(false);
}

// What follows depends on the call: a connected one is kept and the socket is retried every 3
// seconds, one not yet connected is ended and the host told, and with no call only the state and
// flags change.
void WebSocketChannel::onSocketFailed(const std::string& error) {
  assertMain();
  qorPrint("#callopt WebSocketChannel socket failed: " + error);
  socketOpen_ = false;
  state = ARDSignalingChannelState::kARDSignalingChannelStateError;
  auto call = callservicestate::current();
  const bool connected = call && call->fields().mIsCallConnected;
  if (connected) {
    // Makes onPublisherHandleAttached() join the call's existing room after the re-open, even for
    // an outgoing call, which would otherwise create a new room.
    isRejoinCalled = true;
    if (hasSocket_) {
      if (testSocket_) {
        if (testSocket_->close) testSocket_->close();
      } else if (socket_) {
        socket_->close();
      }
    }
    stop(socketTimer_);
    std::weak_ptr<WebSocketChannel> weak = weak_from_this();
    socketTimer_ = platform::Timer::schedule(platform::DispatchQueue::main(), kReopenInterval, true,
                                             [weak](platform::Timer&) {
                                               if (auto self = weak.lock()) self->openSocket();
                                             });
    // If isSocketConnecting is still true from the lost socket, this call clears isSessionCreated
    // but opens nothing; the flag is lowered below, and the tick 3 seconds later opens the socket.
    openSocket();  // the first tick, at once
  } else if (call) {
    callSideEvents().disconnectCall();
    if (auto host = CallManagerState::delegate()) host->onCallStatusUpdated(CALLSTATUS::DISCONNECTED, "");
  }
  isSocketConnecting = false;
  isSocketConnected = false;
  CallManagerState::shared().setMakingConnectionInProgress(false);
}

void WebSocketChannel::onSocketClosed(int code, const std::string& reason) {
  assertMain();
  qorPrint("#callopt WebSocketChannel socket closed " + std::to_string(code) + " " + reason);
  socketOpen_ = false;
  state = ARDSignalingChannelState::kARDSignalingChannelStateClosed;
  isSocketConnected = false;
}

void WebSocketChannel::openSocket() {
  assertMain();
  // Cleared before the connectivity test, so the socket that opens next asks for a new session
  // instead of taking the rejoin path. While offline the method returns here, and the repeating
  // timer tries again.
  isSessionCreated = false;
  if (!Connectivity::isConnectedToInternet()) return;
  if (!isSocketConnecting) initSocket();
  isSocketConnecting = true;
}

// Returns the channel to its idle state. The socket goes first, so its late callbacks are ignored
// while the rest is cleared. The maps are emptied but stay present, socketUrl is kept, and the
// bitrate returns to high1 for the next call.
void WebSocketChannel::closeSocketAndInvalidateTimer() {
  assertMain();
  closeSocket();
  slowLinkCounter = 0;
  stop(slowLinkTimer_);
  slowLinkTimer_.reset();
  stop(socketTimer_);
  socketTimer_.reset();
  stop(keepAliveTimer_);
  keepAliveTimer_.reset();
  isSessionCreated = false;
  isSocketConnected = false;
  if (transDict) transDict->clear();
  if (handleDict) handleDict->clear();
  if (feedDict) feedDict->clear();
  subscriberAttachesInFlight_ = 0;
  publisherWanted_ = false;
  currentBitRate = Bitrate::high1;
}

}  // namespace quorvane
