// ChatManager: deleting call logs (and the replay of queued deletions) and the unread counts.
#include "chat/call_seams.h"
#include "chat/chat_log.h"
#include "chat/chat_operation_support.h"
#include "core/text_split.h"
#include "quorvane/chat_manager.h"
#include "quorvane/qor_constants.h"
#include "quorvane/qor_defaults.h"
#include "quorvane/qor_helpers.h"

namespace quorvane {

using namespace chatops;

namespace {

// Offline (or when the stream took the request away with it): the deletion queued, the logs gone
// on the device, the success.
void deleteCallLogOffline(bool isClearAll, const std::vector<std::string>& callLogIds,
                          const QorCompletion& completionHandler) {
  const std::string myJid = QorDefaults::myJid();
  offlineQueue().queueNewAction(OfflineActionType::clearCalllog, myJid, ChatType::singleChat, isClearAll, false,
                                joinText(callLogIds, ","));
  callseams::clearCalllog(myJid, isClearAll, callLogIds.empty() ? std::string() : callLogIds.front(), callLogIds);
  ResultDict data;
  data.addMessage(isClearAll ? QorConstants::SuccessMessage::deleteCallLogsSuccess
                             : QorConstants::SuccessMessage::deleteCallLogSuccess);
  if (completionHandler) completionHandler(true, std::nullopt, data);
}

// Sends the deletion; on the main queue its success removes the named action, then the
// completion gets the server's answer. A live deletion (no action) whose request the stream took
// away with it is done as offline; a replayed one stays queued.
void sendCallLogDeletion(bool isClearAll, const std::vector<std::string>& callLogIds, const std::string& actionId,
                         QorCompletion completionHandler) {
  xmpp().sendIQ(iqs().deleteCallLogsIQ(isClearAll, joinText(callLogIds, ",")),
                [isClearAll, callLogIds, actionId, completionHandler](bool ok, std::optional<QorError> error,
                                                                      ResultDict result) {
                  executeOnMainThread([isClearAll, callLogIds, actionId, completionHandler, ok,
                                       error = std::move(error), result = std::move(result)]() mutable {
                    if (actionId.empty() && noServerAnswer(error)) {
                      deleteCallLogOffline(isClearAll, callLogIds, completionHandler);
                      return;
                    }
                    if (ok && !actionId.empty()) offlineQueue().deleteOfflineAction(actionId);
                    if (completionHandler) completionHandler(ok, std::move(error), std::move(result));
                  });
                });
}

}  // namespace

void ChatManager::deleteCallLog(bool isClearAll, const std::vector<std::string>& callLogIds,
                                const std::string& actionId, QorCompletion completionHandler) {
  if (streamUsable()) {
    sendCallLogDeletion(isClearAll, callLogIds, actionId, std::move(completionHandler));
    return;
  }
  deleteCallLogOffline(isClearAll, callLogIds, completionHandler);
}

void ChatManager::replayQueuedCallLogDeletions() {
  for (const auto& action : offlineQueue().getOfflineActions(OfflineActionType::clearCalllog)) {
    if (!action.actionId) {
      chatLog("queued call-log deletion without an action id: skipped");
      continue;
    }
    // While the stream is not usable the action waits: the device already lost those logs.
    if (!streamUsable()) continue;
    sendCallLogDeletion(action.isClearAll, splitText(action.offlineContent, ','), *action.actionId,
                        [](bool, std::optional<QorError>, ResultDict) {});
  }
}

std::pair<std::int64_t, std::int64_t> ChatManager::getUNreadMessageAndChatCount() {
  return recents().getUnreadCounts();
}

std::pair<std::int64_t, std::int64_t> ChatManager::getUnreadMessageAndChatCountForUnmutedUsers() {
  return recents().getUnreadCountsForUnmutedChats();
}

}  // namespace quorvane
