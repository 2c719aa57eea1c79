// The protocols the host implements to hear about calls; CallManager holds each strongly
// (setCallEventsDelegate, setMobileCallActionDelegate, the static properties), replaced by
// whoever registers last. Every requirement is called on the main queue. CallLogDelegate belongs
// to the call history on the device.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quorvane/call_enums.h"
#include "quorvane/group_call_details.h"

namespace quorvane {

class VideoTrack;  // the media engine's video track (quorvane/video_track.h)

class CallManagerDelegate {
 public:
  virtual ~CallManagerDelegate() = default;
  // An incoming call names its users (CallManager::incomingUserJidArr()).
  virtual void getDisplayName(const std::vector<std::string>& IncomingUser) = 0;
  // An incoming group call names its group.
  virtual void getGroupName(const std::string& groupId) = 0;
  // A call message for the host to send as chat.
  virtual void sendCallMessage(const GroupCallDetails& groupCallDetails, const std::vector<std::string>& users,
                               const std::vector<std::string>& invitedUsers) = 0;
  // Declared; the library never calls it.
  virtual void socketConnectionEstablished() {}
  // A status change of the call ("" as user id) or of one participant.
  virtual void onCallStatusUpdated(CALLSTATUS callStatus, const std::string& userId) = 0;
  virtual void onCallAction(CallAction callAction, const std::string& userId) = 0;
  virtual void onLocalVideoTrackAdded(const std::string& userId, std::shared_ptr<VideoTrack> videoTrack) = 0;
  virtual void onRemoteVideoTrackAdded(const std::string& userId, std::shared_ptr<VideoTrack> track) = 0;
  virtual void onMuteStatusUpdated(MuteEvent muteEvent, const std::string& userId) = 0;
  virtual void onUserSpeaking(const std::string& userId, std::int64_t audioLevel) = 0;
  virtual void onUserStoppedSpeaking(const std::string& userId) = 0;
};

// The system call screen's changes of a call (while the call manager is registered with it).
class MobileCallActionDelegate {
 public:
  virtual ~MobileCallActionDelegate() = default;
  virtual void whileIncoming() = 0;
  virtual void didCallAnswered() = 0;
  virtual void whileDialing() = 0;
  virtual void didCallDisconnected() = 0;
};

class MissedCallNotificationDelegate {
 public:
  virtual ~MissedCallNotificationDelegate() = default;
  virtual void onMissedCall(bool isOneToOneCall, const std::string& userJid, const std::optional<std::string>& groupId,
                            const std::string& callType, const std::vector<std::string>& userList) = 0;
};

// Told of call actions before CallManagerDelegate, of status changes after it.
class CallStatusContactDelegate {
 public:
  virtual ~CallStatusContactDelegate() = default;
  virtual void onCallAction(CallAction callAction, const std::string& userId) = 0;
  virtual void onCallStatusUpdated(CALLSTATUS callStatus, const std::string& userId) = 0;
};

}  // namespace quorvane
