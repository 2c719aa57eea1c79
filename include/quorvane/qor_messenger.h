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

#include <cstdint>
#include <functional>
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
  // "Json Conversion Failed" 808, "Encryption Failed" 808.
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
  // not valid" 799 (a number may itself be empty).
  static void sendContactMessage(const std::string& toJid, const std::string& contactName,
                                 const std::vector<std::string>& contactNumbers,
                                 const std::optional<std::string>& replyMessageId,
                                 const SendMessageListener& sendMessageListener);
  // Sends each listed message again, under its first id, with the content the store holds now
  // (so a media message goes with the file URL its upload stored). Absent entries, messages no
  // longer stored and messages that cannot be enciphered are skipped; nothing is reported and no
  // stored state changes.
  static void sendNotAcknowledgeMessage(const std::vector<std::optional<ChatMessage>>& chatMessages);

  // Raises the application's badge number by one unless the chat is muted.
  static void incrementBadgeCount(const std::string& jid);

  // ---- receiving (caller's queue) ----

  // A one-to-one (groupId "") or group message from `from`: deciphered and decoded (a body that
  // fails, or whose "mid" is not `messageId`, is dropped and logged), the sender made known,
  // stored (status received; acknowledge for the user's own), then for a new message the unread
  // separator; for every stored message QorDefaults::lastMessageTime, the owed receipt (not for
  // the user's own), the recent chat (the unread count rises once, for a new message outside the
  // open chat `onGoingUserJid`) and the delivered receipt. A stored id is refreshed (reply id,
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
  // QorDefaults::lastMessageTime unchanged). Returns whether the report was applied.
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
  QorMessenger();
  ~QorMessenger() = default;

  mutable std::mutex mutex_;  // guards delegate_ and getChatMessage_
  std::shared_ptr<MessageEventsDelegate> delegate_;
  ChatMessage getChatMessage_;
};

}  // namespace quorvane
