// Inbound IQs: pings, vCards, rosters, the server's own namespaces, blocking pushes, and the
// results told apart by the tag in their id (after "-" for users, after "_" for groups).
#include <functional>
#include <vector>

#include "platform/debug_print.h"
#include "quorvane/qor_constants.h"
#include "quorvane/qor_defaults.h"
#include "xmpp/xmpp_inbound_router.h"

namespace quorvane {

namespace {

using Profiles = std::vector<std::shared_ptr<ProfileDetails>>;

// Moves each record of the by-value list into a shared pointer of its own, in the same order,
// because the delegates and result dictionaries take lists of shared records. An empty list gives
// an empty one.
Profiles shared(std::vector<ProfileDetails> list) {
  Profiles out;
  out.reserve(list.size());
  for (auto& p : list) out.push_back(std::make_shared<ProfileDetails>(std::move(p)));
  return out;
}

// The pieces of `text` split at every `separator`; `dropEmpty` leaves out the empty ones.
std::vector<std::string> pieces(const std::string& text, char separator, bool dropEmpty) {
  // Each round cuts the text from start to the next separator. "a--b" gives "a", "" and "b", or
  // just "a" and "b" with dropEmpty, so that flag shifts the index of later pieces. Empty text
  // gives one empty piece, or none with dropEmpty.
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    const auto at = text.find(separator, start);
    std::string piece = text.substr(start, at == std::string::npos ? std::string::npos : at - start);
    if (!dropEmpty || !piece.empty()) out.push_back(std::move(piece));
    // The piece is stored before this test, so the text after the last separator is kept too.
    if (at == std::string::npos) return out;
    start = at + 1;
  }
}

std::string pieceAt(const std::vector<std::string>& list, std::size_t index) {
  // An index past the end gives "", so an id with too few pieces is read without a bounds check at
  // the callers.
  return index < list.size() ? list[index] : std::string();
}

// The tag of a request about users: the second "-"-separated piece of the id. The blocked-me id
// begins with a UUID that holds "-" itself, so it is recognised by its whole form.
std::string userTag(const std::string& id) {
  if (isBlockedMeId(id)) return kIqTagBlockedMe;
  // Empty pieces are kept, so positions stay fixed: "a-T-b" gives "T", while "a--T" gives "" and
  // not "T".
  return pieceAt(pieces(id, '-', false), 1);
}

// Calls the completion without testing it, so callers first check that takeCallback returned one.
void complete(const IQCompletion& completion, bool success, std::optional<QorError> error, ResultDict result) {
  completion(success, std::move(error), std::move(result));
}


}  // namespace

XMPPInboundRouter::XMPPInboundRouter(XMPPConnectionManager& manager) : manager_(manager) {}

// The manager and the caller get the same router object; setInboundHandler is what connects it to
// the inbound stanzas.
std::shared_ptr<XMPPInboundRouter> XMPPInboundRouter::install(XMPPConnectionManager& manager) {
  auto router = std::make_shared<XMPPInboundRouter>(manager);
  manager.setInboundHandler(router);
  return router;
}

// Shared exit for IQs that are not results. The manager is told first; then the return value says
// whether the IQ is dealt with. An "error", or an IQ without a type, gives true. A "get" or "set"
// gives false, since it is a request that still needs an answer.
bool XMPPInboundRouter::failure(const XmlElement& iq) {
  manager_.iqFailureResponse(iq);
  const std::string type = iq.attributeValue("type");
  return type != "get" && type != "set";
}

// Acknowledges a request by sending its "from" back as "to" and repeating its "id", by which the
// sender matches the answer. An attribute the request lacks is left out, so a push without "from"
// is answered without "to".
void XMPPInboundRouter::sendEmptyResult(const XmlElement& iq) {
  XmlElement result("iq");
  result.setAttribute("type", "result");
  if (auto from = iq.attribute("from")) result.setAttribute("to", *from);
  if (auto id = iq.attribute("id")) result.setAttribute("id", *id);
  manager_.sendElement(result, true);
}

