// The library's rule for the REST base URL: https:// with a host, or http:// only for a loopback
// host (localhost, 127.x.x.x written as four decimal parts, [::1]). The facade's setter stores
// only such URLs; the senders check the stored one again.
#pragma once

#include <string>

namespace quorvane::base_url {

bool isAccepted(const std::string& url);

}  // namespace quorvane::base_url
