// QorCoreController: the push hand-offs of the XMPP controller's delegate protocol (chat-message
// batches, group events, admin blocks, message recalls). No push payload is logged whole.
#include <atomic>
#include <charconv>
#include <cmath>
#include <mutex>

#include "account/push_message_reader.h"
#include "chat/chat_log.h"
#include "chat/push_seams.h"
#include "chat/qor_core_controller.h"
#include "chat/recall_rule.h"
#include "contacts/roster_manager.h"
#include "core/jid_rules.h"
#include "database/message_manager.h"
#include "groups/group_xmpp_events.h"
#include "model/json_any.h"
#include "model/json_fields.h"
#include "model/json_object_text.h"
#include "quorvane/chat_manager.h"
#include "quorvane/error.h"
#include "quorvane/group_manager.h"
#include "quorvane/qor_defaults.h"
#include "quorvane/qor_utils_jid.h"
#include "quorvane/qor_utils_names.h"

namespace quorvane {

namespace {

using account::FetchedMessage;

void coreLog(const std::string& line) { qorPrint(std::string(QorCoreController::TAG) + " " + line); }

// The payload as a JSON object; an empty object for no payload or one that is not a JSON object.
model::Json payloadObject(const std::optional<std::string>& payload) {
  // A missing payload passes silently, while a malformed one is logged below without its text.
  // Callers get an object either way and can look up keys without checking the type first.
  if (!payload) return model::Json::object();
  if (auto object = model::parseJsonObject(*payload)) return std::move(*object);
  coreLog("push payload is not a JSON object");
  return model::Json::object();
}

// The text under `key`; none when the key is missing or holds another type.
std::optional<std::string> textAt(const model::Json& object, const char* key) {
  const auto it = object.find(key);
  // A number or null under the key counts as missing. An empty string does not: it comes back as a
  // present, empty text.
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// A number object's text form: integral values without a fraction ("1700000000000"), others in
// the shortest form that reads back the same.
std::string numberText(double value) {
  // Below 9.0e15 a double still holds each whole number exactly (the limit is 2^53, about
  // 9.007e15), so the cast loses nothing: 1700000000000.0 gives "1700000000000". The finite test
  // comes first because casting NaN or infinity to an integer is undefined.
  if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 9.0e15) {
    return std::to_string(static_cast<std::int64_t>(value));
  }
  // Reached by fractions, huge values and non-finite ones; 0.5 gives "0.5". The shortest form of a
  // double takes far fewer than 64 characters, so the error code of to_chars is not looked at.
  char buffer[64];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  return std::string(buffer, end);
}

// A group JID that is present but empty marks a one-to-one record, so code that dereferences
// groupJid must ask here first.
bool isGroupRecord(const FetchedMessage& record) { return record.groupJid && !record.groupJid->empty(); }

// The push dictionary of one record, as the push processing reads it.
AnyDict pushDictionary(const FetchedMessage& record) {
  AnyDict push;
  push["message_id"] = record.messageId;
  push["message_content"] = record.messageContent;
  push["from_user"] = record.messageFromJid;
  push["to_user"] = record.messageToJid;
  const bool group = isGroupRecord(record);
  push["group_id"] = group ? *record.groupJid : std::string();
  push["is_group_chat"] = group;
  push["message_time"] = numberText(record.messageTime);
  // A record sent by the user's own JID was written on another of the user's devices, hence a
  // carbon. The comparison is exact, with no trimming of either side.
  push["is_carbon"] = record.messageFromJid == QorDefaults::myJid();
  if (record.profileDetails) push["profile_details"] = record.profileDetails;
  return push;
}

// One chat-push batch, shared by the notify-or-complete steps of its records until the last ran.
struct PushBatch {
  PushBatch(std::vector<FetchedMessage> list, QorCoreController::PushCompletion done)
      : records(std::move(list)), completion(std::move(done)) {}
  // Steps hold references into this list and may run long after the server's answer is gone. Being
  // const, it can be read by several threads without the mutex.
  const std::vector<FetchedMessage> records;
  const QorCoreController::PushCompletion completion;
  std::atomic<bool> completed{false};
  std::mutex mutex;        // guards sharedText
  std::string sharedText;  // the batch's shared text holder
};

// The step the push processing runs after each record: the second text becomes the batch's
// shared text; the last record completes the batch (once; with nothing to show when suppressed);
// another shows its stored message's local notification unless suppressed.
void notifyOrComplete(PushBatch& batch, std::size_t position, pushseams::PushRecordResult result) {
  const FetchedMessage& record = batch.records[position];
  const bool group = isGroupRecord(record);
  const std::string groupJid = group ? *record.groupJid : std::string();
  {
    std::lock_guard lock(batch.mutex);
    // Each step overwrites the text, even with an empty one, so the latest writer wins: "a"
    // followed by "" leaves "".
    batch.sharedText = result.secondText;
  }
  // Completion depends on the position in the list, not on how many steps have run. In a batch of
  // three, the step for position 2 completes it, even if those for 0 and 1 are still pending.
  if (position + 1 == batch.records.size()) {
    // The exchange returns the earlier value, so if the last record's step runs twice, the second
    // run leaves here and the host is not called again.
    if (batch.completed.exchange(true)) return;
    // A message the device had already (listed again by the server) was shown when it came:
    // nothing to show for it now.
    if (result.suppress) {
      if (batch.completion) batch.completion("", "", "", "");
      return;
    }
    const std::string senderName = ChatManager::getDisplayName(record.messageFromJid);
    std::string shared;
    {
      std::lock_guard lock(batch.mutex);
      // For a group record the group's JID replaces whatever the steps left as shared text. The
      // result is copied out under the lock, so the completion runs without holding it.
      if (group) batch.sharedText = groupJid;
      shared = batch.sharedText;
    }
    const std::string groupName = group ? ChatManager::getDisplayName(groupJid) : std::string();
    if (batch.completion) batch.completion(result.firstText, shared, senderName, groupName);
    return;
  }
  if (result.message && !result.suppress) ChatManager::shared().showLocalNotification(*result.message, groupJid, true);
}

}  // namespace

// ---------------------------------------------------------------- chat-message batch

void QorCoreController::processPushMessage(const std::optional<std::string>& payload,
                                           PushCompletion completionHandler) {
  // No payload leaves this unset, whereas a payload that does not parse gives an empty dictionary;
  // the request below is made in both cases.
  std::optional<AnyDict> userInfo;
  if (payload) {
    userInfo.emplace();
    const model::Json object = payloadObject(payload);
    for (const auto& [key, value] : object.items()) (*userInfo)[key] = model::jsonToAny(value);
  }
  account::QorNetworkController::shared().sendMessageReceivedStatusApiService(
      userInfo, [completionHandler = std::move(completionHandler)](ResultDict answer) {
        const auto* list = answer.get<std::vector<FetchedMessage>>("messageContent");
        if (!list || list->empty()) {
          if (completionHandler) completionHandler("", "", "", "");
          return;
        }
        // The list is copied because the answer belongs to the caller. Each step captures the
        // shared pointer, which keeps the batch alive until the last step is released, wherever
        // the push processing runs it.
        auto batch = std::make_shared<PushBatch>(*list, completionHandler);
        const std::size_t count = batch->records.size();
        for (std::size_t position = 0; position < count; ++position) {
          const FetchedMessage& record = batch->records[position];
          pushseams::NotifyOrComplete done = [batch, position](pushseams::PushRecordResult result) {
            notifyOrComplete(*batch, position, std::move(result));
          };
          // An empty record in the middle gets no step, which is harmless since nothing waits for
          // it. An empty last record must run its step, or the batch would never complete; its
          // result is not suppressed, so the sender and group names are still passed on.
          if (record.messageContent.empty()) {
            // Nothing to store; the batch still completes when this was its last record.
            if (position + 1 == count) done(pushseams::PushRecordResult{});
            continue;
          }
          pushseams::processPushPayload(pushDictionary(record), isGroupRecord(record), std::move(done));
        }
      });
}

// ---------------------------------------------------------------- group event

std::string QorCoreController::processGroupPushMessage(const std::optional<std::string>& payload) {
  // Nothing is written until the hand-off at the end; the steps before it work out the text and
  // fill three detail objects from the payload and the roster.
  const model::Json push = payloadObject(payload);
  std::optional<std::string> sender;
  if (const auto sentFrom = textAt(push, "sent_from")) sender = jid_rules::bareJid(*sentFrom);
  std::string groupJid;
  if (const auto groupId = textAt(push, "group_id")) groupJid = *groupId + "@mix." + QorDefaults::xmppDomain();
  const std::string groupName = textAt(push, "group_name").value_or("");
  qorPrint("GroupName Corecontroller " + groupName);

  auto& roster = qorDatabase_.rosterManager();
  const auto senderContact = sender ? roster.getContact(*sender) : std::nullopt;

  const auto content = textAt(push, "message_content");
  // Leaves before the hand-off, so a payload without this text stores no member either. An empty
  // text is still a text and goes on.
  if (!content) return {};
  const bool addedYou = contains(*content, "added you");
  const std::string senderNick = senderContact ? senderContact->nickName : std::string();
  std::string notification = *content;
  // The checks run in order and a later match overrides an earlier one. With the nickname "Sam",
  // "X added you" becomes "Sam added you"; other wording is shown as it came.
  if (addedYou) notification = senderNick + " added you";
  if (contains(*content, "removed you")) notification = senderNick + " removed you";
  const std::string me = QorDefaults::myJid();
  // Comes last so that it wins over the texts above when the user's own account caused the event.
  // Only the text changes: the member is still handed on below.
  if (sender && *sender == me) notification = "Duplicate message";

  const std::string nodeId = textAt(push, "node_id").value_or("");
  const std::string notifyId = textAt(push, "notify_id").value_or("");
  const std::string createdAt = textAt(push, "created_at").value_or("");

  auto publisher = std::make_shared<ProfileDetails>(sender);
  if (senderContact) {
    publisher->name = senderContact->name;
    publisher->nickName = senderContact->name;
    publisher->email = senderContact->email;
    publisher->status = senderContact->status;
    publisher->mobileNumber = senderContact->mobileNumber;
    publisher->image = senderContact->image;
    publisher->itemId = nodeId;
  }

  // Starts with just the user's own JID; the roster details are copied in only when the push says
  // the user was added.
  auto participant = std::make_shared<ProfileDetails>(me);
  if (addedYou) {
    if (const auto mine = roster.getContactDetails(me, false)) {
      participant->name = mine->name;
      participant->nickName = mine->nickName;
      participant->email = mine->email;
      participant->status = mine->status;
      participant->mobileNumber = mine->mobileNumber;
      participant->nick = groupName;
    }
  }

  // Built from the sender's JID, while memberJid is taken from the participant, so the two name
  // different accounts unless the user sent the event.
  auto member = std::make_shared<GroupParticipantDetail>(sender);
  member->groupJid = groupJid;
  member->memberJid = participant->jid.value_or("");
  member->memberItemId = nodeId;
  member->time = createdAt;
  member->groupMemberId = nodeId;
  member->stanzaId = notifyId;

  GroupXmppEvents::of(GroupManager::shared())->didReceiveUseraddedMessage(participant, publisher, member, true, false);
  return notification;
}

// ---------------------------------------------------------------- admin block

std::string QorCoreController::processAdminBlockPushMessage(const std::string& userJid,
                                                            const std::string& blockStatus) {
  // Checked before anything else, so a push arriving after logout neither reads the roster nor
  // changes a setting.
  if (!QorDefaults::isLoggedIn()) return "User is not logged In";
  const bool blocked = blockStatus == "1";
  if (userJid != QorDefaults::myJid()) {
    auto& roster = qorDatabase_.rosterManager();
    const auto contact = roster.getContact(userJid);
    // A user or group the roster does not know gets this text and no block flag is written.
    if (!contact || !contact->jid) return "Contact is not available";
    // Refers into the local contact, which must therefore outlive the uses below.
    const std::string& jid = *contact->jid;
    const std::string name = QorUtils::getUserName(jid, contact->name, contact->nickName, contact->contactType);
    roster.setBlockedByAdmin(jid, blocked);
    // A group named "Team" with status "1" gives "Group: Team blocked".
    return std::string(QorUtils::isValidGroupJid(jid) ? "Group: " : "User: ") + name +
           (blocked ? " blocked" : " unblocked");
  }
  if (!blocked) return "You've been unblocked";
  QorDefaults::setIsBlockedByAdmin(true);
  ChatManager::shared().resetQorDefaults();
  return "You've been blocked";
}

// ---------------------------------------------------------------- message recall

std::tuple<std::string, std::string, std::string> QorCoreController::processDeleteMessagePushMessage(
    const std::vector<std::string>& messageIds, const std::string& senderJid, const std::string& chatJid) {
  const std::string sender = jid_rules::bareJid(senderJid).value_or("");
  // An empty chat means the one-to-one chat with the sender: "a@x/phone" and "" make both values
  // "a@x". A JID that cannot be reduced becomes an empty text.
  const std::string chat = chatJid.empty() ? sender : jid_rules::bareJid(chatJid).value_or("");
  auto& messages = qorDatabase_.messageManager();
  std::vector<std::string> recalled;
  for (const auto& id : messageIds) {
    // The push alone is not enough to recall a message: each id is looked up and must fit both
    // sender and chat. One that does not is logged and skipped, and the rest go on.
    if (recall::sentBy(messages.getMessage(id), sender, chat)) {
      recalled.push_back(id);
    } else {
      coreLog("recall push of " + id + " dropped: not a message of " + sender + " in " + chat);
    }
  }
  if (!recalled.empty()) messages.markMessagesRecalled(recalled);

  // The names of the last message recalled; three empty texts when none was.
  if (recalled.empty()) return {};
  // With ids m1, m2 and m3 where m3 was dropped, the names come from m2. The message is read again
  // after the marking.
  const auto message = messages.getMessage(recalled.back());
  if (!message) return {};
  const std::string& chatOfMessage = message->chatUserJid;
  const std::string groupName =
      !chatOfMessage.empty() && contains(chatOfMessage, "@mix") ? ChatManager::getDisplayName(chatOfMessage) : "";
  return {message->senderUserJid, ChatManager::getDisplayName(message->senderUserJid), groupName};
}

}  // namespace quorvane
