// CallServiceSteps: what call control asks of the call service's media and signalling work
// (WebRtcCallService::shared(), main queue). Call control reaches it through CallFloors::service();
// a test installs a fake of its own (CallFloors::install). The built one forwards to the service.
// Code: call_floors.cpp.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "quorvane/call_enums.h"
#include "quorvane/call_records.h"

namespace quorvane {

class GroupCallUtils;

class CallServiceSteps {
 public:
  virtual ~CallServiceSteps() = default;
  // handleAction(callAction, groupCallUtils): the media and signalling work of an action.
  virtual void handleAction(CallAction action, const std::shared_ptr<GroupCallUtils>& state) = 0;
  // initWithObserver(): makes the media-server client when there is none and becomes its delegate.
  virtual void initWithObserver() = 0;
  // initWebRtcClient(): starts the media-server client of an answered incoming call.
  virtual void initWebRtcClient() = 0;
  // vevorWebRtc != nil.
  virtual bool hasMediaClient() = 0;
  // vevorWebRtc.delegate = nil; vevorWebRtc = nil.
  virtual void dropMediaClient() = 0;
  // didReceivedSocketResponse = false: the next "joined" of the signalling room is awaited anew.
  virtual void clearDidReceivedSocketResponse() = 0;
  // receivedMediaStatistics() of the service's media-server client; none without one.
  virtual std::vector<CallMediaStatistics> receivedMediaStatistics() = 0;
  // disableVideo(): the call becomes a voice call when at most one other participant is available
  // and every video is muted.
  virtual void disableVideo() = 0;
  // vevorWebRtc?.offerPeerConnection(handleId, isRenegotiation: true): the own publisher is
  // offered again (with the new local video track).
  virtual void renegotiatePublisher(std::int64_t handleId) = 0;
  // destroyResources(): DISCONNECTED with "" to the host, the call ended and its log saved, then
  // the teardown with keepRoom false; destroyResources(keepRoom): the teardown alone.
  virtual void destroyResources() = 0;
  virtual void destroyResources(bool keepRoom) = 0;
};

}  // namespace quorvane
