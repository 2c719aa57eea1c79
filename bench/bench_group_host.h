// A host's group delegate for the group benchmarks: every call does nothing; a benchmark overrides
// the calls it counts.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "quorvane/group_manager.h"

namespace qorbench {

// Gives the group events empty bodies that leave their arguments untouched, so a benchmark's
// subclass writes just the calls it measures; no state is kept here, so counters belong to that
// subclass.
class GroupHostStub : public quorvane::GroupEventsDelegate {
 public:
  // The spelling has to match the base class's virtual method: with override, renaming it here
  // alone stops the build.
  void didAddNewMemeberToGroup(const std::string&, const std::string&, const std::string&) override {}
  void didRemoveMemberFromGroup(const std::string&, const std::string&, const std::string&) override {}
  void didFetchGroupProfile(const std::string&) override {}
  void didUpdateGroupProfile(const std::string&) override {}
  void didMakeMemberAsAdmin(const std::string&, const std::string&, const std::string&) override {}
  void didRemoveMemberFromAdmin(const std::string&, const std::string&, const std::string&) override {}
  void didDeleteGroupLocally(const std::string&) override {}
  void didLeftFromGroup(const std::string&, const std::string&) override {}
  void didCreateGroup(const std::string&) override {}
  // One call carries a whole list, so an override counting groups adds the vector's size: three
  // profiles are one call but three groups.
  void didFetchGroups(const std::vector<std::shared_ptr<quorvane::ProfileDetails>>&) override {}
  void didFetchGroupMembers(const std::string&) override {}
  void didReceiveGroupNotificationMessage(const quorvane::ChatMessage&) override {}
};

}  // namespace qorbench
