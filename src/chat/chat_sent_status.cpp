// The status of messages the user sent, and the clear and delete events from the server or the
// user's other devices (ChatXmppDelegates, on the inbound queue; the host hears each on the main
// queue), and the acknowledgement-time queries of ChatManager.
#include <algorithm>

#include "chat/call_seams.h"
#include "chat/chat_log.h"
#include "chat/chat_operation_support.h"
#include "chat/chat_xmpp_delegates.h"
#include "chat/receipt_passes.h"
#include "chat/recall_rule.h"
#include "database/commit_group.h"
#include "database/receipts_manager.h"
#include "database/store_support.h"
#include "quorvane/chat_manager.h"
#include "quorvane/qor_defaults.h"
#include "quorvane/qor_helpers.h"
#include "quorvane/qor_messenger.h"
#include "quorvane/qor_utils_jid.h"

namespace quorvane {

namespace {

ReceiptsManager& receipts() { return QorDatabaseController::shared().receiptsManager(); }

bool propagates(MessageStatus status) { return status == MessageStatus::delivered || status == MessageStatus::seen; }

// The chat of the first stored message among the ids ("" when none is stored).
std::string chatOfFirst(const std::vector<std::string>& messageIds) {
  const auto stored = chatops::messages().getMessages(messageIds);
  return stored.empty() ? "" : stored.front().chatUserJid;
}

}  // namespace

void ChatXmppDelegates::onSentMessageStatusUpdated(const std::string& from, const std::string& messageId,
                                                   MessageStatus updateType, const std::optional<std::string>& time) {
  if (from == QorDefaults::myJid() && updateType == MessageStatus::seen) {
    // Another device of the user has read this chat's message: the unread count goes, the stored
    // status stays.
    const auto message = chatops::messages().getMessage(messageId);
    if (!message || message->messageStatus == MessageStatus::seen) return;
    chatops::recents().clearUnreadCount(message->chatUserJid);
    // In a burst the host hears of it once the burst has committed.
    CommitGroup::afterCommit([this, messageId, chatJid = message->chatUserJid] {
      executeOnMainThread([this, messageId, chatJid] {
        if (auto d = manager_.messageEventsDelegate()) d->onMessageStatusUpdated(messageId, chatJid, MessageStatus::seen);
      });
    });
    return;
  }
  // The report's rows (the receipt, the message's status) share one flushed commit; the host hears
  // of it, and the passes over earlier messages start, once it is committed.
  const auto db = stores::openInstance();
  CommitGroup::transaction(db.get(), [&] {
    if (!QorMessenger::handleSentMessageStatusUpdate(from, messageId, updateType, time)) return;
    const auto message = chatops::messages().getMessage(messageId);
    if (!message) return;
    MessageStatus status = updateType;
    std::string chatJid = from;
    const bool isGroup = message->messageChatType == ChatType::groupChat;
    if (isGroup) {
      chatJid = message->chatUserJid;
      if (propagates(updateType)) status = chatops::messages().getGroupMessageStatus(messageId);
    }
    // A one-to-one pass over earlier messages starts only when one is behind: on this connection,
    // inside the write that raised the anchor, the question reads pages just written; the pass
    // reads on a connection of its own, whose cache the commits of a text leave stale. A message
    // that falls behind after it (a failed one sent again) was not behind when this report came.
    const bool earlierBehind = !isGroup && propagates(updateType) &&
                               chatops::messages().hasMessagesBehindStatus(from, message->messageSentTime, updateType);
    CommitGroup::afterCommit([this, from, messageId, updateType, time, chatJid, status, isGroup, earlierBehind] {
      executeOnMainThread([this, messageId, chatJid, status] {
        if (auto d = manager_.messageEventsDelegate()) d->onMessageStatusUpdated(messageId, chatJid, status);
      });
      if (!propagates(updateType)) return;
      if (isGroup) {
        receiptpasses::startGroupPass(messageId, from, chatJid, updateType);
      } else if (earlierBehind) {
        receiptpasses::startEarlierMessagesPass(messageId, from, updateType, time);
      }
    });
  });
}

void ChatXmppDelegates::onMessagesCleared(const std::optional<std::string>& toJid,
                                          const std::optional<std::string>& favourite,
                                          const std::optional<std::string>& deleteType,
                                          const std::string& lastmessageId) {
  if (!toJid) return;
  std::string chatJid = *toJid;
  if (!ChatManager::isMessagesAvailableFor(chatJid)) {
    // No delivered one-to-one message under this JID: the clear names a group by its user part.
    std::string id;
    try {
      id = QorUtils::getIdFromJid(*toJid);
    } catch (const QorError&) {
    }
    chatJid = id + "@mix." + QorDefaults::xmppDomain();
  }
  chatops::recents().clearRecent(chatJid, deleteType != "0");
  chatops::messages().markChatMessagesDeleted({chatJid}, favourite == "0", lastmessageId);
  executeOnMainThread([this, chatJid, deleteType = deleteType.value_or("")] {
    if (auto d = manager_.messageEventsDelegate()) d->onMessagesCleared(chatJid, deleteType);
  });
}

void ChatXmppDelegates::onMessagesClearedOrDeleted(const std::vector<std::string>& messageIds) {
  chatops::messages().markMessagesDeleted(messageIds);
  chatops::messages().updateRecentAfterDelete(chatOfFirst(messageIds));
  executeOnMainThread([this, messageIds] {
    if (auto d = manager_.messageEventsDelegate()) d->onMessagesClearedOrDeleted(messageIds);
  });
}

void ChatXmppDelegates::onMessagesDeletedforEveryone(const std::vector<std::string>& messageIds,
                                                     const std::string& recalledBy, const std::string& chatJid) {
  std::vector<std::string> applied;
  if (recalledBy.empty() || recalledBy == QorDefaults::myJid()) {
    applied = messageIds;
  } else {
    // A peer may recall only what it sent itself, in the chat the recall came in.
    for (const auto& id : messageIds) {
      if (recall::sentBy(chatops::messages().getMessage(id), recalledBy, chatJid)) {
        applied.push_back(id);
      } else {
        chatLog("recall of " + id + " by " + recalledBy + " in " + chatJid + " dropped: not its message");
      }
    }
  }
  // A recall handed over again (the sender's replay after a kill, the server's redelivery) is
  // applied once: a message already recalled is left as it is, and nobody is told again.
  std::erase_if(applied, [](const std::string& id) {
    const auto m = chatops::messages().getMessage(id);
    return m && m->isMessageRecalled;
  });
  if (applied.empty()) return;
  executeOnMainThread([this, applied] {
    for (const auto& id : applied) {
      auto m = chatops::messages().getMessage(id);
      if (!m || m->chatUserJid == ChatManager::onGoingChatUserJid()) continue;
      m->isMessageRecalled = true;
      manager_.showLocalNotification(*m, jid_rules::isGroupAddress(m->chatUserJid) ? m->chatUserJid : "", false);
    }
  });
  chatops::messages().markMessagesRecalled(applied);
  const std::string chat = chatOfFirst(applied);
  chatops::messages().updateRecentAfterDelete(chat);
  if (!QorDefaults::isArchivedChatEnabled()) ChatManager::updateChatsArchiveStatus({chat}, false);
  executeOnMainThread([this, applied] {
    if (auto d = manager_.messageEventsDelegate()) d->onMessagesDeletedforEveryone(applied);
  });
}

void ChatXmppDelegates::onCalllogCleared(const std::optional<std::string>& toJid, bool deleteAll,
                                         const std::string& lastcalllogId,
                                         const std::vector<std::string>& calllogIds) {
  callseams::clearCalllog(toJid, deleteAll, lastcalllogId, calllogIds);
}

double ChatManager::getAcknowlegementTime(const std::string& messageId, const std::string& userJid) {
  const auto receipt = receipts().getReceipt(messageId, userJid);
  return receipt ? receipt->acknowledgeTime : 0;
}

double ChatManager::getAcknowlegementTimeForGroup(const std::string& messageId) {
  const auto all = receipts().getGroupReceipts(messageId);
  return all.empty() ? 0 : all.front().acknowledgeTime;
}

bool ChatManager::isMessagesAvailableFor(const std::string& jid) {
  const auto all = chatops::messages().getMessagesOf(jid);
  return std::any_of(all.begin(), all.end(), [](const ChatMessage& m) {
    return m.messageType != MessageType::notification && m.messageStatus != MessageStatus::notAcknowledged &&
           m.messageStatus != MessageStatus::sent;
  });
}

}  // namespace quorvane