// Chooses the handler by payload element and namespace, and the first match wins. Results that
// carry none of these payloads, such as empty confirmations, fall through to genericIQResponse,
// which goes by the id instead. The handlers called here may rely on their payload child being
// present. False means the IQ was not handled.
bool XMPPInboundRouter::handleIQ(const XmlElement& iq) {
  if (iq.child("vCard", kNsVCard)) return vCardIQResponse(iq);
  if (iq.child("query", kNsRoster)) return rosterIQResponse(iq);
  if (iq.child("query", kNsUserActivities)) return userActivitiesIQResponse(iq);
  if (iq.child("query", kNsUserFav)) return userFavouriteIQResponse(iq);
  if (iq.child("unblock", kNsBlocking) || iq.child("block", kNsBlocking)) return blockingIQResponse(iq);
  return genericIQResponse(iq);
}

// ---------------------------------------------------------------- users and chats

bool XMPPInboundRouter::vCardIQResponse(const XmlElement& iq) {
  const auto type = iq.attribute("type");
  // Asking for our vCard changes nothing; the manager answers the request with an error.
  if (type == "get") return false;
  // A pushed vCard comes from the server alone (no "from", the domain or the own account) and is
  // the user's own: a peer's "set" is answered with an error by the manager.
  if (type == "set" && !isFromServer(iq)) {
    qorPrint(" #xmpp #IQ vCard set dropped from : " + iq.attributeValue("from"));
    return false;
  }
  const auto iqManager = manager_.iqManager();
  const XmlElement* vCard = iq.child("vCard", kNsVCard);
  const auto id = iq.attribute("id");
  // For a push the profile is filed under the own account, since "from" may be missing or be just
  // the domain. For other types the sender names the profile's owner.
  const auto from = type == "set" ? std::optional(QorDefaults::myJid()) : iq.attribute("from");
  // These checks come before takeCallback, so an IQ turned away here leaves a waiting request
  // untouched.
  if (!iqManager || !id || !from || !type) return false;
  const auto bare = bareJidOf(*from);
  if (!bare) return false;
  auto profile = std::make_shared<ProfileDetails>(iqManager->parseVCard(*bare, *vCard));
  const std::string jid = profile->jid.value_or("");
  // Only a pushed vCard is acknowledged; a result must not be answered.
  if (*type == "set") sendEmptyResult(iq);
  if (auto completion = manager_.takeCallback(*id)) {
    // Only a "result" completes with the profile. Another type that still carries a vCard, such as
    // an error, completes as a failure without data. The profile delegate is called after the
    // completion in both cases.
    if (*type == "result")
      complete(completion, true, std::nullopt,
               ResultDict().setMessage(QorConstants::SuccessMessage::profileFetch).setData(profile));
    else
      complete(completion, false,
               QorError::data_not_available(QorConstants::SuccessMessage::profileNotAvailable,
                                            ErrorCode::DATA_NOT_AVAILABLE),
               ResultDict().setMessage(QorConstants::ErrorMessage::dataNotAvailable));
    if (auto d = manager_.profileDelegate()) d->userProfileFetched(jid, profile);
  } else if (auto d = manager_.profileDelegate()) {
    // No request waits for this id, so the vCard is reported as a changed profile and not as a
    // fetched one.
    d->userUpdatedTheirProfile(jid, profile);
  }
  return true;
}

// Turns a roster result into the friends list for the request that waits for it. The completion
// runs before usersProfilesFetched. When no request waits, the IQ still counts as handled, but it
// is neither parsed nor reported.
bool XMPPInboundRouter::rosterIQResponse(const XmlElement& iq) {
  const auto iqManager = manager_.iqManager();
  if (!iqManager) return false;
  if (iq.attributeValue("type") != "result") return failure(iq);
  const auto id = iq.attribute("id");
  if (!id) return false;
  auto completion = manager_.takeCallback(*id);
  if (!completion) return true;
  complete(completion, true, std::nullopt,
           ResultDict().setMessage(QorConstants::SuccessMessage::friendsListFetched).setData(shared(iqManager->parseRoster(iq))));
  if (auto d = manager_.profileDelegate()) d->usersProfilesFetched();
  return true;
}

