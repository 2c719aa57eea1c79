// GroupManager: the host's entry to groups: the group list, one group's profile and its members,
// locally and from the server, and the administration of groups (create, add and remove members,
// name and image, admins, leave and delete). GroupEventsDelegate is what the host hears.
//
// Groups are roster rows of chat type groupChat (ProfileDetails); members are rows of the group
// member store (GroupParticipantDetail). The administration operations write nothing: the group
// events the service sends afterwards change the stores. Code: src/groups/ (group_manager.cpp,
// group_administration.cpp, group_manager_queries.cpp, group_xmpp_events.cpp and the events in
// group_member_events.cpp and group_info_events.cpp; the events' side is docs/groups.md).
//
// Completions (QorCompletion: success, error, dictionary) are called exactly once:
// - every check that fails before a request is sent, and answers from the store alone, at once on
//   the caller's thread, with the error's text under "message";
// - answers that follow a server request on the main queue; a failed IQ is handed on unchanged
//   (its error, e.g. xmpp_server_error "IQ Failure response" 801, and its dictionary).
// "data" holds std::shared_ptr<ProfileDetails> (one group) or
// std::vector<std::shared_ptr<ProfileDetails>> (the list).
//
// Checks: a group JID is valid when it is non-empty and contains "@mix" (else invalid_jid
// "Invalid GroupJid" 799); a user JID by QorUtils::isValidJid (else invalid_jid "Invalid Jid" 799).
// "Internet Not Available" 800 (xmpp_connection_not_available) when the device is offline or the
// XMPP stream is not connected and authenticated, as each operation says.
//
// Threads: every operation may be called from any thread. The group delegate is held strongly and
// guarded; it is called on the main queue with no lock held, except where an operation answers
// from the store alone (getGroups locally: didFetchGroups on the caller's thread).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "quorvane/chat_message.h"
#include "quorvane/group_records.h"
#include "quorvane/message_records.h"
#include "quorvane/profile_details.h"
#include "quorvane/result.h"

namespace quorvane {

class GroupXmppEvents;

// The host's receiver of group events; each call on the main queue unless said otherwise, and only
// while the delegate is set on GroupManager::shared().
class GroupEventsDelegate {
 public:
  virtual ~GroupEventsDelegate() = default;
  // A member was added (by `addedByMemberJid`).
  virtual void didAddNewMemeberToGroup(const std::string& groupJid, const std::string& newMemberJid,
                                       const std::string& addedByMemberJid) = 0;
  virtual void didRemoveMemberFromGroup(const std::string& groupJid, const std::string& removedMemberJid,
                                        const std::string& removedByMemberJid) = 0;
  // A group profile was fetched from the server and stored.
  virtual void didFetchGroupProfile(const std::string& groupJid) = 0;
  // A fetch asked to report an update, or the group's information changed.
  virtual void didUpdateGroupProfile(const std::string& groupJid) = 0;
  virtual void didMakeMemberAsAdmin(const std::string& groupJid, const std::string& newAdminMemberJid,
                                    const std::string& madeByMemberJid) = 0;
  // Never called by the library.
  virtual void didRemoveMemberFromAdmin(const std::string& groupJid, const std::string& removedAdminMemberJid,
                                        const std::string& removedByMemberJid) = 0;
  // The group was deleted.
  virtual void didDeleteGroupLocally(const std::string& groupJid) = 0;
  virtual void didLeftFromGroup(const std::string& groupJid, const std::string& leftUserJid) = 0;
  // The create-group request succeeded: the group id the service's answer carries.
  virtual void didCreateGroup(const std::string& groupJid) = 0;
  // The group list was read: from the store on the caller's thread (after the completion), from
  // the server on the main queue (before or after the request's completion).
  virtual void didFetchGroups(const std::vector<std::shared_ptr<ProfileDetails>>& groups) = 0;
  // The members of a group were stored: the group's JID as the member list names it.
  virtual void didFetchGroupMembers(const std::string& groupJid) = 0;
  // A group notification message ("Group created", member and profile changes) was stored.
  virtual void didReceiveGroupNotificationMessage(const ChatMessage& message) = 0;
};

// What getMessageDeliveredListBy and getMessageSeenListBy answer.
struct MessageDeliveredList {
  std::vector<MessageReceipt> deliveredParticipantList;  // the members the message reached
  std::int64_t deliveredCount = 0;                       // their number
  std::int64_t totalParticipatCount = 0;                 // every receipt row of the message
};
struct MessageSeenList {
  std::vector<MessageReceipt> seenParticipantList;  // the members who saw the message
  std::int64_t seenCount = 0;
  std::int64_t totalParticipatCount = 0;
};
// What isAdmin and isParticiapntExistingIn answer: the answer and "Result", or false and
// "Invalid GroupJid" / "Invalid Jid" for a bad argument (the group's JID is checked first).
struct GroupAdminCheck {
  bool isAdmin = false;
  std::string message;
};
struct GroupMemberCheck {
  bool doesExist = false;
  std::string message;
};

// What getGroupMemebersFromLocal answers.
struct GroupMembersResult {
  std::vector<GroupParticipantDetail> participantDetailArray;
  std::string message;  // "Result", or "Invalid GroupJid" (the list is then empty)
};

class GroupManager {
 public:
  static constexpr const char* TAG = "GroupManager";
  // createGroup: the length of a new group's id (letters and digits, lower case).
  static constexpr int kGroupIdLength = 15;

