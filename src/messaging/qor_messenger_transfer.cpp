// QorMessenger: the host's transfer requests (download, upload, their retries, the token
// renewal), cancelling and resetting transfers, and the video compression.
#include "quorvane/qor_messenger.h"

#include <filesystem>

#include "account/request_manager.h"
#include "codec/video_export.h"
#include "database/message_manager.h"
#include "database/qor_database_controller.h"
#include "media/media_export_queue.h"
#include "messaging/local_file_url.h"
#include "messaging/media_record.h"
#include "messaging/media_transfer_port.h"
#include "platform/dispatch.h"
#include "quorvane/net_status.h"
#include "quorvane/qor_constants.h"
#include "quorvane/qor_log.h"

namespace quorvane {

namespace {

namespace fs = std::filesystem;

MessageManager& messages() { return QorDatabaseController::shared().messageManager(); }

// Offline: the no-network answer, and true.
bool answeredOffline(const SendMessageListener& listener) {
  if (NetStatus::shared().isConnected()) return false;
  // A null listener is tolerated: the request still counts as answered, so the caller stops
  // without starting a transfer.
  if (listener)
    listener(false, QorError::unexpected(QorConstants::ErrorMessage::internetNotAvailable, ErrorCode::NO_NETWORK),
             std::nullopt);
  return true;
}

// The delegate is called directly on the caller's thread, before the caller's next step; with no
// delegate set nothing happens. Callers therefore update the record they pass before they come
// here.
void notifyNow(const ChatMessage& message) {
  if (auto delegate = QorMessenger::shared().messageEventsDelegate()) delegate->onMediaStatusUpdated(message);
}

// A message the user sent from this device travels up; anything else down.
void cancelTransfer(const ChatMessage& message, bool upload, const SendMessageListener& listener) {
  // The answer holds its own detached record and a copy of the listener, so it does not depend on
  // the caller's message still existing when the port calls it. A refused cancel reaches the
  // listener as false with no error attached.
  auto answer = [listener, record = media_record::detached(message)](bool cancelled) {
    if (listener) listener(cancelled, std::nullopt, record);
  };
  const auto port = MediaTransferPort::current();
  if (upload)
    port->cancelUploadTask(message, answer);
  else
    port->cancelDownloadTask(message, answer);
}

// Only completed and cancelled map across by name; failed, and a value outside the enumerators,
// leave the switch and end as failed.
VideoExportSession::Status sessionStatus(VideoExportStatus status) {
  switch (status) {
    case VideoExportStatus::completed: return VideoExportSession::Status::completed;
    case VideoExportStatus::cancelled: return VideoExportSession::Status::cancelled;
    case VideoExportStatus::failed: break;
  }
  return VideoExportSession::Status::failed;
}

}  // namespace

// ---------------------------------------------------------------- requests

void QorMessenger::downloadMedia(const std::string& messageId, const SendMessageListener& sendMessageListener) {
  // The offline check comes first, so an empty id still gets the no-network answer while offline.
  // Online, an empty or unknown id returns without calling the listener.
  if (answeredOffline(sendMessageListener) || messageId.empty()) return;
  auto stored = messages().getMessage(messageId);
  if (!stored) return;
  markDownloading(*stored);
  MediaTransferPort::current()->downloadMedia(*stored, sendMessageListener);
}

// Takes the record by reference because it changes it in place: the caller hands the same record
// to the download afterwards. The early return skips only the write and the notification, and the
// caller still starts the download.
void QorMessenger::markDownloading(ChatMessage& stored) {
  const auto& media = stored.mediaChatMessage;
  if (media && (media->mediaDownloadStatus == MediaDownloadStatus::downloading ||
                media->mediaUploadStatus == MediaUploadStatus::not_available))
    return;
  messages().updateMediaStatus(stored.messageId, toRaw(MediaUploadStatus::not_uploaded),
                               toRaw(MediaDownloadStatus::downloading));
  // Set before the notification, so the delegate sees the record as downloading. The assignment
  // through a const reference works because the media part is held by pointer.
  if (media) media->mediaDownloadStatus = MediaDownloadStatus::downloading;
  notifyNow(stored);
}

void QorMessenger::downloadMediaRetry(const ChatMessage& message, const SendMessageListener& sendMessageListener) {
  if (answeredOffline(sendMessageListener)) return;
  // Unlike a first download, a retry writes the status whatever it was before, does not notify the
  // delegate, and passes on the host's record instead of reading the stored one.
  messages().updateMediaStatus(message.messageId, toRaw(MediaUploadStatus::not_uploaded),
                               toRaw(MediaDownloadStatus::downloading));
  MediaTransferPort::current()->downloadMedia(message, sendMessageListener);
}

void QorMessenger::uploadMedia(const std::string& messageId, const SendMessageListener& sendMessageListener) {
  if (answeredOffline(sendMessageListener) || messageId.empty()) return;
  auto stored = messages().getMessage(messageId);
  if (!stored) return;
  const auto& media = stored->mediaChatMessage;
  // A message already marked uploading is neither rewritten nor announced again, but its upload is
  // still requested below.
  if (!media || media->mediaUploadStatus != MediaUploadStatus::uploading) {
    messages().updateMediaStatus(messageId, toRaw(MediaUploadStatus::uploading), 0);
    if (media) media->mediaUploadStatus = MediaUploadStatus::uploading;
    notifyNow(*stored);
  }
  // The port's upload call takes no listener, so in this method the listener hears only the
  // offline answer.
  MediaTransferPort::current()->uploadFile(*stored);
}

void QorMessenger::uploadMediaRetry(const ChatMessage& message, const SendMessageListener& sendMessageListener) {
  if (answeredOffline(sendMessageListener)) return;
  MediaTransferPort::current()->uploadFile(message);
}

void QorMessenger::refreshToken(QorCompletion completionHandler) {
  account::RequestManager::shared().refreshToken(std::move(completionHandler));
}

// ---------------------------------------------------------------- cancel and reset

void QorMessenger::cancelMediaUploadOrDownload(const ChatMessage& message,
                                               const SendMessageListener& sendMessageListener) {
  const auto stored = messages().getMessage(message.messageId);
  if (!stored || !stored->mediaChatMessage) return;
  // The row is reset before the port is asked, so it stays reset even when the port answers that
  // nothing was cancelled.
  messages().resetMediaTransfer(message.messageId, false);
  // The direction mixes two sources: who sent it comes from the stored row, the carbon flag from
  // the host's record. A carbon of the user's own message gives true && false, so its download is
  // cancelled.
  cancelTransfer(message, stored->isMessageSentByMe && !message.isCarbonMessage, sendMessageListener);
}

void QorMessenger::cancelMediaUploadOrDownload(const std::string& messageId,
                                               const SendMessageListener& sendMessageListener) {
  const auto stored = messages().getMessage(messageId);
  if (!stored || !stored->mediaChatMessage) return;
  // The flag is taken from the record read before the reset, as the reset may change the statuses
  // it depends on.
  messages().resetMediaTransfer(messageId,
                                stored->mediaChatMessage->mediaUploadStatus == MediaUploadStatus::not_available);
  cancelTransfer(*stored, stored->isMessageSentByMe && !stored->isCarbonMessage, sendMessageListener);
  // Read again so that the delegate gets the row as the reset left it; if the row is gone, nobody
  // is notified.
  if (const auto after = messages().getMessage(messageId)) notifyNow(*after);
}

void QorMessenger::resetFailedMediaMessages(const std::string& chatUserJid) {
  QorLog::DLog("resetFailedMediaMessages A " + chatUserJid);
  const auto port = MediaTransferPort::current();
  for (const auto& message : messages().getMediaMessagesOf(chatUserJid)) {
    const auto& media = message.mediaChatMessage;
    if (!media) continue;
    QorLog::DLog("resetFailedMediaMessages " + std::string(message.isMessageSentByMe ? "true " : "false ") +
                 description(media->mediaUploadStatus) + " " + description(media->mediaDownloadStatus) + " " +
                 std::to_string(media->mediaProgressStatus));
    // Full progress exempts a message in both directions, whatever its status says.
    const bool finished = media->mediaProgressStatus == 100;
    if (message.isMessageSentByMe) {
      if (finished || media->mediaUploadStatus == MediaUploadStatus::uploaded ||
          media->mediaUploadStatus == MediaUploadStatus::not_available)
        continue;
      port->cancelUploadTask(message, [](bool ok) {
        QorLog::DLog(std::string("resetFailedMediaMessages cancelUploadTask ") + (ok ? "true" : "false"));
      });
    } else {
      // A received message still downloading is left alone: at progress 40 it is skipped, while a
      // sent one uploading at 40 is cancelled above.
      if (finished || media->mediaDownloadStatus == MediaDownloadStatus::downloading ||
          media->mediaDownloadStatus == MediaDownloadStatus::downloaded ||
          media->mediaDownloadStatus == MediaDownloadStatus::not_available)
        continue;
      port->cancelDownloadTask(message, [](bool ok) {
        QorLog::DLog(std::string("resetFailedMediaMessages cancelDownloadTask ") + (ok ? "true" : "false"));
      });
    }
  }
}

// ---------------------------------------------------------------- video compression

void QorMessenger::compressVideo(const std::string& inputURL, const std::string& outputURL,
                                 const std::function<void(std::optional<VideoExportSession>)>& handler) {
  if (!handler) return;
  const auto input = local_file_url::pathOf(inputURL);
  const auto output = local_file_url::pathOf(outputURL);
  std::error_code ec;
  // With the error code a failed file check yields false instead of throwing. These refusals reach
  // the handler at once on the caller's thread as nothing, whereas a failed export arrives later
  // as a session with status failed.
  if (!input || !output || !fs::is_regular_file(*input, ec)) return handler(std::nullopt);
  // The block runs after this call may have returned, so it owns copies of the paths and the
  // handler. The queue is serial: exports run one after another.
  platform::DispatchQueue::serial(kMediaExportQueue).async([input = fs::path(*input), output = fs::path(*output),
                                                            handler] {
    const auto result = exportVideo(input, output, exportPresetFor(MediaQuality::medium));
    VideoExportSession session;
    session.status = sessionStatus(result.status);
    session.error = result.error;
    if (result.outputPath) session.outputPath = result.outputPath->string();
    // Runs on the export queue, so a slow handler delays the next export.
    handler(session);
  });
}

}  // namespace quorvane