// One namespace serves many requests, so the chain finds the kind from the query's "type", in one
// case from its "status", and at the end from the tag in the id. Simple kinds only prepare a
// dictionary and share the code at the end; list and last-seen kinds return through their own
// handlers, which also call the profile delegate.
bool XMPPInboundRouter::userActivitiesIQResponse(const XmlElement& iq) {
  const auto iqManager = manager_.iqManager();
  if (!iqManager) return false;
  if (iq.attributeValue("type") != "result") return failure(iq);
  // Not tested for null: handleIQ comes here only when this child exists.
  const XmlElement* query = iq.child("query", kNsUserActivities);
  const std::string type = query->attributeValue("type");
  // The dictionary of a kind that only completes; built once a request is known to wait for it.
  std::function<ResultDict()> result;
  // The lambdas below capture locals by reference. That holds because result is called at most
  // once, before this method returns; it must not be stored for later.
  if (type == "get_recentchat_profile")
    result = [&] {
      return ResultDict()
          .setData(shared(iqManager->parseRecentChatProfiles(iq)))
          .setMessage(QorConstants::SuccessMessage::latest_profile_updates_fetched);
    };
  else if (type == "clear_message")
    result = [&] { return ResultDict().setMessage(query->text()); };
  else if (type == "clear_all")
    result = [] { return ResultDict().setMessage(QorConstants::SuccessMessage::clearCallLog); };
  else if (type == "delete_message")
    result = [] { return ResultDict().setMessage(QorConstants::SuccessMessage::deleteMessage); };
  else if (query->attribute("status") == "register_update")
    result = [] { return ResultDict().setMessage(QorConstants::SuccessMessage::register_update_success); };
  else if (type == "all_archived_chats")
    result = [&] { return ResultDict().setData(archivedChats(iq)); };
  else if (type == "user_settings")
    result = [&] { return ResultDict().setData(archiveSetting(iq)); };
  else if (type == "block_user")
    return usersListResult(iq, true);
  else if (type == "hide_lastseen")
    return lastSeenResult(iq, true);
  else if (userTag(iq.attributeValue("id")) == kIqTagBlockedMe)
    return usersListResult(iq, true);
  else
    return false;
  // Only branches that set result reach this point, as the others have returned, so a new branch
  // must do one or the other. The parsing inside the lambdas is skipped when no request waits.
  const auto id = iq.attribute("id");
  if (!id) return false;
  if (auto completion = manager_.takeCallback(*id)) complete(completion, true, std::nullopt, result());
  return true;
}

// The confirmation text follows the "status" the server repeats in its answer. An unknown status
// returns false before the callback is taken, so the request stays as it was. No delegate is
// called here.
bool XMPPInboundRouter::userFavouriteIQResponse(const XmlElement& iq) {
  if (!manager_.iqManager()) return false;
  if (iq.attributeValue("type") != "result") return failure(iq);
  const std::string status = iq.child("query", kNsUserFav)->attributeValue("status");
  std::string text;
  if (status == "set_favourite_message")
    text = "Message marked as favourite successfully";
  else if (status == "update_favourite_message")
    text = "Message removed from favourites successfully";
  else if (status == "clearall_favourite_message")
    text = QorConstants::SuccessMessage::removeAllFavouriteSuccess;
  else
    return false;
  const auto id = iq.attribute("id");
  if (!id) return false;
  if (auto completion = manager_.takeCallback(*id)) complete(completion, true, std::nullopt, ResultDict().setMessage(text));
  return true;
}

