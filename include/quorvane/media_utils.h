// MediaUtils: prepares image, video, audio and document files for sending. The host calls these
// before it sends a media message and fills its MediaData from the results (file name, local
// URL, file key, size, duration, thumbnail text).
//
// Media folders: under the base folder (QorUtils::getGroupContainerIDPath()), "QorMedia/Image",
// "QorMedia/Video", "QorMedia/Audio", "QorMedia/Document" for the four media kinds and
// "QorMedia" itself for every other kind. Note: recorded audio (MessageType::audioRecorded) goes
// to "QorMedia" here, while QorUtils::attachmentsDocumentDirectory (the folder downloads use)
// puts it in "QorMedia/Audio"; both are kept as they are.
//
// Enciphered sibling: when the setting "enableFileEncryption" is on, a prepared file gets a
// sibling "<name before its first .>-encrypted.<extension>" beside it (the file that is uploaded)
// and a fresh 32-character file key; with the setting off the key is "".
//
// Photo-library assets: the library's photo library is the album folders of the pictures folder
// (quorvane/qor_utils_media.h). A PhotoAsset is one file there: its "filename" is the file name,
// its media type is image or video by looking at its content, its size is the file's size. A
// slow-motion video ("composition") is a video file with two or more video streams.
//
// Video presets (own table; H.264 + AAC in MPEG-4 with the index at the front, yuv420p, quality-
// based rate control, the rotation of the source kept; the box is fitted by the picture's longer
// side, never enlarging):
//
// | MediaQuality  | picture            | video (libx264 "veryfast") | audio        |
// |---------------|--------------------|----------------------------|--------------|
// | best          | fits 1280 × 720    | CRF 23                     | AAC 128 kb/s |
// | high          | fits 960 × 540     | CRF 23                     | AAC 128 kb/s |
// | medium        | fits 640 × 360     | CRF 26                     | AAC 96 kb/s  |
// | low           | fits 320 × 180     | CRF 30                     | AAC 64 kb/s  |
// | uncompressed  | the streams copied without re-encoding                        |
// | (slow motion) | keeps its size     | CRF 18                     | AAC 192 kb/s |
//
// Threads: the image, audio, document and duration operations run on the caller's thread. Video
// exports and photo-library reads run on the library's serial queue "mediaExportQueue" and call
// their handlers there (never on the main queue); a handler called for an early failure runs on
// the caller's thread before the operation returns.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/media_enums.h"
#include "quorvane/message_enums.h"
#include "quorvane/qor_image.h"

namespace quorvane {

// One item of the photo library: a file in the pictures folder (an album's folder or the
// pictures folder itself).
struct PhotoAsset {
  std::filesystem::path file;
  friend bool operator==(const PhotoAsset&, const PhotoAsset&) = default;
};

// What compressImage wrote.
struct CompressedImage {
  std::vector<std::uint8_t> data;  // the bytes written (the plain file)
  std::string fileName;            // "Image<32 lower-case hex>.jpg"
  std::filesystem::path localUrl;  // the plain file
  std::string fileKey;             // "" with encryption off
  double size = 0;                 // bytes of the plain file; of the sibling with encryption on
};

// Information and thumbnail of a picture or a video. No image value stands for an empty image
// (nothing could be read).
struct AssetImageInfo {
  std::string fileName;
  std::vector<std::uint8_t> data;
  double size = 0;
  std::optional<QorImage> image;
  std::optional<QorImage> thumbnail;
  bool isVideo = false;
};

class MediaUtils {
 public:
  MediaUtils() = delete;

  // ---- folders and the enciphered sibling ----

