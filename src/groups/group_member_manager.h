// The group-member store: one GroupMember row per member of each group the user belongs to.
// The group events and the group API write through it; the messaging engine (the receipt rows of
// a group message), the chat facade and the chat lists read it.
//
// Keeps no state: every operation opens its own database instance on the calling thread
// (QorDatabaseController::getDatabaseInstance()) and writes through writeData. When the database
// cannot be opened it logs the database error and answers its empty value (nothing written, an
// empty list, absent, false). The database controller makes the single instance
// (QorDatabaseController::shared().groupMemberManager()).
//
// Matching: a row matches a member JID when its memberJid is present and equal to it, a group JID
// likewise (exact, case-sensitive). Only saveGroupMembers compares the optional group JIDs
// themselves (a row without a group JID matches a detail without one). Lists come back in store
// order.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "quorvane/group_records.h"

namespace quorvane {

class GroupMemberManager {
 public:
  GroupMemberManager() = default;

  // Per detail, in order and in a write of its own: a member not yet stored for the group gets a
  // new row keyed by its item id; a stored one has its row rewritten under its old key. Either
  // way the row links the member's stored card (none when there is none).
  void saveGroupMembers(const std::vector<GroupParticipantDetail>& participantDetails);
  // The group's members with their stored profile (absent without a contact row) and the name
  // shown in a group.
  std::vector<GroupParticipantDetail> getGroupMembers(const std::string& groupJid);
  // Plain details (no profile, no display name) of the rows matching both JIDs.
  std::vector<GroupParticipantDetail> getGroupMemberDetails(const std::string& memberJid, const std::string& groupJid);
  // The member JIDs of the group's rows (no profiles): the recipients of a group message.
  std::vector<std::string> memberJids(const std::string& groupJid);
  std::optional<GroupParticipantDetail> getGroupMember(const std::string& memberJid, const std::string& groupJid);
  bool isAdmin(const std::string& memberJid, const std::string& groupJid);
  // Sets only the admin flag of the member's rows in the group, in one write (their item ids and
  // cards stay). False when the member has no row there (nothing is written).
  bool setAdminMember(const std::string& memberJid, const std::string& groupJid);
  bool isMemberExisting(const std::string& memberJid, const std::string& groupJid);
  void deleteGroupMember(const std::string& memberJid, const std::string& groupJid);
  void deleteGroupMembers(const std::string& groupJid);
  void deleteAllGroupMembers();
};

}  // namespace quorvane
