#include "calls/control/call_side_seams.h"

#include <mutex>

#include "core/not_built.h"

namespace quorvane::callsideseams {
namespace {
struct Hooks {
  std::mutex mutex;
  std::function<void(const SentSignalMessage&)> sent;        // guarded by mutex
  std::function<std::optional<std::string>()> ownJID;        // guarded by mutex
  std::function<std::optional<Bitrate>()> bitRate;           // guarded by mutex
};
Hooks& hooks() {
  static auto* h = new Hooks();  // lives for the process
  return *h;
}
template <class F>
F hook(F Hooks::*which) {
  std::lock_guard lock(hooks().mutex);
  return hooks().*which;
}
}  // namespace

void sendSignalMessage(const std::string& from, SignalMessageType type, const nlohmann::json& payload,
                       const std::string& room) {
  seams::notBuiltYet("SignalServerManager.sendMessage");
  if (const auto sent = hook(&Hooks::sent)) sent(SentSignalMessage{from, type, payload, room});
}

std::optional<std::string> ownJID() {
  seams::notBuiltYet("CallManager.ownJID");
  const auto answer = hook(&Hooks::ownJID);
  return answer ? answer() : std::nullopt;
}

std::optional<Bitrate> currentBitRate() {
  seams::notBuiltYet("WebSocketChannel.currentBitRate");
  const auto answer = hook(&Hooks::bitRate);
  return answer ? answer() : std::nullopt;
}

void setCurrentBitRateForTesting(std::function<std::optional<Bitrate>()> answer) {
  std::lock_guard lock(hooks().mutex);
  hooks().bitRate = std::move(answer);
}

void setSignalMessageHookForTesting(std::function<void(const SentSignalMessage&)> h) {
  std::lock_guard lock(hooks().mutex);
  hooks().sent = std::move(h);
}

void setOwnJIDForTesting(std::function<std::optional<std::string>()> answer) {
  std::lock_guard lock(hooks().mutex);
  hooks().ownJID = std::move(answer);
}

}  // namespace quorvane::callsideseams
