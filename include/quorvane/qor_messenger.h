// QorMessenger: the host's messaging entry. Its send operations check, store, encipher and send a
// message, then answer the host's listener.
//
// Every send operation answers its listener exactly once, on the caller's thread, before it
// returns: (true, nothing, the stored message) or (false, the error, nothing). A message the
// listener is told about is on disk: when the stream is not connected and authenticated the stored
// message keeps status `sent` and goes out with the resend after the next login
// (sendNotAcknowledgeMessage).
//
//   QorMessenger::sendTextMessage("bob@chat.example", "hi", std::nullopt, std::nullopt,
//       [](bool ok, std::optional<QorError> error, std::optional<ChatMessage> message) { ... });
//
// Message content travels enciphered: the body's JSON text, percent-encoded, AES-enciphered
// under a key made from the message id and the application's IV, in base64. Anyone who has the
// stanza and the IV can read it; it hides the text from casual readers only.
//
// Received messages, carbon copies and receipts (the library's XMPP path and the push path call
// these; a host has no need to): every body is deciphered and decoded first and dropped (logged)
// when that fails; a message is stored once under its stanza id, counted once and acknowledged.
// They run on the caller's queue.
//
// Code: src/messaging/ (qor_messenger.cpp, qor_messenger_receive.cpp, qor_messenger_receipts.cpp
// and the message pipeline).
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quorvane/chat_delegates.h"
#include "quorvane/chat_message.h"
#include "quorvane/error.h"
#include "quorvane/group_call_details.h"
#include "quorvane/message_body.h"
#include "quorvane/message_records.h"
#include "quorvane/profile_details.h"
#include "quorvane/result.h"
#include "quorvane/send_params.h"

namespace quorvane {

// (success, error, the stored message).
using SendMessageListener = std::function<void(bool, std::optional<QorError>, std::optional<ChatMessage>)>;

// How a video export of QorMessenger::compressVideo ended: its status, the error text ("" when it
// completed) and the file written (set only when it completed).
struct VideoExportSession {
  enum class Status { completed, failed, cancelled };
  Status status = Status::failed;
  std::string error;
  std::optional<std::string> outputPath;
};

class QorMessenger {
 public:
  static constexpr const char* TAG = "QorMessenger";

  // The one instance, made on first use, alive for the process.
  static QorMessenger& shared();
  QorMessenger(const QorMessenger&) = delete;
  QorMessenger& operator=(const QorMessenger&) = delete;

  // The delegate of media transfer events (held strongly; any thread).
  std::shared_ptr<MessageEventsDelegate> messageEventsDelegate() const;
  void setMessageEventsDelegate(std::shared_ptr<MessageEventsDelegate> delegate);
  // A record for the host's own use; the library never reads it.
  ChatMessage getChatMessage() const;
  void setGetChatMessage(ChatMessage message);
  // A text for the host's own use ("" at first); the library never reads it.
  static std::string fileTokenResponse();
  static void setFileTokenResponse(std::string token);

  // ---- checks ----

  // Whether a message may be sent to the JID: (true, nothing) or (false, the error). An unknown
  // target becomes a roster contact named by its user part, and its profile is asked for.
  // In order: "Invalid Jid" 799 (empty, no "@" or not at the XMPP domain); "UnBlock this user
  // then try to send a message" 808; for a one-to-one chat while busy status is on, "Disable User
  // busy status then try to send a message" 808.
  static std::pair<bool, std::optional<QorError>> preSendCheck(const std::string& toJid);

  // ---- sending ----

