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
// Code: src/messaging/ (qor_messenger.cpp and the message pipeline).
#pragma once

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
#include "quorvane/message_body.h"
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
