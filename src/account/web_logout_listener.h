// The XMPP layer's view of WebLoginsManager: hands the server's web-logout notices on to it.
// Owned by the manager, held weakly by the XMPP connection manager.
#pragma once

#include <string>

#include "xmpp/xmpp_delegates.h"

namespace quorvane {

class WebLoginsManager;

class WebLogoutListener final : public XMPPWebLogoutDelegate {
 public:
  explicit WebLogoutListener(WebLoginsManager& manager) : manager_(manager) {}
  void didLogoutWeb(const std::string& socketId) override;

 private:
  WebLoginsManager& manager_;
};

}  // namespace quorvane