  // After preSendCheck: "Text message is empty" 799 (white space is content), the base URL
  // (https://, or http:// of a loopback host, ending in "/") 799, "toJid should not be current
  // user jid" 799, "Not registered with Quorvane SDK, ..." 799, "Message composing failed" 808,
  // "Json Conversion Failed" 808, "Encryption Failed" 808, "Message too large for the server" 808
  // (larger than a peer of this library reads, online or not: more than about 196,400 letters
  // or digits, fewer of other characters (docs/messaging.md), or than the server said it takes;
  // nothing is stored or sent).
  static void sendTextMessage(const std::string& toJid, const std::string& message,
                              const std::optional<std::string>& replyMessageId,
                              const std::optional<std::vector<std::string>>& mentionedUsersIds,
                              const SendMessageListener& sendMessageListener);
  // The same with the record's fields; without `toId`: invalid_jid "Invalid Jid" 799.
  static void sendTextMessage(const TextMessage& messageParams, const SendMessageListener& sendMessageListener);
  // After preSendCheck: a latitude or longitude of (plus or minus) zero is refused with
  // invalid_data "Location data is not valid" 799; no range check.
  static void sendLocationMessage(const std::string& toJid, double latitude, double longitude,
                                  const std::optional<std::string>& replyMessageId,
                                  const SendMessageListener& sendMessageListener);
  // After preSendCheck: an empty name or no numbers is refused with invalid_data "Contact data is
  // not valid" 799 (a number may itself be empty); a card larger than a peer reads, as a text,
  // "Message too large for the server" 808.
  static void sendContactMessage(const std::string& toJid, const std::string& contactName,
                                 const std::vector<std::string>& contactNumbers,
                                 const std::optional<std::string>& replyMessageId,
                                 const SendMessageListener& sendMessageListener);
  // Sends each listed message again, under its first id, with the content the store holds now
  // (so a media message goes with the file URL its upload stored). Absent entries, messages no
  // longer stored and messages that cannot be enciphered are skipped; nothing is reported and no
  // stored state changes.
  static void sendNotAcknowledgeMessage(const std::vector<std::optional<ChatMessage>>& chatMessages);

  // ---- media messages ----
  //
  // Each media sender, on the caller's thread: preSendCheck; the kind's checks (below, in order;
  // the first that fails answers (false, unexpected with its text and code, nothing) and nothing is
  // stored); the composer stores the message with its media part ("Message composing failed" 808);
  // the returned record of an image, video or audio says notAcknowledged; the recent chat is
  // updated. Then, online (Connectivity::isConnectedToInternet):
  //   stored upload state uploading (1), download 0; the record says uploading;
  //   onMediaStatusUpdated posted to the main queue; the listener (true, nothing, message); the
  //   chat unarchived unless archived chats are kept; the message handed to the upload queue
  //   (documents: the unarchive comes before the answer).
  // Offline: images, videos and documents queue one "upload_image_video" offline action (content:
  //   the message id) that the replay after login uploads; stored upload state failed (8),
  //   download 0; the record says failed; onMediaStatusUpdated posted; the listener gets the
  //   message with unexpected "Internet Not Available" 800 (flag true, audio false); the chat is
  //   unarchived as online and the message handed to the upload queue.
  // The listener is always answered before the upload is handed over. Captions are trimmed of
  // leading and trailing spaces and tabs (line breaks stay). The message stanza goes out only when
  // the upload has succeeded (uploadSucceeded).
  //
  // Checks of the direct senders ("Invalid mediaData object, missing critical info." 799 for
  // each): image: a file name, a file URL whose path is not empty, a file at that path, a
  // thumbnail; video: a file name, a file at the URL's path, a thumbnail; audio: a file name, a
  // file at the URL's path. A document: a local path or "file:" URL naming a readable regular file,
  // else "Invalid file URL" 799; nothing remote is fetched or opened.
  // fileURL: an absolute path or a "file://" URL (percent escapes decoded).
  static void sendImageMessage(const std::string& toJid, const MediaData& mediaData,
                               const std::optional<std::string>& replyMessageId,
                               const std::vector<std::string>& mentionedUsersIds,
                               const SendMessageListener& sendMessageListener);
  static void sendVideoMessage(const std::string& toJid, const MediaData& mediaData,
                               const std::optional<std::string>& replyMessageId,
                               const std::vector<std::string>& mentionedUsersIds,
                               const SendMessageListener& sendMessageListener);
  // isRecorded: a clip recorded in the app (the media part's audio type is recording).
  static void sendAudioMessage(const std::string& toJid, const MediaData& mediaData,
                               const std::optional<std::string>& replyMessageId, bool isRecorded,
                               const SendMessageListener& sendMessageListener);
  // Reads only the file URL; the file is copied into the document media folder under its own
  // name, with an empty caption.
  static void sendDocumentMessage(const std::string& toJid, const MediaData& mediaData,
                                  const std::optional<std::string>& replyMessageId,
                                  const SendMessageListener& sendMessageListener);
  // Dispatches on messageType: location and contact go to their senders (a missing part or
  // coordinate: invalid_data "Location data is not valid" / "Contact data is not valid" 799; a
  // contact part without name or numbers the latter too); image, video, audio, audioRecorded and
  // document need the file part (else invalid_data "File data not valid" 799; a part without
  // name or URL for the kinds that read the name, the same) and answer as the direct senders but
  // with "File not available or invalid file" 803 for their checks, except that a video checks
  // the file first ("File does not exist" 799) and a document that cannot be read answers "File
  // does not exist" 799. Text, notification or no type: invalid_data "File data not valid" 799.
  // Without toId: invalid_jid "Invalid Jid" 799.
  static void sendFileMessage(const FileMessage& messageParams, const SendMessageListener& sendMessageListener);
  // Hands a stored media message to the upload queue again; checks nothing.
  static void uploadFile(const ChatMessage& chatMessage);

