/*
 * Collects the host's group settings and hands them to QorDefaults in one go. Builder() gives out
 * one shared GroupConfig, created on first use; the setters change that object and return it for
 * chaining, and none of their values reach QorDefaults until build() runs.
 */
#include "quorvane/group_config.h"

#include "quorvane/error.h"
#include "quorvane/qor_constants.h"
#include "quorvane/qor_defaults.h"

namespace quorvane {

namespace {

std::mutex& builderMutex() {
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<GroupConfig>& builderSlot() {  // guarded by builderMutex()
  // Allocated once and never freed, so the slot stays usable while other static objects are
  // destroyed at exit.
  static auto* slot = new std::shared_ptr<GroupConfig>();
  return *slot;
}

}  // namespace

std::shared_ptr<GroupConfig> GroupConfig::Builder() {
  std::lock_guard lock(builderMutex());
  auto& slot = builderSlot();
  if (!slot) slot = std::shared_ptr<GroupConfig>(new GroupConfig());
  return slot;
}

void GroupConfig::setBuilder(std::shared_ptr<GroupConfig> builder) {
  std::lock_guard lock(builderMutex());
  // A null builder puts a fresh GroupConfig in the slot, which resets the settings gathered so
  // far.
  builderSlot() = builder ? std::move(builder) : std::shared_ptr<GroupConfig>(new GroupConfig());
}

GroupConfig& GroupConfig::enableGroupCreation(bool groupCreation) {
  std::lock_guard lock(mutex_);
  isGroupCreationEnabled_ = groupCreation;
  return *this;
}

GroupConfig& GroupConfig::onlyAdminCanAddOrRemoveMembers(bool adminOnly) {
  std::lock_guard lock(mutex_);
  onlyAdminCanAddOrRemoveMembers_ = adminOnly;
  return *this;
}

GroupConfig& GroupConfig::setMaximumMembersInAGroup(std::int64_t membersCount) {
  std::lock_guard lock(mutex_);
  maximumMembersInAGroup_ = membersCount;
  return *this;
}

std::shared_ptr<GroupConfig> GroupConfig::build() {
  bool creation = false;
  bool adminOnly = false;
  std::int64_t limit = 0;
  {
    // The three fields are copied as one consistent set, and the lock is released before
    // QorDefaults is called.
    std::lock_guard lock(mutex_);
    creation = isGroupCreationEnabled_;
    adminOnly = onlyAdminCanAddOrRemoveMembers_;
    limit = maximumMembersInAGroup_;
  }
  QorDefaults::setEnableGroupCreation(creation);
  QorDefaults::setAdminOnlyChange(adminOnly);
  // A limit equal to kMaximumMembersLimit is accepted; a larger one throws.
  if (limit > kMaximumMembersLimit)
    throw QorError::unexpected(QorConstants::ErrorMessage::maxMembersInGroup, ErrorCode::CANNOT_PROCESS);
  QorDefaults::setMaxInGroup(limit);
  return shared_from_this();
}

}  // namespace quorvane
