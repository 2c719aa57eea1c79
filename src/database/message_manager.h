// The message store: the one place where the chat side reads and writes stored messages.
// Keeps no state: every operation opens its own database instance through
// QorDatabaseController::getDatabaseInstance() on the calling thread. The database controller
// makes the single instance (QorDatabaseController::shared().messageManager()); a paged message
// list may hold one of its own.
//
// Reads return public records, never rows (getLastMessage excepted). A stored message is shown
// only with a contact row: single reads and the status list need the sender's (group) or the
// chat's (one-to-one) contact, chat lists need the chat's contact (none: an empty list), other
// lists leave out or stop at rows whose chat has no contact, as each says.
//
// Status rule: `seen` is final; any other stored status is replaced by any different status.
// Removal: soft (isDeleted: for the user; isRecalled: for everyone; the row stays) or hard (the
// Message row goes, its parts stay until deleteAllLocalMessages()).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "database/stored_rows.h"
#include "quorvane/chat_message.h"
#include "quorvane/fetch_message_list_params.h"
#include "quorvane/message_body.h"
#include "quorvane/message_enums.h"
#include "quorvane/message_records.h"
#include "quorvane/report_message.h"

namespace quorvane {

// The part rows saved with a new message (at most the one of its kind). Each part takes the
// message's id and the message links to it.
struct MessageParts {
  std::optional<MediaMessage> mediaMessage;
  std::optional<LocationMessage> locationMessage;
  std::optional<ContactMessage> contactMessage;
};

// How a save treats a row whose id is already stored.
struct RefreshRule {
  // The stored row is refreshed only when its chat and sender are those of the new row.
  bool sameChatAndSenderOnly = false;
  // A stored isRecalled or isDeleted that is set stays set.
  bool keepRemovalFlags = false;
  // A stored row is left as it is (outcome refreshed, nothing written).
  bool keepStoredRow = false;
};

enum class SaveOutcome {
  inserted,   // a new row (with its parts) committed
  refreshed,  // the id was stored: its refreshable fields were written (none under keepStoredRow)
  refused,    // the id is stored under another chat or sender: nothing changed
  failed,     // no database, or the write did not commit
};

class MessageManager {
 public:
  MessageManager() = default;

  // ---- one message ----

  // A new row is stored with its parts: true once committed. When a row with the id is already
  // stored, only isRecalled, isDeleted, replyForMessageID and textContent are copied onto it and
  // the answer is false. False too when the write did not commit or there is no database.
  bool saveMessage(const Message& message, const MessageParts& parts = {});
  // The same in one write, with the rule for a stored id and the outcome.
  SaveOutcome saveMessage(const Message& message, const MessageParts& parts, RefreshRule rule);
  // Whether a row with the id is stored (no contact row needed; the key alone is read).
  bool isStored(const std::string& messageId);
  std::optional<ChatMessage> getMessage(const std::string& messageId);
  std::optional<MessageDetail> getMessageDetail(const std::string& messageId);
  std::optional<MessageBody> getMessageBody(const std::string& messageId);
  // Nothing happens for a group message reported by the user's own JID, for a stored `seen`, or
  // for the status already stored.
  void updateMessageStatus(const std::string& messageId, const std::optional<std::string>& fromJid,
                           MessageStatus status);
  // From the message's receipts: seen when none lacks a seen time, else delivered when none lacks
  // a received time, else acknowledge when none lacks an acknowledgement, else notAcknowledged.
  MessageStatus getGroupMessageStatus(const std::string& messageId);

  // Media transfer state of the message's media part.
  void updateMediaUploaded(const std::string& messageId, const std::string& fileUrl);
  void updateMediaDownloaded(const std::string& messageId, const std::string& fileName, const std::string& localPath);
  void updateMediaProgress(const std::string& messageId, float progress);
  // Raw values written unchecked; an absent value writes 0.
  void updateMediaStatus(const std::string& messageId, std::optional<std::int64_t> uploadStatus,
                         std::optional<std::int64_t> downloadStatus);
  void resetMediaTransfer(const std::string& messageId, bool uploadNotAvailable);

  void updateTranslatedMessage(const std::string& messageId, const std::string& translatedText);
  void updateTextContent(const std::string& messageId, const std::string& text);
  void updateFavouriteStatus(const std::string& messageId, bool isFavourite);
  // Clears every favourite, in one transaction.
  void clearAllFavourites();

  // The newest message of the chat that is not `sent` (deleted and recalled ones count); ties of
  // time go to the later stored row.
  std::optional<Message> getLastMessage(const std::string& jid);
  std::string getLastMessageId(const std::string& jid);

  // ---- pages and lists ----

