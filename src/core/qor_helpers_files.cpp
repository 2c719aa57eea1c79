// The asynchronous file removal of quorvane/qor_helpers.h.
#include "quorvane/qor_helpers.h"

#include "platform/dispatch.h"

namespace quorvane {

using platform::DispatchQueue;
using platform::QueuePriority;

void removeItem(const std::filesystem::path& at,
                std::function<void(bool, std::optional<std::error_code>)> completion) {
  DispatchQueue::global(QueuePriority::utility).async([at, completion = std::move(completion)]() mutable {
    std::error_code ec;
    // symlink_status does not follow a link, so a dangling link still counts as present and the
    // link itself is removed.
    const auto status = std::filesystem::symlink_status(at, ec);
    // remove_all treats a missing path as success, so its absence is made an error here for the
    // completion to report.
    if (!ec && !std::filesystem::exists(status)) {
      ec = std::make_error_code(std::errc::no_such_file_or_directory);
    }
    if (!ec) std::filesystem::remove_all(at, ec);
    std::optional<std::error_code> error;
    if (ec) error = ec;
    executeOnMainThread([completion = std::move(completion), error] {
      if (completion) completion(!error.has_value(), error);
    });
  });
}


}  // namespace quorvane
