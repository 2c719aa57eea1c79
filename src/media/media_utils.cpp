/*
 * Turns pictures, photo assets, audio files and documents into files in the media folders, and
 * converts pictures to and from bytes and base64. The storing methods follow one order: check the
 * input, choose a name, write the plain file, then call encryptFile, which needs that file in
 * place. Failure is reported as no value, an empty string or a completion called with false. The
 * completions here run on the calling thread before the method returns.
 */
#include "quorvane/media_utils.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <iterator>

#include "core/atomic_file.h"
#include "core/base64.h"
#include "core/file_encryption.h"
#include "core/safe_path.h"
#include "platform/debug_print.h"
#include "platform/locations.h"
#include "codec/image_codec.h"
#include "media/media_files.h"
#include "codec/video_frame.h"
#include "quorvane/qor_defaults.h"
#include "quorvane/qor_encryption.h"
#include "quorvane/qor_log.h"
#include "quorvane/qor_utils_files.h"
#include "quorvane/qor_utils_jid.h"
#include "quorvane/qor_utils_media.h"

namespace quorvane {
namespace fs = std::filesystem;

namespace {

constexpr double kBytesPerMegabyte = 1048576.0;
constexpr int kMaxCanvasSide = 16384;

// The lists are lower case and contains compares exactly. checkMediaFileFormat and
// getAssetsImageInfo lower the text first, while processAudio and checkFileExtension match it as
// written.
constexpr std::array<std::string_view, 8> kPictureExtensions{"png", "jpg", "jpeg", "gif", "heic", "heics", "heif", "heifs"};
constexpr std::array<std::string_view, 3> kVideoExtensions{"hevc", "mp4", "mov"};
constexpr std::array<std::string_view, 4> kAudioExtensions{"mp3", "aac", "wav", "m4a"};
constexpr std::array<std::string_view, 11> kDocumentExtensions{"pdf", "doc", "xls", "xlsx", "ppt", "pptx",
                                                               "txt", "csv", "rar", "zip", "docx"};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

std::string lowered(std::string_view text) {
  std::string out(text);
  // The unsigned char parameter matters: std::tolower is undefined for negative values, which a
  // plain char can hold for bytes above 127.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return out;
}

// The extension of the path without its dot ("" when none), as written.
std::string extensionOf(const fs::path& path) {
  std::string ext = path.extension().string();
  // The empty case is kept apart because substr(1) on an empty string throws. "a.tar.gz" gives
  // "gz".
  return ext.empty() ? ext : ext.substr(1);
}

double quality(MediaQuality q) {
  switch (q) {
    case MediaQuality::best: return 0.75;
    case MediaQuality::high: return 0.5;
    case MediaQuality::medium: return 0.2;
    case MediaQuality::low: return 0.025;
    case MediaQuality::uncompressed: return 1;
  }
  return 1;
}

// The image passed once through JPEG at `q`, or no value.
std::optional<QorImage> throughJpeg(const QorImage& image, double q) {
  // Widened before multiplying: 50000 × 50000 is 2,500,000,000 pixels, more than a 32-bit int can
  // hold.
  if (std::int64_t(image.width()) * image.height() > kMaxRecodePixels) return std::nullopt;
  auto jpeg = image.jpegData(q);
  if (!jpeg) return std::nullopt;
  return QorImage::fromData(std::move(*jpeg));
}

// The image made to fit into side × side, keeping its aspect.
std::optional<QorImage> fitted(const QorImage& image, int side) {
  // The smaller ratio makes both sides fit: 4000 × 3000 into 32 gives min(0.008, 0.0107) = 0.008,
  // so 32 × 24. A 4000 × 10 strip would round to a height of 0, which the max raises to 1.
  // Pictures smaller than the square are enlarged: 16 × 8 becomes 32 × 16.
  double scale = std::min(double(side) / image.width(), double(side) / image.height());
  return resizedImage(image, std::max(1, int(std::lround(image.width() * scale))),
                      std::max(1, int(std::lround(image.height() * scale))));
}

enum class AssetKind { none, image, video };

// Decides by trying to open the file, not by its extension. The picture test comes first, so a
// file that passes both tests counts as an image.
AssetKind kindOf(const PhotoAsset& asset) {
  if (!regularFileSize(asset.file)) return AssetKind::none;
  if (QorImage::fromFile(asset.file)) return AssetKind::image;
  if (isVideoFile(asset.file)) return AssetKind::video;
  return AssetKind::none;
}

}  // namespace

// ---- folders and the enciphered sibling ----

std::optional<fs::path> MediaUtils::attachmentsDocumentDirectory(MessageType messageType) {
  switch (messageType) {
    case MessageType::image:
    case MessageType::video:
    case MessageType::audio:
    case MessageType::document:
      return QorUtils::attachmentsDocumentDirectory(messageType);
    default:
      // Every other kind, recorded audio included, lives in the "QorMedia" root.
      return QorUtils::attachmentsDocumentDirectory(MessageType::text);
  }
}

std::optional<fs::path> MediaUtils::getMediaPathFor(std::string_view fileName, MessageType messageType) {
  // Checked before the folder is looked up, because that lookup creates a missing folder and a
  // refused name should leave nothing behind.
  if (!files::isPlainFileName(fileName)) return std::nullopt;
  auto folder = attachmentsDocumentDirectory(messageType);
  if (!folder) return std::nullopt;
  return safeJoin(*folder, fileName);
}

// Moves the files of the four attachment folders from the documents directory to the same places
// under the group container. A failure is logged and skips just that file or folder, and files
// that stay behind are picked up by a later call.
void MediaUtils::transferDocumentDirectoryFiles() {
  const auto base = QorUtils::getGroupContainerIDPath();
  const fs::path documents = platform::Locations::documentsDirectory(false);
  for (MessageType kind : kMessageTypeAllCases) {
    if (kind != MessageType::image && kind != MessageType::video && kind != MessageType::audio &&
        kind != MessageType::document) {
      continue;
    }
    const auto destination = attachmentsDocumentDirectory(kind);  // created when missing
    if (!destination || !base || documents.empty()) continue;
    // Keeps the folder's position below the base: with base /c, destination /c/a/b and documents
    // /d, the source is /d/a/b.
    const fs::path source = documents / destination->lexically_relative(*base);
    std::error_code ec;
    if (!fs::is_directory(source, ec)) continue;
    if (fs::equivalent(source, *destination, ec)) continue;  // no container: already in place
    fs::directory_iterator entries(source, ec);
    if (ec) {
      qorPrint("#media Error while enumerating files " + source.string() + ": " + ec.message());
      continue;
    }
    for (const auto& entry : entries) {
      const std::string name = entry.path().filename().string();
      auto target = safeJoin(*destination, name);
      // is_regular_file follows links, so a link to a regular file would pass without the separate
      // is_symlink test.
      if (!target || !entry.is_regular_file(ec) || entry.is_symlink(ec)) {
        qorPrint("#media transfer skips " + name);
        continue;
      }
      // On POSIX systems a rename replaces a file that already has this name in the destination.
      fs::rename(entry.path(), *target, ec);
      // A rename cannot cross file systems, so the file is copied instead. The source is removed
      // after the copy has succeeded, so a failed copy loses nothing.
      if (ec == std::errc::cross_device_link) {
        ec.clear();
        if (!copyPrivateFileAtomically(entry.path(), *target)) ec = std::make_error_code(std::errc::io_error);
        else fs::remove(entry.path(), ec);
      }
      if (ec) qorPrint("#media transfer of " + name + " failed: " + ec.message());
    }
  }
}

// Gives no value when encryption is switched off or there is no folder. Otherwise the pair holds
// the enciphered file and its key, or, when QorEncryption returns no file, the plain file's path
// and an empty key. That fallback path is built from the message type's folder, so localParentPath
// has to be the same folder for both to name one file.
std::optional<std::pair<fs::path, std::string>> MediaUtils::encryptFile(const fs::path& localParentPath,
                                                                        std::string_view fileName,
                                                                        MessageType messageType) {
  if (!QorDefaults::enableFileEncryption()) return std::nullopt;
  auto folder = attachmentsDocumentDirectory(messageType);
  if (!folder) return std::nullopt;
  auto [url, key] = QorEncryption::encryptFile(localParentPath, fileName);
  if (url) return std::make_pair(*url, key.value_or(""));
  return std::make_pair(*folder / std::string(fileName), std::string());
}

// ---- images ----

std::optional<CompressedImage> MediaUtils::compressImage(const std::vector<std::uint8_t>& imageData,
                                                         MediaQuality mediaQuality) {
  CompressedImage out;
  if (mediaQuality == MediaQuality::uncompressed) {
    // The bytes are kept exactly as given; on this path nothing checks that they decode as a
    // picture.
    out.data = imageData;
  } else {
    auto jpeg = recodeAsJpeg(imageData, quality(mediaQuality));
    if (!jpeg) {
      QorLog::DLog("#media", "the image cannot be compressed");
      return std::nullopt;
    }
    out.data = std::move(*jpeg);
  }
  auto folder = attachmentsDocumentDirectory(MessageType::image);
  if (!folder) return std::nullopt;
  out.fileName = "Image" + QorUtils::generateUniqueId() + ".jpg";
  out.localUrl = *folder / out.fileName;
  if (!writeFileAtomically(out.localUrl, out.data)) {
    QorLog::DLog("#media", "writing " + out.fileName + " failed");
    return std::nullopt;
  }
  out.size = double(out.data.size());
  if (auto sibling = encryptFile(*folder, out.fileName, MessageType::image)) {
    out.fileKey = sibling->second;
    // From here size describes the file encryptFile named, while data still holds the plain bytes,
    // so the two can differ.
    out.size = fileSizeOr0(sibling->first);
  }
  return out;
}

std::optional<AssetImageInfo> MediaUtils::getAssetsImageInfo(const PhotoAsset& asset) {
  auto name = getPHAssetFileName(asset);
  if (!name) return std::nullopt;
  AssetImageInfo info;
  info.fileName = *name;
  switch (kindOf(asset)) {
    case AssetKind::none:
      return std::nullopt;
    case AssetKind::image: {
      auto data = readWholeFile(asset.file);
      if (!data) return std::nullopt;
      info.data = std::move(*data);
      info.image = QorImage::fromData(info.data);
      break;
    }
    case AssetKind::video: {
      // A video is represented by its first frame: data, image and size all describe that JPEG,
      // not the video file. The overload taking a path differs, as its data and size are those of
      // the whole file.
      auto frame = firstVideoFrame(asset.file);
      auto jpeg = frame ? frame->jpegData(0.9) : std::nullopt;
      if (!jpeg) return std::nullopt;
      info.data = std::move(*jpeg);
      info.image = QorImage::fromData(info.data);
      info.isVideo = true;
      break;
    }
  }
  if (!info.image) return std::nullopt;
  info.size = double(info.data.size());
  // The thumbnail is the 32 × 32 fit or nothing: a picture too large to scale is never handed
  // over whole in its place.
  info.thumbnail = fitted(*info.image, 32);
  return info;
}

std::optional<AssetImageInfo> MediaUtils::getAssetsImageInfo(const fs::path& url) {
  std::string error;
  auto data = readWholeFile(url, &error);
  if (!data) {
    QorLog::DLog("Unable to load data: ", error);
    return std::nullopt;
  }
  AssetImageInfo info;
  info.fileName = url.filename().string();
  info.size = double(data->size());
  info.data = std::move(*data);
  // Here the extension alone decides, and whatever is not in the picture list is read as a video.
  // The result is returned even if no picture could be obtained, so callers must check image
  // before using it.
  if (contains(kPictureExtensions, lowered(extensionOf(url)))) {
    info.image = QorImage::fromData(info.data);
  } else {
    info.image = videoFrameAt(url, 0.5);
    info.isVideo = true;
  }
  if (info.image) {
    // This thumbnail is recompressed but not scaled down. If the picture exceeds kMaxRecodePixels
    // or cannot be encoded, the picture itself stands in.
    info.thumbnail = throughJpeg(*info.image, 0.5);
    if (!info.thumbnail) info.thumbnail = info.image;
  }
  return info;
}

bool MediaUtils::checkMediaFileFormat(std::string_view format) {
  if (format.empty()) return false;
  std::string lower = lowered(format);
  if (contains(kPictureExtensions, lower) || contains(kVideoExtensions, lower)) return true;
  QorLog::DLog("#media", "format not supported: " + std::string(format));
  return false;
}

std::optional<std::string> MediaUtils::getPHAssetFileName(const PhotoAsset& asset) {
  // An asset whose file is missing or not a regular file has no name, which also makes
  // getAssetsImageInfo give up early.
  if (!regularFileSize(asset.file)) return std::nullopt;
  return asset.file.filename().string();
}

bool MediaUtils::isImageAsset(const PhotoAsset& asset) { return kindOf(asset) == AssetKind::image; }
bool MediaUtils::isVideoAsset(const PhotoAsset& asset) { return kindOf(asset) == AssetKind::video; }

std::string MediaUtils::convertImageToBase64(const QorImage& img) {
  // A picture that cannot be encoded gives an empty string, so callers must treat that as failure.
  auto jpeg = img.jpegData(0.1);
  return jpeg ? b64::encode(*jpeg) : std::string();
}

std::string MediaUtils::convertImageToBase64String(const QorImage& img) {
  auto encoded = encodePng(img);
  if (!encoded) return "";
  QorImage current = img;
  // Starts from a PNG at full size, then halves both sides and encodes as JPEG until the result is
  // under 3000 bytes. The limit applies before base64: 2999 bytes become 4000 characters. Halving
  // stops before a side falls below 2, so the result can still be over the limit.
  while (encoded->size() >= 3000) {
    int w = current.width() / 2, h = current.height() / 2;
    if (w < 2 || h < 2) break;
    auto half = resizedImage(current, w, h);
    auto jpeg = half ? half->jpegData(0.5) : std::nullopt;
    // The next half is drawn from this encoding (a resized picture streams from its source once).
    auto next = jpeg ? QorImage::fromData(*jpeg) : std::nullopt;
    // encoded is replaced after the next picture has decoded, so leaving the loop here keeps the
    // last usable encoding.
    if (!next) break;
    current = *next;
    encoded = std::move(jpeg);
  }
  return b64::encode(*encoded);
}

std::optional<QorImage> MediaUtils::base64ToImage(std::string_view text) {
  std::string clean;
  clean.reserve(text.size());
  // Drops line breaks, spaces and existing '=' signs; the padding is worked out again below.
  for (char c : text)
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/') clean.push_back(c);
  // A single leftover character carries 6 bits, less than one byte, so no padding can complete it.
  if (clean.size() % 4 == 1) return std::nullopt;
  // Ten characters leave 2 and get two '='; eight leave 0, and the outer modulo turns the 4 into
  // no padding.
  clean.append((4 - clean.size() % 4) % 4, '=');
  auto bytes = b64::decode(clean);
  if (!bytes) return std::nullopt;
  return QorImage::fromData(std::move(*bytes));
}

std::optional<QorImage> MediaUtils::compressCapturedImage(const std::optional<QorImage>& image, double andWidth,
                                                          double andHeight) {
  // Must come before lround, whose result is unspecified for infinities and NaN.
  if (!std::isfinite(andWidth) || !std::isfinite(andHeight)) return std::nullopt;
  long w = std::lround(andWidth), h = std::lround(andHeight);
  // Checked after rounding, so 0.4 becomes 0 and is refused while 0.5 becomes 1 and passes. The
  // upper bound also makes the later casts to int lossless.
  if (w < 1 || h < 1 || w > kMaxCanvasSide || h > kMaxCanvasSide) return std::nullopt;
  if (!image) return blankImage(int(w), int(h));
  return resizedImage(*image, int(w), int(h));
}

// ---- durations and limits ----

void MediaUtils::convertFileToDataFor(const std::optional<fs::path>& url, const DataCompletion& completion) {
  if (!completion) return;
  if (!url) {
    completion(std::nullopt);
    return;
  }
  // Reads the whole file into memory on the calling thread; convertVideoToData therefore calls
  // this from the export queue.
  auto data = readWholeFile(*url);
  if (!data) QorLog::DLog("#media", "reading " + url->filename().string() + " failed");
  if (completion) completion(std::move(data));
}

double MediaUtils::getMediaDuration(const fs::path& url) { return QorUtils::getMediaDuration(url); }

bool MediaUtils::isVideoLimit(const PhotoAsset& asset, std::int64_t videoLimit) {
  auto size = regularFileSize(asset.file);
  if (!size) return videoLimit >= 0;
  // Integer division drops the fraction: 11,000,000 bytes count as 10 MB and pass a limit of 10. A
  // file without a size is treated as 0 MB.
  return videoLimit >= std::int64_t(*size / 1048576);
}

// ---- audio and documents ----

void MediaUtils::processAudio(const fs::path& url, double maxSizeInMB, const AudioCompletion& onComplete) {
  // Every early exit goes through this, so the completion, when there is one, is called once
  // whatever happens.
  auto fail = [&] {
    if (onComplete) onComplete(false, "", std::nullopt, 0, 0, "");
  };
  auto size = regularFileSize(url);
  if (!size || ::access(url.c_str(), R_OK) != 0) return fail();
  if (!contains(kAudioExtensions, extensionOf(url))) return fail();
  // Compared with its fraction, unlike isVideoLimit: 5,767,168 bytes are 5.5 MB and exceed a limit
  // of 5.
  if (double(*size) / kBytesPerMegabyte > maxSizeInMB) return fail();
  // Divided here and multiplied back in the final call, so the completion receives the unit that
  // getMediaDuration returns.
  double duration = getMediaDuration(url) / 1000;
  std::string fileName = "Audio" + QorUtils::generateUniqueId() + ".aac";
  auto folder = attachmentsDocumentDirectory(MessageType::audio);
  if (!folder) return fail();
  fs::path file = *folder / fileName;
  if (!copyPrivateFileAtomically(url, file)) return fail();
  std::string key;
  if (auto sibling = encryptFile(*folder, fileName, MessageType::audio)) key = sibling->second;
  // The size is that of the source file even when an enciphered sibling exists; key is empty when
  // encryption is off.
  if (onComplete) onComplete(true, fileName, file, double(*size), duration * 1000, key);
}

void MediaUtils::processDocument(const fs::path& url, double maxSizeInMB, const DocumentCompletion& onComplete) {
  // The message tells the cases apart: fixed texts for a refused extension or size, the system's
  // text for a failed copy, and an empty one for the rest.
  auto fail = [&](std::string message) {
    if (onComplete) onComplete(false, std::nullopt, 0, "", std::move(message));
  };
  auto size = regularFileSize(url);
  if (!size || ::access(url.c_str(), R_OK) != 0) return fail("");
  if (!checkFileExtension(extensionOf(url))) return fail(kDocumentExtensionMessage);
  if (double(*size) / kBytesPerMegabyte > maxSizeInMB) return fail(kDocumentSizeMessage);
  auto folder = attachmentsDocumentDirectory(MessageType::document);
  if (!folder) return fail("");
  auto target = safeJoin(*folder, url.filename().string());
  if (!target) return fail("");
  auto written = copyPrivateFileUnique(url, *target);
  if (!written) {
    // Takes the cause from errno, so no other call may come between the copy and this line or it
    // could be overwritten.
    std::error_code ec(errno, std::generic_category());
    return fail(ec.message());
  }
  // The copy may have received another name to avoid a clash, so the name is taken from the path
  // actually written.
  std::string fileName = written->filename().string();
  encryptFile(*folder, fileName, MessageType::document);
  if (onComplete) onComplete(true, *written, double(*size), fileName, "");
}

bool MediaUtils::checkFileExtension(std::string_view pathExension) {
  if (contains(kDocumentExtensions, pathExension)) return true;
  QorLog::DLog("#media", "extension not accepted: " + std::string(pathExension));
  return false;
}

}  // namespace quorvane
