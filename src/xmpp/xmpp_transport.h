// The XMPP stream as the rest of the layer sees it. XMPPConnectionManager talks only to this
// interface; LibstropheTransport is the real stream, tests use a fake.
//
// Security: there is no plaintext mode. The stream always requires StartTLS and always verifies
// the server certificate (chain against the system store plus the optional CA file, host name =
// the JID's domain); a certificate that fails is refused.
//
// Life of a connection: connect() → (TLS, verified) → listener.transportDidConnect() → the owner
// calls authenticate() → transportDidAuthenticate() or transportDidFailAuthentication(failure) →
// ... → transportDidDisconnect(). Listener calls come from the transport's own thread, in stream
// order; the listener decides which queue handles each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "xmpp/xml_element.h"

namespace quorvane {

enum class XmppStreamState { disconnected, connecting, connected, authenticated };

// The disconnect reason when the server's stream offered no StartTLS (TLS is always required).
inline constexpr char kStartTlsNotOffered[] = "TLS required, not offered";

struct XmppTransportSettings {
  std::string host;        // the server's host name (DNS or address)
  int port = 5222;
  std::string jid;         // the stream's own JID (user@domain/resource); TLS peer name = its domain
  std::string password;    // what SASL sends; never logged
  std::optional<std::filesystem::path> caFile;  // trusted in addition to the system store
};

class XmppTransportListener {
 public:
  virtual ~XmppTransportListener() = default;
  // The stream is open and secured; credentials are next.
  virtual void transportDidConnect() = 0;
  virtual void transportDidAuthenticate() = 0;
  // The server's SASL <failure/> element.
  virtual void transportDidFailAuthentication(const XmlElement& failure) = 0;
  // The server's <stream:error/> element (the stream closes afterwards).
  virtual void transportDidReceiveStreamError(const XmlElement& error) = 0;
  // An attempt to open the stream failed for a reason that is not a lost network: the server
  // refused the connection, its certificate was refused, it offers no TLS, ... (`reason` says which).
  // transportDidDisconnect follows.
  virtual void transportDidFailToConnect(const std::string& /*reason*/) {}
  // `error`: a short reason when the stream ended on an error (TLS refused, socket closed, ...).
  virtual void transportDidDisconnect(const std::optional<std::string>& error) = 0;
  // A top-level stanza (iq, message, presence, or anything else) after authentication. The n-th
  // call after a stream's transportDidConnect() is that stream's stanza number n (see
  // XmppTransport::stanzasHandled).
  virtual void transportDidReceive(XmlElement stanza) = 0;
};

class XmppTransport {
 public:
  virtual ~XmppTransport() = default;
  // Set once, before connect(); the listener must outlive the transport's use.
  virtual void setListener(XmppTransportListener* listener) = 0;
  // Starts connecting; false when it cannot start (already connecting, bad settings).
  virtual bool connect(const XmppTransportSettings& settings) = 0;
  // Sends the credentials of the settings given to connect(); false when it cannot start.
  virtual bool authenticate() = 0;
  // Queues a stanza for the stream; dropped when the stream is not open.
  virtual void send(const XmlElement& stanza) = 0;
  // Closes the stream in any state but disconnected.
  virtual void disconnect() = 0;
  // Safe from any thread.
  virtual XmppStreamState state() const = 0;
  // True once the server offered StartTLS on the current or last stream.
  virtual bool serverSupportsStartTls() const = 0;
  // The listener is done with these inbound stanzas (stored, answered or dropped). `stream` counts
  // the transportDidConnect() calls (the first stream is 1); `numbers` are the stanzas' numbers on
  // it (see transportDidReceive). With stream management the server learns that a stanza arrived
  // only once it and every stanza before it are handled, so a host killed before storing it gets
  // it again at the next login. Numbers of another stream are ignored. Safe from any thread.
  virtual void stanzasHandled(std::uint64_t /*stream*/, std::vector<std::uint64_t> /*numbers*/) {}
  // True while the current stream has stream management enabled.
  virtual bool streamManagementEnabled() const { return false; }
  // The largest stanza the server takes, when it said so (its stream limits, <max-bytes/> of
  // urn:xmpp:stream-limits:0) on the current stream, or on the last one while none is open.
  virtual std::optional<std::size_t> maxStanzaBytes() const { return std::nullopt; }
};

const char* toString(XmppStreamState state);

}  // namespace quorvane