  // The folder of the kind (table above), created when missing; no value without a base folder
  // or when it cannot be created.
  static std::optional<std::filesystem::path> attachmentsDocumentDirectory(MessageType messageType);
  // That folder with the file name appended (whether or not the file exists); no value when
  // there is no folder or the name is not one plain file name.
  static std::optional<std::filesystem::path> getMediaPathFor(std::string_view fileName, MessageType messageType);
  // No value with encryption off or without the kind's folder. Otherwise the sibling of
  // localParentPath/fileName and its key, or, when it could not be made, the kind's folder with
  // the file name appended and the key "".
  // Moves the files of the four kinds' folders ("QorMedia/Image", ...) of the Documents folder
  // into the same folders of the base folder (an application-group container), each folder
  // created even when there is nothing to move. A file of the same name there is replaced; files
  // are renamed (copied and removed only across file systems); a failed entry is logged and left
  // in place; the source folders stay. Nothing happens to a kind whose folders are the same
  // (no container in use). ChatManager runs it in the background at creation.
  static void transferDocumentDirectoryFiles();
  static std::optional<std::pair<std::filesystem::path, std::string>> encryptFile(
      const std::filesystem::path& localParentPath, std::string_view fileName, MessageType messageType);

  // ---- images ----

  // JPEG at the quality of mediaQuality (best 0.75, high 0.5, medium 0.2, low 0.025; uncompressed
  // writes the bytes unchanged) into "QorMedia/Image/Image<32 hex>.jpg". No value (and nothing
  // written) when the bytes are not a whole image, the picture is larger than 200 megapixels, or
  // the file cannot be written.
  static std::optional<CompressedImage> compressImage(const std::vector<std::uint8_t>& imageData,
                                                      MediaQuality mediaQuality);
  // The asset's bytes, picture and a thumbnail that fits 32 × 32 (no thumbnail when the picture
  // cannot be scaled, e.g. above 200 megapixels). A video gives the JPEG of its first picture
  // (upright) as data and picture, with isVideo true. No value when the file is missing or is
  // neither a readable picture nor a video.
  static std::optional<AssetImageInfo> getAssetsImageInfo(const PhotoAsset& asset);
  // A local file: a picture by its lower-cased extension (png, jpg, jpeg, gif, heic, heics, heif,
  // heifs), else a video whose picture at 0.5 s is taken (upright). The thumbnail is the picture
  // passed once through JPEG at 0.5. No value when the file cannot be read.
  static std::optional<AssetImageInfo> getAssetsImageInfo(const std::filesystem::path& url);
  // Picture and video extensions that can be sent (case-insensitive): the picture extensions
  // above and hevc, mp4, mov.
  static bool checkMediaFileFormat(std::string_view format);
  // The asset's file name; no value when there is no such file.
  static std::optional<std::string> getPHAssetFileName(const PhotoAsset& asset);
  static bool isImageAsset(const PhotoAsset& asset);
  static bool isVideoAsset(const PhotoAsset& asset);
  // Base64 (standard, no line breaks) of the image as JPEG at 0.1; "" when it cannot be encoded.
  static std::string convertImageToBase64(const QorImage& img);
  // Base64 of a small copy: the PNG when it is under 3000 bytes, else the image halved (as JPEG
  // at 0.5) until it is. Halving stops when a side would fall below 2 pixels or an encoding
  // fails; the last good encoding is answered ("" when there is none).
  static std::string convertImageToBase64String(const QorImage& img);
  // Decodes Base64 (characters outside the alphabet, line breaks among them, are skipped) and
  // then the image; no value when either fails.
  static std::optional<QorImage> base64ToImage(std::string_view text);
  // The image drawn into width × height (sides rounded, at most 16384); without an image a
  // transparent one of that size. No value for a size below 1 pixel or above the limit.
  static std::optional<QorImage> compressCapturedImage(const std::optional<QorImage>& image, double andWidth,
                                                       double andHeight);

  // ---- videos ----

