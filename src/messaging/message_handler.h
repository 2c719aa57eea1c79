// MessageHandler: turns the arguments of a send into a stored outgoing Message row and the three
// records the rest of the send path needs (ChatMessage, MessageDetail, MessageBody). It never
// sends, never touches the recent chats and never calls the host.
//
// Every compose operation: finds the chat's Contact row (the target JID is its key), builds the
// row with createMessage, fills in its kind, stores it through MessageManager::saveMessage and
// converts the stored row. It returns nothing, and stores nothing, when the database cannot be
// opened, the contact is missing, the contact's chat type is none of "singlechat", "groupchat",
// "broadcast", a size or duration is not a finite signed 32-bit number, or the row did not commit
// (a message the sender reports is always on disk).
//
// Ids are 32 lower-case hexadecimal characters from the system's random source; times are
// message-time values (QorUtils::getTimeInMillis()). Runs on the caller's thread.
//
// saveMessage is the one writer of messages that arrive from outside (live messages, carbon
// copies, the server's history, notification messages): code in message_handler_save.cpp.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <filesystem>

#include "database/database_utils_messages.h"
#include "database/message_manager.h"
#include "database/stored_rows.h"
#include "quorvane/chat_message.h"
#include "quorvane/message_body.h"
#include "quorvane/message_enums.h"

namespace quorvane {

// The stored message in its three shapes.
using ComposedMessage = DatabaseUtils::ChatMessageConversion;

class MessageHandler {
 public:
  MessageHandler() = delete;

  // A new, unsaved row for the contact's chat: new id, chat JID and chat type of the contact,
  // the kind, the reply id ("" for none), the mentioned ids as a JSON array ("[]" for none) and
  // the empty part of the kind (location, contact, or media for image, video, audio and document).
  // Nothing when the contact's type is not a chat type.
  struct NewRow {
    Message message;
    MessageParts parts;
  };
  static std::optional<NewRow> createMessage(const Contact& contact, MessageType messageType,
                                             const std::optional<std::string>& replyMessageId,
                                             const std::optional<std::vector<std::string>>& mentionedUsersIds);

  static std::optional<ComposedMessage> composeAndSaveText(const std::string& toJid, const std::string& message,
                                                           const std::optional<std::string>& replyMessageId,
                                                           const std::optional<std::vector<std::string>>& mentionedUsersIds);
  static std::optional<ComposedMessage> composeAndSaveLocation(const std::string& toJid,
                                                               const std::optional<std::string>& replyMessageId,
                                                               double latitude, double longitude);
  // activeStatus: "1" per number whose JID is a live one-to-one roster contact (or the user), else "0".
  static std::optional<ComposedMessage> composeAndSaveContact(const std::string& toJid, const std::string& contactName,
                                                              const std::vector<std::string>& contactNumbers,
                                                              const std::optional<std::string>& replyMessageId);
  static std::optional<ComposedMessage> composeAndSaveImage(const std::string& toJid, const std::string& fileName,
                                                            double fileSize, const std::string& localPath,
                                                            const std::string& thumbImage,
                                                            const std::optional<std::string>& caption,
                                                            const std::string& fileKey,
                                                            const std::optional<std::string>& replyMessageId,
                                                            const std::vector<std::string>& mentionedUsersIds);
  static std::optional<ComposedMessage> composeAndSaveVideo(const std::string& toJid, const std::string& fileName,
                                                            const std::string& fileUrl, double fileSize,
                                                            double duration, const std::string& thumbImage,
                                                            const std::string& localPath,
                                                            const std::optional<std::string>& caption,
                                                            const std::string& fileKey,
                                                            const std::optional<std::string>& replyMessageId,
                                                            const std::vector<std::string>& mentionedUsersIds);
  // The document at `sourcePath` is copied (in pieces, never whole in memory) into the document
  // media folder under the given name, or "Document" + a new id + `fileExtension`; its enciphered
  // copy is written beside it when file encryption is on. A copy that fails leaves the row's
  // local path and file key empty; the row is still stored.
  static std::optional<ComposedMessage> composeAndSaveDocument(MessageType messageType, const std::string& toJid,
                                                               const std::filesystem::path& sourcePath,
                                                               const std::optional<std::string>& caption,
                                                               const std::optional<std::string>& replyMessageId,
                                                               const std::string& fileExtension,
                                                               const std::optional<std::string>& fileName);
  // `fileUrl` is a local path or a "file://" URL.
  static std::optional<ComposedMessage> composeAndSaveAudio(const std::string& toJid, const std::string& fileUrl,
                                                            const std::optional<std::string>& replyMessageId,
                                                            bool isRecorded, double duration, double fileSize,
                                                            const std::string& fileName, const std::string& fileKey);
  // A forwarded copy of `message` under a new id in the target's chat, never a reply, with the
  // given mentions. The body is the source's content; the ChatMessage is the stored copy's (the
  // user's own, sent now).
  static std::optional<ComposedMessage> composeAndSaveForwardMessage(
      const std::string& toJid, ChatMessage message, const std::optional<std::vector<std::string>>& mentionedUsersIds);
  // A forwarded media message under the id `message` already carries (uploading); needs a
  // signed-in user. Nothing when that id is already stored (a stored message is never
  // overwritten by a repeated forward answer). The ChatMessage is the stored copy's.
  static std::optional<ComposedMessage> composeAndSaveForwardedMedia(const std::string& toJid, ChatMessage message);

