#include "contacts/contact_sync_manager.h"

#include "core/not_built.h"

namespace quorvane {

void ContactSyncManager::syncInBackground(QorCompletion completion) {
  seams::notBuiltYet("ContactSyncManager.syncInBackground");
  seams::completeNotAvailable(std::move(completion));
}

}  // namespace quorvane
