/*
 * Decides where the library's files lie, and saves, names and deletes media there. Paths start
 * from the app group container when one is configured and available, and otherwise from the
 * documents directory. Saving goes through saveMediaFile, which commits the plain file before it
 * has the enciphered copy made. Deletion accepts only regular files that lie directly in a known
 * media folder. A sorted table maps file extensions to MIME types.
 */
#include "quorvane/qor_utils_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <cctype>
#include <array>
#include <mutex>
#include <string_view>

#include "core/atomic_file.h"
#include "core/file_encryption.h"
#include "core/safe_path.h"
#include "core/unicode_text.h"
#include "platform/locations.h"
#include "platform/settings_suite.h"
#include "quorvane/qor_constants.h"
#include "quorvane/qor_defaults.h"
#include "quorvane/qor_encryption.h"
#include "quorvane/qor_log.h"

namespace quorvane {
namespace fs = std::filesystem;

namespace {

constexpr const char* kMediaRoot = "QorMedia";
// These names must match the ones mediaRelativeFolder returns, because deleteInDirectory ignores a
// file whose folder is not listed.
constexpr std::array<const char*, 5> kMediaSubfolders{"Image", "Video", "Audio", "Document", "ProfileImage"};

std::mutex bundleMutex;
std::string bundleId;  // guarded by bundleMutex

std::optional<fs::path> documentsFolder() {
  fs::path dir = platform::Locations::documentsDirectory(true);
  std::error_code ec;
  if (dir.empty() || !fs::is_directory(dir, ec)) return std::nullopt;
  return dir;
}

std::string mediaRelativeFolder(MessageType type) {
  switch (type) {
    case MessageType::image: return "QorMedia/Image";
    case MessageType::video: return "QorMedia/Video";
    case MessageType::audio:
    case MessageType::audioRecorded: return "QorMedia/Audio";
    case MessageType::document: return "QorMedia/Document";
    default: return kMediaRoot;
  }
}

// The path is returned even if the folder could not be created, so callers meet that failure only
// when they write.
std::optional<fs::path> folderUnderBase(const std::string& relative) {
  auto base = QorUtils::getGroupContainerIDPath();
  if (!base) return std::nullopt;
  fs::path folder = *base / relative;
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) platform::createPrivateDirectories(folder);  // a failure is ignored
  return folder;
}

// The last path component of a URL or path text; a URL's escapes are decoded. No value when the
// text is not usable (a bad escape).
std::optional<std::string> lastComponentOfUrlText(std::string_view text) {
  // Only "://" after a non-empty scheme of letters, digits, '+', '-' or '.' makes a URL; other
  // text is taken as a path and its '%' signs stay as they are.
  auto scheme = text.find("://");
  bool isUrl = scheme != std::string_view::npos && scheme > 0 &&
               std::all_of(text.begin(), text.begin() + scheme, [](char c) { return std::isalnum((unsigned char)c) || c == '+' || c == '-' || c == '.'; });
  std::string_view path = text;
  if (isUrl) {
    path = text.substr(scheme + 3);
    auto slash = path.find('/');
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash);
    path = path.substr(0, path.find_first_of("?#"));
  }
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  std::string last = lastPathComponent(path);
  if (!isUrl) return last;
  return QorEncryption::htmlEncoding(last, false);
}

std::string lowerAscii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

