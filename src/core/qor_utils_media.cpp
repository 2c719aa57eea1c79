/*
 * Keeps photo albums as folders under the pictures directory, finds saved chat images, and makes
 * thumbnails, smaller images and display sizes. Album saves, deletions and gallery copies are put
 * on one serial queue, so each sees the result of those queued before it; the album functions
 * report through an optional completion called from that queue. Lookups and image conversions run
 * on the caller's thread. The pictures folder is a shared setting behind a mutex, and is resolved
 * when a queued job runs, not when it is queued.
 */
#include "quorvane/qor_utils_media.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <set>

#include "core/atomic_file.h"
#include "core/base64.h"
#include "platform/debug_print.h"
#include "core/safe_path.h"
#include "codec/image_codec.h"
#include "codec/video_frame.h"
#include "platform/dispatch.h"
#include "platform/locations.h"
#include "quorvane/qor_utils_files.h"

namespace quorvane::QorUtils {
namespace fs = std::filesystem;

namespace {

std::mutex picturesMutex;
fs::path picturesFolder;  // guarded by picturesMutex; empty: <device root>/Pictures

// Album changes run one after the other, as the photo library's changes do.
// The photo albums own this queue: album changes run on it one after the other.
constexpr char kPhotoLibraryQueue[] = "photoLibraryQueue";
platform::DispatchQueue& albumQueue() { return platform::DispatchQueue::serial(kPhotoLibraryQueue); }

std::optional<fs::path> albumFolder(std::string_view title) { return safeJoin(picturesDirectory(), title); }

// The album's files, oldest first (the order assets were added in).
std::vector<fs::path> assetsOf(const fs::path& folder) {
  std::vector<std::pair<fs::file_time_type, fs::path>> found;
  std::error_code ec;
  // The error_code forms keep the loop from throwing: a missing folder gives an empty list, and an
  // error part way ends the listing with what was found so far.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code e2;
    // is_regular_file follows links, so a link to a file would pass without the separate
    // is_symlink test.
    if (!it->is_regular_file(e2) || it->is_symlink(e2)) continue;
    auto time = it->last_write_time(e2);
    if (!e2) found.emplace_back(time, it->path());
  }
  // Pairs compare by time first and by path second, so files with the same time still get a fixed
  // order.
  std::sort(found.begin(), found.end());
  std::vector<fs::path> out;
  for (auto& f : found) out.push_back(std::move(f.second));
  return out;
}

std::optional<fs::path> existingAlbum(std::string_view title) {
  auto folder = albumFolder(title);
  std::error_code ec;
  // symlink_status looks at the entry itself, so a link that points to a directory does not count
  // as an album.
  if (!folder || !fs::is_directory(fs::symlink_status(*folder, ec))) return std::nullopt;
  return folder;
}

// The album's folder, created when missing.
std::optional<fs::path> albumForSaving(std::string_view title) {
  auto folder = albumFolder(title);
  if (!folder) return std::nullopt;
  std::error_code ec;
  // Must come before is_directory, which follows links and would accept a linked folder as the
  // album.
  if (fs::is_symlink(*folder, ec)) return std::nullopt;
  if (!fs::is_directory(*folder, ec) && !platform::createPrivateDirectories(*folder)) return std::nullopt;
  return folder;
}

void deleteByNames(std::string title, std::vector<std::string> names, std::function<void(bool)> completion) {
  // The job runs after the caller may have returned, so it owns its title, names and completion
  // instead of referring to the caller's.
  albumQueue().async([title = std::move(title), names = std::move(names), completion = std::move(completion)] {
    auto folder = existingAlbum(title);
    qorPrint(folder ? "#album " + folder->string() : "#album Not Found");
    std::vector<fs::path> assets = folder ? assetsOf(*folder) : std::vector<fs::path>{};
    // A set, so a name listed twice is removed once; a second remove of the same path would return
    // false and turn the result into a failure.
    std::set<fs::path> doomed;
    for (const auto& name : names) {
      auto match = std::find_if(assets.rbegin(), assets.rend(),
                                [&](const fs::path& p) { return p.filename().string() == name; });
      // Names with no matching file are passed over and do not count as failures, so a missing
      // album also ends with true.
      if (match != assets.rend()) doomed.insert(*match);
    }
    bool ok = true;
    for (const auto& path : doomed) {
      std::error_code ec;
      // remove returns false without an error when the file has already gone; that counts as a
      // failure too. The loop still goes on to the other files.
      if (!fs::remove(path, ec) || ec) ok = false;
    }
    if (completion) completion(ok);
  });
}

std::string base64(const std::vector<std::uint8_t>& bytes) { return b64::encode(bytes); }

}  // namespace

