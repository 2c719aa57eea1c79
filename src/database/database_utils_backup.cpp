// Stored rows to the records of the backup file, and backup records to new rows.
#include "database/database_utils_backup.h"

#include <filesystem>

#include "core/text_split.h"
#include "database/database_utils.h"
#include "database/database_utils_lookup.h"
#include "database/database_utils_parts.h"
#include "quorvane/qor_utils_files.h"
#include "quorvane/qor_defaults.h"
#include "quorvane/qor_utils_misc.h"

namespace quorvane {
namespace DatabaseUtils {

using detail::Lookup;

namespace {

// The ids of a restored mention text; an absent or empty text restores no mentions.
std::vector<std::string> splitIds(const std::optional<std::string>& text) {
  // Tested before splitting, so an empty text cannot turn into a list holding one empty id. "a,b"
  // gives the two ids a and b.
  if (!text || text->empty()) return {};
  return splitText(*text, ',');
}

// The local file a restored media record names: its base name inside the media folder of the
// message kind. The backup file is outside input, so no other file is ever looked at (or later
// uploaded or deleted) through it. No value when the kind is unknown or the name is refused.
std::optional<std::string> restoredLocalPath(const std::string& localFileName, const std::string& messageType) {
  // An empty name would otherwise be resolved against the folder itself rather than a file in it.
  if (localFileName.empty()) return std::nullopt;
  const auto kind = fromRaw<MessageType>(messageType);
  if (!kind) return std::nullopt;
  return QorUtils::getFilePathInDocuments(localFileName, *kind);
}

// symlink_status looks at the entry itself, so a symbolic link is not a regular file even when its
// target is one. A missing or unreadable path gives false instead of an exception.
bool isRegularFile(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ec));
}

}  // namespace

// Flattens a message and its linked parts into one backup record. The parts are looked up through
// the caller's instance, and a part that cannot be found leaves its model unset. The receipt is
// passed in by the caller and is not looked up here.
BackupMessage getBackupMessage(DatabaseInstance& db, const Message& m, const Receipt& r) {
  Lookup lookup(db);
  const std::string mid = m.messageID.value_or("");
  // Whether the message is the user's own is decided by comparing its sender with the current JID,
  // not by the stored isOutgoing. Mentions are joined with commas, the form splitIds takes apart
  // on restore.
  BackupMessage b(mid, m.chatUserJid.value_or(""), m.msgType, m.replyForMessageID, m.type,
                  doubleText(m.messageTime), m.isCarbon, m.senderJid == lookup.me().myJid, m.isFavorite, m.isRecalled,
                  m.isDeleted, TextModel(m.textContent), m.senderJid, m.msgStatus,
                  joinText(stringList(m.mentionedUsersIds).value_or(std::vector<std::string>{}), ","));

  if (const auto* c = lookup.contactPart(m.contactMessage); c && *c) {
    ContactChat contact((*c)->name.value_or(""));
    // When the lists cannot be read, the contact is still written with its name and no numbers are
    // added.
    if (auto lists = detail::contactLists(**c)) {
      for (size_t i = 0; i < lists->phones.size(); ++i) {
        // A shorter status list gives "" for the numbers it lacks.
        contact.numbers->emplace_back(lists->phones[i],
                                      i < lists->activeStatus.size() ? lists->activeStatus[i] : std::string());
      }
    }
    b.contactModel = std::move(contact);
  }
  if (const auto* l = lookup.location(m.locationMessage); l && *l) {
    b.locationModel = LocationChat((*l)->latitude, (*l)->longitude);
  }
  if (const auto* md = lookup.media(m.mediaMessage); md && *md) {
    const MediaMessage& media = **md;
    MediaChat chat(media.fileName);
    chat.duration = media.duration;
    chat.fileSize = media.fileSize;
    // The file type comes from the message row, not the media row.
    chat.fileType = m.msgType;
    chat.fileUrl = media.fileURL;
    chat.localFileName = media.localFileURL;
    chat.thumbImage = media.thumbImage;
    chat.fileKey = media.fileKey;
    chat.mediaCaptionText = media.caption;
    b.mediaModel = std::move(chat);
  }
  // An empty receipt id means there is no receipt, and the status list then stays absent rather
  // than empty; getMessage treats these two cases differently.
  if (!r.receiptId.empty()) {
    MessageStatusList status(r.receiptId, r.userJid);
    status.acknowledgedTime = receiptTimeText(r.acknowledgeTime);
    status.receivedTime = receiptTimeText(r.receivedTime);
    status.seenTime = receiptTimeText(r.seenTime);
    status.broadcastMessageId = r.broadcastMessageID;
    b.messageStatusList = std::vector<MessageStatusList>{std::move(status)};
  }
  return b;
}

// The record carries the last message's id and time, read through the link. When the link is
// absent or its row is gone, the id is "" and the time is the text of 0.
BackupRecentChat getBackupRecentChat(DatabaseInstance& db, const Recent& recent) {
  std::optional<Message> last;
  if (recent.lastMessage) last = db.object<Message>(*recent.lastMessage);
  return BackupRecentChat(recent.jid.value_or(""), last ? last->messageID.value_or("") : std::string(),
                          doubleText(last ? last->messageTime : 0), recent.isArchive, false, recent.isPinned);
}

