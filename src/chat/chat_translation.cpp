// ChatManager as the translation manager's delegate: a translation is stored on its message and
// the host hears of it after the translation's completion.
#include "database/message_manager.h"
#include "database/qor_database_controller.h"
#include "quorvane/chat_manager.h"
#include "quorvane/qor_helpers.h"
#include "quorvane/qor_utils_jid.h"

namespace quorvane {

void ChatManager::updateTranslateMessage(const std::string& jid, const std::string& messageId,
                                         const std::string& translatedText) {
  if (!QorUtils::isValidJid(jid)) return;
  auto& messages = QorDatabaseController::shared().messageManager();
  messages.updateTranslatedMessage(messageId, translatedText);
  auto message = messages.getMessage(messageId);
  if (!message) return;
  // Queued, not called: the request's completion runs first. The object lives for the process.
  executeOnMainThread([this, message = std::move(*message), jid] {
    if (auto delegate = messageEventsDelegate()) delegate->onMessageTranslated(message, jid);
  });
}

}  // namespace quorvane
