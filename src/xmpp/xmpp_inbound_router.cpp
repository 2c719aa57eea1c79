/*
 * Decides which handler gets an inbound XMPP message or IQ by walking ordered tables, whose rows
 * name a child element, its namespace and the senders accepted for it. The first row that matches
 * ends the walk, so a stanza from a refused sender is logged and reaches no later row. A carbon is
 * unwrapped first and its forwarded message is matched against a table of its own. An IQ that
 * matches no row is looked up by the tag in its id. The builders are copied under a mutex once per
 * stanza, so they can be replaced while another stanza is being handled.
 */
#include "xmpp/xmpp_inbound_router.h"

#include <cctype>
#include <initializer_list>
#include <span>

#include "core/jid_rules.h"
#include "database/commit_group.h"
#include "platform/debug_print.h"
#include "quorvane/qor_defaults.h"

namespace quorvane {

namespace {

using Trust = XmppInboundRouter::Trust;

// ---------------------------------------------------------------- the tables

// A further test on the child that marks a kind (attribute values, siblings); null = none.
using ChildTest = bool (*)(const XmlElement& stanza, const XmlElement& child);

// One decision about a message. The child and the test decide whether the row matches, and only
// then is the sender judged; a refused sender therefore ends the routing instead of trying the
// next row. Rows for the same child have to run from narrow to wide: "body" with hasMix stands
// before plain "body", which would otherwise take the group messages too.
struct MessageRow {
  const char* kind;   // for the log of a dropped message
  const char* child;  // the child element that marks the kind
  const char* ns;     // its namespace; null = any
  ChildTest test;
  Trust trust;
  bool needsBuilder;  // skipped while the message builder is unset
  // joinsCommitGroup compares this pointer, so giving a row another handler can also change
  // whether it runs inside the commit group.
  void (InboundMessageHandlers::*handle)(const InboundMessage&);
};

// One decision about an IQ. Unlike a message row it has no flag for the builder, so the handler is
// called with a null builder pointer when none is set. What the handler returns becomes the result
// of handleIq.
struct IqRow {
  const char* kind;
  const char* child;
  const char* ns;
  const char* type;  // the IQ's "type"; null = any
  Trust trust;
  bool (InboundIqHandlers::*handle)(const InboundIq&);
};

// Results by the tag in their id.
struct TagRow {
  // Compared whole with the tag or key cut from the id, not as a prefix.
  const char* tag;
  bool (InboundIqHandlers::*handle)(const InboundIq&);
};

// The comparison is exact and case-sensitive. A missing attribute is kept apart from an empty one
// and matches nothing.
bool typeIs(const XmlElement& child, std::initializer_list<std::string_view> types) {
  const auto type = child.attribute("type");
  if (!type) return false;
  for (auto t : types)
    if (*type == t) return true;
  return false;
}

// Looks at the stanza rather than the matched child, because "mix" is a sibling of "body".
bool hasMix(const XmlElement& m, const XmlElement&) { return m.child("mix") != nullptr; }
bool hasMixCore(const XmlElement& m, const XmlElement&) { return m.child("mix", kNsMixCore) != nullptr; }
bool clearsChat(const XmlElement&, const XmlElement& c) { return typeIs(c, {"clear_message"}); }
bool clearsCallLog(const XmlElement&, const XmlElement& c) { return typeIs(c, {"calllog"}); }
bool clearsOrDeletes(const XmlElement&, const XmlElement& c) { return typeIs(c, {"clear_all", "delete_message"}); }
bool setsFavourite(const XmlElement&, const XmlElement& c) {
  return typeIs(c, {"set_favourite_message", "update_favourite_message"});
}
bool removesFavourites(const XmlElement&, const XmlElement& c) { return typeIs(c, {"delete_favourite_message"}); }
bool archivesChat(const XmlElement&, const XmlElement& c) { return typeIs(c, {"update_archive_chat"}); }
bool isUserSettings(const XmlElement&, const XmlElement& c) { return typeIs(c, {"user_settings"}); }
// Without the attribute the row doesn't match, and the walk goes on to later rows.
bool namesUser(const XmlElement&, const XmlElement& c) { return c.hasAttribute("user"); }
bool isRegisterUpdate(const XmlElement&, const XmlElement& c) { return c.attribute("status") == "register_update"; }
// A removal is an event whose items hold a "retract"; the node of the items isn't looked at.
bool removesMember(const XmlElement&, const XmlElement& event) {
  const XmlElement* items = event.child("items");
  return items && items->child("retract");
}
bool deletesGroup(const XmlElement&, const XmlElement& c) { return typeIs(c, {"user_delete_group"}); }
// Told by the node of the items alone. An event that also holds a "retract" never gets this far,
// since the removesMember row comes first in kMessageRows.
bool addsUser(const XmlElement&, const XmlElement& event) {
  const XmlElement* items = event.child("items");
  return items && items->attribute("node") == kNsMixNodesParticipants;
}
// False when the event has no "info", so rows that share the "event" child can be tried one after
// another.
bool infoStatusIs(const XmlElement& event, std::string_view status) {
  const XmlElement* info = event.child("info");
  return info && info->attribute("status") == status;
}
bool updatesGroupInfo(const XmlElement&, const XmlElement& e) { return infoStatusIs(e, "group_profile_updated"); }
bool makesAdmin(const XmlElement&, const XmlElement& e) { return infoStatusIs(e, "new_admin_added"); }

using H = InboundMessageHandlers;
// A null namespace makes childOf search by name alone.
constexpr const char* kAny = nullptr;

// Messages that are not carbons, in the order of the decisions.
constexpr MessageRow kMessageRows[] = {
    {"composing", "composing", kAny, nullptr, Trust::anySender, false, &H::chatState},
    {"gone", "gone", kAny, nullptr, Trust::anySender, false, &H::chatState},
    {"group message not from a group", "body", kAny, hasMix, Trust::groupService, true, &H::groupMessage},
    {"chat message", "body", kAny, nullptr, Trust::anySender, true, &H::chatMessage},
    {"group message not from a group", "delay", kNsDelay, hasMixCore, Trust::groupService, true,
     &H::delayedGroupMessage},
    {"acknowledge", "acknowledge", kNsMessageReceipts, nullptr, Trust::server, true, &H::acknowledgement},
    {"delivered", "delivered", kNsMessageReceipts, nullptr, Trust::anySender, true, &H::receipt},
    {"seen", "seen", kNsMessageReceipts, nullptr, Trust::anySender, true, &H::receipt},
    {"userblocked", "userblocked", kNsMessageReceipts, nullptr, Trust::server, true, &H::userBlocked},
    // "clear_message" is read in the receipts namespace only, the other kinds in any namespace.
    {"messageclear", "messageclear", kNsMessageReceipts, clearsChat, Trust::server, true, &H::chatCleared},
    {"messageclear", "messageclear", kAny, clearsCallLog, Trust::server, false, &H::callLogCleared},
    {"messageclear", "messageclear", kAny, clearsOrDeletes, Trust::server, true, &H::messagesClearedOrDeleted},
    {"recall", "recall", kAny, nullptr, Trust::anySender, true, &H::recall},
    // Setting or updating a favourite is read in the receipts namespace, removing all in any.
    {"favourite", "favourite", kNsMessageReceipts, setsFavourite, Trust::server, true, &H::favouriteSet},
    {"favourite", "favourite", kAny, removesFavourites, Trust::server, true, &H::favouritesRemoved},
    {"mediacall", "mediacall", kAny, nullptr, Trust::anySender, true, &H::call},
    {"archive", "archive", kAny, archivesChat, Trust::server, false, &H::archiveChat},
    {"user_settings", "user_settings", kAny, isUserSettings, Trust::server, false, &H::archiveSettings},
    {"logout", "logout", kAny, nullptr, Trust::server, false, &H::logout},
    {"admin_block", "admin_block", kAny, nullptr, Trust::server, false, &H::adminBlock},
    {"user_deleted", "user_deleted", kNsUserActivities, namesUser, Trust::server, false, &H::userDeleted},
    {"register_update", "register_update", kNsRegisterUpdate, isRegisterUpdate, Trust::anySender, false,
     &H::registerUpdate},
    // Group events.
    {"group event not from a group", "event", kAny, removesMember, Trust::groupService, true, &H::memberRemoved},
    {"group event not from a group", "groupdelete", kAny, deletesGroup, Trust::groupService, true, &H::groupDeleted},
    {"group event not from a group", "event", kAny, addsUser, Trust::groupService, true, &H::userAdded},
    {"group event not from a group", "event", kAny, updatesGroupInfo, Trust::groupService, true,
     &H::groupInfoUpdated},
    {"group event not from a group", "event", kAny, makesAdmin, Trust::groupService, true, &H::adminMade},
};

// The message forwarded inside a carbon.
constexpr MessageRow kCarbonRows[] = {
    {"composing", "composing", kAny, nullptr, Trust::anySender, false, &H::chatState},
    {"gone", "gone", kAny, nullptr, Trust::anySender, false, &H::chatState},
    {"recall", "recall", kAny, nullptr, Trust::anySender, false, &H::carbonRecall},
    {"chat message", "archived", kNsMamTmp, nullptr, Trust::anySender, true, &H::carbonChatMessage},
    {"forwarded acknowledge", "acknowledge", kNsMessageReceipts, nullptr, Trust::server, true,
     &H::carbonAcknowledgement},
    {"delivered", "delivered", kNsMessageReceipts, nullptr, Trust::anySender, true, &H::carbonReceipt},
    {"seen", "seen", kNsMessageReceipts, nullptr, Trust::anySender, true, &H::carbonReceipt},
    {"mediacall", "mediacall", kAny, nullptr, Trust::anySender, true, &H::carbonCall},
    {"forwarded logout", "logout", kAny, nullptr, Trust::server, false, &H::carbonLogout},
};

using Q = InboundIqHandlers;

// IQs by child and namespace.
constexpr IqRow kIqRows[] = {
    {"vCard set", "vCard", kNsVCard, "set", Trust::userOrServer, &Q::vCard},
    {"vCard", "vCard", kNsVCard, nullptr, Trust::anySender, &Q::vCard},
    {"roster", "query", kNsRoster, nullptr, Trust::anySender, &Q::roster},
    {"user activities", "query", kNsUserActivities, nullptr, Trust::anySender, &Q::userActivities},
    {"favourites", "query", kNsUserFav, nullptr, Trust::anySender, &Q::userFavourite},
    {"blocking push", "unblock", kNsBlocking, nullptr, Trust::ownAccount, &Q::blockingPush},
    {"blocking push", "block", kNsBlocking, nullptr, Trust::ownAccount, &Q::blockingPush},
};

// Results about users, by the tag after "-".
constexpr TagRow kUserTagRows[] = {
    {kIqTagBlock, &Q::blocked},           {kIqTagUnblock, &Q::unblocked},
    {kIqTagProfileUpdate, &Q::profileUpdated}, {kIqTagBlockList, &Q::blockList},
    {kIqTagBlockedMe, &Q::blockedMeList}, {kIqTagHideLastSeen, &Q::lastSeenHidden},
    {kIqTagGetLastSeen, &Q::lastSeen},
};

// Group results, by the key after "_"; a participant list (by its query) comes between the two.
constexpr TagRow kGroupKeyRows[] = {
    {kIqTagGetGroupProfile, &Q::groupProfile},
    {kIqTagCreateGroup, &Q::groupConfirmation},
    {kIqTagAddParticipant, &Q::groupConfirmation},
    {kIqTagAdminRemoveParticipant, &Q::groupConfirmation},
    {kIqTagGroupProfileUpdate, &Q::groupConfirmation},
    {kIqTagMakeAdmin, &Q::groupConfirmation},
    {kIqTagAdminUserExitGroup, &Q::groupConfirmation},
    {kIqTagDeleteGroup, &Q::groupConfirmation},
    {kIqTagGetGroups, &Q::groupConfirmation},
};
// Kept apart from kGroupKeyRows because resultByIdTag tests for a participant list before these
// keys. A result with a typing key and a participant query is thus handled as a participant list.
constexpr TagRow kGroupStateKeyRows[] = {
    {kIqTagGroupTyping, &Q::groupConfirmation},
    {kIqTagGroupGone, &Q::groupConfirmation},
};

// The null test picks the overload, so a null namespace is never passed on to child().
const XmlElement* childOf(const XmlElement& stanza, const char* name, const char* ns) {
  return ns ? stanza.child(name, ns) : stanza.child(name);
}

std::string lowered(std::string text) {
  // The detour through unsigned char keeps bytes above 0x7F from reaching std::tolower as negative
  // values, for which it is undefined.
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  // Blank text has to leave here, since substr throws when it starts at npos. For "\tab " first is
  // 1 and the last kept index is 2, which leaves two characters, "ab".
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// The bare "from" of a stanza, lower-cased ("" when it has none).
std::string senderLowered(const XmlElement& stanza) { return lowered(jid_rules::beforeSlash(stanza.attributeValue("from"))); }

// Puts the stanza's own name in the log line, as messages and IQs share this function.
void dropped(std::string_view what, const XmlElement& stanza) {
  qorPrint(std::string(" #xmpp #") + stanza.name() + " dropped (" + std::string(what) + ") from : " +
           stanza.attributeValue("from"));
}

}  // namespace

// ---------------------------------------------------------------- trust

bool XmppInboundRouter::isFromOwnAccount(const XmlElement& stanza) {
  const auto from = stanza.attribute("from");
  // A stanza without a sender is taken as the user's own, as XMPP prescribes for a client.
  // Trust::server accepts it too, through isFromServer.
  if (!from || from->empty()) return true;
  const std::string mine = lowered(trimmed(QorDefaults::myJid()));
  // An unset JID must match nobody; without that test a "from" of "/x", cut to "", would pass as
  // the user.
  return !mine.empty() && senderLowered(stanza) == mine;
}

// The domain has to equal the whole bare sender, so other users of the same domain are refused.
bool XmppInboundRouter::isFromServer(const XmlElement& stanza) {
  if (isFromOwnAccount(stanza)) return true;
  const std::string domain = lowered(trimmed(QorDefaults::xmppDomain()));
  return !domain.empty() && senderLowered(stanza) == domain;
}

bool XmppInboundRouter::isFromGroupService(const XmlElement& stanza) {
  const std::string bare = senderLowered(stanza);
  const std::string domain = lowered(trimmed(QorDefaults::xmppDomain()));
  // An empty domain would leave "@mix." as the suffix, so no sender counts as a group until the
  // domain is set.
  if (domain.empty()) return false;
  const std::string suffix = "@mix." + domain;
  return bare.size() > suffix.size() && bare.compare(bare.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Both sides are cut at the slash and lower-cased, so resource and case don't matter. A stanza
// without a sender matches no address, not even an empty one.
bool XmppInboundRouter::isFromAddress(const XmlElement& stanza, std::string_view address) {
  const std::string bare = senderLowered(stanza);
  return !bare.empty() && bare == lowered(trimmed(jid_rules::beforeSlash(address)));
}

bool XmppInboundRouter::trusted(Trust rule, const XmlElement& stanza) {
  switch (rule) {
    case Trust::anySender: return true;
    case Trust::ownAccount: return isFromOwnAccount(stanza);
    case Trust::server: return isFromServer(stanza);
    case Trust::groupService: return isFromGroupService(stanza);
    // Defined by exclusion: whoever isn't the group service passes, a stanza without "from"
    // included.
    case Trust::userOrServer: return !isFromGroupService(stanza);
  }
  // Reached only for a value outside the cases above, which is refused. A new kind of trust needs
  // its own case, or its rows drop every stanza.
  return false;
}

// ---------------------------------------------------------------- set-up

XmppInboundRouter::XmppInboundRouter(XMPPConnectionManager& manager, std::shared_ptr<IQManager> iqManager,
                                     std::shared_ptr<XMPPMessageManager> messageManager)
    : messageHandlers_(manager),
      iqHandlers_(manager),
      iqManager_(iqManager ? std::move(iqManager) : std::make_shared<IQManager>()),
      messageManager_(messageManager ? std::move(messageManager) : std::make_shared<XMPPMessageManager>()) {}

// The router is built completely before the manager gets it, as stanzas may arrive from then on.
// Builders passed as null are replaced by default ones in the constructor.
std::shared_ptr<XmppInboundRouter> XmppInboundRouter::install(XMPPConnectionManager& manager,
                                                              std::shared_ptr<IQManager> iqManager,
                                                              std::shared_ptr<XMPPMessageManager> messageManager) {
  auto router = std::make_shared<XmppInboundRouter>(manager, std::move(iqManager), std::move(messageManager));
  manager.setInboundHandler(router);
  return router;
}

// Unlike the constructor this stores null as it is; group results and participant lists then go
// unhandled, while results about users still reach their handlers.
void XmppInboundRouter::setIqManager(std::shared_ptr<IQManager> iqManager) {
  std::lock_guard lock(mutex_);
  iqManager_ = std::move(iqManager);
}

// Null is kept here as well and switches off the rows with needsBuilder. A stanza already being
// handled goes on with the builder it started with.
void XmppInboundRouter::setMessageManager(std::shared_ptr<XMPPMessageManager> messageManager) {
  std::lock_guard lock(mutex_);
  messageManager_ = std::move(messageManager);
}

// Returns shared pointers rather than references: the copies keep the builders alive after the
// lock is released, and the lock isn't held while handlers run. Both are read under one lock, so
// the pair belongs to a single moment.
XmppInboundRouter::Builders XmppInboundRouter::builders() const {
  std::lock_guard lock(mutex_);
  return {iqManager_, messageManager_};
}

// ---------------------------------------------------------------- messages

namespace {

// Chat messages (one-to-one and group) and the reports on messages (the server's acknowledgement,
// a peer's delivered or seen receipt) join the thread's commit group: a burst of them shares one
// commit, and what must follow their rows (receipts, the host's events, the passes over earlier
// messages) waits for it. Any other stanza (the server's recall among them) is handled after the
// group has committed, as it was before the burst.
bool joinsCommitGroup(const MessageRow& row, const XmlElement& child) {
  // Only the type "recall" stays out of the group; an acknowledgement with no type at all joins
  // it.
  if (row.handle == &H::acknowledgement) return child.attributeValue("type") != "recall";
  // No handler of kCarbonRows is listed, so everything forwarded in a carbon takes the flushing
  // path. A new handler also flushes until it is added here.
  return row.handle == &H::chatMessage || row.handle == &H::groupMessage || row.handle == &H::delayedGroupMessage ||
         row.handle == &H::receipt;
}

// The first row of `rows` that matches `subject` decides.
void route(std::span<const MessageRow> rows, InboundMessageHandlers& handlers, const XmlElement& subject,
           const XmlElement& received, const XMPPMessageManager* messages, bool isSent) {
  // Read from the stanza as it arrived; for a carbon that is the outer message, not the forwarded
  // one.
  const bool isError = received.attributeValue("type") == "error";
  for (const MessageRow& row : rows) {
    // Skipping differs from refusing: the stanza stays open for later rows. Without a builder, a
    // message with both "body" and "logout" would pass the chat rows and be handled as a logout.
    if (row.needsBuilder && !messages) continue;
    const XmlElement* child = childOf(subject, row.child, row.ns);
    if (!child || (row.test && !row.test(subject, *child))) continue;
    // The sender is tested once child and test have matched, so the log names the kind that was
    // refused.
    if (!XmppInboundRouter::trusted(row.trust, subject)) return dropped(row.kind, subject);
    const InboundMessage inbound{subject, *child, received, messages, isError, isSent};
    if (joinsCommitGroup(row, *child)) {
      // The lambda captures inbound and the row by reference, so it may run only before route
      // returns.
      CommitGroup::join([&] { (handlers.*row.handle)(inbound); });
    } else {
      // The flush has to come before the handler, so that a recall or a clearing finds the
      // messages of the burst already committed.
      CommitGroup::flush();
      (handlers.*row.handle)(inbound);
    }
    // One stanza reaches one handler: a message with both "delivered" and "seen" is routed by the
    // "delivered" row only.
    return;
  }
}

}  // namespace

void XmppInboundRouter::routeReceivedMessage(const XmlElement& message) {
  // Holds shared ownership until the method returns, which keeps the raw pointer given to route
  // valid throughout.
  const Builders b = builders();
  const XmlElement* sent = message.child("sent", kNsCarbons);
  const XmlElement* received = message.child("received", kNsCarbons);
  // An ordinary message is its own subject, so it is passed both as the subject and as the stanza
  // received.
  if (!sent && !received) return route(kMessageRows, messageHandlers_, message, message, b.messages.get(), false);

  // The inner message: "received" wins over "sent" when both are there; the sent flag stays.
  static const XmlElement& kEmpty = *new XmlElement();  // never destroyed: read while exiting too
  // If neither carbon element forwards a message, this empty element is routed; it has no
  // children, matches no row and the message ends without a handler.
  const XmlElement* inner = &kEmpty;
  bool isSent = false;
  if (sent) {
    const XmlElement* forwarded = sent->child("forwarded", kNsForward);
    if (const XmlElement* m = forwarded ? forwarded->child("message") : nullptr) {
      inner = m;
      isSent = true;
    }
  }
  if (received) {
    const XmlElement* forwarded = received->child("forwarded", kNsForward);
    // A "received" that forwards nothing leaves the message found in "sent" in place.
    if (const XmlElement* m = forwarded ? forwarded->child("message") : nullptr) inner = m;
  }
  // The outer message goes along as the stanza received, so its type and its attributes stay
  // available next to the forwarded ones.
  route(kCarbonRows, messageHandlers_, *inner, message, b.messages.get(), isSent);
}

// ---------------------------------------------------------------- IQs

bool XmppInboundRouter::handleIq(const XmlElement& iq) {
  const Builders b = builders();
  const std::string type = iq.attributeValue("type");
  // The two vCard rows show why order counts. A vCard of type "result" fails the type of the first
  // row and matches the second, open to any sender. One of type "set" stops at the first row, and
  // if it comes from the group service it is dropped without reaching the second.
  for (const IqRow& row : kIqRows) {
    const XmlElement* child = childOf(iq, row.child, row.ns);
    if (!child || (row.type && type != row.type)) continue;
    // A refused IQ counts as unhandled and isn't looked up by its id either.
    if (!trusted(row.trust, iq)) {
      dropped(row.kind, iq);
      return false;
    }
    // The key stays empty here, as only the group results found by id carry one.
    return (iqHandlers_.*row.handle)(InboundIq{iq, child, b.iqs.get(), {}});
  }
  return resultByIdTag(iq, b.iqs.get());
}

bool XmppInboundRouter::resultByIdTag(const XmlElement& iq, const IQManager* iqs) {
  // Whatever isn't a "result" goes to the failure handler, so a "get" or "set" that matched no row
  // lands there along with the errors.
  if (iq.attributeValue("type") != "result") return iqHandlers_.failure(iq);
  const auto id = iq.attribute("id");
  if (!id) return false;
  // The tags about users are tried before the null test of the builder, so these results are
  // handled even while no builder is set.
  const std::string tag = iqUserTagOf(*id);
  for (const TagRow& row : kUserTagRows)
    if (tag == row.tag) return (iqHandlers_.*row.handle)(InboundIq{iq, nullptr, iqs, {}});
  // From here on the handlers can count on a builder.
  if (!iqs) return false;
  const std::string key = iqGroupKeyOf(*id);
  // The key is passed along because several keys share groupConfirmation, which gets it to tell
  // them apart.
  for (const TagRow& row : kGroupKeyRows)
    if (key == row.tag) return (iqHandlers_.*row.handle)(InboundIq{iq, nullptr, iqs, key});
  const XmlElement* query = iq.child("query", kNsMixGroupChat);
  // A participant list is known by its query, whatever the key. It is tested after kGroupKeyRows,
  // so a result with one of those keys goes to its own handler even if it holds such a query.
  if (query && query->attribute("type") == "get_participants")
    return iqHandlers_.participantList(InboundIq{iq, query, iqs, key});
  for (const TagRow& row : kGroupStateKeyRows)
    if (key == row.tag) return (iqHandlers_.*row.handle)(InboundIq{iq, nullptr, iqs, key});
  // A result with an unknown tag is reported as unhandled, without a log line.
  return false;
}

}  // namespace quorvane
