// What the chat facade asks of the call side, which a later tranche builds. Until then each
// operation logs "<name> not built yet" once (seams::notBuiltYet, whose hook sees every call) and
// answers false or nothing. The call side replaces these bodies; the seams table in
// docs/ARCHITECTURE.md lists them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorvane::callseams {

// A call is going on (ringing, connecting or connected).
bool isOngoingCall();
// The current call session's call is connected.
bool isCallConnected();
// Connects the call servers (signalling socket) after login.
void connectCallServers();
// Deletes the stored call logs (data reset).
void deleteCallLogs();
// Clears call logs reported cleared by the server.
void clearCalllog(const std::optional<std::string>& toJid, bool deleteAll, const std::string& lastcalllogId,
                  const std::vector<std::string>& calllogIds);
// Fetches a page of call logs from the server.
void getCallLogs(std::int64_t pageNumber, bool isForegroundSync);
// The call-log delegate's clear-all.
void clearAllCallLog();

// Test hook: the answers of the two questions (unset: false).
struct CallSeamAnswers {
  std::function<bool()> isOngoingCall;
  std::function<bool()> isCallConnected;
};
void setAnswersForTesting(CallSeamAnswers answers);

}  // namespace quorvane::callseams
