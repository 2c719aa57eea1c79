// GroupXmppEvents: the group results and events of the XMPP layer, and the routines the group
// events share (notification messages, host hops, the contact type kept for a member).
#include "groups/group_xmpp_events.h"

#include "contacts/contact_support.h"
#include "database/commit_group.h"
#include "database/database_instance.h"
#include "database/database_utils_values.h"
#include "database/qor_database_controller.h"
#include "database/recent_manager.h"
#include "groups/group_event_support.h"
#include "groups/group_member_manager.h"
#include "groups/group_rows.h"
#include "messaging/message_handler.h"
#include "platform/debug_print.h"
#include "platform/dispatch.h"
#include "quorvane/qor_constants.h"
#include "quorvane/qor_defaults.h"
#include "quorvane/qor_helpers.h"

namespace quorvane {

using contacts::roster;

namespace {

std::string tag() { return GroupManager::TAG; }

void log(const std::string& text) { qorPrint(text); }

platform::DispatchQueue& getGroupsQueue() { return platform::DispatchQueue::serial(kGetGroupsSerialQueue); }

// The answer of the archived-chats request: the listed chats are archived and the list counts as
// fetched (it is asked for again only until then).
void applyArchivedChats(bool ok, std::optional<QorError>, ResultDict reply) {
  if (!ok) return;
  if (const auto* jids = reply.data<std::vector<std::string>>()) QorDatabaseController::shared().recentManager().archiveChats(*jids, true);
  QorDefaults::setIsArchivedChatsFetched(true);
}

}  // namespace

// ---------------------------------------------------------------- host hops

void GroupXmppEvents::tellHost(std::function<void(GroupEventsDelegate&)> call) {
  std::weak_ptr<GroupXmppEvents> alive = weak_from_this();
  CommitGroup::afterCommit([alive, call = std::move(call)] {
    executeOnMainThread([alive, call] {
      auto self = alive.lock();
      if (!self) return;
      if (auto delegate = self->manager_.groupDelegate()) call(*delegate);
    });
  });
}

void GroupXmppEvents::writeEvent(const std::function<void()>& writes) {
  auto db = QorDatabaseController::getDatabaseInstance();  // null: the stores log that it cannot be opened
  if (!CommitGroup::transaction(db.get(), writes))
    log(tag() + " group event not stored (rolled back, the host not told)");
}

void GroupXmppEvents::callGroupDelegate(const std::string& groupJid, JidOperation operation) {
  tellHost([groupJid, operation](GroupEventsDelegate& host) { (host.*operation)(groupJid); });
}

// ---------------------------------------------------------------- notification messages

bool GroupXmppEvents::saveGroupNotificationMessage(const std::string& groupJid, const std::string& time,
                                                   const MessageDetail& messageDetail,
                                                   const std::string& recentMessageId, bool isUnread) {
  MessageHandler::Incoming incoming;
  incoming.chatUserJid = groupJid;
  incoming.time = time;
  incoming.messageDetail = messageDetail;
  incoming.senderJid = groupJid;
  const auto saved =
      MessageHandler::storeMessage(incoming, RefreshRule{.sameChatAndSenderOnly = true, .keepRemovalFlags = true, .keepStoredRow = true});
  // A replayed answer or event finds its id stored: no second message, unread or announcement.
  if (saved.outcome != SaveOutcome::inserted || !saved.message) return false;
  QorDatabaseController::shared().recentManager().saveRecent(recentMessageId, groupJid, 0, true, isUnread);
  notifyGroupNotificationMessage(messageDetail.mid.value_or(""));
  return true;
}

void GroupXmppEvents::notifyGroupNotificationMessage(const std::string& messageId) {
  auto message = QorDatabaseController::shared().messageManager().getMessage(messageId);
  if (!message) return;
  tellHost([message = std::move(*message)](GroupEventsDelegate& host) { host.didReceiveGroupNotificationMessage(message); });
}

ContactType GroupXmppEvents::getContactTypeToKeep(const std::string& jid) {
  const auto stored = roster().getContact(jid);
  if (!stored || stored->contactType == ContactType::local) return ContactType::unknown;
  return stored->contactType;
}

// ---------------------------------------------------------------- the group list

void GroupXmppEvents::didGetGroups(const Profiles& groups, const std::string& message) {
  log("#didGetGroups# " + message);
  std::weak_ptr<GroupXmppEvents> alive = weak_from_this();
  auto& queue = getGroupsQueue();
  // The groups and their "Group created" notifications are one transaction; what follows the
  // store (the fetched mark, the host's calls, the archived chats asked for) waits for its commit,
  // and a list whose rows could not be stored marks nothing fetched and tells the host nothing.
  queue.async([alive, groups] {
    auto self = alive.lock();
    if (!self) return;
    self->writeEvent([&] {
      self->storeGroups(groups);
      log("#didGetGroups# saving GroupContact in recentchat Started");
      self->addGroupCreatedNotifications(groups);
      CommitGroup::afterCommit([alive, groups] {
        auto events = alive.lock();
        if (!events) return;
        QorDefaults::setIsGroupsFetched(true);
        events->tellHost([groups](GroupEventsDelegate& host) { host.didFetchGroups(groups); });
        if (!QorDefaults::isArchivedChatsFetched()) {
          auto& xmpp = contacts::xmpp();
          xmpp.chatConnectionManager().sendIQ(xmpp.iqManager()->getAllArchivedChatsIQ(), applyArchivedChats);
        }
      });
      log("#didGetGroups# saving GroupContact in recentchat Ended");
    });
  });
  queue.async([alive, groups] {
    auto self = alive.lock();
    if (!self) return;
    log("#didGetGroups# getParticipants For Groups Started");
    for (const auto& group : groups)
      if (group) self->manager_.getParticipants(group->jid.value_or(""));
    log("#didGetGroups# getParticipants For Groups Ended");
  });
}

void GroupXmppEvents::storeGroups(const Profiles& groups) {
  log("#didGetGroups# saving GroupContacts Started");
  std::vector<ProfileDetails> rows;
  rows.reserve(groups.size());
  for (const auto& group : groups)
    if (group) rows.push_back(*group);
  groups::saveGroupRows(std::move(rows), groups::AnswerCarries::noThumbnail);
  log("#didGetGroups# saving GroupContacts Ended");
}

void GroupXmppEvents::addGroupCreatedNotifications(const Profiles& groups) {
  auto& recents = QorDatabaseController::shared().recentManager();
  for (const auto& group : groups) {
    if (!group) continue;
    const std::string groupJid = group->jid.value_or("");
    if (recents.getRecent(groupJid)) continue;
    MessageDetail detail;
    detail.mid = group->itemId;
    detail.message = std::string(QorConstants::groupCreated);
    detail.message_type = toRaw(MessageType::notification);
    // The group list gives its creation in milliseconds; message times are microseconds.
    saveGroupNotificationMessage(groupJid, DatabaseUtils::receiptTimeText(group->groupCreatedTime * 1000.0), detail,
                                 group->itemId.value_or(""), false);
  }
}

// ---------------------------------------------------------------- a group's members

void GroupXmppEvents::didGetParticipant(const Profiles& participantDetails, std::shared_ptr<GroupModel> groupDetails) {
  if (!groupDetails || !groupDetails->groupId) return;
  const std::string groupId = *groupDetails->groupId;
  const std::string myJid = QorDefaults::myJid();
  std::vector<GroupParticipantDetail> members;
  std::vector<ProfileDetails> profiles;
  bool complete = true;
  for (const auto& participant : participantDetails) {
    if (!participant || !participant->jid) {
      complete = false;  // the rest of the list is not handled
      break;
    }
    const std::string& jid = *participant->jid;
    if (jid != myJid) {
      ProfileDetails profile(jid);
      profile.email = participant->email;
      profile.name = participant->nickName;
      profile.status = participant->status;
      profile.image = participant->image;
      profile.mobileNumber = participant->mobileNumber;
      profile.isBlockedByAdmin = participant->isBlockedByAdmin;
      profiles.push_back(std::move(profile));
    }
    members.push_back(groups::memberEntry(*participant, groupId));
    log("didGetParticipant A " + jid);
  }
  if (!QorDatabaseController::getDatabaseInstance()) return;
  // One transaction for the whole answer: the member rows in list order, the other members'
  // profiles, the group's mark; the host hears of the members once they are committed. A
  // participant without a JID ends it after the member rows before it (they are committed, nobody
  // is told); an answer that fails to store is rolled back and logged, and tells nothing.
  writeEvent([&] {
    QorDatabaseController::shared().groupMemberManager().saveGroupMembers(members);
    if (!complete) return;
    for (const auto& profile : profiles) {
      log("didGetParticipant B messages.queue1 " + groupId);
      roster().saveContact({profile}, ChatType::singleChat, false, getContactTypeToKeep(*profile.jid));
    }
    if (!participantDetails.empty()) roster().updateSyncNeeded(groupId, false);
    callGroupDelegate(groupId, &GroupEventsDelegate::didFetchGroupMembers);
  });
}

// ---------------------------------------------------------------- IQ results that tell the host

void GroupXmppEvents::didGroupCreate(const std::string& message) {
  log(tag() + " didGroupCreate " + message);
  callGroupDelegate(message, &GroupEventsDelegate::didCreateGroup);
}

void GroupXmppEvents::didGroupDeleteLocally(const std::string& groupJid) {
  log(tag() + " didGroupDeleteLocally " + groupJid);
  // The answer's "from" is the group's address; only a bare id gets the service's domain.
  const std::string jid =
      groupJid.find('@') == std::string::npos ? groupJid + "@mix." + QorDefaults::xmppDomain() : groupJid;
  callGroupDelegate(jid, &GroupEventsDelegate::didDeleteGroupLocally);
}

void GroupXmppEvents::didGroupProfileFetch(const std::string& groupJid) {
  log(tag() + " didGroupProfileFetch " + groupJid);
  callGroupDelegate(groupJid, &GroupEventsDelegate::didFetchGroupProfile);
}

// ---------------------------------------------------------------- logged only

void GroupXmppEvents::didAddParticipantSuccessMessage(const std::string& message) {
  log(tag() + " didAddParticipantSuccessMessage " + message);
}

void GroupXmppEvents::didAdminRemoveParticipant(const std::string& message) {
  log(tag() + " didAdminRemoveParticipant " + message);
}

void GroupXmppEvents::didGroupInfoProfileUpdated(const std::string& message) {
  log(tag() + " didGroupInfoProfileUpdated message " + message);
}

void GroupXmppEvents::didMakeAdmin(const std::string& message) { log(tag() + " didMakeAdmin message " + message); }

void GroupXmppEvents::didExitFromGroup(const std::string& message) {
  log(tag() + " didExitFromGroup message " + message);
}

void GroupXmppEvents::didDeleteFromGroup(const std::string& message) {
  log(tag() + " didDeleteFromGroup message " + message);
}

void GroupXmppEvents::didReceiveParticipantForGroupId(const std::string& groupJid) {
  log(tag() + " didReceiveParticipantForGroupId " + groupJid);
}

void GroupXmppEvents::didGroupUserProfileFetch(const std::string& for_, std::shared_ptr<GroupModel>) {
  log(tag() + " didGroupUserProfileFetch jid " + for_);
}

}  // namespace quorvane
