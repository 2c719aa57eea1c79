// NotificationMessageSupport: chat, recall, group-event and admin-block pushes in the host's
// notification extension. Each step takes the push's own context (push_context.h); the shared
// instance only dispatches.
#include <memory>

#include "calls/system/notification_common_handler.h"
#include "core/text_split.h"
#include "push/push_context.h"
#include "push/push_payload_reader.h"
#include "quorvane/notification_extension.h"
#include "quorvane/qor_defaults.h"
#include "quorvane/qor_log.h"
#include "quorvane/qor_utils_jid.h"
#include "xmpp/qor_xmpp_controller.h"

namespace quorvane {

namespace {

using push::PushContext;
using Context = std::shared_ptr<PushContext>;

constexpr char kTag[] = "#notification";

// A missing key and a value that is not text both give no value; a number is not turned into text.
std::optional<std::string> textOf(const model::Json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// Both are needed: a stored JID alone does not count as signed in.
bool isLoggedIn() { return !QorDefaults::myJid().empty() && QorDefaults::isLoggedIn(); }

// The group's JID for a push's "group_id" (an id, or already a JID).
std::string groupJidOf(const std::string& groupId) {
  if (groupId.empty() || groupId.find('@') != std::string::npos) return groupId;
  return groupId + "@mix." + QorDefaults::xmppDomain();
}

// "You" for the user's own one-to-one message; the user's own messages make no sound.
void applyOwnSenderRules(QorLocalNotification& content, const std::string& senderJid, const std::string& groupName) {
  const std::string me = QorDefaults::myJid();
  // The comparison is of the exact text, so a sender given with a resource does not match a bare
  // JID.
  if (senderJid != me) return;
  // In a group the title the caller built stays and only the sound goes. This overwrites the
  // title, so callers must set theirs first.
  if (QorUtils::isValidJid(me) && groupName.empty()) content.title = "You";
  content.sound.reset();
}

void handleChatMessageNotification(const Context& context) {
  const auto delegate = QorXmppController::current().delegate();
  // Without the delegate nothing can fetch the message, and without content there is nothing to
  // fill in; either way the push is answered at once.
  if (!context->content() || !delegate) {
    if (!delegate) QorLog::DLog(kTag, "chat push not fetched: the library is not initialised in this process");
    context->finishUnchanged();
    return;
  }
  // The callback holds the context, so content and handler outlive this function however late the
  // answer comes. If the time limit passes first, finish() drops the result.
  delegate->processPushMessage(
      context->userInfoText(),
      [context](std::string text, std::string threadId, std::string senderName, std::string groupName) {
        // Nothing stored to show (no message listed, or it could not be stored): the push as it came.
        if (text.empty()) {
          context->finishUnchanged();
          return;
        }
        // The content was checked before the request and never changes, so it still has a value
        // here. The copy keeps the fields not set below, such as the badge.
        auto prepared = *context->content();
        // "Ann" in the group "Team" gives "Ann @ Team"; without a group the title is "Ann".
        prepared.title = groupName.empty() ? senderName : senderName + " @ " + groupName;
        applyOwnSenderRules(prepared, textOf(context->userInfo(), "from_user").value_or(""), groupName);
        prepared.body = text;
        prepared.threadIdentifier = threadId;
        context->finish(std::move(prepared));
      });
}

void showRecallNotification(const Context& context, const std::string& messageIds) {
  if (!context->content()) {
    context->finishUnchanged();
    return;
  }
  // One push can recall several messages, their ids separated by commas.
  const std::vector<std::string> ids = splitText(messageIds, ',');
  const model::Json& userInfo = context->userInfo();
  // These start empty and stay so without a delegate, which leads to the same branch as a recall
  // that matched nothing.
  std::string senderJid, senderName, groupName;
  if (const auto delegate = QorXmppController::current().delegate()) {
    std::tie(senderJid, senderName, groupName) = delegate->processDeleteMessagePushMessage(
        ids, textOf(userInfo, "from_user").value_or(""), groupJidOf(textOf(userInfo, "group_id").value_or("")));
  }
  // Nothing was recalled (another sender's message, an id not stored): nothing to announce; the
  // push comes back as it arrived.
  if (senderJid.empty()) {
    QorLog::DLog(kTag, "recall push: no message recalled");
    context->finishAfter(PushContext::kAfterRemoval, context->content());
    return;
  }
  auto prepared = *context->content();
  prepared.title = senderName;
  // In a group an empty sender name stands for the user: "You @ Team". Outside a group the same
  // empty name is replaced by "You" in applyOwnSenderRules(), provided the sender's JID is the
  // user's own.
  if (!groupName.empty()) prepared.title = (senderName.empty() ? "You" : senderName) + " @ " + groupName;
  applyOwnSenderRules(prepared, senderJid, groupName);
  prepared.body = "This message was deleted";
  prepared.threadIdentifier = senderJid;
  context->finishAfter(PushContext::kAfterRemoval, std::move(prepared));
}

// Takes the delivered message off the screen before the recall is announced. Whether anything was
// removed is ignored, as the recall's results wait kAfterRemoval in both cases; only missing
// content is answered at once.
void handleRecallNotification(const Context& context, const std::string& messageIds) {
  // The delivered notification of the whole "message_id" text, as the push named it.
  NotificationCommonHandler::removeDeliveredNotifications(
      {messageIds}, [context, messageIds](bool) { showRecallNotification(context, messageIds); });
}

// Lets the core process the group event and shows the text it returns. Without a delegate the body
// is empty, but the alert still carries the group's name and the host is still answered.
void handleGroupNotification(const Context& context) {
  const model::Json& userInfo = context->userInfo();
  const auto delegate = QorXmppController::current().delegate();
  // This runs even when the push has no content, in which case the delegate gets no dictionary
  // text.
  const std::string body = delegate ? delegate->processGroupPushMessage(context->userInfoText()) : std::string();
  auto prepared = context->content();
  if (prepared) {
    prepared->title = textOf(userInfo, "group_name").value_or("");
    prepared->body = body;
    prepared->threadIdentifier = textOf(userInfo, "group_id").value_or("") + "@mix." + QorDefaults::xmppDomain();
  }
  context->finish(std::move(prepared));
}

// Sends the push to the handler for its kind once a user is signed in. The switch has no default,
// so a new kind needs a case that finishes the context; without one the host would wait until the
// time limit.
void processPush(const Context& context, bool removedPlaceholder) {
  if (!isLoggedIn()) return context->finishNotLoggedIn(removedPlaceholder);
  using Kind = push::PushPayloadReader::MessageKind;
  switch (push::PushPayloadReader::messageKind(context->userInfo())) {
    case Kind::unchanged:
      context->finishUnchanged();
      return;
    case Kind::chat:
      return handleChatMessageNotification(context);
    case Kind::recall:
      return handleRecallNotification(context, textOf(context->userInfo(), "message_id").value_or(""));
    case Kind::group:
      return handleGroupNotification(context);
  }
}

}  // namespace

// The instance is never destroyed, so a callback that arrives during process exit cannot meet a
// destroyed one.
NotificationMessageSupport& NotificationMessageSupport::shared() {
  static NotificationMessageSupport* instance = new NotificationMessageSupport();  // lives for the process
  return *instance;
}

void NotificationMessageSupport::didReceiveNotificationRequest(std::optional<QorLocalNotification> content,
                                                               NotificationContentHandler onCompletion,
                                                               std::chrono::milliseconds timeLimit) {
  // The limit starts before the removal below, so time spent there counts against it.
  auto context = PushContext::start(std::move(content), std::move(onCompletion), timeLimit);
  QorLog::DLog(kTag, std::string("#notification request ID ") + (isLoggedIn() ? "logged in" : "not logged in"));
  NotificationCommonHandler::removeDeliveredNotifications(
      {PushContext::kPlaceholderMessageId}, [context](bool removed) { processPush(context, removed); });
}

// Answers the host before returning, with no time limit and no sign-in test. The context lives on
// the stack here, so finishAfter() must not be used: its shared_from_this() throws when no
// shared_ptr owns the object.
void NotificationMessageSupport::handleAdminBlockNotification(std::optional<QorLocalNotification> content,
                                                              NotificationContentHandler onCompletion) {
  PushContext context(std::move(content), std::move(onCompletion));
  const std::string text = QorXmppController::current().handleAdminBlockPush(context.userInfoText());
  auto prepared = context.content();
  if (prepared) {
    prepared->title = "Block Status";
    // An empty answer from the controller is shown as "Contact not available", so the alert has a
    // body in each case.
    prepared->body = text.empty() ? "Contact not available" : text;
  }
  context.finish(std::move(prepared));
}

}  // namespace quorvane
