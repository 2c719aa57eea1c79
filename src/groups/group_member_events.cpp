// GroupXmppEvents: a member added (which also announces a new group) and a member removed or gone.
// The texts are in docs/groups.md.
#include "contacts/contact_support.h"
#include "database/commit_group.h"
#include "database/qor_database_controller.h"
#include "database/message_manager.h"
#include "groups/group_event_support.h"
#include "groups/group_rows.h"
#include "groups/group_member_manager.h"
#include "groups/group_xmpp_events.h"
#include "platform/debug_print.h"
#include "quorvane/qor_constants.h"
#include "quorvane/qor_defaults.h"
#include "quorvane/qor_utils.h"
#include "contacts/feature_hooks.h"
#include "messaging/ongoing_chat.h"

namespace quorvane {

using contacts::roster;
namespace C = QorConstants;

namespace {

GroupMemberManager& memberStore() { return QorDatabaseController::shared().groupMemberManager(); }

bool presentAndSet(const std::optional<std::string>& text) { return text && !text->empty(); }

// A user seen in a group event who has no roster row yet: stored as unknown, no sync mark, with
// the card the event brought.
void storeUnknownUser(const ProfileDetails& fromEvent) {
  const std::string& jid = *fromEvent.jid;
  if (roster().contactExists(jid)) return;  // cheap early out; the add below decides
  ProfileDetails user(jid);
  user.name = fromEvent.nickName;
  user.nickName = fromEvent.nickName;
  user.status = fromEvent.status;
  user.mobileNumber = fromEvent.mobileNumber;
  user.email = fromEvent.email;
  user.image = fromEvent.image;
  roster().addContactIfAbsent(user, ChatType::singleChat, false, ContactType::unknown);
}

// The group's row for a group new to the device, named by the event's nick ("" without one).
void storeNewGroup(const std::string& groupJid, const ProfileDetails& participant, bool createdByMe) {
  ProfileDetails group(groupJid);
  if (createdByMe) group.groupCreatedTime = QorUtils::getUTCTimeInMillis();
  group.name = participant.nick.value_or("");
  group.nickName = group.name;
  // Only when still absent: the group's list or profile may have stored its real name meanwhile.
  roster().addContactIfAbsent(group, ChatType::groupChat, true, ContactType::unknown);
}

struct AddedText {
  std::string text;
  bool isUnread = true;
};

}  // namespace

// ---------------------------------------------------------------- member added, group created

void GroupXmppEvents::didReceiveUseraddedMessage(std::shared_ptr<ProfileDetails> participantProfile,
                                                 std::shared_ptr<ProfileDetails> publisherProfile,
                                                 std::shared_ptr<GroupParticipantDetail> groupMemberDetail,
                                                 bool isFromPush, bool groupCreated) {
  if (!participantProfile || !publisherProfile || !groupMemberDetail || !presentAndSet(participantProfile->jid) ||
      !presentAndSet(publisherProfile->jid) || !presentAndSet(groupMemberDetail->groupJid) ||
      !presentAndSet(groupMemberDetail->stanzaId)) {
    qorPrint(std::string(GroupManager::TAG) + " didReceiveUseraddedMessage dropped: a JID or the stanza id is missing");
    return;
  }
  const std::string participantJid = *participantProfile->jid;
  const std::string publisherJid = *publisherProfile->jid;
  const std::string groupJid = *groupMemberDetail->groupJid;
  const std::string stanzaId = *groupMemberDetail->stanzaId;
  const std::string& time = groupMemberDetail->time;
  const std::string me = QorDefaults::myJid();
  // Only the user's groups: an event that does not add the user is taken for a group the user is a
  // stored member of, or as part of a group's creation (the service sends a creation's events to
  // the new group's members only, each member's own among them, and may send the others' first).
  if (participantJid != me && !groupCreated && !memberStore().isMemberExisting(me, groupJid)) {
    qorPrint(std::string(GroupManager::TAG) + " didReceiveUseraddedMessage dropped: the user is not a member of " +
             groupJid);
    return;
  }

  // One transaction: the event's rows and message are there together when the host hears of them.
  writeEvent([&] {
    if (groups::isReplayedEvent(groupJid, stanzaId, "didReceiveUseraddedMessage")) return;
    const auto existing = memberStore().getGroupMemberDetails(participantJid, groupJid);
    storeUnknownUser(*participantProfile);
    storeUnknownUser(*publisherProfile);
    if (!existing.empty()) {
      // Already a member (a replay, or a list fetched meanwhile): only the list is asked for again.
      manager_.getParticipants(groupJid);
      return;
    }

    memberStore().saveGroupMembers({*groupMemberDetail});
    const std::string participantName =
        GroupManager::getUserName(groups::storedProfile(participantJid), participantProfile);

    if (!roster().getContact(groupJid)) {
      if (publisherJid == me) {
        // The user created the group.
        storeNewGroup(groupJid, *participantProfile, true);
        if (roster().getContact(groupJid)) {
          const std::string mid = Utils::randomString(groups::kNotificationIdLength);
          saveGroupNotificationMessage(groupJid, time, groups::notificationDetail(mid, C::groupCreatedByYou),
                                       groups::recentIdKeepingLastMessage(groupJid, mid), false);
        }
      } else {
        // Another user's group, new to the device.
        storeNewGroup(groupJid, *participantProfile, false);
        manager_.getParticipants(groupJid);
        const auto group = roster().getContact(groupJid);
        if (group && group->isSyncNeeded && groupCreated) {
          const std::string mid = Utils::randomString(groups::kNotificationIdLength);
          if (saveGroupNotificationMessage(groupJid, time, groups::notificationDetail(mid, C::groupCreated),
                                           groups::recentIdKeepingLastMessage(groupJid, mid), true)) {
            auto message = QorDatabaseController::shared().messageManager().getMessage(mid);
            if (message && message->senderUserJid != OngoingChat::jid())
              CommitGroup::afterCommit([message = std::move(*message), isFromPush] {
                featurehooks::showLocalNotification(message, "", isFromPush);
              });
          }
        }
      }
    }

    std::optional<AddedText> added;
    if (publisherJid == me) {
      if (participantName.empty()) {
        // no text
      } else if (participantJid == me) {
        if (isFromPush) added = AddedText{C::groupCreated, true};
      } else {
        added = AddedText{std::string(C::youAddded) + " " + participantName, isFromPush};
      }
    } else {
      const std::string publisherName =
          GroupManager::getUserName(groups::storedProfile(publisherJid), publisherProfile);
      const std::string target = participantJid == me ? std::string(C::you) : participantName;
      added = AddedText{publisherName + " " + C::added + " " + target, true};
    }
    if (added) {
      // A stored group keeps its card; only a nick the event carries renames it.
      groups::resaveGroupRow(groupJid, [&](ProfileDetails& group, bool isStored) {
        const std::string nick = participantProfile->nick.value_or("");
        if (isStored && nick.empty()) return;
        group.name = nick;
        group.nickName = nick;
      });
      saveGroupNotificationMessage(groupJid, time, groups::notificationDetail(stanzaId, added->text), stanzaId,
                                   added->isUnread);
    }

    try {
      manager_.getGroupProfile(groupJid, true, true, [](bool isSuccess, std::optional<QorError>, ResultDict) {
        qorPrint(std::string(GroupManager::TAG) +
                 (isSuccess ? " didReceiveUseraddedMessage if isSuccess" : " didReceiveUseraddedMessage   else"));
      });
    } catch (const QorError& error) {
      qorPrint(std::string(GroupManager::TAG) + " didReceiveUseraddedMessage profile not asked for: " +
               error.description());
    }
    contacts::unarchive(groupJid);
    tellHost([groupJid, participantJid, publisherJid](GroupEventsDelegate& host) {
      host.didAddNewMemeberToGroup(groupJid, participantJid, publisherJid);
    });
  });
}

// ---------------------------------------------------------------- member removed or gone

void GroupXmppEvents::didAdminRemoveParticipantReceiveMessage(std::shared_ptr<ParticipantDetails> removedParticipant) {
  if (!removedParticipant) return;
  const ParticipantDetails& event = *removedParticipant;
  qorPrint(std::string(GroupManager::TAG) + " didAdminRemoveParticipantReceiveMessage removeparticipantList " +
           event.groupJid + " " + event.removeParticipantJid + " by " + event.jid.value_or("<none>"));
  if (!event.jid) return;
  const std::string& actorJid = *event.jid;
  const std::string& groupJid = event.groupJid;
  const std::string& removedJid = event.removeParticipantJid;
  const std::string me = QorDefaults::myJid();

  // One transaction: the names read, the member row gone and the texts stored together.
  writeEvent([&] {
    if (groups::isReplayedEvent(groupJid, event.stanzaId, "didAdminRemoveParticipantReceiveMessage")) return;
    const auto removedProfile = groups::storedProfile(removedJid);
    const auto actorProfile = groups::storedProfile(actorJid);
    const std::string removedLabel = removedProfile && removedProfile->jid == me
                                         ? std::string(C::you)
                                         : GroupManager::getUserName(removedProfile, nullptr);
    const std::string actorName = GroupManager::getUserName(actorProfile, nullptr);

    memberStore().deleteGroupMember(removedJid, groupJid);

    const bool left = removedJid == actorJid;
    std::string text;
    bool isUnread = true;
    if (left && removedJid == me) {
      text = C::youLeftFromGroup;
      isUnread = false;
    } else if (left) {
      text = removedLabel + " " + C::leftFromGroup;
    } else if (removedJid == me) {
      text = actorName + " " + C::removedYou;
    } else if (actorProfile && actorProfile->jid == me) {
      text = std::string(C::youRemoved) + " " + removedLabel;
      isUnread = false;
    } else {
      text = removedLabel + " " + C::removedFromGroupBy + " " + actorName;
    }
    const std::string messageId = groups::eventMessageId(event.stanzaId);
    const bool stored = saveGroupNotificationMessage(groupJid, event.time, groups::notificationDetail(messageId, text),
                                                     messageId, isUnread);

    if (!event.newAdmin.empty() && memberStore().setAdminMember(event.newAdmin, groupJid) && stored) {
      std::string adminText;
      if (event.newAdmin == me) {
        adminText = std::string(C::youreText) + " " + C::nowAnAdmin;
      } else {
        const auto adminProfile = groups::storedProfile(event.newAdmin);
        adminText = (adminProfile ? adminProfile->name : std::string()) + " " + C::nowAnAdmin;
      }
      // An id of its own: under the removal's id it would replace the removal's text.
      const std::string adminId = Utils::randomString(groups::kNotificationIdLength);
      saveGroupNotificationMessage(groupJid, event.time, groups::notificationDetail(adminId, adminText), adminId,
                                   isUnread);
    }

    contacts::unarchive(groupJid);
    tellHost([groupJid, removedJid, actorJid, left](GroupEventsDelegate& host) {
      if (left)
        host.didLeftFromGroup(groupJid, removedJid);
      else
        host.didRemoveMemberFromGroup(groupJid, removedJid, actorJid);
    });
  });
}

}  // namespace quorvane
