// The chat facade's stream for benchmarks of operations that need it usable: the network monitor
// on a path that is up, and a transport that is always authenticated and never answers. It keeps
// the stanzas it is given, so a benchmark reports the requests an operation issued.
//
//   auto& stream = qorbench::onlineStream();   // once per process, after the database is made
//   stream.clear();
//   ... the operation ...
//   state.counters["vcard_requests"] = stream.count("vcard-temp");
#pragma once

#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/path_monitor.h"
#include "quorvane/net_status.h"
#include "xmpp/qor_xmpp_controller.h"
#include "xmpp/xml_element.h"
#include "xmpp/xmpp_connection_manager.h"
#include "xmpp/xmpp_transport.h"

namespace qorbench {

class SilentStream : public quorvane::XmppTransport {
 public:
  void setListener(quorvane::XmppTransportListener*) override {}
  bool connect(const quorvane::XmppTransportSettings&) override { return true; }
  bool authenticate() override { return true; }
  void send(const quorvane::XmlElement& stanza) override {
    std::string xml = stanza.toXml();
    std::lock_guard lock(mutex_);
    sent_.push_back(std::move(xml));
  }
  void disconnect() override {}
  quorvane::XmppStreamState state() const override { return quorvane::XmppStreamState::authenticated; }
  bool serverSupportsStartTls() const override { return true; }

  // How many stanzas given since the last clear() contain `marker`.
  std::size_t count(std::string_view marker) {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& xml : sent_) n += xml.find(marker) != std::string::npos;
    return n;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    sent_.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> sent_;
};

// Made on first use: NetStatus connected on a path that is up, and the chat facade's connection
// manager on a SilentStream.
inline SilentStream& onlineStream() {
  static SilentStream* stream = [] {
    using namespace quorvane;
    auto paths = std::make_shared<platform::ManualPathSource>(platform::satisfiedPath());
    NetStatus::shared().setPathSource(paths);
    NetStatus::shared().startMonitoring();
    paths->deliver(platform::satisfiedPath());
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!NetStatus::shared().isConnected()) {
      if (std::chrono::steady_clock::now() > until) std::abort();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    auto transport = std::make_unique<SilentStream>();
    auto* made = transport.get();
    static XMPPConnectionManager manager(std::move(transport), defaultXmppEnvironment());
    static QorXmppController controller(manager);
    QorXmppController::useForTesting(&controller);
    return made;
  }();
  return *stream;
}

}  // namespace qorbench
