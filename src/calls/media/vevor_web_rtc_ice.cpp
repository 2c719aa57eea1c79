// VevorWebRtc: the ICE states of the peer connections and the reconnection timer. Only the
// publisher's connection changes the call status, the tone or the timer. See vevor_web_rtc.h.
#include "calls/state/call_service_state.h"
#include "calls/state/call_side_events.h"
#include "calls/state/group_call_utils.h"
#include "calls/media/vevor_web_rtc.h"
#include "calls/media/websocket_channel.h"
#include "core/log_writer.h"
#include "platform/dispatch.h"
#include "quorvane/call_manager.h"

namespace quorvane {
namespace {

bool callIsConnected() {
  auto state = callservicestate::current();
  return state && state->fields().mIsCallConnected;
}

std::string handleText(const VevorConnection& connection) {
  return connection.handleId ? std::to_string(*connection.handleId) : "none";
}

}  // namespace

void VevorWebRtc::onIceConnected(std::shared_ptr<VevorConnection> connection) {
  if (!webRTCQueue || !connection) return;
  const std::string user = channel_->displayName(connection->handleId);
  if (connection->isPublisher) {
    if (callIsConnected()) callSideEvents().stopPlayingTone();
    // Only a connection that was lost comes back: the call's first connected state tells nothing.
    if (isPublisherConnectionLost) CallManager::processCallStatus(user, CALLSTATUS::RECONNECTED);
    isPublisherConnectionLost = false;
    if (reconnectionTimer) reconnectionTimer->invalidate();
  }
  if (connection->handleId) removeDeadPeerConnection(*connection->handleId, user);
}

void VevorWebRtc::onIceDisConnected(std::shared_ptr<VevorConnection> connection) {
  if (!webRTCQueue || !connection || !connection->isPublisher) return;
  const std::string user = displayOf(*connection);
  if (isSignalServerRejoinedCalled) callSideEvents().playReconnectingTone();
  if (callIsConnected()) {
    isPublisherConnectionLost = true;
    CallManager::processCallStatus(user, CALLSTATUS::RECONNECTING);
    platform::DispatchQueue::main().async([weak = weak_from_this()] {
      if (weak.lock() && callIsConnected()) callSideEvents().playReconnectingTone();
    });
  }
}

void VevorWebRtc::onIceFailed(std::shared_ptr<VevorConnection> connection) {
  if (!webRTCQueue || !connection) return;
  LogWriter::shared().write("Vevor ice failed #network  for vevorConnection : " + handleText(*connection));
  const std::string user = displayOf(*connection);
  if (connection->isPublisher && callIsConnected()) isPublisherConnectionLost = true;
  if (getVevorConnectionCount(user) >= 2 || !connection->isPublisher) return;
  LogWriter::shared().write("Vevor ice failed for Reconnection timer : publisher handle " + handleText(*connection));
  // A timer still pending would end a call that recovered in between: it goes first.
  if (reconnectionTimer) reconnectionTimer->invalidate();
  reconnectionTimer = platform::Timer::schedule(platform::DispatchQueue::main(), kReconnectionTimeout, false,
                                                [weak = weak_from_this()](platform::Timer&) {
                                                  if (auto self = weak.lock()) self->reconnectionTimerFired();
                                                });
}

void VevorWebRtc::reconnectionTimerFired() {
  if (reconnectionTimer) reconnectionTimer->invalidate();
  callSideEvents().stopPlayingTone();
  callSideEvents().destroyResources();
}

}  // namespace quorvane
