#include "messaging/media_download_seam.h"

#include "core/not_built.h"

namespace quorvane::media_download {

void downloadMedia(const ChatMessage&, std::function<void(bool success)> completion) {
  seams::notBuiltYet("QorDownloader");
  if (completion) completion(false);
}

}  // namespace quorvane::media_download
