// XmppInboundRouter: what the connection manager does with every inbound message and every inbound
// IQ that is not an error. It is the manager's XmppInboundHandler and runs on
// "xmppBackgroundQueue", one stanza at a time in arrival order; completions and delegate calls are
// made synchronously there.
//
// The router is a set of ordered tables, one row per stanza kind: {child name, namespace (or any),
// an optional further test on that child, trust rule, handler}. The first row whose child is there
// (and passes its test) decides: when the sender fails the row's trust rule the stanza is dropped
// and logged, else the row's handler runs. The order of the rows is the order of the decisions:
// - messages: chat states, chat messages (group, then one-to-one), delayed group messages,
//   acknowledgements, receipts, server events, recalls, favourites, call payloads, archive and
//   settings events, logout, admin block, deleted users, register updates, then group events;
// - carbons (the wrapper's sender was checked once by the manager: the own account only): the
//   forwarded message through their own table (chat states, recalls, chat messages, acknowledgements,
//   receipts, call payloads, logout);
// - IQs: vCards, rosters, the server's "jabber:iq:user_activities" and "jabber:iq:user_fav"
//   answers, blocking pushes; then results by the tag in their id: after "-" for requests about
//   users (second piece), after "_" for group requests. Pings never reach the router: the manager
//   answers them.
// Chat messages (one-to-one and group, delayed included) run as members of the thread's CommitGroup:
// a burst of them (XMPPConnectionManager) shares one commit, and what they hand to afterCommit
// waits for it. Before any other message stanza the group commits.
// Each result completes the request stored under its id (XMPPConnectionManager::takeCallback) and
// tells its delegate (InboundIqHandlers, InboundMessageHandlers).
//
// Trust rules (stanzas reach the user's full JID from anyone on the network):
// - anySender;
// - ownAccount: no "from" or the user's own bare JID (any resource): blocking pushes;
// - server: no "from", the XMPP domain or the own bare JID: the server events ("logout",
//   "messageclear", "archive", "user_settings", "admin_block", "userblocked", "user_deleted",
//   "favourite", "acknowledge") and a pushed vCard ("set"); "register_update" speaks only for its
//   sender, so any sender is taken;
// - groupService: a group's own address "<group>@mix.<domain>": group messages and group events (a
//   "groupdelete" only when its "group_id" names that same group);
// - a participant list (a result, found by its query) only as the answer to a participants request
//   this device sent, from the group service, from the very group asked
//   (XMPPConnectionManager::takeRequestAddressee); anything else is dropped and logged.
// A peer's "recall" reaches the message delegate with the peer as the one who recalled and the
// peer's chat, so that only the peer's own messages in that chat are deleted. A vCard "get" changes
// nothing and is answered with an error by the manager.
//
// Result dictionaries ("data"): a profile is std::shared_ptr<ProfileDetails>, a list of profiles
// std::vector<std::shared_ptr<ProfileDetails>>, a group std::shared_ptr<GroupModel>, a JID list
// std::vector<std::string>, the last-seen value std::string, the archive setting bool.
//
// The router owns the stateless builders (IQManager, XMPPMessageManager) it reads with; while one
// is unset, the rows that need it are skipped.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "xmpp/inbound_iq_handlers.h"
#include "xmpp/inbound_message_handlers.h"
#include "xmpp/iq_manager.h"
#include "xmpp/xmpp_connection_manager.h"
#include "xmpp/xmpp_message_manager.h"

namespace quorvane {

class XmppInboundRouter final : public XmppInboundHandler {
 public:
  // `userOrServer`: anyone but a group address (a user speaks for itself, the server for the account).
  enum class Trust { anySender, ownAccount, server, groupService, userOrServer };

  // The router of `manager` with its own builders (new ones when none are given).
  explicit XmppInboundRouter(XMPPConnectionManager& manager, std::shared_ptr<IQManager> iqManager = nullptr,
                             std::shared_ptr<XMPPMessageManager> messageManager = nullptr);

  // Makes a router for `manager` and installs it as its inbound handler (the manager owns it).
  static std::shared_ptr<XmppInboundRouter> install(XMPPConnectionManager& manager,
                                                    std::shared_ptr<IQManager> iqManager = nullptr,
                                                    std::shared_ptr<XMPPMessageManager> messageManager = nullptr);

  // The builders; null leaves the rows that need one out.
  void setIqManager(std::shared_ptr<IQManager> iqManager);
  void setMessageManager(std::shared_ptr<XMPPMessageManager> messageManager);

  // XmppInboundHandler: true when the IQ was taken (completed, answered or consumed here).
  bool handleIq(const XmlElement& iq) override;
  void handleMessage(const XmlElement& message) override { routeReceivedMessage(message); }

  void routeReceivedMessage(const XmlElement& message);

  // True when the stanza passes the trust rule.
  static bool trusted(Trust rule, const XmlElement& stanza);
  // True when the stanza comes from the server for this account: no "from", the XMPP domain or the
  // user's own bare JID (compared without case).
  static bool isFromServer(const XmlElement& stanza);
  // True when the stanza has no "from" or comes from the user's own bare JID (any resource).
  static bool isFromOwnAccount(const XmlElement& stanza);
  // True when the stanza's bare "from" is a group address "<group>@mix.<domain>".
  static bool isFromGroupService(const XmlElement& stanza);
  // True when the stanza's bare "from" is the bare form of `address` (compared without case).
  static bool isFromAddress(const XmlElement& stanza, std::string_view address);

 private:
  struct Builders {
    std::shared_ptr<IQManager> iqs;
    std::shared_ptr<XMPPMessageManager> messages;
  };
  Builders builders() const;
  // Results told apart by the tag in their id.
  bool resultByIdTag(const XmlElement& iq, const IQManager* iqs);

  InboundMessageHandlers messageHandlers_;
  InboundIqHandlers iqHandlers_;
  mutable std::mutex mutex_;  // guards the builders
  std::shared_ptr<IQManager> iqManager_;
  std::shared_ptr<XMPPMessageManager> messageManager_;
};

}  // namespace quorvane
