// GroupXmppEvents: the XMPP layer's view of GroupManager::shared(). It fills the group protocol of
// the XMPP layer (group results and group events, on "xmppBackgroundQueue"), is owned by the
// manager and held weakly by the connection manager, and holds the routines the group events share:
// the notification messages, the host hops and the contact type kept for a member.
//
// Results (docs/groups.md has the tables):
//   didGetGroups        two blocks on "getGroups.serial.queue", in order: one transaction of the
//                       groups (a stored group keeps its thumbnail) and a "Group created"
//                       notification for each group without a recent chat; once it committed,
//                       isGroupsFetched, didFetchGroups on the main queue, the archived chats asked
//                       for while not fetched; then one participants request per group
//   didGetParticipant   one transaction: the member rows, the other members' profiles (each under
//                       getContactTypeToKeep), the group's sync mark cleared for a non-empty list;
//                       once it committed, didFetchGroupMembers on the main queue; a participant
//                       without a JID ends it at once (rows so far stay, nobody told)
//   Either answer that fails to store is rolled back and logged, and tells the host nothing.
//   didGroupCreate, didGroupDeleteLocally, didGroupProfileFetch
//                       tell the host on the main queue (didGroupDeleteLocally: the group JID)
//   the other confirmations and didGroupUserProfileFetch, didReceiveParticipantForGroupId: logged
// The six group events (member added, removed, information changed, admin made, group deleted,
// participant list) are in group_member_events.cpp and group_info_events.cpp (docs/groups.md has
// their texts); they run on the queue that delivers them, each but the participant list as one
// transaction (writeEvent), and tell the host on the main queue once it has committed.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quorvane/group_manager.h"
#include "quorvane/message_body.h"
#include "xmpp/xmpp_delegates.h"

namespace quorvane {

// The serial queue of the group-list results; owned here.
inline constexpr char kGetGroupsSerialQueue[] = "getGroups.serial.queue";

class GroupXmppEvents final : public XMPPGroupDelegate, public std::enable_shared_from_this<GroupXmppEvents> {
 public:
  using Profiles = std::vector<std::shared_ptr<ProfileDetails>>;
  // A one-JID operation of the host's delegate.
  using JidOperation = void (GroupEventsDelegate::*)(const std::string&);

  explicit GroupXmppEvents(GroupManager& manager) : manager_(manager) {}
  // The events object of a manager (GroupManager::shared()'s for the pushes the core controller
  // hands on).
  static std::shared_ptr<GroupXmppEvents> of(GroupManager& manager) { return manager.events_; }

  // ---- XMPPGroupDelegate ----
  void didReceiveUseraddedMessage(std::shared_ptr<ProfileDetails> participantProfile,
                                  std::shared_ptr<ProfileDetails> publisherProfile,
                                  std::shared_ptr<GroupParticipantDetail> groupMemberDetail, bool isFromPush,
                                  bool groupCreated) override;
  void didAddParticipantSuccessMessage(const std::string& addParticipantmessage) override;
  void didAdminRemoveParticipant(const std::string& message) override;
  void didAdminRemoveParticipantReceiveMessage(std::shared_ptr<ParticipantDetails> removedParticipant) override;
  void didGroupUserProfileFetch(const std::string& for_, std::shared_ptr<GroupModel> groupInfoDetails) override;
  void didGroupProfileFetch(const std::string& groupJid) override;
  void didGroupInfoProfileUpdated(const std::string& message) override;
  void didMakeAdmin(const std::string& message) override;
  void didGroupInfoUpdatedMessage(std::shared_ptr<ParticipantDetails> groupDetail) override;
  void didMakeAdminMessage(std::shared_ptr<ParticipantDetails> participantDetail) override;
  void didExitFromGroup(const std::string& message) override;
  void didDeleteFromGroup(const std::string& message) override;
  void didReceiveGroupDeleteMessage(const std::string& groupJid, const std::string& messageFrom) override;
  void didGroupDeleteLocally(const std::string& groupJid) override;
  void didReceiveParticipantMessage(const Profiles& participantDetails, std::shared_ptr<GroupModel> groupDetails) override;
  void didGetParticipant(const Profiles& participantDetails, std::shared_ptr<GroupModel> groupDetails) override;
  void didReceiveParticipantForGroupId(const std::string& groupJid) override;
  void didGroupCreate(const std::string& message) override;
  void didGetGroups(const Profiles& groups, const std::string& message) override;

  // ---- shared with the group events ----

  // Stores a notification message in the group chat (the group as chat and sender, incoming,
  // status received, at `time`, a message-time text). Only when a new row was stored (an id
  // already stored is neither stored, counted nor announced again): the group's recent chat gets
  // `recentMessageId` as its last message, one more unread when `isUnread`, and the host hears of
  // the message. True when it was stored.
  bool saveGroupNotificationMessage(const std::string& groupJid, const std::string& time,
                                    const MessageDetail& messageDetail, const std::string& recentMessageId,
                                    bool isUnread);
  // Reads the stored message back on this thread and, when found, tells the host
  // didReceiveGroupNotificationMessage on the main queue.
  void notifyGroupNotificationMessage(const std::string& messageId);
  // On the main queue: the delegate's one-JID operation, while this object lives and a delegate is
  // set (read when the block runs). Posted once the writes made so far on this thread have
  // committed (CommitGroup::afterCommit): at once outside writeEvent, after its commit inside.
  void callGroupDelegate(const std::string& groupJid, JidOperation operation);
  // The same for any call of the delegate.
  void tellHost(std::function<void(GroupEventsDelegate&)> call);
  // Runs an event's reads and store writes as one transaction on this thread
  // (CommitGroup::transaction). What the host is to hear meanwhile (tellHost,
  // CommitGroup::afterCommit) is held and made in order once the transaction has committed, so the
  // host never hears of a row it cannot read yet; a failed transaction is rolled back and logged,
  // and nothing of it is told. Requests sent meanwhile go out at once.
  void writeEvent(const std::function<void()>& writes);
  // The contact type to store for a user seen in a group: the stored type, with local (and no
  // stored row) made unknown.
  static ContactType getContactTypeToKeep(const std::string& jid);

 private:
  void storeGroups(const Profiles& groups);
  void addGroupCreatedNotifications(const Profiles& groups);

  GroupManager& manager_;
};

}  // namespace quorvane