bool XMPPInboundRouter::blockingIQResponse(const XmlElement& iq) {
  const bool unblock = iq.child("unblock") != nullptr;
  // When both elements are present in the blocking namespace, the stanza is read as an unblock and
  // the "block" list is not looked at.
  const XmlElement* list = iq.child(unblock ? "unblock" : "block", kNsBlocking);
  if (!list) return false;
  // A blocking push comes from the user's own account only (no "from" or the own bare JID).
  if (iq.attributeValue("type") != "set" || !isFromOwnAccount(iq)) {
    qorPrint(" #xmpp #IQ blocking push dropped from : " + iq.attributeValue("from"));
    return false;
  }
  // The push is acknowledged before its items are applied, and also when no profile delegate is
  // there to apply them.
  sendEmptyResult(iq);
  auto d = manager_.profileDelegate();
  for (const XmlElement* item : list->elements()) {
    const auto jid = item->attribute("jid");
    // An item without "jid" is skipped and the rest of the list still applies.
    if (!jid || !d) continue;
    unblock ? d->unblockedThisUser(*jid) : d->blockedThisUser(*jid);
  }
  return true;
}

// Sorts results by the tag in their id alone, since a confirmation may carry no payload to go by.
// Other types go to failure first, so the handlers called from here see results only. User tags
// are tried before group tags, because the two kinds of id are split at different separators.
bool XMPPInboundRouter::genericIQResponse(const XmlElement& iq) {
  if (iq.attributeValue("type") != "result") return failure(iq);
  const auto id = iq.attribute("id");
  if (!id) return false;
  const std::string tag = userTag(*id);
  if (tag == kIqTagBlock) return blockResult(iq, true);
  if (tag == kIqTagUnblock) return blockResult(iq, false);
  if (tag == kIqTagProfileUpdate) {
    if (!manager_.iqManager()) return false;
    // Without a waiting request the confirmation is still reported as handled, so that it goes no
    // further.
    if (auto completion = manager_.takeCallback(*id))
      complete(completion, true, std::nullopt, ResultDict().setMessage(QorConstants::SuccessMessage::profileUpdate));
    return true;
  }
  if (tag == kIqTagBlockList) return usersListResult(iq, false);
  if (tag == kIqTagBlockedMe) return usersListResult(iq, true);
  if (tag == kIqTagHideLastSeen) return lastSeenResult(iq, true);
  if (tag == kIqTagGetLastSeen) return lastSeenResult(iq, false);
  // No user tag matched, so the id is read again, this time split at "_".
  return groupEventIQResponse(iq);
}

// Serves both block lists and is reached either by query type or by id tag. The flag selects
// parser, message and delegate call together; these must stay in step, or one list would be
// reported as the other.
bool XMPPInboundRouter::usersListResult(const XmlElement& iq, bool blockedMe) {
  const auto iqManager = manager_.iqManager();
  if (!iqManager) return false;
  if (iq.attributeValue("type") != "result") return failure(iq);
  const auto id = iq.attribute("id");
  if (!id) return false;
  auto completion = manager_.takeCallback(*id);
  // An answer nobody waits for is consumed without being parsed, and the delegate does not hear of
  // it.
  if (!completion) return true;
  const auto list = blockedMe ? iqManager->parseBlockedMe(iq) : iqManager->parseBlockList(iq);
  complete(completion, true, std::nullopt,
           ResultDict()
               .setMessage(blockedMe ? QorConstants::SuccessMessage::blockedMeListFetched
                                     : QorConstants::SuccessMessage::blockedListFetched)
               .setData(list));
  if (auto d = manager_.profileDelegate())
    blockedMe ? d->usersBlockedMeListFetched(list) : d->usersIBlockedListFetched(list);
  return true;
}

// Handles both the answer to hiding the last seen time and the answer to asking for it. The
// delegate is told before the completion runs, the reverse of usersListResult.
bool XMPPInboundRouter::lastSeenResult(const XmlElement& iq, bool hide) {
  const auto iqManager = manager_.iqManager();
  if (!iqManager) return false;
  if (iq.attributeValue("type") != "result") return failure(iq);
  const auto id = iq.attribute("id");
  if (!id) return false;
  auto completion = manager_.takeCallback(*id);
  if (!completion) return true;
  ResultDict result;
  if (hide) {
    result.setMessage(QorConstants::SuccessMessage::hideLastSeen);
    if (auto d = manager_.profileDelegate()) d->hideUserLastSeen();
  } else {
    // When the answer holds no last seen value, the data is an empty string and the request still
    // succeeds.
    result.setMessage(QorConstants::SuccessMessage::getLastSeen).setData(iqManager->parseLastSeen(iq).value_or(""));
    if (auto d = manager_.profileDelegate()) d->getUserLastSeen();
  }
  complete(completion, true, std::nullopt, std::move(result));
  return true;
}

