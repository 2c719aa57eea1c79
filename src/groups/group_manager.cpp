#include "groups/group_manager.h"

#include "core/not_built.h"

namespace quorvane {

void GroupManager::getGroupProfile(const std::string& groupJid, bool fetchFromServer, bool updateGroupProfile,
                                   QorCompletion completionHandler) {
  seams::notBuiltYet("GroupManager.getGroupProfile");
  seams::completeNotAvailable(std::move(completionHandler));
}

}  // namespace quorvane
