// Inbound stanza text into the router: parsed as one element and handed, as an IQ or a message,
// to the same processing the stream feeds, with recording-free delegates set. Nothing may crash,
// hang or leak.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/locations.h"
#include "quorvane/qor_defaults.h"
#include "xmpp/iq_manager.h"
#include "xmpp/xmpp_connection_manager.h"
#include "xmpp/xmpp_inbound_router.h"
#include "xmpp/xmpp_message_manager.h"
#include "xmpp/xmpp_transport.h"

namespace {
using namespace quorvane;

class NullStream : public XmppTransport {
 public:
  void setListener(XmppTransportListener*) override {}
  bool connect(const XmppTransportSettings&) override { return false; }
  bool authenticate() override { return false; }
  void send(const XmlElement& stanza) override { (void)stanza.toXml(); }
  void disconnect() override {}
  XmppStreamState state() const override { return XmppStreamState::authenticated; }
  bool serverSupportsStartTLS() const override { return true; }
};

struct Setup {
  Setup() {
    platform::Locations::setDeviceRoot("/tmp/quorvane-fuzz-inbound");
    QorDefaults::setXmppDomain("chat.example");
    QorDefaults::setMyJid("me@chat.example");
    QorDefaults::setProfileIV("0123456789abcdef");
    manager = std::make_unique<XMPPConnectionManager>(std::make_unique<NullStream>(), XmppEnvironment{});
    manager->setIqManager(std::make_shared<IQManager>());
    manager->setMessageManager(std::make_shared<XMPPMessageManager>());
    router = std::make_shared<XMPPInboundRouter>(*manager);
  }
  std::unique_ptr<XMPPConnectionManager> manager;
  std::shared_ptr<XMPPInboundRouter> router;
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Setup setup;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto stanza = XmlElement::parse(text);
  if (!stanza) return 0;
  // Every completion of a stanza's id waits, so the result paths run too.
  setup.manager->sendIQ(XmlElement("iq").setAttribute("id", stanza->attributeValue("id")),
                        [](bool, std::optional<QorError>, ResultDict) {});
  if (stanza->name() == "iq")
    setup.router->handleIQ(*stanza);
  else
    setup.router->routeReceivedMessage(*stanza);
  setup.manager->takeCallback(stanza->attributeValue("id"));
  return 0;
}
