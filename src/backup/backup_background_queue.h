// "backupBackgroundQueue": the serial queue on which backups walk the store and write the file and
// restores read it, one run after the other. One per process, never replaced.
#pragma once

#include "platform/dispatch.h"

namespace quorvane {

inline constexpr char kBackupBackgroundQueue[] = "backupBackgroundQueue";

platform::DispatchQueue& backupBackgroundQueue();

}  // namespace quorvane
