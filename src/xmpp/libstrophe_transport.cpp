#include "xmpp/libstrophe_transport.h"

#include <strophe.h>

#include <cstring>
#include <string>

#include "platform/debug_print.h"
#include "platform/sigpipe.h"
#include "xmpp/stream_acknowledgements.h"
#include "xmpp/strophe_bridge.h"

namespace quorvane {

const char* toString(XmppStreamState state) {
  switch (state) {
    case XmppStreamState::disconnected: return "disconnected";
    case XmppStreamState::connecting: return "connecting";
    case XmppStreamState::connected: return "connected";
    case XmppStreamState::authenticated: return "authenticated";
  }
  return "?";
}

namespace {
constexpr unsigned long kLoopTurnMs = 5;
constexpr std::string_view kSaslNs = "urn:ietf:params:xml:ns:xmpp-sasl";
constexpr std::string_view kSmNs = "urn:xmpp:sm:3";

// The reason of the last refused certificate on this (the stream) thread.
thread_local std::string tlsCertificateFailure;

int refuseCertificate(const xmpp_tlscert_t* /*cert*/, const char* const errormsg) {
  tlsCertificateFailure = errormsg ? errormsg : "certificate not trusted";
  qorPrint(std::string(" #xmpp didReceive trust failed : ") + tlsCertificateFailure);
  return 0;  // never accept a certificate the verification refused
}
}  // namespace

struct LibstropheTransport::Impl {
  LibstropheTransport* owner = nullptr;
  xmpp_log_t log{};
  xmpp_ctx_t* ctx = nullptr;
  xmpp_conn_t* conn = nullptr;
  xmpp_conn_t* retired = nullptr;  // released after the loop turn that closed it
  bool negotiating = false;        // reading the receive trace for a SASL failure
  std::optional<XmlElement> saslFailure;
  bool startTlsMissing = false;    // the server's features before TLS offered no StartTLS
  std::string lastError;
  bool smOffered = false;          // the secured stream's features offered stream management
  std::uint64_t stream = 0;        // counts the streams that connected
  std::uint64_t delivered = 0;     // stanzas passed to the listener on this stream
  StreamAcknowledgements acks;

  void sendAckIfDue() {
    if (!conn) return;
    if (auto h = acks.ackToSend()) sendAck(*h);
  }
  void sendAck(std::uint64_t h) {
    const std::string a = "<a xmlns='urn:xmpp:sm:3' h='" + std::to_string(h) + "'/>";
    xmpp_send_raw(conn, a.data(), a.size());
  }

  // <enabled/>, <failed/>, <r/> and (unused: nothing outbound is counted) <a/>.
  void handleStreamManagement(const char* name) {
    const std::string_view n = name ? name : "";
    if (n == "enabled") {
      acks.enable();
      owner->smEnabled_ = true;
    } else if (n == "failed") {
      qorPrint(" #xmpp stream management refused by the server");
    } else if (n == "r") {
      acks.requested();
      sendAckIfDue();
    }
  }

  static void onLog(void* userdata, xmpp_log_level_t level, const char* area, const char* msg) {
    auto* self = static_cast<Impl*>(userdata);
    if (!msg || (!self->negotiating && level < XMPP_LEVEL_WARN)) return;
    std::string_view line(msg);
    if (self->negotiating && line.starts_with("RECV: <failure")) {
      if (auto el = XmlElement::parse(line.substr(6)); el && el->xmlns() == kSaslNs)
        self->saslFailure = std::move(*el);
      return;
    }
    if (self->negotiating && line.starts_with("RECV: <") && self->conn) {
      if (auto el = XmlElement::parse(line.substr(6)); el && el->name().ends_with("features")) {
        if (!xmpp_conn_is_secured(self->conn)) self->startTlsMissing = el->child("starttls") == nullptr;
        else if (el->child("sm", kSmNs)) self->smOffered = true;
      }
      return;
    }
    if (level >= XMPP_LEVEL_WARN && !line.starts_with("SENT") && !line.starts_with("RECV"))
      qorPrint(std::string(" #xmpp #strophe ") + (area ? area : "") + " " + std::string(line));
  }

