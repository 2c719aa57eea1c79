// XMPPInboundRouter: what the connection manager does with every inbound message and every inbound
// IQ that is not an error. It is the manager's XMPPInboundHandler and runs on
// "xmppBackgroundQueue", one stanza at a time in arrival order; completions and delegate calls are
// made synchronously there.
//
// Messages: carbons and ordinary messages are told apart by a fixed order of tests on their
// children (chat states, chat messages, acknowledgements, receipts, server events, call payloads,
// then group events) and handed to the manager's delegates or posted as "CallPayloadReceived".
//
// IQs: a ping, a vCard, a roster, the server's "jabber:iq:user_activities" and "jabber:iq:user_fav"
// answers, blocking pushes, then the id tags: after "-" for requests about users (second piece),
// after "_" for group requests. Each result completes the request stored under its id (through
// XMPPConnectionManager::takeCallback) and tells its delegate.
//
// Trust (stanzas reach the user's full JID from anyone on the network):
// - Server events ("logout", "messageclear", "archive", "user_settings", "admin_block",
//   "userblocked", "user_deleted", "favourite", "acknowledge") are taken only from the server:
//   no "from", the XMPP domain, or the user's own bare JID. "register_update" speaks only for its
//   sender, so any sender is taken.
// - Group messages and group events are taken only from a group's own address
//   ("<group>@mix.<domain>"); a "groupdelete" only when its "group_id" names that same group.
// - A peer's "recall" reaches the message delegate with the peer as the one who recalled and the
//   peer's chat, so that only the peer's own messages in that chat are deleted.
// - Blocking pushes are taken only as type "set" from the user's own account, and answered.
// - A vCard "get" changes nothing and is answered with an error by the manager.
// Anything else is dropped and logged (debug print).
//
// Result dictionaries ("data"): a profile is std::shared_ptr<ProfileDetails>, a list of profiles
// std::vector<std::shared_ptr<ProfileDetails>>, a group std::shared_ptr<GroupModel>, a JID list
// std::vector<std::string>, the last-seen value std::string, the archive setting bool.
//
// The IQ manager and the message manager come from the connection manager at each stanza; while
// one is not set, the handlers that need it do nothing.
#pragma once

#include <memory>
#include <string>

#include "xmpp/iq_manager.h"
#include "xmpp/xmpp_connection_manager.h"
#include "xmpp/xmpp_message_manager.h"

namespace quorvane {

class XMPPInboundRouter final : public XMPPInboundHandler {
 public:
  // The router of `manager`, which owns it once it is installed (setInboundHandler).
  explicit XMPPInboundRouter(XMPPConnectionManager& manager);

  // Makes a router for `manager` and installs it as its inbound handler.
  static std::shared_ptr<XMPPInboundRouter> install(XMPPConnectionManager& manager);

  // XMPPInboundHandler: true when the IQ was taken (completed, answered or consumed here).
  bool handleIQ(const XmlElement& iq) override;
  void handleMessage(const XmlElement& message) override { routeReceivedMessage(message); }

  // ---- messages ----
  void routeReceivedMessage(const XmlElement& message);
  void processReceivedMessages(const XmlElement& message);
  void processCarbonMessages(const XmlElement& message);
  void processGroupEventMessages(const XmlElement& message);
  void archiveChatEvent(const XmlElement& message);
  void archiveSettingsEvent(const XmlElement& message);

  // ---- IQs ----
  bool vCardIQResponse(const XmlElement& iq);
  bool rosterIQResponse(const XmlElement& iq);
  bool userActivitiesIQResponse(const XmlElement& iq);
  bool userFavouriteIQResponse(const XmlElement& iq);
  bool blockingIQResponse(const XmlElement& iq);
  bool genericIQResponse(const XmlElement& iq);
  bool groupEventIQResponse(const XmlElement& iq);

  // True when the stanza comes from the server for this account: no "from", the XMPP domain or the
  // user's own bare JID (compared without case).
  static bool isFromServer(const XmlElement& stanza);
  // True when the stanza has no "from" or comes from the user's own bare JID (any resource).
  static bool isFromOwnAccount(const XmlElement& stanza);
  // True when the stanza's bare "from" is a group address "<group>@mix.<domain>".
  static bool isFromGroupService(const XmlElement& stanza);

 private:
  // The failure path for a kind that needs a "result": completes a waiting request with the IQ
  // failure error. Answers whether the IQ is taken (a get or set is left to the manager's error
  // answer).
  bool failure(const XmlElement& iq);
  bool usersListResult(const XmlElement& iq, bool blockedMe);
  bool lastSeenResult(const XmlElement& iq, bool hide);
  bool blockResult(const XmlElement& iq, bool block);
  bool groupProfileResult(const XmlElement& iq);
  bool participantListResult(const XmlElement& iq);
  bool groupConfirmResult(const XmlElement& iq, const std::string& key);
  void sendEmptyResult(const XmlElement& iq);
  // A "composing" or "gone" child of `source` (a message or the message inside a carbon); true
  // when there is one (the message is then done).
  bool reportChatState(const XmlElement& source, bool isError);
  // A "delivered" or "seen" receipt of a peer; `skipOwn` ignores one sent by the user's own JID.
  bool reportReceipt(const XmlElement& source, bool skipOwn);
  void reportAcknowledgement(const XMPPMessageManager& messages, const XmlElement& acknowledge,
                             const std::string& fromJid);
  void postCallPayload(const XmlElement& mediaCall, const std::string& sender);

  XMPPConnectionManager& manager_;
};

}  // namespace quorvane
