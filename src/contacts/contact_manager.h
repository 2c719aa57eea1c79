// ContactManager: the contacts facade (user profiles, the friends list, blocking). Only the
// operations other facades already call exist so far; they are seams until the contacts facade
// fills them (see the seams table in docs/ARCHITECTURE.md).
#pragma once

#include <string>

#include "quorvane/result.h"

namespace quorvane {

class ContactManager {
 public:
  ContactManager() = delete;

  // The user's profile, from the server when `fetchFromServer`; stored as a friend when
  // `saveAsFriend`. Seam: logs "ContactManager.getUserProfile not built yet" and completes once,
  // on the main queue, with (false, unexpected "Not available" 1000, {}).
  static void getUserProfile(const std::string& jid, bool fetchFromServer, bool saveAsFriend,
                             QorCompletion completionHandler);
};

}  // namespace quorvane