  // (success, plain output file, file name, file key, size in bytes, duration in milliseconds).
  using VideoCompletion = std::function<void(bool, std::optional<std::filesystem::path>, std::string, std::string,
                                             double, double)>;
  // Exports the video with the preset of mediaQuality into "QorMedia/Video/Video<32 hex>.mp4" on
  // "mediaExportQueue" and calls onComplete once there: (true, file, name, key, size, duration)
  // when it completed (size: of the sibling with encryption on); (false, none, name, "", 0, 0)
  // when it failed. Without a video folder: (false, none, "", "", 0, 0) at once on this thread.
  // The input is deleted after a completed export only when it lies in the library's temporary
  // folder (the slow-motion export of processVideo); a host's file is never deleted.
  static void compressVideo(const std::filesystem::path& videoURL, MediaQuality mediaQuality,
                            VideoCompletion onComplete);

  // (the asset, status, file, made from a slow-motion composition).
  using ProcessVideoCompletion =
      std::function<void(const PhotoAsset&, MediaStatus, std::optional<std::filesystem::path>, bool)>;
  // A playable file for a library video: completion(processing) and then completion(success,
  // file) or completion(failed), on "mediaExportQueue". A video with one video stream is handed
  // back as it is (flag false); a slow-motion composition is exported to a single-stream MPEG-4
  // file in the library's temporary folder (flag true).
  static void processVideo(const PhotoAsset& phAsset, ProcessVideoCompletion completion);

  using DataCompletion = std::function<void(std::optional<std::vector<std::uint8_t>>)>;
  // The video's bytes (none for an asset that is not a video), on "mediaExportQueue".
  static void convertVideoToData(const PhotoAsset& phAsset, DataCompletion completion);
  // The file's bytes, or none (also for no URL), before returning.
  static void convertFileToDataFor(const std::optional<std::filesystem::path>& url, const DataCompletion& completion);
  // Duration of an audio or video file in milliseconds; 0 when it cannot be read.
  static double getMediaDuration(const std::filesystem::path& url);
  // True when the asset's size in whole megabytes (bytes / 1048576, fraction dropped) is at most
  // videoLimit; an asset without a file passes any limit of 0 or more.
  static bool isVideoLimit(const PhotoAsset& asset, std::int64_t videoLimit);

  // ---- audio and documents ----

  // (success, file name, file, size in bytes, duration in milliseconds, file key).
  using AudioCompletion =
      std::function<void(bool, std::string, std::optional<std::filesystem::path>, double, double, std::string)>;
  // Checks the extension (mp3, aac, wav, m4a; case-sensitive) and the size (bytes / 1048576 at
  // most maxSizeInMB), copies the file as "QorMedia/Audio/Audio<32 hex>.aac" whatever its format,
  // and calls onComplete once before returning. Failures: (false, "", none, 0, 0, "").
  static void processAudio(const std::filesystem::path& url, double maxSizeInMB, const AudioCompletion& onComplete);

  // (success, file, size in bytes, file name, message).
  using DocumentCompletion =
      std::function<void(bool, std::optional<std::filesystem::path>, double, std::string, std::string)>;
  // Checks the extension (checkFileExtension) and the size, copies the file into
  // "QorMedia/Document" under its own name and calls onComplete once before returning. A name
  // already taken there (another message's document) is never replaced: the copy is then named
  // "name (n).ext" and that name is reported. Failure messages: kDocumentExtensionMessage,
  // kDocumentSizeMessage, the write error, or "" when the file cannot be read or there is no
  // folder.
  static void processDocument(const std::filesystem::path& url, double maxSizeInMB,
                              const DocumentCompletion& onComplete);
  // True for pdf, doc, xls, xlsx, ppt, pptx, txt, csv, rar, zip, docx (case-sensitive).
  static bool checkFileExtension(std::string_view pathExension);

  static constexpr const char* kDocumentExtensionMessage =
      "You can upload only .pdf, .xls, .xlsx, .doc, .docx, .txt, .ppt, .zip, .rar, .pptx, .csv files";
  static constexpr const char* kDocumentSizeMessage = "File size is too large";
};

}  // namespace quorvane