fs::path picturesDirectory() {
  fs::path dir;
  {
    // Held just for the copy, so that creating the directory below does not block other threads
    // that want the setting.
    std::lock_guard lock(picturesMutex);
    dir = picturesFolder;
  }
  if (dir.empty()) dir = platform::Locations::deviceRoot() / "Pictures";
  platform::createPrivateDirectories(dir);
  return dir;
}

// An empty path brings back the default folder. Album jobs still waiting in the queue will use the
// new folder, since they look it up when they run.
void setPicturesDirectory(const fs::path& dir) {
  std::lock_guard lock(picturesMutex);
  picturesFolder = dir;
}

void saveImage(std::string_view customFolder, const QorImage& image, std::string_view imageName,
               std::function<void(bool)> completion) {
  // Image, title and name are copied into the job, and the JPEG encoding happens on the queue, not
  // in the caller.
  albumQueue().async([title = std::string(customFolder), image, name = std::string(imageName),
                      completion = std::move(completion)] {
    bool ok = false;
    if (auto folder = albumForSaving(title)) {
      auto file = safeJoin(*folder, name);
      auto jpeg = file ? image.jpegData(1.0) : std::nullopt;
      // True needs all the steps: an album folder, an accepted file name, an encoded JPEG and a
      // completed write.
      ok = jpeg && writeFileAtomically(*file, *jpeg);
    }
    if (completion) completion(ok);
  });
}

void saveVideo(std::string_view customFolder, const fs::path& videoFileUrl, std::function<void(bool)> completion) {
  albumQueue().async([title = std::string(customFolder), source = videoFileUrl, completion = std::move(completion)] {
    bool ok = false;
    if (auto folder = albumForSaving(title)) {
      // The video keeps its own file name: clip.mp4 saved to album Trips becomes Trips/clip.mp4 in
      // the pictures directory.
      auto file = safeJoin(*folder, source.filename().string());
      ok = file && copyPrivateFileAtomically(source, *file);
    }
    if (completion) completion(ok);
  });
}

// Looks without creating: an album whose first save is still queued may not be found yet. A
// missing name is looked up as the empty title.
std::optional<PhotoAlbum> fetchAssetCollectionForAlbum(const std::optional<std::string>& currentFolderName) {
  std::string title = currentFolderName.value_or("");
  auto folder = existingAlbum(title);
  if (!folder) return std::nullopt;
  return PhotoAlbum{title, *folder};
}

void deleteDownloadedImageFromAlbum(std::string_view customFolder, const std::vector<std::string>& imageNames,
                                    std::function<void(bool)> completion) {
  deleteByNames(std::string(customFolder), imageNames, std::move(completion));
}

void deleteDownloadedVideoFromAlbum(std::string_view customFolder, const std::vector<std::string>& videoNames,
                                    std::function<void(bool)> completion) {
  deleteByNames(std::string(customFolder), videoNames, std::move(completion));
}

void deleteDownloadedImageFromAlbum(std::string_view customFolder, const std::string& imageName,
                                    std::function<void(bool)> completion) {
  deleteByNames(std::string(customFolder), {imageName}, std::move(completion));
}

namespace {
// The file of that name in the image folder of the base folder, when it is a regular file.
std::optional<fs::path> savedImageFile(std::string_view name) {
  auto base = getGroupContainerIDPath();
  if (!base) return std::nullopt;
  auto file = safeJoin(*base / "QorMedia" / "Image", name);
  std::error_code ec;
  if (!file || !fs::is_regular_file(*file, ec)) return std::nullopt;
  return file;
}
}  // namespace

