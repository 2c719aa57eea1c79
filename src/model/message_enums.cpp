/*
 * Converts the message enums to and from their raw values and gives some of them a description.
 * Each enum has a constant table here. Text enums list their raw text in it and are handed to
 * QOR_TEXT_ENUM; integer enums take the raw number from the enumerator itself and use the table to
 * decide which numbers fromRaw accepts. The message-kind predicates and the mapping from delivery
 * to message status build on these enums and keep no state.
 */
#include "quorvane/message_enums.h"

#include "quorvane/media_enums.h"

#include <utility>

#include "model/text_enum_table.h"

namespace quorvane {
namespace {

using model::TextCase;
using model::descOf;

// document is the one case whose text differs from its enumerator: it is "file", which
// isMediaMessage below relies on. The array size is written out, so a new row needs a higher
// count; a count higher than the rows would leave a zero-valued row with empty texts.
constexpr std::array<TextCase<MessageType>, 9> kMessageTypes{{
    {MessageType::text, "text", "text"},
    {MessageType::image, "image", "image"},
    {MessageType::video, "video", "video"},
    {MessageType::audio, "audio", "audio"},
    {MessageType::audioRecorded, "audioRecorded", "audioRecorded"},
    {MessageType::location, "location", "location"},
    {MessageType::document, "file", "file"},
    {MessageType::contact, "contact", "contact"},
    {MessageType::notification, "notification", "notification"},
}};
// Raw text and description differ in letter case for the first two rows: "singlechat" against
// "singleChat". Choose between toRaw and description with care.
constexpr std::array<TextCase<ChatType>, 3> kChatTypes{{
    {ChatType::singleChat, "singlechat", "singleChat"},
    {ChatType::groupChat, "groupchat", "groupChat"},
    {ChatType::broadcast, "broadcast", "broadcast"},
}};
constexpr std::array<TextCase<ContactType>, 4> kContactTypes{{
    {ContactType::live, "live", "live"},
    {ContactType::local, "local", "local"},
    {ContactType::unknown, "unknown", "unknown"},
    {ContactType::deleted, "deleted", "deleted"},
}};
// The raw text carries the dot and the description does not: video is ".mp4" against "mp4".
constexpr std::array<TextCase<MessageExtension>, 3> kExtensions{{
    {MessageExtension::image, ".jpg", "jpg"},
    {MessageExtension::video, ".mp4", "mp4"},
    {MessageExtension::audio, ".aac", "aac"},
}};
// No description function below reads the empty third column, here or in the next three tables.
constexpr std::array<TextCase<FileType>, 11> kFileTypes{{
    {FileType::pdf, "pdf", ""},
    {FileType::xls, "xls", ""},
    {FileType::xlsx, "xlsx", ""},
    {FileType::doc, "doc", ""},
    {FileType::docx, "docx", ""},
    {FileType::txt, "txt", ""},
    {FileType::ppt, "ppt", ""},
    {FileType::zip, "zip", ""},
    {FileType::rar, "rar", ""},
    {FileType::pptx, "pptx", ""},
    {FileType::csv, "csv", ""},
}};
constexpr std::array<TextCase<AudioStatus>, 3> kAudioStatuses{{
    {AudioStatus::playing, "playing", ""},
    {AudioStatus::stoped, "stoped", ""},
    {AudioStatus::paused, "paused", ""},
}};
constexpr std::array<TextCase<AudioType>, 2> kAudioTypes{{
    {AudioType::recording, "recording", ""},
    {AudioType::file, "file", ""},
}};
// The raw values are digits held as text, so this enum converts from "1", whereas
// MessageNotificationStatus converts from an int.
constexpr std::array<TextCase<NotificationStatus>, 5> kNotificationStatuses{{
    {NotificationStatus::groupCreated, "1", ""},
    {NotificationStatus::personAdded, "2", ""},
    {NotificationStatus::personRemoved, "3", ""},
    {NotificationStatus::profileUpdated, "4", ""},
    {NotificationStatus::makeAdmin, "5", ""},
}};

// A row has no raw column because the number is the enumerator's own value. Renumbering an
// enumerator therefore changes its raw value without any edit here.
template <class E>
struct IntCase {
  E value;
  std::string_view desc;
};

// Accepts a number only if the table lists it, where a bare cast would let any number through.
// Comparing as int64 lets enums of different raw types share the function without narrowing.
template <class E, std::size_t N>
std::optional<E> intCaseOf(const std::array<IntCase<E>, N>& table, std::int64_t raw) {
  for (const auto& c : table)
    if (static_cast<std::int64_t>(c.value) == raw) return c.value;
  return std::nullopt;
}
// A value outside the table, such as one cast from an unchecked integer, gives "unknown". The
// returned view points at string literals, so it does not dangle.
template <class E, std::size_t N>
std::string_view intDescOf(const std::array<IntCase<E>, N>& table, E v) {
  for (const auto& c : table)
    if (c.value == v) return c.desc;
  return "unknown";
}

// Lookups compare values and never index by position, so the order of rows is free.
constexpr std::array<IntCase<MessageStatus>, 7> kMessageStatuses{{
    {MessageStatus::notAcknowledged, "notAcknowledged"},
    {MessageStatus::sent, "sent"},
    {MessageStatus::acknowledge, "acknowledge"},
    {MessageStatus::delivered, "delivered"},
    {MessageStatus::seen, "seen"},
    {MessageStatus::received, "received"},
    {MessageStatus::failed, "failed"},
}};
constexpr std::array<IntCase<MediaUploadStatus>, 5> kUploadStatuses{{
    {MediaUploadStatus::not_uploaded, "not_uploaded"},
    {MediaUploadStatus::uploading, "uploading"},
    {MediaUploadStatus::uploaded, "uploaded"},
    {MediaUploadStatus::not_available, "not_available"},
    {MediaUploadStatus::failed, "failed"},
}};
constexpr std::array<IntCase<MediaDownloadStatus>, 5> kDownloadStatuses{{
    {MediaDownloadStatus::not_downloaded, "not_downloaded"},
    {MediaDownloadStatus::downloading, "downloading"},
    {MediaDownloadStatus::downloaded, "downloaded"},
    {MediaDownloadStatus::not_available, "not_available"},
    {MediaDownloadStatus::failed, "failed"},
}};
// The descriptions are empty and unread; the rows exist so that fromRaw accepts these values. An
// enumerator without a row would still convert with toRaw but come back from fromRaw as nullopt.
constexpr std::array<IntCase<MessageNotificationStatus>, 6> kMessageNotificationStatuses{{
    {MessageNotificationStatus::none, ""},
    {MessageNotificationStatus::groupCreated, ""},
    {MessageNotificationStatus::personAdded, ""},
    {MessageNotificationStatus::personRemoved, ""},
    {MessageNotificationStatus::profileUpdated, ""},
    {MessageNotificationStatus::makeAdmin, ""},
}};
constexpr std::array<IntCase<TypingStatus>, 2> kTypingStatuses{{
    {TypingStatus::gone, "gone"},
    {TypingStatus::composing, "composing"},
}};
constexpr std::array<IntCase<DeliveryStatus>, 4> kDeliveryStatuses{{
    {DeliveryStatus::acknowledged, ""},
    {DeliveryStatus::delivered, ""},
    {DeliveryStatus::seen, ""},
    {DeliveryStatus::deleted, ""},
}};

constexpr std::array<TextCase<MediaStatus>, 3> kMediaStatuses{{
    {MediaStatus::processing, "processing", "processing"},
    {MediaStatus::success, "success", "success"},
    {MediaStatus::failed, "failed", "failed"},
}};

}  // namespace

// These lines stand outside the unnamed namespace so that other files can link to the conversions
// while the tables stay private to this one.
QOR_TEXT_ENUM(MessageType, kMessageTypes)
QOR_TEXT_ENUM(ChatType, kChatTypes)
QOR_TEXT_ENUM(ContactType, kContactTypes)
QOR_TEXT_ENUM(MessageExtension, kExtensions)
QOR_TEXT_ENUM(FileType, kFileTypes)
QOR_TEXT_ENUM(AudioStatus, kAudioStatuses)
QOR_TEXT_ENUM(AudioType, kAudioTypes)
QOR_TEXT_ENUM(NotificationStatus, kNotificationStatuses)
QOR_TEXT_ENUM(MediaStatus, kMediaStatuses)

std::string description(MessageType v) { return std::string(descOf(kMessageTypes, v)); }
std::string description(ChatType v) { return std::string(descOf(kChatTypes, v)); }
std::string description(ContactType v) { return std::string(descOf(kContactTypes, v)); }
std::string description(MessageExtension v) { return std::string(descOf(kExtensions, v)); }

// toRaw is a plain cast that consults no table, while fromRaw is checked against it. R sets only
// the type toRaw returns; fromRaw takes an int for every enum, including DeliveryStatus with its
// int64 raw type.
#define QOR_INT_ENUM(E, R, table)                                                          \
  R toRaw(E v) { return static_cast<R>(v); }                                               \
  template <>                                                                              \
  std::optional<E> fromRaw<E>(int raw) { return intCaseOf(table, raw); }

QOR_INT_ENUM(MessageStatus, int, kMessageStatuses)
QOR_INT_ENUM(MediaUploadStatus, int, kUploadStatuses)
QOR_INT_ENUM(MediaDownloadStatus, int, kDownloadStatuses)
QOR_INT_ENUM(MessageNotificationStatus, int, kMessageNotificationStatuses)
QOR_INT_ENUM(TypingStatus, int, kTypingStatuses)
QOR_INT_ENUM(DeliveryStatus, std::int64_t, kDeliveryStatuses)
#undef QOR_INT_ENUM

std::string description(MessageStatus v) { return std::string(intDescOf(kMessageStatuses, v)); }
std::string description(MediaUploadStatus v) { return std::string(intDescOf(kUploadStatuses, v)); }
std::string description(MediaDownloadStatus v) { return std::string(intDescOf(kDownloadStatuses, v)); }
std::string description(TypingStatus v) { return std::string(intDescOf(kTypingStatuses, v)); }

// Decided on the exact raw text, so document counts as media through its "file". Changing a raw
// text in kMessageTypes can change this answer too.
bool isMediaMessage(MessageType v) {
  const auto raw = toRaw(v);
  return raw == "audio" || raw == "image" || raw == "video" || raw == "file";
}
bool isLocationMessage(MessageType v) { return v == MessageType::location; }
bool isContactMessage(MessageType v) { return v == MessageType::contact; }

// The switch has no default label, so a compiler that warns about unhandled enumerators can point
// out a newly added status.
std::optional<MessageStatus> inMessageStatus(DeliveryStatus v) {
  switch (v) {
    case DeliveryStatus::acknowledged: return MessageStatus::acknowledge;
    case DeliveryStatus::delivered: return MessageStatus::delivered;
    case DeliveryStatus::seen: return MessageStatus::seen;
    // A deletion has no counterpart in MessageStatus, so callers must be ready for an empty
    // result.
    case DeliveryStatus::deleted: return std::nullopt;
  }
  // Reached only by a value that is none of the enumerators above, such as one made by a cast;
  // fromRaw does not produce one.
  return std::nullopt;
}

}  // namespace quorvane
