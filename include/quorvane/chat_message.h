// ChatMessage: the record through which the host sees one message, and its part records.
//
// These records have reference semantics with shared parts: a ChatMessage holds
// its parts by std::shared_ptr (a null pointer is an absent part; one part may be held by several
// records). Code that shares a whole message (LinkMessage, callbacks) holds a
// std::shared_ptr<ChatMessage>. JSON form: quorvane/json_coding.h (encodeJson / decodeJson).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quorvane/json_coding.h"
#include "quorvane/message_enums.h"

namespace quorvane {

// The media part: image, video, audio (recorded or from a file) and document messages.
struct MediaChatMessage {
  std::string messageId;
  std::string mediaFileName;
  std::int32_t mediaDuration = 0;
  MessageType messageType = MessageType::image;
  std::int32_t mediaFileSize = 0;
  std::string mediaFileType;
  std::string mediaFileUrl;
  std::string mediaLocalStoragePath;
  std::string mediaThumbImage;
  std::string mediaCaptionText;
  std::int64_t mediaProgressStatus = 0;
  MediaUploadStatus mediaUploadStatus = MediaUploadStatus::not_uploaded;
  MediaDownloadStatus mediaDownloadStatus = MediaDownloadStatus::not_downloaded;
  std::string mediaFileKey;
  AudioType audioType = AudioType::file;
};

// The location part.
struct LocationChatMessage {
  std::string messageId;
  double latitude = 0;
  double longitude = 0;
  std::string mapLocationUrl;
};

// The shared-contact part. The two lists are not tied in length.
struct ContactChatMessage {
  std::string messageId;
  std::string contactName;
  std::string contactJid;
  std::vector<std::string> contactPhoneNumbers;
  std::vector<bool> isChatUser;
};

// The message a reply answers (one level; no kind, status or parent of its own).
struct ReplyParentChatMessage {
  ReplyParentChatMessage();  // messageSentTime: the current time (microseconds, ms resolution)

  std::string messageId;
  std::string chatUserJid;
  ChatType messageChatType = ChatType::singleChat;
  bool isMessageSentByMe = true;
  double messageSentTime = 0;
  std::string senderUserName;
  std::string senderNickName;
  bool isMessageStarred = false;
  bool isMessageDeleted = false;
  bool isMessageRecalled = false;
  std::string messageTextContent;
  std::shared_ptr<ContactChatMessage> contactChatMessage;
  std::shared_ptr<LocationChatMessage> locationChatMessage;
  std::shared_ptr<MediaChatMessage> mediaChatMessage;
  std::optional<bool> isDeletedUser = false;  // a decoded record without the key has it absent
};

// One message as the host sees it.
struct ChatMessage {
  ChatMessage();  // messageSentTime: the current time (microseconds, ms resolution)

  std::string messageId;
  std::string messageTextContent;
  double messageSentTime = 0;
  std::string senderUserName;
  std::string senderNickName;
  std::string senderUserJid;
  std::string chatUserJid;
  MessageType messageType = MessageType::text;
  ChatType messageChatType = ChatType::singleChat;
  MessageStatus messageStatus = MessageStatus::sent;
  bool isMessageSentByMe = true;
  bool isCarbonMessage = false;
  bool isMessageStarred = false;
  bool isMessageDeleted = false;
  bool isMessageRecalled = false;
  bool isMessageTranslated = false;
  bool isSavedContact = false;
  bool isReplyMessage = false;
  std::string translatedMessageTextContent;
  std::shared_ptr<ContactChatMessage> contactChatMessage;
  std::shared_ptr<LocationChatMessage> locationChatMessage;
  std::shared_ptr<MediaChatMessage> mediaChatMessage;
  std::shared_ptr<ReplyParentChatMessage> replyParentChatMessage;
  // The next three and audioStatus are for the host's own use; the library never reads them.
  // A decoded record lacking their keys has them absent; a constructed one has them present.
  std::optional<float> audioTrackTime = 0.0f;
  std::optional<bool> isRetryButtonDisabled = false;
  std::optional<bool> isDeletedUser = false;
  AudioStatus audioStatus = AudioStatus::stoped;
  std::vector<std::string> mentionedUsersIds;
};

}  // namespace quorvane
