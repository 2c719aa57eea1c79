// Whole-file encryption with an explicit IV; QorEncryption::encryptFile/decryptFile call these
// with the IV setting. Files are streamed in chunks: a large video never sits in memory whole,
// and the bytes on disk equal those of enciphering the whole file at once.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quorvane::files {

using FileResult = std::pair<std::optional<std::filesystem::path>, std::optional<std::string>>;

// A name of one file inside a folder: not empty, not "." or "..", without "/" or NUL. Names that
// would reach outside the folder are refused.
bool isPlainFileName(std::string_view name);

// "<first part>-encrypted.<last part>" of the name split at every "." (photo.jpg →
// photo-encrypted.jpg, a.tar.gz → a-encrypted.gz, notes → notes-encrypted.notes).
std::string encryptedFileName(std::string_view fileName);

// A new file key: QorUtils::randomString(32).
std::string randomFileKey();

FileResult encryptFile(const std::filesystem::path& at, std::string_view fileName, std::string_view iv);
FileResult decryptFile(const std::filesystem::path& at, std::string_view fileName, std::string_view key,
                       std::string_view iv);

}  // namespace quorvane::files
