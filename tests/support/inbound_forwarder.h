// InboundForwarder: an XMPPMessageDelegate for tests that hands received messages, carbon copies
// and status reports to the messaging engine's receive pipelines the way the chat facade does
// (new-message look-up, the group echo's receipt rows, carbons only for ids not stored yet), and
// records what it forwarded. Install it on a connection manager with install(manager).
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "database/qor_database_controller.h"
#include "database/receipts_manager.h"
#include "messaging/message_pipeline.h"
#include "quorvane/chat_manager.h"
#include "quorvane/qor_defaults.h"
#include "quorvane/qor_messenger.h"
#include "quorvane/qor_utils_jid.h"
#include "xmpp/xmpp_connection_manager.h"
#include "xmpp/xmpp_delegates.h"

namespace qortest {

// Passes the callback's fields to QorMessenger along with the JID of the chat currently open, and
// notes the call as one text line in calls_. Message, carbon and received-status callbacks write
// their line before the engine runs, so such a line proves that the callback came, not that
// anything was stored. The sent-status callback writes afterwards, because its line carries the
// engine's answer. Callbacks for clearing, deletion, favourites and call logs do nothing and leave
// no line. Because install() hands out one shared instance, lines from an earlier test stay until
// clear() is called.
class InboundForwarder : public quorvane::XMPPMessageDelegate {
 public:
  // The forwarder of the process, set as the manager's message delegate (held here: the manager
  // holds delegates weakly).
  static std::shared_ptr<InboundForwarder> install(quorvane::XMPPConnectionManager& manager) {
    // Built on the first call only; a later install(), even on another manager, gets the same
    // object with its recorded lines. The static pointer keeps it alive to the end of the process,
    // so the manager's weak reference stays valid.
    static auto forwarder = std::make_shared<InboundForwarder>();
    manager.setMessageDelegate(forwarder);
    return forwarder;
  }

  // The empty return value is the same whether the carbon was handed on or skipped, so a test has
  // to look at the database to tell the two apart.
  std::string didReciveSingleChatCorbonMessage(const std::string& messageId, const std::string& from,
                                               const std::string& to, const std::string& body,
                                               const std::string& time) override {
    using namespace quorvane;
    record("carbon " + messageId);
    // Comes after record(), so a repeated carbon still shows in calls(). If "m1" is already
    // stored, the list gains "carbon m1" but the engine is not called.
    if (ChatManager::getMessageOfId(messageId)) return "";
    QorMessenger::handleReceivedSentCorbonMessage(messageId, from, to, body, time, ChatManager::onGoingChatUserJid(),
                                                  std::nullopt);
    return "";
  }
  std::string didReceivedSingleChatMessage(const std::string& messageId, const std::string& from,
                                           const std::string& body, const std::string& time,
                                           const std::string& groupJid) override {
    using namespace quorvane;
    // Unlike the carbon path there is no look-up first: a message delivered twice reaches the
    // engine twice, and dealing with the duplicate is left to it.
    record("single " + messageId);
    QorMessenger::handleReceivedMessage(messageId, from, body, time, ChatManager::onGoingChatUserJid(), groupJid,
                                        std::nullopt);
    return "";
  }
  void didReceiveGroupChatMessage(const std::string& messageId, const std::string& from, const std::string& groupJid,
                                  const std::string& body, const std::string& time) override {
    using namespace quorvane;
    record("group " + messageId);
    QorMessenger::handleReceivedMessage(messageId, from, body, time, ChatManager::onGoingChatUserJid(), groupJid,
                                        std::nullopt);
    // Has to follow handleReceivedMessage: the chat JID, chat type and sent time used below are
    // read from the stored message, not from the callback's arguments. When nothing is found under
    // this id, no receipt rows are made.
    const auto message = ChatManager::getMessageOfId(messageId);
    // Other members' messages end here. The sender is compared as a whole string, so only an exact
    // match with the own JID counts as an echo.
    if (!message || from != QorDefaults::myJid()) return;
    // The group service echoes the user's own message: its members' receipt rows, acknowledged.
    MessagePipeline::insertMessageStatusForMessage(messageId, message->chatUserJid, message->messageChatType,
                                                   message->messageSentTime);
    // Runs after the insert so that the rows it stamps with the acknowledge time already exist.
    QorDatabaseController::shared().receiptsManager().updateReceiptsTime(messageId, MessageStatus::acknowledge,
                                                                         QorUtils::getTimeInMillis());
  }
  void onSentMessageStatusUpdated(const std::string& from, const std::string& messageId,
                                  quorvane::MessageStatus updateType, const std::optional<std::string>& time) override {
    // The engine goes first because its result picks the prefix. With id "m1" and a raw status of
    // 3, the line is "sentStatus m1 3" when the update was applied and "sentStatusDropped m1 3"
    // when it was not.
    const bool applied = quorvane::QorMessenger::handleSentMessageStatusUpdate(from, messageId, updateType, time);
    record(std::string(applied ? "sentStatus " : "sentStatusDropped ") + messageId + " " +
           std::to_string(quorvane::toRaw(updateType)));
  }
  void onReceivedMessageStatusUpdated(const std::string& toJid, const std::string& messageId,
                                      quorvane::MessageStatus updateType, const std::string& fromJid) override {
    // Recorded up front with no dropped variant, so this line says nothing about whether the
    // engine accepted the update.
    record("receivedStatus " + messageId + " " + std::to_string(quorvane::toRaw(updateType)));
    quorvane::QorMessenger::handleReceivedMessageStatusUpdate(toJid, messageId, updateType,
                                                              quorvane::ChatManager::onGoingChatUserJid(), fromJid);
  }
  void onMessagesCleared(const std::optional<std::string>&, const std::optional<std::string>&,
                         const std::optional<std::string>&, const std::string&) override {}
  void onMessagesClearedOrDeleted(const std::vector<std::string>&) override {}
  void onMessagesDeletedforEveryone(const std::vector<std::string>&, const std::string&,
                                    const std::string&) override {}
  void onCalllogCleared(const std::optional<std::string>&, bool, const std::string&,
                        const std::vector<std::string>&) override {}
  void setOrUpdateFavourite(const std::string&, bool, bool) override {}
  void clearAllConversationForSyncedDevice() override {}
  void clearAllCallLogs() override {}

  // Returns a copy made under the lock, which the caller can walk through while further callbacks
  // append.
  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    calls_.clear();
  }

 private:
  // Holds the lock just for the append. It is free again before the engine is called, so an engine
  // call that leads back into this object cannot deadlock on the non-recursive mutex.
  void record(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

}  // namespace qortest
