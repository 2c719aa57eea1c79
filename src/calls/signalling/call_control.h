// CallControl: composes the call-control messages one participant sends the others through the
// signalling server (received, attended, ended, engaged, busy, hold, audio mute, video block,
// switch-to-video request and answer, reconnection after a socket change). Each builds its
// payload, writes one line to the call log file (LogWriter; none for hold) and hands sender, type,
// payload and room to the signalling client: fire-and-forget, nothing checked, nothing reported.
// Instances keep no state and are interchangeable; calls run on the caller's thread, in order.
//
// `from` is the sender's signalling-socket id ("" when none is known); `userJid` names the
// participant the message is about (the sender); "callType" carries "audio", "video" or "".
// Code: call_control.cpp.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <string>

#include "calls/state/signal_message_type.h"

namespace quorvane {

class CallControl {
 public:
  // "ATTENDED": "callType", "userJid", "callerDevice".
  void sendCallAttendedMessage(const std::string& from, const std::string& callType, const std::string& roomId,
                               const std::string& userJid) const;
  // "SOCKET_RECONNECT": "callType", "callerDevice", "newSocketId", "oldSocketId", and "userJid"
  // the call manager's own JID ("" when it has none).
  void sendReconnectionSuccessMessage(const std::string& from, const std::string& roomId,
                                      const std::string& oldSocketId, const std::string& newSocketId,
                                      const std::string& callType) const;
  // "ENDED": as the attended message.
  void sendCallEndMessage(const std::string& from, const std::string& callType, const std::string& roomId,
                          const std::string& userJid) const;
  // "ENGAGED" (a call that came in during another one, ended as busy): as the attended message.
  void sendEngagedMessage(const std::string& from, const std::string& callType, const std::string& roomId,
                          const std::string& userJid) const;
  // "CALL_STATUS": "isHold", "userJid". No log line.
  void sendHoldMessage(const std::string& from, const std::string& roomId, const std::string& userJid,
                       bool isHold) const;
  // "BUSY" (an incoming call declined): as the attended message.
  void sendBusyMessage(const std::string& from, const std::string& callType, const std::string& roomId,
                       const std::string& userJid) const;
  // "AUDIO_MUTE": "isMute", "userJid".
  void sendMuteMessage(const std::string& from, const std::string& roomId, const std::string& userJid,
                       bool isMute) const;
  // "VIDEO_MUTE": "userJid", and the flag under "isMute".
  void sendVideoBlockMessage(const std::string& from, const std::string& roomId, const std::string& userJid,
                             bool isVideoBlock) const;
  // "CALL_CONVERSION": "callType", "userJid", "isRequest" (true asks to switch to video, false
  // withdraws the request).
  void sendVideoConversionMessage(const std::string& from, const std::string& callType, const std::string& roomId,
                                  const std::string& userJid, bool isRequest) const;
  // "CALL_CONVERSION_RESPONSE": "callType", "userJid", and the answer under "isRequest".
  void sendVideoConversionResponseMessage(const std::string& from, const std::string& callType,
                                          const std::string& roomId, const std::string& userJid,
                                          bool isAccepted) const;
  // "RECEIVED": as the attended message.
  void sendCallReceivedMessage(const std::string& from, const std::string& callType, const std::string& roomId,
                               const std::string& userJid) const;

  // Tests: sees every message before it goes to the signalling client, on the sender's thread
  // (nullptr removes).
  struct SentMessage {
    std::string from;
    SignalMessageType type;
    nlohmann::json payload;
    std::string room;
  };
  static void setSentMessageHookForTesting(std::function<void(const SentMessage&)> hook);
};

}  // namespace quorvane
