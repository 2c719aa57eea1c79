// A transceiver of a peer connection as it was when listed.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "rtc/rtc_engine.h"

namespace quorvane::rtcengine {

// The constructor fixes every value and nothing changes it later, so the getters take no lock, and
// a mid negotiated afterwards shows only in a newly made object. The shared pointers keep the
// receiver's tracks alive as long as this object is held; either may be null.
class EngineTransceiver final : public RtcTransceiver {
 public:
  EngineTransceiver(RtcMediaType type, std::optional<std::string> mid, std::shared_ptr<RtcAudioTrack> audio,
                    std::shared_ptr<RtcVideoTrack> video)
      : type_(type), mid_(std::move(mid)), audio_(std::move(audio)), video_(std::move(video)) {}

  RtcMediaType mediaType() const override { return type_; }
  std::optional<std::string> mid() const override { return mid_; }
  std::shared_ptr<RtcAudioTrack> receiverAudioTrack() const override { return audio_; }
  std::shared_ptr<RtcVideoTrack> receiverVideoTrack() const override { return video_; }

 private:
  RtcMediaType type_;
  std::optional<std::string> mid_;
  std::shared_ptr<RtcAudioTrack> audio_;
  std::shared_ptr<RtcVideoTrack> video_;
};

}  // namespace quorvane::rtcengine
