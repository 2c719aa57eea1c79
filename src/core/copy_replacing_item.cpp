/*
 * Copies one file over another through copyPrivateFileAtomically and turns a failure into a log
 * line and false.
 */
#include "quorvane/copy_replacing_item.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "core/safe_path.h"
#include "quorvane/qor_log.h"

namespace quorvane {

bool copyReplacingItem(const std::filesystem::path& at, const std::filesystem::path& to) {
  // Cleared first so that an error left by an earlier call is not logged.
  errno = 0;
  if (copyPrivateFileAtomically(at, to)) return true;
  const std::string error = errno != 0 ? std::strerror(errno) : "the copy failed";
  QorLog::DLog("Cannot copy item at " + at.string() + " to " + to.string() + ": " + error);
  return false;
}

}  // namespace quorvane
