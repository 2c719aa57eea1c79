// FakeTransport: an XMPP stream driven by hand for unit tests (the XMPP layer's, the chat
// facade's): it records what the library sends and connects, and the test plays the server
// (serverAccepts, serverCloses, deliver). authenticate() succeeds at once unless told otherwise.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "xmpp/xml_element.h"
#include "xmpp/xmpp_transport.h"

namespace qortest {
using namespace quorvane;

class FakeTransport : public XmppTransport {
 public:
  XmppTransportListener* listener = nullptr;
  std::atomic<XmppStreamState> st{XmppStreamState::disconnected};
  std::mutex mutex;
  std::vector<std::string> sent;
  std::vector<XmppTransportSettings> connects;
  int disconnects = 0;
  bool authenticateStarts = true;
  // When set, disconnect() closes the stream as a server would: state disconnected, then the
  // disconnect event.
  std::atomic<bool> disconnectCloses{false};

  void setListener(XmppTransportListener* l) override { listener = l; }
  bool connect(const XmppTransportSettings& s) override {
    std::lock_guard lock(mutex);
    connects.push_back(s);
    st = XmppStreamState::connecting;
    return true;
  }
  bool authenticate() override {
    if (!authenticateStarts || st != XmppStreamState::connected) return false;
    st = XmppStreamState::authenticated;
    listener->transportDidAuthenticate();
    return true;
  }
  void send(const XmlElement& stanza) override {
    std::string xml = stanza.toXml();
    if (onSend) onSend(xml);  // set before the stream is used; runs on the sending thread
    std::lock_guard lock(mutex);
    sent.push_back(std::move(xml));
  }
  // Sees each stanza as it is sent (a test's look at what was true at that moment).
  std::function<void(const std::string&)> onSend;
  // Stanza numbers the owner reported handled (what stream management would acknowledge).
  std::vector<std::uint64_t> handled;
  // Sees each report as it is made (set before the stream is used; runs on the reporting thread).
  std::function<void(const std::vector<std::uint64_t>&)> onHandled;
  void stanzasHandled(std::uint64_t, std::vector<std::uint64_t> numbers) override {
    if (onHandled) onHandled(numbers);
    std::lock_guard lock(mutex);
    handled.insert(handled.end(), numbers.begin(), numbers.end());
  }
  std::vector<std::uint64_t> handledCopy() {
    std::lock_guard lock(mutex);
    return handled;
  }
  void disconnect() override {
    {
      std::lock_guard lock(mutex);
      ++disconnects;
    }
    if (disconnectCloses && st != XmppStreamState::disconnected) serverCloses();
  }
  // Runs inside state(), after the state is read (a test's way into a check-then-act window).
  std::function<void()> afterStateRead;
  XmppStreamState state() const override {
    const XmppStreamState now = st;
    if (afterStateRead) afterStateRead();
    return now;
  }
  bool serverSupportsStartTls() const override { return true; }

  // Server side
  void serverAccepts() {
    st = XmppStreamState::connected;
    listener->transportDidConnect();
  }
  void serverCloses() {
    st = XmppStreamState::disconnected;
    listener->transportDidDisconnect(std::nullopt);
  }
  // The attempt under way ends refused (a refused certificate, nothing listening, ...).
  void serverRefuses(const std::string& reason) {
    st = XmppStreamState::disconnected;
    listener->transportDidFailToConnect(reason);
    listener->transportDidDisconnect(reason);
  }
  std::optional<std::size_t> maxBytes;  // what the server advertised
  std::optional<std::size_t> maxStanzaBytes() const override { return maxBytes; }
  void deliver(const std::string& xml) { listener->transportDidReceive(*XmlElement::parse(xml)); }
  std::vector<std::string> sentCopy() {
    std::lock_guard lock(mutex);
    return sent;
  }
  std::size_t connectCount() {
    std::lock_guard lock(mutex);
    return connects.size();
  }
  int disconnectCount() {
    std::lock_guard lock(mutex);
    return disconnects;
  }
};

}  // namespace qortest
