/*
 * Forwards media messages by copying each message for each target, asking the server for new file
 * tokens in one request, and writing those tokens into the copies. The copies are made before the
 * request, because their new message ids are the keys under which the answer's tokens are looked
 * up. They stay in shared ownership until the answer comes, then move to the caller's result.
 */
#include "account/qor_forward_manager.h"

#include <memory>

#include "account/request_manager.h"
#include "model/json_any.h"
#include "quorvane/qor_defaults.h"
#include "quorvane/qor_helpers.h"
#include "quorvane/qor_utils_jid.h"

namespace quorvane::account {

QorForwardManager& QorForwardManager::shared() {
  static QorForwardManager* manager = new QorForwardManager();  // lives for the process
  return *manager;
}

ChatMessage QorForwardManager::forwardedCopy(const ChatMessage& message, const std::string& targetJid) {
  ChatMessage copy = message;
  // A default-constructed message supplies the starting values for the fields that must not carry
  // over from the source.
  const ChatMessage fresh;
  copy.audioTrackTime = fresh.audioTrackTime;
  copy.isRetryButtonDisabled = fresh.isRetryButtonDisabled;
  copy.isDeletedUser = fresh.isDeletedUser;
  copy.audioStatus = fresh.audioStatus;
  // The media part is held by pointer, so it needs its own object: otherwise a new token would
  // also change the source message. A message without media gets an empty part, which lets the
  // request builder read mediaFileUrl without a check.
  copy.mediaChatMessage = message.mediaChatMessage ? std::make_shared<MediaChatMessage>(*message.mediaChatMessage)
                                                   : std::make_shared<MediaChatMessage>();
  copy.messageId = QorUtils::generateUniqueId();
  copy.chatUserJid = targetJid;
  return copy;
}

void QorForwardManager::postForwardMessage(const std::vector<ChatMessage>& messages,
                                           const std::vector<std::string>& jids, QorCompletion completion) {
  if (messages.empty() || jids.empty()) {
    executeOnMainThread([completion] {
      ResultDict dict;
      dict.setData(std::vector<ChatMessage>());
      if (completion) completion(true, std::nullopt, dict);
    });
    return;
  }
  // All targets are converted before any copy is made, so one bad jid refuses the whole call.
  // userIds keeps the order of jids, and the loop below relies on equal indexes.
  std::vector<std::string> userIds;
  for (const auto& jid : jids) {
    try {
      userIds.push_back(QorUtils::getIdFromJid(jid));
    } catch (const std::exception&) {
      executeOnMainThread([completion] {
        ResultDict dict;
        dict.setMessage("Invalid Jid");
        if (completion) completion(false, QorError::invalid_jid("Invalid Jid", ErrorCode::INVALID_DATA), dict);
      });
      return;
    }
  }
  auto copies = std::make_shared<std::vector<ChatMessage>>();
  model::Json entries = model::Json::array();
  // Two targets and three messages give six entries, the first three for the first target.
  for (std::size_t t = 0; t < jids.size(); ++t) {
    for (const auto& message : messages) {
      ChatMessage copy = forwardedCopy(message, jids[t]);
      entries.push_back({{"type", jids[t].find("@mix") != std::string::npos ? "groupchat" : "chat"},
                         {"toUser", userIds[t]},
                         {"messageId", copy.messageId},
                         {"fileToken", copy.mediaChatMessage->mediaFileUrl}});
      copies->push_back(std::move(copy));
    }
  }
  // The callback holds the copies through a shared pointer, so it can change them and finally move
  // them out.
  postForwardRequest(entries, [copies, completion = std::move(completion)](bool success, std::optional<QorError> error,
                                                                            ResultDict dict) {
    if (!success) {
      if (completion) completion(false, std::move(error), std::move(dict));
      return;
    }
    if (const auto* answer = dict.data<AnyDict>())
      if (const auto it = answer->find("data"); it != answer->end())
        if (const auto* tokens = std::any_cast<AnyDict>(&it->second))
          for (auto& copy : *copies) {
            // The answer's "data" maps message id to new token. A copy without a text token there
            // keeps the mediaFileUrl it was made with.
            const auto token = tokens->find(copy.messageId);
            if (token == tokens->end() || !copy.mediaChatMessage) continue;
            if (const auto* text = std::any_cast<std::string>(&token->second)) copy.mediaChatMessage->mediaFileUrl = *text;
          }
    ResultDict out;
    out.setData(std::move(*copies));
    if (completion) completion(true, std::nullopt, std::move(out));
  });
}

void QorForwardManager::postForwardRequest(const model::Json& entries, QorCompletion completion) {
  RequestManager::shared().performPostRequest(
      QorDefaults::baseURL() + "media/forward", {}, net::HttpMethod::post, model::Json{{"medias", entries}},
      PushServerType::applePushService,
      [completion = std::move(completion)](bool success, std::optional<QorError> error, ResultDict dict) {
        // Captures by value, since the outer callback's parameters are gone when the main thread
        // runs this.
        executeOnMainThread([=] { if (completion) completion(success, error, dict); });
      });
}

}  // namespace quorvane::account
