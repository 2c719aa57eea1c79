// A remote media stream: the tracks the remote description groups under one msid.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "rtc/rtc_engine.h"

namespace quorvane::rtcengine {

// mutex_ guards both track lists, while streamId_ is const and so is read without it.
class EngineMediaStream final : public RtcMediaStream {
 public:
  explicit EngineMediaStream(std::string streamId) : streamId_(std::move(streamId)) {}

  std::string streamId() const override { return streamId_; }
  std::vector<std::shared_ptr<RtcAudioTrack>> audioTracks() const override;
  std::vector<std::shared_ptr<RtcVideoTrack>> videoTracks() const override;
  void add(std::shared_ptr<RtcAudioTrack> track);
  void add(std::shared_ptr<RtcVideoTrack> track);

 private:
  const std::string streamId_;
  // Mutable so that the const getters can lock it.
  mutable std::mutex mutex_;
  // Tracks stay in the order they were added; add() neither looks for duplicates nor removes
  // anything.
  std::vector<std::shared_ptr<RtcAudioTrack>> audio_;
  std::vector<std::shared_ptr<RtcVideoTrack>> video_;
};

}  // namespace quorvane::rtcengine