bool XMPPInboundRouter::blockResult(const XmlElement& iq, bool block) {
  const std::string id = iq.attributeValue("id");
  // The user concerned is read from the request's own id, where it is the third piece: "a-T-u5"
  // gives "u5". The piece ends at the next "-" or at the end of the id.
  const std::string userId = pieceAt(pieces(id, '-', false), 2);
  auto completion = manager_.takeCallback(id);
  if (!completion) return true;
  const auto jid = jidFromId(userId);
  if (!jid) {
    // The callback has been taken by now, so it must be completed here or the caller would never
    // get an answer. This failure carries a message but no QorError, so callers have to check the
    // success flag.
    complete(completion, false, std::nullopt, ResultDict().setMessage(QorConstants::ErrorMessage::invalidJid));
    return true;
  }
  // The delegate is told before the completion, so a caller that reads the contact's state in its
  // completion finds the delegate already informed.
  if (auto d = manager_.profileDelegate()) block ? d->blockedThisUser(*jid) : d->unblockedThisUser(*jid);
  complete(completion, true, std::nullopt,
           ResultDict().setMessage(block ? QorConstants::SuccessMessage::blockedUser : QorConstants::SuccessMessage::unblockedUser));
  return true;
}

// ---------------------------------------------------------------- groups

bool XMPPInboundRouter::groupEventIQResponse(const XmlElement& iq) {
  const auto id = iq.attribute("id");
  if (!id) return false;
  // The group handlers below use the IQ manager without testing it; this check is what they rely
  // on.
  if (!manager_.iqManager()) return false;
  // Empty pieces are dropped here, unlike in userTag: "a__T" and "a_T" both give "T", but a
  // leading "_" is not counted, so "_a_T" gives "T" as well.
  const std::string key = pieceAt(pieces(*id, '_', true), 1);
  if (key == kIqTagGetGroupProfile) return groupProfileResult(iq);
  for (const char* confirm : {kIqTagCreateGroup, kIqTagAddParticipant, kIqTagAdminRemoveParticipant,
                              kIqTagGroupProfileUpdate, kIqTagMakeAdmin, kIqTagAdminUserExitGroup, kIqTagDeleteGroup,
                              kIqTagGetGroups})
    if (key == confirm) return groupConfirmResult(iq, key);
  // A participant list is recognised by its payload and not by its id, after the tags above have
  // had their turn.
  const XmlElement* query = iq.child("query", kNsMixGroupChat);
  if (query && query->attribute("type") == "get_participants") return participantListResult(iq);
  if (key == kIqTagGroupTyping || key == kIqTagGroupGone) return groupConfirmResult(iq, key);
  return false;
}

// Needs both the group details and the vCard inside them. If either is missing it returns false
// before the callback is taken.
bool XMPPInboundRouter::groupProfileResult(const XmlElement& iq) {
  const auto from = iq.attribute("from");
  if (!from) return false;
  const XmlElement* details = elementAt(iq, {"query", "group", "groupdetails"});
  const XmlElement* vCard = details ? details->child("vCard") : nullptr;
  if (!vCard) return false;
  auto model = std::make_shared<GroupModel>(manager_.iqManager()->parseGroupModel(*from, *details, *vCard));
  auto completion = manager_.takeCallback(iq.attributeValue("id"));
  if (!completion) return true;
  // The group id decides the outcome: a model without one completes as "not available". The group
  // delegate is called either way, so it can receive an empty id.
  const std::string groupId = model->groupId.value_or("");
  if (!groupId.empty())
    complete(completion, true, std::nullopt,
             ResultDict().setMessage(QorConstants::SuccessMessage::groupProfileFetch).setData(model));
  else
    complete(completion, false,
             QorError::data_not_available(QorConstants::SuccessMessage::groupProfileNotAvailable,
                                          ErrorCode::DATA_NOT_AVAILABLE),
             ResultDict().setMessage(QorConstants::ErrorMessage::dataNotAvailable));
  if (auto d = manager_.groupDelegate()) d->didGroupUserProfileFetch(groupId, model);
  return true;
}

