/*
 * Reads and measures files, using filesystem calls that report errors through a code, so a missing
 * path ends as no value, 0 or false.
 */
#include "media/media_files.h"

#include <fstream>

#include "codec/video_frame.h"
#include "quorvane/qor_image.h"

namespace quorvane {
namespace fs = std::filesystem;

std::optional<std::vector<std::uint8_t>> readWholeFile(const fs::path& path, std::string* error) {
  std::error_code ec;
  auto size = fs::file_size(path, ec);
  if (ec || !fs::is_regular_file(path, ec)) {
    if (error) *error = ec ? ec.message() : "not a file";
    return std::nullopt;
  }
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> bytes(size);
  // A file that shrank after it was measured fails the read, so a partly filled buffer is not
  // returned.
  if (!in || !in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(size))) {
    if (error) *error = "the file cannot be read";
    return std::nullopt;
  }
  return bytes;
}

std::optional<std::uintmax_t> regularFileSize(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  auto size = fs::file_size(path, ec);
  if (ec) return std::nullopt;
  return size;
}

// An empty file and a missing one both give 0.
double fileSizeOr0(const fs::path& path) { return double(regularFileSize(path).value_or(0)); }

bool isVideoFile(const fs::path& path) {
  // && stops at the first failure, so streams are counted only for regular files that are not
  // pictures.
  return regularFileSize(path) && !QorImage::fromFile(path) && videoStreamCount(path) > 0;
}

}  // namespace quorvane
