/*
 * Keeps the tracks of one stream in two lists, adding and reading them under one mutex; readers
 * get a copy of the list, so tracks added later do not show up in it.
 */
#include "rtcengine/engine_media_stream.h"

namespace quorvane::rtcengine {

std::vector<std::shared_ptr<RtcAudioTrack>> EngineMediaStream::audioTracks() const {
  std::lock_guard lock(mutex_);
  return audio_;
}

std::vector<std::shared_ptr<RtcVideoTrack>> EngineMediaStream::videoTracks() const {
  std::lock_guard lock(mutex_);
  return video_;
}

void EngineMediaStream::add(std::shared_ptr<RtcAudioTrack> track) {
  std::lock_guard lock(mutex_);
  audio_.push_back(std::move(track));
}

void EngineMediaStream::add(std::shared_ptr<RtcVideoTrack> track) {
  std::lock_guard lock(mutex_);
  video_.push_back(std::move(track));
}

}  // namespace quorvane::rtcengine
