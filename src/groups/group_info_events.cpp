// GroupXmppEvents: the group's name or image changed, a member made admin, the group deleted, and
// a participant list sent as a message. The texts are in docs/groups.md.
#include "contacts/contact_support.h"
#include "database/message_manager.h"
#include "database/qor_database_controller.h"
#include "database/recent_manager.h"
#include "groups/group_event_support.h"
#include "groups/group_rows.h"
#include "groups/group_member_manager.h"
#include "groups/group_xmpp_events.h"
#include "platform/debug_print.h"
#include "quorvane/qor_constants.h"
#include "quorvane/qor_defaults.h"

namespace quorvane {

using contacts::roster;
namespace C = QorConstants;

namespace {

std::string describe(const ParticipantDetails& event) {
  return event.groupJid + " id " + event.stanzaId + " by " + event.jid.value_or("<none>");
}

// The change an information event makes, or "" when it changes nothing.
std::string infoChangeText(const std::shared_ptr<ProfileDetails>& oldGroup, const ParticipantDetails& event) {
  // Holds one text at a time: an image change replaces the name text set before it. A group
  // renamed from "A" to "B" that also gets a new image yields just the image text, while the
  // caller still writes the new name to the card.
  std::string text;
  if (!oldGroup || oldGroup->nickName != event.groupName)
    text = std::string(C::groupNamechangedFrom) + " " + (oldGroup ? oldGroup->nickName : std::string()) + " " + C::to +
           " " + event.groupName;
  if (!event.groupImage.empty() && (!oldGroup || oldGroup->image != event.groupImage))
    text = C::groupImageUpdated;
  else if (event.groupImage.empty() && (!oldGroup || !oldGroup->image.empty()))
    text = C::groupImageRemoved;
  return text;
}

}  // namespace

// ---------------------------------------------------------------- name and image

void GroupXmppEvents::didGroupInfoUpdatedMessage(std::shared_ptr<ParticipantDetails> groupDetail) {
  if (!groupDetail) return;
  const ParticipantDetails& event = *groupDetail;
  qorPrint(std::string(GroupManager::TAG) + " didGroupInfoUpdatedMessage " + describe(event));
  // The text names who made the change, so an event without that JID is dropped before anything is
  // stored.
  if (!event.jid) return;
  const std::string& groupJid = event.groupJid;

  // One transaction: the stored card compared, the new one written and the text stored together.
  writeEvent([&] {
    // Checked inside the transaction and before any write, so a repeated event leaves the card,
    // the history and the host untouched.
    if (groups::isReplayedEvent(groupJid, event.stanzaId, "didGroupInfoUpdatedMessage")) return;
    // Must be read before resaveGroupRow() overwrites the name and image that infoChangeText()
    // compares with the event.
    const auto oldGroup = groups::storedProfile(groupJid);
    std::string text = infoChangeText(oldGroup, event);
    // An event that repeats the stored name and image ends here: no notification is saved and the
    // host is not told.
    if (text.empty()) return;
    if (*event.jid == QorDefaults::myJid())
      text += std::string(" ") + C::byYou;
    else
      text += std::string(" ") + C::by + " " + GroupManager::getUserName(groups::storedProfile(*event.jid), nullptr);

    // A change older than one already applied (events can arrive out of order) is kept in the
    // history only: the card keeps the later change.
    const bool older = groups::newerInfoChangeStored(groupJid, event.time);
    if (older) {
      qorPrint(std::string(GroupManager::TAG) + " didGroupInfoUpdatedMessage " + describe(event) +
               " is older than the group's last change: not applied");
    } else {
      // The event carries the whole card: an empty image is a removal.
      groups::resaveGroupRow(groupJid, [&](ProfileDetails& group, bool) {
        group.name = event.groupName;
        group.nickName = event.groupName;
        group.image = event.groupImage;
        group.thumbImage = event.groupThumbImage;
      });
    }
    // The notification takes the event's stanza id, which is what lets isReplayedEvent() recognise
    // the same event next time. An event with an empty stanza id gets a random id and cannot be
    // recognised that way.
    const std::string messageId = groups::eventMessageId(event.stanzaId);
    saveGroupNotificationMessage(groupJid, event.time, groups::notificationDetail(messageId, text), messageId, true);
    contacts::unarchive(groupJid);
    // An older change left the card as it was, so there is no profile update to announce.
    if (older) return;
    callGroupDelegate(groupJid, &GroupEventsDelegate::didUpdateGroupProfile);
  });
}

// ---------------------------------------------------------------- admin made

void GroupXmppEvents::didMakeAdminMessage(std::shared_ptr<ParticipantDetails> participantDetail) {
  if (!participantDetail) return;
  const ParticipantDetails& event = *participantDetail;
  qorPrint(std::string(GroupManager::TAG) + " didMakeAdminMessage " + describe(event) + " new admin " + event.newAdmin);
  if (!event.jid) return;
  const std::string me = QorDefaults::myJid();
  // Decides two things below: whether the text names the actor as the user, and, negated, the last
  // argument of saveGroupNotificationMessage().
  const bool byMe = *event.jid == me;

  // One transaction: the names read, the flag set and the text stored together.
  writeEvent([&] {
    if (groups::isReplayedEvent(event.groupJid, event.stanzaId, "didMakeAdminMessage")) return;
    // Another user's name comes from the stored roster profile alone, since no event profile is
    // passed; getUserName() gives "" when there is no stored profile.
    const std::string actor =
        byMe ? std::string(C::you) : GroupManager::getUserName(groups::storedProfile(*event.jid), nullptr);
    const auto adminProfile = groups::storedProfile(event.newAdmin);
    const std::string admin = adminProfile && adminProfile->jid == me
                                  ? std::string(C::you)
                                  : GroupManager::getUserName(adminProfile, nullptr);
    const std::string text = actor + " " + C::made + " " + admin + " " + C::asAdmin;

    // Comes after the replay check, so the admin flag is set once per stanza id and an old event
    // that arrives again cannot restore it.
    QorDatabaseController::shared().groupMemberManager().setAdminMember(event.newAdmin, event.groupJid);
    const std::string messageId = groups::eventMessageId(event.stanzaId);
    saveGroupNotificationMessage(event.groupJid, event.time, groups::notificationDetail(messageId, text), messageId,
                                 !byMe);
    contacts::unarchive(event.groupJid);
    // The three strings are captured by value, so the call to the host does not depend on how long
    // participantDetail lives.
    tellHost([groupJid = event.groupJid, newAdmin = event.newAdmin, doneBy = event.doneBy](GroupEventsDelegate& host) {
      host.didMakeMemberAsAdmin(groupJid, newAdmin, doneBy);
    });
  });
}

// ---------------------------------------------------------------- group deleted

void GroupXmppEvents::didReceiveGroupDeleteMessage(const std::string& groupJid, const std::string& messageFrom) {
  const std::string jid =
      groupJid.find('@') != std::string::npos ? groupJid : groupJid + "@mix." + QorDefaults::xmppDomain();
  qorPrint(std::string(GroupManager::TAG) + " didReceiveGroupDeleteMessage " + jid + " messageFrom " + messageFrom);
  // One transaction: the group's rows go together or not at all.
  writeEvent([&] {
    auto& stores = QorDatabaseController::shared();
    stores.groupMemberManager().deleteGroupMembers(jid);
    stores.messageManager().deleteGroupMessages(jid);
    stores.recentManager().deleteRecent(jid);
    roster().removeContact(jid, ChatType::groupChat);  // the card stays
    callGroupDelegate(jid, &GroupEventsDelegate::didDeleteGroupLocally);
  });
}

// ---------------------------------------------------------------- participant list

void GroupXmppEvents::didReceiveParticipantMessage(const Profiles& participantDetails,
                                                   std::shared_ptr<GroupModel> groupDetails) {
  qorPrint(std::string(GroupManager::TAG) + " didReceiveParticipantMessage " +
           std::to_string(participantDetails.size()) + " participants");
  // Without a group id there is no key for the member entries, so the whole list is ignored.
  if (!groupDetails || !groupDetails->groupId) return;
  const GroupModel& model = *groupDetails;
  const std::string& groupId = *model.groupId;
  const std::string me = QorDefaults::myJid();
  // Roster profiles are gathered first and saved after the loop, while member entries are written
  // inside it.
  std::vector<ProfileDetails> profiles;
  for (const auto& participant : participantDetails) {
    // Ends the whole method, not just this round: the gathered profiles, the group's card and the
    // message status are then not written either.
    if (!participant || !participant->jid) return;  // the entries saved so far stay
    const std::string& jid = *participant->jid;
    // The user's own JID gets a member entry below but no contact row in the roster.
    if (jid != me) {
      ProfileDetails profile(jid);
      profile.nickName = participant->nickName;
      profile.email = participant->email;
      profile.status = participant->status;
      profile.image = participant->image;
      profile.mobileNumber = participant->mobileNumber;
      profiles.push_back(std::move(profile));
    }
    QorDatabaseController::shared().groupMemberManager().saveGroupMembers({groups::memberEntry(*participant, groupId)});
  }
  // Each profile is saved on its own because the contact type passed along is looked up per JID.
  for (const auto& profile : profiles)
    roster().saveContact({profile}, ChatType::singleChat, false, getContactTypeToKeep(*profile.jid));

  // The card is updated only for a group the roster already holds; this list does not add a new
  // one.
  if (!roster().getContact(groupId)) return;
  groups::resaveGroupRow(groupId, [&](ProfileDetails& group, bool) {
    group.name = model.groupName;
    group.nickName = model.groupName;
    group.image = model.groupImage;
  });
  // The item id names the message that goes with this list. It is marked seen only if it is
  // stored, and the stored copy supplies the chat JID for the recent entry.
  if (model.groupItemId.empty()) return;
  auto& messages = QorDatabaseController::shared().messageManager();
  const auto message = messages.getMessage(model.groupItemId);
  if (!message) return;
  messages.updateMessageStatus(model.groupItemId, std::nullopt, MessageStatus::seen);
  QorDatabaseController::shared().recentManager().saveRecent(model.groupItemId, message->chatUserJid, 0, true, true);
}

}  // namespace quorvane
