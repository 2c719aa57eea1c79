// QorMessenger: the instance and its state, the pre-send check, the text, location and contact
// senders, the resend of unacknowledged messages, the badge, and the content codings.
#include "quorvane/qor_messenger.h"

#include <functional>
#include <memory>

#include "contacts/roster_manager.h"
#include "account/rest_url.h"
#include "core/base64.h"
#include "core/jid_rules.h"
#include "core/percent_coding.h"
#include "database/commit_group.h"
#include "database/message_manager.h"
#include "database/qor_database_controller.h"
#include "messaging/message_handler.h"
#include "messaging/messenger_media_delegate.h"
#include "messaging/message_pipeline.h"
#include "platform/debug_print.h"
#include "quorvane/contact_manager.h"
#include "quorvane/json_coding.h"
#include "quorvane/media_manager.h"
#include "quorvane/qor_constants.h"
#include "quorvane/qor_defaults.h"
#include "quorvane/qor_encryption.h"
#include "contacts/chat_archive.h"
#include "messaging/unread_separator.h"

namespace quorvane {

namespace {

namespace Msg = QorConstants::ErrorMessage;

constexpr char kBlocked[] = "UnBlock this user then try to send a message";
constexpr char kBusy[] = "Disable User busy status then try to send a message";
constexpr char kComposingFailed[] = "Message composing failed";

// Apart from the messenger's mutex_, which guards the delegate and the kept ChatMessage. No method
// here holds both locks, so there is no lock order to keep.
std::mutex fileTokenMutex;
std::string fileToken;  // guarded by fileTokenMutex

QorError composingFailed() { return QorError::unexpected(kComposingFailed, ErrorCode::CANNOT_PROCESS); }

// Every refusal goes through here, so a caller may pass an empty listener and the error is then
// dropped.
void refuse(const SendMessageListener& listener, QorError error) {
  if (listener) listener(false, std::move(error), std::nullopt);
}

// Composes and stores the message, then runs the pipeline, as one transaction: the row, the chat's
// last message, its receipt rows and the archive flag share one flushed commit, and the stanza and
// the answer follow that commit. A commit that fails answers the composing failure (nothing went
// out).
void sendComposed(const std::string& toJid, const std::function<std::optional<ComposedMessage>()>& compose,
                  const SendMessageListener& listener) {
  // Tells whether the listener has had its answer. It is shared, not a plain local, because
  // answerOnce is handed to the pipeline and a copy of it may be called after this function has
  // returned.
  auto answered = std::make_shared<bool>(false);
  const SendMessageListener answerOnce = [answered, listener](bool success, std::optional<QorError> error,
                                                              std::optional<ChatMessage> message) {
    *answered = true;
    if (listener) listener(success, std::move(error), std::move(message));
  };
  // Held in a local so that the raw pointer given to the transaction stays valid until it ends.
  const auto db = QorDatabaseController::getDatabaseInstance();
  // The lambda captures by reference, as do the compose lambdas of the senders, so it has to run
  // before this call returns.
  const bool stored = CommitGroup::transaction(db.get(), [&] {
    const auto composed = compose();
    // This return leaves only the lambda. Answering through answerOnce sets the flag, so the check
    // after the transaction does not answer a second time.
    if (!composed) return refuse(answerOnce, composingFailed());
    // With the archive setting on, this step leaves the chat's archive flag alone.
    if (!QorDefaults::isArchivedChatEnabled()) ChatArchive::updateChatsArchiveStatus({toJid}, false);
    MessagePipeline::processAndSendMessage(composed->chatMessage, composed->messageBody, answerOnce);
  });
  // Both tests are needed. If composing failed, the flag is already true and nothing more is said,
  // whatever the transaction returns; if composing worked but the commit failed, the answer was
  // still waiting for that commit, the flag is false, and the listener is told here.
  if (!stored && !*answered) refuse(listener, composingFailed());
}

// Gives nothing only when the record cannot be written as JSON; percentEncodeContent reports a
// text that is not UTF-8 as "", which passes through as a value.
template <class Record>
std::optional<std::string> encodeContent(const Record& record) {
  const auto json = encodeJson(record);
  if (!json) return std::nullopt;
  return MessagePipeline::percentEncodeContent(*json);
}

}  // namespace

// ---------------------------------------------------------------- the instance

QorMessenger& QorMessenger::shared() {
  // The constructor must not lead back here, since entering a static's initialisation again is
  // undefined. Registering the media delegate is fine because that object calls shared() only
  // inside its callbacks.
  static QorMessenger* messenger = new QorMessenger();  // lives for the process
  return *messenger;
}

// The messenger hears every media transfer through its delegate of the media manager.
QorMessenger::QorMessenger() { MediaManager::shared().setQorMediaDelegate(std::make_shared<MessengerMediaDelegate>()); }

// Returns its own shared_ptr, so the delegate stays alive for the caller even if another thread
// replaces it meanwhile, and it can be called without mutex_ held.
std::shared_ptr<MessageEventsDelegate> QorMessenger::messageEventsDelegate() const {
  std::lock_guard lock(mutex_);
  return delegate_;
}

void QorMessenger::setMessageEventsDelegate(std::shared_ptr<MessageEventsDelegate> delegate) {
  std::lock_guard lock(mutex_);
  delegate_ = std::move(delegate);
}

ChatMessage QorMessenger::getChatMessage() const {
  std::lock_guard lock(mutex_);
  return getChatMessage_;
}

void QorMessenger::setGetChatMessage(ChatMessage message) {
  std::lock_guard lock(mutex_);
  getChatMessage_ = std::move(message);
}

std::string QorMessenger::fileTokenResponse() {
  std::lock_guard lock(fileTokenMutex);
  return fileToken;
}

void QorMessenger::setFileTokenResponse(std::string token) {
  std::lock_guard lock(fileTokenMutex);
  fileToken = std::move(token);
}

// ---------------------------------------------------------------- checks

std::pair<bool, std::optional<QorError>> QorMessenger::preSendCheck(const std::string& toJid) {
  const std::string domain = QorDefaults::xmppDomain();
  // An empty domain needs its own test because find("") matches at position 0, which would let
  // every JID with an "@" through.
  if (toJid.empty() || toJid.find('@') == std::string::npos || domain.empty() ||
      toJid.find(domain) == std::string::npos)
    return {false, QorError::invalid_jid(Msg::invalidJid, ErrorCode::INVALID_DATA)};

  // The check needs only the chat's contact row (its block flag and chat type): one read, not the
  // full profile with its card and privacy rows.
  auto& roster = QorDatabaseController::shared().rosterManager();
  auto contact = roster.getContactRow(toJid);
  // A chat without a contact row gets a placeholder one, named after the user part of the JID, so
  // that the block and type checks below have something to read. The row stays even if the sender
  // then refuses the message for another reason, such as an empty text.
  if (!contact) {
    ProfileDetails profile(toJid);
    const std::string userPart = jid_rules::userIdOf(toJid).value_or("");
    profile.name = userPart;
    profile.nickName = userPart;
    roster.saveContact({profile}, ChatType::singleChat, true, ContactType::unknown);
    // The profile is asked for only to fill in the placeholder. Its result is ignored and an
    // exception is only logged, so a failed request does not stop the send.
    try {
      ContactManager::shared().getUserProfile(toJid, true, false, [](bool, std::optional<QorError>, ResultDict) {});
    } catch (const std::exception& e) {
      qorPrint(std::string("#send profile request failed: ") + e.what());
    }
    // Read again rather than built from the placeholder, so the checks use what the store really
    // holds; if there is still no row, the send is refused.
    contact = roster.getContactRow(toJid);
  }
  if (!contact) return {false, composingFailed()};
  // The block flag is tested before the chat type, so it holds for groups as well, while the busy
  // status below stops one-to-one chats only. With busy on, an unblocked group passes and an
  // unblocked single chat is refused.
  if (contact->isBlocked) return {false, QorError::unexpected(kBlocked, ErrorCode::CANNOT_PROCESS)};
  // A stored type that is none of the chat types reads as a one-to-one chat (as the profile does).
  if (fromRaw<ChatType>(contact->type).value_or(ChatType::singleChat) != ChatType::singleChat)
    return {true, std::nullopt};
  if (QorDefaults::isBusyStatusEnabled()) return {false, QorError::unexpected(kBusy, ErrorCode::CANNOT_PROCESS)};
  return {true, std::nullopt};
}

// ---------------------------------------------------------------- sending

void QorMessenger::sendTextMessage(const std::string& toJid, const std::string& message,
                                   const std::optional<std::string>& replyMessageId,
                                   const std::optional<std::vector<std::string>>& mentionedUsersIds,
                                   const SendMessageListener& sendMessageListener) {
  // Dereferencing the error is sound because each false result of preSendCheck carries one; a new
  // refusal added there must do the same.
  if (auto [allowed, error] = preSendCheck(toJid); !allowed) return refuse(sendMessageListener, *error);
  if (message.empty())
    return refuse(sendMessageListener, QorError::invalid_data(Msg::emptyTextMessage, ErrorCode::INVALID_DATA));
  const std::string baseURL = QorDefaults::baseURL();
  // The empty test has to come before back(), which is undefined on an empty string. The closing
  // slash is required: a base ending in "/v1" is refused, one ending in "/v1/" goes on to
  // isAcceptedRestUrl.
  if (baseURL.empty() || baseURL.back() != '/' || !account::isAcceptedRestUrl(baseURL))
    return refuse(sendMessageListener, QorError::unexpected(Msg::domainUrlValidation, ErrorCode::INVALID_DATA));
  if (toJid == QorDefaults::myJid())
    return refuse(sendMessageListener, QorError::unexpected(Msg::invalidToJid, ErrorCode::INVALID_DATA));
  if (QorDefaults::myXmppPassword().empty() && QorDefaults::myXmppUsername().empty())
    return refuse(sendMessageListener,
                  QorError::unexpected(Msg::xmppUsernamePasswordValidation, ErrorCode::INVALID_DATA));
  sendComposed(
      toJid, [&] { return MessageHandler::composeAndSaveText(toJid, message, replyMessageId, mentionedUsersIds); },
      sendMessageListener);
}

void QorMessenger::sendTextMessage(const TextMessage& messageParams, const SendMessageListener& sendMessageListener) {
  // Tested before the optional is dereferenced below. Absent mentions are passed on as an empty
  // list, not as nothing.
  if (!messageParams.toId)
    return refuse(sendMessageListener, QorError::invalid_jid(Msg::invalidJid, ErrorCode::INVALID_DATA));
  sendTextMessage(*messageParams.toId, messageParams.messageText, messageParams.replyMessageId,
                  messageParams.mentionedUsersIds.value_or(std::vector<std::string>{}), sendMessageListener);
}

void QorMessenger::sendLocationMessage(const std::string& toJid, double latitude, double longitude,
                                       const std::optional<std::string>& replyMessageId,
                                       const SendMessageListener& sendMessageListener) {
  if (auto [allowed, error] = preSendCheck(toJid); !allowed) return refuse(sendMessageListener, *error);
  // Both zeros (+0 and -0) compare equal to 0; NaN is no coordinate either.
  if (latitude == 0 || longitude == 0 || latitude != latitude || longitude != longitude)
    return refuse(sendMessageListener, QorError::invalid_data(Msg::invalidLocationMessage, ErrorCode::INVALID_DATA));
  // The composer takes the reply id before the coordinates, unlike this method. Latitude and
  // longitude are both doubles, so swapping them would compile unnoticed.
  sendComposed(
      toJid, [&] { return MessageHandler::composeAndSaveLocation(toJid, replyMessageId, latitude, longitude); },
      sendMessageListener);
}

void QorMessenger::sendContactMessage(const std::string& toJid, const std::string& contactName,
                                      const std::vector<std::string>& contactNumbers,
                                      const std::optional<std::string>& replyMessageId,
                                      const SendMessageListener& sendMessageListener) {
  if (auto [allowed, error] = preSendCheck(toJid); !allowed) return refuse(sendMessageListener, *error);
  // Refused before sendComposed, so no message row is stored for a contact without a name or
  // without numbers.
  if (contactName.empty() || contactNumbers.empty())
    return refuse(sendMessageListener, QorError::invalid_data(Msg::invalidContactMessage, ErrorCode::INVALID_DATA));
  sendComposed(
      toJid,
      [&] { return MessageHandler::composeAndSaveContact(toJid, contactName, contactNumbers, replyMessageId); },
      sendMessageListener);
}

void QorMessenger::sendNotAcknowledgeMessage(const std::vector<std::optional<ChatMessage>>& chatMessages) {
  // With `again`, a message already handed to the open stream goes out once more; `once` would
  // hold it back. No listener is involved, so skipped messages are not reported to the caller.
  MessagePipeline::resendStoredMessages(chatMessages, MessagePipeline::OnStream::again);
}

void QorMessenger::incrementBadgeCount(const std::string& jid) { MessagePipeline::raiseBadgeCount(jid, 1); }

// ---------------------------------------------------------------- the unread separator

void QorMessenger::deleteUnreadMessageSeparatorOfAConversation(const std::string& jid) {
  const std::string id = UnreadSeparator::messageId(jid);
  // Without this return, deleteMessage would be called with an empty id. The separator is stored
  // as a message under an id derived from the JID, which is why an ordinary delete removes it.
  if (id.empty()) {
    qorPrint("#QorMessenger no unread separator for a JID that is not valid: " + jid);
    return;
  }
  QorDatabaseController::shared().messageManager().deleteMessage(id);
}

// ---------------------------------------------------------------- content

std::optional<std::string> QorMessenger::encodeMessageBody(const MessageBody& body) { return encodeContent(body); }

std::optional<std::string> QorMessenger::encodeMessageDetail(const MessageDetail& detail) {
  return encodeContent(detail);
}

// Enciphering expects text that is already percent-encoded, as encodeMessageBody gives it.
// Deciphering undoes only the cipher and the base64, so its result still carries the %XX escapes.
std::optional<std::string> QorMessenger::encryptDecryptMessageContent(const std::string& message,
                                                                      const std::string& messageId, bool isEncrypt) {
  if (isEncrypt) return MessagePipeline::encipher(message, messageId);
  // The key comes from the message id alone, so content can be read back only with the id it was
  // enciphered under. Any step that fails gives nothing.
  const auto key = QorEncryption::sha256(messageId);
  if (!key) return std::nullopt;
  const auto cipher = QorEncryption::make(*key, QorDefaults::IV());
  if (!cipher) return std::nullopt;
  // The stanza body is base64 text, so it has to become raw bytes before the cipher can take it.
  const auto bytes = b64::decode(message);
  if (!bytes) return std::nullopt;
  return cipher->decrypt(*bytes);
}

std::optional<std::string> QorMessenger::htmlEncoding(const std::string& content, bool isEncode) {
  if (!isEncode) return percent::decode(content);
  // Uses another allowed set than percentEncodeContent, so the two encodings are not
  // interchangeable.
  std::string encoded = percent::encode(content, percent::AllowedSet::urlQuery);
  // An empty result is a failure only for non-empty input; "" properly encodes to "".
  if (encoded.empty() && !content.empty()) return std::nullopt;  // not UTF-8
  return encoded;
}

}  // namespace quorvane
