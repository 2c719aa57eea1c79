// What the two halves of AudioManager share (audio_manager.cpp, audio_manager_routes.cpp): the
// log tag, "audioQueue", the host's session, the current call's kind and the port classes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dispatch.h"
#include "quorvane/audio_session.h"
#include "quorvane/call_records.h"

namespace quorvane::audiomanager {

// The serial queue of the manager's session and route work.
inline constexpr char kAudioQueue[] = "audioQueue";

// "#audiomanager" followed by the text, to the debug print.
void log(std::string_view text);
// The same with "#hold " before the tag (the interruption handler's lines).
void logHold(std::string_view text);
// The queue kAudioQueue.
platform::DispatchQueue& audioQueue();
// The host's session (its default while it sets none).
std::shared_ptr<QorAudioSession> session();

// The current call (the call service's): a video call; outgoing. No call counts as an audio
// call, not outgoing.
bool isVideoCall();
bool isOutgoingCall();

// The class of a port: Bluetooth, headset, receiver, and for outputs the speaker; none for the
// other ports.
std::optional<OutputType> portClass(const QorAudioPort& port, bool isOutput);
// The first port of the class in the list; none without a list.
std::optional<QorAudioPort> firstPortOf(const std::optional<std::vector<QorAudioPort>>& ports, OutputType kind);
// The case name, for log lines.
const char* name(OutputType type);

}  // namespace quorvane::audiomanager
