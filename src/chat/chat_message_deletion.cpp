// ChatManager: deleting messages for the user and for everyone, and removing their media from the
// device and the photo albums.
#include <filesystem>

#include "account/qor_network_controller.h"
#include "chat/chat_log.h"
#include "chat/chat_operation_support.h"
#include "core/no_internet.h"
#include "core/text_split.h"
#include "quorvane/chat_manager.h"
#include "quorvane/qor_constants.h"
#include "quorvane/qor_defaults.h"
#include "quorvane/qor_utils_files.h"
#include "quorvane/qor_utils_media.h"

namespace quorvane {

using namespace chatops;

namespace {

// How the two deletions differ.
struct Deletion {
  bool forEveryone;
  OfflineActionType queuedKind;
  const char* restStatus;
  const char* offlineSuccessText;
};

constexpr Deletion kForMe{false, OfflineActionType::deleteMessage, "deleteForMe",
                          QorConstants::SuccessMessage::deleteMessage};
constexpr Deletion kForEveryone{true, OfflineActionType::deleteMessageEveryone, "deleteForEveryone",
                                QorConstants::SuccessMessage::deleteMessageForEveryone};

// The XMPP side of a deletion. For everyone: one recall per id, in list order (the recall names a
// single message), as an IQ of the group service for a group, else as a message to the peer. A
// request the stream takes away with it (an IQ: a message has no answer to lose) is queued as the
// offline deletion is, for the next login. A replay of a queued action (its id given) sends the
// same ids each time: the deletion's IQ under the action's id, each recall under the id of the
// message it recalls; its action stays queued until the server has taken it, so nothing new is
// queued for it.
void tellServer(const Deletion& kind, const std::string& toJid, const std::vector<std::string>& ids,
                ChatType chatType, const std::string& replayedAction = "") {
  auto& stream = xmpp();
  auto queueWhenLost = [&kind, toJid, chatType](std::vector<std::string> lostIds) {
    return [&kind, toJid, chatType, lostIds = std::move(lostIds)](bool, std::optional<QorError> error, ResultDict) {
      if (noServerAnswer(error))
        offlineQueue().queueNewAction(kind.queuedKind, toJid, chatType, false, false, joinText(lostIds, ","));
    };
  };
  if (!kind.forEveryone) {
    auto iq = iqs().deleteMessagesIQ(toJid, ids, chatType);
    if (replayedAction.empty()) {
      stream.sendIQ(std::move(iq), queueWhenLost(ids));
    } else {
      IQManager::setReplayId(iq, replayedAction);
      stream.sendIQ(std::move(iq));
    }
    return;
  }
  for (const auto& id : ids) {
    auto recall = iqs().deleteForEveryoneIQ(toJid, {id}, chatType);
    if (!replayedAction.empty()) IQManager::setReplayId(recall, id);
    if (chatType != ChatType::groupChat) stream.sendMessageToXMPPServer(recall);
    else if (replayedAction.empty()) stream.sendIQ(std::move(recall), queueWhenLost({id}));
    else stream.sendIQ(std::move(recall));
  }
}

// The local part both paths run: the flags, the gallery copies, the recent chat.
void changeDevice(const Deletion& kind, const std::string& toJid, const std::vector<std::string>& ids,
                  bool isRevokeMediaAccess) {
  if (kind.forEveryone) messages().markMessagesRecalled(ids);
  else messages().markMessagesDeleted(ids);
  ChatManager::deleteMediaFromGallery(ids, isRevokeMediaAccess);
  messages().updateRecentAfterDelete(toJid);
}

void deleteMessages(const Deletion& kind, const std::string& toJid, const std::vector<std::string>& ids,
                    ChatType chatType, bool isRevokeMediaAccess, const QorCompletion& completionHandler) {
  if (streamUsable()) {
    changeDevice(kind, toJid, ids, isRevokeMediaAccess);
    if (completionHandler) completionHandler(true, std::nullopt, ResultDict());
    tellServer(kind, toJid, ids, chatType);
    if (sharedIsConnected()) {
      account::QorNetworkController::shared().deleteMediaFiles(messages().getMediaFileNames(ids), kind.restStatus);
    }
    if (!QorDefaults::isArchivedChatEnabled()) ChatManager::updateChatsArchiveStatus({toJid}, false);
    return;
  }
  ResultDict data;
  handleNoInternet(false, data, completionHandler);
  changeDevice(kind, toJid, ids, isRevokeMediaAccess);
  offlineQueue().queueNewAction(kind.queuedKind, toJid, chatType, false, false, joinText(ids, ","));
  data.addMessage(kind.offlineSuccessText);
  // Unarchives only while the stream is usable: nothing here, unless it came back meanwhile.
  if (!QorDefaults::isArchivedChatEnabled()) ChatManager::updateChatsArchiveStatus({toJid}, false);
  if (completionHandler) completionHandler(true, std::nullopt, data);
}

}  // namespace

void chatops::replayMessageDeletion(bool forEveryone, const std::string& actionId, const std::string& toJid,
                                    const std::vector<std::string>& ids) {
  if (!streamUsable()) return;  // stays queued
  const Deletion& kind = forEveryone ? kForEveryone : kForMe;
  const ChatType chatType = chatTypeOfQueuedJid(toJid);
  changeDevice(kind, toJid, ids, false);
  tellServer(kind, toJid, ids, chatType, actionId);
  // Removed once the server has taken the deletion, never when it is only handed to the stream: a
  // host killed before that sends it again (same ids) at its next login.
  xmpp().whenServerHasTaken([actionId](bool taken) {
    if (taken) offlineQueue().deleteOfflineAction(actionId);
  });
  if (sharedIsConnected()) {
    account::QorNetworkController::shared().deleteMediaFiles(messages().getMediaFileNames(ids), kind.restStatus);
  }
  if (!QorDefaults::isArchivedChatEnabled()) ChatManager::updateChatsArchiveStatus({toJid}, false);
}

void ChatManager::deleteMessagesForMe(const std::string& toJid, const std::vector<std::string>& messageIdList,
                                      ChatType deleteChatType, bool isRevokeMediaAccess,
                                      QorCompletion completionHandler) {
  deleteMessages(kForMe, toJid, messageIdList, deleteChatType, isRevokeMediaAccess, completionHandler);
}

void ChatManager::deleteMessagesForEveryone(const std::string& toJid, const std::vector<std::string>& messageIdList,
                                            ChatType deleteChatType, bool isRevokeMediaAccess,
                                            QorCompletion completionHandler) {
  deleteMessages(kForEveryone, toJid, messageIdList, deleteChatType, isRevokeMediaAccess, completionHandler);
}

void ChatManager::deleteMediaFromDevice(const std::vector<std::string>& mesasgeIds, bool isRevokeMediaAccess) {
  deleteMediaFromGallery(mesasgeIds, isRevokeMediaAccess);
}

void ChatManager::deleteMediaFromGallery(const std::vector<std::string>& messageIds, bool isRevokeMediaAccess) {
  if (!QorDefaults::deleteMediaFromDevice() || !isRevokeMediaAccess) return;
  for (const auto& message : messages().getMessages(messageIds)) {
    const auto& media = message.mediaChatMessage;
    if (!media || (message.messageType != MessageType::image && message.messageType != MessageType::video)) continue;
    // Only a regular file inside the library's media folders is removed.
    QorUtils::deleteInDirectory(media->mediaLocalStoragePath);
    const std::string name = std::filesystem::path(media->mediaLocalStoragePath).filename().string();
    if (name.empty()) continue;
    const char* album = message.isMessageSentByMe                     ? QorUtils::uploadedImageVideoAlbum
                        : message.messageType == MessageType::video ? QorUtils::downloadedVideoAlbum
                                                                     : QorUtils::downloadImage;
    QorUtils::deleteDownloadedImageFromAlbum(album, name, [album, name](bool removed) {
      if (!removed) chatLog("gallery copy " + name + " could not be removed from " + album);
    });
  }
}

}  // namespace quorvane
