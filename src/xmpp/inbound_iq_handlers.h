// InboundIqHandlers: what each kind of inbound IQ does once XmppInboundRouter's IQ tables have
// picked its row (by child and namespace, or, for results, by the tag in the id) and checked its
// sender. Each handler completes the request waiting under the IQ's id (through
// XMPPConnectionManager::takeCallback) and tells its delegate, and answers whether the IQ is taken
// (false leaves it to the manager's default answer). Runs on "xmppBackgroundQueue", called by the
// router only.
#pragma once

#include <string>
#include <variant>

#include "xmpp/iq_manager.h"
#include "xmpp/xml_element.h"
#include "xmpp/xmpp_connection_manager.h"

namespace quorvane {

// One IQ as a row's handler sees it.
struct InboundIq {
  const XmlElement& iq;
  const XmlElement* child;  // the child element that marks the kind (null for a result by id tag)
  const IQManager* iqs;     // the IQ builder; null while none is set
  std::string key;          // group results: the key after "_" in the id
};

class InboundIqHandlers {
 public:
  explicit InboundIqHandlers(XMPPConnectionManager& manager) : manager_(manager) {}

  // ---- by child and namespace ----
  bool vCard(const InboundIq& q);
  bool roster(const InboundIq& q);
  bool userActivities(const InboundIq& q);
  bool userFavourite(const InboundIq& q);
  bool blockingPush(const InboundIq& q);

  // ---- results by the tag after "-" ----
  bool blocked(const InboundIq& q);
  bool unblocked(const InboundIq& q);
  bool profileUpdated(const InboundIq& q);
  bool blockList(const InboundIq& q);
  bool blockedMeList(const InboundIq& q);
  bool lastSeenHidden(const InboundIq& q);
  bool lastSeen(const InboundIq& q);

  // ---- group results by the key after "_" ----
  bool groupProfile(const InboundIq& q);
  bool groupConfirmation(const InboundIq& q);
  bool participantList(const InboundIq& q);

  // The failure path for a kind that needs a "result": completes a waiting request with the IQ
  // failure error. Answers whether the IQ is taken (a get or set is left to the manager's error
  // answer).
  bool failure(const XmlElement& iq);

 private:
  // The request a result of a kind that needs the IQ builder completes, taken from the waiting
  // ones; or the answer to give at once: false without the builder or an id, the failure path's
  // answer for an IQ that is not a "result", true when nobody waits.
  std::variant<IqCompletion, bool> waitingRequest(const InboundIq& q);
  bool usersListResult(const InboundIq& q, bool blockedMe);
  bool lastSeenResult(const InboundIq& q, bool hide);
  bool blockResult(const InboundIq& q, bool block);
  void sendEmptyResult(const XmlElement& iq);

  XMPPConnectionManager& manager_;
};

}  // namespace quorvane
