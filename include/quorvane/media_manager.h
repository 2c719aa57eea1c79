// MediaManager: media transfer for the messaging engine and the host. Uploads of media messages
// wait in one queue and run one at a time (the next starts when the previous one has ended);
// downloads and their cancellation go to the downloader; the media delegate hears of every
// transfer's progress and outcome on the main queue.
//
// - The queue holds a message id at most once and compares messages by id only. The head starts
//   only when no upload runs; the late end of a cancelled upload does not move the queue.
// - upload() starts a message at once, whatever the queue holds (the replay of offline actions).
// - Every upload that starts ends exactly once: uploadSucceeded or uploadWithError reaches the
//   delegate ("File not available" when the upload cannot be formed: no media part, no readable
//   file, an undecodable path), except when a token refresh fails (the upload then just ends).
// - The queue, the request records and the delegate are guarded by one mutex; every operation
//   returns at once and may be called from any thread; delegate calls and download listeners run
//   on the main queue.
// - Nothing of the queue is stored: after a restart it is empty.
// The code is in src/media/ (media_manager.cpp, qor_uploader.*, qor_downloader.*).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quorvane/chat_message.h"
#include "quorvane/media_delegate.h"
#include "quorvane/qor_messenger.h"
#include "quorvane/result.h"

namespace quorvane {

class MediaManager {
 public:
  // The one instance (lives for the process).
  static MediaManager& shared();

  MediaManager(const MediaManager&) = delete;
  MediaManager& operator=(const MediaManager&) = delete;

  // Held strongly; none by default (nothing is reported without one).
  std::shared_ptr<QorMediaDelegate> qorMediaDelegate() const;
  void setQorMediaDelegate(std::shared_ptr<QorMediaDelegate> delegate);

  // Queues the message (unless its id is queued) and starts it at once when no upload runs.
  void uploadFile(const ChatMessage& message);
  // Cancels the message's upload, takes it out of the queue and moves the queue on; the listener
  // gets true when the uploader had a request recorded for it, before this returns.
  void cancelUploadTask(const ChatMessage& message, const std::function<void(bool)>& sendMessageListener);
  // Downloads the message's media (QorDownloader). The listener gets the outcome once, on the
  // main queue, and then the completion handler once with the same success flag.
  void downloadFile(const ChatMessage& message, std::function<void(bool)> completionHandler,
                    SendMessageListener sendMessageListener);
  // The REST client's token refresh, its completion passed through unchanged.
  void refreshToken(QorCompletion completionHandler);
  // Cancels the message's download; the listener gets true when a request was recorded.
  void cancelDownloadTask(const ChatMessage& message, const std::function<void(bool)>& sendMessageListener);
  // Cancels every running media transfer; each ends through its own failure path.
  void cancelAllTask();

  // Forgets the message's request, takes it out of the queue and starts the head when no upload
  // runs.
  void processNextUpload(const std::string& messageId);
  // Appends the message unless one with its id is queued.
  void validateAndAppendMedia(const ChatMessage& message);
  // Starts this message's upload now (it becomes the running upload).
  void upload(const ChatMessage& message);

  // The queued message ids, in order; the id of the running upload (none when idle); whether a
  // request is recorded for the id.
  std::vector<std::string> queuedMessageIds() const;
  std::optional<std::string> currentlyUploadingMessageId() const;
  bool hasRecordedRequest(const std::string& messageId) const;

 private:
  MediaManager() = default;
  void finishUpload(const std::shared_ptr<ChatMessage>& message, std::uint64_t serial);
  // Under the state mutex: the message to start next, or none.
  std::shared_ptr<ChatMessage> takeNextLocked();
  void start(const std::shared_ptr<ChatMessage>& message, std::uint64_t serial);

  // All guarded by the media state mutex.
  std::shared_ptr<QorMediaDelegate> delegate_;
  std::vector<std::shared_ptr<ChatMessage>> mediaToBeUploaded_;
  std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> requestDictionary_;  // id → (request, serial)
  std::shared_ptr<ChatMessage> currentlyUploadingMedia_;
  std::uint64_t currentSerial_ = 0;
  std::uint64_t nextSerial_ = 0;
};

}  // namespace quorvane
