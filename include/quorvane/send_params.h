// What the host hands over to send a message: the parameter records of the send operations, and
// the link records of a chat's link list.
//
// These are plain value records. Nothing here checks, trims or converts a value: the send
// operations do that and answer with their own errors. TextMessage, FileMessage and its three
// part records have a JSON form (quorvane/json_coding.h) with keys equal to the field names:
// an optional field is written only when it holds a value and reads as absent when its key is
// missing or null; every other field is always written and required on reading. MediaData and
// LinkMessage have no JSON form.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quorvane/chat_message.h"
#include "quorvane/json_coding.h"
#include "quorvane/media_enums.h"
#include "quorvane/message_enums.h"

namespace quorvane {

// A text message to send. The send operation requires toId and reads a missing
// mentionedUsersIds as an empty list.
struct TextMessage {
  TextMessage() = default;
  TextMessage(std::string toId, std::string messageText, std::optional<std::string> replyMessageId,
              std::optional<std::vector<std::string>> mentionedUsersIds)
      : toId(std::move(toId)),
        messageText(std::move(messageText)),
        replyMessageId(std::move(replyMessageId)),
        mentionedUsersIds(std::move(mentionedUsersIds)) {}

  std::optional<std::string> toId;  // the recipient's JID, a user or a group
  std::string messageText;
  std::optional<std::string> replyMessageId;
  std::optional<std::vector<std::string>> mentionedUsersIds;
};

// The location part of a FileMessage, in degrees. A non-finite coordinate has no JSON form.
struct LocationMessageParams {
  LocationMessageParams() = default;
  LocationMessageParams(double latitude, double longitude) : latitude(latitude), longitude(longitude) {}

  std::optional<double> latitude;
  std::optional<double> longitude;
};

// The shared-contact part of a FileMessage.
struct ContactMessageParams {
  ContactMessageParams() = default;
  ContactMessageParams(std::string name, std::vector<std::string> numbers)
      : name(std::move(name)), numbers(std::move(numbers)) {}

  std::optional<std::string> name;
  std::optional<std::vector<std::string>> numbers;
};

// The media part of a FileMessage. The constructor takes the URL before the name.
struct FileMessageParams {
  FileMessageParams() = default;
  FileMessageParams(std::string fileUrl, std::string fileName, std::string caption, double fileSize, double duration,
                    std::string thumbImage, std::string fileKey)
      : fileName(std::move(fileName)),
        fileUrl(std::move(fileUrl)),
        caption(std::move(caption)),
        fileSize(fileSize),
        duration(duration),
        thumbImage(std::move(thumbImage)),
        fileKey(std::move(fileKey)) {}

  std::optional<std::string> fileName;
  std::optional<std::string> fileUrl;  // the local file's absolute URL text
  std::string caption;
  double fileSize = 0;
  double duration = 0;     // playing time of audio or video
  std::string thumbImage;  // base64 text
  std::string fileKey;     // the file's encryption key, stored with the message
};

// A location, contact or media message to send; messageType selects the part that is read
// (audioRecorded sends the file as a recorded audio). Everything starts absent, the kind too.
struct FileMessage {
  FileMessage() = default;
  // The three parts come before replyMessageId.
  FileMessage(std::string toId, MessageType messageType, std::optional<LocationMessageParams> locationMessage,
              std::optional<ContactMessageParams> contactMessage, std::optional<FileMessageParams> fileMessage,
              std::optional<std::string> replyMessageId, std::optional<std::vector<std::string>> mentionedUsersIds)
      : toId(std::move(toId)),
        messageType(messageType),
        replyMessageId(std::move(replyMessageId)),
        mentionedUsersIds(std::move(mentionedUsersIds)),
        locationMessage(std::move(locationMessage)),
        contactMessage(std::move(contactMessage)),
        fileMessage(std::move(fileMessage)) {}

  std::optional<std::string> toId;
  std::optional<MessageType> messageType;
  std::optional<std::string> replyMessageId;
  std::optional<std::vector<std::string>> mentionedUsersIds;
  std::optional<LocationMessageParams> locationMessage;  // for location
  std::optional<ContactMessageParams> contactMessage;    // for contact
  std::optional<FileMessageParams> fileMessage;          // for image, video, audio, audioRecorded, document
};

// A media file and its details, for the kind-specific media senders. The messaging engine keeps
// fileSize and duration as signed 32-bit whole numbers and refuses values outside that range.
struct MediaData {
  std::optional<std::string> fileName;
  std::optional<std::string> fileURL;  // the local file's absolute URL text
  double fileSize = 0;
  double duration = 0;
  std::string base64Thumbnail;
  std::string fileKey;
  MediaType mediaType = MediaType::image;
  std::string caption;
  std::vector<std::string> mentionedUsers;
};

// One link found in a stored message. Copies share the message.
struct LinkMessage {
  std::string link;
  std::shared_ptr<ChatMessage> chatMessage = std::make_shared<ChatMessage>();
};

}  // namespace quorvane
