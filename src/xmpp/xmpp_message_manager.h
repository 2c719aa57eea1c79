// XMPPMessageManager: the shapes of the library's message stanzas. It builds the "chatcontent"
// element of outgoing chat messages and the delivered / seen receipts, and reads every inbound
// message kind the library understands: chat messages, carbon copies, server acknowledgements,
// clear / delete / block events, the call payload, the admin block and the group events.
//
// No state: every operation is a pure function of its arguments and of the settings myJid,
// xmppDomain and profileIV, read at each call. Safe from any queue. Readers never throw and never
// log: a required part that is missing gives nothing and the caller decides what to log.
#pragma once

#include <initializer_list>
#include <memory>
#include <string_view>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/group_records.h"
#include "quorvane/message_enums.h"
#include "quorvane/profile_details.h"
#include "xmpp/xml_element.h"

namespace quorvane {

// Namespaces of the message layer.
inline constexpr char kNsCarbons[] = "urn:xmpp:carbons:2";
inline constexpr char kNsForward[] = "urn:xmpp:forward:0";
inline constexpr char kNsMessageReceipts[] = "urn:xmpp:receipts";
inline constexpr char kNsDelay[] = "urn:xmpp:delay";
inline constexpr char kNsMixCore[] = "urn:xmpp:mix:core:0";
inline constexpr char kNsRegisterUpdate[] = "urn:xmpp:register_update";
inline constexpr char kNsChatContent[] = "urn:xmpp:content";
inline constexpr char kNsMamTmp[] = "urn:xmpp:mam:tmp";
inline constexpr char kNsMixNodesParticipants[] = "urn:xmpp:mix:nodes:participants";

// The call payload posted with "CallPayloadReceived" (the notification's object): a JSON object
// with the texts "call_status", "room_id", "call_type", "call_mode", "group_id" (each only when the
// stanza had it; "room_id" always), the lists "users" and "invite", and "Jid" (the sender).
using CallPayloadJson = nlohmann::json;
inline constexpr char kCallPayloadReceived[] = "CallPayloadReceived";

struct SingleChatMessage {
  std::string messageId;
  std::string from;  // the sender's bare JID
  std::string body;
  std::string time;
};

struct GroupChatMessage {
  std::string messageId;  // the sender's "submission-id", never the group service's id
  std::string from;       // the member's JID from "mix"/"jid"
  std::string groupJid;   // the group's bare JID
  std::string body;
  std::string time;
};

struct CarbonChatMessage {
  std::string messageId;
  std::string conversationJid;
  std::string authorJid;
  std::string body;
  std::string time;
  bool isGroup = false;
};

struct Acknowledgement {
  std::string messageId;
  std::string type;
  std::string sentTo;
};

struct UserBlockedEvent {
  std::string userId;
  bool isBlock = false;
};

struct ClearChatEvent {
  std::optional<std::string> chatJid;
  std::optional<std::string> favourite;
  std::optional<std::string> deleteType;
  std::optional<std::string> lastMessageId;
};

struct DeletedMessagesEvent {
  std::string messageIds;  // comma-separated, as received
  std::optional<ChatType> chatType;
};

struct GroupDeleteEvent {
  std::string groupId;  // the "group_id" text
  std::string from;     // the message's "from" text
};

struct UserAddedEvent {
  std::shared_ptr<ProfileDetails> participant;
  std::shared_ptr<ProfileDetails> publisher;
  std::shared_ptr<GroupParticipantDetail> member;
};

// The default time of a received message: QorUtils::getTimeInMillis() written as a whole number
// followed by ".0" (sixteen digits today).
std::string defaultMessageTime();

// The element at the end of a path of child names (any namespace); nothing when one is missing.
const XmlElement* elementAt(const XmlElement& from, std::initializer_list<std::string_view> names);

// A text split at every "," (no trimming; "" gives one empty entry).
std::vector<std::string> splitIdList(const std::string& text);

class XMPPMessageManager {
 public:
  // ---- builders ----
  // <chatcontent xmlns="urn:xmpp:content" message_type=… broadcast_id=… broadcast_msgid=…/>
  XmlElement chatContentElement(const std::string& messageType, const std::string& broadcastId,
                                const std::string& broadcastMessageId) const;
  // A "chat" message to `toJid` with a fresh id and one <delivered/> (type true) or <seen/>
  // (false) in "urn:xmpp:receipts" carrying the confirmed message's id. Nothing when `toJid` is
  // not a JID at the XMPP domain.
  std::optional<XmlElement> receiptMessage(const std::string& toJid, const std::string& messageId, bool type) const;
  // As receiptMessage, in "jabber:client", with "group_id" = the group JID's user part. Nothing when
  // either JID is invalid.
  std::optional<XmlElement> groupReceiptMessage(const std::string& toJid, const std::string& messageId,
                                                const std::string& groupId, bool type) const;

  // ---- chat messages ----
  std::optional<SingleChatMessage> parseSingleChatMessage(const XmlElement& message) const;
  std::optional<GroupChatMessage> parseGroupChatMessage(const XmlElement& message) const;
  // `message` is the message forwarded inside the carbon.
  std::optional<CarbonChatMessage> parseCarbonMessage(const XmlElement& message, bool isSent) const;

  // ---- events carried in messages ----
  std::optional<Acknowledgement> parseAcknowledgement(const XmlElement& acknowledge) const;
  UserBlockedEvent parseUserBlocked(const XmlElement& userBlocked) const;
  ClearChatEvent parseClearChat(const XmlElement& messageClear) const;
  std::optional<DeletedMessagesEvent> deletedMessageIds(const XmlElement& messageClear) const;
  std::optional<AdminBlock> adminBlock(const XmlElement* message) const;
  CallPayloadJson parseCallPayload(const XmlElement& mediaCall, const std::string& senderJid) const;

  // ---- group events (each takes the whole message) ----
  std::optional<GroupDeleteEvent> parseReceiveGroupDeleteMessage(const XmlElement& message) const;
  std::shared_ptr<ParticipantDetails> parseReceiveAdminRemoveMessage(const XmlElement& message) const;
  std::shared_ptr<ParticipantDetails> parseReceiveGroupUpdateInfoMessage(const XmlElement& message) const;
  std::shared_ptr<ParticipantDetails> parseReceivedMakeAdminMessage(const XmlElement& message) const;
  std::optional<UserAddedEvent> parseReceiveUseraddedMessage(const XmlElement& message) const;
  ProfileDetails participantProfile(const XmlElement& vCard, const std::string& jid, const std::string& nick) const;
  ProfileDetails publisherProfile(const XmlElement& vCard, const std::string& jid, const std::string& itemId) const;
};

}  // namespace quorvane
