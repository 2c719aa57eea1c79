/*
 * Reads inbound XMPP message stanzas into plain event and message structs, and builds the outgoing
 * receipts and the chat content element. A parser looks up its required attributes and children
 * first and fills its result only when they are there; otherwise it gives back nothing, a null
 * pointer or an empty event. Helpers in the unnamed namespace hold what several methods share: the
 * time, the receipt body and the reading of a vCard. Nothing is stored between calls, so the
 * methods can be used in any order; besides their arguments they read only the user's own JID, the
 * profile IV, the clock and fresh ids.
 */
#include "xmpp/xmpp_message_manager.h"

#include <cstdint>
#include <set>

#include "core/jid_rules.h"
#include "core/profile_cipher.h"
#include "core/text_split.h"
#include "quorvane/error.h"
#include "quorvane/qor_defaults.h"
#include "quorvane/qor_utils_jid.h"
#include "xmpp/qor_xmpp_controller.h"

namespace quorvane {

namespace {

// The message types of the XMPP standard (RFC 6121).
bool isStandardMessageType(const std::string& type) {
  // Never destroyed: an inbound block may still run while the process exits.
  static const auto& kTypes = *new std::set<std::string>{"chat", "error", "groupchat", "headline", "normal"};
  // The match is exact, so "Chat" with a capital letter does not count as a standard type.
  return kTypes.count(type) != 0;
}

// The "time" of the "timestamp" child, or the default time when it has none. Nothing without the
// child.
std::optional<std::string> timestampOf(const XmlElement& message) {
  const XmlElement* timestamp = message.child("timestamp");
  if (!timestamp) return std::nullopt;
  // The two fallbacks matter to the callers: without the child they refuse the whole message,
  // while a child that lacks "time" lets the message through with the default time.
  if (auto time = timestamp->attribute("time")) return *time;
  return defaultMessageTime();
}

// Two ids are in play: the outer one is freshly made for the receipt stanza itself, the inner one
// names the message being confirmed. With delivered false and message "m1", the stanza carries a
// "seen" child whose id is "m1".
XmlElement receipt(const std::string& toJid, const std::string& messageId, bool delivered) {
  XmlElement message("message");
  message.setAttribute("type", "chat").setAttribute("to", toJid).setAttribute("id", QorUtils::generateUniqueId());
  XmlElement status(delivered ? "delivered" : "seen", kNsMessageReceipts);
  status.setAttribute("id", messageId);
  message.addChild(std::move(status));
  return message;
}

// Profile fields enciphered under the owner's user id and the profile IV; a field that cannot be
// deciphered (or an owner without user id) keeps its text.
std::string decipherProfileField(const std::optional<std::string>& ownerId, const std::string& value) {
  if (!ownerId) return value;
  return decryptProfileString(*ownerId, value, QorDefaults::profileIV());
}

// The vCard reader shared by participants and publishers: nothing unless the vCard holds every
// field it needs.
std::optional<ProfileDetails> vCardProfile(const XmlElement& vCard, const std::string& jid, bool thumbRequired) {
  ProfileDetails profile(jid);
  const auto nickName = vCard.childText("nickName");
  const auto image = vCard.childText("image");
  const auto mobile = vCard.childText("mobileNumber");
  const auto status = vCard.childText("status");
  const auto email = vCard.childText("email");
  const auto thumb = vCard.childText("thumbImage");
  // The thumb image is the one field that may be missing, and only for participants, who pass
  // thumbRequired as false. Any other gap rejects the vCard, and both callers then fall back to a
  // profile that holds just the JID.
  if (!nickName || !image || !mobile || !status || !email || (thumbRequired && !thumb)) return std::nullopt;
  const auto ownerId = jid_rules::userIdOf(jid);
  // Only nickname, mobile number and email are deciphered; the images and the status are copied as
  // they came. The key material comes from the user id in the JID passed in, so that JID must be
  // the vCard owner's.
  profile.nickName = decipherProfileField(ownerId, *nickName);
  profile.image = *image;
  if (thumb) profile.thumbImage = *thumb;
  profile.mobileNumber = decipherProfileField(ownerId, *mobile);
  profile.status = *status;
  profile.email = decipherProfileField(ownerId, *email);
  return profile;
}

}  // namespace

// The cast to a whole number drops any fraction before ".0" is added, so 1700000000123 becomes
// "1700000000123.0".
std::string defaultMessageTime() {
  return std::to_string(static_cast<std::int64_t>(QorUtils::getTimeInMillis())) + ".0";
}

// Goes down one level per name and stops at the first missing one; it does not go back to try a
// sibling of the same name. An empty list gives `from` itself. The result points into the tree of
// `from`, so it must not outlive that stanza.
const XmlElement* elementAt(const XmlElement& from, std::initializer_list<std::string_view> names) {
  const XmlElement* at = &from;
  for (auto name : names) {
    at = at->child(name);
    if (!at) return nullptr;
  }
  return at;
}

std::vector<std::string> splitIdList(const std::string& text) { return splitText(text, ','); }

// ---------------------------------------------------------------- builders

XmlElement XMPPMessageManager::chatContentElement(const std::string& messageType, const std::string& broadcastId,
                                                  const std::string& broadcastMessageId) const {
  XmlElement content("chatcontent", kNsChatContent);
  content.setAttribute("message_type", messageType)
      .setAttribute("broadcast_id", broadcastId)
      .setAttribute("broadcast_msgid", broadcastMessageId);
  return content;
}

// `type` picks the kind of receipt: true for "delivered", false for "seen". Only the address is
// checked; the message id goes in as given.
std::optional<XmlElement> XMPPMessageManager::receiptMessage(const std::string& toJid, const std::string& messageId,
                                                             bool type) const {
  if (!jid_rules::isValidJid(toJid)) return std::nullopt;
  return receipt(toJid, messageId, type);
}

std::optional<XmlElement> XMPPMessageManager::groupReceiptMessage(const std::string& toJid,
                                                                  const std::string& messageId,
                                                                  const std::string& groupId, bool type) const {
  if (!jid_rules::isValidJid(toJid)) return std::nullopt;
  // The receipt names the group by its user id part, not by its full JID, so a group id from which
  // no such part can be read gives no receipt at all.
  const auto groupUser = jid_rules::userIdOf(groupId);
  if (!groupUser) return std::nullopt;
  XmlElement message = receipt(toJid, messageId, type);
  message.setXmlns("jabber:client");
  // The child name has to match the one receipt() chose from the same flag. The pointer is used
  // without a test, so a renamed child must be changed in both places.
  message.mutableChild(type ? "delivered" : "seen")->setAttribute("group_id", *groupUser);
  return message;
}

// ---------------------------------------------------------------- chat messages

std::optional<SingleChatMessage> XMPPMessageManager::parseSingleChatMessage(const XmlElement& message) const {
  // A stanza without a type is refused, although XMPP treats that as "normal". The type
  // "groupchat" passes, so this parser does not tell group messages apart; the caller must try the
  // group parser first.
  const auto type = message.attribute("type");
  if (!type || !isStandardMessageType(*type)) return std::nullopt;
  const auto from = jid_rules::bareJid(message.attributeValue("from"));
  if (!from) return std::nullopt;
  const XmlElement* body = message.child("body");
  const auto time = timestampOf(message);
  // Only a missing body refuses the message; one that is there but empty is accepted.
  if (!body || !time) return std::nullopt;
  const auto id = message.attribute("id");
  if (!id) return std::nullopt;
  return SingleChatMessage{*id, *from, body->text(), *time};
}

std::optional<GroupChatMessage> XMPPMessageManager::parseGroupChatMessage(const XmlElement& message) const {
  const XmlElement* body = message.child("body");
  const auto time = timestampOf(message);
  if (!body || !time) return std::nullopt;
  const XmlElement* mix = message.child("mix");
  if (!mix) return std::nullopt;
  // In a group the id and the author come from the "mix" child, because "from" names the group and
  // not the member who wrote. The stanza's own id is not read here.
  const auto submissionId = mix->childText("submission-id");
  const auto member = mix->childText("jid");
  if (!submissionId || !member) return std::nullopt;
  const auto group = jid_rules::bareJid(message.attributeValue("from"));
  if (!group) return std::nullopt;
  return GroupChatMessage{*submissionId, *member, *group, body->text(), *time};
}

std::optional<CarbonChatMessage> XMPPMessageManager::parseCarbonMessage(const XmlElement& message,
                                                                        bool isSent) const {
  const auto id = message.attribute("id");
  if (!id) return std::nullopt;
  const auto from = jid_rules::bareJid(message.attributeValue("from"));
  const auto to = jid_rules::bareJid(message.attributeValue("to"));
  if (!from || !to) return std::nullopt;
  // A group carbon names the group service ("<group>@mix.<domain>"); a user id that merely holds
  // the letters "mix" does not make one.
  const bool isGroup = jid_rules::isGroupAddress(*from) || jid_rules::isGroupAddress(*to);
  const auto time = timestampOf(message);
  const auto body = message.childText("body");
  if (!time || !body) return std::nullopt;
  CarbonChatMessage carbon{*id, {}, {}, *body, *time, isGroup};
  // A one-to-one conversation is named after the other party: "to" when this account sent the
  // message, "from" when it received it. The author of a sent one is the stored own JID, not the
  // stanza's "from".
  if (!isGroup) {
    carbon.conversationJid = isSent ? *to : *from;
    carbon.authorJid = isSent ? QorDefaults::myJid() : *from;
  } else if (isSent) {
    // A carbon sent to a group keeps the stanza's own id as message id; the "mix" child is not
    // consulted.
    carbon.conversationJid = *to;
    carbon.authorJid = *from;
  } else {
    const XmlElement* mix = message.child("mix");
    const auto submissionId = mix ? mix->childText("submission-id") : std::nullopt;
    const auto member = mix ? mix->childText("jid") : std::nullopt;
    // For a received group carbon the submission id wins over the stanza id: with stanza id "a1"
    // and submission id "s7" the message id is "s7", without one it is "a1". Unlike
    // parseGroupChatMessage, a missing "mix" child does not refuse the message; the author then
    // falls back to "to".
    carbon.messageId = submissionId.value_or(*id);
    carbon.conversationJid = *from;
    carbon.authorJid = member.value_or(*to);
  }
  return carbon;
}

// ---------------------------------------------------------------- events

std::optional<Acknowledgement> XMPPMessageManager::parseAcknowledgement(const XmlElement& acknowledge) const {
  const auto id = acknowledge.attribute("id");
  const auto type = acknowledge.attribute("type");
  const auto sentTo = acknowledge.attribute("sent_to");
  if (!id || !type || !sentTo) return std::nullopt;
  return Acknowledgement{*id, *type, *sentTo};
}

// Incomplete input gives a default event rather than a refusal, so the caller has to check for it.
// Any type other than "block_user" is read as not blocked.
UserBlockedEvent XMPPMessageManager::parseUserBlocked(const XmlElement& userBlocked) const {
  const auto user = userBlocked.attribute("blocked_user");
  const auto type = userBlocked.attribute("type");
  if (!user || !type) return {};
  return UserBlockedEvent{*user, *type == "block_user"};
}

// Without a user the event comes back empty. With one, "groupchat" makes a group JID and any other
// chat type, or none, a user JID. That user JID can still be unset when jidOf finds none, while
// the remaining fields are filled in; absent attributes stay absent.
ClearChatEvent XMPPMessageManager::parseClearChat(const XmlElement& messageClear) const {
  const auto user = messageClear.attribute("remove_message_user");
  if (!user) return {};
  ClearChatEvent event;
  if (messageClear.attributeValue("chat_type") == "groupchat")
    event.chatJid = QorUtils::getGroupJid(*user);
  else
    event.chatJid = jid_rules::jidOf(*user);
  event.favourite = messageClear.attribute("favourite");
  event.deleteType = messageClear.attribute("delete_type");
  event.lastMessageId = messageClear.attribute("last_msg_id");
  return event;
}

std::optional<DeletedMessagesEvent> XMPPMessageManager::deletedMessageIds(const XmlElement& messageClear) const {
  const auto ids = messageClear.attribute("message_ids");
  const auto chatType = messageClear.attribute("chat_type");
  if (!ids || !chatType) return std::nullopt;
  // The ids stay in the one string they arrived in; nothing is split here.
  return DeletedMessagesEvent{*ids, fromRaw<ChatType>(*chatType)};
}

// A null message is allowed and gives nothing, as does a block that lacks one of its three
// attributes.
std::optional<AdminBlock> XMPPMessageManager::adminBlock(const XmlElement* message) const {
  if (!message) return std::nullopt;
  const XmlElement* block = message->child("admin_block");
  if (!block) return std::nullopt;
  auto status = block->attribute("block_status");
  auto jid = block->attribute("jid");
  auto chatType = block->attribute("chat_type");
  if (!status || !jid || !chatType) return std::nullopt;
  return AdminBlock{std::move(status), std::move(jid), std::move(chatType)};
}

CallPayloadJson XMPPMessageManager::parseCallPayload(const XmlElement& mediaCall, const std::string& senderJid) const {
  auto users = nlohmann::json::array();
  auto invite = nlohmann::json::array();
  const std::string myJid = QorDefaults::myJid();
  // Each child of "mediacall" is a list ("users", else invitees); each entry's first node holds a
  // JID. Entries are used as parsed: a text node or an entry without content is skipped.
  for (const XmlElement* list : mediaCall.elements()) {
    // Only the name "users" is special; a child list with any other name feeds "invite".
    const bool isUsers = list->name() == "users";
    for (const XmlElement* entry : list->elements()) {
      // This test must come before front(), which is undefined on an empty list of nodes.
      if (entry->nodes().empty()) continue;
      const XmlElement& first = entry->nodes().front();
      // A text node keeps its characters in name(), while an element gives them through text(), so
      // both ways of writing an entry yield the JID.
      std::string jid = first.isText() ? first.name() : first.text();
      if (isUsers) {
        // The own JID is left out of "users" only, by exact comparison, and stays in "invite".
        // With own JID "me", users "me" and "ann" and invitees "me" and "bob", the result is users
        // "ann" and invite "me", "bob". Duplicates are kept.
        if (jid != myJid) users.push_back(std::move(jid));
      } else {
        invite.push_back(std::move(jid));
      }
    }
  }
  CallPayloadJson payload = nlohmann::json::object();
  // These four keys appear only when the attribute is there, so readers must test for them;
  // "room_id", "users", "Jid" and "invite" are set in every payload.
  for (const char* key : {"call_status", "call_type", "call_mode", "group_id"})
    if (auto value = mediaCall.attribute(key)) payload[key] = *value;
  payload["room_id"] = mediaCall.attributeValue("room_id");
  payload["users"] = std::move(users);
  payload["Jid"] = senderJid;
  payload["invite"] = std::move(invite);
  return payload;
}

// ---------------------------------------------------------------- group events

std::optional<GroupDeleteEvent> XMPPMessageManager::parseReceiveGroupDeleteMessage(const XmlElement& message) const {
  const auto from = message.attribute("from");
  const XmlElement* groupDelete = message.child("groupdelete");
  if (!from || !groupDelete) return std::nullopt;
  const auto groupId = groupDelete->attribute("group_id");
  if (!groupId) return std::nullopt;
  // The group named in the event is returned beside the sender's address as it stands, without
  // comparing the two; the router's trust rule covers that comparison.
  return GroupDeleteEvent{*groupId, *from};
}

std::shared_ptr<ParticipantDetails> XMPPMessageManager::parseReceiveAdminRemoveMessage(
    const XmlElement& message) const {
  const auto from = message.attribute("from");
  const auto id = message.attribute("id");
  const XmlElement* timestamp = message.child("timestamp");
  const XmlElement* item = elementAt(message, {"event", "items", "item"});
  const XmlElement* retract = elementAt(message, {"event", "items", "retract"});
  // A removal needs both an "item", which tells who removed whom, and a "retract" beside it under
  // the same "items"; one without the other is not taken as a removal.
  if (!from || !id || !timestamp || !item || !retract) return nullptr;
  const auto time = timestamp->attribute("time");
  const auto publisherId = item->attribute("id");
  const auto publisher = item->attribute("publisher");
  const auto removed = item->childText("jid");
  const auto retractId = retract->attribute("id");
  if (!time || !publisherId || !publisher || !removed || !retractId) return nullptr;
  // The details are made for the publisher, the one who acted; the member who was taken out is
  // kept apart in removeParticipantJid.
  auto details = std::make_shared<ParticipantDetails>(*publisher);
  details->time = *time;
  details->publisherId = *publisherId;
  details->groupJid = *from;
  details->removeParticipantJid = *removed;
  details->stanzaId = *id;
  details->retractId = *retractId;
  const std::string admin = item->attributeValue("admin_user");
  // "admin_user" holds a user id and is turned into a JID here; if that fails, newAdmin is the
  // empty string. Without the attribute the field is left untouched.
  if (!admin.empty()) details->newAdmin = jid_rules::jidOf(admin).value_or("");
  return details;
}

std::shared_ptr<ParticipantDetails> XMPPMessageManager::parseReceiveGroupUpdateInfoMessage(
    const XmlElement& message) const {
  const auto from = message.attribute("from");
  const auto id = message.attribute("id");
  const XmlElement* timestamp = message.child("timestamp");
  const XmlElement* info = elementAt(message, {"event", "info"});
  if (!from || !id || !timestamp || !info) return nullptr;
  const auto time = timestamp->attribute("time");
  const auto doneBy = info->attribute("done_by");
  const XmlElement* vCard = info->child("vCard");
  if (!time || !doneBy || !vCard) return nullptr;
  const auto nickName = vCard->childText("nickName");
  // The group's name is the one vCard field an update must have; missing images become empty
  // strings. The name is taken as it came, with no deciphering as for user profiles.
  if (!nickName) return nullptr;
  auto details = std::make_shared<ParticipantDetails>(*doneBy);
  details->groupName = *nickName;
  details->groupJid = *from;
  details->stanzaId = *id;
  details->time = *time;
  details->groupImage = vCard->childText("image").value_or("");
  details->groupThumbImage = vCard->childText("thumbImage").value_or("");
  return details;
}

std::shared_ptr<ParticipantDetails> XMPPMessageManager::parseReceivedMakeAdminMessage(
    const XmlElement& message) const {
  const auto from = message.attribute("from");
  const auto id = message.attribute("id");
  const XmlElement* info = elementAt(message, {"event", "info"});
  const XmlElement* timestamp = message.child("timestamp");
  // "to" only has to be present; its value is not used.
  if (!message.hasAttribute("to") || !from || !id || !info || !timestamp) return nullptr;
  const auto doneBy = info->attribute("done_by");
  const auto newAdmin = info->attribute("new_admin");
  const auto time = timestamp->attribute("time");
  if (!doneBy || !newAdmin || !time) return nullptr;
  auto details = std::make_shared<ParticipantDetails>(*doneBy);
  details->groupJid = *from;
  details->stanzaId = *id;
  details->time = *time;
  // Taken as it stands, whereas the removal event builds its new admin's JID from a user id.
  details->newAdmin = *newAdmin;
  details->doneBy = *doneBy;
  return details;
}

std::optional<UserAddedEvent> XMPPMessageManager::parseReceiveUseraddedMessage(const XmlElement& message) const {
  const auto from = message.attribute("from");
  const auto id = message.attribute("id");
  const XmlElement* timestamp = message.child("timestamp");
  const XmlElement* item = elementAt(message, {"event", "items", "item"});
  if (!from || !id || !timestamp || !item) return std::nullopt;
  const auto time = timestamp->attribute("time");
  const XmlElement* publisher = item->child("publisher");
  const XmlElement* participant = item->child("participant");
  if (!time || !publisher || !participant) return std::nullopt;
  const auto publisherItemId = publisher->attribute("item_id");
  const auto publisherJid = publisher->attribute("jid");
  // The vCard must be in the "vcard-temp" namespace; one in another namespace counts as missing
  // and the whole event is refused.
  const XmlElement* publisherVCard = publisher->child("vCard", "vcard-temp");
  const auto participantJid = participant->attribute("jid");
  const auto itemId = item->attribute("id");
  const auto nick = participant->attribute("nick");
  const XmlElement* participantVCard = participant->child("vCard", "vcard-temp");
  if (!publisherItemId || !publisherJid || !publisherVCard || !participantJid || !itemId || !nick ||
      !participantVCard)
    return std::nullopt;
  UserAddedEvent event;
  // A vCard that is there but lacks fields does not refuse the event: the profile is then reduced
  // to its JID, and the membership below is still reported.
  event.participant =
      std::make_shared<ProfileDetails>(participantProfile(*participantVCard, *participantJid, *nick));
  event.publisher =
      std::make_shared<ProfileDetails>(publisherProfile(*publisherVCard, *publisherJid, *publisherItemId));
  event.member = std::make_shared<GroupParticipantDetail>(*participantJid);
  event.member->groupJid = *from;
  event.member->memberJid = *participantJid;
  event.member->memberItemId = *itemId;
  event.member->time = *time;
  // The item's id fills both memberItemId and groupMemberId; the publisher's separate "item_id"
  // goes only into the publisher's profile.
  event.member->groupMemberId = *itemId;
  event.member->stanzaId = *id;
  // A participant who is also the publisher counts as admin: "ann" added by "ann" is one, "bob"
  // added by "ann" is not.
  event.member->isAdminMember = event.participant->jid == event.publisher->jid;
  return event;
}

// The nick is set only when the vCard could be read; the fallback profile holds the JID and no
// nick.
ProfileDetails XMPPMessageManager::participantProfile(const XmlElement& vCard, const std::string& jid,
                                                      const std::string& nick) const {
  auto profile = vCardProfile(vCard, jid, false);
  if (!profile) return ProfileDetails(jid);
  profile->nick = nick;
  return *profile;
}

// Stricter than the participant's reader: a publisher's vCard without a thumb image also falls
// back to the bare JID, and the item id is then not set.
ProfileDetails XMPPMessageManager::publisherProfile(const XmlElement& vCard, const std::string& jid,
                                                    const std::string& itemId) const {
  auto profile = vCardProfile(vCard, jid, true);
  if (!profile) return ProfileDetails(jid);
  profile->itemId = itemId;
  return *profile;
}

}  // namespace quorvane
