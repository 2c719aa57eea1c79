// What the chat facade asks of the call side, which sits in a layer above it. The call manager
// registers the answers of the first three when the program starts (setCallSide); asked before
// that they answer false and do nothing. The call-log operations are seams of work not built yet:
// each logs "<name> not built yet" once (seams::notBuiltYet, whose hook sees every call) and does
// nothing; docs/chat.md lists them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorvane::callseams {

// A call is going on (CallManager::isOngoingCall).
bool isOngoingCall();
// The call service's call is connected (CallManager::isCallConnected).
bool isCallConnected();
// Opens the call-server connections after login (CallManager::connectCallServers).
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

// The call side's answers, registered by the call manager (call_manager_servers.cpp).
struct CallSide {
  std::function<bool()> isOngoingCall;
  std::function<bool()> isCallConnected;
  std::function<void()> connectCallServers;
};
void setCallSide(CallSide side);

// Test hook: what the chat facade's tests answer and record instead of the call side (a side
// with any member set replaces the registered one whole, its unset members answering false and
// doing nothing; {} gives the call side back).
using CallSeamAnswers = CallSide;
void setAnswersForTesting(CallSeamAnswers answers);

}  // namespace quorvane::callseams