  // One page of the chat, oldest first, equal times in id order (see the window rules in
  // message_queries.cpp). `leftOut`: ids never in the page (those already handed out at the
  // anchor's time).
  std::vector<ChatMessage> getMessages(const FetchMessageListParams& params, bool after,
                                       const std::vector<std::string>& leftOut = {});
  bool hasNextMessages(const std::string& jid, double after);
  bool hasPreviousMessages(const std::string& jid, double before);
  std::vector<ChatMessage> getMessagesOf(const std::string& jid);
  // How many messages of the chat are not deleted for the user (no contact row needed; 0 without
  // a database). A count: no row is read.
  std::int64_t getMessageCountOf(const std::string& jid);
  // Media whose download finished.
  std::vector<ChatMessage> getAllMediaMessagesOf(const std::string& jid);
  std::vector<ChatMessage> getMediaMessagesOf(const std::string& jid);
  std::vector<ChatMessage> getVideoImageAudioMessageGroupByMonth(const std::string& jid);
  std::vector<ChatMessage> getDocumentMessageGroupByMonth(const std::string& jid);
  // The messages a link list looks at, newest first: texts, and media with a caption.
  std::vector<ChatMessage> getLinkMessageGroupByMonth(const std::string& jid);
  // The same selection, keeping only the messages whose link text (the text, else the media part's
  // caption) `keep` accepts; `keep` sees each selected message once, newest first. Only the id,
  // the text and the caption of every row are read; the accepted rows alone are read whole and
  // converted, on the same snapshot.
  std::vector<ChatMessage> getLinkMessageGroupByMonth(
      const std::string& jid, const std::function<bool(const std::string& messageId, std::string_view linkText)>& keep);
  std::vector<ChatMessage> getMessages(MessageStatus status);
  std::vector<ChatMessage> getMessages(const std::vector<std::string>& messageIds);
  // The user's own messages of the chat up to the anchor whose status the new one would raise.
  std::vector<ChatMessage> getMessagesBehindStatus(const std::string& messageId, const std::string& jid,
                                                   MessageStatus status);
  // Whether any of the user's own messages of the chat up to `time` has a status `status` would
  // raise (what getMessagesBehindStatus lists, the chat's contact not asked), read on the calling
  // thread's connection: cheap inside the write that raised the anchor's own status.
  bool hasMessagesBehindStatus(const std::string& jid, double time, MessageStatus status);
  std::vector<ChatMessage> getMediaMessagesFor(const std::string& messageId, const std::string& jid);
  std::vector<ChatMessage> getMessagesForAutoDownload(double after);
  // Media file names of the listed messages (messages whose chat has no contact are passed over).
  std::vector<std::string> getMediaFileNames(const std::vector<std::string>& messageIds);
  // (ids with a media part, ids without); ids without a row are dropped.
  std::pair<std::vector<std::string>, std::vector<std::string>> splitForwardMessageIds(
      const std::vector<std::string>& messageIds);

  // ---- clearing and deleting ----

  void clearChat(const std::vector<std::string>& jids, bool includeFavourites);
  void markChatMessagesDeleted(const std::vector<std::string>& jids, bool includeFavourites,
                               const std::string& lastMessageId);
  void markMessagesDeleted(const std::vector<std::string>& messageIds);
  void markMessagesRecalled(const std::vector<std::string>& messageIds);
  void deleteMessage(const std::string& messageId);
  void deleteGroupMessages(const std::string& groupJid);
  void deleteAllLocalMessages();
  void updateRecentAfterDelete(const std::string& jid);
  void clearRecentLastMessage(const std::string& jid);

  // ---- search, favourites, unread ids, reporting ----

  // Case-insensitive substring of the text or of a media caption, newest first.
  std::vector<SearchMessage> searchMessage(const std::string& text);
  std::vector<ChatMessage> getFavouriteMessages();
  // The chat's messages after the anchor message's time (notification messages left out): their
  // ids, or only how many there are (0 when the anchor is not stored).
  std::vector<std::string> getUnreadMessages(const std::string& jid, const std::string& messageId);
  std::int64_t getUnreadMessageCount(const std::string& jid, const std::string& messageId);
  std::vector<std::string> getUnseenReceivedMessageIds(const std::string& jid, double before);
  std::optional<ReportMessage> getMessagesForReporting(const ChatMessage& message, std::int64_t count);
  std::optional<ReportMessage> getMessagesForReporting(const std::string& chatUserJid, std::int64_t count);

  // ---- export ----

  // The chat's messages not deleted for the user (recalled ones stay), oldest first, as the export
  // text (one line per message) and the media files to attach, in the same order. No contact row
  // is needed; without a database both are empty.
  std::pair<std::string, std::vector<std::filesystem::path>> exportChatConversationToEmail(const std::string& jid);
};

}  // namespace quorvane