  // ---- media transfer requests (caller's thread) ----
  //
  // Offline (NetStatus::shared().isConnected() false) each of the four answers (false, unexpected
  // "Internet Not Available" 800, nothing) at once and changes nothing.
  // downloadMedia: an empty or unknown id answers nothing. Unless the media part already says
  // downloading, or its upload state is not_available: stored upload 0 / download downloading
  // (5), onMediaStatusUpdated on this thread. Then the downloader fetches it; its listener gets
  // the outcome (main queue).
  static void downloadMedia(const std::string& messageId, const SendMessageListener& sendMessageListener);
  // Stores upload 0 / download downloading and starts the download; the host is not notified.
  static void downloadMediaRetry(const ChatMessage& message, const SendMessageListener& sendMessageListener);
  // An empty or unknown id answers nothing. Unless the media part already says uploading: stored
  // upload uploading (1) / download 0, onMediaStatusUpdated on this thread. Then the message goes
  // to the upload queue; the outcome comes only through the media callbacks.
  static void uploadMedia(const std::string& messageId, const SendMessageListener& sendMessageListener);
  // The message goes to the upload queue; nothing is stored or answered.
  static void uploadMediaRetry(const ChatMessage& message, const SendMessageListener& sendMessageListener);
  // The REST client's token renewal (a login with the stored credentials), its answer unchanged.
  static void refreshToken(QorCompletion completionHandler);

  // ---- cancelling and resetting transfers, video compression ----
  //
  // Direction: an upload for a message the user sent from this device (sent by the user and not a
  // carbon copy), otherwise a download. A message that is not stored or has no media part changes
  // nothing and answers nothing. The listener gets (whether a request was cancelled, nothing, the
  // record) from the media subsystem, before the call returns.
  // With a record: the row is reset (upload not_uploaded, download not_downloaded, progress 0),
  // the stored sender decides "sent by the user", the record's carbon flag the copy; the host is
  // not notified.
  static void cancelMediaUploadOrDownload(const ChatMessage& message, const SendMessageListener& sendMessageListener);
  // With an id: the row is reset keeping an upload state not_available; the stored message decides
  // the direction; then onMediaStatusUpdated with the stored message, on this thread.
  static void cancelMediaUploadOrDownload(const std::string& messageId, const SendMessageListener& sendMessageListener);
  // Cancels the chat's unfinished transfers: an own upload unless it is uploaded, not_available or
  // at 100 percent; a download unless it is downloading, downloaded, not_available or at 100
  // percent. Writes no row itself.
  static void resetFailedMediaMessages(const std::string& chatUserJid);
  // Exports the video (medium preset: fits 640 x 360) to an MPEG-4 file at outputURL on
  // "mediaExportQueue" and calls the handler there with the session; with nothing, at once on this
  // thread, when no export can be set up (a URL that is no absolute path or local "file:" URL, an
  // input that is no regular file). Without a handler nothing happens.
  // The caller's input file is never removed.
  static void compressVideo(const std::string& inputURL, const std::string& outputURL,
                            const std::function<void(std::optional<VideoExportSession>)>& handler);

