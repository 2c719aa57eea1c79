/*
 * Turns what is to be sent into a stored message row plus the chat record, detail and body derived
 * from it. The ordinary kinds go through compose(): it opens the database and the contact, has
 * createMessage build a row with a new id and an empty part for the kind, lets a fill lambda
 * complete it, then saves and converts. The two forwarding functions instead adapt a copy of the
 * source message to the target chat, save a row for it and finish in forwardedCopy. A step that
 * fails yields no value, and the checks on the input come before the save, so refused input leaves
 * no row.
 */
#include "messaging/message_handler.h"

#include <cmath>
#include <limits>
#include <memory>

#include <nlohmann/json.hpp>

#include "contacts/roster_manager.h"
#include "database/database_utils.h"
#include "database/qor_database_controller.h"
#include "platform/debug_print.h"
#include "quorvane/qor_constants.h"
#include "quorvane/qor_defaults.h"
#include "quorvane/qor_utils_files.h"
#include "quorvane/qor_utils_jid.h"

namespace quorvane {

namespace {

constexpr char kTag[] = "#compose ";

// A size or duration as the stored 32-bit number; nothing when it does not fit. Fractions are
// cut towards zero.
std::optional<std::int32_t> int32Of(double value) {
  // Must come first: a NaN makes both range comparisons below false and would reach the cast.
  if (!std::isfinite(value)) return std::nullopt;
  const double whole = std::trunc(value);
  // Compared as doubles, before the cast, because converting an out-of-range double to an integer
  // is undefined. 2147483647.9 is cut to 2147483647 and passes; 2147483648 gives nothing.
  if (whole < double(std::numeric_limits<std::int32_t>::min()) ||
      whole > double(std::numeric_limits<std::int32_t>::max()))
    return std::nullopt;
  return static_cast<std::int32_t>(whole);
}

// What one compose works on. It shares ownership of the database, so the instance stays alive
// through the save and the conversion, and it holds its own copy of the contact row.
struct Target {
  std::shared_ptr<DatabaseInstance> db;
  Contact contact;
};

// The database and the target's contact row; nothing (logged) when either is missing.
std::optional<Target> openTarget(const std::string& toJid) {
  auto db = QorDatabaseController::getDatabaseInstance();
  if (!db) {
    qorPrint(QorConstants::ErrorMessage::databaseError);
    return std::nullopt;
  }
  auto contact = db->object<Contact>(toJid);
  if (!contact) {
    qorPrint(std::string(kTag) + "no contact for the chat");
    return std::nullopt;
  }
  return Target{std::move(db), std::move(*contact)};
}

// Stores the row with its part and converts the stored row; nothing when it did not commit.
std::optional<ComposedMessage> saveAndConvert(Target& target, const MessageHandler::NewRow& row) {
  // The save comes before any conversion, so a caller does not get a composed message whose row
  // failed to commit.
  if (!QorDatabaseController::shared().messageManager().saveMessage(row.message, row.parts)) {
    qorPrint(std::string(kTag) + "the message row was not stored");
    return std::nullopt;
  }
  // A row without parts is stored as written (the store links only the parts): it is converted
  // as it is, not read back.
  const auto& parts = row.parts;
  if (!parts.mediaMessage && !parts.locationMessage && !parts.contactMessage)
    return DatabaseUtils::getChatMessage(*target.db, row.message, target.contact);
  // Read back by id, because the links to the parts are written by the store and are missing from
  // the row in memory.
  auto stored = target.db->object<Message>(*row.message.messageID);
  if (!stored) return std::nullopt;
  return DatabaseUtils::getChatMessage(*target.db, *stored, target.contact);
}

// A stored forwarded copy: the content goes out as `message` has it; the record is the stored
// row's, so that the copy is the user's own, sent now, and neither a reply nor recalled like its
// source.
ComposedMessage forwardedCopy(Target& target, ChatMessage message) {
  // Detail and body are built from the passed message before the record is replaced, so they keep
  // its content. If the row cannot be read back, the record stays the passed message too.
  ComposedMessage out{message, DatabaseUtils::getMessageDetail(message), DatabaseUtils::getMessageBody(message)};
  if (const auto stored = target.db->object<Message>(message.messageId))
    out.chatMessage = DatabaseUtils::getChatMessage(*target.db, *stored, target.contact).chatMessage;
  return out;
}

// The usual compose: the target's row, the builder, `fill`, then store and convert.
template <class Fill>
std::optional<ComposedMessage> compose(const std::string& toJid, MessageType type,
                                       const std::optional<std::string>& replyMessageId,
                                       const std::optional<std::vector<std::string>>& mentionedUsersIds, Fill fill) {
  auto target = openTarget(toJid);
  if (!target) return std::nullopt;
  auto row = MessageHandler::createMessage(target->contact, type, replyMessageId, mentionedUsersIds);
  if (!row) return std::nullopt;
  // The fill changes the row in place and may refuse it by returning false. It runs before the
  // save, so a refusal, such as a file size beyond 32 bits, stores nothing.
  if (!fill(*row)) return std::nullopt;
  return saveAndConvert(*target, *row);
}

// The media part every media kind starts from.
MediaMessage newMediaPart(const std::string& messageId) {
  MediaMessage media;
  // The part carries the id of its message, so the row's id must be set before this is called.
  media.messageID = messageId;
  media.is_downloaded = 0;
  media.is_uploading = 0;
  media.oldProgessValue = 0;
  media.progessValue = 0;
  return media;
}

// The image and video parts; the row's mentions are those given.
bool fillPicture(MessageHandler::NewRow& row, const std::string& fileName, double fileSize,
                 const std::string& localPath, const std::string& thumbImage, const std::optional<std::string>& caption,
                 const std::string& fileKey, const std::vector<std::string>& mentionedUsersIds) {
  // Checked before the row is touched. The caller's false result then stops compose() ahead of the
  // save.
  const auto size = int32Of(fileSize);
  if (!size) return false;
  MediaMessage media = newMediaPart(*row.message.messageID);
  media.fileSize = *size;
  media.fileName = fileName;
  media.localFileURL = localPath;
  media.thumbImage = thumbImage;
  media.duration = 0;
  media.caption = caption.value_or("");
  media.fileKey = fileKey;
  row.parts.mediaMessage = std::move(media);
  // Replaces the empty list that createMessage wrote, since the picture kinds pass no mentions to
  // compose().
  row.message.mentionedUsersIds = MessageHandler::jsonArrayBytes(mentionedUsersIds);
  return true;
}

// The path of a "file://" URL; any other text as it is.
std::string pathOfFileUrl(const std::string& fileUrl) {
  constexpr std::string_view kScheme = "file://";
  if (fileUrl.rfind(kScheme, 0) != 0) return fileUrl;
  return fileUrl.substr(kScheme.size());
}

}  // namespace

std::optional<Bytes> MessageHandler::jsonArrayBytes(const std::vector<std::string>& texts) {
  try {
    // An empty list becomes the two bytes "[]", not a missing value. dump() throws on text that is
    // not valid UTF-8, which the handler below turns into no value.
    const std::string text = nlohmann::json(texts).dump();
    return Bytes(text.begin(), text.end());
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

std::optional<MessageHandler::NewRow> MessageHandler::createMessage(
    const Contact& contact, MessageType messageType, const std::optional<std::string>& replyMessageId,
    const std::optional<std::vector<std::string>>& mentionedUsersIds) {
  // The contact's stored type is a raw number that may match no chat type. It is resolved before
  // anything is built, because the row's own type is taken from it.
  const auto chatType = fromRaw<ChatType>(contact.type);
  if (!chatType) {
    qorPrint(std::string(kTag) + "the contact's chat type is not one of the chat types");
    return std::nullopt;
  }
  NewRow row;
  Message& m = row.message;
  m.messageID = QorUtils::generateUniqueId();
  m.chatUserJid = contact.jid;
  m.type = toRaw(*chatType);
  m.msgType = toRaw(messageType);
  // No reply is stored as the empty string, so the field is always set.
  m.replyForMessageID = replyMessageId.value_or("");
  // At most one part is created, chosen by the message type; text gets none. The location and
  // contact fills dereference their part without a test and rely on this step, while the media
  // fills assign a whole new part over the empty one.
  if (isLocationMessage(messageType)) {
    row.parts.locationMessage.emplace();
  } else if (isContactMessage(messageType)) {
    row.parts.contactMessage.emplace();
  } else if (isMediaMessage(messageType)) {
    row.parts.mediaMessage.emplace();
  }
  m.mentionedUsersIds = MessageHandler::jsonArrayBytes(mentionedUsersIds.value_or(std::vector<std::string>{}));
  return row;
}

std::optional<ComposedMessage> MessageHandler::composeAndSaveText(
    const std::string& toJid, const std::string& message, const std::optional<std::string>& replyMessageId,
    const std::optional<std::vector<std::string>>& mentionedUsersIds) {
  // The text lives in the row itself and no part is created, so saveAndConvert converts this row
  // from memory without reading it back. This fill has nothing to refuse.
  return compose(toJid, MessageType::text, replyMessageId, mentionedUsersIds, [&](NewRow& row) {
    row.message.textContent = message;
    return true;
  });
}

std::optional<ComposedMessage> MessageHandler::composeAndSaveLocation(const std::string& toJid,
                                                                      const std::optional<std::string>& replyMessageId,
                                                                      double latitude, double longitude) {
  // Location messages carry no mentions; passing none makes createMessage store an empty list.
  return compose(toJid, MessageType::location, replyMessageId, std::nullopt, [&](NewRow& row) {
    LocationMessage& part = *row.parts.locationMessage;
    part.messageID = row.message.messageID;
    part.latitude = latitude;
    part.longitude = longitude;
    return true;
  });
}

std::optional<ComposedMessage> MessageHandler::composeAndSaveContact(const std::string& toJid,
                                                                     const std::string& contactName,
                                                                     const std::vector<std::string>& contactNumbers,
                                                                     const std::optional<std::string>& replyMessageId) {
  return compose(toJid, MessageType::contact, replyMessageId, std::nullopt, [&](NewRow& row) {
    ContactMessage& part = *row.parts.contactMessage;
    part.messageID = row.message.messageID;
    part.name = contactName;
    // Numbers and their active states are stored as two separate JSON lists. The states are
    // gathered by one roster call per number, in the order of contactNumbers.
    part.phoneNumber = MessageHandler::jsonArrayBytes(contactNumbers);
    std::vector<std::string> active;
    auto& roster = QorDatabaseController::shared().rosterManager();
    for (const auto& number : contactNumbers)
      roster.appendActiveStatus(number, active, ChatType::singleChat, ContactType::live);
    part.activeStatus = MessageHandler::jsonArrayBytes(active);
    return true;
  });
}

std::optional<ComposedMessage> MessageHandler::composeAndSaveImage(
    const std::string& toJid, const std::string& fileName, double fileSize, const std::string& localPath,
    const std::string& thumbImage, const std::optional<std::string>& caption, const std::string& fileKey,
    const std::optional<std::string>& replyMessageId, const std::vector<std::string>& mentionedUsersIds) {
  // Mentions go to fillPicture instead of compose(), which therefore gets none; fillPicture writes
  // the row's list last.
  return compose(toJid, MessageType::image, replyMessageId, std::nullopt, [&](NewRow& row) {
    return fillPicture(row, fileName, fileSize, localPath, thumbImage, caption, fileKey, mentionedUsersIds);
  });
}

std::optional<ComposedMessage> MessageHandler::composeAndSaveVideo(
    const std::string& toJid, const std::string& fileName, const std::string& fileUrl, double fileSize,
    double duration, const std::string& thumbImage, const std::string& localPath,
    const std::optional<std::string>& caption, const std::string& fileKey,
    const std::optional<std::string>& replyMessageId, const std::vector<std::string>& mentionedUsersIds) {
  return compose(toJid, MessageType::video, replyMessageId, std::nullopt, [&](NewRow& row) {
    // The length is tested first, so a bad duration stops the compose before the part is built.
    // Fractions are dropped: 12.9 is stored as 12.
    const auto length = int32Of(duration);
    if (!length ||
        !fillPicture(row, fileName, fileSize, localPath, thumbImage, caption, fileKey, mentionedUsersIds))
      return false;
    // These two must follow fillPicture, which replaces the whole media part and sets its duration
    // to 0.
    row.parts.mediaMessage->fileURL = fileUrl;
    row.parts.mediaMessage->duration = *length;
    return true;
  });
}

std::optional<ComposedMessage> MessageHandler::composeAndSaveDocument(
    MessageType messageType, const std::string& toJid, const std::filesystem::path& sourcePath,
    const std::optional<std::string>& caption, const std::optional<std::string>& replyMessageId,
    const std::string& fileExtension, const std::optional<std::string>& fileName) {
  return compose(toJid, messageType, replyMessageId, std::nullopt, [&](NewRow& row) {
    std::error_code ec;
    const auto bytes = std::filesystem::file_size(sourcePath, ec);
    // A size that cannot be read counts as 0 and the compose goes on. A file of 3000000000 bytes
    // does not fit and is refused here, before saveInDirectory is called.
    const auto size = int32Of(ec ? 0.0 : static_cast<double>(bytes));
    if (!size) return false;
    MediaMessage media = newMediaPart(*row.message.messageID);
    media.fileSize = *size;
    // The extension is appended as given, so it must bring its own dot: ".pdf" yields "Document",
    // the generated id, then ".pdf". A name passed by the caller is used unchanged, without the
    // extension added.
    media.fileName = fileName.value_or("Document" + QorUtils::generateUniqueId() + fileExtension);
    // Path and key are taken only when both came back. Otherwise both fields keep their defaults
    // and the message is still composed.
    if (auto saved = QorUtils::saveInDirectory(sourcePath, media.fileName, MessageType::document);
        saved && saved->first && saved->second) {
      media.localFileURL = *saved->first;
      media.fileKey = *saved->second;
    }
    media.caption = caption.value_or("");
    // Documents state their upload status from the start; the picture and audio fills leave this
    // field at its default.
    media.mediaUploadStatus = static_cast<std::int64_t>(MediaUploadStatus::uploading);
    row.parts.mediaMessage = std::move(media);
    return true;
  });
}

std::optional<ComposedMessage> MessageHandler::composeAndSaveAudio(const std::string& toJid,
                                                                   const std::string& fileUrl,
                                                                   const std::optional<std::string>& replyMessageId,
                                                                   bool isRecorded, double duration, double fileSize,
                                                                   const std::string& fileName,
                                                                   const std::string& fileKey) {
  return compose(toJid, MessageType::audio, replyMessageId, std::nullopt, [&](NewRow& row) {
    // Both numbers are converted before the part is built, so either one out of range refuses the
    // message with the row unchanged.
    const auto size = int32Of(fileSize);
    const auto length = int32Of(duration);
    if (!size || !length) return false;
    MediaMessage media = newMediaPart(*row.message.messageID);
    media.fileSize = *size;
    media.fileName = fileName;
    media.localFileURL = pathOfFileUrl(fileUrl);
    // An empty key leaves the field at its default instead of storing an empty string.
    if (!fileKey.empty()) media.fileKey = fileKey;
    media.duration = *length;
    media.caption = "";
    media.audioType = toRaw(isRecorded ? AudioType::recording : AudioType::file);
    row.parts.mediaMessage = std::move(media);
    return true;
  });
}

std::optional<ComposedMessage> MessageHandler::composeAndSaveForwardMessage(
    const std::string& toJid, ChatMessage message, const std::optional<std::vector<std::string>>& mentionedUsersIds) {
  auto target = openTarget(toJid);
  if (!target) return std::nullopt;
  // The copy gets a new id from createMessage and an empty reply id, so it does not answer
  // whatever the source answered.
  auto row = createMessage(target->contact, message.messageType, std::string(), mentionedUsersIds);
  if (!row) return std::nullopt;
  Message& m = row->message;
  m.textContent = message.messageTextContent;
  // The copy takes over the row's id, which forwardedCopy later uses to find the stored row. Chat
  // and chat type follow the target, so the detail and body built from the copy are for the new
  // chat.
  message.messageId = *m.messageID;
  message.chatUserJid = m.chatUserJid.value_or("");
  message.messageChatType = fromRaw<ChatType>(m.type).value_or(ChatType::singleChat);
  if (row->parts.locationMessage) {
    LocationMessage& part = *row->parts.locationMessage;
    // A source without location data is stored with both coordinates at 0.
    part.latitude = message.locationChatMessage ? message.locationChatMessage->latitude : 0;
    part.longitude = message.locationChatMessage ? message.locationChatMessage->longitude : 0;
    part.messageID = m.messageID;
  }
  if (row->parts.contactMessage && message.contactChatMessage) {
    const ContactChatMessage& shared = *message.contactChatMessage;
    ContactMessage& part = *row->parts.contactMessage;
    part.messageID = m.messageID;
    part.name = shared.contactName;
    part.phoneNumber = MessageHandler::jsonArrayBytes(shared.contactPhoneNumbers);
    // The source's booleans become the words "true" and "false" in a JSON list, so {true, false}
    // is stored as ["true","false"].
    std::vector<std::string> flags;
    for (bool isChatUser : shared.isChatUser) flags.push_back(isChatUser ? "true" : "false");
    part.activeStatus = MessageHandler::jsonArrayBytes(flags);
  }
  // Taken from the finished row, not from the source, so the outgoing copy and the stored row name
  // the same mentions. A row without a readable list gives an empty one.
  message.mentionedUsersIds = DatabaseUtils::stringList(m.mentionedUsersIds).value_or(std::vector<std::string>{});
  if (!QorDatabaseController::shared().messageManager().saveMessage(m, row->parts)) {
    qorPrint(std::string(kTag) + "the forwarded message row was not stored");
    return std::nullopt;
  }
  return forwardedCopy(*target, std::move(message));
}

std::optional<ComposedMessage> MessageHandler::composeAndSaveForwardedMedia(const std::string& toJid,
                                                                            ChatMessage message) {
  auto target = openTarget(toJid);
  if (!target) return std::nullopt;
  const auto chatType = fromRaw<ChatType>(target->contact.type);
  const std::string username = QorDefaults::myXmppUsername();
  // The user name and domain are checked before the own JID is asked for; a missing one ends the
  // compose quietly. getMyJid may still throw, and the handler below turns that into no value as
  // well.
  if (!chatType || username.empty() || QorDefaults::xmppDomain().empty()) return std::nullopt;
  std::string myJid;
  try {
    myJid = QorUtils::getMyJid();
  } catch (const std::exception&) {
    return std::nullopt;
  }
  // Unlike the other composers, this one keeps the id the message arrives with. The caller must
  // therefore give the copy a fresh id beforehand; an id already in the database is refused, which
  // leaves the existing row alone.
  if (target->db->object<Message>(message.messageId)) {
    qorPrint(std::string(kTag) + "a forwarded media copy under a stored id is not stored again");
    return std::nullopt;
  }
  // The copy is changed before it is saved because forwardedCopy builds the outgoing detail and
  // body from it: target chat, own sender, target chat type.
  message.chatUserJid = target->contact.jid.value_or("");
  message.senderUserJid = myJid;
  message.messageChatType = *chatType;

  Message m;
  m.messageID = message.messageId;
  m.chatUserJid = target->contact.jid;
  m.type = toRaw(*chatType);
  m.msgType = toRaw(message.messageType);
  m.replyForMessageID = "";
  // Without a media part the source is a default object, and the tests on hasMedia below then
  // store zeros, empty strings and the plain file audio type.
  const MediaChatMessage source = message.mediaChatMessage ? *message.mediaChatMessage : MediaChatMessage{};
  const bool hasMedia = message.mediaChatMessage != nullptr;
  MediaMessage media = newMediaPart(message.messageId);
  // Overrides the 0 set by newMediaPart: a forwarded media row is stored as already uploading.
  media.is_uploading = 1;
  media.fileSize = hasMedia ? source.mediaFileSize : 0;
  media.fileURL = hasMedia ? source.mediaFileUrl : "";
  media.fileName = hasMedia ? source.mediaFileName : "";
  media.fileKey = hasMedia ? source.mediaFileKey : "";
  media.localFileURL = hasMedia ? source.mediaLocalStoragePath : "";
  media.thumbImage = hasMedia ? source.mediaThumbImage : "";
  media.duration = hasMedia ? source.mediaDuration : 0;
  // Both progress fields start at the source's progress status, so the old and the current value
  // agree in the new row.
  media.oldProgessValue = media.progessValue = hasMedia ? static_cast<double>(source.mediaProgressStatus) : 0;
  media.caption = hasMedia ? source.mediaCaptionText : "";
  media.audioType = toRaw(hasMedia ? source.audioType : AudioType::file);
  // The mentions come from the message itself, as there is no separate argument for them here.
  m.mentionedUsersIds = MessageHandler::jsonArrayBytes(message.mentionedUsersIds);
  MessageParts parts;
  parts.mediaMessage = std::move(media);
  if (!QorDatabaseController::shared().messageManager().saveMessage(m, parts)) {
    qorPrint(std::string(kTag) + "the forwarded media row was not stored");
    return std::nullopt;
  }
  return forwardedCopy(*target, std::move(message));
}

}  // namespace quorvane
