/*
 * Passes the message to the shared downloader and narrows its three-part outcome to the success
 * flag; an empty completion is skipped, not called.
 */
#include "messaging/media_download_seam.h"

#include "media/qor_downloader.h"

namespace quorvane::media_download {

void downloadMedia(const ChatMessage& message, std::function<void(bool success)> completion) {
  media::QorDownloader::shared().downloadMedia(
      message, [completion = std::move(completion)](bool success, std::optional<QorError>, std::optional<ChatMessage>) {
        if (completion) completion(success);
      });
}

}  // namespace quorvane::media_download
