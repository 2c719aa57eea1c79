// A group as the device knows it once its profile and members were fetched: the group's contact
// row and one member row per member JID (member id "id-<user>", item "item-<user>").
#pragma once

#include <string>
#include <vector>

#include "contacts/roster_manager.h"
#include "database/qor_database_controller.h"
#include "groups/group_member_manager.h"

namespace qortest {

inline void storeGroup(const std::string& groupJid, const std::string& name, const std::vector<std::string>& memberJids) {
  using namespace quorvane;
  ProfileDetails profile(groupJid);
  profile.name = name;
  QorDatabaseController::shared().rosterManager().saveContact({profile}, ChatType::groupChat, false, ContactType::live);
  std::vector<GroupParticipantDetail> members;
  for (const auto& memberJid : memberJids) {
    const std::string user = memberJid.substr(0, memberJid.find('@'));
    GroupParticipantDetail d("id-" + user);
    d.groupJid = groupJid;
    d.memberJid = memberJid;
    d.memberItemId = "item-" + user;
    members.push_back(d);
  }
  QorDatabaseController::shared().groupMemberManager().saveGroupMembers(members);
}

}  // namespace qortest