  static int onStanza(xmpp_conn_t* conn, xmpp_stanza_t* stanza, void* userdata) {
    auto* self = static_cast<Impl*>(userdata);
    if (conn != self->conn) return 1;
    const char* ns = xmpp_stanza_get_ns(stanza);
    if (ns && ns == kSmNs) {
      self->handleStreamManagement(xmpp_stanza_get_name(stanza));
      return 1;
    }
    // What the server counts: every top-level element of the client namespace.
    const bool counted = !ns || std::string_view(ns) == "jabber:client";
    std::optional<XmlElement> element = xmppbridge::toElement(stanza);
    if (!element) {
      if (counted) self->acks.received(0);
      const char* name = xmpp_stanza_get_name(stanza);
      const char* from = xmpp_stanza_get_from(stanza);
      qorPrint(std::string(" #xmpp stanza dropped: nested deeper than ") +
               std::to_string(XmlElement::kMaxElementDepth) + " levels : " + (name ? name : "") + " from " +
               (from ? from : ""));
      return 1;
    }
    const std::uint64_t number = ++self->delivered;
    if (counted) self->acks.received(number);
    if (auto* l = self->owner->listener_.load()) l->transportDidReceive(std::move(*element));
    return 1;
  }

  static void onConnection(xmpp_conn_t* conn, xmpp_conn_event_t event, int error,
                           xmpp_stream_error_t* streamError, void* userdata) {
    auto* self = static_cast<Impl*>(userdata);
    if (conn != self->conn) return;
    auto* owner = self->owner;
    auto* listener = owner->listener_.load();
    if (event == XMPP_CONN_CONNECT) {
      self->negotiating = false;
      self->saslFailure.reset();
      owner->startTlsOffered_ = xmpp_conn_is_secured(conn) != 0;
      if (!xmpp_conn_is_secured(conn)) {  // cannot happen with mandatory TLS; refuse anyway
        xmpp_disconnect(conn);
        return;
      }
      xmpp_handler_add(conn, &Impl::onStanza, nullptr, nullptr, nullptr, self);
      ++self->stream;
      self->delivered = 0;
      self->acks.reset();
      owner->smEnabled_ = false;
      // Before anything else goes out: the server counts what it sends from here on.
      if (self->smOffered) {
        static constexpr std::string_view enable = "<enable xmlns='urn:xmpp:sm:3'/>";
        xmpp_send_raw(conn, enable.data(), enable.size());
      } else {
        qorPrint(" #xmpp the server offers no stream management: stanzas read but not stored before a kill are lost");
      }
      owner->state_ = XmppStreamState::connected;
      if (listener) listener->transportDidConnect();
      return;
    }
    // XMPP_CONN_DISCONNECT or XMPP_CONN_FAIL
    self->negotiating = false;
    std::optional<std::string> reason;
    if (!tlsCertificateFailure.empty()) {
      reason = "TLS certificate refused: " + tlsCertificateFailure;
      tlsCertificateFailure.clear();
    } else if (self->startTlsMissing) {
      reason = kStartTlsNotOffered;
    } else if (error != 0) {
      reason = "stream error " + std::to_string(error);
    }
    std::optional<XmlElement> failure = std::move(self->saslFailure);
    self->saslFailure.reset();
    std::optional<XmlElement> streamErrorElement;
    if (streamError && streamError->stanza) streamErrorElement = xmppbridge::toElement(streamError->stanza);
    self->retired = conn;
    self->conn = nullptr;
    owner->smEnabled_ = false;
    owner->state_ = XmppStreamState::disconnected;
    if (listener) {
      if (failure) listener->transportDidFailAuthentication(*failure);
      if (streamErrorElement) listener->transportDidReceiveStreamError(*streamErrorElement);
      listener->transportDidDisconnect(reason);
    }
  }

