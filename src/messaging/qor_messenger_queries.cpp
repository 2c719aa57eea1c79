// QorMessenger: the queries of stored messages and the unsent drafts of chats.
#include <algorithm>
#include <iterator>

#include "contacts/roster_manager.h"
#include "core/jid_rules.h"
#include "database/message_manager.h"
#include "database/qor_database_controller.h"
#include "quorvane/qor_messenger.h"

namespace quorvane {

namespace {

MessageManager& messages() { return QorDatabaseController::shared().messageManager(); }

}  // namespace

std::optional<ChatMessage> QorMessenger::getMessageOfId(const std::string& messageId) {
  // An empty id names no message, so it is answered like an unknown one, without a query.
  if (messageId.empty()) return std::nullopt;
  return QorDatabaseController::shared().messageManager().getMessage(messageId);
}

std::vector<ChatMessage> QorMessenger::getMessagesUsingIds(const std::vector<std::string>& messageIds) {
  std::vector<std::string> ids;
  // Empty ids are dropped before the query: "a", "", "b" asks for a and b. The result can
  // therefore be shorter than the input and must not be matched to it by position.
  std::copy_if(messageIds.begin(), messageIds.end(), std::back_inserter(ids),
               [](const std::string& id) { return !id.empty(); });
  // Reached with an empty list also when every given id was empty.
  if (ids.empty()) return {};
  return messages().getMessages(ids);
}

std::vector<ChatMessage> QorMessenger::getMessagesOf(const std::string& jid) { return messages().getMessagesOf(jid); }

// Loads the chat's messages just to test for emptiness, so the answer agrees with getMessagesOf.
bool QorMessenger::checkMessagesAvailableTo(const std::string& jid) { return !getMessagesOf(jid).empty(); }

std::vector<ChatMessage> QorMessenger::getAllMediaMessagesOf(const std::string& jid) {
  return messages().getAllMediaMessagesOf(jid);
}

std::vector<ChatMessage> QorMessenger::getMediaMessagesOf(const std::string& jid) {
  // An invalid jid gives the same empty list as a chat without media. getAllMediaMessagesOf has no
  // such check and passes the jid on as given.
  if (!jid_rules::isValidJid(jid)) return {};
  return messages().getMediaMessagesOf(jid);
}

void QorMessenger::saveUnsentMessage(const std::string& id, const std::string& message,
                                     const std::optional<std::vector<std::string>>& mentionedUsers,
                                     const std::optional<std::vector<std::string>>& mentionSearch,
                                     const std::optional<std::vector<std::int64_t>>& mentionLocation,
                                     const std::optional<std::vector<std::int64_t>>& mentionLength) {
  // Drafts are kept by the roster manager, not with the messages. A missing mention list is saved
  // as an empty one, so a draft without mentions passes four empty lists.
  QorDatabaseController::shared().rosterManager().saveUnsentMessage(
      id, message, mentionedUsers.value_or(std::vector<std::string>{}),
      mentionSearch.value_or(std::vector<std::string>{}), mentionLocation.value_or(std::vector<std::int64_t>{}),
      mentionLength.value_or(std::vector<std::int64_t>{}));
}

// The id must be the one the draft was saved under.
UnsentMessage QorMessenger::getUnsentMessageOf(const std::string& id) {
  return QorDatabaseController::shared().rosterManager().getUnsentMessage(id);
}

}  // namespace quorvane
