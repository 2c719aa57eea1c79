// Files, folders and the application-group container.
//
// The base folder holds the database, the media folders and profile images: the container of the
// application group named by QorConstants::suiteName() (the host shares it with its notification
// extension), or the Documents folder when there is no group. Nothing is cached: a change of the
// group id moves every later path.
//
// File names that come from outside (message payloads, backup files) are used as one folder entry
// only: the last path component is taken, and "", ".", ".." and names holding "/" or NUL are
// refused (the operation then gives no result and touches no file).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorvane/message_enums.h"

namespace quorvane {
namespace QorUtils {

// The base folder; no value when there is neither a container nor a Documents folder.
std::optional<std::filesystem::path> getGroupContainerIDPath();
// Sets QorConstants::suiteName() to the id, then the setting "appGroupContainerID".
void setAppGroupContainerId(std::string_view id);

// The identifier of the host application (its main bundle; the host sets it once, from the
// application and from its extensions alike). Empty until set.
std::string bundleIdentifier();
void setBundleIdentifier(std::string_view id);
// "group." + bundleIdentifier().
std::string getGroupContainerID();

// The media folder of a message kind ("QorMedia/Image", "QorMedia/Video", "QorMedia/Audio" for
// audio and audioRecorded, "QorMedia/Document", "QorMedia" for the others), created (owner-only)
// when missing; no value when there is no base folder. Downloads use this table; note that
// MediaUtils::attachmentsDocumentDirectory (file preparation) puts recorded audio in "QorMedia"
// instead: both are kept as they are.
std::optional<std::filesystem::path> attachmentsDocumentDirectory(MessageType messageType);
// "QorMedia/ProfileImage", the same way.
std::optional<std::filesystem::path> profileDocumentDirectory();
// The full path of that file in the media folder of the kind; no value for a refused name.
std::optional<std::string> getFilePathInDocuments(std::string_view forFile, MessageType messageType);

// Writes the data as the file in the media folder of the kind (replacing an existing file) and,
// when the setting "enableFileEncryption" is on, its enciphered copy beside it. Gives
// (path of the plain file, file key) with the key "" when encryption is off; no value when the
// name is refused, there is no base folder, the file could not be written or (encryption on) not
// enciphered.
std::optional<std::pair<std::optional<std::string>, std::optional<std::string>>> saveInDirectory(
    const std::vector<std::uint8_t>& with, std::string_view fileName, MessageType messageType);
// The same for the file at `from`, copied in pieces (never held whole in memory); no value also
// when `from` cannot be read.
std::optional<std::pair<std::optional<std::string>, std::optional<std::string>>> saveInDirectory(
    const std::filesystem::path& from, std::string_view fileName, MessageType messageType);

// The path of the enciphered copy: the folder part of the path, then "<first part>-encrypted.<last
// part>" of its file name split at "." ("/m/photo.jpg" → "/m/photo-encrypted.jpg").
std::optional<std::string> getEncryptedFileName(const std::optional<std::string>& path);

// The base folder + the last path component of the text (a file URL, an http(s) URL or a path;
// percent escapes of a URL decoded). No value without a base folder or for a refused name.
std::optional<std::filesystem::path> getSaveFileUrl(std::string_view fileName);

// Removes the file at the path when it is a regular file directly inside one of the library's
// media folders (of the current base folder or of the Documents folder); anything else (a folder,
// a link, a path elsewhere, "") is left alone. Failures are ignored.
void deleteInDirectory(std::string_view filePath);

// Whether something exists at the path.
bool checkIfFileExistsIn(const std::filesystem::path& url);

// The base folder + QorConstants::dbPathExtension(); no value without a base folder.
std::optional<std::filesystem::path> getDBFilePath();

// jid + "-" + unique + "." + extension, or jid + "." + extension without a unique text; absent
// parts count as "".
std::string getFileName(const std::optional<std::string>& forJID, const std::optional<std::string>& uniqueString,
                        const std::optional<std::string>& uploadExtension);

// The MIME type for the extension of the path ("image/jpeg" for "a.JPG"); "application/octet-stream"
// when the extension is missing or unknown (the mimeType() of a URL's extension).
std::string mimeType(const std::filesystem::path& url);

}  // namespace QorUtils

namespace Utils {
std::optional<std::filesystem::path> getSaveFileUrl(std::string_view fileName);
std::string mimeTypeForPath(std::string_view path);
std::string getGroupContainerID();
}  // namespace Utils

}  // namespace quorvane