// Builds new rows without touching the database; storing them is left to the caller. Message and
// parts are tied together by the backup's message id: each part carries it as its own id, and the
// message's link to that part holds the same value. A link is set only when its part is built, so
// no restored message refers to a part that is not in the result.
RestoredMessage getMessage(const BackupMessage& fromBackup) {
  const BackupMessage& b = fromBackup;
  RestoredMessage out;
  Message& m = out.message;
  m.messageID = b.messageId;
  m.chatUserJid = b.chatUserJid;
  // The user's own messages take the JID in the settings now, not the sender written in the
  // record.
  m.senderJid = b.isSender ? QorDefaults::myJid() : b.groupUserSenderJid;
  m.isOutgoing = b.isSender;
  // Only "chat" is translated; any other text is kept as it came, even if it names no known chat
  // type.
  m.type = b.chatType == "chat" ? toRaw(ChatType::singleChat) : b.chatType;
  m.textContent = b.textModel ? b.textModel->text : std::string();
  m.isCarbon = b.isCarbon;
  m.isDeleted = b.isDeleted;
  m.isRecalled = b.isRecalled;
  m.isFavorite = b.isStarred;
  m.msgType = b.messageType;
  m.msgStatus = b.messageStatus;
  m.messageTime = readTimeText(b.messageTime);
  m.replyForMessageID = b.replyToMessageId;
  m.mentionedUsersIds = QorUtils::arrayToData(splitIds(b.mentionedUsersIds));

  // A contact without a numbers list restores no contact part, while one with an empty list
  // restores a part with two empty lists.
  if (b.contactModel && b.contactModel->numbers) {
    ContactMessage c;
    c.messageID = b.messageId;
    c.name = b.contactModel->name;
    // Two parallel lists: the status at index i belongs to the number at index i, so both must
    // grow together.
    std::vector<std::string> numbers, statuses;
    for (const auto& n : *b.contactModel->numbers) {
      numbers.push_back(n.number);
      statuses.push_back(n.activeStatus);
    }
    c.phoneNumber = QorUtils::arrayToData(numbers);
    c.activeStatus = QorUtils::arrayToData(statuses);
    m.contactMessage = b.messageId;
    out.contactMessage = std::move(c);
  }
  if (const auto& mc = b.mediaModel) {
    MediaMessage media;
    media.messageID = b.messageId;
    media.fileSize = mc->fileSize.value_or(0);
    media.duration = mc->duration.value_or(0);
    media.fileName = mc->fileName;
    media.fileURL = mc->fileUrl.value_or("");
    media.thumbImage = mc->thumbImage.value_or("");
    media.fileKey = mc->fileKey.value_or("");
    media.caption = mc->mediaCaptionText.value_or("");
    // The message kind selects the media folder, so an unknown kind leaves the local path empty
    // and the file counts as not present.
    const auto local = restoredLocalPath(mc->localFileName.value_or(""), b.messageType);
    media.localFileURL = local.value_or("");
    const bool present = local && isRegularFile(*local);
    // The transfer state is derived anew from two facts, whether the file is on this device and
    // who sent it; the record's own state is not consulted. For example, a received picture whose
    // file is found becomes downloaded and not_uploaded, and without the file it becomes
    // not_available for download. A sent one is uploaded when the file is found, and otherwise
    // not_available for upload.
    if (present && b.isSender) {
      media.is_uploading = 1;
      media.mediaUploadStatus = toRaw(MediaUploadStatus::uploaded);
      media.mediaDownloadStatus = toRaw(MediaDownloadStatus::not_downloaded);
    } else if (present) {
      media.is_downloaded = 1;
      media.mediaUploadStatus = toRaw(MediaUploadStatus::not_uploaded);
      media.mediaDownloadStatus = toRaw(MediaDownloadStatus::downloaded);
    } else if (b.isSender) {
      media.mediaUploadStatus = toRaw(MediaUploadStatus::not_available);
      media.mediaDownloadStatus = toRaw(MediaDownloadStatus::not_downloaded);
    } else {
      media.mediaUploadStatus = toRaw(MediaUploadStatus::not_uploaded);
      media.mediaDownloadStatus = toRaw(MediaDownloadStatus::not_available);
    }
    m.mediaMessage = b.messageId;
    out.mediaMessage = std::move(media);
  }
  if (const auto& l = b.locationModel) {
    LocationMessage loc;
    loc.messageID = b.messageId;
    loc.latitude = l->latitude;
    loc.longitude = l->longitude;
    m.locationMessage = b.messageId;
    out.locationMessage = std::move(loc);
  }
  // Without a list the receipt keeps its defaults and does not even get the message id. An empty
  // list sets the message id but clears the receipt id and user.
  if (const auto& list = b.messageStatusList) {
    Receipt& r = out.receipt;
    r.messageId = b.messageId;
    if (list->empty()) {
      r.receiptId.clear();
      r.userJid.clear();
    } else {
      // Only the first entry is restored, which matches getBackupMessage, as it writes at most
      // one.
      const MessageStatusList& first = list->front();
      r.receiptId = first.id;
      r.userJid = first.jid;
      r.broadcastMessageID = first.broadcastMessageId.value_or("");
      // The times are stored in the record as text and turned back into numbers here.
      r.acknowledgeTime = readTimeText(first.acknowledgedTime);
      r.receivedTime = readTimeText(first.receivedTime);
      r.seenTime = readTimeText(first.seenTime);
      r.sentTime = readTimeText(first.seenTime);  // the record carries no sent time
    }
  }
  return out;
}

// Joins the chat's flags from the backup with its restored last message and contact. The time is
// taken from the message row, not from the time text in the backup record, so the message must be
// filled in before this call.
Recent getRecent(const BackupRecentChat& fromBackup, const Message& message, const Contact& contact) {
  Recent r;
  r.jid = fromBackup.jid;
  r.isArchive = fromBackup.isArchived;
  r.isPinned = fromBackup.isPinned;
  // An absent or empty id leaves the link unset, so that a chat without messages does not point at
  // an empty key.
  if (message.messageID && !message.messageID->empty()) r.lastMessage = message.messageID;
  r.time = message.messageTime;
  r.contact = contact.jid;
  return r;
}

}  // namespace DatabaseUtils
}  // namespace quorvane
