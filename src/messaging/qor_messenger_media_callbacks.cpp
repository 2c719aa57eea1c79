// QorMessenger as the media manager's delegate: the six transfer callbacks keep the record and the
// stored media row in step with a transfer, send a media message once its file is uploaded, keep a
// downloaded file (deciphered, copied into the albums) and tell the host on the main queue.
#include "quorvane/qor_messenger.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "database/offline_action_manager.h"
#include "core/safe_path.h"
#include "database/message_manager.h"
#include "database/qor_database_controller.h"
#include "messaging/media_record.h"
#include "messaging/message_pipeline.h"
#include "quorvane/any_value.h"
#include "quorvane/qor_encryption.h"
#include "quorvane/qor_helpers.h"
#include "quorvane/qor_image.h"
#include "quorvane/qor_log.h"
#include "quorvane/qor_utils_media.h"

namespace quorvane {

namespace {

namespace fs = std::filesystem;

// uploadWithError receives no code from its caller, so every upload failure is reported with this
// one. Download failures pass on the code they were given.
constexpr int kUploadErrorCode = 1000;

MessageManager& messages() { return QorDatabaseController::shared().messageManager(); }

// A percentage as the callbacks use it: not finite reads as 0, then clamped to 0..100.
float clampedPercent(float percent) {
  // This test must come before the clamp: NaN compares false with both bounds and would pass
  // through std::clamp, and casting it to an integer is undefined. So 130 gives 100 and -5 gives
  // 0, but infinity gives 0 and not 100.
  if (!std::isfinite(percent)) return 0;
  return std::clamp(percent, 0.0f, 100.0f);
}

// True tells the caller to stop. Without an id no stored row can be found and the host could not
// tell which message is meant.
bool dropWithoutId(const std::string& messageId, const char* callback) {
  if (!messageId.empty()) return false;
  QorLog::DLog(std::string("#media ") + callback + " without a message id: dropped");
  return true;
}

// The text "data"."fileToken" of an upload answer.
std::optional<std::string> fileTokenOf(const std::map<std::string, std::any>& response) {
  const auto data = response.find("data");
  if (data == response.end()) return std::nullopt;
  // The pointer form of any_cast returns null on another type where the reference form would
  // throw, so a malformed answer ends in nullopt. A response of {"data": {"fileToken": "abc"}}
  // gives "abc"; "data" holding plain text gives nothing.
  const auto* dict = std::any_cast<AnyDict>(&data->second);
  if (!dict) return std::nullopt;
  const auto token = dict->find("fileToken");
  if (token == dict->end()) return std::nullopt;
  const auto* text = std::any_cast<std::string>(&token->second);
  if (!text) return std::nullopt;
  return *text;
}

void postFailure(const std::string& error, const std::string& messageId, int code) {
  // The task may run after the caller has returned, so it owns copies of the texts. The delegate
  // is looked up when the task runs, so a host that has removed it by then is not called.
  executeOnMainThread([error, messageId, code] {
    if (auto delegate = QorMessenger::shared().messageEventsDelegate())
      delegate->onMediaStatusFailed(error, messageId, code);
  });
}

// A progress callback: the record's direction and whole percent, the row's exact percent, and the
// host's event with both.
void reportProgress(float percent, const ChatMessage& message, bool upload) {
  if (dropWithoutId(message.messageId, upload ? "uploadingProgress" : "downloadingProgress")) return;
  const float value = clampedPercent(percent);
  ChatMessage record = media_record::detached(message);
  if (auto& media = record.mediaChatMessage) {
    // Only the status of the running direction is changed; the other keeps its value.
    if (upload)
      media->mediaUploadStatus = MediaUploadStatus::uploading;
    else
      media->mediaDownloadStatus = MediaDownloadStatus::downloading;
    // The cast cuts off the fraction: at 42.7 the record holds 42, while the row and the host's
    // event get 42.7.
    media->mediaProgressStatus = static_cast<std::int64_t>(value);
  }
  QorLog::DLog(std::string(upload ? "QorMessenger percent ====> " : " downloadingProgress ") +
               std::to_string(static_cast<int>(value)));
  messages().updateMediaProgress(record.messageId, value);
  // The record is moved into the task, so its id must be used for the row update before this
  // point.
  executeOnMainThread([record = std::move(record), value] {
    if (auto delegate = QorMessenger::shared().messageEventsDelegate()) delegate->onMediaProgressChanged(record, value);
  });
}

// Sends the stored message's stanza as a text message is sent; a step that fails leaves it unsent.
void sendUploadedMessage(const std::string& messageId) {
  // Read afresh from the store, because the message must carry the file token that uploadSucceeded
  // saved just before. Calling this ahead of updateMediaUploaded would send it without the token.
  const auto stored = messages().getMessage(messageId);
  const auto detail = messages().getMessageDetail(messageId);
  if (!stored || !detail) return;
  // The message can be deleted while its file is still uploading.
  if (stored->isMessageDeleted) {
    QorLog::DLog("#media uploadSucceeded " + messageId + " was deleted: not sent");
    return;
  }
  const auto encoded = QorMessenger::encodeMessageDetail(*detail);
  if (!encoded) return;
  // If enciphering fails, nothing is sent; the encoded text is never used as the body in its
  // place.
  const auto body = MessagePipeline::encipher(*encoded, messageId);
  if (!body) return;
  // The status entry is made before the stanza goes out, so an answer to the stanza cannot come
  // ahead of it.
  MessagePipeline::insertMessageStatusForMessage(messageId, stored->chatUserJid, stored->messageChatType,
                                                 stored->messageSentTime);
  MessagePipeline::sendMessageStanza(stored->chatUserJid, messageId, stored->messageChatType, stored->messageType,
                                     *body);
}

void removeUploadActions(const std::string& messageId) {
  auto& queue = QorDatabaseController::shared().offlineManager();
  // sendMedia queues the message id as the action's content, so the id finds the action again.
  // Each match is deleted, which also covers a message queued more than once.
  for (const auto& action : queue.getOfflineActions(OfflineActionType::uploadImageVideo))
    if (action.offlineContent == messageId && action.actionId) queue.deleteOfflineAction(*action.actionId);
}

// Deciphers the downloaded file in place: the folder is the file's own, the name its last
// component (joined with safeJoin, so a sender's name never reaches another folder).
void decipherInPlace(const std::string& fileLocalPath, const std::string& key) {
  const fs::path file(fileLocalPath);
  // For "/a/b/c.jpg" the folder is "/a/b" and the name "c.jpg".
  const fs::path folder = file.parent_path();
  const std::string name = lastPathComponent(fileLocalPath);
  if (!safeJoin(folder, name)) {
    QorLog::DLog("#encDec downloadSucceeded refused file name " + name);
    return;
  }
  (void)QorEncryption::decryptFile(folder, name, key);
  QorLog::DLog("#encDec downloadSucceeded deciphered " + name);
}

}  // namespace

void QorMessenger::uploadingProgress(float percent, const ChatMessage& message) {
  reportProgress(percent, message, true);
}

void QorMessenger::downloadingProgress(float percent, const ChatMessage& message) {
  reportProgress(percent, message, false);
}

void QorMessenger::uploadSucceeded(const ChatMessage& message, const std::map<std::string, std::any>& response) {
  if (dropWithoutId(message.messageId, "uploadSucceeded")) return;
  const std::string& id = message.messageId;
  const auto token = fileTokenOf(response);
  // Without a token the message could not refer to its file, so the upload counts as failed. The
  // queued upload action stays, since only the success path removes it.
  if (!token) {
    QorLog::DLog("#media uploadSucceeded " + id + " without a file token: handled as an upload error");
    return uploadWithError("File token not available", id);
  }
  QorLog::DLog(" uploadSucceeded " + id);
  ChatMessage record = media_record::detached(message);
  record.messageStatus = MessageStatus::sent;
  if (record.mediaChatMessage) {
    record.mediaChatMessage->mediaUploadStatus = MediaUploadStatus::uploaded;
    record.mediaChatMessage->mediaProgressStatus = 100;
  }
  if (auto stored = messages().getMessage(id)) setGetChatMessage(*stored);
  // The token must be stored before the send below, which builds the stanza from the stored row.
  messages().updateMediaUploaded(id, *token);
  sendUploadedMessage(id);
  QorLog::DLog("#encDec uploadSucceeded " + id);  // the token itself is never logged
  // The file is on the server now, so the action goes whether or not the message was sent;
  // otherwise the replay after login would upload it again.
  removeUploadActions(id);
  media_record::postMediaStatusUpdated(record);
}

void QorMessenger::uploadWithError(const std::string& error, const std::string& messageId) {
  if (dropWithoutId(messageId, "uploadWithError")) return;
  QorLog::DLog(" uploadError " + messageId);
  // The flag is false for an upload error; downloadWithError works out its value from the stored
  // row.
  messages().resetMediaTransfer(messageId, false);
  postFailure(error, messageId, kUploadErrorCode);
}

void QorMessenger::downloadSucceeded(const ChatMessage& message, const std::string& fileLocalPath,
                                     const std::string& fileName) {
  if (dropWithoutId(message.messageId, "downloadSucceeded")) return;
  QorLog::DLog(" downloadSucceeded " + message.messageId);
  ChatMessage record = media_record::detached(message);
  auto media = record.mediaChatMessage;
  // Deciphering has to come before the album copies below, which read the same path. An empty key
  // means the file is used as it was downloaded.
  if (media && !media->mediaFileKey.empty()) decipherInPlace(fileLocalPath, media->mediaFileKey);
  if (media) {
    // A carbon of one's own message was sent from another device, so its upload has already taken
    // place there.
    if (record.isMessageSentByMe && record.isCarbonMessage) media->mediaUploadStatus = MediaUploadStatus::uploaded;
    media->mediaDownloadStatus = MediaDownloadStatus::downloaded;
    media->mediaProgressStatus = 100;
    media->mediaFileName = fileName;
  }
  if (record.messageType == MessageType::video) {
    // The album copy is an extra: its result is only logged and does not change the download's
    // outcome. The same holds for images.
    QorUtils::saveVideo(QorUtils::downloadedVideoAlbum, fileLocalPath, [](bool ok) {
      QorLog::DLog(std::string("#downloadSucceeded saveVideo Quorvane Videos ") + (ok ? "true" : "false"));
    });
  } else if (record.messageType == MessageType::image) {
    // If the file cannot be read as an image, only the album copy is skipped.
    if (auto image = QorImage::fromFile(fileLocalPath))
      QorUtils::saveImage(QorUtils::downloadImage, *image, fileName, [](bool ok) {
        QorLog::DLog(std::string("Sucess Save image ") + (ok ? "true" : "false"));
      });
  }
  // The lambda is mutable because it still edits its own copy of the record. The row is updated
  // before the delegate is called, so a host that reads the store from the event finds the local
  // path there.
  executeOnMainThread([record = std::move(record), fileLocalPath, fileName]() mutable {
    const std::string& id = record.messageId;
    messages().updateMediaDownloaded(id, fileName, fileLocalPath);
    if (auto& media = record.mediaChatMessage) {
      // A file that could be downloaded is on the server, so a status of not_available, or
      // uploading on an own message, is settled as uploaded. An own message marked failed keeps
      // that status. The record's mediaFileUrl goes where uploadSucceeded passes the token.
      if (media->mediaUploadStatus == MediaUploadStatus::not_available ||
          (media->mediaUploadStatus == MediaUploadStatus::uploading && record.isMessageSentByMe)) {
        messages().updateMediaUploaded(id, media->mediaFileUrl);
        media->mediaUploadStatus = MediaUploadStatus::uploaded;
      }
      media->mediaLocalStoragePath = fileLocalPath;
      media->mediaDownloadStatus = MediaDownloadStatus::downloaded;
    }
    if (auto delegate = QorMessenger::shared().messageEventsDelegate()) delegate->onMediaStatusUpdated(record);
  });
}

void QorMessenger::downloadWithError(const std::string& error, const std::string& messageId, int errorCode) {
  if (dropWithoutId(messageId, "downloadWithError")) return;
  QorLog::DLog(" downloadError " + messageId);
  // The callback brings only an id, so the upload status is read from the stored row. If it was
  // not_available, the reset is told to keep it.
  if (auto stored = QorMessenger::getMessageOfId(messageId)) {
    const bool keepNotAvailable = stored->mediaChatMessage &&
                                  stored->mediaChatMessage->mediaUploadStatus == MediaUploadStatus::not_available;
    messages().resetMediaTransfer(messageId, keepNotAvailable);
  }
  // The host hears of the failure even when no row was found for the id.
  postFailure(error, messageId, errorCode);
}

}  // namespace quorvane
