// Where the connection manager takes its account and login password from: the settings store
// (read at each connection attempt), the library's own XMPP identity and the enciphered login
// record QorUtils::encryptLoginParamsData (without login key material there is no record and the
// stored password is sent as it is). The CA file trusted besides the system store is the setting
// QorDefaults::xmppCAFile.

#include "core/xmpp_identity.h"
#include "quorvane/qor_defaults.h"
#include "quorvane/qor_utils_misc.h"
#include "xmpp/xmpp_connection_manager.h"

namespace quorvane {

XmppEnvironment defaultXmppEnvironment() {
  XmppEnvironment environment;
  environment.account = [] {
    XmppAccount a;
    a.xmppDomain = QorDefaults::xmppDomain();
    const auto port = QorDefaults::xmppPort();
    a.xmppPort = port < 0 || port > 65535 ? -1 : static_cast<int>(port);  // refused by the stream
    const XmppJid own = getMyXmppJid();
    a.myJid = own.bare;
    a.resource = own.resource;
    a.password = QorDefaults::myXmppPassword();
    if (auto ca = QorDefaults::xmppCAFile(); !ca.empty()) a.caFile = std::filesystem::path(ca);
    return a;
  };
  environment.transformPassword = [](const std::string& password) {
    return QorUtils::encryptLoginParamsData(password);
  };
  return environment;
}

}  // namespace quorvane