  // ---- media transfer callbacks (the media manager's delegate; any queue) ----
  //
  // Each works on its own copy of the record and calls the host only on the main queue, and only
  // when a messageEventsDelegate is set. A callback without a message id is logged and dropped.
  // Progress: a value that is not finite reads as 0; every value is clamped to 0..100; the record
  // gets the whole number, the row and the host the value.
  void uploadingProgress(float percent, const ChatMessage& message);
  // Stores the answer's "data"."fileToken" as the media row's file URL (no text token: handled as
  // an upload error), sends the message stanza once with the stored body unless the message was
  // deleted meanwhile, removes its "upload_image_video" actions, then onMediaStatusUpdated (status
  // sent, uploaded, progress 100).
  void uploadSucceeded(const ChatMessage& message, const std::map<std::string, std::any>& response);
  // Resets the media row; onMediaStatusFailed(error, id, 1000).
  void uploadWithError(const std::string& error, const std::string& messageId);
  void downloadingProgress(float percent, const ChatMessage& message);
  // Deciphers the file in place when the record has a file key (in fileLocalPath's folder, the
  // name joined with safeJoin); copies an image that loads as one into the album "Quorvane
  // Images", a video into "Quorvane Videos"; on the main queue stores the download (and, for
  // upload state not_available or an own message still uploading, the upload as finished) and
  // calls onMediaStatusUpdated. An own message from another device shows its upload finished too.
  void downloadSucceeded(const ChatMessage& message, const std::string& fileLocalPath, const std::string& fileName);
  // Resets the stored message's media row (keeping an upload state not_available);
  // onMediaStatusFailed(error, id, errorCode).
  void downloadWithError(const std::string& error, const std::string& messageId, int errorCode);

  // Raises the application's badge number by one unless the chat is muted.
  static void incrementBadgeCount(const std::string& jid);

  // ---- receiving (caller's queue) ----

  // A one-to-one (groupId "") or group message from `from`: deciphered and decoded (a body that fails, or
  // whose "mid" is not `messageId`, is dropped and logged), the sender made known, stored (status received;
  // acknowledge for the user's own), then for a new message the unread separator; for every stored message
  // the owed receipt (not for the user's own) and the recent chat (the unread count rises once, for a new
  // message outside the open chat `onGoingUserJid`), all in one write (all or none); after its commit
  // QorDefaults::lastMessageTime, the badge and the delivered receipt. A stored id is refreshed (reply id,
  // text) only by its own chat and sender and never loses its recalled or deleted mark. Returns
  // true when the id was already stored (a repeat).
  static bool handleReceivedMessage(const std::string& messageId, const std::string& from, const std::string& body,
                                    const std::string& time, const std::string& onGoingUserJid,
                                    const std::string& groupId, const std::optional<ProfileDetails>& pd);
  // The stored message becomes the chat's last message (a chat without a recent entry gets one
  // when it has a roster contact); incUnreadCount adds 1 to its unread count and raises the badge
  // on the main queue (not for a muted chat).
  static void insertOrUpdateRecentChat(const std::string& jid, const std::string& messageId, bool incUnreadCount);
  // Starts the download of a received media message: offline, the media row is reset instead;
  // otherwise it is marked downloading (the media delegate hears it on this queue) and handed to
  // the downloader; a failed download resets the row.
  static void autoDownloadMedia(const std::string& messageId, const ChatMessage& message);
  // A copy of a message written on another device of the user (`to` the user) or, in a group, by
  // another member (`to` the member); `from` is the chat. Stored as acknowledged, without unread
  // counting; its receipt rows are made and acknowledged now. A copy of someone else's message
  // gets the owed receipt and the delivered receipt.
  static void handleReceivedSentCorbonMessage(const std::string& messageId, const std::string& from,
                                              const std::string& to, const std::string& body,
                                              const std::string& time, const std::string& onGoingUserJid,
                                              const std::optional<ProfileDetails>& pd);

