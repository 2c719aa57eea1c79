// QorMessenger: forwarding stored messages (copies of texts, locations and contacts made here,
// media copied by the server) and the group-call message.
#include <algorithm>

#include "account/qor_forward_manager.h"
#include "core/no_internet.h"
#include "database/message_manager.h"
#include "database/qor_database_controller.h"
#include "messaging/message_handler.h"
#include "messaging/message_pipeline.h"
#include "platform/debug_print.h"
#include "quorvane/qor_helpers.h"
#include "quorvane/qor_messenger.h"
#include "xmpp/iq_manager.h"
#include "xmpp/qor_xmpp_controller.h"
#include "xmpp/xmpp_connection_manager.h"

namespace quorvane {

namespace {

// The stored messages of the ids that are not recalled, in the store's order.
std::vector<ChatMessage> forwardable(const std::vector<std::string>& ids) {
  // An empty id list is answered without a store query, so a forward of plain messages alone makes
  // no query for media, and the other way round.
  if (ids.empty()) return {};
  auto list = QorDatabaseController::shared().messageManager().getMessages(ids);
  // Recalled messages must not be sent on, so they are dropped after loading. If b among the ids
  // a, b, c is recalled, the result holds a and c; callers must not match results to ids by
  // position.
  std::erase_if(list, [](const ChatMessage& m) { return m.isMessageRecalled; });
  return list;
}

}  // namespace

// ---------------------------------------------------------------- forwarding

void QorMessenger::composeForwardMessage(const std::vector<std::string>& messageIds,
                                         const std::vector<std::string>& toJidList,
                                         const QorCompletion& completionHandler) {
  // Without messages or without targets the call ends before any store access, and
  // completionHandler is not called.
  if (messageIds.empty() || toJidList.empty()) return;
  // The split decides the route. Plain messages are composed and sent from here for each target,
  // while media messages go to the server in one request that returns the copies.
  const auto [mediaIds, plainIds] = QorDatabaseController::shared().messageManager().splitForwardMessageIds(messageIds);
  const auto plain = forwardable(plainIds);
  for (const auto& toJid : toJidList) {
    // Two plain messages and three targets give up to six composed messages. completionHandler
    // goes to the pipeline with each of them, so it reports on single messages and not on the end
    // of the whole forward.
    for (const auto& message : plain) {
      // Each target composes from the loaded record as it was: the compose takes its own copy.
      const auto composed = MessageHandler::composeAndSaveForwardMessage(toJid, message, message.mentionedUsersIds);
      if (!composed) continue;  // no contact row for the target (logged by the composer)
      MessagePipeline::processAndSendForwardMessage(composed->chatMessage, composed->messageBody, completionHandler);
    }
  }
  // If every media message was recalled, the list is empty and no request is made.
  // completionHandler is not passed on this route; onForwardMediaResponse deals with the answer.
  if (auto media = forwardable(mediaIds); !media.empty()) forwardMessageMediaAccess(media, toJidList);
}

void QorMessenger::forwardMessageMediaAccess(const std::vector<ChatMessage>& messages,
                                             const std::vector<std::string>& jidList) {
  // One request covers all messages and all targets. The callback captures nothing and calls a
  // static member, so it stays valid however late the answer comes.
  account::QorForwardManager::shared().postForwardMessage(
      messages, jidList, [](bool success, std::optional<QorError>, ResultDict response) {
        onForwardMediaResponse(success, response);
      });
}

void QorMessenger::onForwardMediaResponse(bool success, const ResultDict& response) {
  if (!success) {
    qorPrint("#forward the media forward request failed; nothing stored");
    return;
  }
  const auto* copies = response.data<std::vector<ChatMessage>>();
  // A successful answer can still lack a list of this type, so the pointer is tested before the
  // loop dereferences it.
  if (!copies) {
    qorPrint("#forward the media forward answer holds no copies");
    return;
  }
  // Each copy names its target in chatUserJid, which is why the original target list is not needed
  // here.
  for (const auto& copy : *copies) {
    const auto composed = MessageHandler::composeAndSaveForwardedMedia(copy.chatUserJid, copy);
    if (!composed) {
      // A copy that could not be composed is not sent either, since sending needs the composed
      // record and body. The remaining copies are still handled.
      qorPrint("#forward media copy " + copy.messageId + " not stored; skipped");
      continue;
    }
    MessagePipeline::processAndSendMessage(composed->chatMessage, composed->messageBody);
  }
}

void QorMessenger::forwardCompletion(bool success, const std::optional<QorError>& error,
                                     const std::optional<ChatMessage>& message, const QorCompletion& completionHandler) {
  // Without a handler there is nobody to answer, so no result is built.
  if (!completionHandler) return;
  ResultDict result;
  if (message) {
    result.setData(*message);
  } else {
    result.setData(std::optional<ChatMessage>());
  }
  if (completionHandler) completionHandler(success, error, result);
}

// ---------------------------------------------------------------- the group-call message

void QorMessenger::sendCallMessage(const GroupCallDetails& details, const std::vector<std::string>& users,
                                   const std::vector<std::string>& inviteUsers,
                                   const QorCompletion& completionHandler) {
  // An empty handler is replaced by one that does nothing, so the connection checks and the IQ
  // callback below can be given a callable in every case.
  const QorCompletion completion =
      completionHandler ? completionHandler : [](bool, std::optional<QorError>, ResultDict) {};
  ResultDict data;
  // The general connection check comes before the controller is touched. The second check then
  // covers a device that is online while its XMPP session is not yet authenticated. Either one
  // ends the call.
  if (handleNoInternet(sharedIsConnected(), data, completion)) return;
  auto& controller = MessagePipeline::xmppController();
  auto& connection = controller.chatConnectionManager();
  if (handleNoInternet(connection.isConnectedAndAuthenticated(), data, completion)) return;
  const auto iqs = controller.iqManager();
  // The controller may have no IQ manager; a temporary one then builds the stanza, so the null
  // pointer is never dereferenced.
  XmlElement iq = iqs ? iqs->callInitiateIQ(details, users, inviteUsers)
                      : IQManager().callInitiateIQ(details, users, inviteUsers);
  // The callback outlives this call, so it holds its own copy of completion and not a reference to
  // the local.
  connection.sendIQ(std::move(iq), [completion](bool success, std::optional<QorError> error, ResultDict result) {
    executeOnMainThread([completion, success, error = std::move(error), result = std::move(result)] {
      // A success is passed on without an error, even if the IQ answer carried one, so the host
      // can rely on the two values agreeing.
      if (completion) completion(success, success ? std::nullopt : error, result);
    });
  });
}

}  // namespace quorvane