struct MimeEntry {
  std::string_view extension, type;
};
// Sorted by extension.
constexpr MimeEntry kMimeTypes[] = {
    {"3g2", "video/3gpp2"}, {"3gp", "video/3gpp"}, {"7z", "application/x-7z-compressed"},
    {"aac", "audio/aac"}, {"aif", "audio/aiff"}, {"aiff", "audio/aiff"}, {"amr", "audio/amr"},
    {"apk", "application/vnd.android.package-archive"}, {"avi", "video/avi"}, {"bmp", "image/bmp"},
    {"caf", "audio/x-caf"}, {"css", "text/css"}, {"csv", "text/csv"}, {"doc", "application/msword"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"epub", "application/epub+zip"}, {"flac", "audio/flac"}, {"gif", "image/gif"}, {"gz", "application/gzip"},
    {"heic", "image/heic"}, {"heif", "image/heif"}, {"htm", "text/html"}, {"html", "text/html"},
    {"ico", "image/vnd.microsoft.icon"}, {"ics", "text/calendar"}, {"jpeg", "image/jpeg"}, {"jpg", "image/jpeg"},
    {"js", "text/javascript"}, {"json", "application/json"}, {"key", "application/x-iwork-keynote-sffkey"},
    {"m4a", "audio/mp4"}, {"m4v", "video/x-m4v"}, {"md", "text/markdown"}, {"mid", "audio/midi"},
    {"midi", "audio/midi"}, {"mkv", "video/x-matroska"}, {"mov", "video/quicktime"}, {"mp3", "audio/mpeg"},
    {"mp4", "video/mp4"}, {"mpeg", "video/mpeg"}, {"mpg", "video/mpeg"}, {"numbers", "application/x-iwork-numbers-sffnumbers"},
    {"odp", "application/vnd.oasis.opendocument.presentation"}, {"ods", "application/vnd.oasis.opendocument.spreadsheet"},
    {"odt", "application/vnd.oasis.opendocument.text"}, {"oga", "audio/ogg"}, {"ogg", "audio/ogg"},
    {"ogv", "video/ogg"}, {"opus", "audio/opus"}, {"pages", "application/x-iwork-pages-sffpages"},
    {"pdf", "application/pdf"}, {"png", "image/png"}, {"ppt", "application/vnd.ms-powerpoint"},
    {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {"rar", "application/vnd.rar"}, {"rtf", "text/rtf"}, {"svg", "image/svg+xml"}, {"tar", "application/x-tar"},
    {"tif", "image/tiff"}, {"tiff", "image/tiff"}, {"ts", "video/mp2t"}, {"txt", "text/plain"},
    {"vcf", "text/vcard"}, {"wav", "audio/wav"}, {"webm", "video/webm"}, {"webp", "image/webp"},
    {"wma", "audio/x-ms-wma"}, {"wmv", "video/x-ms-wmv"}, {"xls", "application/vnd.ms-excel"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"}, {"xml", "application/xml"},
    {"zip", "application/zip"},
};

// Uses what follows the last dot: "a.tar.gz" gives application/gzip and "P.JPG" image/jpeg. No
// dot, a final dot or only a leading one, as in ".pdf", gives the general binary type.
std::string mimeForExtension(std::string_view pathText) {
  std::string name = lastPathComponent(pathText);
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return "application/octet-stream";
  std::string ext = lowerAscii(name.substr(dot + 1));
  auto it = std::lower_bound(std::begin(kMimeTypes), std::end(kMimeTypes), ext,
                             [](const MimeEntry& e, const std::string& x) { return e.extension < x; });
  // lower_bound gives the first entry not below ext, which for an unknown extension is a
  // neighbour, so equality is checked.
  if (it == std::end(kMimeTypes) || it->extension != ext) return "application/octet-stream";
  return std::string(it->type);
}

// Every media folder a file the library saved may lie in.
std::vector<fs::path> mediaFolders() {
  // getGroupContainerIDPath can switch between the container and documents as the suite name
  // changes, so both bases are listed; when they are the same, the duplicates do not affect the
  // search.
  std::vector<fs::path> bases;
  if (auto base = QorUtils::getGroupContainerIDPath()) bases.push_back(*base);
  if (auto docs = documentsFolder()) bases.push_back(*docs);
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& base : bases) {
    // Links are resolved here and in deleteInDirectory, so that plain path comparison works;
    // weakly_canonical also accepts folders that do not exist yet.
    out.push_back(fs::weakly_canonical(base / kMediaRoot, ec));
    for (const char* sub : kMediaSubfolders) out.push_back(fs::weakly_canonical(base / kMediaRoot / sub, ec));
  }
  return out;
}

}  // namespace

