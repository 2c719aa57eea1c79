/*
 * Turns each call-control action into a JSON payload and passes it, with sender, type and room,
 * through one shared function to the signalling client. The public methods differ only in message
 * type, payload keys and log text; apart from hold, each writes its log line before sending, so a
 * line shows that a send was begun, not that it arrived. The shared function first shows the
 * message to the test hook, then emits it at once on the main thread or queues it there from any
 * other. The hook is the only state kept here, and a mutex guards it.
 */
#include "calls/signalling/call_control.h"

#include <nlohmann/json.hpp>

#include <mutex>

#include "calls/signalling/signal_server_manager.h"
#include "core/log_writer.h"
#include "platform/dispatch.h"
#include "calls/state/call_manager_state.h"

namespace quorvane {
namespace {

using Json = nlohmann::json;

// Every call-control message says the sender runs this library on a phone of this one kind.
constexpr char kCallerDevice[] = "ios";

// nlohmann::json turns a braced list of pairs into an object when each pair starts with a string,
// so this yields an object with three keys. Empty arguments are sent as empty strings, not left
// out.
Json callPayload(const std::string& callType, const std::string& userJid) {
  return Json{{"callType", callType}, {"userJid", userJid}, {"callerDevice", kCallerDevice}};
}

// For log lines only; in the payloads the flags travel as JSON booleans.
std::string flagText(bool flag) { return flag ? "true" : "false"; }

// The tail of a log line, after the caller's own "roomID : ". Room "r1" and user "u1" give "r1,
// userjid : u1".
std::string roomAndUser(const std::string& roomId, const std::string& userJid) {
  return roomId + ", userjid : " + userJid;
}

// A function-local static is built on first use, and C++ makes that initialisation thread-safe, so
// the first senders may come from several threads at once.
std::mutex& hookMutex() {
  static std::mutex mutex;
  return mutex;
}
// Returns a reference, so a caller must hold the mutex for as long as it reads or assigns through
// it, not just while calling this function.
std::function<void(const CallControl::SentMessage&)>& sentHook() {  // guarded by hookMutex()
  static auto* hook = new std::function<void(const CallControl::SentMessage&)>();  // lives for the process
  return *hook;
}

// Wraps the message in the signalling "message" event and emits it. The signalling client lives
// on the main queue; a sender elsewhere hands the message over.
void sendSignalMessage(const std::string& from, SignalMessageType type, const Json& payload, const std::string& room) {
  std::function<void(const CallControl::SentMessage&)> sent;
  {
    // The hook is copied under the lock and called after its release. The mutex is not recursive,
    // so a hook that replaced itself while the lock was held would deadlock. In return, a hook
    // just removed may still see one message that was already under way.
    std::lock_guard lock(hookMutex());
    sent = sentHook();
  }
  if (sent) sent(CallControl::SentMessage{from, type, payload, room});
  // Captures copies, because the arguments are references that may be gone by the time the main
  // queue runs the action.
  auto emit = [from, type, payload, room] { SignalServerManager::shared().sendMessage(from, type, payload, room); };
  // On the main thread the message reaches the client before this function returns; from another
  // thread it is only queued by then. A message sent directly on the main thread can therefore
  // overtake one queued earlier from elsewhere.
  if (platform::DispatchQueue::isMainThread()) {
    emit();
  } else {
    platform::DispatchQueue::main().async(std::move(emit));
  }
}

}  // namespace

void CallControl::setSentMessageHookForTesting(std::function<void(const SentMessage&)> hook) {
  std::lock_guard lock(hookMutex());
  // Passing nullptr stores an empty function, which the sender's test skips.
  sentHook() = std::move(hook);
}

void CallControl::sendCallAttendedMessage(const std::string& from, const std::string& callType,
                                          const std::string& roomId, const std::string& userJid) const {
  LogWriter::shared().write("CallControl Send Call Attended Message roomID : " + roomAndUser(roomId, userJid));
  sendSignalMessage(from, SignalMessageType::ATTENDED, callPayload(callType, userJid), roomId);
}

void CallControl::sendReconnectionSuccessMessage(const std::string& from, const std::string& roomId,
                                                 const std::string& oldSocketId, const std::string& newSocketId,
                                                 const std::string& callType) const {
  // The user is read from the call manager on the caller's thread, before any hand-over to the
  // main queue, so a later change of JID does not alter this message. The two socket ids are then
  // added to the three common keys, making five.
  Json payload = callPayload(callType, CallManagerState::shared().ownJID().value_or(""));
  payload["newSocketId"] = newSocketId;
  payload["oldSocketId"] = oldSocketId;
  LogWriter::shared().write("CallControl reconnectionSuccess roomID : " + roomId);
  sendSignalMessage(from, SignalMessageType::SOCKET_RECONNECT, payload, roomId);
}

void CallControl::sendCallEndMessage(const std::string& from, const std::string& callType, const std::string& roomId,
                                     const std::string& userJid) const {
  LogWriter::shared().write("CallControl Send Call End Message roomID : " + roomAndUser(roomId, userJid));
  sendSignalMessage(from, SignalMessageType::ENDED, callPayload(callType, userJid), roomId);
}

void CallControl::sendEngagedMessage(const std::string& from, const std::string& callType, const std::string& roomId,
                                     const std::string& userJid) const {
  LogWriter::shared().write("CallControl Send busyMessage roomID : " + roomAndUser(roomId, userJid));
  sendSignalMessage(from, SignalMessageType::ENGAGED, callPayload(callType, userJid), roomId);
}

// Builds its own two-key payload instead of using callPayload(), so neither the call type nor the
// device is sent.
void CallControl::sendHoldMessage(const std::string& from, const std::string& roomId, const std::string& userJid,
                                  bool isHold) const {
  sendSignalMessage(from, SignalMessageType::CALL_STATUS, Json{{"isHold", isHold}, {"userJid", userJid}}, roomId);
}

void CallControl::sendBusyMessage(const std::string& from, const std::string& callType, const std::string& roomId,
                                  const std::string& userJid) const {
  LogWriter::shared().write("CallControl Send busyMessage roomID : " + roomAndUser(roomId, userJid));
  sendSignalMessage(from, SignalMessageType::BUSY, callPayload(callType, userJid), roomId);
}

void CallControl::sendMuteMessage(const std::string& from, const std::string& roomId, const std::string& userJid,
                                  bool isMute) const {
  LogWriter::shared().write("CallControl Send Mute Message roomID : " + roomAndUser(roomId, userJid) +
                            ", isMute : " + flagText(isMute));
  sendSignalMessage(from, SignalMessageType::AUDIO_MUTE, Json{{"isMute", isMute}, {"userJid", userJid}}, roomId);
}

void CallControl::sendVideoBlockMessage(const std::string& from, const std::string& roomId,
                                        const std::string& userJid, bool isVideoBlock) const {
  LogWriter::shared().write("CallControl Send Video Block Message roomID : " + roomAndUser(roomId, userJid) +
                            ", isVideoBlock : " + flagText(isVideoBlock));
  // Shares the "isMute" key with the audio message, so only the type tells the two apart: blocking
  // video sends VIDEO_MUTE with "isMute" true, muting audio sends AUDIO_MUTE with the same flag.
  sendSignalMessage(from, SignalMessageType::VIDEO_MUTE, Json{{"userJid", userJid}, {"isMute", isVideoBlock}}, roomId);
}

void CallControl::sendVideoConversionMessage(const std::string& from, const std::string& callType,
                                             const std::string& roomId, const std::string& userJid,
                                             bool isRequest) const {
  LogWriter::shared().write("CallControl Send Video conversion Message roomID : " + roomAndUser(roomId, userJid) +
                            ", isRequest: " + flagText(isRequest));
  // The payload has the same three keys as the response below, so a receiver must go by the
  // message type to know whether "isRequest" is a question or an answer.
  sendSignalMessage(from, SignalMessageType::CALL_CONVERSION,
                                   Json{{"callType", callType}, {"userJid", userJid}, {"isRequest", isRequest}}, roomId);
}

void CallControl::sendVideoConversionResponseMessage(const std::string& from, const std::string& callType,
                                                     const std::string& roomId, const std::string& userJid,
                                                     bool isAccepted) const {
  LogWriter::shared().write("CallControl Send Medis Call conversion Message roomID : " +
                            roomAndUser(roomId, userJid) + ", isRequest: " + flagText(isAccepted));
  // A refusal goes out as "isRequest" false under CALL_CONVERSION_RESPONSE; the same false under
  // CALL_CONVERSION withdraws a request.
  sendSignalMessage(from, SignalMessageType::CALL_CONVERSION_RESPONSE,
                                   Json{{"callType", callType}, {"userJid", userJid}, {"isRequest", isAccepted}}, roomId);
}

void CallControl::sendCallReceivedMessage(const std::string& from, const std::string& callType,
                                          const std::string& roomId, const std::string& userJid) const {
  LogWriter::shared().write("CallControl Send Call End Message roomID : " + roomAndUser(roomId, userJid));
  // The type alone separates this from the attended, ended, engaged and busy messages, whose
  // payloads come from the same callPayload().
  sendSignalMessage(from, SignalMessageType::RECEIVED, callPayload(callType, userJid), roomId);
}

}  // namespace quorvane
