// ChatManager: clearing a chat, deleting chats from the recent list, wiping every conversation
// (here and for another device of the user), the answer of every clear request and the replays
// of the queued clears and chat deletions.
#include <functional>
#include <map>
#include <utility>

#include "account/qor_network_controller.h"
#include "chat/chat_log.h"
#include "chat/chat_operation_support.h"
#include "chat/receipt_passes.h"
#include "core/no_internet.h"
#include "quorvane/chat_manager.h"
#include "quorvane/qor_constants.h"
#include "quorvane/qor_helpers.h"
#include "quorvane/qor_messenger.h"

namespace quorvane {

using namespace chatops;

namespace {

// What a clear request's answer is about.
struct ClearAnswer {
  bool isReplay = false;          // the request replays a queued action...
  std::string actionId;           // ...of this id
  bool isDeletion = false;        // the chat is deleted, not cleared
  std::string jid;
  QorCompletion after;            // then gets the answer, when set
};

// The answer of every clear request (runs where the XMPP layer delivers it). On success a replay
// removes its action (the device was changed when it was queued) and a deletion deletes the chat
// on the device. A live clear changed the device before it asked, and does not clear again: a
// second pass would delete what arrived since the request, which the server keeps. A failure
// changes nothing.
void onClearChatAnswer(const ClearAnswer& context, bool success, std::optional<QorError> error, ResultDict result) {
  if (success) {
    if (context.isReplay) {
      offlineQueue().deleteOfflineAction(context.actionId);
    } else if (context.isDeletion) {
      messages().clearChat({context.jid}, true);
      recents().clearRecent(context.jid, false);
    }
  } else {
    chatLog("clear of " + context.jid + " refused: " + (error ? error->description() : std::string("no error")));
  }
  if (context.after) context.after(success, std::move(error), std::move(result));
}

// A replay sends its request under the action's id each time, so the server applies it once
// however often a kill makes the device send it.
void sendClearRequest(const std::string& jid, ChatType chatType, bool favourite, std::int32_t deleteType,
                      const std::string& lastMessageId, ClearAnswer context) {
  auto iq = iqs().clearChatIQ(jid, chatType, favourite, deleteType, lastMessageId);
  if (context.isReplay) IQManager::setReplayId(iq, context.actionId);
  xmpp().sendIQ(std::move(iq),
                [context = std::move(context)](bool ok, std::optional<QorError> error, ResultDict result) {
                  onClearChatAnswer(context, ok, std::move(error), std::move(result));
                });
}

// The REST side drops the chat's media (while the device has a network); the answer is not used.
void deleteConversationMedia(const std::string& jid, bool starredMessage) {
  if (!sharedIsConnected()) return;
  account::QorNetworkController::shared().deleteConversations({{jid, "chat"}}, starredMessage);
}

// The queued clears (or chat deletions), in queue order, while the stream is usable.
void replayQueuedClears(OfflineActionType kind) {
  const bool isDeletion = kind == OfflineActionType::deleteRecent;
  for (const auto& action : offlineQueue().getOfflineActions(kind)) {
    if (!action.actionId) {
      chatLog("queued " + toRaw(kind) + " without an action id: skipped");
      continue;
    }
    const std::string jid = action.jid.value_or("");
    if (streamUsable()) {
      sendClearRequest(jid, chatTypeOfQueuedJid(jid), action.isFavourite, 1, isDeletion ? "" : action.offlineContent,
                       ClearAnswer{true, *action.actionId, isDeletion, jid, nullptr});
    }
    deleteConversationMedia(jid, action.isFavourite);
  }
}

// The device part of a chat deletion the server could not be told of: the deletion queued, the
// chat's messages (favourites too) up to its newest when asked marked deleted, its recent chat gone.
void deleteChatOffline(const std::string& jid, const std::string& lastMessageId) {
  offlineQueue().queueNewAction(OfflineActionType::deleteRecent, jid, ChatType::singleChat, true, true, lastMessageId);
  messages().markChatMessagesDeleted({jid}, true, lastMessageId);
  recents().clearRecent(jid, false);
}

// Every conversation goes from the device: messages with their parts and receipts, and every recent
// chat with its unread count; the badge follows.
void wipeDevice() {
  ChatManager::deleteAllLocalMesssages();
  receiptpasses::refreshBadge();
}

}  // namespace

void ChatManager::clearChat(const std::string& toJid, ChatType chatType, bool clearChatExceptStarred,
                            QorCompletion completionHandler) {
  const std::string lastMessageId = messages().getLastMessageId(toJid);
  if (toJid.empty()) {
    ResultDict data;
    data.addMessage(QorConstants::ErrorMessage::invalidJid);
    if (completionHandler) completionHandler(false, std::nullopt, data);
    return;
  }
  recents().clearRecent(toJid, true);
  messages().clearChat({toJid}, !clearChatExceptStarred);
  QorMessenger::shared().deleteUnreadMessageSeparatorOfAConversation(toJid);
  if (completionHandler) completionHandler(true, std::nullopt, ResultDict());
  // Offline, or when the stream takes the request away with it: the clear is queued and the host
  // hears the 800 failure after the success, as offline.
  auto queueClear = [toJid, chatType, clearChatExceptStarred, lastMessageId, completionHandler] {
    ResultDict data;
    handleNoInternet(false, data, completionHandler);
    offlineQueue().queueNewAction(OfflineActionType::clearMessage, toJid, chatType, true, clearChatExceptStarred,
                                  lastMessageId);
  };
  if (streamUsable()) {
    sendClearRequest(toJid, chatType, clearChatExceptStarred, 1, lastMessageId,
                     ClearAnswer{false, "", false, toJid,
                                 [queueClear](bool, std::optional<QorError> error, ResultDict) {
                                   if (noServerAnswer(error)) queueClear();
                                 }});
    deleteConversationMedia(toJid, clearChatExceptStarred);
    return;
  }
  queueClear();
}

void ChatManager::deleteRecentChats(const std::vector<std::string>& jids, QorCompletion completionHandler) {
  for (const auto& jid : jids) {
    const std::string lastMessageId = messages().getLastMessageId(jid);
    if (!streamUsable()) {
      ResultDict data;
      handleNoInternet(false, data, completionHandler);
      deleteChatOffline(jid, lastMessageId);
      continue;
    }
    // The host hears the server's outcome, on the main queue, after the device changed. A request
    // the stream took away with it is handled as offline: the chat goes, its deletion is queued,
    // and the host hears the 800 failure.
    auto answerHost = [jid, lastMessageId, completionHandler](bool ok, std::optional<QorError> error,
                                                              ResultDict result) {
      const bool lost = noServerAnswer(error);
      if (lost) deleteChatOffline(jid, lastMessageId);
      executeOnMainThread(
          [jid, completionHandler, ok, lost, error = std::move(error), result = std::move(result)]() mutable {
            if (!completionHandler) return;
            if (lost) {
              ResultDict data;
              handleNoInternet(false, data, completionHandler);
            } else if (ok) {
              ResultDict data;
              data.addData(jid);
              if (completionHandler) completionHandler(true, std::nullopt, data);
            } else {
              if (completionHandler) completionHandler(false, std::move(error), std::move(result));
            }
          });
    };
    sendClearRequest(jid, ChatType::singleChat, true, 0, "", ClearAnswer{false, "", true, jid, std::move(answerHost)});
    deleteConversationMedia(jid, true);
  }
}

void ChatManager::clearAllConversation(QorCompletion completionHandler) {
  if (streamUsable()) xmpp().sendIQ(iqs().clearAllChatsIQ(1));
  account::QorNetworkController::shared().deleteAllConversation(
      [completionHandler](bool ok, std::optional<QorError> error, ResultDict result) {
        executeOnMainThread([completionHandler, ok, error = std::move(error), result = std::move(result)]() mutable {
          if (ok) wipeDevice();
          if (completionHandler) completionHandler(ok, std::move(error), std::move(result));
        });
      });
}

void ChatManager::clearAllConversationForSyncedDevice() {
  wipeDevice();
  if (auto delegate = messageEventsDelegate()) delegate->clearAllConversationForSyncedDevice();
}

void ChatManager::replayQueuedClearChats() { replayQueuedClears(OfflineActionType::clearMessage); }

void ChatManager::replayQueuedRecentDeletions() { replayQueuedClears(OfflineActionType::deleteRecent); }

}  // namespace quorvane