  // The shared instance, made on first use (once, thread-safe); it registers itself with the XMPP
  // layer as the receiver of group results and events (held weakly there) and lives for the process.
  static GroupManager& shared();

  GroupManager(const GroupManager&) = delete;
  GroupManager& operator=(const GroupManager&) = delete;

  std::shared_ptr<GroupEventsDelegate> groupDelegate() const;
  void setGroupDelegate(std::shared_ptr<GroupEventsDelegate> delegate);

  // ---- fetching ----

  // The group list. 800 when the device is offline or the stream is not ready, also for the
  // store. From the store: the groups not blocked by the administrator, by name, as "data", at
  // once; then didFetchGroups with the same list, both on the caller's thread. From the server:
  // the list is stored (groups without a recent chat get a "Group created" notification, not
  // unread), didFetchGroups on the main queue, the archived chats are asked for once (until
  // fetched) and each group's members; the completion gets {"message": "Got groups successfully"}.
  void getGroups(bool fetchFromServer, QorCompletion completionHandler);
  // One group's profile. Throws invalid_jid "Invalid GroupJid" 799 for an invalid group JID (and
  // "Invalid Jid" 808 for a server fetch of a JID without the stored domain); the completion is
  // then not called. From the store: {"message": "Group Profile fetched successfully", "data"} or
  // data_not_available "Data not available" 807. From the server (800 checks first): the answer is
  // stored as a groupChat row marked for a member fetch (the stored thumbnail and admin-block flag
  // stay: the answer carries neither), read back and answered on the main queue; then, on the main
  // queue, didFetchGroupProfile and, with `updateGroupProfile`, didUpdateGroupProfile. An answer
  // that cannot be stored or read back completes with "Data not available" 807.
  void getGroupProfile(const std::string& groupJid, bool fetchFromServer, bool updateGroupProfile,
                       QorCompletion completionHandler);
  // Asks the server for the group's members (only while the stream is ready; no check, no answer):
  // they are stored when the list arrives, then didFetchGroupMembers.
  void getParticipants(const std::string& groupJID);
  // The stored members of the group with their profiles, or an empty list for an invalid group JID.
  GroupMembersResult getGroupMemebersFromLocal(const std::string& groupJid);

  // ---- administration ----
  //
  // Each checks in the order listed and answers the first failure at once; otherwise it sends one
  // request and the service's answer reaches the completion on the main queue.

