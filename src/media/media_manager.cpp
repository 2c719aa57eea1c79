/*
 * Runs queued media uploads one at a time and passes downloads, token refreshes and cancellations
 * on to other shared objects. uploadFile queues a message, takeNextLocked claims the front entry,
 * start hands it to the uploader, and finishUpload or processNextUpload removes it and claims the
 * next. The queue, the running upload and the recorded requests share mediaStateMutex, which is
 * released before an upload starts. Each start carries a serial number, by which late callbacks
 * can tell whether their upload is still the running one.
 */
#include "quorvane/media_manager.h"

#include <algorithm>
#include <mutex>

#include "account/request_manager.h"
#include "media/media_session.h"
#include "media/qor_downloader.h"
#include "media/qor_uploader.h"

namespace quorvane {

using media::mediaLog;
using media::mediaStateMutex;

MediaManager& MediaManager::shared() {
  // The upload callbacks capture a plain `this`, so the object has to outlive any of them; it is
  // not destroyed at exit.
  static MediaManager* manager = new MediaManager;  // lives for the process
  return *manager;
}

std::shared_ptr<QorMediaDelegate> MediaManager::qorMediaDelegate() const {
  std::lock_guard lock(mediaStateMutex());
  return delegate_;
}

void MediaManager::setQorMediaDelegate(std::shared_ptr<QorMediaDelegate> delegate) {
  std::shared_ptr<QorMediaDelegate> previous;
  {
    std::lock_guard lock(mediaStateMutex());
    previous = std::exchange(delegate_, std::move(delegate));
  }
  // `previous` goes away here, outside the lock (its destructor may call back).
}

void MediaManager::uploadFile(const ChatMessage& message) {
  mediaLog("#queue uploadFile " + message.messageId);
  // Queued before the running check, so a message that arrives during an upload simply waits for
  // finishUpload to reach it.
  validateAndAppendMedia(message);
  std::shared_ptr<ChatMessage> toStart;
  std::uint64_t serial = 0;
  {
    std::lock_guard lock(mediaStateMutex());
    if (currentlyUploadingMedia_) return;
    // This takes the front of the queue, which may be an older message than the one just passed
    // in. The serial is copied under the same lock because another thread may change it
    // afterwards.
    toStart = takeNextLocked();
    serial = currentSerial_;
  }
  if (toStart) {
    mediaLog("#queue uploadFile inside if " + toStart->messageId);
    start(toStart, serial);
  }
}

void MediaManager::validateAndAppendMedia(const ChatMessage& message) {
  std::lock_guard lock(mediaStateMutex());
  // A claimed entry stays in the queue while it uploads, so asking again for the running message
  // is dropped as well. The first copy is kept, and a later one with the same id does not replace
  // it.
  const bool queued = std::any_of(mediaToBeUploaded_.begin(), mediaToBeUploaded_.end(),
                                  [&](const auto& m) { return m->messageId == message.messageId; });
  if (queued) {
    mediaLog("#queue validateAndAppendMedia inside else " + message.messageId);
    return;
  }
  mediaToBeUploaded_.push_back(std::make_shared<ChatMessage>(message));
  mediaLog("#queue validateAndAppendMedia inside if " + message.messageId);
}

// Call with mediaStateMutex held. The front entry is claimed but not removed; it leaves the queue
// when its upload ends or is cancelled. Null means that an upload is running or nothing waits.
std::shared_ptr<ChatMessage> MediaManager::takeNextLocked() {
  if (currentlyUploadingMedia_ || mediaToBeUploaded_.empty()) return nullptr;
  currentlyUploadingMedia_ = mediaToBeUploaded_.front();
  currentSerial_ = ++nextSerial_;
  return currentlyUploadingMedia_;
}

// Starts at once, past the queue, and takes the running place even when it is occupied. The
// earlier upload is not stopped: if it had serial 3 and this one gets 4, the end of 3 no longer
// matches and leaves 4 in place.
void MediaManager::upload(const ChatMessage& message) {
  auto shared = std::make_shared<ChatMessage>(message);
  std::uint64_t serial = 0;
  {
    std::lock_guard lock(mediaStateMutex());
    currentlyUploadingMedia_ = shared;
    currentSerial_ = serial = ++nextSerial_;
  }
  start(shared, serial);
}

// Callers release mediaStateMutex first, because both callbacks below lock it themselves.
void MediaManager::start(const std::shared_ptr<ChatMessage>& message, std::uint64_t serial) {
  const std::string caption = message->mediaChatMessage ? message->mediaChatMessage->mediaCaptionText : "";
  mediaLog("#queue upload start " + message->messageId + " " + caption);
  const std::string id = message->messageId;
  media::QorUploader::shared().upload(
      message,
      [this, id, serial](net::HttpHandle handle) {
        std::lock_guard lock(mediaStateMutex());
        // Only the running upload records its request (an ended or replaced one does not).
        if (!currentlyUploadingMedia_ || currentSerial_ != serial) return;
        requestDictionary_[id] = {handle, serial};
        mediaLog("#queue upload requestBlock " + id);
      },
      [this, message, serial](bool) { finishUpload(message, serial); });
}

// The uploader's success flag is not passed on, so a failed upload leaves the queue and makes room
// just as a successful one does.
void MediaManager::finishUpload(const std::shared_ptr<ChatMessage>& message, std::uint64_t serial) {
  const std::string& messageId = message->messageId;
  std::shared_ptr<ChatMessage> toStart;
  std::uint64_t next = 0;
  {
    std::lock_guard lock(mediaStateMutex());
    mediaLog("#queue upload completionBlock pending " + std::to_string(mediaToBeUploaded_.size()));
    auto it = requestDictionary_.find(messageId);
    // The same message may have been started again: if "m1" ran as 5 and then as 6, the end of 5
    // must leave the request recorded under 6.
    if (it != requestDictionary_.end() && it->second.second == serial) requestDictionary_.erase(it);
    if (currentlyUploadingMedia_ && currentSerial_ == serial) {
      currentlyUploadingMedia_.reset();
      // Matched by id, not by pointer, because a message started through upload() is a separate
      // copy from a queue entry with the same id.
      std::erase_if(mediaToBeUploaded_, [&](const auto& m) { return m->messageId == messageId; });
    } else {
      // The end of an upload that is no longer the running one (cancelled, or replaced by
      // upload()): only its own queue entry goes; the running upload keeps its place.
      std::erase(mediaToBeUploaded_, message);
    }
    // Gives null while another upload is running, so a late ending cannot start a second one
    // beside it.
    toStart = takeNextLocked();
    next = currentSerial_;
    if (!currentlyUploadingMedia_) mediaLog("#queue processNextUpload Empty");
  }
  if (toStart) {
    mediaLog("#queue processNextUpload " + toStart->messageId);
    start(toStart, next);
  }
}

// Drops the message by id whatever its serial, unlike finishUpload. If another upload is still
// running, the message is just removed and nothing starts.
void MediaManager::processNextUpload(const std::string& messageId) {
  std::shared_ptr<ChatMessage> toStart;
  std::uint64_t next = 0;
  {
    std::lock_guard lock(mediaStateMutex());
    requestDictionary_.erase(messageId);
    std::erase_if(mediaToBeUploaded_, [&](const auto& m) { return m->messageId == messageId; });
    toStart = takeNextLocked();
    next = currentSerial_;
    if (!toStart && mediaToBeUploaded_.empty()) mediaLog("#queue processNextUpload Empty");
  }
  if (toStart) {
    mediaLog("#queue processNextUpload " + toStart->messageId);
    start(toStart, next);
  }
}

void MediaManager::cancelUploadTask(const ChatMessage& message, const std::function<void(bool)>& sendMessageListener) {
  // The uploader first, so the cancelled upload is marked before anything else can happen to it.
  bool hadRequest = false;
  // The lambda writes to a local variable by reference, so this relies on the uploader calling it
  // before returning.
  media::QorUploader::shared().cancelUploadTask(message, [&](bool had) { hadRequest = had; });
  std::optional<net::HttpHandle> recorded;
  {
    std::lock_guard lock(mediaStateMutex());
    auto it = requestDictionary_.find(message.messageId);
    if (it != requestDictionary_.end()) recorded = it->second.first;
    // Cancelling a message that only waits leaves the running upload alone. When the running one
    // is cancelled, its later completion finds its serial outdated or no upload running and takes
    // the other branch in finishUpload.
    if (currentlyUploadingMedia_ && currentlyUploadingMedia_->messageId == message.messageId) {
      currentlyUploadingMedia_.reset();
    }
  }
  // The handle was copied under the lock and is cancelled outside it, so a callback set off by
  // this can take the mutex.
  if (recorded) media::MediaSession::shared().cancel(*recorded);
  processNextUpload(message.messageId);
  if (sendMessageListener) sendMessageListener(hadRequest);
}

void MediaManager::downloadFile(const ChatMessage& message, std::function<void(bool)> completionHandler,
                                SendMessageListener sendMessageListener) {
  media::QorDownloader::shared().downloadMedia(
      message, [listener = std::move(sendMessageListener), completion = std::move(completionHandler)](
                   bool success, std::optional<QorError> error, std::optional<ChatMessage> stored) {
        // The listener goes first and takes over the error and the stored message; the completion
        // handler gets just the flag.
        if (listener) listener(success, std::move(error), std::move(stored));
        if (completion) completion(success);
      });
}

void MediaManager::refreshToken(QorCompletion completionHandler) {
  account::RequestManager::shared().refreshToken(std::move(completionHandler));
}

void MediaManager::cancelDownloadTask(const ChatMessage& message,
                                      const std::function<void(bool)>& sendMessageListener) {
  media::QorDownloader::shared().cancelDownloadTask(message, sendMessageListener);
}

// The queue and the recorded requests are not changed here; uploads leave them through
// finishUpload.
void MediaManager::cancelAllTask() { media::MediaSession::shared().cancelAll(); }

// Includes the running upload if it came from the queue; one started by upload() alone is not
// listed.
std::vector<std::string> MediaManager::queuedMessageIds() const {
  std::lock_guard lock(mediaStateMutex());
  std::vector<std::string> ids;
  for (const auto& m : mediaToBeUploaded_) ids.push_back(m->messageId);
  return ids;
}

std::optional<std::string> MediaManager::currentlyUploadingMessageId() const {
  std::lock_guard lock(mediaStateMutex());
  if (!currentlyUploadingMedia_) return std::nullopt;
  return currentlyUploadingMedia_->messageId;
}

// False for an upload that has started but whose request has not been recorded yet.
bool MediaManager::hasRecordedRequest(const std::string& messageId) const {
  std::lock_guard lock(mediaStateMutex());
  return requestDictionary_.count(messageId) > 0;
}

}  // namespace quorvane