// Handles the confirmations that differ only in their text and delegate call. The delegate is told
// first and the completion follows; without a waiting request neither happens. The completion gets
// the text alone, so the created group's id and the fetched groups reach only the delegate.
bool XMPPInboundRouter::groupConfirmResult(const XmlElement& iq, const std::string& key) {
  if (iq.attributeValue("type") != "result") return failure(iq);
  auto completion = manager_.takeCallback(iq.attributeValue("id"));
  if (!completion) return true;
  auto d = manager_.groupDelegate();
  std::string text;
  if (key == kIqTagCreateGroup) {
    text = QorConstants::SuccessMessage::groupCreateSuccess;
    const XmlElement* query = iq.child("query");
    // The new group's id is passed in the parameter named message; it is empty when the answer has
    // no query or no "group_id".
    if (d) d->didGroupCreate(query ? query->attributeValue("group_id") : "");
  } else if (key == kIqTagAddParticipant) {
    text = QorConstants::SuccessMessage::addParticipantSuccess;
    if (d) d->didAddParticipantSuccessMessage(text);
  } else if (key == kIqTagAdminRemoveParticipant) {
    text = QorConstants::SuccessMessage::adminParticipantRemovedSuccess;
    if (d) d->didAdminRemoveParticipant(text);
  } else if (key == kIqTagGroupProfileUpdate) {
    text = QorConstants::SuccessMessage::groupInfoUpdatedSuccess;
    if (d) d->didGroupInfoProfileUpdated(text);
  } else if (key == kIqTagMakeAdmin) {
    text = QorConstants::SuccessMessage::adminUpdateSuccess;
    if (d) d->didMakeAdmin(text);
  } else if (key == kIqTagAdminUserExitGroup) {
    text = QorConstants::SuccessMessage::exitedFromGroupSuccess;
    if (d) d->didExitFromGroup(text);
  } else if (key == kIqTagDeleteGroup) {
    text = QorConstants::SuccessMessage::groupDeleteSucess;
    if (d) d->didDeleteFromGroup(text);
    // Deletion makes two calls: the first passes the text, the second names the group by the IQ's
    // "from", so that local data can be removed.
    if (d) d->didGroupDeleteLocally(iq.attributeValue("from"));
  } else if (key == kIqTagGetGroups) {
    text = QorConstants::SuccessMessage::getGroupsSuccess;
    // The group list is parsed only when a delegate is there to receive it.
    if (d) d->didGetGroups(shared(manager_.iqManager()->parseGroups(iq)), text);
  } else if (key == kIqTagGroupTyping) {
    text = QorConstants::SuccessMessage::typingStatusSuccess;
  } else {
    // The last branch stands for kIqTagGroupGone, the one remaining key the caller passes. A key
    // added to the caller's list without its own branch would end here with the wrong text.
    text = QorConstants::SuccessMessage::typingGoneStatusSuccess;
  }
  complete(completion, true, std::nullopt, ResultDict().setMessage(text));
  return true;
}

