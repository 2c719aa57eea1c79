// The host's delegates of the chat side. The host implements these abstract classes and hands its
// objects to ChatManager (quorvane/chat_manager.h), which holds them strongly until replaced.
// Every requirement must be implemented. Which queue each is called on is written next to it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "quorvane/chat_message.h"
#include "quorvane/error.h"
#include "quorvane/message_enums.h"

namespace quorvane {

// Connection events, called synchronously on the main queue.
class ConnectionEventDelegate {
 public:
  virtual ~ConnectionEventDelegate() = default;
  // The XMPP stream has authenticated.
  virtual void onConnected() = 0;
  // The XMPP stream has disconnected.
  virtual void onDisconnected() = 0;
  // Authentication was refused: arguments_empty_or_nil "Authorization Error" 401.
  virtual void onConnectionFailed(const QorError& error) = 0;
  // The library starts a new connection attempt.
  virtual void onReconnecting() = 0;
};

// Message events. ChatManager's delegate receives message, status, clear, delete, favourite and
// translation events; the messenger's delegate the media status, failure and progress events.
class MessageEventsDelegate {
 public:
  virtual ~MessageEventsDelegate() = default;
  virtual void onMessageReceived(const ChatMessage& message, const std::string& chatJid) = 0;
  virtual void onMessageStatusUpdated(const std::string& messageId, const std::string& chatJid,
                                      MessageStatus status) = 0;
  virtual void onMediaStatusUpdated(const ChatMessage& message) = 0;
  virtual void onMediaStatusFailed(const std::string& error, const std::string& messageId, std::int64_t errorCode) = 0;
  virtual void onMediaProgressChanged(const ChatMessage& message, float progressPercentage) = 0;
  virtual void onMessagesClearedOrDeleted(const std::vector<std::string>& messageIds) = 0;
  virtual void onMessagesDeletedforEveryone(const std::vector<std::string>& messageIds) = 0;
  // Never called by the library.
  virtual void showOrUpdateOrCancelNotification() = 0;
  virtual void onMessagesCleared(const std::string& toJid, const std::string& deleteType) = 0;
  virtual void setOrUpdateFavourite(const std::string& messageId, bool favourite, bool removeAllFavourite) = 0;
  virtual void onMessageTranslated(const ChatMessage& message, const std::string& jid) = 0;
  virtual void clearAllConversationForSyncedDevice() = 0;
};

// Typing notifications, called on the library's inbound XMPP queue (not the main queue).
class TypingStatusDelegate {
 public:
  virtual ~TypingStatusDelegate() = default;
  virtual void onChatTypingStatus(const std::string& userJid, TypingStatus status) = 0;
  virtual void onGroupTypingStatus(const std::string& groupJid, const std::string& groupUserJid,
                                   TypingStatus status) = 0;
};

// The server logged the user out, or the user's account was deleted.
class LogoutDelegate {
 public:
  virtual ~LogoutDelegate() = default;
  virtual void didReceiveLogout() = 0;
};

// Blocks and unblocks by the administrator.
class AdminBlockDelegate {
 public:
  virtual ~AdminBlockDelegate() = default;
  virtual void didBlockOrUnblockContact(const std::string& userJid, bool isBlocked) = 0;
  virtual void didBlockOrUnblockSelf(const std::string& userJid, bool isBlocked) = 0;
  virtual void didBlockOrUnblockGroup(const std::string& groupJid, bool isBlocked) = 0;
};

// The same events for a second host object.
class AdminBlockCurrentUserDelegate {
 public:
  virtual ~AdminBlockCurrentUserDelegate() = default;
  virtual void didBlockOrUnblockCurrentUser(const std::string& userJid, bool isBlocked) = 0;
  virtual void didBlockOrUnblockGroup(const std::string& groupJid, bool isBlocked) = 0;
  virtual void didBlockOrUnblockContact(const std::string& userJid, bool isBlocked) = 0;
};

// Archive changes made on another device, or by the replay of offline actions; called on the
// library's inbound XMPP queue.
class ArchiveEventsDelegate {
 public:
  virtual ~ArchiveEventsDelegate() = default;
  virtual void updateArchiveUnArchiveChats(const std::string& toUser, bool archiveStatus) = 0;
  virtual void updateArchivedSettings(bool archivedSettingsStatus) = 0;
};

// A host that shows the notifications of received messages itself.
class LocalNotificationDelegate {
 public:
  virtual ~LocalNotificationDelegate() = default;
  virtual void showOrUpdateOrCancelNotification(const std::string& jid, const ChatMessage& chatMessage,
                                                const std::string& groupId) = 0;
};

}  // namespace quorvane