  // The compact JSON array of the texts as bytes (the stored form of id and number lists);
  // nothing when the writer refuses them (text that is not UTF-8).
  static std::optional<Bytes> jsonArrayBytes(const std::vector<std::string>& texts);

  // ---- messages from outside ----

  // One decoded message and its envelope. `time` is a message-time text (the current time when it
  // is not a number); `messageId` is used when the body has no "mid"; `senderJid` is the member of
  // a group message (absent: the chat). `deliveryStatus` is the status the server's history
  // reports (absent for live messages).
  struct Incoming {
    std::string chatUserJid;
    std::string time;
    MessageDetail messageDetail;
    std::optional<std::string> messageId;
    std::optional<std::string> senderJid;
    bool isOutgoing = false;
    bool isCarbon = false;
    std::optional<DeliveryStatus> deliveryStatus;
    bool isRecalled = false;
    bool isFavorite = false;
    // false: the caller reads the composed row and needs no host record (none is built).
    bool withRecord = true;
  };
  // What a save did: the composed row and the record built from it (nothing when no row committed
  // or the chat has no contact; no record when the caller asked for none), and the store's
  // outcome.
  struct Saved {
    std::optional<Message> row;
    std::optional<ChatMessage> message;
    SaveOutcome outcome = SaveOutcome::failed;
  };
  // Builds the row and its part from the body, stores it (a stored id is refreshed as `rule`
  // says), gives an unknown chat a roster contact (a group chat for a group's address of this
  // domain), and converts the composed row (unless the caller asks for no record).
  //
  // Rules beyond the plain field mapping: a row needs an id (none: nothing stored); the body's
  // local path is never stored (a file path is this device's to set); the text is stored as it
  // came; each distinct mentioned id (the first 64) not in the roster is handed once to the
  // database controller's delegate (mentionUsersaveContact).
  static Saved storeMessage(const Incoming& incoming, RefreshRule rule);

  // The history writer's form: a stored id is refreshed (recalled and deleted flags, reply id,
  // text) only by its own chat and sender. Nothing when no new row committed and none was
  // refreshed, or the chat has no contact.
  static std::optional<ChatMessage> saveMessage(const std::string& chatUserJid, const std::string& time,
                                                const MessageDetail& messageDetail,
                                                const std::optional<std::string>& messageId,
                                                const std::optional<std::string>& senderJid, bool isOutgoing,
                                                bool isCarbon, std::optional<DeliveryStatus> deliveryStatus,
                                                bool isRecalled, bool isFavorite);
};

}  // namespace quorvane