  // ---- receipts (caller's queue) ----

  // A delivered (isDelivered) or seen receipt for a received message; sent only while the stream
  // is connected and authenticated (the owed-receipt row covers the rest). A non-empty groupId
  // gives the group form.
  static void sendReceipt(const std::string& toJid, const std::string& messageId, const std::string& groupId,
                          bool isDelivered);
  static void sendDeliveredMessage(const std::string& toJid, const std::string& messageId, const std::string& groupId);
  static void sendSeenMessage(const std::string& toJid, const std::string& messageId, const std::string& groupId);
  // The server confirmed a receipt the user's device sent (or another device of the user reported
  // one): the message's status follows (seen is final; a group message ignores the user's own
  // reports), the owed receipt moves 5 -> 3 -> gone, and a confirmed delivered receipt of the
  // chat open in the host (isOngoingChatUser) is followed by the seen receipt at once.
  static void handleReceivedMessageStatusUpdate(const std::string& toJid, const std::string& messageId,
                                                MessageStatus updateType, const std::string& isOngoingChatUser,
                                                const std::optional<std::string>& fromJid);
  // A status report on a message the user sent, from `from`. Applied only when `from` is the
  // message's chat (the peer, or the group for the server's acknowledgement) or, for a group
  // message, a member holding a receipt row of it; anything else is dropped and logged. `time`:
  // a message-time text (absent: now; not a number: no time, receipt times 0 and
  // QorDefaults::lastMessageTime unchanged). The time becomes QorDefaults::lastMessageTime once the
  // calling thread's writes are committed (at once outside a transaction; a burst of reports on the
  // inbound queue writes it once, with its last report's time). Returns whether the report was
  // applied.
  static bool handleSentMessageStatusUpdate(const std::string& from, const std::string& messageId,
                                            MessageStatus updateType, const std::optional<std::string>& time);
  // The overall status of a group message from its members' receipt rows (seen when it has none).
  static MessageStatus getMessageStatusForGroup(const std::string& messageId);

  // ---- forwarding ----

  // Forwards stored messages to other chats, for each target in order and each message in the
  // store's order. Text, location and contact messages are copied here (a new id, never a reply,
  // the source's mentions) and sent; the completion hears each copy on the caller's thread before
  // the call returns: (true, nothing, ["data": the copy]) or (false, "Json Conversion Failed" /
  // "Encryption Failed" 808, ["data": nothing]). Media messages go to the server, which copies
  // their files (forwardMessageMediaAccess); the completion never hears of them. Recalled and
  // unknown messages are left out, and a target without a roster contact gets no local copy and
  // no call. Blocked peers and busy status are not checked.
  static void composeForwardMessage(const std::vector<std::string>& messageIds,
                                    const std::vector<std::string>& toJidList, const QorCompletion& completionHandler);
  // Asks the server to copy the media messages' files for every target; once it answers, each
  // returned copy is stored under its own id and target and sent with the server's file URL (no
  // upload). Reports nothing; a failed request stores nothing.
  static void forwardMessageMediaAccess(const std::vector<ChatMessage>& messages, const std::vector<std::string>& jidList);
  // The server's answer to a forward request: on success, each copy of its "data" list in order
  // is stored and sent. A copy that cannot be stored (no signed-in user, no roster contact, an id
  // already stored) is skipped. Anything else does nothing.
  static void onForwardMediaResponse(bool success, const ResultDict& response);
  // Calls the completion with (success, error, ["data": the message or nothing]).
  static void forwardCompletion(bool success, const std::optional<QorError>& error,
                                const std::optional<ChatMessage>& message, const QorCompletion& completionHandler);

  // ---- the group-call message ----

