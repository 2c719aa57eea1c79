/*
 * Forwards transfers, cancels and the network test to the shared managers through a replaceable
 * port object. current() returns its own shared_ptr under portMutex, so a port replaced by
 * setForTesting lives on for callers still holding it, and the forwarded calls run outside that
 * lock.
 */
#include "messaging/media_transfer_port.h"

#include <mutex>

#include "media/qor_downloader.h"
#include "quorvane/media_manager.h"
#include "quorvane/net_status.h"

namespace quorvane {

namespace {

std::mutex portMutex;
std::shared_ptr<MediaTransferPort>& installed() {  // guarded by portMutex
  // Allocated once and not deleted, so threads still running at process exit do not meet a
  // destroyed pointer.
  static auto* port = new std::shared_ptr<MediaTransferPort>(std::make_shared<MediaTransferPort>());
  return *port;
}

}  // namespace

void MediaTransferPort::uploadFile(const ChatMessage& message) { MediaManager::shared().uploadFile(message); }

void MediaTransferPort::cancelUploadTask(const ChatMessage& message, const std::function<void(bool)>& listener) {
  MediaManager::shared().cancelUploadTask(message, listener);
}

void MediaTransferPort::downloadMedia(const ChatMessage& message, SendMessageListener listener) {
  media::QorDownloader::shared().downloadMedia(message, std::move(listener));
}

void MediaTransferPort::cancelDownloadTask(const ChatMessage& message, const std::function<void(bool)>& listener) {
  media::QorDownloader::shared().cancelDownloadTask(message, listener);
}

bool MediaTransferPort::isConnectedToInternet() { return Connectivity::isConnectedToInternet(); }

std::shared_ptr<MediaTransferPort> MediaTransferPort::current() {
  std::lock_guard lock(portMutex);
  return installed();
}

void MediaTransferPort::setForTesting(std::shared_ptr<MediaTransferPort> port) {
  std::lock_guard lock(portMutex);
  installed() = port ? std::move(port) : std::make_shared<MediaTransferPort>();
}

}  // namespace quorvane
