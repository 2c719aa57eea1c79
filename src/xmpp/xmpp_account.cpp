// Where the connection manager takes its account and login password from.
//
// Seam: the settings store (QorDefaults: "xmppDomain", "xmppPort", "myJid", "myXmppResource",
// "myXmppPassword") and the login-password transformation (QorUtils::encryptLoginParamsData) are
// being built in the settings and builder areas. Until they are linked in here, the default
// environment has no account (connect() only logs) and sends the stored password unchanged; hosts
// and tests set the account with XMPPConnectionManager::setEnvironment.
#include "xmpp/xmpp_connection_manager.h"

namespace quorvane {

XmppEnvironment defaultXmppEnvironment() {
  XmppEnvironment environment;
  environment.account = [] { return XmppAccount{}; };
  environment.transformPassword = [](const std::string&) { return std::optional<std::string>(); };
  return environment;
}

}  // namespace quorvane
