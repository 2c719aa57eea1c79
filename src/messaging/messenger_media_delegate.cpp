/*
 * Carries media transfer callbacks into the shared QorMessenger. The four that bring a record pass
 * it through recordOf, which turns the possibly null pointer into a reference, while the two error
 * callbacks forward their message id and error as they come. No state is kept here beyond one
 * constant placeholder record, and each call runs on the thread that made it.
 */
#include "messaging/messenger_media_delegate.h"

#include "quorvane/qor_messenger.h"

namespace quorvane {

namespace {
// A callback without a record reads as one without a message id (dropped by the messenger).
const ChatMessage& recordOf(const std::shared_ptr<ChatMessage>& message) {
  // Made once on first use and never deleted, so a callback that comes during process exit still
  // has a valid record to refer to.
  static const ChatMessage* none = [] {
    auto* record = new ChatMessage();
    record->messageId.clear();
    return record;
  }();
  // The reference is good only while the caller's shared_ptr holds the record.
  return message ? *message : *none;
}
}  // namespace

void MessengerMediaDelegate::uploadingProgress(float percent, const std::shared_ptr<ChatMessage>& message) {
  QorMessenger::shared().uploadingProgress(percent, recordOf(message));
}

void MessengerMediaDelegate::uploadSucceeded(const std::shared_ptr<ChatMessage>& message,
                                             const std::map<std::string, std::any>& response) {
  QorMessenger::shared().uploadSucceeded(recordOf(message), response);
}

void MessengerMediaDelegate::uploadWithError(const std::string& error, const std::string& messageId) {
  QorMessenger::shared().uploadWithError(error, messageId);
}

void MessengerMediaDelegate::downloadingProgress(float percent, const std::shared_ptr<ChatMessage>& message) {
  QorMessenger::shared().downloadingProgress(percent, recordOf(message));
}

void MessengerMediaDelegate::downloadSucceeded(const std::shared_ptr<ChatMessage>& message,
                                               const std::string& fileLocalPath, const std::string& fileName) {
  QorMessenger::shared().downloadSucceeded(recordOf(message), fileLocalPath, fileName);
}

void MessengerMediaDelegate::downloadWithError(const std::string& error, const std::string& messageId,
                                               int errorCode) {
  QorMessenger::shared().downloadWithError(error, messageId, errorCode);
}

}  // namespace quorvane
