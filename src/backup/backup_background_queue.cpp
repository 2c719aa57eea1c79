/*
 * Obtains the serial queue by its shared name on each call.
 */
#include "backup/backup_background_queue.h"

namespace quorvane {

platform::DispatchQueue& backupBackgroundQueue() { return platform::DispatchQueue::serial(kBackupBackgroundQueue); }

}  // namespace quorvane
