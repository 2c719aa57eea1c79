// The one place where the messaging engine hands a received media message to the media
// downloader (media::QorDownloader::shared().downloadMedia). Code: media_download_seam.cpp.
#pragma once

#include <functional>

#include "quorvane/chat_message.h"

namespace quorvane::media_download {

// Starts the download of the message's media; `completion` gets whether it succeeded, once, on the
// main queue (the downloader's listener).
void downloadMedia(const ChatMessage& message, std::function<void(bool success)> completion);

}  // namespace quorvane::media_download
