/*
 * Turns one routed XMPP message into calls on the delegates held by the connection manager. A
 * handler usually reads or parses what it needs, returns when a required piece is missing, and
 * calls the delegate if one is set, so an unset delegate simply ends the work. Direct messages and
 * their carbon copies share helpers for statuses, receipts and calls, and differ in how they find
 * the sender and which copies they skip. Calls leave by the notification centre instead of a
 * delegate. The handlers keep nothing between messages; all they share is the manager reference.
 */
#include "xmpp/inbound_message_handlers.h"

#include <memory>

#include "platform/debug_print.h"
#include "core/jid_rules.h"
#include "platform/notification_center.h"
#include "quorvane/qor_defaults.h"
#include "quorvane/qor_helpers.h"

namespace quorvane {

namespace {

// Any type other than the two exact names, an empty one included, counts as an acknowledgement.
// reportAcknowledgement picks its delegate call by this result.
MessageStatus receiptKind(const std::string& type) {
  if (type == "delivered") return MessageStatus::delivered;
  if (type == "seen") return MessageStatus::seen;
  return MessageStatus::acknowledge;
}

}  // namespace

// ---------------------------------------------------------------- chat states and chat messages

void InboundMessageHandlers::chatState(const InboundMessage& m) {
  const TypingStatus status = m.child.name() == "gone" ? TypingStatus::gone : TypingStatus::composing;
  const auto sender = jid_rules::bareJid(m.message.attributeValue("from"));
  auto typing = manager_.typingDelegate();
  if (!sender || !typing) return;
  // A group_id means the state belongs to that group, with the sender as the member who types.
  // Without it the state is for the one-to-one chat, and there a stanza of type error is ignored.
  if (auto groupId = m.child.attribute("group_id"))
    typing->onGroupChatTypingStatusChanged(*groupId, *sender, status);
  else if (!m.isError)
    typing->onChatTypingStatusChanged(*sender, status);
}

// Shared path of live and delayed group messages, which differ only in the text logged when
// parsing fails. Errors are turned away before the parser sees them, whereas chatMessage parses
// first.
void InboundMessageHandlers::deliverGroupMessage(const InboundMessage& m, const char* failureLog) {
  if (m.isError) {
    qorPrint(" #xmpp #message dropped (group message of type error) from : " + m.message.attributeValue("from"));
    return;
  }
  const auto group = m.messages->parseGroupChatMessage(m.message);
  if (!group) return qorPrint(failureLog);
  if (auto d = manager_.messageDelegate())
    d->didReceiveGroupChatMessage(group->messageId, group->from, group->groupJid, group->body, group->time);
}

void InboundMessageHandlers::groupMessage(const InboundMessage& m) {
  deliverGroupMessage(m, "Error parsing received group message");
}

void InboundMessageHandlers::delayedGroupMessage(const InboundMessage& m) {
  deliverGroupMessage(m, "Error parsing received group message delay");
}

// Parsing comes before the error test, so a malformed message is logged even when its type is
// error, while a well-formed error message is dropped without a log.
void InboundMessageHandlers::chatMessage(const InboundMessage& m) {
  const auto single = m.messages->parseSingleChatMessage(m.message);
  if (!single) return qorPrint("Error parsing received single chat message");
  if (m.isError) return;
  if (auto d = manager_.messageDelegate())
    d->didReceivedSingleChatMessage(single->messageId, single->from, single->body, single->time, "");
}

// ---------------------------------------------------------------- acknowledgements and receipts

void InboundMessageHandlers::reportAcknowledgement(const InboundMessage& m, const std::string& fromJid) {
  const auto parsed = m.messages->parseAcknowledgement(m.child);
  auto d = manager_.messageDelegate();
  if (!parsed || !d) return;
  const MessageStatus kind = receiptKind(parsed->type);
  // An acknowledgement goes to the sent-status call with no time, and fromJid is not used.
  // Delivered and seen go to the received-status call: type "seen" ends as
  // onReceivedMessageStatusUpdated(sentTo, messageId, seen, fromJid).
  if (kind == MessageStatus::acknowledge)
    d->onSentMessageStatusUpdated(parsed->sentTo, parsed->messageId, kind, std::nullopt);
  else
    d->onReceivedMessageStatusUpdated(parsed->sentTo, parsed->messageId, kind, fromJid);
}

void InboundMessageHandlers::acknowledgement(const InboundMessage& m) {
  // A recall by the server, or the status of a message.
  if (m.child.attribute("type") == "recall") {
    // One id attribute can name several messages, hence splitIdList. The two JID arguments, which
    // carry author and chat in carbonRecall, stay empty here. The branch returns so that a recall
    // is not also reported as a status.
    const auto id = m.child.attribute("id");
    if (!id) return qorPrint("Error parsing received message");
    if (auto d = manager_.messageDelegate()) d->onMessagesDeletedforEveryone(splitIdList(*id), "", "");
    return;
  }
  reportAcknowledgement(m, jid_rules::beforeSlash(m.message.attributeValue("from")));
}

// A receipt needs its id, a timestamp child and a sender, and is dropped silently if one is
// missing. The child may lack its time attribute, though: defaultMessageTime() then stands in.
void InboundMessageHandlers::reportReceipt(const InboundMessage& m, bool skipOwn) {
  const MessageStatus status = m.child.name() == "seen" ? MessageStatus::seen : MessageStatus::delivered;
  const auto id = m.child.attribute("id");
  const XmlElement* timestamp = m.message.child("timestamp");
  const std::string sender = jid_rules::beforeSlash(m.message.attributeValue("from"));
  if (!id || !timestamp || sender.empty()) return;
  // A carbon may copy a receipt that the user's own account sent from another device. It says
  // nothing about how far the user's messages got, so carbonReceipt has it skipped.
  if (skipOwn && sender == QorDefaults::myJid()) return;
  const std::string time = timestamp->attribute("time").value_or(defaultMessageTime());
  if (auto d = manager_.messageDelegate()) d->onSentMessageStatusUpdated(sender, *id, status, time);
}

void InboundMessageHandlers::receipt(const InboundMessage& m) { reportReceipt(m, false); }

// ---------------------------------------------------------------- events of the server

void InboundMessageHandlers::userBlocked(const InboundMessage& m) {
  const auto event = m.messages->parseUserBlocked(m.child);
  // The event carries a user id; if no JID can be made from it, no delegate is told. One event
  // serves both directions, and isBlock selects the call.
  const auto jid = jid_rules::jidOf(event.userId);
  if (!jid) return;
  if (auto d = manager_.profileDelegate()) event.isBlock ? d->userBlockedMe(*jid) : d->userUnBlockedMe(*jid);
}

void InboundMessageHandlers::chatCleared(const InboundMessage& m) {
  const auto event = m.messages->parseClearChat(m.child);
  if (auto d = manager_.messageDelegate())
    d->onMessagesCleared(event.chatJid, event.favourite, event.deleteType, event.lastMessageId.value_or(""));
}

void InboundMessageHandlers::callLogCleared(const InboundMessage& m) {
  const auto status = m.child.attribute("status");
  const auto ids = m.child.attribute("calllog_ids");
  auto d = manager_.messageDelegate();
  // Both attributes are required, whatever the status. "clear_message" passes the ids as a split
  // list with the flag false; any other status sets the flag and passes the id text unsplit, with
  // an empty list.
  if (!status || !ids || !d) return;
  if (*status == "clear_message")
    d->onCalllogCleared(std::string(), false, "", splitIdList(*ids));
  else
    d->onCalllogCleared(std::string(), true, *ids, {});
}

void InboundMessageHandlers::messagesClearedOrDeleted(const InboundMessage& m) {
  auto d = manager_.messageDelegate();
  if (m.child.attributeValue("type") == "clear_all") {
    if (d) d->clearAllConversationForSyncedDevice();
    return;
  }
  const auto deleted = m.messages->deletedMessageIds(m.child);
  if (deleted && d) d->onMessagesClearedOrDeleted(splitIdList(deleted->messageIds));
}

void InboundMessageHandlers::recall(const InboundMessage& m) {
  // A peer recalls its own messages in its chat with the user; the delegate deletes no other.
  const XmlElement* recall = m.message.child("recall", kNsMessageReceipts);
  const auto id = recall ? recall->attribute("id") : std::nullopt;
  const auto sender = jid_rules::bareJid(m.message.attributeValue("from"));
  if (!id || !sender) return;
  if (auto d = manager_.messageDelegate()) d->onMessagesDeletedforEveryone(splitIdList(*id), *sender, *sender);
}

void InboundMessageHandlers::favouriteSet(const InboundMessage& m) {
  const auto messageId = m.child.attribute("message_id");
  auto d = manager_.messageDelegate();
  // Only the exact type "set_favourite_message" marks the message; any other type, or none,
  // unmarks it. favouritesRemoved sends an empty id with the last argument true, so a delegate has
  // to test that flag before using the id.
  if (messageId && d) d->setOrUpdateFavourite(*messageId, m.child.attributeValue("type") == "set_favourite_message", false);
}

void InboundMessageHandlers::favouritesRemoved(const InboundMessage&) {
  if (auto d = manager_.messageDelegate()) d->setOrUpdateFavourite("", false, true);
}

// Common end of direct and carbon calls. Nothing is posted while the user is blocked by the admin.
// The payload is moved into the post, so it must not be read after that line.
void InboundMessageHandlers::postCallPayload(const InboundMessage& m, const std::string& sender) {
  if (!m.messages) return;
  CallPayloadJson payload = m.messages->parseCallPayload(m.child, sender);
  if (QorDefaults::isBlockedByAdmin()) return;
  platform::NotificationCenter::defaultCenter().post(kCallPayloadReceived, std::move(payload));
}

void InboundMessageHandlers::call(const InboundMessage& m) {
  const auto sender = jid_rules::bareJid(m.message.attributeValue("from"));
  if (!sender) return;
  postCallPayload(m, *sender);
}

void InboundMessageHandlers::archiveChat(const InboundMessage& m) {
  // Text that is no number counts as 0 and means not archived, while any non-zero number means
  // archived. archiveSettings reads its flag the same way.
  const bool archived = parseToInt(m.child.attributeValue("archive_status")).value_or(0) != 0;
  if (auto d = manager_.archiveDelegate()) d->updateArchiveUnArchiveChats(m.child.attributeValue("to_user"), archived);
}

void InboundMessageHandlers::archiveSettings(const InboundMessage& m) {
  const bool archive = parseToInt(m.child.attributeValue("archive")).value_or(0) != 0;
  if (auto d = manager_.archiveDelegate()) d->updateArchivedSettings(archive);
}

void InboundMessageHandlers::logout(const InboundMessage& m) {
  // A socket id limits the logout to that web session. Without one the logout is for this device,
  // and the reconnection timer is stopped before the delegate is told.
  const std::string socketId = m.child.attributeValue("socket_id");
  if (!socketId.empty()) {
    if (auto d = manager_.webLogoutDelegate()) d->didLogoutWeb(socketId);
    return;
  }
  manager_.invalidateReconnectionTimer();
  if (auto d = manager_.logoutDelegate()) d->didReceiveLogout(true);
}

void InboundMessageHandlers::adminBlock(const InboundMessage& m) {
  if (!m.messages) return;
  if (auto block = m.messages->adminBlock(&m.message))
    if (auto d = manager_.adminBlockDelegate()) d->didBlock(std::make_shared<AdminBlock>(*block));
}

void InboundMessageHandlers::userDeleted(const InboundMessage& m) {
  // The deleted account is named by the "user" attribute, not by the sender; registerUpdate takes
  // the sender instead.
  const auto jid = jid_rules::bareJid(m.child.attributeValue("user"));
  if (!jid) return;
  if (jid_rules::isValidJid(*jid))
    if (auto d = manager_.profileDelegate()) d->userDeletedTheirAccount(*jid);
}

void InboundMessageHandlers::registerUpdate(const InboundMessage& m) {
  const auto sender = jid_rules::bareJid(m.message.attributeValue("from"));
  if (!sender) return;
  if (jid_rules::isValidJid(*sender))
    if (auto d = manager_.profileDelegate()) d->userRegisterUpdate(*sender);
}

// ---------------------------------------------------------------- group events

void InboundMessageHandlers::memberRemoved(const InboundMessage& m) {
  if (auto removed = m.messages->parseReceiveAdminRemoveMessage(m.message))
    if (auto d = manager_.groupDelegate()) d->didAdminRemoveParticipantReceiveMessage(removed);
}

void InboundMessageHandlers::groupDeleted(const InboundMessage& m) {
  const auto event = m.messages->parseReceiveGroupDeleteMessage(m.message);
  if (!event) return;
  // The group may delete only itself: "group_id" is its user part or its bare address.
  const std::string bare = jid_rules::beforeSlash(m.message.attributeValue("from"));
  const std::string user = jid_rules::beforeAt(bare);
  // For a message from "g1@host/x", bare is "g1@host" and user is "g1". A group_id equal to either
  // passes, while "g2" is logged and dropped.
  if (event->groupId != user && event->groupId != bare) {
    qorPrint(" #xmpp #group delete dropped: names another group : " + event->groupId);
    return;
  }
  if (auto d = manager_.groupDelegate()) d->didReceiveGroupDeleteMessage(event->groupId, event->from);
}

void InboundMessageHandlers::userAdded(const InboundMessage& m) {
  const auto event = m.messages->parseReceiveUseraddedMessage(m.message);
  const XmlElement* items = m.child.child("items");
  const XmlElement* item = items ? items->child("item") : nullptr;
  // The parsed event alone is not enough: the item element must exist too, since it holds the flag
  // for a newly created group. A missing group_create, or any value but "y", gives false.
  if (!event || !item) return;
  const bool groupCreated = item->attribute("group_create") == "y";
  if (auto d = manager_.groupDelegate())
    d->didReceiveUseraddedMessage(event->participant, event->publisher, event->member, false, groupCreated);
}

void InboundMessageHandlers::groupInfoUpdated(const InboundMessage& m) {
  if (auto details = m.messages->parseReceiveGroupUpdateInfoMessage(m.message))
    if (auto d = manager_.groupDelegate()) d->didGroupInfoUpdatedMessage(details);
}

void InboundMessageHandlers::adminMade(const InboundMessage& m) {
  if (auto details = m.messages->parseReceivedMakeAdminMessage(m.message))
    if (auto d = manager_.groupDelegate()) d->didMakeAdminMessage(details);
}

// ---------------------------------------------------------------- inside carbons

void InboundMessageHandlers::carbonRecall(const InboundMessage& m) {
  const XmlElement* recall = m.message.child("recall", kNsMessageReceipts);
  const auto id = recall ? recall->attribute("id") : std::nullopt;
  if (!id || !m.messages) return;
  // Sent by the user's other device: its own messages in the chat with the recipient. Received:
  // the peer's own messages in the chat with the peer.
  const auto from = jid_rules::bareJid(m.message.attributeValue("from"));
  const auto chat = m.isSent ? jid_rules::bareJid(m.message.attributeValue("to")) : from;
  if (!from || !chat) return;
  if (auto d = manager_.messageDelegate()) d->onMessagesDeletedforEveryone(splitIdList(*id), *from, *chat);
}

void InboundMessageHandlers::carbonChatMessage(const InboundMessage& m) {
  // The parser is told the direction because in a sent carbon the user is the author and the
  // peer's chat is the conversation. The two JIDs are therefore handed on separately.
  const auto carbon = m.messages->parseCarbonMessage(m.message, m.isSent);
  if (!carbon) return qorPrint("Error parsing received message");
  if (m.isError) return;
  if (auto d = manager_.messageDelegate())
    d->didReciveSingleChatCorbonMessage(carbon->messageId, carbon->conversationJid, carbon->authorJid, carbon->body,
                                        carbon->time);
}

void InboundMessageHandlers::carbonAcknowledgement(const InboundMessage& m) {
  const auto sender = jid_rules::bareJid(m.message.attributeValue("from"));
  if (!sender) return;
  reportAcknowledgement(m, *sender);
}

void InboundMessageHandlers::carbonReceipt(const InboundMessage& m) { reportReceipt(m, true); }

void InboundMessageHandlers::carbonCall(const InboundMessage& m) {
  // Falls back to the carbon's own "from" when the forwarded message has none.
  const auto sender = jid_rules::bareJid(m.message.attribute("from").value_or(m.received.attributeValue("from")));
  if (!sender) return;
  postCallPayload(m, *sender);
}

void InboundMessageHandlers::carbonLogout(const InboundMessage& m) {
  // Unlike logout(), a carbon without a socket id does nothing, so a copied message cannot log
  // this device out.
  const std::string socketId = m.child.attributeValue("socket_id");
  if (!socketId.empty())
    if (auto d = manager_.webLogoutDelegate()) d->didLogoutWeb(socketId);
}

}  // namespace quorvane