  // Empty name: unexpected "Group name is empty" 807; no JIDs: unexpected "Participants list is
  // empty" 807; one JID: unexpected "Minimum two participants are required" 809; offline or stream
  // not ready: 800. A non-empty image file is uploaded first (its failure is handed on; an answer
  // without "fileToken" gives "Data not available" 807). On success the new group's profile is
  // fetched and stored one second later and the completion gets what getGroupProfile answers.
  void createGroup(const std::string& groupName, const std::vector<std::string>& participantJidList,
                   const std::string& groupImageFileUrl, QorCompletion completionHandler);
  // Invalid group JID; stream not ready (the device's network state is not looked at); empty list:
  // groupMembersValidationMessage "Group members jid list cannot be empty" 803; group not stored:
  // "Data not available" 807. The request carries the stored group name.
  void addParticipantToGroup(const std::string& groupId, const std::vector<std::string>& newUserJidList,
                             QorCompletion completionHandler);
  // Invalid group JID; empty member JID: 803 as above; offline; stream not ready.
  void removeParticipantFromGroup(const std::string& groupId, const std::string& removeGroupMemberJid,
                                  QorCompletion completionHandler);
  // Invalid group JID; stream not ready; group not stored: "Data not available" 807. Sends the
  // stored name with no image.
  void removeGroupProfileImage(const std::string& groupJid, QorCompletion completionHandler);
  // Invalid group JID; stream not ready. A non-empty image file is uploaded (its failure handed
  // on; an answer without both tokens gives "Data not available" 807), then the stored name goes
  // out with the new image and thumbnail; an empty URL removes the image. Group not stored: 807.
  void updateGroupProfileImage(const std::string& groupJid, const std::string& groupProfileImageUrl,
                               QorCompletion completionHandler);
  // Invalid group JID; offline or stream not ready; empty name or group not stored: "Data not
  // available" 807. Sends the new name with the stored image and thumbnail.
  void updateGroupName(const std::string& groupJid, const std::string& groupName, QorCompletion completionHandler);
  // Invalid group JID; invalid member JID; offline; stream not ready; not a member:
  // data_not_available "Not a member of the group" 799; the user not admin: "Only admin can
  // perform this action" 799; the member already admin: "This user Already admin" 799.
  void makeAdmin(const std::string& groupJid, const std::string& userJid, QorCompletion completionHandler);
  // Invalid group JID; offline; stream not ready; no own JID: "Invalid Jid"; the user still a
  // member: "Cannot delete the group before leaving" 799.
  void deleteGroup(const std::string& groupJid, QorCompletion completionHandler);
  // Invalid group JID; offline; stream not ready; invalid user JID; not a member: "Not a member of
  // the group" 799. An admin leaves with "admin_exit_group", anyone else with "user_exit_group".
  void leaveFromGroup(const std::string& groupJid, const std::string& userJid, QorCompletion completionHandler);

  // ---- receipts, pick lists and checks (src/groups/group_manager_queries.cpp) ----
  //
  // Answered from the stores alone, on the caller's thread; no server traffic.

  // The group message's receipts that have a delivered (received) time, with the members'
  // profiles, and the number of all its receipt rows (one per recipient). `groupId` is not used.
  MessageDeliveredList getMessageDeliveredListBy(const std::string& messageId, const std::string& groupId);
  // The same with a seen time.
  MessageSeenList getMessageSeenListBy(const std::string& messageId, const std::string& groupId);
  // The live one-to-one contacts by name, the user left out (entries without a JID stay).
  std::vector<std::shared_ptr<ProfileDetails>> getUsersListToAddMembersInNewGroup();
  // The same list without the group's stored members, in the same order (an invalid group JID has
  // no members).
  std::vector<std::shared_ptr<ProfileDetails>> getUsersListToAddMembersInExistingGroup(const std::string& groupJid);
  // The number of stored members (0 for an invalid group JID).
  std::int64_t getParticipantCountOfGroup(const std::string& groupJid);
  // The number of stored groups, blocked ones included.
  std::int64_t getGroupCount();
  GroupAdminCheck isAdmin(const std::string& participantJid, const std::string& groupJid);
  GroupMemberCheck isParticiapntExistingIn(const std::string& groupJid, const std::string& participantJid);
  // The stored profile of the JID, or null (not validated).
  std::shared_ptr<ProfileDetails> getAGroupFromLocal(const std::string& groupJid);
  // The stored member row as a plain detail (no profile, no display name), or nothing (not validated).
  std::optional<GroupParticipantDetail> getAMemberFromGroup(const std::string& groupJid,
                                                            const std::string& participantJid);
  // Whether the group's members still have to be fetched: true for a group not stored, else its
  // stored mark (set when the group comes from the server, cleared once its members are stored).
  bool isSyncNeeded(const std::string& groupJid);

  // ---- small events ----

  // Tells the host didCreateGroup with the text, on the main queue (the library never calls it).
  void didGroupCreatedSuccessMessage(const std::string& groupMessage);
  // The name a group notification shows for a user: with an event profile, the stored profile
  // when it is a live contact, else the event's; without one, the stored profile; neither: "".
  // The chosen profile's name by QorUtils::getUserName.
  static std::string getUserName(const std::shared_ptr<ProfileDetails>& storedProfile,
                                 const std::shared_ptr<ProfileDetails>& eventProfile);

 private:
  GroupManager();
  friend class GroupXmppEvents;

  void sendGroupProfileUpdate(const std::string& groupJid, const std::string& name, const std::string& image,
                              const std::string& thumbImage, QorCompletion completionHandler);
  void sendCreateGroup(const std::string& groupId, const std::string& groupName,
                       const std::vector<std::string>& participantJidList, const std::string& image,
                       QorCompletion completionHandler);

  std::shared_ptr<GroupXmppEvents> events_;  // the XMPP layer holds it weakly
  mutable std::mutex mutex_;                 // guards groupDelegate_
  std::shared_ptr<GroupEventsDelegate> groupDelegate_;
};

}  // namespace quorvane
