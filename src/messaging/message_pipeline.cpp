#include "messaging/message_pipeline.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <unordered_set>

#include "core/base64.h"
#include "core/percent_coding.h"
#include "database/commit_group.h"
#include "database/database_utils.h"
#include "database/message_manager.h"
#include "database/qor_database_controller.h"
#include "database/receipts_manager.h"
#include "database/recent_manager.h"
#include "database/store_support.h"
#include "platform/application.h"
#include "platform/debug_print.h"
#include "quorvane/qor_defaults.h"
#include "quorvane/qor_encryption.h"
#include "xmpp/qor_xmpp_controller.h"
#include "xmpp/xml_stream_limits.h"
#include "xmpp/xmpp_message_manager.h"
#include "contacts/chat_archive.h"
#include "contacts/roster_manager.h"

namespace quorvane {

namespace {

constexpr char kJsonConversionFailed[] = "Json Conversion Failed";
constexpr char kEncryptionFailed[] = "Encryption Failed";
constexpr char kTooLargeForTheServer[] = "Message too large for the server";

// Whether the stanza is larger than may go out: larger than a peer of this library reads (the
// receive limits of every stream: a stanza over them is skipped whole, unseen, after the server
// took it, so neither delivered nor failed would ever come back), or than the server said it
// takes (sent, it would end the stream, and the resend after each login would end every stream
// after it). Measured, not written: the stanza is written once, when it goes out.
// roomLeft: how many bytes the stanza may still grow before one of those limits refuses it
// (negative: it is over one).
std::ptrdiff_t roomLeft(const XmlElement& stanza) {
  const auto size = stanza.writtenSize();
  const auto signedSize = [](std::size_t n) { return static_cast<std::ptrdiff_t>(n); };
  std::ptrdiff_t room = std::min(signedSize(xml_stream_limits::kMaxStanzaBytes) - signedSize(size.bytes),
                                 signedSize(xml_stream_limits::kMaxTextBytes) - signedSize(size.longestText));
  if (const auto limit = MessagePipeline::xmppController().chatConnectionManager().maxStanzaBytes())
    room = std::min(room, signedSize(*limit) - signedSize(size.bytes));
  return room;
}
bool tooLargeToSend(const XmlElement& stanza) { return roomLeft(stanza) < 0; }

// The body the resend after login sends for a stored message (its stored content, with its id);
// nothing when the store or the cipher gives none (the resend then skips it).
std::optional<std::string> resentBody(const std::string& messageId) {
  const auto detail = QorDatabaseController::shared().messageManager().getMessageDetail(messageId);
  if (!detail) return std::nullopt;
  const auto encoded = QorMessenger::encodeMessageDetail(*detail);
  if (!encoded) return std::nullopt;
  return MessagePipeline::encipher(*encoded, messageId);
}

// Whether the resend's form of a message just stored is too large: it is a little larger than the
// first send's (it carries the id), and a message the host was told is sent must not wait for a
// resend that never sends it.
bool resentFormTooLarge(const ChatMessage& message) {
  const auto body = resentBody(message.messageId);
  if (!body) return false;
  const auto stanza = MessagePipeline::messageStanza(message.chatUserJid, message.messageId, message.messageChatType,
                                                     message.messageType, *body);
  return stanza && tooLargeToSend(*stanza);
}

// Whether a message about to be sent for the first time is too large, as sent now or as the resend
// after a login would send it. The resend's body is the first one's content with the message id
// added ("mid"), so it is larger by less than `resendGrowth` (the id percent-encoded, at most three
// bytes a byte, enciphered and in base64, with room to spare): only a stanza that close to a limit
// is measured again in its resent form, which reads the stored row back.
bool tooLargeNowOrResent(const XmlElement& stanza, const ChatMessage& message) {
  const std::ptrdiff_t room = roomLeft(stanza);
  if (room < 0) return true;
  const auto resendGrowth = static_cast<std::ptrdiff_t>(4096 + 12 * message.messageId.size());
  return room < resendGrowth && resentFormTooLarge(message);
}

void unarchiveUnlessArchiveKept(const std::string& chatJid) {
  if (!QorDefaults::isArchivedChatEnabled()) ChatArchive::updateChatsArchiveStatus({chatJid}, false);
}

// The ids handed to one stream: those of the stream open now (an id sent on an older one is
// forgotten when the next stream's first message goes out). Only the resend after the stream's
// login reads them, so once it has run (`resent`) the live sends that follow are no longer noted:
// the set holds what went out before and during that resend, never every message of a session.
struct SentIds {
  std::uint64_t stream = 0;
  bool resent = false;
  std::unordered_set<std::string> ids;
};
std::mutex& sentIdsMutex() {
  static std::mutex m;
  return m;
}
SentIds& sentIds() {  // guarded by sentIdsMutex()
  static auto* s = new SentIds();
  return *s;
}

// The messages handed to the stream last written to, in order, those of the last
// kServerEndWindow only (older ones are dropped as the next goes out), and the message suspected
// of the ends of the streams before it (MessagePipeline::judgeStreamEndedByServer).
struct HandOvers {
  struct HandOver {
    std::string messageId;
    std::chrono::steady_clock::time_point at;
  };
  std::uint64_t stream = 0;
  std::deque<HandOver> recent;
  std::string suspect;
  int suspectEnds = 0;
};
HandOvers& handOvers() {  // guarded by sentIdsMutex()
  static auto* h = new HandOvers();
  return *h;
}

void noteHandOver(std::uint64_t stream, const std::string& messageId) {  // under sentIdsMutex()
  auto& h = handOvers();
  const auto now = std::chrono::steady_clock::now();
  if (stream != h.stream) {
    h.stream = stream;
    h.recent.clear();
  }
  while (!h.recent.empty() && now - h.recent.front().at > MessagePipeline::kServerEndWindow) h.recent.pop_front();
  h.recent.push_back({messageId, now});
}

// The columns of a chat's last message that a new message is checked against.
struct LastMessageColumns : StoredObject {
  std::optional<std::string> messageID;
  std::optional<std::string> chatUserJid;
  std::string senderJid;
  std::string type;
  double messageTime = 0;
};

}  // namespace

namespace database {
template <>
struct RowSchema<LastMessageColumns> {
  using R = LastMessageColumns;
  static constexpr const char* name = "Message";
  static constexpr auto columns =
      std::make_tuple(primaryKey("messageID", &R::messageID), field("chatUserJid", &R::chatUserJid),
                      field("senderJid", &R::senderJid), field("type", &R::type), field("messageTime", &R::messageTime));
};
}  // namespace database

QorXmppController& MessagePipeline::xmppController() { return QorXmppController::current(); }

std::string MessagePipeline::percentEncodeContent(std::string_view jsonText) {
  return percent::encode(jsonText, percent::AllowedSet::urlHost, "+=");
}

std::optional<std::string> MessagePipeline::encipher(const std::string& encodedContent, const std::string& messageId) {
  const auto key = QorEncryption::sha256(messageId);
  if (!key) return std::nullopt;
  const auto cipher = QorEncryption::make(*key, QorDefaults::IV());
  if (!cipher) return std::nullopt;
  const auto bytes = cipher->encrypt(encodedContent);
  if (!bytes) return std::nullopt;
  return b64::encode(*bytes);
}

std::optional<QorError> MessagePipeline::run(const ChatMessage& message, const MessageBody& messageBody) {
  std::optional<QorError> failure;
  const auto encoded = QorMessenger::encodeMessageBody(messageBody);
  std::optional<std::string> body;
  if (!encoded) {
    failure = QorError::unexpected(kJsonConversionFailed, ErrorCode::CANNOT_PROCESS);
  } else if (body = encipher(*encoded, message.messageId); !body) {
    failure = QorError::unexpected(kEncryptionFailed, ErrorCode::CANNOT_PROCESS);
  } else if (const auto stanza = messageStanza(message.chatUserJid, message.messageId, message.messageChatType,
                                               message.messageType, *body);
             stanza && tooLargeNowOrResent(*stanza, message)) {
    failure = QorError::unexpected(kTooLargeForTheServer, ErrorCode::CANNOT_PROCESS);
  }
  if (failure) {
    // The host hears of a failure: the row must not go out later with the resend.
    QorDatabaseController::shared().messageManager().deleteMessage(message.messageId);
    return failure;
  }
  updateRecentChat(message);
  insertMessageStatusForMessage(message.messageId, message.chatUserJid, message.messageChatType,
                                message.messageSentTime);
  // The stanza leaves once the rows above are committed (at once outside a transaction).
  CommitGroup::afterCommit([to = message.chatUserJid, id = message.messageId, chatType = message.messageChatType,
                            kind = message.messageType, body = std::move(*body)] {
    sendMessageStanza(to, id, chatType, kind, body);
  });
  unarchiveUnlessArchiveKept(message.chatUserJid);
  return std::nullopt;
}

void MessagePipeline::processAndSendMessage(const ChatMessage& message, const MessageBody& messageBody,
                                            const SendMessageListener& sendMessageListener) {
  const auto failure = run(message, messageBody);
  if (!sendMessageListener) return;
  CommitGroup::afterCommit([sendMessageListener, failure, message] {
    if (failure)
      sendMessageListener(false, failure, std::nullopt);
    else
      sendMessageListener(true, std::nullopt, message);
  });
}

void MessagePipeline::processAndSendMessage(const ChatMessage& message, const MessageBody& messageBody) {
  run(message, messageBody);
}

void MessagePipeline::processAndSendForwardMessage(const ChatMessage& message, const MessageBody& messageBody,
                                                   const QorCompletion& completionHandler) {
  const auto failure = run(message, messageBody);
  QorMessenger::forwardCompletion(!failure, failure, failure ? std::nullopt : std::optional<ChatMessage>(message),
                                  completionHandler);
}

std::optional<XmlElement> MessagePipeline::messageStanza(const std::string& toJid, const std::string& messageId,
                                                         ChatType chatType, MessageType messageType,
                                                         const std::string& body) {
  if (chatType == ChatType::broadcast) return std::nullopt;
  XmlElement stanza("message");
  if (chatType == ChatType::singleChat) {
    stanza.setAttribute("type", "chat").setAttribute("to", toJid).setAttribute("id", messageId);
    auto builder = xmppController().messageManager();
    stanza.addChild(builder ? builder->chatContentElement(toRaw(messageType), "", "")
                            : XMPPMessageManager().chatContentElement(toRaw(messageType), "", ""));
  } else {
    stanza.setAttribute("type", "normal").setAttribute("to", toJid).setAttribute("id", messageId);
    stanza.setXmlns("jabber:client");
    XmlElement subject("subject");
    subject.addText(toRaw(messageType));
    stanza.addChild(std::move(subject));
  }
  XmlElement bodyElement("body");
  bodyElement.addText(body);
  stanza.addChild(std::move(bodyElement));
  return stanza;
}

void MessagePipeline::sendMessageStanza(const std::string& toJid, const std::string& messageId, ChatType chatType,
                                        MessageType messageType, const std::string& body, OnStream onStream) {
  auto stanza = messageStanza(toJid, messageId, chatType, messageType, body);
  if (!stanza) return;
  if (tooLargeToSend(*stanza)) {
    qorPrint("#xmpp message " + messageId + " not sent: larger than the server or a peer takes");
    return;
  }
  auto& connection = xmppController().chatConnectionManager();
  std::lock_guard lock(sentIdsMutex());
  // Read before the check: if a new stream starts in between, the id is remembered for the old one
  // and the next login's resend sends it again rather than not at all.
  const auto stream = connection.streamNumber();
  if (!connection.isConnectedAndAuthenticated()) {
    qorPrint("#xmpp message " + messageId + " kept for the resend: not connected");
    return;
  }
  auto& sent = sentIds();
  if (stream > sent.stream) {
    sent.stream = stream;
    sent.resent = false;
    sent.ids.clear();
  }
  const bool already = stream == sent.stream && sent.ids.count(messageId) > 0;
  if (already && onStream == OnStream::once) {
    qorPrint("#xmpp message " + messageId + " already sent on this stream");
    return;
  }
  qorPrint("#xmpp SENT message " + messageId);
  connection.sendElement(*stanza, false);
  if (stream == sent.stream && !sent.resent) sent.ids.insert(messageId);
  noteHandOver(stream, messageId);
}

std::optional<MessagePipeline::FailedSend> MessagePipeline::judgeStreamEndedByServer() {
  std::deque<HandOvers::HandOver> recent;
  {
    std::lock_guard lock(sentIdsMutex());
    recent.swap(handOvers().recent);  // each hand-over is judged with the end of its own stream only
  }
  const auto now = std::chrono::steady_clock::now();
  auto& messages = QorDatabaseController::shared().messageManager();
  std::optional<ChatMessage> suspect;
  for (const auto& handOver : recent) {
    if (now - handOver.at > kServerEndWindow) continue;
    auto stored = messages.getMessage(handOver.messageId);
    if (!stored) continue;
    if (stored->messageStatus == MessageStatus::notAcknowledged || stored->messageStatus == MessageStatus::sent) {
      suspect = std::move(stored);
      break;
    }
  }
  if (!suspect) return std::nullopt;
  {
    std::lock_guard lock(sentIdsMutex());
    auto& h = handOvers();
    if (h.suspect != suspect->messageId) {
      h.suspect = suspect->messageId;
      h.suspectEnds = 0;
    }
    if (++h.suspectEnds < kServerEndsToFail) {
      qorPrint("#xmpp the server ended the stream after message " + suspect->messageId);
      return std::nullopt;
    }
    h.suspect.clear();
    h.suspectEnds = 0;
  }
  qorPrint("#xmpp message " + suspect->messageId + " failed: the server ended the stream after it " +
           std::to_string(kServerEndsToFail) + " times running");
  messages.updateMessageStatus(suspect->messageId, std::nullopt, MessageStatus::failed);
  return FailedSend{suspect->messageId, suspect->chatUserJid};
}

void MessagePipeline::resendStoredMessages(const std::vector<std::optional<ChatMessage>>& chatMessages,
                                           OnStream onStream) {
  const auto stream = xmppController().chatConnectionManager().streamNumber();
  for (const auto& entry : chatMessages) {
    if (!entry) continue;
    const auto body = resentBody(entry->messageId);
    if (!body) continue;
    sendMessageStanza(entry->chatUserJid, entry->messageId, entry->messageChatType, entry->messageType, *body,
                      onStream);
  }
  if (onStream != OnStream::once) return;
  // The stream's resend has run: what it and the live sends before it handed over stays noted
  // (a live send of a message it carried still leaves it out), later live sends are not noted.
  std::lock_guard lock(sentIdsMutex());
  auto& sent = sentIds();
  if (stream < sent.stream) return;  // a newer stream has begun meanwhile: its own resend follows
  if (stream > sent.stream) {
    sent.stream = stream;
    sent.ids.clear();
  }
  sent.resent = true;
}

std::size_t MessagePipeline::idsNotedForTheOpenStream() {
  std::lock_guard lock(sentIdsMutex());
  return sentIds().ids.size();
}

bool MessagePipeline::sentOnCurrentStream(const std::string& messageId) {
  const auto stream = xmppController().chatConnectionManager().streamNumber();
  std::lock_guard lock(sentIdsMutex());
  auto& sent = sentIds();
  return sent.stream == stream && sent.ids.count(messageId) > 0;
}

MessagePipeline::AgainstLast MessagePipeline::againstLastMessage(const ChatMessage& message,
                                                                const std::optional<std::string>& lastMessageId) {
  // Runs for every received message: the rows alone are read, not the chat and message the host
  // is shown. A last message counts when its row is stored and so is the contact it is shown with.
  auto db = stores::openInstance();
  if (!db) return AgainstLast::noLastMessage;
  std::optional<std::string> lastId = lastMessageId;
  if (!lastId) {
    const auto recent = db->object<Recent>(message.chatUserJid);
    if (!recent || !recent->lastMessage) return AgainstLast::noLastMessage;
    lastId = recent->lastMessage;
  }
  const auto last = db->object<LastMessageColumns>(*lastId);
  if (!last || last->messageID.value_or("").empty()) return AgainstLast::noLastMessage;
  stores::Lookup lookup(*db);
  if (!stores::ContactRows(lookup).hasKnownSender(*last)) return AgainstLast::notNewer;
  if (message.messageSentTime > last->messageTime) return AgainstLast::newer;
  return message.messageSentTime == last->messageTime ? AgainstLast::sameTime : AgainstLast::notNewer;
}

bool MessagePipeline::raisesBadge(const std::string& jid) {
  const auto profile = QorDatabaseController::shared().rosterManager().getContact(jid);
  return !(profile && profile->isMuted);
}

void MessagePipeline::raiseBadgeCount(const std::string& jid, std::int64_t count) {
  if (raisesBadge(jid)) platform::Application::raiseBadgeNumber(count);
}

void MessagePipeline::updateRecentChat(const ChatMessage& message) {
  auto db = stores::openInstance();
  if (!db) return;
  // The chat's last message is read inside the write that replaces it: a message stored in
  // between (the receive path on its queue) cannot be replaced by an older one.
  stores::commitWrite(*db, [&] {
    const auto against = againstLastMessage(message);
    if (against == AgainstLast::sameTime || against == AgainstLast::notNewer) return;
    QorDatabaseController::shared().recentManager().saveRecent(message.messageId, message.chatUserJid, 0, true, false);
  });
}

void MessagePipeline::writeLastMessageTimeAfterCommit(double time) {
  CommitGroup::afterCommit("last message time",
                           [time] { QorDefaults::setLastMessageTime(DatabaseUtils::doubleText(time)); });
}

void MessagePipeline::insertMessageStatusForMessage(const std::string& messageId, const std::string& chatJid,
                                                    ChatType chatType, double sentTime) {
  auto& receipts = QorDatabaseController::shared().receiptsManager();
  switch (chatType) {
    case ChatType::singleChat:
      receipts.addReceiptsForTheMessage(messageId, {chatJid}, MessageStatus::sent, sentTime);
      return;
    case ChatType::groupChat:
      receipts.addReceiptsForGroupMembers(messageId, chatJid, QorDefaults::myJid(), MessageStatus::sent, sentTime);
      return;
    case ChatType::broadcast: return;
  }
}

}  // namespace quorvane
