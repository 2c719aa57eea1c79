// What the host implements to follow a call it previews by its link (CallManager's join-by-link
// operations, quorvane/call_manager.h). CallManager::setJoinCallDelegate holds it strongly until
// CallManager::cleanUpJoinCallViaLink(). Every requirement is called on the main queue.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quorvane/error.h"

namespace quorvane {

class VideoTrack;  // the media engine's video track (quorvane/video_track.h)

class JoinCallDelegate {
 public:
  virtual ~JoinCallDelegate() = default;
  // The signalling server accepted the subscription to the linked room.
  virtual void onSubscribeSuccess() = 0;
  // The people in the call (JIDs, no duplicates, in first-seen order) changed.
  virtual void onUsersUpdated(const std::vector<std::string>& usersList) = 0;
  // The local camera track of the preview was made.
  virtual void onLocalTrack(std::shared_ptr<VideoTrack> videoTrack) = 0;
  // A step failed; the text is the message of the error given to the pending completion.
  virtual void onError(const std::string& reason) = 0;
};

// The answer of a subscription or a join by link: (true, none) or (false, the error). Called once,
// on the main queue.
using JoinCallCompletion = std::function<void(bool success, std::optional<QorError> error)>;

}  // namespace quorvane
