// The JSON bodies carried inside chat messages.
//
// MessageBody (with LocationBody, ContactBody, MediaBody) is what the library writes for a
// message it sends new, forwards or sends after its media upload. MessageDetail (with Location,
// ContactModel, Media) is what it reads from every received body and writes when it re-sends an
// unacknowledged message. Each key has its own write and read rule (left out or null when absent;
// required, optional or lenient on reading): see src/model/message_body_json.h.
//
// encodeJson of either body gives the exact text that is percent-encoded and enciphered: the
// writer never produces "\/", so no replacement of "\/" is applied afterwards.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quorvane/json_coding.h"

namespace quorvane {

struct LocationBody {
  LocationBody() = default;
  LocationBody(double latitude, double longitude) : latitude(latitude), longitude(longitude) {}
  double latitude = 0;
  double longitude = 0;
};

struct ContactBody {
  ContactBody() = default;
  // An absent name is stored as the empty text.
  ContactBody(std::optional<std::string> name, std::vector<std::string> phone_number,
              std::vector<std::string> active_status)
      : name(name.value_or("")), phone_number(std::move(phone_number)), active_status(std::move(active_status)) {}
  std::string name;
  std::vector<std::string> phone_number;
  // One text per number: "1"/"0" (from the stored row) or "true"/"false" (from a ChatMessage).
  std::vector<std::string> active_status;
};

struct MediaBody {
  std::optional<std::int32_t> duration;
  std::optional<std::int32_t> file_size;
  std::optional<std::string> file_key;
  std::optional<std::string> file_url;
  std::optional<std::string> thumb_image;
  std::optional<std::string> caption;
  std::optional<std::string> fileName;
  std::optional<std::string> local_path;
  std::optional<std::int64_t> webWidth;
  std::optional<std::int64_t> webHeight;
  std::optional<std::int64_t> androidWidth;
  std::optional<std::int64_t> androidHeight;
  std::optional<std::string> audioType;
};

struct MessageBody {
  std::optional<std::string> message;
  std::optional<std::string> message_type;  // a MessageType raw value; not checked here
  std::optional<std::string> replyTo;
  std::optional<std::string> nickName;
  std::optional<std::vector<std::string>> mentionedUsersIds;
  std::optional<LocationBody> location;
  std::optional<ContactBody> contact;
  std::optional<MediaBody> media;
};

// Location part of a MessageDetail, and of the server chat-list records.
struct Location {
  Location() = default;
  Location(std::string mid, double latitude, double longitude)
      : mid(std::move(mid)), latitude(latitude), longitude(longitude) {}
  std::optional<std::string> mid;
  double latitude = 0;
  double longitude = 0;
};

struct ContactModel {
  ContactModel() = default;
  ContactModel(std::string mid, std::optional<std::string> name, std::vector<std::string> phone_number,
               std::vector<std::string> active_status)
      : mid(std::move(mid)), name(std::move(name)), phone_number(std::move(phone_number)),
        active_status(std::move(active_status)) {}
  std::optional<std::string> mid;
  std::optional<std::string> name;  // optional, yet required on reading
  std::vector<std::string> phone_number;
  std::vector<std::string> active_status;
};

struct Media {
  Media() = default;
  // Every field present; is_uploading is accepted and dropped (the record keeps no such field).
  Media(std::string mid, std::int32_t duration, std::int32_t file_size, std::string file_key, std::string file_type,
        std::string file_url, std::string thumb_image, std::string caption, std::string fileName,
        std::string local_path, std::int64_t mediaDownloadStatus, std::int64_t mediaUploadStatus,
        std::int64_t progressStatus, std::int64_t is_uploading, std::int64_t is_downloaded, std::int64_t webWidth,
        std::int64_t webHeight, std::int64_t androidWidth, std::int64_t androidHeight, std::string audioType);

  std::optional<std::string> mid;
  std::optional<std::int32_t> duration;
  std::int32_t file_size = 0;
  std::optional<std::string> file_key;
  std::optional<std::string> file_type;
  std::string file_url;
  std::optional<std::string> thumb_image;
  std::optional<std::string> caption;
  std::string fileName;
  std::optional<std::string> local_path;
  std::optional<std::int64_t> mediaDownloadStatus;  // a MediaDownloadStatus raw value
  std::optional<std::int64_t> mediaUploadStatus;    // a MediaUploadStatus raw value
  std::optional<std::int64_t> progressStatus;
  std::optional<std::int64_t> is_downloaded;
  std::optional<std::int64_t> webWidth;
  std::optional<std::int64_t> webHeight;
  std::optional<std::int64_t> androidWidth;
  std::optional<std::int64_t> androidHeight;
  std::optional<std::string> audioType;
};

// MessageDetail() is also the record the receiving side goes on with when a body fails to read.
struct MessageDetail {
  std::optional<std::string> mid = std::string();  // not written while it is the empty text, which reads as absent
  std::optional<std::string> message = std::string();
  std::string message_type;
  std::optional<std::string> replyTo = std::string();
  std::optional<std::string> nickName = std::string();
  std::optional<std::vector<std::string>> mentionedUsersIds = std::vector<std::string>();
  std::optional<Location> location;
  std::optional<ContactModel> contact;
  std::optional<Media> media;
};

}  // namespace quorvane
