// ChatXmppDelegates: the XMPP layer's view of ChatManager::shared(). It implements the six stream
// protocols ChatManager adopts and is owned by the manager (std::shared_ptr); the connection
// manager holds it weakly, so the XMPP layer never keeps the facade alive.
//
// Requirements and who fills them:
//   XMPPConnectionDelegate    here: the host's ConnectionEventDelegate, synchronously on the main
//                             queue; xmppDidAuthorized then queues the work after login on
//                             "chatSessionQueue" (chat/work_after_login.h)
//   XMPPTypingStatusDelegate  here: forwarded at once on the inbound queue
//   XMPPMessageDelegate       chat_inbound.cpp (received messages, carbons, receipts of received
//                             messages, favourites) and chat_sent_status.cpp (sent-message status
//                             and its passes, clear and delete events, call logs);
//                             clearAllConversationForSyncedDevice here (ChatManager's wipe);
//                             clearAllCallLogs here (the call-log delegate's clear-all, on the
//                             calling queue)
//   XMPPLogoutDelegate        here: ChatManager::didReceiveLogout (the work queued on the main queue)
//   XMPPAdminBlockDelegate    here: ChatManager::didBlock, on the XMPP layer's queue
//   XMPPArchiveDelegate       here: the archive write or the archive setting, then the host's
//                             ArchiveEventsDelegate, both on the inbound queue
#pragma once

#include <memory>

#include "xmpp/qor_xmpp_controller.h"
#include "xmpp/xmpp_delegates.h"

namespace quorvane {

class ChatManager;

class ChatXmppDelegates final : public XMPPConnectionDelegate,
                                public XMPPMessageDelegate,
                                public XMPPTypingStatusDelegate,
                                public XMPPLogoutDelegate,
                                public XMPPAdminBlockDelegate,
                                public XMPPArchiveDelegate {
 public:
  explicit ChatXmppDelegates(ChatManager& manager) : manager_(manager) {}

  // Registers `self` with the controller's connection manager, in this order: logout, connection,
  // typing, message, admin block, archive.
  static void registerWith(XMPPConnectionManager& manager, const std::shared_ptr<ChatXmppDelegates>& self);

  // XMPPConnectionDelegate (main queue)
  void xmppDidConnected() override;
  void xmppDidAuthorized() override;
  void xmppDidNotAuthorized() override;
  void xmppDidDisconnected() override;
  void xmmpDidReconnecting() override;
  void xmppDidFailToConnect(const std::string& reason) override;

  // XMPPMessageDelegate (inbound queue)
  std::string didReciveSingleChatCorbonMessage(const std::string& messageId, const std::string& from,
                                               const std::string& to, const std::string& body,
                                               const std::string& time) override;
  std::string didReceivedSingleChatMessage(const std::string& messageId, const std::string& from,
                                           const std::string& body, const std::string& time,
                                           const std::string& groupJid) override;
  void didReceiveGroupChatMessage(const std::string& messageId, const std::string& from, const std::string& groupJid,
                                  const std::string& body, const std::string& time) override;
  void onSentMessageStatusUpdated(const std::string& from, const std::string& messageId, MessageStatus updateType,
                                  const std::optional<std::string>& time) override;
  void onReceivedMessageStatusUpdated(const std::string& toJid, const std::string& messageId,
                                      MessageStatus updateType, const std::string& fromJid) override;
  void onMessagesCleared(const std::optional<std::string>& toJid, const std::optional<std::string>& favourite,
                         const std::optional<std::string>& deleteType, const std::string& lastmessageId) override;
  void onMessagesClearedOrDeleted(const std::vector<std::string>& messageIds) override;
  void onMessagesDeletedforEveryone(const std::vector<std::string>& messageIds, const std::string& recalledBy,
                                    const std::string& chatJid) override;
  void onCalllogCleared(const std::optional<std::string>& toJid, bool deleteAll, const std::string& lastcalllogId,
                        const std::vector<std::string>& calllogIds) override;
  void setOrUpdateFavourite(const std::string& messageId, bool favourite, bool removeAllFavourite) override;
  void clearAllConversationForSyncedDevice() override;
  void clearAllCallLogs() override;

  // XMPPTypingStatusDelegate (inbound queue)
  void onChatTypingStatusChanged(const std::string& userJid, TypingStatus status) override;
  void onGroupChatTypingStatusChanged(const std::string& groupJid, const std::string& userJid,
                                      TypingStatus status) override;

  // XMPPLogoutDelegate, XMPPAdminBlockDelegate, XMPPArchiveDelegate
  void didReceiveLogout(bool isDeleteAccount) override;
  void didBlock(std::shared_ptr<AdminBlock> adminBlock) override;
  void updateArchiveUnArchiveChats(const std::string& toUser, bool archiveStatus) override;
  void updateArchivedSettings(bool archivedSettingsStatus) override;

 private:
  ChatManager& manager_;
};

}  // namespace quorvane
