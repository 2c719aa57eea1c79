// ChatManager: favourite messages (marking, unmarking, removing every mark) and the replay of the
// queued favourite changes.
#include <map>
#include <optional>
#include <set>

#include "chat/chat_log.h"
#include "chat/chat_operation_support.h"
#include "core/no_internet.h"
#include "quorvane/chat_manager.h"
#include "quorvane/qor_constants.h"
#include "quorvane/qor_helpers.h"

namespace quorvane {

using namespace chatops;

namespace {

constexpr OfflineActionType kMark = OfflineActionType::favouriteMessage;
constexpr OfflineActionType kUnmark = OfflineActionType::updateFavouriteMessage;
constexpr OfflineActionType kRemoveAll = OfflineActionType::clearAllFav;

// A newer change makes the queued marks and unmarks of its message void (nullopt: a removal of
// every mark, all of them): they leave the queue unsent, so the server never gets an older change
// after the newer one.
void dropQueuedMarks(const std::optional<std::string>& messageId) {
  for (const auto& action : offlineQueue().getOfflineActions({kMark, kUnmark})) {
    if (action.actionId && (!messageId || action.offlineContent == *messageId))
      offlineQueue().deleteOfflineAction(*action.actionId);
  }
}

void queueMark(const std::string& messageId, const std::string& chatUserId, bool isFavourite) {
  offlineQueue().queueNewAction(isFavourite ? kMark : kUnmark, chatUserId, ChatType::singleChat, false, isFavourite,
                                messageId);
}

// The offline removal of every mark, also when an online request lost its answer with the stream:
// the 800 failure, the action queued, the marks gone, then the success.
void removeEveryMarkOffline(const QorCompletion& completionHandler) {
  ResultDict data;
  handleNoInternet(false, data, completionHandler);
  dropQueuedMarks(std::nullopt);
  offlineQueue().queueNewAction(kRemoveAll, std::nullopt, ChatType::singleChat, true, false, "");
  messages().clearAllFavourites();
  ResultDict done;
  done.addMessage(QorConstants::SuccessMessage::removeAllFavouriteSuccess);
  if (completionHandler) completionHandler(true, std::nullopt, done);
}

// The server's success ends a replayed action; a failure or a lost answer leaves it for the next
// login.
IqCompletion removeOnSuccess(const std::string& actionId) {
  return [actionId](bool ok, std::optional<QorError>, ResultDict) {
    if (ok) offlineQueue().deleteOfflineAction(actionId);
  };
}

}  // namespace

void ChatManager::updateFavouriteStatus(const std::string& messageId, const std::string& chatUserId, bool isFavourite,
                                        ChatType, QorCompletion completionHandler) {
  dropQueuedMarks(messageId);
  if (streamUsable()) {
    messages().updateFavouriteStatus(messageId, isFavourite);
    executeOnMainThread([completionHandler] {
      if (completionHandler) completionHandler(true, std::nullopt, ResultDict());
    });
    // A request the stream took away with it is queued as an offline change is.
    xmpp().sendIQ(isFavourite ? iqs().setFavouriteMessageIQ(messageId, chatUserId)
                              : iqs().updateFavouriteMessageIQ(messageId, chatUserId),
                  [messageId, chatUserId, isFavourite](bool, std::optional<QorError> error, ResultDict) {
                    if (noServerAnswer(error)) queueMark(messageId, chatUserId, isFavourite);
                  });
    return;
  }
  ResultDict data;
  handleNoInternet(false, data, completionHandler);
  messages().updateFavouriteStatus(messageId, isFavourite);
  if (completionHandler) completionHandler(true, std::nullopt, data);
  queueMark(messageId, chatUserId, isFavourite);
}

std::vector<ChatMessage> ChatManager::getFavouriteMessages() { return messages().getFavouriteMessages(); }

void ChatManager::unFavouriteAllFavouriteMessages(QorCompletion completionHandler) {
  if (streamUsable()) {
    // The marks go only once the server has accepted; the host hears its outcome. A lost answer
    // takes the offline path.
    xmpp().sendIQ(iqs().clearAllFavouriteMessagesIQ(),
                  [completionHandler](bool ok, std::optional<QorError> error, ResultDict result) {
                    const bool lost = noServerAnswer(error);
                    if (ok) {
                      dropQueuedMarks(std::nullopt);
                      messages().clearAllFavourites();
                    }
                    executeOnMainThread([completionHandler, ok, lost, error = std::move(error),
                                         result = std::move(result)]() mutable {
                      if (lost) removeEveryMarkOffline(completionHandler);
                      else if (completionHandler) completionHandler(ok, std::move(error), std::move(result));
                    });
                  });
    return;
  }
  removeEveryMarkOffline(completionHandler);
}

void ChatManager::replayQueuedFavourites() {
  const auto queued = offlineQueue().getOfflineActions({kMark, kUnmark, kRemoveAll});
  // Where each message's last change and the last removal of every mark stand in the queue.
  std::map<std::string, std::size_t> lastChangeOf;
  std::optional<std::size_t> lastRemoval;
  for (std::size_t i = 0; i < queued.size(); ++i) {
    if (queued[i].offlineType() == kRemoveAll) lastRemoval = i;
    else lastChangeOf[queued[i].offlineContent] = i;
  }
  for (std::size_t i = 0; i < queued.size(); ++i) {
    const auto& action = queued[i];
    if (!action.actionId) {
      chatLog("queued favourite change without an action id: skipped");
      continue;
    }
    if (!streamUsable()) return;  // the rest stays queued for the next login
    if (action.offlineType() == kRemoveAll) {
      if (i != *lastRemoval) {
        offlineQueue().deleteOfflineAction(*action.actionId);  // the later removal covers it
        continue;
      }
      xmpp().sendIQ(iqs().clearAllFavouriteMessagesIQ(), removeOnSuccess(*action.actionId));
      continue;
    }
    // The device holds the user's last change already and is not written. A change that a later
    // one of its message or a later removal of every mark made void, or whose message was recalled,
    // deleted or is gone since, is dropped unsent.
    const std::string& messageId = action.offlineContent;
    const auto message = messages().getMessage(messageId);
    const bool superseded = lastChangeOf[messageId] != i || (lastRemoval && *lastRemoval > i) || !message ||
                       message->isMessageRecalled || message->isMessageDeleted;
    if (superseded) {
      chatLog("queued favourite change of " + messageId + " dropped: a later change or a deletion made it void");
      offlineQueue().deleteOfflineAction(*action.actionId);
      continue;
    }
    const std::string peer = action.jid.value_or("");
    xmpp().sendIQ(action.offlineType() == kMark ? iqs().setFavouriteMessageIQ(messageId, peer)
                                             : iqs().updateFavouriteMessageIQ(messageId, peer),
                  removeOnSuccess(*action.actionId));
  }
}

}  // namespace quorvane
