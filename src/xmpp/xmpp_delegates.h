// The protocols through which the XMPP layer reports to the facades that implement them
// (ChatManager, ContactManager, GroupManager, WebLoginsManager, the core controller).
//
// Queues: XMPPConnectionDelegate, userCameOnline/userWentOffline and the logout after a rejected
// login are called on the main queue; everything that comes from an inbound message or IQ result is
// called on "xmppBackgroundQueue", in stanza arrival order. didReceiveLogout can therefore arrive on
// either queue. Implementations that reach the host hop to the main queue themselves.
//
// XMPPConnectionManager holds the nine stream delegates weakly (a call is skipped when the
// implementer is gone; the caller's other steps still happen). QorXmppController holds its
// delegate strongly.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "quorvane/message_enums.h"

namespace quorvane {

// Records of the contacts and groups areas; the layer passes them by shared pointer.
struct ProfileDetails;
struct GroupModel;
struct ParticipantDetails;
struct GroupParticipantDetail;
struct AdminBlock;

class XMPPConnectionDelegate {
 public:
  virtual ~XMPPConnectionDelegate() = default;
  virtual void xmppDidConnected() = 0;
  virtual void xmppDidAuthorized() = 0;
  virtual void xmppDidNotAuthorized() = 0;
  virtual void xmppDidDisconnected() = 0;
  virtual void xmmpDidReconnecting() = 0;
  // An attempt to connect failed for a reason that is not a lost network (the server refused the
  // connection, its certificate was refused, it ended the stream with an error); `reason` says
  // which. The next attempts back off (XMPPConnectionManager::kRefusalBackoffFirst).
  virtual void xmppDidFailToConnect(const std::string& /*reason*/) {}
};

class XMPPMessageDelegate {
 public:
  virtual ~XMPPMessageDelegate() = default;
  virtual std::string didReciveSingleChatCorbonMessage(const std::string& messageId, const std::string& from,
                                                       const std::string& to, const std::string& body,
                                                       const std::string& time) = 0;
  virtual std::string didReceivedSingleChatMessage(const std::string& messageId, const std::string& from,
                                                   const std::string& body, const std::string& time,
                                                   const std::string& groupJid) = 0;
  virtual void didReceiveGroupChatMessage(const std::string& messageId, const std::string& from,
                                          const std::string& groupJid, const std::string& body,
                                          const std::string& time) = 0;
  virtual void onSentMessageStatusUpdated(const std::string& from, const std::string& messageId,
                                          MessageStatus updateType, const std::optional<std::string>& time) = 0;
  virtual void onReceivedMessageStatusUpdated(const std::string& toJid, const std::string& messageId,
                                              MessageStatus updateType, const std::string& fromJid) = 0;
  virtual void onMessagesCleared(const std::optional<std::string>& toJid, const std::optional<std::string>& favourite,
                                 const std::optional<std::string>& deleteType, const std::string& lastmessageId) = 0;
  virtual void onMessagesClearedOrDeleted(const std::vector<std::string>& messageIds) = 0;
  // Messages recalled. `recalledBy`: the bare JID that asked ("" when the server told us, which is
  // trusted); `chatJid`: the chat it came in. A recall by anyone but the server or the user's own
  // account may delete only messages that `recalledBy` sent in `chatJid`.
  virtual void onMessagesDeletedforEveryone(const std::vector<std::string>& messageIds, const std::string& recalledBy,
                                            const std::string& chatJid) = 0;
  virtual void onCalllogCleared(const std::optional<std::string>& toJid, bool deleteAll,
                                const std::string& lastcalllogId, const std::vector<std::string>& calllogIds) = 0;
  virtual void setOrUpdateFavourite(const std::string& messageId, bool favourite, bool removeAllFavourite) = 0;
  virtual void clearAllConversationForSyncedDevice() = 0;
  virtual void clearAllCallLogs() = 0;
};

class XMPPProfileDelegate {
 public:
  virtual ~XMPPProfileDelegate() = default;
  virtual void userCameOnline(const std::string& for_) = 0;
  virtual void userWentOffline(const std::string& for_) = 0;
  virtual void userProfileFetched(const std::string& for_, std::shared_ptr<ProfileDetails> profileDetails) = 0;
  virtual void usersProfilesFetched() = 0;
  virtual void blockedThisUser(const std::string& jid) = 0;
  virtual void unblockedThisUser(const std::string& jid) = 0;
  virtual void userUpdatedTheirProfile(const std::string& for_, std::shared_ptr<ProfileDetails> profileDetails) = 0;
  virtual void userBlockedMe(const std::string& jid) = 0;
  virtual void userUnBlockedMe(const std::string& jid) = 0;
  virtual void usersIBlockedListFetched(const std::vector<std::string>& jidList) = 0;
  virtual void usersBlockedMeListFetched(const std::vector<std::string>& jidList) = 0;
  virtual void hideUserLastSeen() = 0;
  virtual void getUserLastSeen() = 0;
  virtual void userDeletedTheirAccount(const std::string& jid) = 0;
  virtual void userRegisterUpdate(const std::string& jid) = 0;
};

class XMPPTypingStatusDelegate {
 public:
  virtual ~XMPPTypingStatusDelegate() = default;
  virtual void onChatTypingStatusChanged(const std::string& userJid, TypingStatus status) = 0;
  virtual void onGroupChatTypingStatusChanged(const std::string& groupJid, const std::string& userJid,
                                              TypingStatus status) = 0;
};

class XMPPGroupDelegate {
 public:
  virtual ~XMPPGroupDelegate() = default;
  virtual void didReceiveUseraddedMessage(std::shared_ptr<ProfileDetails> participantProfile,
                                          std::shared_ptr<ProfileDetails> publisherProfile,
                                          std::shared_ptr<GroupParticipantDetail> groupMemberDetail, bool isFromPush,
                                          bool groupCreated) = 0;
  virtual void didAddParticipantSuccessMessage(const std::string& addParticipantmessage) = 0;
  virtual void didAdminRemoveParticipant(const std::string& message) = 0;
  virtual void didAdminRemoveParticipantReceiveMessage(std::shared_ptr<ParticipantDetails> removedParticipant) = 0;
  virtual void didGroupUserProfileFetch(const std::string& for_, std::shared_ptr<GroupModel> groupInfoDetails) = 0;
  virtual void didGroupProfileFetch(const std::string& groupJid) = 0;
  virtual void didGroupInfoProfileUpdated(const std::string& message) = 0;
  virtual void didMakeAdmin(const std::string& message) = 0;
  virtual void didGroupInfoUpdatedMessage(std::shared_ptr<ParticipantDetails> groupDetail) = 0;
  virtual void didMakeAdminMessage(std::shared_ptr<ParticipantDetails> participantDetail) = 0;
  virtual void didExitFromGroup(const std::string& message) = 0;
  virtual void didDeleteFromGroup(const std::string& message) = 0;
  virtual void didReceiveGroupDeleteMessage(const std::string& groupJid, const std::string& messageFrom) = 0;
  virtual void didGroupDeleteLocally(const std::string& groupJid) = 0;
  virtual void didReceiveParticipantMessage(const std::vector<std::shared_ptr<ProfileDetails>>& participantDetails,
                                            std::shared_ptr<GroupModel> groupDetails) = 0;
  virtual void didGetParticipant(const std::vector<std::shared_ptr<ProfileDetails>>& participantDetails,
                                 std::shared_ptr<GroupModel> groupDetails) = 0;
  virtual void didReceiveParticipantForGroupId(const std::string& groupJid) = 0;
  virtual void didGroupCreate(const std::string& message) = 0;
  virtual void didGetGroups(const std::vector<std::shared_ptr<ProfileDetails>>& groups, const std::string& message) = 0;
};

class XMPPWebLogoutDelegate {
 public:
  virtual ~XMPPWebLogoutDelegate() = default;
  virtual void didLogoutWeb(const std::string& socketId) = 0;
};

class XMPPLogoutDelegate {
 public:
  virtual ~XMPPLogoutDelegate() = default;
  virtual void didReceiveLogout(bool isDeleteAccount) = 0;
};

class XMPPArchiveDelegate {
 public:
  virtual ~XMPPArchiveDelegate() = default;
  virtual void updateArchiveUnArchiveChats(const std::string& toUser, bool archiveStatus) = 0;
  virtual void updateArchivedSettings(bool archivedSettingsStatus) = 0;
};

class XMPPAdminBlockDelegate {
 public:
  virtual ~XMPPAdminBlockDelegate() = default;
  virtual void didBlock(std::shared_ptr<AdminBlock> adminBlock) = 0;
};

// Push payloads: text keys to values of any JSON type, carried as a JSON object text.
class QorXmppControllerDelegate {
 public:
  virtual ~QorXmppControllerDelegate() = default;
  // `payload`: the push payload as JSON object text (absent when the push had none).
  virtual void processPushMessage(
      const std::optional<std::string>& payload,
      std::function<void(std::string, std::string, std::string, std::string)> completionHandler) = 0;
  virtual std::string processGroupPushMessage(const std::optional<std::string>& payload) = 0;
  virtual std::string processAdminBlockPushMessage(const std::string& userJid, const std::string& blockStatus) = 0;
  // A message-recall push: `senderJid` is the bare JID of the user who recalled (as the push names
  // it), `chatJid` the chat it names ("" for the one-to-one chat with the sender). Only messages
  // that sender sent in that chat are recalled.
  virtual std::tuple<std::string, std::string, std::string> processDeleteMessagePushMessage(
      const std::vector<std::string>& messageIds, const std::string& senderJid, const std::string& chatJid) = 0;
};

}  // namespace quorvane
