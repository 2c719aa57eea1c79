// The public records of the calls API: the call payload record (CallPayload with its UserModel
// elements; the library neither fills nor reads them), a call-history entry (CallLog), the audio
// routes of a call (OutputType, AudioDevice), an ICE server as call media takes it
// (RtcIceServer) and what the call's media engine received from one participant
// (CallMediaStatistics). Header only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quorvane/call_enums.h"
#include "quorvane/profile_details.h"

namespace quorvane {

// One user of a CallPayload.
struct UserModel {
  std::optional<std::string> name;
};

// A call as a host may describe it; every field absent when made.
struct CallPayload {
  std::optional<std::string> fromUser;
  std::optional<std::string> groupId;
  std::optional<std::string> startTime;
  std::optional<std::string> endTime;
  std::optional<std::string> roomId;
  std::optional<std::string> callingTime;
  std::optional<std::string> callMode;
  std::optional<std::string> callType;
  std::optional<std::string> callStatus;
  std::optional<std::vector<UserModel>> user;
};

// The key only the call-history code holds (it is defined inside the library): CallLog values
// are made there, from the stored call-log rows.
struct CallLogMaker;

// One entry of the call history. A value: changing a copy changes nothing else, and nothing is
// written back to the call-log database. The three ids can be read, not changed. Times are
// microseconds since 1970 (QorCallUtils::generateTimestamp()); 0 stands for a time the stored row
// does not hold.
class CallLog {
 public:
  CallLog(const CallLogMaker&, std::string callLogId, std::string fromUserId, std::string toUserId)
      : callLogId_(std::move(callLogId)), fromUserId_(std::move(fromUserId)), toUserId_(std::move(toUserId)) {}

  const std::string& callLogId() const { return callLogId_; }    // the stored row's call id
  const std::string& fromUserId() const { return fromUserId_; }  // who made the call
  const std::string& toUserId() const { return toUserId_; }      // who was called ("" when none)

 private:
  std::string callLogId_;
  std::string fromUserId_;
  std::string toUserId_;

 public:
  CallType callType = CallType::Audio;
  double callReceivedTime = 0;
  double callAttendedTime = 0;
  double callEndedTime = 0;
  CallState callState = CallState::IncomingCall;
  CallMode callMode = CallMode::ONE_TO_ONE;
  std::vector<std::string> userList;
  std::optional<std::vector<ProfileDetails>> userProfileList;
  std::optional<std::string> groupId;
  std::optional<std::string> customData;  // the host's own text; the library leaves it absent
  bool isLogSynced = false;
  bool isSelected = false;  // the host's selection mark
  std::string displayName;
};

// The kind of an audio route. Compared by case only.
enum class OutputType { receiver, speaker, headset, bluetooth };

// One audio route of a call, as the audio routing reports it. No equality of its own.
struct AudioDevice {
  std::string name;  // to show
  std::string id;    // the audio port's identifier, or a fixed name for the built-in routes
  OutputType type = OutputType::receiver;
};

// An ICE server as call media takes it (CallSDK::setICEServersList, CallManager::setIceServers).
struct RtcIceServer {
  std::vector<std::string> urls;
  std::string username;
  std::string credential;

  friend bool operator==(const RtcIceServer&, const RtcIceServer&) = default;
};

// What the media engine received from one other participant of the current call
// (CallManager::getMediaStatistics).
struct CallMediaStatistics {
  std::string userJid;  // the participant (the display the media server gives its feed)
  // Video frames decoded from the participant since its video first arrived in this call (over
  // every video track it sent); a connection made again to the participant counts from 0.
  std::int64_t videoFramesDecoded = 0;
  // The level of the participant's audio in the last 100 ms, in dB below full scale (0 loudest,
  // -127 silence or no audio yet).
  double audioLevelDb = -127;
};

}  // namespace quorvane
