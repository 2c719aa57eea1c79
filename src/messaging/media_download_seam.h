// The one place where the messaging engine hands a received media message to the media
// downloader (QorDownloader::downloadMedia). Until the downloader exists this is a seam: it logs
// "QorDownloader not built yet" (core/not_built.h) and answers failure, so the caller resets the
// media row as after a failed download. Code: media_download_seam.cpp.
#pragma once

#include <functional>

#include "quorvane/chat_message.h"

namespace quorvane::media_download {

// Starts the download of the message's media; `completion` gets whether it succeeded (any queue).
void downloadMedia(const ChatMessage& message, std::function<void(bool success)> completion);

}  // namespace quorvane::media_download
