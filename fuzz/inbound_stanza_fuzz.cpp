// Inbound stanza text through the whole inbound path: parsed as one element and handed to the
// connection manager as the stream would (IQs and messages on "xmppBackgroundQueue", error IQs and
// presence on the main queue), with the router installed and delegates absent. A request waits
// under the stanza's id, so the IQ results complete it: a completion must run at most once.
// Nothing may crash, hang or leak.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "platform/dispatch.h"
#include "platform/locations.h"
#include "quorvane/qor_defaults.h"
#include "xmpp/iq_manager.h"
#include "xmpp/xmpp_connection_manager.h"
#include "xmpp/xmpp_inbound_router.h"
#include "xmpp/xmpp_message_manager.h"
#include "xmpp/xmpp_transport.h"

namespace {
using namespace quorvane;

// An open stream that swallows what is sent and hands the manager what the fuzzer gives.
class NullStream : public XmppTransport {
 public:
  XmppTransportListener* listener = nullptr;
  void setListener(XmppTransportListener* l) override { listener = l; }
  bool connect(const XmppTransportSettings&) override { return false; }
  bool authenticate() override { return false; }
  void send(const XmlElement& stanza) override { (void)stanza.toXml(); }
  void disconnect() override {}
  XmppStreamState state() const override { return XmppStreamState::authenticated; }
  bool serverSupportsStartTls() const override { return true; }
};

struct Setup {
  Setup() {
    platform::MainLoop::setMode(platform::MainLoopMode::HostPumped);
    platform::Locations::setDeviceRoot("/tmp/quorvane-fuzz-inbound");
    QorDefaults::setXmppDomain("chat.example");
    QorDefaults::setMyJid("me@chat.example");
    QorDefaults::setProfileIV("0123456789abcdef");
    auto s = std::make_unique<NullStream>();
    stream = s.get();
    manager = std::make_unique<XMPPConnectionManager>(std::move(s), XmppEnvironment{});
    manager->setIqManager(std::make_shared<IQManager>());
    manager->setMessageManager(std::make_shared<XMPPMessageManager>());
    XmppInboundRouter::install(*manager);
  }
  NullStream* stream = nullptr;
  std::unique_ptr<XMPPConnectionManager> manager;
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Setup setup;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto stanza = XmlElement::parse(text);
  if (!stanza) return 0;
  // The request waits under the stanza's id; a stanza without one gets an id of the target's own
  // (sending an IQ without an id would file it under an id the manager makes, which the target
  // could not take back: the completion left behind would point into this finished frame).
  std::string id = stanza->attributeValue("id");
  if (id.empty()) id = "fuzz-request";
  int completions = 0;
  setup.manager->sendIQ(XmlElement("iq").setAttribute("id", id),
                        [&completions](bool, std::optional<QorError>, ResultDict) { ++completions; });
  setup.stream->listener->transportDidReceive(*stanza);
  // A second delivery of the same stanza must not complete the request again.
  setup.stream->listener->transportDidReceive(std::move(*stanza));
  platform::DispatchQueue::serial(kXmppBackgroundQueue).sync([] {});
  platform::MainLoop::runUntilIdle();
  if (completions > 1) std::abort();
  setup.manager->takeCallback(id);
  return 0;
}
