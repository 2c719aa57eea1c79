// GroupConfig: the host's group policy, one of the start-up builders. Code: src/groups/group_config.cpp.
//
//   GroupConfig::Builder()->enableGroupCreation(true)
//       .onlyAdminCanAddOrRemoveMembers(true)
//       .setMaximumMembersInAGroup(200)
//       .build();                 // throws QorError unexpected 808 above 300
//
// build() writes the three values into the settings store (QorDefaults::enableGroupCreation,
// adminOnlyChange, maxInGroup), where they persist; the host reads them back there. The library's
// own group operations do not read them: the group service enforces admin rights and member limits.
//
// Threads: the shared instance and its fields are guarded; a chain from several threads at once is
// ordered by the host.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

namespace quorvane {

class GroupConfig : public std::enable_shared_from_this<GroupConfig> {
 public:
  // The largest member limit build() accepts.
  static constexpr std::int64_t kMaximumMembersLimit = 300;

  // The shared instance: made on first use with group creation off, a limit of 300 and
  // administrators-only changes off; never reset by the library, so a value set in one chain is
  // still there in the next.
  static std::shared_ptr<GroupConfig> Builder();
  // Replaces the shared instance (null puts a new one with the initial values in its place).
  static void setBuilder(std::shared_ptr<GroupConfig> builder);

  GroupConfig(const GroupConfig&) = delete;
  GroupConfig& operator=(const GroupConfig&) = delete;

  // Chaining setters; none checks its argument.
  GroupConfig& enableGroupCreation(bool groupCreation);
  GroupConfig& onlyAdminCanAddOrRemoveMembers(bool adminOnly);
  GroupConfig& setMaximumMembersInAGroup(std::int64_t membersCount);

  // Stores the two flags ("enableGroupCreation", "adminOnlyChange"), then the member limit
  // ("maxInGroup"). A limit above 300 throws QorError unexpected "Maximum members count cannot be
  // greater than 300" 808 after the flags were stored; "maxInGroup" keeps its value and this
  // instance keeps the refused limit. 0 and negative limits are stored as given. Returns this
  // instance.
  std::shared_ptr<GroupConfig> build();

 private:
  GroupConfig() = default;

  mutable std::mutex mutex_;  // guards the three fields
  bool isGroupCreationEnabled_ = false;
  std::int64_t maximumMembersInAGroup_ = kMaximumMembersLimit;
  bool onlyAdminCanAddOrRemoveMembers_ = false;
};

}  // namespace quorvane
