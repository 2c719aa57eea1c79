// ChatManager: favourite messages (marking, unmarking, removing every mark) and the replay of the
// queued removals of every mark.
#include "chat/chat_log.h"
#include "chat/chat_operation_support.h"
#include "core/no_internet.h"
#include "quorvane/chat_manager.h"
#include "quorvane/qor_constants.h"
#include "quorvane/qor_helpers.h"

namespace quorvane {

using namespace chatops;

void ChatManager::updateFavouriteStatus(const std::string& messageId, const std::string& chatUserId, bool isFavourite,
                                        ChatType, QorCompletion completionHandler) {
  if (streamUsable()) {
    messages().updateFavouriteStatus(messageId, isFavourite);
    executeOnMainThread([completionHandler] { completionHandler(true, std::nullopt, ResultDict()); });
    xmpp().sendIQ(isFavourite ? iqs().setFavouriteMessageIQ(messageId, chatUserId)
                              : iqs().updateFavouriteMessageIQ(messageId, chatUserId));
    return;
  }
  ResultDict data;
  handleNoInternet(false, data, completionHandler);
  messages().updateFavouriteStatus(messageId, isFavourite);
  completionHandler(true, std::nullopt, data);
  offlineQueue().queueNewAction(
      isFavourite ? OfflineActionType::favouriteMessage : OfflineActionType::updateFavouriteMessage, chatUserId,
      ChatType::singleChat, false, isFavourite, messageId);
}

std::vector<ChatMessage> ChatManager::getFavouriteMessages() { return messages().getFavouriteMessages(); }

void ChatManager::unFavouriteAllFavouriteMessages(QorCompletion completionHandler) {
  if (streamUsable()) {
    // The marks go only once the server has accepted; the host hears its outcome.
    xmpp().sendIQ(iqs().clearAllFavouriteMessagesIQ(),
                  [completionHandler](bool ok, std::optional<QorError> error, ResultDict result) {
                    if (ok) messages().clearAllFavourites();
                    executeOnMainThread(
                        [completionHandler, ok, error = std::move(error), result = std::move(result)]() mutable {
                          completionHandler(ok, std::move(error), std::move(result));
                        });
                  });
    return;
  }
  ResultDict data;
  handleNoInternet(false, data, completionHandler);
  offlineQueue().queueNewAction(OfflineActionType::clearAllFav, std::nullopt, ChatType::singleChat, true, false, "");
  messages().clearAllFavourites();
  ResultDict done;
  done.addMessage(QorConstants::SuccessMessage::removeAllFavouriteSuccess);
  completionHandler(true, std::nullopt, done);
}

void ChatManager::replayQueuedFavouriteRemovals() {
  for (const auto& action : offlineQueue().getOfflineActions(OfflineActionType::clearAllFav)) {
    if (!action.actionId) {
      chatLog("queued removal of every favourite without an action id: skipped");
      continue;
    }
    if (!streamUsable()) continue;  // stays queued for the next login
    // The device lost its marks when the action was queued; the server's success ends the action.
    xmpp().sendIQ(iqs().clearAllFavouriteMessagesIQ(),
                  [actionId = *action.actionId](bool ok, std::optional<QorError>, ResultDict) {
                    if (ok) offlineQueue().deleteOfflineAction(actionId);
                  });
  }
}

}  // namespace quorvane
