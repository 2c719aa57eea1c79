// MediaTransferPort: the messaging engine's one way to the media transfer subsystem (the upload
// queue of MediaManager, the shared QorDownloader) and to the send side's network test
// (Connectivity::isConnectedToInternet). The default port forwards to those; a test installs its
// own to see what the engine hands over without a server, or to choose the network answer.
//
// current() may be called from any thread; the port it answers stays alive for the caller.
#pragma once

#include <functional>
#include <memory>

#include "quorvane/chat_message.h"
#include "quorvane/qor_messenger.h"

namespace quorvane {

class MediaTransferPort {
 public:
  virtual ~MediaTransferPort() = default;

  // MediaManager::shared().uploadFile: queued unless its id is queued, started when idle.
  virtual void uploadFile(const ChatMessage& message);
  // MediaManager::shared().cancelUploadTask (the queue moves on).
  virtual void cancelUploadTask(const ChatMessage& message, const std::function<void(bool)>& listener);
  // QorDownloader::shared().downloadMedia; the listener gets the outcome once.
  virtual void downloadMedia(const ChatMessage& message, SendMessageListener listener);
  // QorDownloader::shared().cancelDownloadTask.
  virtual void cancelDownloadTask(const ChatMessage& message, const std::function<void(bool)>& listener);
  // Connectivity::isConnectedToInternet().
  virtual bool isConnectedToInternet();

  // The installed port (the default one unless a test installed another).
  static std::shared_ptr<MediaTransferPort> current();
  // Installs `port` (none: the default one again).
  static void setForTesting(std::shared_ptr<MediaTransferPort> port);
};

}  // namespace quorvane
