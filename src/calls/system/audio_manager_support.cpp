/*
 * Gives both halves of AudioManager the same serial queue, host session and port classification,
 * so that their decisions agree. Call state and session are fetched anew on each request and not
 * kept here, so answers can change between two calls.
 */
#include "calls/system/audio_manager_support.h"

#include "calls/state/call_service_state.h"
#include "calls/state/group_call_utils.h"
#include "platform/debug_print.h"
#include "platform/host_audio_session.h"

namespace quorvane::audiomanager {

void log(std::string_view text) {
  // Tested before the text is joined, so a disabled debug print costs no string building here.
  if (!qorPrintEnabled()) return;
  qorPrint(std::string("#audiomanager").append(text));
}

void logHold(std::string_view text) {
  if (!qorPrintEnabled()) return;
  qorPrint(std::string("#hold #audiomanager").append(text));
}

platform::DispatchQueue& audioQueue() { return platform::DispatchQueue::serial(kAudioQueue); }

std::shared_ptr<QorAudioSession> session() { return platform::HostAudioSession::current(); }

bool isVideoCall() {
  // The local pointer keeps the state alive while its field is read, even if the call ends
  // meanwhile.
  auto state = callservicestate::current();
  return state && state->fields().mCallType == CallType::Video;
}

bool isOutgoingCall() {
  auto state = callservicestate::current();
  return state && state->fields().mCallDirection == CallDirection::Outgoing;
}

std::optional<OutputType> portClass(const QorAudioPort& port, bool isOutput) {
  switch (port.portType) {
    case QorAudioPortType::bluetoothHFP:
    case QorAudioPortType::bluetoothA2DP:
    case QorAudioPortType::carAudio:
      return OutputType::bluetooth;
    case QorAudioPortType::headphones:
    case QorAudioPortType::headsetMic:
      return OutputType::headset;
    case QorAudioPortType::builtInMic:
      return OutputType::receiver;
    case QorAudioPortType::builtInSpeaker:
      if (isOutput) return OutputType::speaker;
      return std::nullopt;
    case QorAudioPortType::other:
      return std::nullopt;
  }
  return std::nullopt;
}

std::optional<QorAudioPort> firstPortOf(const std::optional<std::vector<QorAudioPort>>& ports, OutputType kind) {
  if (!ports) return std::nullopt;
  // Classed as inputs, so asking for the speaker finds nothing.
  for (const QorAudioPort& port : *ports)
    if (portClass(port, false) == kind) return port;
  return std::nullopt;
}

const char* name(OutputType type) {
  switch (type) {
    case OutputType::receiver:
      return "receiver";
    case OutputType::speaker:
      return "speaker";
    case OutputType::headset:
      return "headset";
    case OutputType::bluetooth:
      return "bluetooth";
  }
  // Reached only by a value outside the enum; the switch covers its four cases.
  return "?";
}

}  // namespace quorvane::audiomanager
