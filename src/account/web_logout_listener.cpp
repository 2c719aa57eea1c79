/*
 * Forwards each logout's socket id, unchanged, on the thread that reports it.
 */
#include "account/web_logout_listener.h"

#include "quorvane/web_logins_manager.h"

namespace quorvane {

void WebLogoutListener::didLogoutWeb(const std::string& socketId) { manager_.didLogoutWeb(socketId); }

}  // namespace quorvane
