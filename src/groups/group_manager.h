// GroupManager: the groups facade (group profiles, members, administration). Only the operations
// other facades already call exist so far; they are seams until the groups facade fills them
// (see the seams table in docs/ARCHITECTURE.md).
#pragma once

#include <string>

#include "quorvane/result.h"

namespace quorvane {

class GroupManager {
 public:
  GroupManager() = delete;

  // The group's profile, from the server when `fetchFromServer`; the stored profile is replaced
  // when `updateGroupProfile`. Seam: logs "GroupManager.getGroupProfile not built yet" and
  // completes once, on the main queue, with (false, unexpected "Not available" 1000, {}).
  static void getGroupProfile(const std::string& groupJid, bool fetchFromServer, bool updateGroupProfile,
                              QorCompletion completionHandler);
};

}  // namespace quorvane
