// The records of the backup file: one message or one recent chat per line, each line one
// compact JSON object (encodeJson / decodeJson of quorvane/json_coding.h).
//
// Coding, for every record here:
// - Keys are exactly the field names, case-sensitive.
// - Texts are JSON strings, flags JSON true/false, messageStatus a JSON integer, duration and
//   fileSize JSON integers in the signed 32-bit range, latitude and longitude JSON numbers, nested
//   records JSON objects, lists JSON arrays. Every time is a text, never a JSON number.
// - A std::optional field without a value is left out, never written as null; every other field
//   is always written.
// - Reading: a required key that is missing, null or of another form fails the record and every
//   record holding it; an optional key that is missing or null reads as absent, one of another
//   form fails. Unknown keys are ignored.
// - A control character in a text is written as its JSON escape, so an encoded record never
//   holds a raw line feed. Encoding fails only for a LocationChat with a non-finite coordinate.
//
// The default constructors leave every optional field absent (the state a reading starts from);
// the other constructors are the ones the backup writer uses.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quorvane/json_coding.h"

namespace quorvane {

struct TextModel {
  TextModel() = default;
  explicit TextModel(std::string text) : text(std::move(text)) {}

  std::string text;  // may be empty
};

// One receipt of a message. The times are receipt time texts.
struct MessageStatusList {
  MessageStatusList() = default;
  // The four optional texts start present and empty.
  MessageStatusList(std::string id, std::string jid)
      : id(std::move(id)), jid(std::move(jid)), acknowledgedTime(""), receivedTime(""), seenTime(""),
        broadcastMessageId("") {}

  std::string id;   // the receipt id
  std::string jid;  // the recipient; may be empty
  std::optional<std::string> acknowledgedTime;
  std::optional<std::string> receivedTime;
  std::optional<std::string> seenTime;
  std::optional<std::string> broadcastMessageId;
};

struct PhoneModel {
  PhoneModel() = default;
  PhoneModel(std::string number, std::string activeStatus)
      : number(std::move(number)), activeStatus(std::move(activeStatus)) {}

  std::string number;
  std::string activeStatus;
};

struct ContactChat {
  ContactChat() = default;
  // numbers starts present and empty.
  explicit ContactChat(std::string name) : name(std::move(name)), numbers(std::vector<PhoneModel>{}) {}

  std::string name;
  std::optional<std::vector<PhoneModel>> numbers;
};

struct LocationChat {
  LocationChat() = default;
  LocationChat(double latitude, double longitude) : latitude(latitude), longitude(longitude) {}

  double latitude = 0;
  double longitude = 0;
};

struct MediaChat {
  MediaChat() = default;
  // duration and fileSize start as 0 and the six texts as empty texts, all present.
  explicit MediaChat(std::string fileName)
      : fileName(std::move(fileName)), duration(0), fileSize(0), fileType(""), fileUrl(""), localFileName(""),
        thumbImage(""), fileKey(""), mediaCaptionText("") {}

  std::string fileName;
  std::optional<std::int32_t> duration;
  std::optional<std::int32_t> fileSize;
  std::optional<std::string> fileType;  // the message's MessageType raw value; not read on restore
  std::optional<std::string> fileUrl;   // the server location
  std::optional<std::string> localFileName;
  std::optional<std::string> thumbImage;
  std::optional<std::string> fileKey;
  std::optional<std::string> mediaCaptionText;
};

// One stored message with its parts.
struct BackupMessage {
  BackupMessage() = default;
  // The argument order puts replyToMessageId before chatType and messageTime. The four parts and
  // messageStatusList start absent.
  BackupMessage(std::string messageId, std::string chatUserJid, std::string messageType, std::string replyToMessageId,
                std::string chatType, std::string messageTime, bool isCarbon, bool isSender, bool isStarred,
                bool isRecalled, bool isDeleted, TextModel textModel, std::string groupUserSenderJid,
                std::int64_t messageStatus, std::string mentionedUsersIds)
      : messageId(std::move(messageId)),
        chatUserJid(std::move(chatUserJid)),
        messageType(std::move(messageType)),
        chatType(std::move(chatType)),
        messageTime(std::move(messageTime)),
        replyToMessageId(std::move(replyToMessageId)),
        isCarbon(isCarbon),
        isSender(isSender),
        isStarred(isStarred),
        isRecalled(isRecalled),
        isDeleted(isDeleted),
        textModel(std::move(textModel)),
        groupUserSenderJid(std::move(groupUserSenderJid)),
        messageStatus(messageStatus),
        mentionedUsersIds(std::move(mentionedUsersIds)) {}

  std::string messageId;
  std::string chatUserJid;       // the peer or the group
  std::string messageType;       // a MessageType raw value
  std::string chatType;          // a ChatType raw value ("chat" is also read as "singlechat")
  std::string messageTime;       // message time text
  std::string replyToMessageId;  // empty when it replies to none
  bool isCarbon = false;
  bool isSender = false;
  bool isStarred = false;
  bool isRecalled = false;
  bool isDeleted = false;
  std::optional<TextModel> textModel;
  std::string groupUserSenderJid;  // the sender, for every message
  std::optional<ContactChat> contactModel;
  std::optional<LocationChat> locationModel;
  std::optional<MediaChat> mediaModel;
  std::int64_t messageStatus = 0;  // a MessageStatus integer
  std::optional<std::vector<MessageStatusList>> messageStatusList;  // empty is not the same as absent
  std::optional<std::string> mentionedUsersIds;                     // ids joined with ","
};

// One recent chat.
struct BackupRecentChat {
  BackupRecentChat() = default;
  BackupRecentChat(std::string jid, std::string messageId, std::string messageTime, bool isArchived, bool isMuted,
                   bool isPinned)
      : jid(std::move(jid)),
        messageId(std::move(messageId)),
        messageTime(std::move(messageTime)),
        isArchived(isArchived),
        isMuted(isMuted),
        isPinned(isPinned) {}

  std::string jid;
  std::string messageId;    // empty when the chat has no last message
  std::string messageTime;  // message time text; "0.0" without a last message
  bool isArchived = false;
  bool isMuted = false;  // always written false; required on reading all the same
  bool isPinned = false;
};

// A message line: {"message": {...}}.
struct BackupMessageModel {
  BackupMessageModel() = default;
  explicit BackupMessageModel(BackupMessage message) : message(std::move(message)) {}

  BackupMessage message;
};

// A recent-chat line: {"recentMessages": {...}} (a single record under a plural key).
struct BackupRecentModel {
  BackupRecentModel() = default;
  explicit BackupRecentModel(BackupRecentChat recentMessages) : recentMessages(std::move(recentMessages)) {}

  BackupRecentChat recentMessages;
};

// A whole backup in one object. The backup file does not use it.
struct BackupRestoreModels {
  BackupRestoreModels() = default;
  BackupRestoreModels(std::vector<BackupMessage> messages, std::vector<BackupRecentChat> recentMessages)
      : messages(std::move(messages)), recentMessages(std::move(recentMessages)) {}

  std::vector<BackupMessage> messages;
  std::vector<BackupRecentChat> recentMessages;
};

}  // namespace quorvane
