// Copying a file over one that may already be there. Code: src/core/copy_replacing_item.cpp.
#pragma once

#include <filesystem>

namespace quorvane {

// Copies the regular file `at` to `to` (owner-only, never through a symbolic link), replacing a
// file already at `to`; the copy is made under a temporary name beside `to` and renamed into place
// only when complete, so a failure leaves `to` as it was. True when `to` now holds the copy; a
// failure logs "Cannot copy item at <at> to <to>: <error>".
bool copyReplacingItem(const std::filesystem::path& at, const std::filesystem::path& to);

}  // namespace quorvane
