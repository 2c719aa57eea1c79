// GroupManager: the shared instance, the host's delegate and fetching (the group list, one group's
// profile, the members). The administration is in group_administration.cpp, the XMPP layer's
// results and events in group_xmpp_events.cpp.
#include "quorvane/group_manager.h"

#include "contacts/contact_support.h"
#include "contacts/feature_hooks.h"
#include "core/no_internet.h"
#include "database/database_utils_values.h"
#include "database/qor_database_controller.h"
#include "groups/group_member_manager.h"
#include "groups/group_rows.h"
#include "groups/group_xmpp_events.h"
#include "platform/debug_print.h"
#include "quorvane/net_status.h"
#include "quorvane/qor_constants.h"
#include "quorvane/qor_defaults.h"
#include "quorvane/qor_utils.h"

namespace quorvane {

using contacts::roster;

namespace {

// The group profile request the layers below ask for (contacts/feature_hooks.h): the server asked,
// no update announced; a refused request (QorError) is dropped like a failed answer.
void fetchGroupProfileForLowerLayers(const std::string& groupJid, std::function<void(bool ok)> done) {
  // getGroupProfile() throws for an invalid group JID before it sends anything; the exception must
  // not escape into the lower layers, which only expect the callback.
  try {
    GroupManager::shared().getGroupProfile(groupJid, true, false,
                                           [done](bool ok, std::optional<QorError>, ResultDict) {
                                             if (done) done(ok);
                                           });
  } catch (const QorError&) {
  }
}

}  // namespace

// Registered when the program starts. Every program that links the library links this object:
// the archive's link interface names the symbol as undefined (CMakeLists.txt, quorvane.pc).
extern "C" const bool qor_group_feature_hooks =
    (featurehooks::setGroupProfileFetch(&fetchGroupProfileForLowerLayers), true);

// Created on first use and never deleted, so late callbacks at exit still find it. The constructor
// runs inside this static's initialisation, so nothing it calls may call shared() again.
GroupManager& GroupManager::shared() {
  static GroupManager* manager = new GroupManager();
  return *manager;
}

// events_ keeps a reference to this manager and is registered as the receiver of the XMPP layer's
// group events, so creating the manager is what connects those events.
GroupManager::GroupManager() : events_(std::make_shared<GroupXmppEvents>(*this)) {
  contacts::xmpp().chatConnectionManager().setGroupDelegate(events_);
}

// Returns a copy taken under the lock: the caller's pointer keeps the host alive even if
// setGroupDelegate() replaces it meanwhile, and the host is called without mutex_ held.
std::shared_ptr<GroupEventsDelegate> GroupManager::groupDelegate() const {
  std::lock_guard lock(mutex_);
  return groupDelegate_;
}

void GroupManager::setGroupDelegate(std::shared_ptr<GroupEventsDelegate> delegate) {
  std::lock_guard lock(mutex_);
  groupDelegate_ = std::move(delegate);
}

// ---------------------------------------------------------------- the group list

void GroupManager::getGroups(bool fetchFromServer, QorCompletion completionHandler) {
  ResultDict result;
  // A true result means the request has been answered, so the method just returns. Both checks
  // come before the choice of source and therefore apply to the stored list as well.
  if (handleNoInternet(NetStatus::shared().isConnected(), result, completionHandler)) return;
  if (handleNoInternet(contacts::streamReady(), result, completionHandler)) return;
  if (fetchFromServer) {
    auto& xmpp = contacts::xmpp();
    // The XMPP layer hands the list to didGetGroups before it completes the request.
    xmpp.chatConnectionManager().sendIQ(
        xmpp.iqManager()->getGroupsIQ(),
        [completion = std::move(completionHandler)](bool ok, std::optional<QorError> error, ResultDict reply) mutable {
          // The lambda is mutable so that the completion and the reply can be moved on instead of
          // copied.
          contacts::completeOnMain(std::move(completion), ok, std::move(error), std::move(reply));
        });
    return;
  }
  auto groups = contacts::shared(roster().getGroups(ChatType::groupChat));
  result.setData(groups);
  // The stored list is answered directly on the caller's thread, and the completion runs before
  // the delegate is told. Both get the same profile objects.
  if (completionHandler) completionHandler(true, std::nullopt, std::move(result));
  if (auto delegate = groupDelegate()) delegate->didFetchGroups(groups);
}

// ---------------------------------------------------------------- one group's profile

void GroupManager::getGroupProfile(const std::string& groupJid, bool fetchFromServer, bool updateGroupProfile,
                                   QorCompletion completionHandler) {
  ResultDict result;
  // A malformed JID is reported by throwing, not through the completion handler, so callers need a
  // catch as well.
  if (!QorUtils::isValidGroupJid(groupJid))
    throw QorError::invalid_jid(QorConstants::ErrorMessage::invalidGroupJid, ErrorCode::INVALID_DATA);
  // The stored profile is answered before the connection checks, so this path works offline.
  if (!fetchFromServer) {
    auto profile = contacts::shared(roster().getContact(groupJid));
    if (!profile)
      return contacts::failNow(completionHandler, QorError::data_not_available(
                                                      QorConstants::ErrorMessage::dataNotAvailable,
                                                      ErrorCode::DATA_NOT_AVAILABLE));
    result.setMessage(QorConstants::SuccessMessage::groupProfileFetch).setData(profile);
    if (completionHandler) completionHandler(true, std::nullopt, std::move(result));
    return;
  }
  if (handleNoInternet(NetStatus::shared().isConnected(), result, completionHandler)) return;
  if (handleNoInternet(contacts::streamReady(), result, completionHandler)) return;
  // Done before the request is sent, so a throw here leaves no request pending. An offline caller
  // never gets this far and is answered through the completion instead.
  const std::string groupId = QorUtils::getIdFromJid(groupJid);  // throws for a JID outside the domain
  // The reply may arrive after the event handler is gone; a weak pointer lets the callback test
  // for that without keeping the handler alive.
  std::weak_ptr<GroupXmppEvents> alive = events_;
  auto& xmpp = contacts::xmpp();
  xmpp.chatConnectionManager().sendIQ(
      xmpp.iqManager()->getGroupProfileIQ(groupJid, groupId),
      [alive, groupJid, updateGroupProfile, completion = std::move(completionHandler)](
          bool ok, std::optional<QorError> error, ResultDict reply) mutable {
        if (!ok) return contacts::completeOnMain(std::move(completion), false, std::move(error), std::move(reply));
        const auto* model = reply.data<std::shared_ptr<GroupModel>>();
        // Two cases in one test: the reply holds no data of this type, or it holds a null model.
        if (!model || !*model) return contacts::completeDataNotAvailable(std::move(completion));
        ProfileDetails group(groupJid);
        // A creation time that is not a number is replaced by the current time in milliseconds.
        group.groupCreatedTime =
            DatabaseUtils::timeValue((*model)->groupCreatedTime).value_or(QorUtils::getUTCTimeInMillis());
        group.nickName = (*model)->groupName;
        group.name = (*model)->groupName;
        group.image = (*model)->groupImage;
        group.thumbImage = (*model)->groupThumbImage;
        groups::saveGroupRows({group}, groups::AnswerCarries::noThumbnailNoAdminBlock);
        // Read back after the save, so the caller receives the row as the roster holds it and not
        // the object built from the reply.
        auto stored = contacts::shared(roster().getContact(groupJid));
        if (!stored) return contacts::completeDataNotAvailable(std::move(completion));
        reply.setData(stored);
        contacts::completeOnMain(std::move(completion), true, std::nullopt, std::move(reply));
        const std::string jid = stored->jid.value_or(groupJid);
        // The host is told after the completion has been handed on. didFetchGroupProfile is called
        // in either case; updateGroupProfile decides only whether didUpdateGroupProfile follows,
        // as the row above is saved regardless.
        if (auto events = alive.lock()) {
          events->tellHost([jid, updateGroupProfile](GroupEventsDelegate& host) {
            host.didFetchGroupProfile(jid);
            if (updateGroupProfile) host.didUpdateGroupProfile(jid);
          });
        }
      });
}

// ---------------------------------------------------------------- members

void GroupManager::getParticipants(const std::string& groupJID) {
  // Sent without a completion, so the caller learns nothing here about the outcome.
  auto& xmpp = contacts::xmpp();
  xmpp.chatConnectionManager().sendIQ(xmpp.iqManager()->getParticipantsIQ(groupJID));
}

GroupMembersResult GroupManager::getGroupMemebersFromLocal(const std::string& groupJid) {
  // A bad JID gives an empty list with the error text in place of "Result". Callers that look at
  // the list alone, such as getParticipantCountOfGroup(), see 0 members both for a bad JID and for
  // a group with none stored.
  if (!QorUtils::isValidGroupJid(groupJid)) return {{}, QorConstants::ErrorMessage::invalidGroupJid};
  return {QorDatabaseController::shared().groupMemberManager().getGroupMembers(groupJid), "Result"};
}

// ---------------------------------------------------------------- small events

void GroupManager::didGroupCreatedSuccessMessage(const std::string& groupMessage) {
  qorPrint(std::string(TAG) + " didGroupCreatedSuccessMessage " + groupMessage);
  // The argument is passed on as the group's JID, although its name speaks of a message.
  events_->callGroupDelegate(groupMessage, &GroupEventsDelegate::didCreateGroup);
}

std::string GroupManager::getUserName(const std::shared_ptr<ProfileDetails>& storedProfile,
                                      const std::shared_ptr<ProfileDetails>& eventProfile) {
  std::shared_ptr<ProfileDetails> chosen;
  // The event's profile is preferred unless the stored one is a live contact. With a stored live
  // "Ann" and an event profile "A. Smith" the stored profile is used; if the stored one is of
  // another type or missing, the event's is. Without an event profile the stored one is used
  // whatever its type.
  if (eventProfile)
    chosen = storedProfile && storedProfile->contactType == ContactType::live ? storedProfile : eventProfile;
  else
    chosen = storedProfile;
  if (!chosen) return "";
  return QorUtils::getUserName(chosen->jid.value_or(""), chosen->name, chosen->nickName, chosen->contactType);
}

}  // namespace quorvane
