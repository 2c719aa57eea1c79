// Where the connection manager takes its account and login password from: the settings store
// (read at each connection attempt) and the login-password transformation.
//
// Seam: QorUtils::encryptLoginParamsData is declared but not yet built in the builder area; until
// it is linked in here the stored password is sent unchanged (the server then has to accept the
// stored password as it is). The CA file trusted besides the system store is the setting
// QorDefaults::xmppCAFile.

#include "quorvane/qor_defaults.h"
#include "xmpp/xmpp_connection_manager.h"

namespace quorvane {

XmppEnvironment defaultXmppEnvironment() {
  XmppEnvironment environment;
  environment.account = [] {
    XmppAccount a;
    a.xmppDomain = QorDefaults::xmppDomain();
    const auto port = QorDefaults::xmppPort();
    a.xmppPort = port < 0 || port > 65535 ? -1 : static_cast<int>(port);  // refused by the stream
    a.myJid = QorDefaults::myJid();
    a.resource = QorDefaults::myXmppResource();
    a.password = QorDefaults::myXmppPassword();
    if (auto ca = QorDefaults::xmppCAFile(); !ca.empty()) a.caFile = std::filesystem::path(ca);
    return a;
  };
  environment.transformPassword = [](const std::string&) { return std::optional<std::string>(); };
  return environment;
}

}  // namespace quorvane