namespace QorUtils {

// A blank suite name or a container that is not available falls back to documents, which may also
// be missing. The choice is made on each call.
std::optional<fs::path> getGroupContainerIDPath() {
  auto documents = documentsFolder();
  std::string id = QorConstants::suiteName();
  if (!isBlank(id)) {
    if (auto container = platform::Locations::appGroupContainer(id, true)) return container;
  }
  return documents;
}

void setAppGroupContainerId(std::string_view id) {
  QorConstants::setSuiteName(std::string(id));
  QorDefaults::setAppGroupContainerID(std::string(id));
}

std::string bundleIdentifier() {
  std::lock_guard lock(bundleMutex);
  return bundleId;
}

// The settings suite is named under the same lock, so concurrent calls cannot leave it with a
// different id from bundleId.
void setBundleIdentifier(std::string_view id) {
  std::lock_guard lock(bundleMutex);
  bundleId = id;
  platform::SettingsSuite::setStandardSuiteName(id);
}

// Before setBundleIdentifier is called the result is just "group.".
std::string getGroupContainerID() { return "group." + bundleIdentifier(); }

std::optional<fs::path> attachmentsDocumentDirectory(MessageType messageType) {
  return folderUnderBase(mediaRelativeFolder(messageType));
}

std::optional<fs::path> profileDocumentDirectory() { return folderUnderBase("QorMedia/ProfileImage"); }

// Only builds the path: the file need not exist, and a name that safeJoin refuses gives no value.
std::optional<std::string> getFilePathInDocuments(std::string_view forFile, MessageType messageType) {
  auto folder = attachmentsDocumentDirectory(messageType);
  if (!folder) return std::nullopt;
  auto file = safeJoin(*folder, forFile);
  if (!file) return std::nullopt;
  return file->string();
}

namespace {

using SavedFile = std::optional<std::pair<std::optional<std::string>, std::optional<std::string>>>;

// Writes the media file `fileName` of the kind through `write` (into an atomic writer), then its
// enciphered copy when file encryption is on.
SavedFile saveMediaFile(std::string_view fileName, MessageType messageType,
                        const std::function<bool(AtomicFileWriter&)>& write) {
  auto folder = attachmentsDocumentDirectory(messageType);
  if (!folder) return std::nullopt;
  auto file = safeJoin(*folder, fileName);
  if (!file) return std::nullopt;
  AtomicFileWriter out(*file);
  // The order matters: || stops at the first failure, so commit runs only after the writer opened
  // and the write reported success.
  if (!out.ok() || !write(out) || !out.commit()) {
    QorLog::DLog("#media", "saving " + file->filename().string() + " failed");
    return std::nullopt;
  }
  // An empty key means that encryption is off, while a failure gives no value at all.
  if (!QorDefaults::enableFileEncryption()) return std::make_pair(std::optional(file->string()), std::optional<std::string>(""));
  // encryptFile is given a folder and a name, not the data, so the file must already be committed
  // under its final name.
  auto [encrypted, key] = QorEncryption::encryptFile(*folder, file->filename().string());
  if (!encrypted || !key) {
    QorLog::DLog("#media", "enciphering " + file->filename().string() + " failed");
    return std::nullopt;
  }
  return std::make_pair(std::optional(file->string()), key);
}

}  // namespace

SavedFile saveInDirectory(const std::vector<std::uint8_t>& with, std::string_view fileName, MessageType messageType) {
  return saveMediaFile(fileName, messageType, [&](AtomicFileWriter& out) { return out.write(with); });
}

SavedFile saveInDirectory(const fs::path& from, std::string_view fileName, MessageType messageType) {
  // Opened before the target is touched, so an unreadable source creates no file. The descriptor
  // stays open until saveMediaFile returns, since the callback reads from it.
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return std::nullopt;
  auto saved = saveMediaFile(fileName, messageType, [&](AtomicFileWriter& out) { return out.writeFrom(in); });
  ::close(in);
  return saved;
}

// Changes only the last component: "/a/b.jpg" keeps "/a/", and "b.jpg" goes to encryptedFileName.
// No file is touched.
std::optional<std::string> getEncryptedFileName(const std::optional<std::string>& path) {
  if (!path) return std::nullopt;
  auto slash = path->rfind('/');
  std::string folder = slash == std::string::npos ? std::string() : path->substr(0, slash + 1);
  std::string name = slash == std::string::npos ? *path : path->substr(slash + 1);
  return folder + files::encryptedFileName(name);
}

std::optional<fs::path> getSaveFileUrl(std::string_view fileName) {
  auto name = lastComponentOfUrlText(fileName);
  // Decoding happens after the name is split off, so "a%2Fb" can still bring in a '/', which is
  // refused here.
  if (!name || name->find('/') != std::string::npos) return std::nullopt;
  auto base = getGroupContainerIDPath();
  if (!base) return std::nullopt;
  auto url = safeJoin(*base, *name);
  if (!url) return std::nullopt;
  QorLog::DLog("file://" + url->string());
  return url;
}

void deleteInDirectory(std::string_view filePath) {
  if (filePath.empty()) return;
  fs::path path{std::string(filePath)};
  std::error_code ec;
  // symlink_status looks at the link itself, so links are left alone, as are directories and
  // missing files.
  auto status = fs::symlink_status(path, ec);
  if (ec || !fs::is_regular_file(status)) return;
  // Only the parent is resolved, so ".." or a linked folder is compared by its real location. The
  // file must lie directly in a media folder, not deeper.
  fs::path parent = fs::weakly_canonical(fs::absolute(path, ec).parent_path(), ec);
  if (ec) return;
  auto folders = mediaFolders();
  if (std::find(folders.begin(), folders.end(), parent) == folders.end()) return;
  // Removes through the resolved parent, the path that was just compared; an error is ignored.
  fs::remove(parent / path.filename(), ec);
}

// An error counts as not existing, and a directory counts as existing.
bool checkIfFileExistsIn(const fs::path& url) {
  std::error_code ec;
  return fs::exists(url, ec);
}

std::optional<fs::path> getDBFilePath() {
  auto base = getGroupContainerIDPath();
  if (!base) return std::nullopt;
  return *base / QorConstants::dbPathExtension();
}

std::string getFileName(const std::optional<std::string>& forJID, const std::optional<std::string>& uniqueString,
                        const std::optional<std::string>& uploadExtension) {
  // A JID "j", unique string "7" and extension "jpg" give "j-7.jpg". Without an extension the
  // final dot stays.
  std::string name = forJID.value_or("");
  if (uniqueString) name += "-" + *uniqueString;
  return name + "." + uploadExtension.value_or("");
}

// Goes by the name alone; the file is never opened.
std::string mimeType(const fs::path& url) { return mimeForExtension(url.string()); }

}  // namespace QorUtils

namespace Utils {
std::optional<fs::path> getSaveFileUrl(std::string_view fileName) { return QorUtils::getSaveFileUrl(fileName); }
std::string mimeTypeForPath(std::string_view path) { return mimeForExtension(path); }
std::string getGroupContainerID() { return QorUtils::getGroupContainerID(); }
}  // namespace Utils

}  // namespace quorvane
