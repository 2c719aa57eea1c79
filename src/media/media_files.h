// Small file helpers shared by the media preparation sources.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quorvane {

// The whole regular file; no value (and the reason in `error`) when it cannot be read.
std::optional<std::vector<std::uint8_t>> readWholeFile(const std::filesystem::path& path, std::string* error = nullptr);
// The size of a regular file; no value for anything else.
std::optional<std::uintmax_t> regularFileSize(const std::filesystem::path& path);
// The same, 0 when there is none.
double fileSizeOr0(const std::filesystem::path& path);
// A regular file that is not a picture and holds a video stream.
bool isVideoFile(const std::filesystem::path& path);

}  // namespace quorvane