void saveImagesInGallery(std::string_view localPath) {
  albumQueue().async([name = std::string(localPath)] {
    auto file = savedImageFile(name);
    // The file is decoded just as a test, so something that is not a readable image never reaches
    // the gallery; the copy then takes the original bytes, not a new encoding.
    if (!file || !QorImage::fromFile(*file)) return;
    auto target = safeJoin(picturesDirectory(), file->filename().string());
    if (!target || !copyPrivateFileAtomically(*file, *target)) qorPrint("#album saving to the gallery failed");
  });
}

std::optional<QorImage> getImageFromMessage(const ChatMessage& chatMessage) {
  if (!chatMessage.mediaChatMessage) return std::nullopt;
  auto file = savedImageFile(chatMessage.mediaChatMessage->mediaFileName);
  if (!file) return std::nullopt;
  return QorImage::fromFile(*file);
}

std::optional<QorImage> generateThumbnail(const fs::path& url) { return firstVideoFrame(url); }

// Differs from generateThumbnail by a pass through JPEG: the frame is encoded and decoded again,
// so the result carries that compression.
std::optional<QorImage> generateThumbnailPath(const fs::path& path) {
  auto frame = firstVideoFrame(path);
  if (!frame) return std::nullopt;
  auto jpeg = frame->jpegData(0.5);
  if (!jpeg) return std::nullopt;
  return QorImage::fromData(std::move(*jpeg));
}

std::optional<std::string> generateThumbImage(const fs::path& url) {
  auto frame = firstVideoFrame(url);
  if (!frame) return std::nullopt;
  auto jpeg = frame->jpegData(0.8);
  if (!jpeg) return std::nullopt;
  return base64(*jpeg);
}

// Seconds become milliseconds, so 2.5 gives 2500. An unknown duration gives 0, the same as an
// empty clip.
double getMediaDuration(const fs::path& url) { return mediaDurationSeconds(url).value_or(0) * 1000; }

// Fits the image into 250 by 320 while keeping its proportions, then passes it through JPEG.
// Smaller images keep their size but are still re-encoded, and a failure at any step returns the
// image as it was given.
QorImage compressImage(const QorImage& image) {
  float w = float(image.width()), h = float(image.height());
  std::optional<QorImage> drawn = image;
  if (h > 320 || w > 250) {
    constexpr float kAspect = 250.0f / 320.0f;
    float ratio = w / h;
    if (ratio < kAspect) {
      // The width must be worked out before h is overwritten. A 1000 by 2000 image has ratio 0.5,
      // below 0.78125, so it becomes 160 by 320.
      w = w * 320 / h;
      h = 320;
    } else if (ratio > kAspect) {
      // Here the width is the limit: 2000 by 1000 becomes 250 by 125.
      h = h * 250 / w;
      w = 250;
    } else {
      w = 250;
      h = 320;
    }
    // Very flat or narrow images could round to 0: 10000 by 10 gives a height of 0.25, which is
    // raised to 1.
    drawn = resizedImage(image, std::max(1, int(std::lround(w))), std::max(1, int(std::lround(h))));
  }
  if (!drawn) return image;
  auto jpeg = drawn->jpegData(0.5);
  if (!jpeg) return image;
  auto decoded = QorImage::fromData(std::move(*jpeg));
  return decoded ? *decoded : image;
}

std::string convertImageToBase64(const QorImage& img) {
  auto jpeg = img.jpegData(0.5);
  return jpeg ? base64(*jpeg) : std::string();
}

std::string convertToBase64(const std::vector<std::uint8_t>& fileData) {
  return base64(fileData);
}

namespace {
QorSize bubbleSize(QorSize image, double wide, double tall, double portraitWidth, double minHeight) {
  // Handles zero sides before the division below, and gives square images the full box. A portrait
  // image of 600 by 800 takes the next line, which gives 240 by 338 with the web sizes.
  if (image.width == 0 || image.height == 0 || image.width == image.height) return {wide, tall};
  if (image.height > image.width) return {portraitWidth, tall};
  return {wide, std::max(std::trunc(image.height / image.width) * wide, minHeight)};
}
}  // namespace

QorSize getWebImageSize(QorSize imageSize) { return bubbleSize(imageSize, 330, 338, 240, 83); }
QorSize getMobileImageSize(QorSize imageSize) { return bubbleSize(imageSize, 250, 320, 210, 80); }

}  // namespace quorvane::QorUtils
