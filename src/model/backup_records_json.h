// JSON tables of the backup records (quorvane/backup_records.h): keys equal the field names;
// optional fields are left out when absent and read as absent when missing or null; every other
// key is required. Times stay texts; duration and fileSize must be whole 32-bit numbers.
#pragma once

#include "model/json_fields.h"
#include "quorvane/backup_records.h"

namespace quorvane::model {

template <>
struct Schema<TextModel> {
  using R = TextModel;
  static auto fields() { return std::make_tuple(field("text", &R::text)); }
};

template <>
struct Schema<MessageStatusList> {
  using R = MessageStatusList;
  static auto fields() {
    return std::make_tuple(field("id", &R::id), field("jid", &R::jid),
                           optionalField("acknowledgedTime", &R::acknowledgedTime),
                           optionalField("receivedTime", &R::receivedTime), optionalField("seenTime", &R::seenTime),
                           optionalField("broadcastMessageId", &R::broadcastMessageId));
  }
};

template <>
struct Schema<PhoneModel> {
  using R = PhoneModel;
  static auto fields() { return std::make_tuple(field("number", &R::number), field("activeStatus", &R::activeStatus)); }
};

template <>
struct Schema<ContactChat> {
  using R = ContactChat;
  static auto fields() { return std::make_tuple(field("name", &R::name), optionalField("numbers", &R::numbers)); }
};

template <>
struct Schema<LocationChat> {
  using R = LocationChat;
  static auto fields() { return std::make_tuple(field("latitude", &R::latitude), field("longitude", &R::longitude)); }
};

template <>
struct Schema<MediaChat> {
  using R = MediaChat;
  static auto fields() {
    return std::make_tuple(field("fileName", &R::fileName), optionalField("duration", &R::duration),
                           optionalField("fileSize", &R::fileSize), optionalField("fileType", &R::fileType),
                           optionalField("fileUrl", &R::fileUrl), optionalField("localFileName", &R::localFileName),
                           optionalField("thumbImage", &R::thumbImage), optionalField("fileKey", &R::fileKey),
                           optionalField("mediaCaptionText", &R::mediaCaptionText));
  }
};

template <>
struct Schema<BackupMessage> {
  using R = BackupMessage;
  static auto fields() {
    return std::make_tuple(
        field("messageId", &R::messageId), field("chatUserJid", &R::chatUserJid),
        field("messageType", &R::messageType), field("chatType", &R::chatType),
        field("messageTime", &R::messageTime), field("replyToMessageId", &R::replyToMessageId),
        field("isCarbon", &R::isCarbon), field("isSender", &R::isSender), field("isStarred", &R::isStarred),
        field("isRecalled", &R::isRecalled), field("isDeleted", &R::isDeleted),
        optionalField("textModel", &R::textModel), field("groupUserSenderJid", &R::groupUserSenderJid),
        optionalField("contactModel", &R::contactModel), optionalField("locationModel", &R::locationModel),
        optionalField("mediaModel", &R::mediaModel), field("messageStatus", &R::messageStatus),
        optionalField("messageStatusList", &R::messageStatusList),
        optionalField("mentionedUsersIds", &R::mentionedUsersIds));
  }
};

template <>
struct Schema<BackupRecentChat> {
  using R = BackupRecentChat;
  static auto fields() {
    return std::make_tuple(field("jid", &R::jid), field("messageId", &R::messageId),
                           field("messageTime", &R::messageTime), field("isArchived", &R::isArchived),
                           field("isMuted", &R::isMuted), field("isPinned", &R::isPinned));
  }
};

template <>
struct Schema<BackupMessageModel> {
  using R = BackupMessageModel;
  static auto fields() { return std::make_tuple(field("message", &R::message)); }
};

template <>
struct Schema<BackupRecentModel> {
  using R = BackupRecentModel;
  static auto fields() { return std::make_tuple(field("recentMessages", &R::recentMessages)); }
};

template <>
struct Schema<BackupRestoreModels> {
  using R = BackupRestoreModels;
  static auto fields() {
    return std::make_tuple(field("messages", &R::messages), field("recentMessages", &R::recentMessages));
  }
};

}  // namespace quorvane::model
