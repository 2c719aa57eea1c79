// A plain stream client for the tests: records the events and stanzas a LibstropheTransport
// reports, and (optionally) authenticates as soon as the stream is connected.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "xmpp/xmpp_transport.h"

namespace qortest {
using namespace quorvane;

class RecordingListener : public XmppTransportListener {
 public:
  explicit RecordingListener(XmppTransport& t, bool autoAuthenticate = true) : transport_(t), auto_(autoAuthenticate) {}
  void transportDidConnect() override {
    add("connect");
    if (auto_) transport_.authenticate();
  }
  void transportDidAuthenticate() override { add("authenticated"); }
  void transportDidFailAuthentication(const XmlElement& failure) override { add("authfail " + failure.toXml()); }
  void transportDidReceiveStreamError(const XmlElement& error) override { add("streamerror " + error.toXml()); }
  void transportDidFailToConnect(const std::string& reason) override { add("refused " + reason); }
  void transportDidDisconnect(const std::optional<std::string>& error) override {
    add("disconnect " + error.value_or(""));
  }
  void transportDidReceive(XmlElement stanza) override {
    std::lock_guard lock(mutex_);
    stanzas_.push_back(std::move(stanza));
  }
  bool has(const std::string& prefix) {
    std::lock_guard lock(mutex_);
    for (auto& e : events_)
      if (e.rfind(prefix, 0) == 0) return true;
    return false;
  }
  std::string events() {
    std::lock_guard lock(mutex_);
    std::string all;
    for (auto& e : events_) all += e + "\n";
    return all;
  }
  std::vector<XmlElement> stanzas() {
    std::lock_guard lock(mutex_);
    return stanzas_;
  }
  std::optional<XmlElement> stanzaWithId(const std::string& id) {
    std::lock_guard lock(mutex_);
    for (auto& s : stanzas_)
      if (s.attributeValue("id") == id) return s;
    return std::nullopt;
  }

 private:
  void add(std::string e) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(e));
  }
  XmppTransport& transport_;
  bool auto_;
  std::mutex mutex_;
  std::vector<std::string> events_;
  std::vector<XmlElement> stanzas_;
};

}  // namespace qortest

#include "xmpp/libstrophe_transport.h"

namespace qortest {

// A plain libstrophe stream with its recording listener; the stream (and its thread) ends before
// the listener goes, on every path out of a test.
struct PlainClient {
  std::optional<RecordingListener> listener;
  quorvane::LibstropheTransport stream;  // declared last: destroyed first
  PlainClient() {
    listener.emplace(stream);
    stream.setListener(&*listener);
  }
};

}  // namespace qortest
