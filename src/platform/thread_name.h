// Names for the library's threads, as debuggers, profilers and `top -H` show them: a serial
// queue's thread takes its queue's label, the others their role ("qor-pool", "qor-timer",
// "qor-xmpp", "qor-xmpp-relay", "qor-http", "qor-websocket").
#pragma once

#include <string_view>

namespace quorvane::platform {

// Names the calling thread: the first 15 bytes of `name`, the kernel's limit. A name the system
// refuses leaves the thread as it was.
void nameThisThread(std::string_view name);

}  // namespace quorvane::platform
