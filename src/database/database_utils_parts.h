// The part records of a stored message, shared by the message, backup and export conversions.
// Code: src/database/database_utils_messages.cpp.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "database/stored_rows.h"
#include "quorvane/chat_message.h"

namespace quorvane {
namespace DatabaseUtils {
namespace detail {

// The two JSON lists of a contact part.
struct ContactLists {
  std::vector<std::string> phones;
  std::vector<std::string> activeStatus;
};
// Absent when either list cannot be read as a JSON list of strings.
std::optional<ContactLists> contactLists(const ContactMessage& contact);

// Upload state shown for a media row: uploading (stored 1), uploaded (flag), not available (stored
// 3), failed (old progress above 1), else not uploaded.
MediaUploadStatus derivedUploadStatus(const MediaMessage& media);
// Download state: downloading (stored 5), downloaded (flag), failed (old progress above 1), else
// not downloaded; other stored values are not read.
MediaDownloadStatus derivedDownloadStatus(const MediaMessage& media);
std::int64_t derivedProgress(const MediaMessage& media);

std::shared_ptr<MediaChatMessage> mediaPart(const MediaMessage& media, const std::string& msgType);
// Null when a list cannot be read.
std::shared_ptr<ContactChatMessage> contactPart(const ContactMessage& contact);
std::shared_ptr<LocationChatMessage> locationPart(const LocationMessage& location);

// "true"/"false" per entry of isChatUser.
inline std::vector<std::string> activeStatusTexts(const ContactChatMessage& c) {
  std::vector<std::string> out;
  out.reserve(c.isChatUser.size());
  for (bool b : c.isChatUser) out.push_back(b ? "true" : "false");
  return out;
}

}  // namespace detail
}  // namespace DatabaseUtils
}  // namespace quorvane