  // Tells the XMPP server about a group call (room, kind, times, caller, link, the users called
  // and invited). Offline (NetStatus), or without a connected and authenticated stream: (false,
  // "Internet Not Available" 800, ["message": ...]) at once on the caller's queue. Otherwise the
  // server's answer on the main queue: (true, nothing, its dictionary) or (false, its error, the
  // dictionary). The completion is called exactly once (a request still waiting when the stream
  // ends fails then).
  static void sendCallMessage(const GroupCallDetails& details, const std::vector<std::string>& users,
                              const std::vector<std::string>& inviteUsers, const QorCompletion& completionHandler);

  // ---- stored messages (caller's thread; the store's records, oldest first) ----

  // The stored message of the id; nothing for the empty id (the store is not read).
  static std::optional<ChatMessage> getMessageOfId(const std::string& messageId);
  // The stored messages among the ids, in the store's order; empty ids are ignored (none left:
  // an empty list).
  static std::vector<ChatMessage> getMessagesUsingIds(const std::vector<std::string>& messageIds);
  // The chat's messages not deleted for the user.
  static std::vector<ChatMessage> getMessagesOf(const std::string& jid);
  // Whether getMessagesOf would answer at least one message.
  static bool checkMessagesAvailableTo(const std::string& jid);
  // The chat's media messages not deleted for the user whose file was downloaded.
  static std::vector<ChatMessage> getAllMediaMessagesOf(const std::string& jid);
  // Every media message of the chat not deleted for the user, whatever its transfer state; empty
  // unless the JID holds "@" and the XMPP domain.
  static std::vector<ChatMessage> getMediaMessagesOf(const std::string& jid);

  // ---- unsent drafts (caller's thread) ----

  // Replaces the chat's draft: its text and mention data. Absent mentioned ids and search texts
  // are stored as empty lists. Kept only for a chat with a roster contact (the draft lives on its
  // profile card); saving the empty text with empty lists clears it.
  static void saveUnsentMessage(const std::string& id, const std::string& message,
                                const std::optional<std::vector<std::string>>& mentionedUsers,
                                const std::optional<std::vector<std::string>>& mentionSearch,
                                const std::optional<std::vector<std::int64_t>>& mentionLocation,
                                const std::optional<std::vector<std::int64_t>>& mentionLength);
  // The chat's draft: the empty text and empty lists when there is none.
  static UnsentMessage getUnsentMessageOf(const std::string& id);

  // ---- the unread separator ----

  // Deletes the chat's "1 UNREAD MESSAGE" separator (the stored message "M_" + the user part of
  // the JID); the recent chat is not touched. A JID that is not valid does nothing (logged).
  void deleteUnreadMessageSeparatorOfAConversation(const std::string& jid);

  // ---- content ----

  // The body's JSON text, percent-encoded as it is enciphered (every byte outside the URL-host
  // set, and "+" and "="); nothing when the record has no JSON text.
  static std::optional<std::string> encodeMessageBody(const MessageBody& body);
  static std::optional<std::string> encodeMessageDetail(const MessageDetail& detail);
  // isEncrypt: the base64 text of the AES-enciphered text under the message's key; otherwise the
  // text of the deciphered base64 input. Nothing on any failure. No percent-coding either way.
  static std::optional<std::string> encryptDecryptMessageContent(const std::string& message,
                                                                 const std::string& messageId, bool isEncrypt);
  // isEncode: percent-encoded with the URL-query set; otherwise percent-decoded. Nothing when
  // that is not possible (a malformed escape, text that is not UTF-8).
  static std::optional<std::string> htmlEncoding(const std::string& content, bool isEncode);

 private:
  // Unless the stored message's media part says downloading or its upload not_available: stores
  // upload 0 / download downloading, marks the record and tells the delegate on this thread.
  static void markDownloading(ChatMessage& stored);

  QorMessenger();
  ~QorMessenger() = default;

  mutable std::mutex mutex_;  // guards delegate_ and getChatMessage_
  std::shared_ptr<MessageEventsDelegate> delegate_;
  ChatMessage getChatMessage_;
};

}  // namespace quorvane
