// VevorWebRtc: one peer connection per media-server handle, the publisher's offer, the answers to
// the subscribers' offers, trickle and the remote streams. See vevor_web_rtc.h.
#include <algorithm>
#include <map>
#include <set>

#include "calls/state/call_participants_utilities.h"
#include "calls/state/call_service_state.h"
#include "calls/state/call_side_events.h"
#include "calls/state/group_call_utils.h"
#include "calls/media/session_description_json.h"
#include "calls/media/vevor_web_rtc.h"
#include "calls/media/webrtc_track_manager.h"
#include "calls/media/websocket_channel.h"
#include "core/log_writer.h"
#include "platform/dispatch.h"
#include "calls/state/call_manager_state.h"

namespace quorvane {
namespace {

// Each negotiation is a chain of engine callbacks; every link hops to the main queue and checks
// there that its connection is still the current one. The publisher's chain ends with the server's
// answer as remote description, a subscriber's begins with the server's offer and ends with our
// answer being sent. Both chains, the stream callbacks, the statistics and the leave handling
// share peerConnectionDict, keyed by the handle id as decimal text. A failed publisher step ends
// the call's media, a failed subscriber step closes one connection. A participant counts as
// connected once its stream and its ICE path are both known, in either order.
std::string keyOf(std::int64_t handleId) { return std::to_string(handleId); }

// Runs `step` on the main queue while the client exists.
template <class Step>
void onMainWhileAlive(const std::weak_ptr<VevorWebRtc>& weak, Step step) {
  // The weak pointer is locked when the block runs, not when it is queued: a waiting step does not
  // keep the client alive, and is dropped if the client has gone by then.
  platform::DispatchQueue::main().async([weak, step = std::move(step)]() mutable {
    if (auto self = weak.lock()) step(*self);
  });
}

}  // namespace

std::vector<RtcIceServer> VevorWebRtc::makeIceServers() const {
  return CallManagerState::shared().iceServerList().value_or(std::vector<RtcIceServer>{});
}

std::shared_ptr<RtcPeerConnection> VevorWebRtc::createPeerConnection(std::int64_t handleId, bool isPublisher) {
  RtcMediaConstraints constraints;
  constraints.optional = {{"DtlsSrtpKeyAgreement", "true"},
                          {"googNoiseSuppression", "true"},
                          {"googEchoCancellation", "true"},
                          {"googAutoGainControl", "false"},
                          {"googHighpassFilter", "false"}};
  RtcConfiguration configuration;
  configuration.iceServers = makeIceServers();
  // With the relay policy ICE uses relay candidates only, so media can flow only through a TURN
  // server of the list. With the empty list that makeIceServers falls back to, no path can come
  // up.
  configuration.iceTransportPolicy = RtcIceTransportPolicy::relay;

  auto record = std::make_shared<VevorConnection>();
  record->handleId = handleId;
  record->isPublisher = isPublisher;
  // The record is entered before the factory is checked, so a null return still leaves a record
  // without a connection under this handle. Code that walks the dictionary has to test
  // record->connection before using it.
  peerConnectionDict[keyOf(handleId)] = record;
  if (!factory) {
    LogWriter::shared().write("Vevor no peer-connection factory for handle " + keyOf(handleId));
    return nullptr;
  }
  auto client = PeerConnectionClient::make(record, configuration, constraints, factory);
  // shared_from_this needs the client to be owned by a shared_ptr already, so no peer connection
  // can be made from its constructor.
  client->setDelegate(shared_from_this());
  record->connection = client;
  return client->peerConnection;
}

std::shared_ptr<RtcPeerConnection> VevorWebRtc::createPublisherPeerConnection(std::int64_t handleId, bool isPublisher) {
  // The member is replaced at once, even by null when creation fails. From here on, callbacks
  // still pending for an earlier publisher connection no longer match it and stop at their
  // comparison.
  publisherPeerConnection = createPeerConnection(handleId, isPublisher);
  if (!publisherPeerConnection) return nullptr;
  auto& tracks = WebRTCTrackManager::shared();
  addLocalVideoTrackWhenWanted(*publisherPeerConnection);
  if (auto audio = tracks.createLocalAudioTrack()) {
    publisherPeerConnection->addAudioTrack(audio, {WebRTCTrackManager::kARDMediaStreamId});
  }
  return publisherPeerConnection;
}

void VevorWebRtc::addLocalVideoTrackWhenWanted(RtcPeerConnection& connection) {
  auto& tracks = WebRTCTrackManager::shared();
  const bool videoCall = groupCallUtils && groupCallUtils->fields().mCallType == CallType::Video;
  // A video call gets its track even while video is muted; a voice call gets one only when video
  // is not muted. Without groupCallUtils the call is treated as a voice call.
  if (!videoCall && tracks.isVideoMuted) return;
  if (auto video = tracks.createLocalVideoTrack()) {
    connection.addVideoTrack(video, {WebRTCTrackManager::kARDMediaStreamId});
    // The own video is kept among the participants' tracks under the own JID. Without that JID the
    // track is still sent, but it is neither stored there nor announced.
    if (auto ownJid = CallManagerState::shared().ownJID(); ownJid && !ownJid->empty()) {
      CallParticipantsUtilities::shared().setRemoteVideoTrack(*ownJid, video);
      if (auto d = CallManagerState::delegate()) d->onLocalVideoTrackAdded(*ownJid, video);
    }
  }
}

// Used for the subscribers' answers as well as the publisher's offers, so a change here affects
// both directions. Video is asked for only while a capturer controller exists.
RtcMediaConstraints VevorWebRtc::defaultOfferConstraints(bool /*isRenegotiation*/) const {
  RtcMediaConstraints constraints;
  constraints.mandatory = {{"OfferToReceiveAudio", "true"},
                           {"OfferToReceiveVideo", WebRTCTrackManager::shared().capturerController ? "true" : "false"}};
  return constraints;
}

// A handle without a connection gets a new publisher connection with its local tracks; one that
// has a connection is offered again on that same connection, so a renegotiation does not interrupt
// its media path by replacing it.
void VevorWebRtc::offerPeerConnection(std::int64_t handleId, bool isRenegotiation) {
  std::shared_ptr<RtcPeerConnection> connection;
  if (auto it = peerConnectionDict.find(keyOf(handleId));
      it != peerConnectionDict.end() && it->second && it->second->connection) {
    connection = it->second->connection->peerConnection;
  }
  if (!connection) {
    connection = createPublisherPeerConnection(handleId, true);
  } else if (isRenegotiation && connection == publisherPeerConnection && !WebRTCTrackManager::shared().localVideoTrack) {
    // A voice call becoming a video call: the publisher's connection carries no video yet.
    addLocalVideoTrackWhenWanted(*connection);
  }
  if (!connection) {
    LogWriter::shared().write("Vevor no publisher connection for handle " + keyOf(handleId) + ": no offer");
    return;
  }
  std::weak_ptr<VevorWebRtc> weak = weak_from_this();
  connection->offer(defaultOfferConstraints(isRenegotiation), [weak, connection, handleId, isRenegotiation](
                                                                  std::optional<RtcSessionDescription> offer,
                                                                  std::string error) {
    onMainWhileAlive(weak, [weak, connection, handleId, isRenegotiation, offer = std::move(offer),
                            error = std::move(error)](VevorWebRtc& self) {
      if (self.publisherPeerConnection != connection) return;  // replaced or released meanwhile
      if (!offer) {
        self.publisherNegotiationFailed("offer (" + error + ")");
        return;
      }
      // The offer goes to the server only after the engine has accepted it as local description.
      // This is another asynchronous hop, so the connection is compared again: a late result of a
      // replaced connection must not end the media of its successor.
      connection->setLocalDescription(*offer, [weak, connection, handleId, isRenegotiation,
                                               offer = *offer](std::string error) {
        onMainWhileAlive(weak, [connection, handleId, isRenegotiation, offer, error](VevorWebRtc& self) {
          if (self.publisherPeerConnection != connection) return;
          if (!error.empty()) {
            self.publisherNegotiationFailed("local description (" + error + ")");
            return;
          }
          // False only for a renegotiation with video muted. A first offer says true even when
          // muted: !(false && true) is true, while a muted renegotiation gives !(true && true),
          // which is false.
          const bool video = !(isRenegotiation && WebRTCTrackManager::shared().isVideoMuted);
          self.channel()->publisherCreateOffer(handleId, offer, true, video);
        });
      });
    });
  });
}

void VevorWebRtc::renegotiatePublisher() { offerPeerConnection(channel_->publisherHandleID.value_or(0), true); }

// Reached from a failed offer, local description, server answer or remote description. No record
// is removed here; ending the call is left to destroyResources.
void VevorWebRtc::publisherNegotiationFailed(const std::string& step) {
  LogWriter::shared().write("Vevor publisher " + step + " failed: the call's media ends");
  callSideEvents().destroyResources();
}

// Comparing the client, and not just the handle id, is what exposes a stale callback: the same id
// may by now belong to a newer connection, or to none.
bool VevorWebRtc::isCurrent(std::int64_t handleId, const std::shared_ptr<PeerConnectionClient>& client) const {
  auto it = peerConnectionDict.find(keyOf(handleId));
  return it != peerConnectionDict.end() && it->second && it->second->connection == client && client->peerConnection;
}

void VevorWebRtc::subscriberNegotiationFailed(std::int64_t handleId, const std::shared_ptr<PeerConnectionClient>& client,
                                              const std::string& step) {
  LogWriter::shared().write("Vevor subscriber " + step + " failed for handle " + keyOf(handleId) +
                            ": its connection is closed");
  auto it = peerConnectionDict.find(keyOf(handleId));
  // When the handle has meanwhile been given another client, the failure is only logged and the
  // newer connection stays untouched.
  if (it == peerConnectionDict.end() || !it->second || it->second->connection != client) return;
  tearDown(*it->second);
  peerConnectionDict.erase(it);
}

void VevorWebRtc::onPublisherJoined(std::int64_t handleId) {
  // On a rejoin the clearing has to come before the offer; done afterwards it would also take the
  // record that the offer had just created.
  if (channel_->isRejoinCalled) clearPeerConnectionDictionary();
  offerPeerConnection(handleId, false);
}

void VevorWebRtc::onPublisherRemoteJsep(std::int64_t handleId, const nlohmann::json& jsep) {
  auto it = peerConnectionDict.find(keyOf(handleId));
  if (it == peerConnectionDict.end() || !it->second || !it->second->connection ||
      !it->second->connection->peerConnection) {
    return;
  }
  auto connection = it->second->connection->peerConnection;
  // Read before the waiting time is noted, so an unreadable answer ends the media without ever
  // starting that wait.
  const auto answer = SessionDescriptionJSON::descriptionFromJSONDictionary(jsep);
  if (!answer) {
    publisherNegotiationFailed("answer from the server (unreadable)");
    return;
  }
  // Negotiated: in a call that has had no media yet, the own path is awaited from now.
  if (auto state = callservicestate::current()) {
    // Only the first answer sets the time: with answers at 10 s and 14 s the wait still counts
    // from 10 s. onIceConnected clears it once the publisher's path is up.
    state->update([](auto& f) {
      if (!f.mIsCallConnected && !f.mOwnPathAwaitedSince) f.mOwnPathAwaitedSince = std::chrono::steady_clock::now();
    });
  }
  std::weak_ptr<VevorWebRtc> weak = weak_from_this();
  // Success needs no further step here, because the ICE callbacks report what becomes of the
  // connection. Only an error is taken to the main queue.
  connection->setRemoteDescription(*answer, [weak, connection](std::string error) {
    if (error.empty()) return;
    onMainWhileAlive(weak, [connection, error](VevorWebRtc& self) {
      if (self.publisherPeerConnection != connection) return;
      self.publisherNegotiationFailed("remote description (" + error + ")");
    });
  });
}

void VevorWebRtc::subscriberHandleRemoteJsep(std::int64_t handleId, const nlohmann::json& jsep,
                                             const std::string& display) {
  // Stays null unless this handle already has a live connection. That makes the offer a
  // renegotiation, which is answered on the same connection and later needs its video looked up by
  // hand.
  std::shared_ptr<PeerConnectionClient> noted;
  if (auto it = peerConnectionDict.find(keyOf(handleId)); it != peerConnectionDict.end() && it->second) {
    if (it->second->connection && it->second->connection->peerConnection) noted = it->second->connection;
  }
  // A participant who returns under a new handle keeps one connection: an offer for handle 9
  // closes handle 7 if both have the same display. The record of handleId itself is spared, so
  // noted stays valid.
  removeDeadPeerConnection(handleId, display);
  const bool reused = noted != nullptr;
  if (!reused) {
    if (!createPeerConnection(handleId, false)) {
      LogWriter::shared().write("Vevor no connection for subscriber handle " + keyOf(handleId) + ": not answered");
      return;
    }
    // Indexing is enough here, since a non-null result means that both the record and its client
    // were stored.
    noted = peerConnectionDict[keyOf(handleId)]->connection;
  }
  const auto offer = SessionDescriptionJSON::descriptionFromJSONDictionary(jsep);
  // A readable description of another type is refused too. The failure closes the connection even
  // if it was a reused one that worked until now.
  if (!offer || offer->type != RtcSdpType::offer) {
    subscriberNegotiationFailed(handleId, noted, "offer from the server (unreadable)");
    return;
  }
  std::weak_ptr<VevorWebRtc> weak = weak_from_this();
  noted->peerConnection->setRemoteDescription(*offer, [weak, handleId, noted, reused](std::string error) {
    onMainWhileAlive(weak, [handleId, noted, reused, error](VevorWebRtc& self) {
      if (!self.isCurrent(handleId, noted)) return;
      if (!error.empty()) {
        self.subscriberNegotiationFailed(handleId, noted, "remote description (" + error + ")");
        return;
      }
      self.answerSubscriber(handleId, noted, reused);
    });
  });
}

// Must run after the remote offer has been applied, as the engine can only answer an offer it
// holds. The client is captured by shared pointer, so it outlives both callbacks even if its
// record is erased meanwhile.
void VevorWebRtc::answerSubscriber(std::int64_t handleId, const std::shared_ptr<PeerConnectionClient>& client,
                                   bool reused) {
  std::weak_ptr<VevorWebRtc> weak = weak_from_this();
  auto connection = client->peerConnection;
  connection->answer(defaultOfferConstraints(false), [weak, handleId, client, reused](
                                                         std::optional<RtcSessionDescription> answer, std::string error) {
    onMainWhileAlive(weak, [weak, handleId, client, reused, answer = std::move(answer),
                            error = std::move(error)](VevorWebRtc& self) {
      if (!self.isCurrent(handleId, client)) return;
      if (!answer) {
        self.subscriberNegotiationFailed(handleId, client, "answer (" + error + ")");
        return;
      }
      client->peerConnection->setLocalDescription(*answer, [weak, handleId, client, reused,
                                                            answer = *answer](std::string error) {
        onMainWhileAlive(weak, [handleId, client, reused, answer, error](VevorWebRtc& self) {
          if (!self.isCurrent(handleId, client)) return;
          if (!error.empty()) {
            self.subscriberNegotiationFailed(handleId, client, "local description (" + error + ")");
            return;
          }
          // The room is read when the answer is sent, not when the offer came; without a call
          // state or a room id it is sent as an empty string.
          const auto state = callservicestate::current();
          const std::string roomId = state ? state->fields().mRoomId.value_or("") : "";
          self.channel()->subscriberCreateAnswer(handleId, answer, roomId);
          if (!reused) return;  // a new connection's video comes with its stream (onStreamAdded)
          // isCurrent has just found this record on the same queue, so the index finds it rather
          // than inserting an empty one. Each video receiver is reported in turn, and the last one
          // remains in videoTrack.
          auto record = self.peerConnectionDict[std::to_string(handleId)];
          for (const auto& transceiver : client->peerConnection->transceivers()) {
            if (!transceiver || transceiver->mediaType() != RtcMediaType::video) continue;
            if (auto track = transceiver->receiverVideoTrack()) {
              record->videoTrack = track;
              self.onRemoteVideoStreamAdded(record);
            }
          }
        });
      });
    });
  });
}

// The engine's callbacks name only the client, so its record is found by address. Null means that
// the connection is no longer in the dictionary, and a late ICE candidate is then dropped.
std::shared_ptr<VevorConnection> VevorWebRtc::recordOf(const PeerConnectionClient& client) const {
  for (const auto& [key, record] : peerConnectionDict) {
    if (record && record->connection.get() == &client) return record;
  }
  return nullptr;
}

void VevorWebRtc::didGenerateIceCandidate(PeerConnectionClient& client, const RtcIceCandidate& candidate) {
  auto record = recordOf(client);
  if (record && record->handleId) channel_->trickleCandidate(*record->handleId, candidate);
}

// The record is looked up before the hop to the main queue, so the track still reaches it if its
// entry is erased in between. The audio part runs at once, even without a stream; only the video
// part is queued.
void VevorWebRtc::onStreamAdded(PeerConnectionClient& client, std::shared_ptr<RtcMediaStream> stream) {
  auto record = recordOf(client);
  if (record) onRemoteAudioStreamAdded(record);
  if (!stream) return;
  onMainWhileAlive(weak_from_this(), [record, stream](VevorWebRtc& self) {
    const auto videos = stream->videoTracks();
    if (videos.empty()) return;
    auto target = record ? record : std::make_shared<VevorConnection>();
    target->videoTrack = videos.front();
    self.onRemoteVideoStreamAdded(target);
  });
}

std::string VevorWebRtc::displayOf(const VevorConnection& connection) const {
  return channel_->displayName(connection.handleId.value_or(0));
}

void VevorWebRtc::onRemoteAudioStreamAdded(const std::shared_ptr<VevorConnection>& connection) {
  // A participant (and the call) is connected when the media path is, not when the signalling
  // answered: the stream is known here, the path once the connection's ICE is connected.
  connection->receivesAudio = true;
  // True when the stream comes after ICE has connected. In the other order pathUp is still false
  // here, and onIceConnected makes the call because receivesAudio is already set.
  if (connection->pathUp) onParticipantMediaUp(connection);
}

// May run more than once for a participant. The call's reports are guarded by mIsCallConnected,
// read into a copy before callMediaFlowing is reported, and the user's report by
// usersToldConnected.
void VevorWebRtc::onParticipantMediaUp(const std::shared_ptr<VevorConnection>& connection) {
  bool firstMedia = false;
  if (auto state = callservicestate::current()) {
    const auto f = state->fields();
    if (!f.mIsCallConnected) {
      if (f.mCallDirection == CallDirection::Outgoing) report(&VevorWebRtcDelegate::reportOutgoingCallConnected);
      // The flag before the participant's status (its report to the host reads it); the phase
      // moves after that update (the ringing timer's check reads the status).
      report(&VevorWebRtcDelegate::callMediaFlowing);
      firstMedia = true;
    }
  }
  const std::string user = displayOf(*connection);
  auto& participants = CallParticipantsUtilities::shared();
  // A participant on hold keeps that status; writing CONNECTED over it would lose the hold just
  // because media arrived.
  const bool onHold = participants.getCallStatus(user) == toRaw(CALLSTATUS::ON_HOLD);
  if (!onHold) participants.updateCallStatus(user, CALLSTATUS::CONNECTED);
  if (firstMedia) report(&VevorWebRtcDelegate::callMediaUp);
  if (isSignalServerRejoinedCalled) {
    // After this device's signalling rejoin the connected report is made again, on hold or not.
    platform::DispatchQueue::main().asyncAfter(kRejoinConnectedDelay, [weak = weak_from_this(), user] {
      auto self = weak.lock();
      if (self && self->delegate) self->delegate->onUserConnected(user);
    });
  } else if (!onHold && delegate && usersToldConnected.insert(user).second) {
    // The insert is the last condition tested, so a user on hold, or one seen while no delegate is
    // set, is not marked as told and can still be reported later. onLeaving removes the mark, so a
    // returning user is reported again.
    delegate->onUserConnected(user);
  }
  WebRTCTrackManager::shared().triggerAdaptiveResolution();
}

void VevorWebRtc::onRemoteVideoStreamAdded(const std::shared_ptr<VevorConnection>& connection) {
  const auto& track = connection->videoTrack;
  // The same track can arrive again, for example after a renegotiation. Without this test it would
  // get a second sink and every frame would be counted twice.
  if (track && connection->countedVideoTrack.lock() != track) {
    connection->countedVideoTrack = track;
    // The sink captures the counter and not the connection: the record owns the track, so
    // capturing the record would make a cycle that keeps both alive. Relaxed order is enough for a
    // tally that guards no other data.
    track->addFrameSink([counter = connection->videoFramesDecoded](const VideoTrackFrame& frame) {
      if (frame.width > 0 && frame.height > 0) counter->fetch_add(1, std::memory_order_relaxed);
    });
  }
  if (track && delegate) delegate->onRemoteVideoTrackAdded(displayOf(*connection), track);
}

// Several handles of one user are merged: frames of 100 and 40 add up to 140, while of the levels
// -50 dB and -30 dB the higher, -30, is kept. A record without a connection still contributes its
// frames.
std::vector<CallMediaStatistics> VevorWebRtc::receivedMediaStatistics() const {
  std::map<std::string, CallMediaStatistics> byUser;
  for (const auto& [key, record] : peerConnectionDict) {
    if (!record || record->isPublisher) continue;
    const std::string user = displayOf(*record);
    auto& entry = byUser[user];
    entry.userJid = user;
    entry.videoFramesDecoded += record->videoFramesDecoded->load(std::memory_order_relaxed);
    if (!record->connection || !record->connection->peerConnection) continue;
    for (const auto& transceiver : record->connection->peerConnection->transceivers()) {
      if (const auto audio = transceiver ? transceiver->receiverAudioTrack() : nullptr)
        entry.audioLevelDb = std::max(entry.audioLevelDb, audio->audioLevelDb());
    }
  }
  std::vector<CallMediaStatistics> out;
  for (auto& [user, entry] : byUser) out.push_back(std::move(entry));
  return out;
}

void VevorWebRtc::onLeaving(const std::string& handleId) {
  auto it = peerConnectionDict.find(handleId);
  if (it == peerConnectionDict.end() || !it->second) return;
  // This copy keeps the record alive to the end, whatever the calls below do to the dictionary;
  // for the same reason the final erase goes by key and not by iterator.
  auto record = it->second;
  tearDown(*record);
  record->videoTrack.reset();
  const std::string user = displayOf(*record);
  // A participant whose media had stopped and who leaves now was dropped by the media server's
  // session time-out: the connection was lost, nobody hung up.
  const bool lost = silentPaths_.erase(handleId) > 0;
  // The leaving record is still in the dictionary and counts itself, so 1 means it was the user's
  // last. With handles 7 and 9, the leaving of 7 counts 2 and keeps the participant; the later
  // leaving of 9 counts 1 and removes them. Erasing earlier would break this test.
  if (getVevorConnectionCount(user) == 1) {
    auto& participants = CallParticipantsUtilities::shared();
    participants.removeParticipant(user);
    usersToldConnected.erase(user);
    // Checked after the removal, so it holds when the participant who just left was the last one
    // in the list.
    if (participants.getCallUsersList().empty()) {
      report(&VevorWebRtcDelegate::invalidateRingingTimer);
      callSideEvents().destroyResources(false);
    }
    WebRTCTrackManager::shared().triggerAdaptiveResolution();
    CallManagerState::processCallStatus(user, lost ? CALLSTATUS::CALL_TIME_OUT : CALLSTATUS::DISCONNECTED);
  }
  peerConnectionDict.erase(handleId);
}

void VevorWebRtc::removeDeadPeerConnection(std::int64_t handleId, const std::string& display) {
  // The keys are collected first because erasing from the dictionary inside the loop would
  // invalidate the iterator the loop stands on.
  std::vector<std::string> dead;
  for (const auto& [key, record] : peerConnectionDict) {
    if (record && record->handleId && *record->handleId != handleId && displayOf(*record) == display) {
      dead.push_back(key);
    }
  }
  for (const auto& key : dead) {
    tearDown(*peerConnectionDict[key]);
    peerConnectionDict.erase(key);
  }
}

// Counts publisher and subscriber records alike, with or without a connection. onLeaving relies on
// 1 meaning the last record, and onIceFailed on 2 or more meaning that another one remains for
// that user.
int VevorWebRtc::getVevorConnectionCount(const std::string& display) const {
  int count = 0;
  for (const auto& [key, record] : peerConnectionDict) {
    if (record && displayOf(*record) == display) ++count;
  }
  return count;
}

}  // namespace quorvane
