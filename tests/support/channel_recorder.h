// What the media-server channel tells its two listeners, as text lines in order: the media-server
// client's delegate ("roomCreated R", "publisherJoined H", "publisherJsep H offer", "subscriberJsep
// H offer D", "leaving H") and the host's call delegate ("speaking U L", "stopped U",
// "status DISCONNECTED U"), both on the main queue, into one LineLog.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "calls/media/websocket_channel_delegate.h"
#include "quorvane/call_delegates.h"
#include "quorvane/call_enums.h"
#include "support/line_log.h"

namespace qortest {

// Gives the word that stands for a jsep in an event line. {"type":"offer"} becomes "offer", while
// a non-object, a missing type or a non-string type such as 3 becomes "?", so a malformed jsep
// still leaves a line instead of throwing. contains() has to come before the [] lookup, because a
// const json may not be indexed by a missing key.
inline std::string jsepText(const nlohmann::json& jsep) {
  return jsep.is_object() && jsep.contains("type") && jsep["type"].is_string() ? jsep["type"].get<std::string>() : "?";
}

// Lines from this recorder and from RecordingCallHost can be compared in order only when both are
// built on the same LineLog, as ChannelFixture does.
class RecordingChannelDelegate : public quorvane::WebSocketChannelDelegate {
 public:
  explicit RecordingChannelDelegate(std::shared_ptr<LineLog> events) : events_(std::move(events)) {}
  void onRoomCreated(const std::string& roomId) override { events_->add("roomCreated " + roomId); }
  void onPublisherJoined(std::int64_t handleId) override { events_->add("publisherJoined " + std::to_string(handleId)); }
  void onPublisherRemoteJsep(std::int64_t handleId, const nlohmann::json& jsep) override {
    events_->add("publisherJsep " + std::to_string(handleId) + " " + jsepText(jsep));
    // The event line holds only the jsep's type, so the whole object is kept here for checks on
    // its content. Publisher and subscriber calls share the one field, and the later call
    // overwrites the earlier.
    lastJsep = jsep;
  }
  void subscriberHandleRemoteJsep(std::int64_t handleId, const nlohmann::json& jsep, const std::string& display) override {
    events_->add("subscriberJsep " + std::to_string(handleId) + " " + jsepText(jsep) + " " + display);
    lastJsep = jsep;
  }
  void onLeaving(const std::string& handleId) override { events_->add("leaving " + handleId); }
  // Null until the first jsep arrives. No lock guards it, so read it on the thread that runs the
  // callbacks.
  nlohmann::json lastJsep;

 private:
  std::shared_ptr<LineLog> events_;
};

// Only status and speaking callbacks leave a line. The empty overrides record nothing, so the log
// cannot show whether they were called.
class RecordingCallHost : public quorvane::CallManagerDelegate {
 public:
  explicit RecordingCallHost(std::shared_ptr<LineLog> events) : events_(std::move(events)) {}
  void getDisplayName(const std::vector<std::string>&) override {}
  void getGroupName(const std::string&) override {}
  void sendCallMessage(const quorvane::GroupCallDetails&, const std::vector<std::string>&,
                       const std::vector<std::string>&) override {}
  void onCallStatusUpdated(quorvane::CALLSTATUS status, const std::string& userId) override {
    events_->add(std::string("status ") + quorvane::caseName(status) + " " + userId);
  }
  void onCallAction(quorvane::CallAction, const std::string&) override {}
  void onLocalVideoTrackAdded(const std::string&, std::shared_ptr<quorvane::VideoTrack>) override {}
  void onRemoteVideoTrackAdded(const std::string&, std::shared_ptr<quorvane::VideoTrack>) override {}
  void onMuteStatusUpdated(quorvane::MuteEvent, const std::string&) override {}
  void onUserSpeaking(const std::string& userId, std::int64_t audioLevel) override {
    events_->add("speaking " + userId + " " + std::to_string(audioLevel));
  }
  void onUserStoppedSpeaking(const std::string& userId) override { events_->add("stopped " + userId); }

 private:
  std::shared_ptr<LineLog> events_;
};

}  // namespace qortest
