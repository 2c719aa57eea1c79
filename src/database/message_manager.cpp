// Saving one message, its status, media-transfer state, translation, text and favourite flag, and
// the single-message reads.
#include "database/message_manager.h"

#include "database/database_utils.h"
#include "database/qor_database_controller.h"
#include "database/receipts_manager.h"
#include "database/store_support.h"
#include "quorvane/qor_defaults.h"

namespace quorvane {

using database::Query;

namespace {

// The columns a save reads and writes when the id is already stored.
struct MessageRefreshColumns : StoredObject {
  std::optional<std::string> messageID;
  std::optional<std::string> chatUserJid;
  std::string senderJid;
  bool isRecalled = false;
  bool isDeleted = false;
  std::string replyForMessageID;
  std::string textContent;
};

// A message's key alone: whether it is stored.
struct MessageKeyColumn : StoredObject {
  std::optional<std::string> messageID;
};

// A message's text alone, set without reading the row.
struct TextContentColumn : StoredObject {
  std::optional<std::string> messageID;
  std::string textContent;
};

// A message's status alone, set by its key: only the status index changes with it (a whole row
// written back rewrote a page of every index of the message on each status report).
struct MessageStatusColumn : StoredObject {
  std::optional<std::string> messageID;
  std::int64_t msgStatus = 0;
};

}  // namespace

namespace database {
template <>
struct RowSchema<MessageKeyColumn> {
  using R = MessageKeyColumn;
  static constexpr const char* name = "Message";
  static constexpr auto columns = std::make_tuple(primaryKey("messageID", &R::messageID));
};
template <>
struct RowSchema<TextContentColumn> {
  using R = TextContentColumn;
  static constexpr const char* name = "Message";
  static constexpr auto columns =
      std::make_tuple(primaryKey("messageID", &R::messageID), field("textContent", &R::textContent));
};
template <>
struct RowSchema<MessageStatusColumn> {
  using R = MessageStatusColumn;
  static constexpr const char* name = "Message";
  static constexpr auto columns =
      std::make_tuple(primaryKey("messageID", &R::messageID), field("msgStatus", &R::msgStatus));
};
template <>
struct RowSchema<MessageRefreshColumns> {
  using R = MessageRefreshColumns;
  static constexpr const char* name = "Message";
  static constexpr auto columns =
      std::make_tuple(primaryKey("messageID", &R::messageID), field("chatUserJid", &R::chatUserJid),
                      field("senderJid", &R::senderJid), field("isRecalled", &R::isRecalled),
                      field("isDeleted", &R::isDeleted), field("replyForMessageID", &R::replyForMessageID),
                      field("textContent", &R::textContent));
};
}  // namespace database

namespace {

template <class Part>
void takeMessageId(Part& part, const std::optional<std::string>& messageId, std::optional<std::string>& link) {
  part.messageID = messageId;
  link = messageId;
}

// Changes a stored message in a write of its own; a message that is not stored is left alone.
template <class Fn>
void changeMessage(const std::string& messageId, Fn&& change) {
  auto db = stores::openInstance();
  if (!db) return;
  db->writeData([&] {
    auto row = db->object<Message>(messageId);
    if (!row) return;
    change(*db, *row);
  });
}

// Changes the media part of a stored message in a transaction of its own; a failed commit is
// dropped (logged). A message without a media part commits unchanged.
template <class Fn>
void changeMedia(const std::string& messageId, Fn&& change) {
  auto db = stores::openInstance();
  if (!db) return;
  stores::commitWrite(*db, [&] {
    auto row = db->object<Message>(messageId);
    if (!row || !row->mediaMessage) return;
    auto media = db->object<MediaMessage>(*row->mediaMessage);
    if (!media) return;
    change(*media);
    db->add(*media);
  });
}

std::optional<DatabaseUtils::ChatMessageConversion> convertOne(const std::string& messageId) {
  auto db = stores::openInstance();
  if (!db) return std::nullopt;
  // The message and the rows it is converted with (its parts, contacts and cards) on one snapshot:
  // one round of lock calls, and no row newer than the message.
  std::optional<DatabaseUtils::ChatMessageConversion> conversion;
  db->readData([&] {
    auto row = db->object<Message>(messageId);
    if (!row) return;
    stores::Lookup lookup(*db);
    stores::ContactRows contacts(lookup);
    if (!contacts.hasKnownSender(*row)) return;
    // The conversion is given the chat's contact; it looks group senders up itself.
    conversion = DatabaseUtils::detail::chatMessageConversion(lookup, *row, contacts.forChat(*row));
  });
  return conversion;
}

}  // namespace

bool MessageManager::saveMessage(const Message& message, const MessageParts& parts) {
  return saveMessage(message, parts, RefreshRule{}) == SaveOutcome::inserted;
}

SaveOutcome MessageManager::saveMessage(const Message& message, const MessageParts& parts, RefreshRule rule) {
  auto db = stores::openInstance();
  if (!db) return SaveOutcome::failed;
  SaveOutcome outcome = SaveOutcome::failed;
  bool committed = stores::commitWrite(*db, [&] {
    outcome = SaveOutcome::failed;
    Message row = message;
    if (parts.mediaMessage) row.mediaMessage = row.messageID;
    if (parts.locationMessage) row.locationMessage = row.messageID;
    if (parts.contactMessage) row.contactMessage = row.messageID;
    // The message must survive a power loss before its stanza leaves or its receipt is
    // acknowledged: this write's commit flushes the log.
    db->requireFlush();
    // The insert decides whether the id is new (a new message is the common case: nothing is read
    // for it); a stored row with the id is left to the refresh below.
    if (db->insertNew(row)) {
      // A part left behind by the hard removal of an earlier message with this id is replaced.
      if (parts.mediaMessage) {
        MediaMessage part = *parts.mediaMessage;
        takeMessageId(part, row.messageID, row.mediaMessage);
        db->addOrUpdate(part);
      }
      if (parts.locationMessage) {
        LocationMessage part = *parts.locationMessage;
        takeMessageId(part, row.messageID, row.locationMessage);
        db->addOrUpdate(part);
      }
      if (parts.contactMessage) {
        ContactMessage part = *parts.contactMessage;
        takeMessageId(part, row.messageID, row.contactMessage);
        db->addOrUpdate(part);
      }
      outcome = SaveOutcome::inserted;
      return;
    }
    // Only the columns a refresh reads and writes: the rest of the stored row stays as it is.
    auto stored = db->object<MessageRefreshColumns>(database::FieldTraits<std::optional<std::string>>::value(message.messageID));
    if (!stored) return;  // neither inserted nor stored: failed
    if (rule.sameChatAndSenderOnly &&
        (stored->chatUserJid != message.chatUserJid || stored->senderJid != message.senderJid)) {
      outcome = SaveOutcome::refused;
      return;
    }
    if (rule.keepStoredRow) {
      outcome = SaveOutcome::refreshed;
      return;
    }
    stored->isRecalled = message.isRecalled || (rule.keepRemovalFlags && stored->isRecalled);
    stored->isDeleted = message.isDeleted || (rule.keepRemovalFlags && stored->isDeleted);
    stored->replyForMessageID = message.replyForMessageID;
    stored->textContent = message.textContent;
    db->add(*stored);
    outcome = SaveOutcome::refreshed;
  });
  return committed ? outcome : SaveOutcome::failed;
}

bool MessageManager::isStored(const std::string& messageId) {
  auto db = stores::openInstance();
  return db && db->object<MessageKeyColumn>(messageId).has_value();
}

std::optional<ChatMessage> MessageManager::getMessage(const std::string& messageId) {
  auto c = convertOne(messageId);
  if (!c) return std::nullopt;
  return std::move(c->chatMessage);
}

std::optional<MessageDetail> MessageManager::getMessageDetail(const std::string& messageId) {
  auto c = convertOne(messageId);
  if (!c) return std::nullopt;
  return std::move(c->messageDetail);
}

std::optional<MessageBody> MessageManager::getMessageBody(const std::string& messageId) {
  auto c = convertOne(messageId);
  if (!c) return std::nullopt;
  return std::move(c->messageBody);
}

void MessageManager::updateMessageStatus(const std::string& messageId, const std::optional<std::string>& fromJid,
                                         MessageStatus status) {
  const std::string myJid = QorDefaults::myJid();
  const std::int64_t raw = toRaw(status);
  // Read and written in one transaction, so a status arriving on another queue cannot undo `seen`.
  changeMessage(messageId, [&](DatabaseInstance& db, Message& row) {
    if (DatabaseUtils::isGroupMessage(row) && fromJid && *fromJid == myJid) return;
    if (row.msgStatus == toRaw(MessageStatus::seen)) return;
    if (row.msgStatus == raw) return;
    MessageStatusColumn status;
    status.messageID = row.messageID;
    status.msgStatus = raw;
    db.update(status);
  });
}

MessageStatus MessageManager::getGroupMessageStatus(const std::string& messageId) {
  auto& receipts = QorDatabaseController::shared().receiptsManager();
  if (receipts.getPendingReceiptCount(messageId, MessageStatus::seen) == 0) return MessageStatus::seen;
  if (receipts.getPendingReceiptCount(messageId, MessageStatus::delivered) == 0) return MessageStatus::delivered;
  if (receipts.getPendingReceiptCount(messageId, MessageStatus::acknowledge) == 0) return MessageStatus::acknowledge;
  return MessageStatus::notAcknowledged;
}

void MessageManager::updateMediaUploaded(const std::string& messageId, const std::string& fileUrl) {
  changeMedia(messageId, [&](MediaMessage& m) {
    m.is_uploading = 1;
    m.is_downloaded = 0;
    m.progessValue = 100;
    m.mediaUploadStatus = toRaw(MediaUploadStatus::uploaded);
    m.fileURL = fileUrl;
  });
}

void MessageManager::updateMediaDownloaded(const std::string& messageId, const std::string& fileName,
                                           const std::string& localPath) {
  changeMedia(messageId, [&](MediaMessage& m) {
    m.is_uploading = 0;
    m.is_downloaded = 1;
    m.progessValue = 100;
    m.mediaDownloadStatus = toRaw(MediaDownloadStatus::downloaded);
    m.fileName = fileName;
    m.localFileURL = localPath;
  });
}

void MessageManager::updateMediaProgress(const std::string& messageId, float progress) {
  changeMedia(messageId, [&](MediaMessage& m) {
    m.is_uploading = 0;
    m.is_downloaded = 0;
    m.oldProgessValue = m.progessValue;
    m.progessValue = progress;
  });
}

void MessageManager::updateMediaStatus(const std::string& messageId, std::optional<std::int64_t> uploadStatus,
                                       std::optional<std::int64_t> downloadStatus) {
  changeMedia(messageId, [&](MediaMessage& m) {
    m.mediaUploadStatus = uploadStatus.value_or(0);
    m.mediaDownloadStatus = downloadStatus.value_or(0);
  });
}

void MessageManager::resetMediaTransfer(const std::string& messageId, bool uploadNotAvailable) {
  changeMedia(messageId, [&](MediaMessage& m) {
    m.is_uploading = 0;
    m.is_downloaded = 0;
    m.progessValue = 0;
    m.oldProgessValue = 0;
    m.mediaUploadStatus =
        toRaw(uploadNotAvailable ? MediaUploadStatus::not_available : MediaUploadStatus::not_uploaded);
    m.mediaDownloadStatus = toRaw(MediaDownloadStatus::not_downloaded);
  });
}

void MessageManager::updateTranslatedMessage(const std::string& messageId, const std::string& translatedText) {
  changeMessage(messageId, [&](DatabaseInstance& db, Message& row) {
    row.isTranslated = true;
    row.textTranslationMessage = translatedText;
    db.add(row);
  });
}

void MessageManager::updateTextContent(const std::string& messageId, const std::string& text) {
  auto db = stores::openInstance();
  if (!db) return;
  // The text alone, by key: the rest of the row stays as stored, and nothing is read.
  db->writeData([&] {
    TextContentColumn row;
    row.messageID = messageId;
    row.textContent = text;
    db->update(row);
  });
}

void MessageManager::updateFavouriteStatus(const std::string& messageId, bool isFavourite) {
  changeMessage(messageId, [&](DatabaseInstance& db, Message& row) {
    row.isFavorite = isFavourite;
    db.add(row);
  });
}

void MessageManager::clearAllFavourites() {
  auto db = stores::openInstance();
  if (!db) return;
  db->writeData([&] {
    for (auto& row : db->objects<Message>(Query("\"isFavorite\" = 1"))) {
      row.isFavorite = false;
      db->add(row);
    }
  });
}

std::optional<Message> MessageManager::getLastMessage(const std::string& jid) {
  auto db = stores::openInstance();
  if (!db) return std::nullopt;
  auto rows = db->objects<Message>(Query("\"chatUserJid\" = ?1 AND \"msgStatus\" <> 1", {jid})
                                       .orderBy("\"messageTime\" DESC, rowid DESC")
                                       .limit(1));
  if (rows.empty()) return std::nullopt;
  return std::move(rows.front());
}

std::string MessageManager::getLastMessageId(const std::string& jid) {
  auto row = getLastMessage(jid);
  return row ? row->messageID.value_or("") : std::string();
}

}  // namespace quorvane
