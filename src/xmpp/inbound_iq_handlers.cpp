/*
 * Handles incoming IQ stanzas, one method for each kind. The usual path is to check the stanza's
 * type, take the completion that waits under its id, parse the content with the IQ manager, then
 * complete the request and tell the profile or group delegate. The returned bool says whether the
 * stanza was dealt with: after false, a request is answered with an error by the manager. A method
 * that returns false before it takes the completion leaves that request waiting.
 */
#include "xmpp/inbound_iq_handlers.h"

#include <functional>
#include <memory>
#include <variant>
#include <vector>

#include "core/jid_rules.h"
#include "platform/debug_print.h"
#include "quorvane/qor_constants.h"
#include "quorvane/qor_defaults.h"
#include "xmpp/xmpp_inbound_router.h"
#include "xmpp/xmpp_message_manager.h"

namespace quorvane {

namespace {

using Profiles = std::vector<std::shared_ptr<ProfileDetails>>;

// Moves each profile into a shared pointer of its own, in the same order, the form that result
// dictionaries and delegates are given.
Profiles shared(std::vector<ProfileDetails> list) {
  Profiles out;
  out.reserve(list.size());
  for (auto& p : list) out.push_back(std::make_shared<ProfileDetails>(std::move(p)));
  return out;
}

// Does nothing for an empty completion, so the error and result may be passed without a test.
void complete(const IqCompletion& completion, bool success, std::optional<QorError> error, ResultDict result) {
  if (completion) completion(success, std::move(error), std::move(result));
}
}  // namespace

// Reports the stanza to the manager as a failure, then answers by its type. A "get" or "set" gives
// false, as the sender still has to get a reply; anything else, such as "error", gives true,
// because XMPP forbids answering it.
bool InboundIqHandlers::failure(const XmlElement& iq) {
  manager_.iqFailureResponse(iq);
  const std::string type = iq.attributeValue("type");
  return type != "get" && type != "set";
}

void InboundIqHandlers::sendEmptyResult(const XmlElement& iq) {
  XmlElement result("iq");
  result.setAttribute("type", "result");
  // The reply goes back to the sender under the same id, by which the sender matches it. Without a
  // "from" no "to" is set, which addresses the user's own account on the server.
  if (auto from = iq.attribute("from")) result.setAttribute("to", *from);
  if (auto id = iq.attribute("id")) result.setAttribute("id", *id);
  manager_.sendElement(result, true);
}

// The common start of the handlers that serve a waiting request. It gives either the completion,
// with which the caller goes on, or a bool that the caller must return at once. A completion also
// means that q.iqs is set, so callers use it without a further test.
std::variant<IqCompletion, bool> InboundIqHandlers::waitingRequest(const InboundIq& q) {
  if (!q.iqs) return false;
  if (q.iq.attributeValue("type") != "result") return failure(q.iq);
  const auto id = q.iq.attribute("id");
  if (!id) return false;
  IqCompletion completion = manager_.takeCallback(*id);
  // A result that nobody waits for counts as dealt with: it is not parsed and no delegate hears of
  // it.
  if (!completion) return true;
  return completion;
}

// ---------------------------------------------------------------- users and chats

bool InboundIqHandlers::vCard(const InboundIq& q) {
  const XmlElement& iq = q.iq;
  const auto type = iq.attribute("type");
  // Asking for our vCard changes nothing; the manager answers the request with an error.
  if (type == "get") return false;
  // A pushed vCard ("set") from the server is the user's own; one from another user is that user's
  // new card, which the server relays from its owner: it speaks only for its sender.
  const auto iqManager = q.iqs;
  const XmlElement* vCard = iq.child("vCard", kNsVCard);
  const auto id = iq.attribute("id");
  const bool ownPush = type == "set" && XmppInboundRouter::isFromServer(iq);
  // The server sends the user's own card, so its address says nothing about the owner; the card is
  // filed under the user's own JID instead.
  const auto from = ownPush ? std::optional(QorDefaults::myJid()) : iq.attribute("from");
  if (!iqManager || !id || !from || !type) return false;
  // A card belongs to the user and not to one device, so the resource is cut off.
  const auto bare = jid_rules::bareJid(*from);
  if (!bare) return false;
  auto profile = std::make_shared<ProfileDetails>(iqManager->parseVCard(*bare, *vCard));
  const std::string jid = profile->jid.value_or("");
  // Only a "set" is a request and needs a reply; a "result" must not get one. It is sent after the
  // checks above, so a refused push gets no success from here.
  if (*type == "set") sendEmptyResult(iq);
  // With a request waiting, the stanza is its answer and the delegate gets userProfileFetched;
  // without one it is news of a changed card and the delegate gets userUpdatedTheirProfile.
  if (auto completion = manager_.takeCallback(*id)) {
    if (*type == "result")
      complete(completion, true, std::nullopt,
               ResultDict().setMessage(QorConstants::SuccessMessage::profileFetch).setData(profile));
    else
      complete(completion, false,
               QorError::data_not_available(QorConstants::SuccessMessage::profileNotAvailable,
                                            ErrorCode::DATA_NOT_AVAILABLE),
               ResultDict().setMessage(QorConstants::ErrorMessage::dataNotAvailable));
    // Called for both outcomes above, after the completion has run.
    if (auto d = manager_.profileDelegate()) d->userProfileFetched(jid, profile);
  } else if (auto d = manager_.profileDelegate()) {
    d->userUpdatedTheirProfile(jid, profile);
  }
  return true;
}

bool InboundIqHandlers::roster(const InboundIq& q) {
  const XmlElement& iq = q.iq;
  const IQManager* iqManager = q.iqs;
  auto waiting = waitingRequest(q);
  if (const bool* answer = std::get_if<bool>(&waiting)) return *answer;
  const IqCompletion& completion = std::get<IqCompletion>(waiting);
  // The completion gets the parsed list; the delegate call after it carries no data and only says
  // that the profiles were fetched.
  complete(completion, true, std::nullopt,
           ResultDict().setMessage(QorConstants::SuccessMessage::friendsListFetched).setData(shared(iqManager->parseRoster(iq))));
  if (auto d = manager_.profileDelegate()) d->usersProfilesFetched();
  return true;
}

bool InboundIqHandlers::userActivities(const InboundIq& q) {
  const XmlElement& iq = q.iq;
  const auto iqManager = q.iqs;
  if (!iqManager) return false;
  // From here on the stanza is a "result", so the branches below need not look at errors.
  if (iq.attributeValue("type") != "result") return failure(iq);
  const XmlElement* query = iq.child("query", kNsUserActivities);
  const std::string type = query->attributeValue("type");
  // The dictionary of a kind that only completes; built once a request is known to wait for it.
  std::function<ResultDict()> result;
  // The first match wins, in the order type, status, tag of the stanza's id. The status stands in
  // the middle: a query with the type "user_settings" and the status "register_update" completes
  // as a register update. The kinds that also inform the profile delegate return through
  // usersListResult or lastSeenResult, which take the completion themselves, and an unknown kind
  // gives false.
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
    return usersListResult(q, true);
  else if (type == "hide_lastseen")
    return lastSeenResult(q, true);
  else if (iqUserTagOf(iq.attributeValue("id")) == kIqTagBlockedMe)
    return usersListResult(q, true);
  else
    return false;
  const auto id = iq.attribute("id");
  if (!id) return false;
  // The result functions refer to iq and query by reference, so they must run before this method
  // returns and must not be stored.
  if (auto completion = manager_.takeCallback(*id)) complete(completion, true, std::nullopt, result());
  return true;
}

bool InboundIqHandlers::userFavourite(const InboundIq& q) {
  const XmlElement& iq = q.iq;
  if (!q.iqs) return false;
  if (iq.attributeValue("type") != "result") return failure(iq);
  // The status only selects the message. An unknown one returns before the completion is taken, so
  // that request is not reported as a success.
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

bool InboundIqHandlers::blockingPush(const InboundIq& q) {
  const XmlElement& iq = q.iq;
  // Every child not named "unblock" is treated as a block.
  const bool unblock = q.child->name() == "unblock";
  const XmlElement* list = q.child;
  // Only a "set" is a push; the manager answers anything else with an error.
  if (iq.attributeValue("type") != "set") {
    qorPrint(" #xmpp #IQ blocking push dropped (not a set) from : " + iq.attributeValue("from"));
    return false;
  }
  // The push is acknowledged before its items are read, so the server gets its reply even when
  // there is no delegate or an item has no jid.
  sendEmptyResult(iq);
  auto d = manager_.profileDelegate();
  for (const XmlElement* item : list->elements()) {
    const auto jid = item->attribute("jid");
    // An item without a jid is skipped and the ones after it still count.
    if (!jid || !d) continue;
    unblock ? d->unblockedThisUser(*jid) : d->blockedThisUser(*jid);
  }
  return true;
}

// Serves both block lists. With blockedMe true it is the users who blocked this user, otherwise
// the users this user blocked; the flag selects the parser, the message and the delegate call
// together, so the three must change together.
bool InboundIqHandlers::usersListResult(const InboundIq& q, bool blockedMe) {
  const XmlElement& iq = q.iq;
  const IQManager* iqManager = q.iqs;
  auto waiting = waitingRequest(q);
  if (const bool* answer = std::get_if<bool>(&waiting)) return *answer;
  const IqCompletion& completion = std::get<IqCompletion>(waiting);
  // Parsed once, so the completion and the delegate get the same list.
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

// Serves the confirmation that the last seen time is hidden (hide) and the answer to a query for
// it. Here the delegate is told before the completion runs, the reverse of usersListResult.
bool InboundIqHandlers::lastSeenResult(const InboundIq& q, bool hide) {
  const XmlElement& iq = q.iq;
  const IQManager* iqManager = q.iqs;
  auto waiting = waitingRequest(q);
  if (const bool* answer = std::get_if<bool>(&waiting)) return *answer;
  const IqCompletion& completion = std::get<IqCompletion>(waiting);
  ResultDict result;
  if (hide) {
    result.setMessage(QorConstants::SuccessMessage::hideLastSeen);
    if (auto d = manager_.profileDelegate()) d->hideUserLastSeen();
  } else {
    // An answer without a readable value still succeeds, with "" as its data.
    result.setMessage(QorConstants::SuccessMessage::getLastSeen).setData(iqManager->parseLastSeen(iq).value_or(""));
    if (auto d = manager_.profileDelegate()) d->getUserLastSeen();
  }
  complete(completion, true, std::nullopt, std::move(result));
  return true;
}

bool InboundIqHandlers::blockResult(const InboundIq& q, bool block) {
  const XmlElement& iq = q.iq;
  const std::string id = iq.attributeValue("id");
  // The user concerned is read from the stanza's id, where the request put it, so the answer need
  // not name anyone.
  const std::string userId = iqUserIdOf(id);
  auto completion = manager_.takeCallback(id);
  if (!completion) return true;
  const auto jid = jid_rules::jidOf(userId);
  // An id that yields no valid JID fails the request with a message but no error object, and the
  // delegate is not told, since there is no user to name.
  if (!jid) {
    complete(completion, false, std::nullopt, ResultDict().setMessage(QorConstants::ErrorMessage::invalidJid));
    return true;
  }
  // Runs before the completion, so a caller that reacts to the completion finds the delegate
  // already informed.
  if (auto d = manager_.profileDelegate()) block ? d->blockedThisUser(*jid) : d->unblockedThisUser(*jid);
  complete(completion, true, std::nullopt,
           ResultDict().setMessage(block ? QorConstants::SuccessMessage::blockedUser : QorConstants::SuccessMessage::unblockedUser));
  return true;
}

// ---------------------------------------------------------------- groups


bool InboundIqHandlers::groupProfile(const InboundIq& q) {
  const XmlElement& iq = q.iq;
  const auto from = iq.attribute("from");
  if (!from) return false;
  // The group's details and, inside them, its vCard are both needed. When one is missing the
  // method returns before the completion is taken.
  const XmlElement* details = elementAt(iq, {"query", "group", "groupdetails"});
  const XmlElement* vCard = details ? details->child("vCard") : nullptr;
  if (!vCard) return false;
  auto model = std::make_shared<GroupModel>(q.iqs->parseGroupModel(*from, *details, *vCard));
  auto completion = manager_.takeCallback(iq.attributeValue("id"));
  // Without a waiting request the parsed group is dropped, and the delegate is not told either.
  if (!completion) return true;
  // The group id decides the outcome: a model without one fails the request as data not available,
  // although the stanza had the expected form.
  const std::string groupId = model->groupId.value_or("");
  if (!groupId.empty())
    complete(completion, true, std::nullopt,
             ResultDict().setMessage(QorConstants::SuccessMessage::groupProfileFetch).setData(model));
  else
    complete(completion, false,
             QorError::data_not_available(QorConstants::SuccessMessage::groupProfileNotAvailable,
                                          ErrorCode::DATA_NOT_AVAILABLE),
             ResultDict().setMessage(QorConstants::ErrorMessage::dataNotAvailable));
  // Reached after success and failure alike, so a delegate can be given an empty group id here.
  if (auto d = manager_.groupDelegate()) d->didGroupUserProfileFetch(groupId, model);
  return true;
}

// Confirms the group requests that differ only in message and delegate call; the key, not the
// stanza's content, tells them apart. The delegate is called in the matching branch and the
// completion runs once at the end with the same text.
bool InboundIqHandlers::groupConfirmation(const InboundIq& q) {
  const XmlElement& iq = q.iq;
  const std::string& key = q.key;
  if (iq.attributeValue("type") != "result") return failure(iq);
  auto completion = manager_.takeCallback(iq.attributeValue("id"));
  // This comes before the branches, so a confirmation that nobody waits for reaches no delegate.
  if (!completion) return true;
  auto d = manager_.groupDelegate();
  std::string text;
  if (key == kIqTagCreateGroup) {
    text = QorConstants::SuccessMessage::groupCreateSuccess;
    const XmlElement* query = iq.child("query");
    // A confirmation without a query is still a success; the delegate then gets an empty group id.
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
    // A deleted group needs a second call, which names the group by the stanza's sender so that
    // its local data can go too.
    if (d) d->didGroupDeleteLocally(iq.attributeValue("from"));
  } else if (key == kIqTagGetGroups) {
    text = QorConstants::SuccessMessage::getGroupsSuccess;
    // The only kind here whose answer carries data. The list goes to the delegate alone, while the
    // completion gets just the message.
    if (d) d->didGetGroups(shared(q.iqs->parseGroups(iq)), text);
  } else if (key == kIqTagGroupTyping) {
    // The two typing kinds have no delegate call. Every key not tested above ends in the last
    // branch, so a new kind needs its own test before it.
    text = QorConstants::SuccessMessage::typingStatusSuccess;
  } else {
    text = QorConstants::SuccessMessage::typingGoneStatusSuccess;
  }
  complete(completion, true, std::nullopt, ResultDict().setMessage(text));
  return true;
}

bool InboundIqHandlers::participantList(const InboundIq& q) {
  const XmlElement& iq = q.iq;
  if (iq.attributeValue("type") != "result") return failure(iq);
  const auto from = iq.attribute("from");
  const auto id = iq.attribute("id");
  if (!from || !id) return false;
  // A participant list is stored only as the answer of the group service to a participants
  // request this device sent to that very group: any other stanza of this form (another user's,
  // one nobody asked for, one from another group) would rewrite stored users, so it is dropped.
  const auto askedGroup = manager_.takeRequestAddressee(*id);
  if (!askedGroup || !XmppInboundRouter::isFromGroupService(iq) || !XmppInboundRouter::isFromAddress(iq, *askedGroup)) {
    qorPrint(" #xmpp #IQ participant list dropped (not the answer of the group asked) from : " + *from);
    // A dropped list counts as dealt with, hence true. The completion is not taken, so a false
    // answer cannot complete the request.
    return true;
  }
  const XmlElement* vCard = elementAt(iq, {"query", "groupinfo", "vCard"});
  const XmlElement* participants = elementAt(iq, {"query", "participants"});
  // Both parts are needed before anything is parsed or reported, so the delegate never gets
  // participants without their group.
  if (!vCard || !participants) return false;
  const auto iqManager = q.iqs;
  auto model = std::make_shared<GroupModel>(iqManager->parseGroupProfileModel(*from, *vCard, *id));
  auto list = shared(iqManager->parseParticipants(*participants));
  if (auto d = manager_.groupDelegate()) d->didGetParticipant(list, model);
  // The completion's dictionary is empty: the participants and the group go only to the delegate,
  // which is called first.
  if (auto completion = manager_.takeCallback(*id)) complete(completion, true, std::nullopt, ResultDict());
  return true;
}

bool InboundIqHandlers::blocked(const InboundIq& q) { return blockResult(q, true); }

bool InboundIqHandlers::unblocked(const InboundIq& q) { return blockResult(q, false); }

bool InboundIqHandlers::profileUpdated(const InboundIq& q) {
  if (!q.iqs) return false;
  // Nothing but the id is read from the stanza, and true is returned whether or not a request
  // waits.
  if (auto completion = manager_.takeCallback(q.iq.attributeValue("id")))
    complete(completion, true, std::nullopt, ResultDict().setMessage(QorConstants::SuccessMessage::profileUpdate));
  return true;
}

// False selects the users this user blocked; the method below asks for the opposite direction.
bool InboundIqHandlers::blockList(const InboundIq& q) { return usersListResult(q, false); }

bool InboundIqHandlers::blockedMeList(const InboundIq& q) { return usersListResult(q, true); }

// Answers the same way as a user activities stanza of the type "hide_lastseen", which goes through
// the same helper.
bool InboundIqHandlers::lastSeenHidden(const InboundIq& q) { return lastSeenResult(q, true); }

bool InboundIqHandlers::lastSeen(const InboundIq& q) { return lastSeenResult(q, false); }

}  // namespace quorvane
