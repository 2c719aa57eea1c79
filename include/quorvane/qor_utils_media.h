// Photo albums, thumbnails and images.
//
// Albums are folders under the pictures folder that the host names (QorUtils::setPicturesDirectory;
// default <device root>/Pictures): one folder per album title, one file per asset, the file's name
// being the asset's original file name. Album titles and file names that come from outside are
// used as single folder entries only: a title or name that is "", ".", "..", or holds "/" or NUL
// after taking its last path component finds nothing and saves nothing.
//
// Album completions run on the serial queue "photoLibraryQueue" (not the main queue).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/chat_message.h"
#include "quorvane/qor_image.h"

namespace quorvane {

// An album of the pictures folder.
struct PhotoAlbum {
  std::string title;
  std::filesystem::path folder;
  friend bool operator==(const PhotoAlbum&, const PhotoAlbum&) = default;
};

namespace QorUtils {

// Album titles.
inline constexpr const char* downloadImage = "Quorvane Images";
inline constexpr const char* downloadedVideoAlbum = "Quorvane Videos";
inline constexpr const char* uploadedImageVideoAlbum = "Quorvane Camera Roll";

// The folder that holds the albums (created on first use, owner-only).
std::filesystem::path picturesDirectory();
void setPicturesDirectory(const std::filesystem::path& dir);

// Saves the image as JPEG (best quality) named imageName into the album, creating the album when
// missing; an asset of the same name is replaced. completion(false) on any failure.
void saveImage(std::string_view customFolder, const QorImage& image, std::string_view imageName,
               std::function<void(bool)> completion);
// Copies the video file into the album under its own file name.
void saveVideo(std::string_view customFolder, const std::filesystem::path& videoFileUrl,
               std::function<void(bool)> completion);
// The album with that title, when its folder exists.
std::optional<PhotoAlbum> fetchAssetCollectionForAlbum(const std::optional<std::string>& currentFolderName);

// Deletes, for each name, the album's newest asset with exactly that file name, all in one change;
// completion(true) when the change succeeded (also when nothing matched or the album is missing).
void deleteDownloadedImageFromAlbum(std::string_view customFolder, const std::vector<std::string>& imageNames,
                                    std::function<void(bool)> completion);
void deleteDownloadedVideoFromAlbum(std::string_view customFolder, const std::vector<std::string>& videoNames,
                                    std::function<void(bool)> completion);
// Deletes the newest asset named imageName; completion(true) when it was deleted or nothing
// matched, completion(false) when the deletion failed.
void deleteDownloadedImageFromAlbum(std::string_view customFolder, const std::string& imageName,
                                    std::function<void(bool)> completion);

// Copies the image file "QorMedia/Image/<localPath>" of the base folder into the pictures folder
// itself (the device's saved photos), when it exists and is an image. Runs on "photoLibraryQueue";
// reports nothing.
void saveImagesInGallery(std::string_view localPath);
// The image of the message's media file in "QorMedia/Image" of the base folder; no value when the
// message has no media part, there is no base folder, or the file is missing or not an image.
std::optional<QorImage> getImageFromMessage(const ChatMessage& chatMessage);

// The first frame of a video file, turned upright by the video's rotation metadata; no value when
// the file cannot be read or has no video stream (an image file or audio file gives none).
std::optional<QorImage> generateThumbnail(const std::filesystem::path& url);
// The same, passed once through JPEG at quality 0.5 (the second form of
// generateThumbnail; the label is added to the name because both take a URL).
std::optional<QorImage> generateThumbnailPath(const std::filesystem::path& path);
// Base64 (standard, no line breaks) of the thumbnail as JPEG at quality 0.8.
std::optional<std::string> generateThumbImage(const std::filesystem::path& url);
// Duration of an audio or video file in milliseconds; 0 when it cannot be read.
double getMediaDuration(const std::filesystem::path& url);

// Fits the image into 250 × 320 keeping its aspect (smaller images keep their size) and passes it
// through JPEG at quality 0.5; the input comes back unchanged when any step fails.
QorImage compressImage(const QorImage& image);
// Base64 of the image as JPEG at quality 0.5; "" when it has no JPEG form.
std::string convertImageToBase64(const QorImage& img);
std::string convertToBase64(const std::vector<std::uint8_t>& fileData);

// Bubble sizes for an image of that size on the web and on a phone.
QorSize getWebImageSize(QorSize imageSize);
QorSize getMobileImageSize(QorSize imageSize);

}  // namespace QorUtils
}  // namespace quorvane
