// Arriving messages reach the host: one-to-one and group messages, carbon copies, receipts of
// received messages and favourite changes from the stream (ChatXmppDelegates, on the inbound
// queue), messages stored from a push (ChatManager, on the caller's thread), the alert text and the
// busy reply. The receive pipelines store; this file orders what the host is told after them.
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include "chat/chat_log.h"
#include "chat/chat_notifications.h"
#include "chat/chat_operation_support.h"
#include "chat/chat_xmpp_delegates.h"
#include "contacts/user_busy_status_manager.h"
#include "core/unicode_text.h"
#include "database/commit_group.h"
#include "database/qor_database_controller.h"
#include "database/receipts_manager.h"
#include "messaging/message_pipeline.h"
#include "quorvane/chat_manager.h"
#include "quorvane/qor_defaults.h"
#include "quorvane/qor_helpers.h"
#include "quorvane/qor_messenger.h"
#include "quorvane/qor_utils_jid.h"

namespace quorvane {

namespace {

constexpr std::size_t kAlertCut = 64;
constexpr char kDuplicateMessage[] = "Duplicate Message";

ReceiptsManager& receipts() { return QorDatabaseController::shared().receiptsManager(); }

// The peers that got the busy reply in this busy period.
std::mutex busyMutex;
std::set<std::string> busyAnswered;  // guarded by busyMutex

// A message from the stream, as its host block sees it once the commit is done. The block is
// queued before the receive code runs: the blocks after a commit run in the order queued, so the
// host's event goes to the main queue ahead of the receive code's own (the last message time
// written, the delivered receipt handed to the stream). All of them follow the commit; the host's
// line no longer waits behind a settings write and the receipt's traffic.
struct Arrival {
  std::optional<ChatMessage> stored;  // the message as stored under its id, once the receive code ran
  bool isNew = false;
};

// The stored message the host hears about, handed on from the write instead of read back after
// the commit. Only a media message may change on the way (the automatic download marks it), so
// only it is read again.
std::optional<ChatMessage> afterAutoDownload(ChatManager& manager, const ChatMessage& stored) {
  manager.validateAutoDownload(stored);
  if (stored.messageType == MessageType::text) return stored;
  return ChatManager::getMessageOfId(stored.messageId);
}

// Runs the receive code; true when it stored the message as new. The receive code answers whether
// its insert was a repeat, and false also when it refused or dropped the message (another user's
// message under the id, a body that does not decipher, a body naming another id): a row stored
// under the id before it ran is never new.
bool receiveNew(const std::string& messageId, const std::string& from, const std::string& body,
                const std::string& time, const std::string& groupJid, const std::optional<ProfileDetails>& pd) {
  const bool storedBefore = ChatManager::getMessageOfId(messageId).has_value();
  const bool isRepeat =
      QorMessenger::handleReceivedMessage(messageId, from, body, time, ChatManager::onGoingChatUserJid(), groupJid, pd);
  return !storedBefore && !isRepeat;
}

void unarchiveWhenSettingIsOff(const std::string& jid) {
  if (!QorDefaults::isArchivedChatEnabled()) ChatManager::updateChatsArchiveStatus({jid}, false);
}

}  // namespace

std::string ChatManager::alertText(const ChatMessage& message, bool cut) {
  if (message.messageType == MessageType::text) {
    return cut ? std::string(firstCharacters(message.messageTextContent, kAlertCut)) : message.messageTextContent;
  }
  std::string text = chatops::capitalisedKindWord(message.messageType) + " ";
  if (message.mediaChatMessage && !message.mediaChatMessage->mediaCaptionText.empty())
    text += " : " + message.mediaChatMessage->mediaCaptionText;
  return text;
}

void ChatManager::sendBusyStatusReply(const std::string& toJid) {
  if (!QorDefaults::isUserBusyStatusEnabled()) return;
  {
    std::lock_guard lock(busyMutex);
    if (!busyAnswered.insert(toJid).second) {
      chatLog("busy reply already sent to " + toJid + " in this busy period");
      return;
    }
  }
  const auto busy = QorDatabaseController::shared().userBusyStatusManager().getMyBusyStatus();
  QorMessenger::sendTextMessage(toJid, busy.status.value_or(""), std::nullopt, std::vector<std::string>{},
                                [toJid](bool success, std::optional<QorError>, std::optional<ChatMessage> message) {
                                  if (!success) {
                                    // Refused (no busy text, a blocked peer, ...): a later message may try again.
                                    std::lock_guard lock(busyMutex);
                                    busyAnswered.erase(toJid);
                                  }
                                  notifyMessageReceived(message, toJid);
                                });
}

void ChatManager::resetBusyReplies() {
  std::lock_guard lock(busyMutex);
  busyAnswered.clear();
}

// ---- the stream (inbound queue); host calls queued on the main queue ----

std::string ChatXmppDelegates::didReceivedSingleChatMessage(const std::string& messageId, const std::string& from,
                                                            const std::string& body, const std::string& time,
                                                            const std::string& groupJid) {
  std::string alert;
  CommitGroup::join([&] {
    // Queued before the receive code runs, so it is the first of the message's blocks after the
    // commit (see Arrival).
    const auto arrival = std::make_shared<Arrival>();
    CommitGroup::afterCommit([this, from, arrival] {
      if (!arrival->stored) return;
      const auto message = afterAutoDownload(manager_, *arrival->stored);
      if (!message) return;
      // Whether it is announced is read here, on the connection that has just stored it (see
      // Arrival), so the main queue only tells the host.
      const bool notify = arrival->isNew && !ChatManager::isConnectionSuspended() && chatnotices::mayShow(*message, "");
      executeOnMainThread([this, isNew = arrival->isNew, notify, message = *message, from] {
        if (notify) chatnotices::show(message, "");
        unarchiveWhenSettingIsOff(message.chatUserJid);
        if (!isNew) return;
        if (auto d = manager_.messageEventsDelegate()) d->onMessageReceived(message, from);
        ChatManager::sendBusyStatusReply(from);
      });
    });
    arrival->isNew = receiveNew(messageId, from, body, time, groupJid, std::nullopt);
    arrival->stored = ChatManager::getMessageOfId(messageId);
    if (!arrival->stored) return;
    alert = ChatManager::alertText(*arrival->stored, true);
  });
  return alert;
}

void ChatXmppDelegates::didReceiveGroupChatMessage(const std::string& messageId, const std::string& from,
                                                   const std::string& groupJid, const std::string& body,
                                                   const std::string& time) {
  const bool isOwnEcho = from == QorDefaults::myJid();
  CommitGroup::join([&] {
    const auto arrival = std::make_shared<Arrival>();  // see Arrival
    CommitGroup::afterCommit([this, groupJid, from, isOwnEcho, arrival] {
      if (!arrival->stored) return;
      const auto message = afterAutoDownload(manager_, *arrival->stored);
      if (!message) return;
      const bool notify = arrival->isNew && chatnotices::mayShow(*message, groupJid);  // as above
      executeOnMainThread([this, isNew = arrival->isNew, notify, isOwnEcho, message = *message, groupJid, from] {
        if (notify) chatnotices::show(message, groupJid);
        if (isOwnEcho) return;
        unarchiveWhenSettingIsOff(groupJid);
        if (!isNew) return;
        if (auto d = manager_.messageEventsDelegate()) d->onMessageReceived(message, from);
      });
    });
    arrival->isNew = receiveNew(messageId, from, body, time, groupJid, std::nullopt);
    arrival->stored = ChatManager::getMessageOfId(messageId);
    if (!arrival->stored) return;
    const auto& stored = arrival->stored;
    if (isOwnEcho) {
      // The group service echoes the user's own message: its members' receipt rows, acknowledged.
      MessagePipeline::insertMessageStatusForMessage(messageId, stored->chatUserJid, stored->messageChatType,
                                                     stored->messageSentTime);
      receipts().updateReceiptsTime(messageId, MessageStatus::acknowledge, QorUtils::getTimeInMillis());
    }
  });
}

std::string ChatXmppDelegates::didReciveSingleChatCorbonMessage(const std::string& messageId, const std::string& from,
                                                                const std::string& to, const std::string& body,
                                                                const std::string& time) {
  if (ChatManager::getMessageOfId(messageId)) return "";
  QorMessenger::handleReceivedSentCorbonMessage(messageId, from, to, body, time, ChatManager::onGoingChatUserJid(),
                                                std::nullopt);
  if (auto stored = ChatManager::getMessageOfId(messageId)) manager_.validateAutoDownload(*stored);
  if (auto message = ChatManager::getMessageOfId(messageId)) {
    // The host hears the chat the message is stored under, never the writer: for a copy of the
    // user's own message the writer is the user.
    executeOnMainThread([this, message = *message] {
      unarchiveWhenSettingIsOff(message.chatUserJid);
      if (auto d = manager_.messageEventsDelegate()) d->onMessageReceived(message, message.chatUserJid);
    });
  }
  return "";
}

void ChatXmppDelegates::onReceivedMessageStatusUpdated(const std::string& toJid, const std::string& messageId,
                                                       MessageStatus updateType, const std::string& fromJid) {
  chatLog("onReceivedMessageStatusUpdated to " + toJid);
  QorMessenger::handleReceivedMessageStatusUpdate(toJid, messageId, updateType, ChatManager::onGoingChatUserJid(),
                                                  fromJid);
}

void ChatXmppDelegates::setOrUpdateFavourite(const std::string& messageId, bool favourite, bool removeAllFavourite) {
  if (removeAllFavourite) {
    chatops::messages().clearAllFavourites();
  } else {
    chatops::messages().updateFavouriteStatus(messageId, favourite);
  }
  executeOnMainThread([this, messageId, favourite, removeAllFavourite] {
    if (auto d = manager_.messageEventsDelegate()) d->setOrUpdateFavourite(messageId, favourite, removeAllFavourite);
  });
}

// ---- a push (caller's thread, no queue hop) ----

void ChatManager::processAndSaveDataFromPush(const std::string& messageId, const std::string& fromJid,
                                             const std::string& toJid, const std::string& body,
                                             const std::string& time, const std::string& groupJid, bool isCarbon,
                                             const std::optional<ProfileDetails>& pd,
                                             const PushMessageCompletion& completion) {
  if (isCarbon) {
    const std::string chatJid = groupJid.empty() ? toJid : groupJid;
    QorMessenger::handleReceivedSentCorbonMessage(messageId, chatJid, fromJid, body, time, onGoingChatUserJid(), pd);
    if (auto message = getMessageOfId(messageId); message && completion) completion(kDuplicateMessage, message, false);
    return;
  }
  const bool isRepeat = !receiveNew(messageId, fromJid, body, time, groupJid, pd);
  const auto message = getMessageOfId(messageId);
  if (!message) return;
  if (!QorDefaults::isArchivedChatEnabled()) {
    const std::string chatJid = groupJid.empty() ? fromJid : groupJid;
    auto& queue = chatops::offlineQueue();
    const auto queued = OfflineActionManager::filterOfflineActionsFromPush(
        queue.getOfflineActions(OfflineActionType::unarchiveChats), chatJid);
    if (queued.empty())
      queue.queueNewAction(OfflineActionType::unarchiveChats, chatJid, chatops::chatTypeOfQueuedJid(chatJid), true,
                           true, "");
  }
  if (auto d = messageEventsDelegate()) d->onMessageReceived(*message, fromJid);
  if (completion) completion(alertText(*message, false), message, isRepeat);
}

}  // namespace quorvane
