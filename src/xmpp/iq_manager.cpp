// IQManager builders: one stanza per call, ids fresh from the CSPRNG.
#include "xmpp/iq_manager.h"

#include <time.h>

#include <chrono>
#include <span>
#include <vector>

#include "core/base64.h"
#include "core/jid_rules.h"
#include "core/profile_cipher.h"
#include "core/text_split.h"
#include "platform/debug_print.h"
#include "platform/clock.h"
#include "platform/vendor_id.h"
#include "quorvane/qor_encryption.h"
#include "quorvane/qor_utils_jid.h"

namespace quorvane {

// The switch has no default, so a compiler can warn when a new ChatState lacks a name. The return
// after it covers a value outside the enumeration, which then reads as "active".
std::string_view chatStateName(ChatState state) {
  switch (state) {
    case ChatState::active: return "active";
    case ChatState::composing: return "composing";
    case ChatState::paused: return "paused";
    case ChatState::inactive: return "inactive";
    case ChatState::gone: return "gone";
  }
  return "active";
}

namespace {

std::string freshId() { return QorUtils::generateUniqueId(); }

// Builds ids such as "ab12-t" from a fresh head "ab12" and a tag "t". A reply repeats the id of
// its request, so iqUserTagOf ('-') and iqGroupKeyOf ('_') can read the tag back and tell what was
// asked. They take the second piece, so the head must not contain the separator itself.
std::string taggedId(char separator, std::string_view tag) {
  std::string id = freshId();
  id += separator;
  id += tag;
  return id;
}

// Archive flags travel as digits, the form InboundMessageHandlers reads as numbers; clearChatIQ
// spells its favourite flag "true" or "false" instead.
std::string flagDigit(bool flag) { return flag ? "1" : "0"; }

// Callers fill this by position, so the order of the fields matters: a caller that wants only
// clientNs has to pass std::nullopt for to and from first. The type is a bare pointer that must
// outlive the makeIq call; the callers pass literals.
struct Envelope {
  const char* type;
  std::string id;
  std::optional<std::string> to = std::nullopt;
  std::optional<std::string> from = std::nullopt;
  bool clientNs = false;
};

// An absent address leaves its attribute out, while an empty string still counts as an address and
// is set. The client namespace is used only on request; otherwise the element is created with an
// empty one.
XmlElement makeIq(const Envelope& e) {
  XmlElement iq("iq", e.clientNs ? kNsClient : "");
  iq.setAttribute("type", e.type);
  iq.setAttribute("id", e.id);
  if (e.to) iq.setAttribute("to", *e.to);
  if (e.from) iq.setAttribute("from", *e.from);
  return iq;
}

using Attributes = std::vector<std::pair<const char*, std::string>>;

XmlElement makeQuery(const char* ns, const Attributes& attributes) {
  XmlElement query("query", ns);
  for (const auto& [name, value] : attributes) query.setAttribute(name, value);
  return query;
}

XmlElement iqWithQuery(const Envelope& e, const char* ns, const Attributes& attributes) {
  XmlElement iq = makeIq(e);
  iq.addChild(makeQuery(ns, attributes));
  return iq;
}

XmlElement textElement(const char* name, std::string text) {
  XmlElement element(name);
  element.setText(std::move(text));
  return element;
}

// <name><entryName>item</entryName>...</name>, present (empty) also for an empty list.
XmlElement listElement(const char* name, const char* entryName, const std::vector<std::string>& items) {
  XmlElement list(name);
  for (const auto& item : items) list.addChild(textElement(entryName, item));
  return list;
}

// A group IQ of the "participant" family: status plus one "participant" child.
XmlElement participantIq(const Envelope& e, const char* status, std::string_view participant) {
  // Elements are moved into their parents, so each has to be finished before it is added and must
  // not be used afterwards. The larger builders below work from the innermost element outwards for
  // the same reason.
  XmlElement query = makeQuery(kNsMixGroupChat, {{"status", status}});
  query.addChild(textElement("participant", std::string(participant)));
  XmlElement iq = makeIq(e);
  iq.addChild(std::move(query));
  return iq;
}

// Today's date in the device's time zone as "yyyy-MM-dd": Gregorian, ASCII digits, whatever the
// locale.
std::string currentDate() {
  const std::time_t now = std::chrono::system_clock::to_time_t(platform::Clock::now());
  std::tm local{};
  // localtime_r returns null when it cannot convert the time; the UTC date then stands in for the
  // local one.
  if (!localtime_r(&now, &local)) gmtime_r(&now, &local);
  char buffer[32];
  // tm_year counts from 1900 and tm_mon from 0, so 124, 0 and 5 print as "2024-01-05".
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday);
  return buffer;
}

}  // namespace

