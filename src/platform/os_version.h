// The operating-system version the library reports for this device: the host's own value when it
// set one (QorHost::setOperatingSystemVersion), else VERSION_ID of /etc/os-release, else the
// kernel release. Safe from any thread.
#pragma once

#include <optional>
#include <string>

namespace quorvane::platform {

std::string operatingSystemVersion();
// none: back to what the system reports.
void setOperatingSystemVersion(std::optional<std::string> version);

}  // namespace quorvane::platform
