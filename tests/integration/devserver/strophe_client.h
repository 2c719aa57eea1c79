// A plain libstrophe client for the tests of the local back end's XMPP side: logs in (TLS with the
// run's CA), sends raw stanzas and keeps every stanza it receives, parsed, in arrival order.
// Clients are pumped together: waiting on one lets every live client read its socket.
#pragma once

#include <strophe.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/sigpipe.h"
#include "support/devserver.h"
#include "xmpp/xml_element.h"

namespace qortest {

class StropheClient {
 public:
  // Connects as user@domain/resource with a password compared as stored (a run without login key
  // material) and waits for the login; `presence` sends the initial presence (which also brings
  // the offline messages), `carbons` enables carbons first.
  StropheClient(const DevServer& server, const std::string& user, const std::string& password,
                const std::string& resource = "Mobile-test0001", bool presence = true, bool carbons = false)
      : bare_(user + "@" + server.domain()), full_(bare_ + "/" + resource) {
    static const bool initialized = (xmpp_initialize(), true);
    (void)initialized;
    // libstrophe writes with plain send(): a server that has closed the socket must fail the
    // write, not end the test process.
    quorvane::platform::blockSigpipeOnThisThread();
    ctx_ = xmpp_ctx_new(nullptr, nullptr);
    conn_ = xmpp_conn_new(ctx_);
    xmpp_conn_set_jid(conn_, full_.c_str());
    xmpp_conn_set_pass(conn_, password.c_str());
    xmpp_conn_set_cafile(conn_, server.caFile().c_str());
    xmpp_handler_add(conn_, &StropheClient::onStanza, nullptr, nullptr, nullptr, this);
    live().push_back(this);
    xmpp_connect_client(conn_, server.host().c_str(), static_cast<unsigned short>(server.port()), &StropheClient::onEvent,
                        this);
    waitFor([this] { return state_ != State::connecting; }, std::chrono::seconds(15));
    if (state_ != State::connected) return;
    if (carbons) {
      send("<iq type='set' id='carbons-on'><enable xmlns='urn:xmpp:carbons:2'/></iq>");
      waitFor([this] { return find([](const quorvane::XmlElement& s) { return s.attributeValue("id") == "carbons-on"; }); });
    }
    if (presence) send("<presence><priority>5</priority></presence>");
  }
  ~StropheClient() {
    if (state_ == State::connected) {
      xmpp_disconnect(conn_);
      for (int i = 0; i < 100 && state_ == State::connected; ++i) xmpp_run_once(ctx_, 10);
    }
    live().erase(std::remove(live().begin(), live().end(), this), live().end());
    xmpp_conn_release(conn_);
    xmpp_ctx_free(ctx_);
  }
  StropheClient(const StropheClient&) = delete;
  StropheClient& operator=(const StropheClient&) = delete;

  bool loggedIn() const { return state_ == State::connected; }
  bool closed() const { return state_ == State::closed; }
  const std::string& bare() const { return bare_; }
  const std::string& full() const { return full_; }

  void send(const std::string& xml) { xmpp_send_raw_string(conn_, "%s", xml.c_str()); }

  // Sends a ping to the domain and waits for its answer: everything the server sent this client
  // before the answer has then arrived (the "nothing more came" check).
  bool roundTrip(const std::string& domain) {
    const std::string id = "rt-" + std::to_string(++sequence_);
    send("<iq type='get' id='" + id + "' to='" + domain + "'><ping xmlns='urn:xmpp:ping'/></iq>");
    return waitFor([&] { return find([&](const quorvane::XmlElement& s) { return s.attributeValue("id") == id; }); });
  }

  using Match = std::function<bool(const quorvane::XmlElement&)>;
  // The first received stanza that matches, if any.
  const quorvane::XmlElement* find(const Match& match) const {
    for (const auto& s : received_)
      if (match(s)) return &s;
    return nullptr;
  }
  std::vector<const quorvane::XmlElement*> all(const Match& match) const {
    std::vector<const quorvane::XmlElement*> out;
    for (const auto& s : received_)
      if (match(s)) out.push_back(&s);
    return out;
  }
  // Waits for a matching stanza and returns it (nullptr after the timeout).
  const quorvane::XmlElement* await(const Match& match, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    waitFor([&] { return find(match) != nullptr; }, timeout);
    return find(match);
  }
  std::string dump() const {
    std::string out;
    for (const auto& s : received_) out += s.toXml() + "\n";
    return out;
  }
  void clear() { received_.clear(); }

  // Pumps every live client until `condition` holds or the (scaled) timeout passes.
  static bool waitFor(const std::function<bool()>& condition,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout * timeoutScale();
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      for (auto* c : live()) xmpp_run_once(c->ctx_, 5);
    }
    return true;
  }

 private:
  enum class State { connecting, connected, closed };
  static std::vector<StropheClient*>& live() {
    static std::vector<StropheClient*> clients;
    return clients;
  }
  static void onEvent(xmpp_conn_t*, xmpp_conn_event_t status, int, xmpp_stream_error_t*, void* userdata) {
    auto* self = static_cast<StropheClient*>(userdata);
    self->state_ = status == XMPP_CONN_CONNECT ? State::connected : State::closed;
  }
  static int onStanza(xmpp_conn_t*, xmpp_stanza_t* stanza, void* userdata) {
    auto* self = static_cast<StropheClient*>(userdata);
    char* text = nullptr;
    size_t length = 0;
    if (xmpp_stanza_to_text(stanza, &text, &length) == XMPP_EOK && text) {
      if (auto parsed = quorvane::XmlElement::parse(std::string_view(text, length))) self->received_.push_back(*parsed);
      xmpp_free(self->ctx_, text);
    }
    return 1;
  }

  std::string bare_, full_;
  xmpp_ctx_t* ctx_ = nullptr;
  xmpp_conn_t* conn_ = nullptr;
  State state_ = State::connecting;
  int sequence_ = 0;
  std::vector<quorvane::XmlElement> received_;
};

// Matchers by attribute and child.
inline StropheClient::Match withId(std::string id) {
  return [id](const quorvane::XmlElement& s) { return s.attributeValue("id") == id; };
}
inline StropheClient::Match withChild(std::string name, std::string attr = {}, std::string value = {}) {
  return [=](const quorvane::XmlElement& s) {
    for (const auto* c : s.elements(name))
      if (attr.empty() || c->attributeValue(attr) == value) return true;
    return false;
  };
}

}  // namespace qortest