// Passes a group's profile and members to the group delegate. Unlike the other list handlers, it
// does so even when no request waits for the id, and before the completion, which gets an empty
// dictionary.
bool XMPPInboundRouter::participantListResult(const XmlElement& iq) {
  if (iq.attributeValue("type") != "result") return failure(iq);
  const auto from = iq.attribute("from");
  const auto id = iq.attribute("id");
  if (!from || !id) return false;
  const XmlElement* vCard = elementAt(iq, {"query", "groupinfo", "vCard"});
  const XmlElement* participants = elementAt(iq, {"query", "participants"});
  // Both parts are required, because the delegate receives members and group together; an answer
  // with just one is reported as not handled.
  if (!vCard || !participants) return false;
  const auto iqManager = manager_.iqManager();
  auto model = std::make_shared<GroupModel>(iqManager->parseGroupProfileModel(*from, *vCard, *id));
  auto list = shared(iqManager->parseParticipants(*participants));
  if (auto d = manager_.groupDelegate()) d->didGetParticipant(list, model);
  if (auto completion = manager_.takeCallback(*id)) complete(completion, true, std::nullopt, ResultDict());
  return true;
}

// ---------------------------------------------------------------- group events

void XMPPInboundRouter::processGroupEventMessages(const XmlElement& message) {
  const auto messages = manager_.messageManager();
  if (!messages) return;
  const XmlElement* items = elementAt(message, {"event", "items"});
  const XmlElement* info = elementAt(message, {"event", "info"});
  const XmlElement* groupDelete = message.child("groupdelete");
  const bool isRemove = items && items->child("retract");
  const bool isDelete = groupDelete && groupDelete->attribute("type") == "user_delete_group";
  // A retract on the participants node sets both isRemove and isAdded. The chain below therefore
  // tests isRemove first; in the other order a removal would be taken for an addition.
  const bool isAdded = items && items->attribute("node") == kNsMixNodesParticipants;
  const std::string infoStatus = info ? info->attributeValue("status") : "";
  const bool isInfo = infoStatus == "group_profile_updated" || infoStatus == "new_admin_added";
  // Messages that are no group event leave before the sender check, so they do not fill the log
  // with drop lines.
  if (!isRemove && !isDelete && !isAdded && !isInfo) return;
  // One check covers all four kinds, and it runs before anything is parsed or reported.
  if (!isFromGroupService(message)) {
    qorPrint(" #xmpp #group event dropped: not from a group : " + message.attributeValue("from"));
    return;
  }
  auto d = manager_.groupDelegate();
  if (isRemove) {
    if (auto removed = messages->parseReceiveAdminRemoveMessage(message))
      if (d) d->didAdminRemoveParticipantReceiveMessage(removed);
  } else if (isDelete) {
    const auto event = messages->parseReceiveGroupDeleteMessage(message);
    if (!event) return;
    // The group may delete only itself: "group_id" is its user part or its bare address.
    const std::string bare = message.attributeValue("from").substr(0, message.attributeValue("from").find('/'));
    // For a sender g1 on host h with a resource, bare is g1 with its host and user is "g1". Either
    // form passes the test below, while "g2" is dropped. Without "/" or "@" the cut keeps the
    // whole text.
    const std::string user = bare.substr(0, bare.find('@'));
    if (event->groupId != user && event->groupId != bare) {
      qorPrint(" #xmpp #group delete dropped: names another group : " + event->groupId);
      return;
    }
    if (d) d->didReceiveGroupDeleteMessage(event->groupId, event->from);
  } else if (isAdded) {
    const auto event = messages->parseReceiveUseraddedMessage(message);
    const XmlElement* item = items->child("item");
    if (!event || !item) return;
    // Only the value "y" marks the member as added while the group was being created; a missing
    // attribute counts as no. The false in the call below is isFromPush, as this event came over
    // the stream.
    const bool groupCreated = item->attribute("group_create") == "y";
    if (d) d->didReceiveUseraddedMessage(event->participant, event->publisher, event->member, false, groupCreated);
  } else if (infoStatus == "group_profile_updated") {
    if (auto details = messages->parseReceiveGroupUpdateInfoMessage(message))
      if (d) d->didGroupInfoUpdatedMessage(details);
  } else {
    // Only "new_admin_added" is left here, because isInfo admits just two status values. A third
    // value admitted there would need its own branch.
    if (auto details = messages->parseReceivedMakeAdminMessage(message))
      if (d) d->didMakeAdminMessage(details);
  }
}

}  // namespace quorvane
