// What the chat facade asks of the call side, which sits in a layer above it. The call side
// registers the answers when the program starts (setCallSide); asked before that they answer
// false and do nothing.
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
// Deletes the stored call logs (data reset; CallLogManager::deleteCallLogs, no delegate told).
void deleteCallLogs();
// Clears or deletes stored call logs and tells the host's call-log delegate
// (CallLogManager::clearCalllog).
void clearCalllog(const std::optional<std::string>& toJid, bool deleteAll, const std::string& lastcalllogId,
                  const std::vector<std::string>& calllogIds);
// Fetches a page of call logs from the server and merges it into the device's
// (CallLogManager::getCallLogs; returns at once).
void getCallLogs(std::int64_t pageNumber, bool isForegroundSync);
// Tells the host's call-log delegate that call logs were cleared (CallLogDelegate::clearAllCallLog).
void clearAllCallLog();

// The call side's answers, registered by the call manager (call_manager_servers.cpp).
struct CallSide {
  std::function<bool()> isOngoingCall;
  std::function<bool()> isCallConnected;
  std::function<void()> connectCallServers;
  std::function<void()> deleteCallLogs;
  std::function<void(const std::optional<std::string>& toJid, bool deleteAll, const std::string& lastcalllogId,
                     const std::vector<std::string>& calllogIds)>
      clearCalllog;
  std::function<void()> clearAllCallLog;
  std::function<void(std::int64_t pageNumber, bool isForegroundSync)> getCallLogs;
};
void setCallSide(CallSide side);

// Test hook: what the chat facade's tests answer and record instead of the call side (a side
// with any member set replaces the registered one whole, its unset members answering false and
// doing nothing; {} gives the call side back).
using CallSeamAnswers = CallSide;
void setAnswersForTesting(CallSeamAnswers answers);

}  // namespace quorvane::callseams