  void releaseRetired() {
    if (retired) {
      xmpp_conn_release(retired);
      retired = nullptr;
    }
  }
};

LibstropheTransport::LibstropheTransport() : impl_(std::make_unique<Impl>()) {
  impl_->owner = this;
  impl_->log.handler = &Impl::onLog;
  impl_->log.userdata = impl_.get();
}

LibstropheTransport::~LibstropheTransport() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void LibstropheTransport::setListener(XmppTransportListener* listener) { listener_ = listener; }

void LibstropheTransport::post(std::function<void()> command) {
  {
    std::lock_guard lock(mutex_);
    if (stop_) return;
    commands_.push_back(std::move(command));
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  }
  wake_.notify_all();
}

void LibstropheTransport::run() {
  // The stream's writes (TLS and plain) must fail with EPIPE on a closed socket, never end the
  // host with SIGPIPE.
  platform::blockSigpipeOnThisThread();
  xmppbridge::initializeStrophe();
  Impl& s = *impl_;
  s.ctx = xmpp_ctx_new(nullptr, &s.log);
  std::vector<std::function<void()>> batch;
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      if (!s.conn && commands_.empty() && !stop_) wake_.wait(lock, [&] { return stop_ || !commands_.empty(); });
      if (stop_) break;
      batch.swap(commands_);
    }
    for (auto& command : batch) command();
    batch.clear();
    if (s.conn) xmpp_run_once(s.ctx, kLoopTurnMs);
    s.releaseRetired();
    platform::discardPendingSigpipe();
  }
  if (s.conn) {
    xmpp_conn_t* conn = s.conn;
    s.conn = nullptr;  // no listener calls during teardown
    xmpp_disconnect(conn);
    xmpp_run_once(s.ctx, 1);
    xmpp_conn_release(conn);
  }
  s.releaseRetired();
  platform::discardPendingSigpipe();
  state_ = XmppStreamState::disconnected;
  xmpp_ctx_free(s.ctx);
  s.ctx = nullptr;
}

bool LibstropheTransport::connect(const XmppTransportSettings& settings) {
  if (settings.host.empty() || settings.jid.empty() || settings.port < 0 || settings.port > 65535) return false;
  XmppStreamState expected = XmppStreamState::disconnected;
  if (!state_.compare_exchange_strong(expected, XmppStreamState::connecting)) return false;
  startTlsOffered_ = false;
  post([this, settings] {
    Impl& s = *impl_;
    s.releaseRetired();
    s.conn = xmpp_conn_new(s.ctx);
    xmpp_conn_set_flags(s.conn, XMPP_CONN_FLAG_MANDATORY_TLS | XMPP_CONN_FLAG_DISABLE_SM);
    xmpp_conn_set_jid(s.conn, settings.jid.c_str());
    xmpp_conn_set_pass(s.conn, settings.password.c_str());
    if (settings.caFile) xmpp_conn_set_cafile(s.conn, settings.caFile->c_str());
    xmpp_conn_set_certfail_handler(s.conn, &refuseCertificate);
    s.negotiating = true;
    s.saslFailure.reset();
    s.startTlsMissing = false;
    s.smOffered = false;
    tlsCertificateFailure.clear();
    const int rc = xmpp_connect_client(s.conn, settings.host.c_str(),
                                       static_cast<unsigned short>(settings.port), &Impl::onConnection, &s);
    if (rc != XMPP_EOK) {
      qorPrint(" #xmpp Error in connecting to xmpp server");
      xmpp_conn_release(s.conn);
      s.conn = nullptr;
      s.negotiating = false;
      state_ = XmppStreamState::disconnected;
      if (auto* l = listener_.load()) l->transportDidDisconnect("could not start connecting");
    }
  });
  return true;
}

bool LibstropheTransport::authenticate() {
  XmppStreamState expected = XmppStreamState::connected;
  if (!state_.compare_exchange_strong(expected, XmppStreamState::authenticated)) return false;
  post([this] {
    if (!impl_->conn || state_.load() != XmppStreamState::authenticated) return;
    if (auto* l = listener_.load()) l->transportDidAuthenticate();
  });
  return true;
}

void LibstropheTransport::send(const XmlElement& stanza) { sendRaw(stanza.toXml()); }

void LibstropheTransport::sendRaw(std::string xml) {
  post([this, xml = std::move(xml)] {
    Impl& s = *impl_;
    const auto st = state_.load();
    if (!s.conn || (st != XmppStreamState::connected && st != XmppStreamState::authenticated)) return;
    xmpp_send_raw(s.conn, xml.data(), xml.size());
  });
}

void LibstropheTransport::disconnect() {
  post([this] {
    Impl& s = *impl_;
    if (!s.conn) return;
    // A clean end acknowledges what was handled, so the server does not hand it over again.
    if (auto h = s.acks.finalAck()) s.sendAck(*h);
    xmpp_disconnect(s.conn);
  });
}

void LibstropheTransport::stanzasHandled(std::uint64_t stream, std::vector<std::uint64_t> numbers) {
  post([this, stream, numbers = std::move(numbers)] {
    Impl& s = *impl_;
    if (!s.conn || stream != s.stream) return;
    s.acks.handled(numbers);
    s.sendAckIfDue();
  });
}

}  // namespace quorvane
