// ContactSyncManager: the device contact sync. Only what the contacts facade calls exists so far;
// it is a seam until the device contact sync is built.
#pragma once

#include "quorvane/result.h"

namespace quorvane {

class ContactSyncManager {
 public:
  ContactSyncManager() = delete;

  // One sync run on the background queue. Seam: logs "ContactSyncManager.syncInBackground not
  // built yet" and completes once, on the main queue, with (false, unexpected "Not available",
  // 1000, {}).
  static void syncInBackground(QorCompletion completion);
};

}  // namespace quorvane
