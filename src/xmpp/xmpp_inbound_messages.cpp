// Inbound messages: carbons and ordinary messages, by a fixed order of tests on their children.
#include <algorithm>
#include <cctype>

#include "platform/debug_print.h"
#include "platform/notification_center.h"
#include "quorvane/qor_defaults.h"
#include "quorvane/qor_helpers.h"
#include "xmpp/xmpp_inbound_router.h"

namespace quorvane {

namespace {

// std::tolower is undefined for negative values other than EOF, so each char goes through unsigned
// char first; a byte above 0x7F would otherwise be negative where char is signed.
std::string lowered(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string trimmed(const std::string& text) {
  // Text with nothing but blanks has no first character to keep and gives "", which also keeps
  // npos out of substr, where it would throw. For " a b\n" first is 1 and the last kept index is
  // 3, so three characters remain: "a b".
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// The setting is trimmed and lower-cased but not cut at a slash, so it has to hold a bare JID for
// isFromOwnAccount to find a match.
std::string myBareJidLowered() { return lowered(trimmed(QorDefaults::myJid())); }

// The text of "from" before the first "/" ("" when missing).
std::string senderBeforeSlash(const XmlElement& stanza) {
  const std::string from = stanza.attributeValue("from");
  // Without a slash find gives npos, and substr(0, npos) keeps the whole text.
  return from.substr(0, from.find('/'));
}

// A null element gives false, so callers can pass the result of child() straight in. A missing
// attribute equals no value, not even "".
bool attributeIs(const XmlElement* element, std::string_view name, std::string_view value) {
  return element && element->attribute(name) == value;
}

// Every type other than "delivered" and "seen" becomes acknowledge, the empty one included, so
// reportAcknowledgement treats an unknown type as news of a sent message.
MessageStatus receiptKind(const std::string& type) {
  if (type == "delivered") return MessageStatus::delivered;
  if (type == "seen") return MessageStatus::seen;
  return MessageStatus::acknowledge;
}

// Returns void so that the handlers can log and leave in one statement, "return dropped(...)".
void dropped(std::string_view what, const XmlElement& stanza) {
  qorPrint(std::string(" #xmpp #message dropped (") + std::string(what) + ") from : " + stanza.attributeValue("from"));
}

}  // namespace

bool XMPPInboundRouter::isFromOwnAccount(const XmlElement& stanza) {
  const auto from = stanza.attribute("from");
  // XMPP has a client read a stanza without "from" as coming from its own account, so a missing or
  // empty sender counts as the user.
  if (!from || from->empty()) return true;
  const std::string mine = myBareJidLowered();
  // The test for an empty setting matters: a "from" of "/x" is cut to "", which would equal an
  // unset JID.
  return !mine.empty() && lowered(from->substr(0, from->find('/'))) == mine;
}

// Accepts the user's own account or the bare domain, with or without a resource. Another user of
// the domain has a name and "@" in front and so doesn't match.
bool XMPPInboundRouter::isFromServer(const XmlElement& stanza) {
  if (isFromOwnAccount(stanza)) return true;
  const std::string from = stanza.attributeValue("from");
  const std::string domain = lowered(trimmed(QorDefaults::xmppDomain()));
  return !domain.empty() && lowered(from.substr(0, from.find('/'))) == domain;
}

bool XMPPInboundRouter::isFromGroupService(const XmlElement& stanza) {
  const std::string from = stanza.attributeValue("from");
  const std::string bare = lowered(from.substr(0, from.find('/')));
  const std::string domain = lowered(trimmed(QorDefaults::xmppDomain()));
  // With no domain set the suffix would shrink to "@mix.", so nothing is accepted as a group.
  if (domain.empty()) return false;
  const std::string suffix = "@mix." + domain;
  return bare.size() > suffix.size() && bare.compare(bare.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Returns true when the stanza held a chat state, whether or not it was reported, and the callers
// then stop. "composing" is looked up first, so a stanza with both states reports only that one.
bool XMPPInboundRouter::reportChatState(const XmlElement& source, bool isError) {
  for (const auto& [name, status] :
       {std::pair{"composing", TypingStatus::composing}, std::pair{"gone", TypingStatus::gone}}) {
    const XmlElement* state = source.child(name);
    if (!state) continue;
    const auto sender = bareJidOf(source.attributeValue("from"));
    auto typing = manager_.typingDelegate();
    // A sender that can't be read or an unset delegate still uses up the stanza; returning false
    // would let the later tests of the caller look at it.
    if (!sender || !typing) return true;
    // The group_id attribute on the state element tells a group state from a one-to-one state.
    // Only the one-to-one state is held back for a message of type error.
    if (auto groupId = state->attribute("group_id"))
      typing->onGroupChatTypingStatusChanged(*groupId, *sender, status);
    else if (!isError)
      typing->onChatTypingStatusChanged(*sender, status);
    return true;
  }
  return false;
}

// Shares the rule of reportChatState: true means that a receipt was found, even if nothing was
// reported. "delivered" is tried before "seen", so one call reports at most one status.
bool XMPPInboundRouter::reportReceipt(const XmlElement& source, bool skipOwn) {
  for (const auto& [name, status] :
       {std::pair{"delivered", MessageStatus::delivered}, std::pair{"seen", MessageStatus::seen}}) {
    const XmlElement* receipt = source.child(name, kNsMessageReceipts);
    if (!receipt) continue;
    const auto id = receipt->attribute("id");
    const XmlElement* timestamp = source.child("timestamp");
    const std::string sender = senderBeforeSlash(source);
    // A receipt needs an id, a timestamp element and a sender. An incomplete one is consumed in
    // silence.
    if (!id || !timestamp || sender.empty()) return true;
    // Carbons also bring the receipts that the user's other devices sent. Those say nothing about
    // how far a peer got with the user's messages, so processCarbonMessages asks to skip them.
    if (skipOwn && sender == QorDefaults::myJid()) return true;
    // The timestamp element is required, but its time attribute isn't: without it the default time
    // is used.
    const std::string time = timestamp->attribute("time").value_or(defaultMessageTime());
    if (auto d = manager_.messageDelegate()) d->onSentMessageStatusUpdated(sender, *id, status, time);
    return true;
  }
  return false;
}

void XMPPInboundRouter::reportAcknowledgement(const XMPPMessageManager& messages, const XmlElement& acknowledge,
                                              const std::string& fromJid) {
  // Parsing comes first, and a failed parse is dropped without a log line.
  const auto parsed = messages.parseAcknowledgement(acknowledge);
  auto d = manager_.messageDelegate();
  if (!parsed || !d) return;
  const MessageStatus kind = receiptKind(parsed->type);
  // The kind sets the direction. An acknowledgement concerns a message the user sent and goes out
  // without a time; delivered or seen updates a received message and carries fromJid as well.
  if (kind == MessageStatus::acknowledge)
    d->onSentMessageStatusUpdated(parsed->sentTo, parsed->messageId, kind, std::nullopt);
  else
    d->onReceivedMessageStatusUpdated(parsed->sentTo, parsed->messageId, kind, fromJid);
}

void XMPPInboundRouter::routeReceivedMessage(const XmlElement& message) {
  // The mere presence of either carbon element picks the carbon path, even if nothing usable is
  // forwarded inside it.
  if (message.child("sent", kNsCarbons) || message.child("received", kNsCarbons))
    processCarbonMessages(message);
  else
    processReceivedMessages(message);
}

void XMPPInboundRouter::postCallPayload(const XmlElement& mediaCall, const std::string& sender) {
  auto messages = manager_.messageManager();
  // The manager is fetched anew here rather than passed in by the caller, so it needs its own null
  // test.
  if (!messages) return;
  CallPayload payload = messages->parseCallPayload(mediaCall, sender);
  // While the admin's block is on, the payload has been parsed but isn't posted, so observers of
  // the notification hear nothing of the call.
  if (QorDefaults::isBlockedByAdmin()) return;
  platform::NotificationCenter::defaultCenter().post(kCallPayloadReceived, std::move(payload));
}

// The first test that matches decides, and its branch returns even when a delegate is unset or a
// field is missing. Kinds that need the message manager are passed over while it is null, and the
// later tests still run. Moving a block changes which kind wins for a stanza with several of these
// children.
void XMPPInboundRouter::processReceivedMessages(const XmlElement& message) {
  const auto messages = manager_.messageManager();
  const bool isError = message.attributeValue("type") == "error";

  // Chat states come before the body test, so a message with both "composing" and a body is
  // reported as typing only.
  if (reportChatState(message, isError)) return;

  // Chat messages.
  const auto deliverGroupMessage = [&](const char* failureLog) {
    // The sender is tested before the parser sees the message. The lambda uses messages without a
    // null test of its own, so it may only be called behind a condition that tests it, as both
    // calls here are.
    if (!isFromGroupService(message)) return dropped("group message not from a group", message);
    if (isError) return dropped("group message of type error", message);
    const auto group = messages->parseGroupChatMessage(message);
    if (!group) return qorPrint(failureLog);
    if (auto d = manager_.messageDelegate())
      d->didReceiveGroupChatMessage(group->messageId, group->from, group->groupJid, group->body, group->time);
  };
  if (messages && message.child("body")) {
    // Next to a body, "mix" counts in any namespace. The delayed form below has to carry it in the
    // core namespace.
    if (message.child("mix")) return deliverGroupMessage("Error parsing received group message");
    const auto single = messages->parseSingleChatMessage(message);
    if (!single) return qorPrint("Error parsing received single chat message");
    // The error test follows the parse, so a message of type error that can't be parsed still
    // leaves a log line, while one that parses is dropped silently.
    if (isError) return;
    if (auto d = manager_.messageDelegate())
      d->didReceivedSingleChatMessage(single->messageId, single->from, single->body, single->time, "");
    return;
  }
  // With the manager set, a message that has a body has already returned above, so this catches
  // delayed group messages without one.
  if (messages && message.child("delay", kNsDelay) && message.child("mix", kNsMixCore))
    return deliverGroupMessage("Error parsing received group message delay");

  // Acknowledgements of the server (a recall, or a status of a message).
  if (const XmlElement* ack = message.child("acknowledge", kNsMessageReceipts); messages && ack) {
    // An acknowledgement can delete messages or change their status, so only the server or the
    // user's own account may send one.
    if (!isFromServer(message)) return dropped("acknowledge", message);
    auto d = manager_.messageDelegate();
    if (ack->attribute("type") == "recall") {
      const auto id = ack->attribute("id");
      if (!id) return qorPrint("Error parsing received message");
      // The server's recall is tied to no chat, so sender and chat are passed empty. The recall of
      // a peer, further down, passes the peer's JID for both.
      if (d) d->onMessagesDeletedforEveryone(splitIdList(*id), "", "");
      return;
    }
    reportAcknowledgement(*messages, *ack, senderBeforeSlash(message));
    return;
  }

  // Delivered and seen receipts of a peer.
  if (messages && reportReceipt(message, false)) return;

  // Events of the server.
  if (const XmlElement* blocked = message.child("userblocked", kNsMessageReceipts); messages && blocked) {
    if (!isFromServer(message)) return dropped("userblocked", message);
    const auto event = messages->parseUserBlocked(*blocked);
    const auto jid = jidFromId(event.userId);
    // A user id that gives no JID ends the event without a call.
    if (!jid) return;
    if (auto d = manager_.profileDelegate()) event.isBlock ? d->userBlockedMe(*jid) : d->userUnBlockedMe(*jid);
    return;
  }
  // "clear_message" is read in the receipts namespace only, the other kinds in any namespace.
  const XmlElement* clearChat = message.child("messageclear", kNsMessageReceipts);
  // From here on a non-null clearChat means "clear_message" in the receipts namespace, and the
  // tests below rely on that.
  if (!attributeIs(clearChat, "type", "clear_message")) clearChat = nullptr;
  const XmlElement* clear = message.child("messageclear");
  const std::string clearType = clear ? clear->attributeValue("type") : "";
  // Clearing the call log needs no parser and works while the message manager is null; the other
  // kinds need it.
  if ((messages && clearChat) || (clear && clearType == "calllog") ||
      (messages && clear && (clearType == "clear_all" || clearType == "delete_message"))) {
    if (!isFromServer(message)) return dropped("messageclear", message);
    auto d = manager_.messageDelegate();
    if (clearChat) {
      const auto event = messages->parseClearChat(*clearChat);
      if (d) d->onMessagesCleared(event.chatJid, event.favourite, event.deleteType, event.lastMessageId.value_or(""));
    } else if (clearType == "calllog") {
      const auto status = clear->attribute("status");
      const auto ids = clear->attribute("calllog_ids");
      if (!status || !ids || !d) return;
      // The status picks the form of the ids: "clear_message" passes them split into a list with
      // the flag false, any other status passes the raw text with the flag true and an empty list.
      if (*status == "clear_message")
        d->onCalllogCleared(std::string(), false, "", splitIdList(*ids));
      else
        d->onCalllogCleared(std::string(), true, *ids, {});
    } else if (clearType == "clear_all") {
      if (d) d->clearAllConversationForSyncedDevice();
    } else {
      // Only "delete_message" can reach this branch, as the condition of the block lets no other
      // type through.
      const auto deleted = messages->deletedMessageIds(*clear);
      if (deleted && d) d->onMessagesClearedOrDeleted(splitIdList(deleted->messageIds));
    }
    return;
  }
  // The element is tested in any namespace but read in the receipts namespace. A recall in a
  // foreign namespace is thus consumed without effect.
  if (messages && message.child("recall")) {
    // A peer recalls its own messages in its chat with the user; the delegate deletes no other.
    const XmlElement* recall = message.child("recall", kNsMessageReceipts);
    const auto id = recall ? recall->attribute("id") : std::nullopt;
    const auto sender = bareJidOf(message.attributeValue("from"));
    if (!id || !sender) return;
    // The sender is given as author and as chat, which confines the deletion to that peer's
    // messages in that chat.
    if (auto d = manager_.messageDelegate()) d->onMessagesDeletedforEveryone(splitIdList(*id), *sender, *sender);
    return;
  }
  // Setting or updating a favourite is read in the receipts namespace, removing all in any.
  const XmlElement* favourite = message.child("favourite", kNsMessageReceipts);
  const std::string favouriteType = favourite ? favourite->attributeValue("type") : "";
  const bool setFavourite = favouriteType == "set_favourite_message" || favouriteType == "update_favourite_message";
  if (messages && (setFavourite || attributeIs(message.child("favourite"), "type", "delete_favourite_message"))) {
    if (!isFromServer(message)) return dropped("favourite", message);
    auto d = manager_.messageDelegate();
    // Removal carries no message id: it passes "" with the last flag true. Setting and updating
    // differ only in the second argument, true for "set_favourite_message".
    if (!setFavourite) {
      if (d) d->setOrUpdateFavourite("", false, true);
      return;
    }
    const auto messageId = favourite->attribute("message_id");
    if (messageId && d) d->setOrUpdateFavourite(*messageId, favouriteType == "set_favourite_message", false);
    return;
  }
  if (const XmlElement* mediaCall = message.child("mediacall"); messages && mediaCall) {
    const auto sender = bareJidOf(message.attributeValue("from"));
    if (!sender) return;
    postCallPayload(*mediaCall, *sender);
    return;
  }
  if (attributeIs(message.child("archive"), "type", "update_archive_chat")) {
    if (!isFromServer(message)) return dropped("archive", message);
    return archiveChatEvent(message);
  }
  if (attributeIs(message.child("user_settings"), "type", "user_settings")) {
    if (!isFromServer(message)) return dropped("user_settings", message);
    return archiveSettingsEvent(message);
  }
  if (const XmlElement* logout = message.child("logout")) {
    if (!isFromServer(message)) return dropped("logout", message);
    const std::string socketId = logout->attributeValue("socket_id");
    // A socket id names one web session, and only that one is reported. Without an id the logout
    // is meant for this client.
    if (!socketId.empty()) {
      if (auto d = manager_.webLogoutDelegate()) d->didLogoutWeb(socketId);
      return;
    }
    // The timer is stopped before the delegate is told, so that no pending reconnection fires
    // during or after the logout.
    manager_.invalidateReconnectionTimer();
    if (auto d = manager_.logoutDelegate()) d->didReceiveLogout(true);
    return;
  }
  if (message.child("admin_block")) {
    if (!isFromServer(message)) return dropped("admin_block", message);
    // Tested inside the block, so with a null manager the stanza is still consumed and doesn't go
    // on to the group events.
    if (!messages) return;
    if (auto block = messages->adminBlock(&message))
      if (auto d = manager_.adminBlockDelegate()) d->didBlock(std::make_shared<AdminBlock>(*block));
    return;
  }
  // An element without a "user" attribute doesn't match, and the stanza falls through to the tests
  // below.
  if (const XmlElement* deleted = message.child("user_deleted", kNsUserActivities); deleted && deleted->hasAttribute("user")) {
    if (!isFromServer(message)) return dropped("user_deleted", message);
    const auto jid = bareJidOf(deleted->attributeValue("user"));
    if (!jid) return;
    if (isValidXmppJid(*jid))
      if (auto d = manager_.profileDelegate()) d->userDeletedTheirAccount(*jid);
    return;
  }
  if (attributeIs(message.child("register_update", kNsRegisterUpdate), "status", "register_update")) {
    // The update is about the sender itself: the JID comes from "from", not from the element.
    const auto sender = bareJidOf(message.attributeValue("from"));
    if (!sender) return;
    if (isValidXmppJid(*sender))
      if (auto d = manager_.profileDelegate()) d->userRegisterUpdate(*sender);
    return;
  }
  // Reached only when no test above matched.
  processGroupEventMessages(message);
}

void XMPPInboundRouter::processCarbonMessages(const XmlElement& message) {
  // The inner message: "received" wins over "sent" when both are there; the sent flag stays.
  static const XmlElement kEmpty;
  // Starting from an empty element spares the null tests below: without a forwarded message no
  // child is found and the method ends without a call.
  const XmlElement* inner = &kEmpty;
  bool isSent = false;
  if (const XmlElement* sent = message.child("sent", kNsCarbons)) {
    const XmlElement* forwarded = sent->child("forwarded", kNsForward);
    if (const XmlElement* m = forwarded ? forwarded->child("message") : nullptr) {
      inner = m;
      isSent = true;
    }
  }
  if (const XmlElement* received = message.child("received", kNsCarbons)) {
    const XmlElement* forwarded = received->child("forwarded", kNsForward);
    // Replaces the inner message only when "received" really forwards one; otherwise the message
    // found in "sent" stays.
    if (const XmlElement* m = forwarded ? forwarded->child("message") : nullptr) inner = m;
  }
  const auto messages = manager_.messageManager();
  // The type is read from the outer message, not from the forwarded one.
  const bool isError = message.attributeValue("type") == "error";

  if (reportChatState(*inner, isError)) return;
  if (inner->child("recall")) {
    const XmlElement* recall = inner->child("recall", kNsMessageReceipts);
    const auto id = recall ? recall->attribute("id") : std::nullopt;
    if (!id || !messages) return;
    // Sent by the user's other device: its own messages in the chat with the recipient. Received:
    // the peer's own messages in the chat with the peer.
    const auto from = bareJidOf(inner->attributeValue("from"));
    // If the user's other device sent the recall to a peer, author is the user and chat is the
    // peer. If the peer sent it, both are the peer.
    const auto chat = isSent ? bareJidOf(inner->attributeValue("to")) : from;
    if (!from || !chat) return;
    if (auto d = manager_.messageDelegate()) d->onMessagesDeletedforEveryone(splitIdList(*id), *from, *chat);
    return;
  }
  if (messages && inner->child("archived", kNsMamTmp)) {
    const auto carbon = messages->parseCarbonMessage(*inner, isSent);
    if (!carbon) return qorPrint("Error parsing received message");
    if (isError) return;
    if (auto d = manager_.messageDelegate())
      d->didReciveSingleChatCorbonMessage(carbon->messageId, carbon->conversationJid, carbon->authorJid, carbon->body,
                                          carbon->time);
    return;
  }
  if (const XmlElement* ack = inner->child("acknowledge", kNsMessageReceipts); messages && ack) {
    if (!isFromServer(*inner)) return dropped("forwarded acknowledge", *inner);
    const auto sender = bareJidOf(inner->attributeValue("from"));
    if (!sender) return;
    reportAcknowledgement(*messages, *ack, *sender);
    return;
  }
  if (messages && reportReceipt(*inner, true)) return;
  if (const XmlElement* mediaCall = inner->child("mediacall"); messages && mediaCall) {
    // The forwarded message may lack its own sender; the outer one then stands in.
    const auto sender = bareJidOf(inner->attribute("from").value_or(message.attributeValue("from")));
    if (!sender) return;
    postCallPayload(*mediaCall, *sender);
    return;
  }
  if (const XmlElement* logout = inner->child("logout")) {
    if (!isFromServer(*inner)) return dropped("forwarded logout", *inner);
    const std::string socketId = logout->attributeValue("socket_id");
    // A forwarded logout ends web sessions only. Without a socket id nothing happens, unlike in
    // processReceivedMessages, where that means a logout of this client.
    if (!socketId.empty())
      if (auto d = manager_.webLogoutDelegate()) d->didLogoutWeb(socketId);
  }
}

void XMPPInboundRouter::archiveChatEvent(const XmlElement& message) {
  const XmlElement* archive = message.child("archive");
  if (!archive) return;
  // Any number but zero means archived: "1" and "2" give true, while "0" and text that yields no
  // number give false.
  const bool archived = parseToInt(archive->attributeValue("archive_status")).value_or(0) != 0;
  if (auto d = manager_.archiveDelegate()) d->updateArchiveUnArchiveChats(archive->attributeValue("to_user"), archived);
}

void XMPPInboundRouter::archiveSettingsEvent(const XmlElement& message) {
  const XmlElement* settings = message.child("user_settings");
  if (!settings) return;
  // Read by the same rule as archive_status: no number counts as 0, hence false.
  const bool archive = parseToInt(settings->attributeValue("archive")).value_or(0) != 0;
  if (auto d = manager_.archiveDelegate()) d->updateArchivedSettings(archive);
}

}  // namespace quorvane