// ---- server activities ----

XmlElement IQManager::clearChatIQ(std::string_view toJid, ChatType, bool favourite,
                                  std::int32_t deleteType, std::string_view lastMessageId) const {
  // Only the part before '@' is sent: "u7@host" becomes "u7". The chat kind is not taken from the
  // unnamed ChatType argument; both kind attributes are fixed to "chat".
  return iqWithQuery({"set", freshId(), std::nullopt, std::nullopt, true}, kNsUserActivities,
                     {{"remove_user", jid_rules::beforeAt(toJid)},
                      {"chat_type", "chat"},
                      {"type", "chat"},
                      {"favourite", favourite ? "true" : "false"},
                      {"status", "clear_message"},
                      {"delete_type", std::to_string(deleteType)},
                      {"last_msg_id", std::string(lastMessageId)}});
}

XmlElement IQManager::clearAllChatsIQ(std::int32_t deleteType) const {
  return iqWithQuery({"set", freshId()}, kNsUserActivities,
                     {{"type", "chat"}, {"status", "clear_all"}, {"delete_type", std::to_string(deleteType)}});
}

XmlElement IQManager::updateArchiveChatIQ(std::string_view toUser, bool archiveStatus) const {
  return iqWithQuery({"set", freshId()}, kNsUserActivities,
                     {{"status", "update_archive_chat"},
                      {"archive_status", flagDigit(archiveStatus)},
                      {"to_user", std::string(toUser)}});
}

XmlElement IQManager::getAllArchivedChatsIQ() const {
  return iqWithQuery({"get", freshId()}, kNsUserActivities, {{"status", "all_archived_chats"}});
}

XmlElement IQManager::setArchivedSettingsIQ(bool archive) const {
  return iqWithQuery({"set", freshId()}, kNsUserActivities,
                     {{"status", "user_settings"}, {"archive", flagDigit(archive)}});
}

XmlElement IQManager::getUserSettingsIQ() const {
  return iqWithQuery({"get", freshId()}, kNsUserActivities, {{"status", "user_settings"}});
}

XmlElement IQManager::deleteMessagesIQ(std::string_view toUser, const std::vector<std::string>& messageIds,
                                       ChatType) const {
  // All ids share one comma-separated attribute: "a" and "b" go out as "a,b", so an id must not
  // contain a comma itself.
  return iqWithQuery({"set", freshId(), std::nullopt, std::nullopt, true}, kNsUserActivities,
                     {{"message_ids", joinText(messageIds, ",")},
                      {"chat_type", "chat"},
                      {"status", "delete_message"},
                      {"to_user", std::string(toUser)},
                      {"type", "chat"}});
}

XmlElement IQManager::deleteCallLogsIQ(bool isClearAll, std::string_view callLogIds) const {
  return iqWithQuery({"set", freshId()}, kNsUserActivities,
                     {{"type", "calllog"},
                      {"status", isClearAll ? "clear_all" : "clear_message"},
                      {"calllog_ids", std::string(callLogIds)},
                      {"remove_message_user", QorDefaults::myJid()}});
}

