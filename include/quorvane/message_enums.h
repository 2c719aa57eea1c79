// The closed vocabularies of messages: kinds, statuses, chat and contact kinds, media states.
// Raw values are stored in the database and sent on the wire: never change one.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quorvane/raw_value.h"

namespace quorvane {

// The kind of a message. The document kind's raw value is "file".
enum class MessageType { text, image, video, audio, audioRecorded, location, document, contact, notification };
// MessageType.allCases, in declaration order.
inline constexpr std::array<MessageType, 9> kMessageTypeAllCases{
    MessageType::text,          MessageType::image,    MessageType::video,
    MessageType::audio,         MessageType::audioRecorded, MessageType::location,
    MessageType::document,      MessageType::contact,  MessageType::notification};
std::string toRaw(MessageType v);
template <> std::optional<MessageType> fromRaw<MessageType>(std::string_view raw);
std::string description(MessageType v);  // equals the raw value
bool isMediaMessage(MessageType v);      // image, video, audio, document (not audioRecorded)
bool isLocationMessage(MessageType v);
bool isContactMessage(MessageType v);

// The delivery status of a message, 0 to 6. Crosses the host interface as a plain integer.
// `failed` (6): a message the server would not take (it ended the stream each time it was sent);
// it is never sent again. Added after the others, so stored rows keep their numbers.
enum class MessageStatus : int {
  notAcknowledged = 0,
  sent = 1,
  acknowledge = 2,
  delivered = 3,
  seen = 4,
  received = 5,
  failed = 6
};
int toRaw(MessageStatus v);
template <> std::optional<MessageStatus> fromRaw<MessageStatus>(int raw);
// "notAcknowledged" ... "failed"; "unknown" for an integer outside 0 to 6.
std::string description(MessageStatus v);

// The kind of chat. Raw values are lower case ("singlechat"); descriptions are not ("singleChat").
enum class ChatType { singleChat, groupChat, broadcast };
std::string toRaw(ChatType v);
template <> std::optional<ChatType> fromRaw<ChatType>(std::string_view raw);
std::string description(ChatType v);

// The kind of a contact as a profile records it.
enum class ContactType { live, local, unknown, deleted };
std::string toRaw(ContactType v);
template <> std::optional<ContactType> fromRaw<ContactType>(std::string_view raw);
std::string description(ContactType v);

// File extension of a media kind: raw value with the dot, description without.
enum class MessageExtension { image, video, audio };
std::string toRaw(MessageExtension v);
template <> std::optional<MessageExtension> fromRaw<MessageExtension>(std::string_view raw);
std::string description(MessageExtension v);

// Document kinds (pptx after rar). No description.
enum class FileType { pdf, xls, xlsx, doc, docx, txt, ppt, zip, rar, pptx, csv };
std::string toRaw(FileType v);
template <> std::optional<FileType> fromRaw<FileType>(std::string_view raw);

// Playback state of an audio message ("stoped" is the system's spelling). No description.
enum class AudioStatus { playing, stoped, paused };
std::string toRaw(AudioStatus v);
template <> std::optional<AudioStatus> fromRaw<AudioStatus>(std::string_view raw);

// Whether an audio message was recorded in the app or picked from a file. No description.
enum class AudioType { recording, file };
std::string toRaw(AudioType v);
template <> std::optional<AudioType> fromRaw<AudioType>(std::string_view raw);

// Upload state of a media message: 0, 1, 2, 3, 8 (4 to 7 name no case).
enum class MediaUploadStatus : int { not_uploaded = 0, uploading = 1, uploaded = 2, not_available = 3, failed = 8 };
int toRaw(MediaUploadStatus v);
template <> std::optional<MediaUploadStatus> fromRaw<MediaUploadStatus>(int raw);
std::string description(MediaUploadStatus v);  // the case name

// Download state of a media message: 4, 5, 6, 7, 9 (continuing the upload numbering).
enum class MediaDownloadStatus : int { not_downloaded = 4, downloading = 5, downloaded = 6, not_available = 7, failed = 9 };
int toRaw(MediaDownloadStatus v);
template <> std::optional<MediaDownloadStatus> fromRaw<MediaDownloadStatus>(int raw);
std::string description(MediaDownloadStatus v);  // the case name

// Group-event kind as the server's recent-chat list gives it: a one-digit text "1" to "5".
enum class NotificationStatus { groupCreated, personAdded, personRemoved, profileUpdated, makeAdmin };
std::string toRaw(NotificationStatus v);
template <> std::optional<NotificationStatus> fromRaw<NotificationStatus>(std::string_view raw);

// The same kinds as an integer, with 0 for an ordinary message.
enum class MessageNotificationStatus : int { none = 0, groupCreated = 1, personAdded = 2, personRemoved = 3, profileUpdated = 4, makeAdmin = 5 };
int toRaw(MessageNotificationStatus v);
template <> std::optional<MessageNotificationStatus> fromRaw<MessageNotificationStatus>(int raw);

// A peer's chat state. Not JSON-coded.
enum class TypingStatus : int { gone = 0, composing = 1 };
int toRaw(TypingStatus v);
template <> std::optional<TypingStatus> fromRaw<TypingStatus>(int raw);
std::string description(TypingStatus v);

// The server's delivery state of a message: 0, 1, 2 and 4 (3 names no case).
enum class DeliveryStatus : std::int64_t { acknowledged = 0, delivered = 1, seen = 2, deleted = 4 };
std::int64_t toRaw(DeliveryStatus v);
template <> std::optional<DeliveryStatus> fromRaw<DeliveryStatus>(int raw);
// acknowledge, delivered, seen; none for deleted (a deleted message has no status).
std::optional<MessageStatus> inMessageStatus(DeliveryStatus v);

}  // namespace quorvane
