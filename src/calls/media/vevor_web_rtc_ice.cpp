// VevorWebRtc: the ICE states of the peer connections and the reconnection timer. The publisher's
// connection drives the own status, the tone and the timer; the others' tell whether each
// participant's media arrives; together they say when the call's media is lost and back. See
// vevor_web_rtc.h.
#include <algorithm>

#include "calls/state/call_participants_utilities.h"
#include "calls/state/call_service_state.h"
#include "calls/state/call_side_events.h"
#include "calls/state/group_call_utils.h"
#include "calls/media/vevor_web_rtc.h"
#include "calls/media/websocket_channel.h"
#include "core/log_writer.h"
#include "platform/dispatch.h"
#include "calls/state/call_manager_state.h"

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
    if (auto state = callservicestate::current()) state->update([](auto& f) { f.mOwnPathAwaitedSince.reset(); });
    if (callIsConnected()) report(&VevorWebRtcDelegate::stopPlayingTone);
    // Only a connection that was lost comes back: the call's first connected state tells nothing.
    if (isPublisherConnectionLost) CallManagerState::processCallStatus(user, CALLSTATUS::RECONNECTED);
    isPublisherConnectionLost = false;
    if (reconnectionTimer) reconnectionTimer->invalidate();
  } else if (isSilent(*connection)) {
    // Another participant's media flows again.
    CallManagerState::processCallStatus(user, CALLSTATUS::RECONNECTED);
  }
  pathChanged(*connection, false);
  if (!connection->isPublisher && !connection->pathUp) {
    connection->pathUp = true;
    if (connection->receivesAudio) onParticipantMediaUp(connection);
  }
  if (connection->handleId) removeDeadPeerConnection(*connection->handleId, user);
}

void VevorWebRtc::onIceDisConnected(std::shared_ptr<VevorConnection> connection) {
  if (!webRTCQueue || !connection) return;
  const std::string user = displayOf(*connection);
  if (!connection->isPublisher) {
    otherMediaStopped(*connection);
    return;
  }
  if (isSignalServerRejoinedCalled) report(&VevorWebRtcDelegate::playReconnectingTone);
  if (callIsConnected()) {
    isPublisherConnectionLost = true;
    CallManagerState::processCallStatus(user, CALLSTATUS::RECONNECTING);
    platform::DispatchQueue::main().async([weak = weak_from_this()] {
      if (auto self = weak.lock(); self && callIsConnected()) self->report(&VevorWebRtcDelegate::playReconnectingTone);
    });
  }
  pathChanged(*connection, true);
}

void VevorWebRtc::onIceFailed(std::shared_ptr<VevorConnection> connection) {
  if (!webRTCQueue || !connection) return;
  LogWriter::shared().write("Vevor ice failed #network  for vevorConnection : " + handleText(*connection));
  const std::string user = displayOf(*connection);
  if (!connection->isPublisher) {
    otherMediaStopped(*connection);
    return;
  }
  if (callIsConnected()) isPublisherConnectionLost = true;
  pathChanged(*connection, true);
  if (getVevorConnectionCount(user) >= 2) return;
  if (!callIsConnected()) return mediaNeverConnected();
  LogWriter::shared().write("Vevor ice failed for Reconnection timer : publisher handle " + handleText(*connection));
  startReconnectionTimer();
}

void VevorWebRtc::startReconnectionTimer() {
  if (!webRTCQueue || (reconnectionTimer && reconnectionTimer->isValid())) return;
  reconnectionTimer = platform::Timer::schedule(platform::DispatchQueue::main(), kReconnectionTimeout, false,
                                                [weak = weak_from_this()](platform::Timer&) {
                                                  if (auto self = weak.lock()) self->reconnectionTimerFired();
                                                });
}

void VevorWebRtc::stopReconnectionTimer() {
  if (reconnectionTimer) reconnectionTimer->invalidate();
}

void VevorWebRtc::reconnectionTimerFired() {
  if (reconnectionTimer) reconnectionTimer->invalidate();
  report(&VevorWebRtcDelegate::stopPlayingTone);
  for (const auto& user : usersWithMediaLost()) CallManagerState::processCallStatus(user, CALLSTATUS::CALL_TIME_OUT);
  callSideEvents().destroyResources();
}

// The own connection failed before the call ever had media: it was negotiated and never connected
// within the engine's time (a relay that cannot be reached, with relay-only ICE). No media can
// come, so the attempt ends now, told as a connection that could not be made (CALL_TIME_OUT about
// each other participant), rather than by a reconnection timer for a call that never connected.
void VevorWebRtc::mediaNeverConnected() {
  LogWriter::shared().write("Vevor own connection failed before any media: the call ends");
  stopReconnectionTimer();
  report(&VevorWebRtcDelegate::stopPlayingTone);
  const std::string own = CallManagerState::shared().ownJID().value_or("");
  for (const auto& user : CallParticipantsUtilities::shared().getCallUsersList()) {
    if (!user.empty() && user != own) CallManagerState::processCallStatus(user, CALLSTATUS::CALL_TIME_OUT);
  }
  callSideEvents().destroyResources();
}

void VevorWebRtc::otherMediaStopped(const VevorConnection& connection) {
  // Told once, while the call is connected (before, nothing was told to come back from).
  if (isSilent(connection) || !callIsConnected()) return;
  CallManagerState::processCallStatus(displayOf(connection), CALLSTATUS::RECONNECTING);
  pathChanged(connection, true);
}

bool VevorWebRtc::isSilent(const VevorConnection& connection) const {
  return silentPaths_.contains(handleText(connection));
}

void VevorWebRtc::pathChanged(const VevorConnection& connection, bool silent) {
  const bool wasLost = mediaLost();
  if (silent)
    silentPaths_.insert(handleText(connection));
  else
    silentPaths_.erase(handleText(connection));
  const bool lost = mediaLost();
  if (lost && !wasLost) {
    LogWriter::shared().write("Vevor media lost for vevorConnection : " + handleText(connection));
    report(&VevorWebRtcDelegate::callMediaLost);
    if (callIsConnected()) startReconnectionTimer();
  } else if (!lost && wasLost) {
    LogWriter::shared().write("Vevor media back for vevorConnection : " + handleText(connection));
    stopReconnectionTimer();
    report(&VevorWebRtcDelegate::callMediaBack);
  }
}

// Each kind (own, others) lost when it has connections and every one is silent: a second
// publisher connection (a rejoin's) or another participant's keeps the media.
std::pair<bool, bool> VevorWebRtc::silentKinds() const {
  std::size_t own = 0, silentOwn = 0, others = 0, silentOthers = 0;
  for (const auto& [key, record] : peerConnectionDict) {
    if (!record) continue;
    (record->isPublisher ? own : others) += 1;
    if (isSilent(*record)) (record->isPublisher ? silentOwn : silentOthers) += 1;
  }
  return {own > 0 && silentOwn == own, others > 0 && silentOthers == others};
}

bool VevorWebRtc::mediaLost() const {
  const auto [ownLost, othersLost] = silentKinds();
  return ownLost || othersLost;
}

std::vector<std::string> VevorWebRtc::usersWithMediaLost() const {
  const bool ownLost = silentKinds().first;
  std::vector<std::string> users;
  for (const auto& [key, record] : peerConnectionDict) {
    if (!record || record->isPublisher || !(ownLost || isSilent(*record))) continue;
    const std::string user = displayOf(*record);
    if (!user.empty() && std::find(users.begin(), users.end(), user) == users.end()) users.push_back(user);
  }
  return users;
}

}  // namespace quorvane
