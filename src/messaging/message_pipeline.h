// MessagePipeline: what every sender of QorMessenger runs once MessageHandler has stored the
// message: encode and encipher the body, make the message the chat's last message, write its
// receipt rows, send the stanza, unarchive the chat, answer. Also the stanza itself, used by the
// resend of unacknowledged messages.
//
// Everything runs on the caller's thread; the XMPP layer transmits on its own. Inside a
// transaction (CommitGroup) the rows share its commit, and the stanza and the answer wait for that
// commit. The XMPP controller is the chat facade's (QorXmppController::current()), so a test that
// points the facade at a controller on a fake stream points the engine at it too.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/chat_message.h"
#include "quorvane/error.h"
#include "quorvane/message_body.h"
#include "quorvane/message_enums.h"
#include "quorvane/qor_messenger.h"
#include "quorvane/result.h"
#include "xmpp/xml_element.h"

namespace quorvane {

class QorXmppController;

class MessagePipeline {
 public:
  MessagePipeline() = delete;

  // The XMPP controller the engine sends through.
  static QorXmppController& xmppController();

  // The pipeline; answers the listener (true, nothing, message) or (false, error, nothing).
  static void processAndSendMessage(const ChatMessage& message, const MessageBody& messageBody,
                                    const SendMessageListener& sendMessageListener);
  // The same, reporting nothing.
  static void processAndSendMessage(const ChatMessage& message, const MessageBody& messageBody);
  // The same, reporting (true, nothing, ["data": the ChatMessage]) or (false, error, ["data":
  // nothing]) to the completion.
  static void processAndSendForwardMessage(const ChatMessage& message, const MessageBody& messageBody,
                                           const QorCompletion& completionHandler);

  // A content's JSON text as it is enciphered: every byte outside the URL-host set (letters,
  // digits, -._~!$&'()*+,;=:[]) and every "+" and "=" written as %XX. One pass, equal to the
  // peers' two (the URL-host set, then "/", "+", "=" and line feed, of which only "+" and "=" are
  // still plain after the first). "" for a text that is not UTF-8.
  static std::string percentEncodeContent(std::string_view jsonText);
  // The stanza body of a percent-encoded content text: base64 of its AES encipherment under the
  // message id's key and the application IV. Nothing when the key or the cipher cannot be made.
  static std::optional<std::string> encipher(const std::string& encodedContent, const std::string& messageId);

  // One-to-one: <message type="chat" to=.. id=..><chatcontent .../><body/></message>; group:
  // <message type="normal" to=.. id=.. xmlns="jabber:client"><subject>kind</subject><body/>;
  // broadcast: nothing.
  static std::optional<XmlElement> messageStanza(const std::string& toJid, const std::string& messageId,
                                                 ChatType chatType, MessageType messageType, const std::string& body);
  // Whether a message already handed to the open stream is handed to it again: `once` (a live
  // send, the resend after login: the two may offer the same message to a stream that has just
  // logged in, and it must go out once) or `again` (a resend the host asks for).
  enum class OnStream { once, again };
  // Hands the stanza to the stream; it leaves only while the stream is connected and
  // authenticated (the body is never logged). Which stream it goes out on, whether it already went
  // out on it, the hand-over and the note that it did are one step under one lock.
  static void sendMessageStanza(const std::string& toJid, const std::string& messageId, ChatType chatType,
                                MessageType messageType, const std::string& body,
                                OnStream onStream = OnStream::once);
  // Sends each listed message under its first id with the content the store holds now; absent
  // entries, messages no longer stored and messages that cannot be enciphered are skipped.
  static void resendStoredMessages(const std::vector<std::optional<ChatMessage>>& chatMessages, OnStream onStream);
  // Whether the message was handed to the stream open now. Only the open stream's ids are
  // remembered, and of those only what went out until its `once` resend (the one after its login)
  // has run: the live sends after it are not noted, as no resend of that stream reads them.
  static bool sentOnCurrentStream(const std::string& messageId);
  // How many ids are noted for the open stream (the memory the note holds). Tests.
  static std::size_t idsNotedForTheOpenStream();

  // A server that gives no stanza limit ends the stream on a stanza it will not take, and the
  // resend after each login would send it first again, ending every stream and holding back every
  // message behind it. So when the server ends a stream with an error, the first message handed
  // to that stream in the `kServerEndWindow` before the end that the server has not acknowledged
  // (stored status notAcknowledged or sent) is the suspect; a message that is the suspect of
  // `kServerEndsToFail` such ends running is stored as `failed` (the resend after login leaves
  // it out) and returned, for the caller to tell the host. Another suspect starts the count
  // anew; an end with no hand-over in the window changes nothing. Run on the queue the server's
  // acknowledgements are stored on, after those that came before the end.
  static constexpr std::chrono::seconds kServerEndWindow{10};
  static constexpr int kServerEndsToFail = 2;
  struct FailedSend {
    std::string messageId;
    std::string chatJid;
  };
  static std::optional<FailedSend> judgeStreamEndedByServer();

  // The message becomes the chat's last message unless the stored last message is as new or
  // newer (by sent time) or is gone.
  static void updateRecentChat(const ChatMessage& message);
  // How the message stands to its chat's last message: the chat has none (no recent entry, or an
  // empty last message id), the message is strictly newer (by sent time), as new, or older (or
  // the last message cannot be read). `lastMessageId`, when given, is taken as the chat's last
  // message instead of the stored one (a last message the caller will write once for a burst).
  enum class AgainstLast { noLastMessage, newer, sameTime, notNewer };
  // The application badge raised by `count` new messages of a chat, unless the chat is muted.
  static void raiseBadgeCount(const std::string& jid, std::int64_t count);
  // Whether the chat's messages raise the badge: it is not muted (a read of its contact row).
  static bool raisesBadge(const std::string& jid);
  static AgainstLast againstLastMessage(const ChatMessage& message,
                                        const std::optional<std::string>& lastMessageId = std::nullopt);
  // The last message time setting (QorDefaults::lastMessageTime, where the next login's catch-up
  // starts), written once the thread's writes so far are committed. Of the writes a commit group
  // queues only the last runs: a burst of received messages or of reports on sent messages writes
  // it once, with the time of the last one, and a burst whose commit fails leaves it as it was.
  static void writeLastMessageTimeAfterCommit(double time);
  // Receipt rows: the peer of a one-to-one chat; each stored member but the user of a group (one
  // transaction); none for a broadcast.
  static void insertMessageStatusForMessage(const std::string& messageId, const std::string& chatJid,
                                            ChatType chatType, double sentTime);

 private:
  // Steps 1 to 9; the error when the body cannot be encoded or enciphered (the stored row is then
  // removed, so that no later resend sends what the host was told failed).
  static std::optional<QorError> run(const ChatMessage& message, const MessageBody& messageBody);
};

}  // namespace quorvane
