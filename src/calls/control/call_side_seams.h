// What call control asks of call-side work that is not built yet. Until it is, each operation
// logs "<name> not built yet" once (seams::notBuiltYet, whose hook sees every call) and does
// nothing or answers nothing; docs/calls.md lists them with the work that fills each. Tests watch
// what would have gone out through the hooks below.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>

#include "calls/control/signal_message_type.h"
#include "calls/media/bitrate.h"

namespace quorvane::callsideseams {

// SignalServerManager::shared().sendMessage(from, type, payload, room): wraps the message in the
// signalling "message" event and emits it. Sends nothing until the signalling client is built.
void sendSignalMessage(const std::string& from, SignalMessageType type, const nlohmann::json& payload,
                       const std::string& room);

// CallManager::shared().ownJID(): the user's own JID as the call manager holds it. Nothing until
// the call manager is built.
std::optional<std::string> ownJID();

// WebSocketChannel::shared().currentBitRate: the video quality step of the media-server
// connection. Nothing until the media-server channel is built (the local video keeps its format).
std::optional<Bitrate> currentBitRate();

// ---- test hooks (nullptr removes one) ----

struct SentSignalMessage {
  std::string from;
  SignalMessageType type;
  nlohmann::json payload;
  std::string room;
};
// Called with every message sendSignalMessage is given, on the caller's thread.
void setSignalMessageHookForTesting(std::function<void(const SentSignalMessage&)> hook);
// The answer of ownJID().
void setOwnJIDForTesting(std::function<std::optional<std::string>()> answer);
// The answer of currentBitRate().
void setCurrentBitRateForTesting(std::function<std::optional<Bitrate>()> answer);

}  // namespace quorvane::callsideseams
