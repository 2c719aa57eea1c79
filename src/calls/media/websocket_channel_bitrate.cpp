// WebSocketChannel: the slow-link bitrate steps of the publisher.
#include <cassert>
#include <chrono>

#include "calls/media/webrtc_track_manager.h"
#include "calls/media/websocket_channel.h"
#include "platform/dispatch.h"
#include "calls/state/call_manager_state.h"

namespace quorvane {

namespace {
// Counted reports needed for one step down: the 15th takes the counter from 14 to 15 and resets it
// to 0, so the next step needs 15 more.
constexpr int kReportsPerStepDown = 15;
}

void WebSocketChannel::stopSlowLinkTimer() {
  if (slowLinkTimer_) slowLinkTimer_->invalidate();
}

// Every counted report restarts the countdown, so the first tick comes only after
// slowLinkTimerSeconds without one. The timer repeats, giving one step up per period until
// changeBitrate() stops it at high1.
void WebSocketChannel::armSlowLinkTimer() {
  stopSlowLinkTimer();
  std::weak_ptr<WebSocketChannel> weak = weak_from_this();
  slowLinkTimer_ = platform::Timer::schedule(platform::DispatchQueue::main(), std::chrono::seconds(slowLinkTimerSeconds),
                                             true, [weak](platform::Timer&) {
                                               if (auto self = weak.lock()) self->changeBitrate();
                                             });
}

void WebSocketChannel::onSlowLink(std::int64_t handleId) {
  assert(platform::DispatchQueue::isMainThread());
  const auto own = CallManagerState::shared().ownJID();
  // Slow-link reports for other participants' handles, or while the own JID is unknown, move
  // neither the counter nor the timer.
  if (!own || displayName(handleId) != *own) return;
  ++slowLinkCounter;
  armSlowLinkTimer();
  if (slowLinkCounter < kReportsPerStepDown) return;
  slowLinkCounter = 0;
  takeStep(stepDown(currentBitRate));
}

void WebSocketChannel::changeBitrate() {
  assert(platform::DispatchQueue::isMainThread());
  if (currentBitRate == Bitrate::high1) {
    stopSlowLinkTimer();
    return;
  }
  slowLinkCounter = 0;
  takeStep(stepUp(currentBitRate));
}

void WebSocketChannel::takeStep(Bitrate next) {
  // When the step function returns the current rate, nothing is sent and the adaptive-resolution
  // flag stays as it was.
  if (next == currentBitRate) return;
  if (!sameResolution(next, currentBitRate)) shouldTrigerAdaptiveResolution = true;
  currentBitRate = next;
  if (shouldTrigerAdaptiveResolution) {
    WebRTCTrackManager::shared().triggerAdaptiveResolution();
    shouldTrigerAdaptiveResolution = false;
  }
  configureBitRate(sessionId.value_or(0), publisherHandleID.value_or(0), rawValue(next).bitrate);
}

}  // namespace quorvane
