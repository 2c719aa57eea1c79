// MediaUtils: the video operations (exports and photo-library videos).
#include "quorvane/media_utils.h"

#include "media/media_export_queue.h"
#include "media/media_files.h"
#include "codec/video_export.h"
#include "codec/video_frame.h"
#include "platform/dispatch.h"
#include "platform/locations.h"
#include "platform/vendor_id.h"
#include "quorvane/qor_log.h"
#include "quorvane/qor_utils_jid.h"

namespace quorvane {
namespace fs = std::filesystem;

namespace {

// Exports and whole-file reads share this serial queue, so they run one at a time in the order
// they were queued. Completions called from it hold up the next job until they return.
platform::DispatchQueue& exportQueue() { return platform::DispatchQueue::serial(kMediaExportQueue); }

// True when the file lies directly in the library's temporary folder.
bool isTemporaryFile(const fs::path& file) {
  std::error_code ec;
  // Both sides are made canonical so that links and ".." parts do not spoil the comparison. An
  // error counts as not temporary, which keeps the file from being deleted.
  fs::path parent = fs::weakly_canonical(fs::absolute(file, ec).parent_path(), ec);
  if (ec) return false;
  fs::path temp = fs::weakly_canonical(platform::Locations::temporaryDirectory(false), ec);
  return !ec && parent == temp;
}

}  // namespace

void MediaUtils::compressVideo(const fs::path& videoURL, MediaQuality mediaQuality, VideoCompletion onComplete) {
  // Calling an empty std::function throws, so a missing completion is replaced by one that does
  // nothing and the export still runs.
  if (!onComplete) onComplete = [](bool, std::optional<fs::path>, std::string, std::string, double, double) {};
  auto folder = attachmentsDocumentDirectory(MessageType::video);
  if (!folder) {
    onComplete(false, std::nullopt, "", "", 0, 0);
    return;
  }
  std::string fileName = "Video" + QorUtils::generateUniqueId() + ".mp4";
  exportQueue().async([input = videoURL, folder = *folder, fileName, preset = exportPresetFor(mediaQuality),
                       onComplete = std::move(onComplete)] {
    fs::path output = folder / fileName;
    auto result = exportVideo(input, output, preset);
    // Tested before the input is touched, so a failed export leaves the source video in place.
    if (result.status != VideoExportStatus::completed) {
      onComplete(false, std::nullopt, fileName, "", 0, 0);
      return;
    }
    // Only an intermediate file of ours is removed; the host's own video stays.
    if (isTemporaryFile(input)) {
      std::error_code ec;
      fs::remove(input, ec);
    }
    double size = fileSizeOr0(output);
    // An unreadable duration is reported as 0. The value is in seconds here and becomes
    // milliseconds in the completion: 12.5 turns into 12500.
    double duration = mediaDurationSeconds(output).value_or(0);
    std::string key;
    if (auto sibling = encryptFile(folder, fileName, MessageType::video)) {
      key = sibling->second;
      size = fileSizeOr0(sibling->first);
    }
    onComplete(true, output, fileName, key, size, duration * 1000);
  });
}

void MediaUtils::processVideo(const PhotoAsset& phAsset, ProcessVideoCompletion completion) {
  if (!completion) return;
  exportQueue().async([asset = phAsset, completion = std::move(completion)] {
    const bool video = isVideoFile(asset.file);
    const int streams = video ? videoStreamCount(asset.file) : 0;
    // The completion is called twice: first with processing, then with success or failed.
    completion(asset, MediaStatus::processing, std::nullopt, false);
    // A video with one stream needs no export, so success hands back the asset's own file.
    if (streams < 2) {
      if (video) completion(asset, MediaStatus::success, asset.file, false);
      else completion(asset, MediaStatus::failed, std::nullopt, false);
      return;
    }
    // A slow-motion composition: one stream of it, exported at full size.
    fs::path output = platform::Locations::temporaryDirectory() / (platform::VendorIdentifier::makeUuid() + ".mp4");
    // The output lies in the temporary folder, so passing it to compressVideo later deletes it
    // once that export completes.
    auto result = exportVideo(asset.file, output, VideoExportPreset::highestQuality);
    if (result.status == VideoExportStatus::completed) completion(asset, MediaStatus::success, output, true);
    else completion(asset, MediaStatus::failed, std::nullopt, true);
  });
}

void MediaUtils::convertVideoToData(const PhotoAsset& phAsset, DataCompletion completion) {
  if (!completion) return;
  // This refusal is answered on the calling thread; the file's bytes are delivered on the export
  // queue.
  if (!isVideoFile(phAsset.file)) {
    completion(std::nullopt);
    return;
  }
  exportQueue().async([file = phAsset.file, completion = std::move(completion)] {
    convertFileToDataFor(file, completion);
  });
}

}  // namespace quorvane