// Recognises the ids of getBlockedMeListIQ: a 36-character UUID, a dash and the tag. It is needed
// because the dashes inside the UUID would mislead a plain split at '-'. The form is strict, with
// dashes at 8, 13, 18 and 23 and upper-case hex elsewhere, so a lower-case UUID is refused.
bool isBlockedMeId(std::string_view id) {
  constexpr std::size_t kUuidLength = 36;
  const std::string suffix = std::string("-") + kIqTagBlockedMe;
  // Testing the exact length first keeps each id[i] in the loop within range.
  if (id.size() != kUuidLength + suffix.size() || !id.ends_with(suffix)) return false;
  for (std::size_t i = 0; i < kUuidLength; ++i) {
    const char c = id[i];
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

namespace {
// The `index`-th piece of `id` split at every `separator` ("" when there is none); `dropEmpty`
// leaves the empty pieces out of the count.
std::string pieceOf(std::string_view id, char separator, std::size_t index, bool dropEmpty) {
  std::vector<std::string> pieces = splitText(id, separator);
  // With '_' as separator, "x__k" splits into "x", "" and "k". Piece 1 is "k" when empty pieces
  // are dropped and "" when they are kept.
  if (dropEmpty) std::erase_if(pieces, [](const std::string& piece) { return piece.empty(); });
  return index < pieces.size() ? pieces[index] : std::string();
}
}  // namespace

std::string iqUserTagOf(std::string_view id) {
  // Must come before the split: for a blocked-me id, piece 1 would be the UUID's second group,
  // four hex digits, rather than the tag.
  if (isBlockedMeId(id)) return kIqTagBlockedMe;
  return pieceOf(id, '-', 1, false);
}

// Fits the ids of blockingIQ, built as head, action and user: "ab12-x-u7" gives "u7". An id with a
// single tag, such as "ab12-t", has no piece 2 and gives "".
std::string iqUserIdOf(std::string_view id) { return pieceOf(id, '-', 2, false); }

std::string iqGroupKeyOf(std::string_view id) { return pieceOf(id, '_', 1, true); }

XmlElement IQManager::getBlockedMeListIQ() const {
  // This id keeps the UUID's canonical upper-case form with its dashes.
  std::string id = platform::VendorIdentifier::makeUuid() + "-" + kIqTagBlockedMe;
  return iqWithQuery({"get", std::move(id)}, kNsUserActivities, {{"status", "block_user"}});
}

XmlElement IQManager::getRecentChatProfilesIQ() const {
  return iqWithQuery({"get", taggedId('-', kIqTagRecentChatProfile)}, kNsUserActivities,
                     {{"updated_at", currentDate()}, {"status", "get_recentchat_profile"}});
}

XmlElement IQManager::hideLastSeenIQ(std::string_view mode) const {
  return iqWithQuery({"set", taggedId('-', kIqTagHideLastSeen)}, kNsUserActivities,
                     {{"status", "hide_lastseen"}, {"mode", std::string(mode)}});
}

XmlElement IQManager::registerUpdateIQ() const {
  return iqWithQuery({"set", taggedId('-', kIqTagRegisterUpdate)}, kNsUserActivities,
                     {{"to_user", QorDefaults::myJid()}, {"status", "register_update"}});
}

XmlElement IQManager::webLogoutIQ(std::string_view socketId) const {
  // The head is the socket id, not a fresh one, so the id of a reply tells which web session it
  // concerns. Two requests for the same socket therefore share one id. For iqUserTagOf to find the
  // tag, the socket id must hold no dash.
  std::string id = std::string(socketId) + "-" + kIqTagWebUserLogout;
  return iqWithQuery({"set", std::move(id)}, kNsUserActivities,
                     {{"status", "user_logout"}, {"socket_id", std::string(socketId)}});
}

// ---- favourite messages ----

XmlElement IQManager::favouriteMessageIQ(std::string_view status, std::string_view messageId,
                                         std::string_view toUser) const {
  // Setting and updating differ in the status word alone, so both public builders come through
  // here. InboundMessageHandlers::favouriteSet tests for the same word "set_favourite_message" in
  // an inbound message.
  return iqWithQuery({"set", freshId(), std::nullopt, std::nullopt, true}, kNsUserFav,
                     {{"message_id", std::string(messageId)},
                      {"to_user", std::string(toUser)},
                      {"status", std::string(status)}});
}

XmlElement IQManager::setFavouriteMessageIQ(std::string_view messageId, std::string_view toUser) const {
  return favouriteMessageIQ("set_favourite_message", messageId, toUser);
}

XmlElement IQManager::updateFavouriteMessageIQ(std::string_view messageId, std::string_view toUser) const {
  return favouriteMessageIQ("update_favourite_message", messageId, toUser);
}

XmlElement IQManager::clearAllFavouriteMessagesIQ() const {
  return iqWithQuery({"set", freshId(), std::nullopt, std::nullopt, true}, kNsUserFav,
                     {{"status", "clearall_favourite_message"}});
}

// ---- groups ----

XmlElement IQManager::getParticipantsIQ(std::string_view groupJid) const {
  return iqWithQuery({"get", freshId(), std::string(groupJid)}, kNsMixGroupChat,
                     {{"status", "get_participants"}});
}

XmlElement IQManager::getGroupProfileIQ(std::string_view groupJid, std::string_view groupId) const {
  return iqWithQuery({"get", taggedId('_', kIqTagGetGroupProfile), std::string(groupJid),
                      QorDefaults::myJid(), true},
                     kNsMixGroupChat, {{"group_id", std::string(groupId)}, {"status", "get_group_profile"}});
}

XmlElement IQManager::getGroupsIQ() const {
  const std::string myJid = QorDefaults::myJid();
  std::string to = myJid;
  // The request goes to a group address made from the user's own id: "u7@host" gives
  // getGroupJid("u7"). A stored JID without '@' is used as it is.
  if (myJid.find('@') != std::string::npos) to = QorUtils::getGroupJid(jid_rules::beforeAt(myJid));
  return iqWithQuery({"get", taggedId('_', kIqTagGetGroups), std::move(to)}, kNsMixGroupChat,
                     {{"status", "get_group_id"}});
}

XmlElement IQManager::groupTypingStatusIQ(std::string_view groupJid, ChatState state) const {
  // States other than gone and composing get an empty tag. The id then ends in '_', as in "ab12_",
  // and iqGroupKeyOf returns "" for it because the empty piece is dropped. The status attribute
  // still names the exact state.
  const char* tag = state == ChatState::gone ? kIqTagGroupGone
                    : state == ChatState::composing ? kIqTagGroupTyping
                                                    : "";
  XmlElement query = makeQuery(kNsMixGroupChat, {{"status", std::string(chatStateName(state))}});
  // The no-store hint asks servers not to archive the stanza or keep it for later delivery, since
  // a typing state is worthless once it is old.
  query.addChild(XmlElement("no-store", kNsHints));
  XmlElement iq = makeIq({"set", taggedId('_', tag), std::string(groupJid), std::nullopt, true});
  iq.addChild(std::move(query));
  return iq;
}

XmlElement IQManager::createGroupIQ(std::string_view name, const std::vector<std::string>& participants,
                                    std::string_view image, std::string_view groupId) const {
  XmlElement vCard("vCard", kNsVCard);
  vCard.addChild(textElement("nickName", std::string(name)));
  vCard.addChild(textElement("image", std::string(image)));
  XmlElement profile("profile");
  profile.addChild(std::move(vCard));
  XmlElement query = makeQuery(kNsMixGroupChat, {{"status", "create_group"}, {"group_id", std::string(groupId)}});
  query.addChild(std::move(profile));
  query.addChild(listElement("participants", "participant", participants));
  // The address comes from groupToJidString(), which is given no group, so the new group is
  // identified only by group_id inside the query.
  XmlElement iq = makeIq({"set", taggedId('_', kIqTagCreateGroup), QorUtils::groupToJidString(), std::nullopt, true});
  iq.addChild(std::move(query));
  return iq;
}

XmlElement IQManager::addParticipantsIQ(std::string_view groupName, std::string_view groupJid,
                                        const std::vector<std::string>& participants) const {
  // Nodes of the XMPP MIX standard, each turned into one subscribe element. Removing an entry
  // would leave that subscription out of the request for the added participants.
  static constexpr const char* kNodes[] = {"urn:xmpp:mix:nodes:messages", "urn:xmpp:mix:nodes:presence",
                                           "urn:xmpp:mix:nodes:participants", "urn:xmpp:mix:nodes:subject",
                                           "urn:xmpp:mix:nodes:config"};
  XmlElement subscriptions("subscriptions");
  for (const char* node : kNodes) {
    XmlElement subscribe("subscribe");
    subscribe.setAttribute("node", node);
    subscriptions.addChild(std::move(subscribe));
  }
  XmlElement query = makeQuery(kNsMixGroupChat, {{"status", "add_participants"}});
  query.addChild(std::move(subscriptions));
  query.addChild(listElement("participants", "participant", participants));
  query.addChild(textElement("nick", std::string(groupName)));
  XmlElement iq = makeIq({"set", taggedId('_', kIqTagAddParticipant), std::string(groupJid)});
  iq.addChild(std::move(query));
  return iq;
}

XmlElement IQManager::removeParticipantIQ(std::string_view groupJid, std::string_view participant) const {
  return participantIq({"set", taggedId('_', kIqTagAdminRemoveParticipant), std::string(groupJid)},
                       "admin_remove_participant", participant);
}

XmlElement IQManager::updateGroupProfileIQ(const ProfileDetails& profile) const {
  XmlElement vCard("vCard", kNsVCard);
  vCard.addChild(textElement("thumbImage", profile.thumbImage));
  vCard.addChild(textElement("nickName", profile.nickName));
  vCard.addChild(textElement("image", profile.image));
  XmlElement profileElement("profile");
  profileElement.addChild(std::move(vCard));
  XmlElement query = makeQuery(kNsMixGroupChat, {{"status", "set_group_info"}});
  query.addChild(std::move(profileElement));
  // Without a JID in the profile the address is set to an empty string rather than left out.
  XmlElement iq = makeIq({"set", taggedId('_', kIqTagGroupProfileUpdate), profile.jid.value_or("")});
  iq.addChild(std::move(query));
  return iq;
}

XmlElement IQManager::makeAdminIQ(std::string_view groupJid, std::string_view participant) const {
  return participantIq({"set", taggedId('_', kIqTagMakeAdmin), std::string(groupJid)}, "make_admin",
                       participant);
}

XmlElement IQManager::deleteGroupIQ(std::string_view groupJid, std::string_view participant) const {
  return participantIq({"set", taggedId('_', kIqTagDeleteGroup), std::string(groupJid), std::nullopt, true},
                       "user_delete_group", participant);
}

XmlElement IQManager::exitGroupIQ(std::string_view groupJid, std::string_view participant,
                                  std::string_view status) const {
  // participantIq takes its status as a C string, and a string_view need not end in a null
  // character, so the same shape is built here from a copied string.
  XmlElement query = makeQuery(kNsMixGroupChat, {{"status", std::string(status)}});
  query.addChild(textElement("participant", std::string(participant)));
  XmlElement iq = makeIq({"set", taggedId('_', kIqTagAdminUserExitGroup), std::string(groupJid)});
  iq.addChild(std::move(query));
  return iq;
}

// Gives a stanza a new id but keeps everything from the first '-' or '_' on, which is where
// taggedId puts the tag. With head "cd34", "ab12-x-u7" becomes "cd34-x-u7", and "ab12", which has
// no separator, becomes "cd34".
void IQManager::setReplayId(XmlElement& stanza, std::string_view head) {
  const std::string id = stanza.attributeValue("id");
  const auto tag = id.find_first_of("-_");
  stanza.setAttribute("id", std::string(head) + (tag == std::string::npos ? std::string() : id.substr(tag)));
}

XmlElement IQManager::deleteForEveryoneIQ(std::string_view toJid, const std::vector<std::string>& messageIds,
                                          ChatType chatType) const {
  // A recall names one message: the first id of the list goes out and the others do not. An empty
  // list yields an empty id.
  const std::string firstId = messageIds.empty() ? std::string() : messageIds.front();
  std::string id = taggedId('-', kIqTagDeleteForEveryone);
  if (chatType == ChatType::groupChat) {
    return iqWithQuery({"set", std::move(id), std::string(toJid)}, kNsMixGroupChat,
                       {{"status", "recall"}, {"chat_type", "normal"}, {"msgid", firstId}});
  }
  // For chats other than groups the result is a message stanza, not an IQ, despite the method's
  // name. XMPP answers only IQs with a result, so a caller must not wait for one here.
  XmlElement message("message");
  message.setAttribute("id", std::move(id));
  message.setAttribute("to", std::string(toJid));
  message.setAttribute("type", "chat");
  XmlElement recall("recall", kNsReceipts);
  recall.setAttribute("id", firstId);
  recall.setAttribute("chat_type", "chat");
  message.addChild(std::move(recall));
  return message;
}

// ---- standard namespaces ----

XmlElement IQManager::getRosterIQ() const {
  // No tag is needed: InboundIqHandlers lists roster and vCard among the kinds known by child and
  // namespace. It lists last-seen and block-list results by tag, so those builders add one.
  XmlElement iq = makeIq({"get", freshId()});
  iq.addChild(XmlElement("query", kNsRoster));
  return iq;
}

XmlElement IQManager::getVCardIq(std::string_view jid) const {
  XmlElement iq = makeIq({"get", freshId(), std::string(jid)});
  iq.addChild(XmlElement("vCard", kNsVCard));
  return iq;
}

XmlElement IQManager::getLastSeenIQ(std::string_view jid) const {
  XmlElement iq = makeIq({"get", taggedId('-', kIqTagGetLastSeen), std::string(jid)});
  iq.addChild(XmlElement("query", kNsLast));
  return iq;
}

XmlElement IQManager::getBlockListIQ() const {
  XmlElement iq = makeIq({"get", taggedId('-', kIqTagBlockList)});
  iq.addChild(XmlElement("blocklist", kNsBlocking));
  return iq;
}

XmlElement IQManager::blockingIQ(std::string_view action, std::string_view jid) const {
  // A result to a block request may come back without a child, so the id carries what the handler
  // needs. With action "x" and JID "u7@host" it is "ab12-x-u7", from which iqUserTagOf reads the
  // action and iqUserIdOf the user.
  std::string id = freshId() + "-" + std::string(action) + "-" + jid_rules::beforeAt(jid);
  XmlElement item("item");
  item.setAttribute("jid", std::string(jid));
  // The action doubles as the element's name, so the tags passed by blockUserIQ and unblockUserIQ
  // must also be the element names of the blocking namespace.
  XmlElement payload{std::string(action), kNsBlocking};
  payload.addChild(std::move(item));
  XmlElement iq = makeIq({"set", std::move(id)});
  iq.addChild(std::move(payload));
  return iq;
}

XmlElement IQManager::blockUserIQ(std::string_view jid) const { return blockingIQ(kIqTagBlock, jid); }

XmlElement IQManager::unblockUserIQ(std::string_view jid) const { return blockingIQ(kIqTagUnblock, jid); }

XmlElement IQManager::updateProfileIQ(const QorProfile& profile) const {
  // Key and IV are looked up afresh for each field.
  const auto sealed = [](const char* field, const std::string& value) -> std::optional<std::string> {
    // When the cipher yields nothing, the field is logged and left out, so its plain text is not
    // sent in its place.
    auto out = encryptProfileString(QorDefaults::myXmppUsername(), value, QorDefaults::profileIV());
    if (!out) qorPrint(std::string("#xmpp IQManager@updateProfileIQ ") + field +
                       " left out: profile cipher unavailable");
    return out;
  };
  // An empty nickname falls back to the profile's name, and the one chosen is what gets
  // enciphered.
  const std::string nickName = profile.nickName.empty() ? profile.name : profile.nickName;
  // Enciphered in this order: nickName, email, mobileNumber.
  const auto nick = sealed("nickName", nickName);
  const auto email = sealed("email", profile.email);
  const auto mobile = sealed("mobileNumber", profile.mobileNumber);

  XmlElement vCard("vCard", kNsVCard);
  if (nick) vCard.addChild(textElement("nickName", *nick));
  // The image comes from the stored token, not from the profile passed in. Image, status and
  // thumbImage are present in each request and not enciphered here, whereas the three sealed
  // fields appear only when the cipher succeeded.
  vCard.addChild(textElement("image", QorDefaults::myImageToken()));
  if (mobile) vCard.addChild(textElement("mobileNumber", *mobile));
  vCard.addChild(textElement("status", profile.status));
  if (email) vCard.addChild(textElement("email", *email));
  vCard.addChild(textElement("thumbImage", profile.thumbImage));
  XmlElement iq = makeIq({"set", taggedId('-', kIqTagProfileUpdate), std::nullopt, std::nullopt, true});
  iq.addChild(std::move(vCard));
  return iq;
}

// ---- calls ----

XmlElement IQManager::callInitiateIQ(const GroupCallDetails& d, const std::vector<std::string>& users,
                                     const std::vector<std::string>& inviteUsers) const {
  const auto text = [](const std::optional<std::string>& v) { return v.value_or(""); };
  // Missing details become empty strings, so the request carries the same eleven attributes each
  // time. call_link is filled from roomLink.
  XmlElement query = makeQuery(kNsMediaCallActivities, {{"status", text(d.status)},
                                                        {"room_id", text(d.roomId)},
                                                        {"group_id", text(d.groupId)},
                                                        {"call_type", text(d.callType)},
                                                        {"call_mode", text(d.callMode)},
                                                        {"call_time", text(d.callTime)},
                                                        {"start_time", text(d.startTime)},
                                                        {"end_time", text(d.endTime)},
                                                        {"call_status", text(d.callStatus)},
                                                        {"call_from", text(d.callFrom)},
                                                        {"call_link", text(d.roomLink)}});
  // Both lists use "user" entries, so only the parent's name, "users" or "invite", tells them
  // apart. An empty list still produces its element.
  query.addChild(listElement("users", "user", users));
  query.addChild(listElement("invite", "user", inviteUsers));
  XmlElement iq = makeIq({"set", taggedId('-', kIqTagCallInitiate)});
  iq.addChild(std::move(query));
  return iq;
}

}  // namespace quorvane
