// InboundMessageHandlers: what each kind of inbound message does once XmppInboundRouter's message
// table has picked its row and checked its sender. One handler per row; each reads the message
// through the message builder, then tells the manager's delegates (or posts
// "CallPayloadReceived"). Runs on "xmppBackgroundQueue", called by the router only.
#pragma once

#include <string>

#include "xmpp/xml_element.h"
#include "xmpp/xmpp_connection_manager.h"
#include "xmpp/xmpp_message_manager.h"

namespace quorvane {

// One message as a row's handler sees it.
struct InboundMessage {
  const XmlElement& message;          // the message the row matched (for a carbon: the forwarded one)
  const XmlElement& child;            // the child element that marks the kind
  const XmlElement& received;         // the stanza as received (for a carbon: the carbon itself)
  const XMPPMessageManager* messages; // the message builder; null while none is set
  bool isError = false;               // the received stanza's type is "error"
  bool isSent = false;                // a "sent" carbon
};

class InboundMessageHandlers {
 public:
  explicit InboundMessageHandlers(XMPPConnectionManager& manager) : manager_(manager) {}

  // ---- messages ----
  void chatState(const InboundMessage& m);
  void groupMessage(const InboundMessage& m);
  void delayedGroupMessage(const InboundMessage& m);
  void chatMessage(const InboundMessage& m);
  void acknowledgement(const InboundMessage& m);
  void receipt(const InboundMessage& m);
  void userBlocked(const InboundMessage& m);
  void chatCleared(const InboundMessage& m);
  void callLogCleared(const InboundMessage& m);
  void messagesClearedOrDeleted(const InboundMessage& m);
  void recall(const InboundMessage& m);
  void favouriteSet(const InboundMessage& m);
  void favouritesRemoved(const InboundMessage& m);
  void call(const InboundMessage& m);
  void archiveChat(const InboundMessage& m);
  void archiveSettings(const InboundMessage& m);
  void logout(const InboundMessage& m);
  void adminBlock(const InboundMessage& m);
  void userDeleted(const InboundMessage& m);
  void registerUpdate(const InboundMessage& m);

  // ---- group events ----
  void memberRemoved(const InboundMessage& m);
  void groupDeleted(const InboundMessage& m);
  void userAdded(const InboundMessage& m);
  void groupInfoUpdated(const InboundMessage& m);
  void adminMade(const InboundMessage& m);

  // ---- inside carbons ----
  void carbonRecall(const InboundMessage& m);
  void carbonChatMessage(const InboundMessage& m);
  void carbonAcknowledgement(const InboundMessage& m);
  void carbonReceipt(const InboundMessage& m);
  void carbonCall(const InboundMessage& m);
  void carbonLogout(const InboundMessage& m);

 private:
  void deliverGroupMessage(const InboundMessage& m, const char* failureLog);
  // A "delivered" or "seen" receipt; `skipOwn` ignores one sent by the user's own JID.
  void reportReceipt(const InboundMessage& m, bool skipOwn);
  void reportAcknowledgement(const InboundMessage& m, const std::string& fromJid);
  void postCallPayload(const InboundMessage& m, const std::string& sender);

  XMPPConnectionManager& manager_;
};

}  // namespace quorvane
