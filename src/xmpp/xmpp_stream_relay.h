// XmppStreamRelay: the stream's link to the server, between the network and libstrophe. It opens
// the TCP connection, negotiates StartTLS (always required) and TLS with a verified certificate
// (chain against the system store plus the optional CA file, host name = the XMPP domain), then
// relays: what libstrophe writes on a loopback socket goes to the server through TLS, and what the
// server sends goes to libstrophe through XmlStreamScanner first: elements past the depth or
// children limit of `xml_stream_limits.h` are left out; each stanza is held until its end and a
// stanza past a byte limit is skipped whole (libstrophe gets kSkippedStanzaMarker in place of a
// message, IQ or presence, so that it is counted as handled); a server past the limits that end a
// stream gets a <policy-violation/> stream error and the connection is closed before the parser
// sees the offending bytes; libstrophe then sees its socket close.
//
// One relay serves one connection, on a thread of its own; it ends when either side closes, at a
// fault, or at stop(). `onChange` is called on the relay's thread when it is ready for libstrophe
// (localPort() set) and when it has ended (endReason() set when it ended on an error); the
// transport posts those to its own thread. A process that exits with relays open stops them all in
// an exit handler that runs before OpenSSL's own, and waits (a few seconds at most) for their
// threads to have released their OpenSSL state.
//
// The loopback listener accepts one connection: the one from the local port libstrophe bound
// (acceptFrom()); anyone else on the machine is refused.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace quorvane {

// What libstrophe gets in place of a stanza that was skipped for its size (an element of the
// stream's own namespace: counted like the stanza it stands for, and dropped by the transport).
// The end reason when nothing listens on the server's port.
inline constexpr char kConnectionRefused[] = "the server refused the connection";

inline constexpr std::string_view kSkippedStanzaName = "qor-skipped-stanza";
inline constexpr std::string_view kSkippedStanzaMarker = "<qor-skipped-stanza/>";

class XmppStreamRelay {
 public:
  struct Settings {
    std::string host;    // where to connect
    int port = 5222;
    std::string domain;  // the XMPP domain: the stream's "to" and the certificate's name
    std::optional<std::filesystem::path> caFile;
    // Readable when libstrophe's loop should wake (its owner's; the relay reads it empty and never
    // closes it): the relay then writes one space to libstrophe's socket if the stream it has
    // passed on stands between two stanzas (whitespace the parser skips, as it does the server's
    // keep-alives). Inside a stanza it writes nothing: the loop wakes within its turn anyway.
    int wakeLoopFd = -1;
  };
  enum class Phase { negotiating, ready, relaying, ended };

  XmppStreamRelay(Settings settings, std::function<void()> onChange);
  ~XmppStreamRelay();  // stops and joins
  XmppStreamRelay(const XmppStreamRelay&) = delete;
  XmppStreamRelay& operator=(const XmppStreamRelay&) = delete;

  Phase phase() const { return phase_.load(); }
  // The loopback port libstrophe connects to (once ready).
  int localPort() const { return localPort_.load(); }
  // The only local port a loopback connection is accepted from (libstrophe's socket, bound before
  // it connects).
  void acceptFrom(int clientPort) { clientPort_ = clientPort; }
  bool startTlsOffered() const { return startTlsOffered_.load(); }
  // Why it ended, when it ended on an error (read once the phase is `ended`).
  std::optional<std::string> endReason() const;
  // It ended while negotiating because the server refused (nothing listens on its port, no TLS,
  // a refused certificate, a failed handshake), not for a network that is not there (no address,
  // no answer, a connection that went away).
  bool endedOnRefusal() const;
  // When the server last sent anything (any byte, whitespace included).
  std::chrono::steady_clock::time_point lastReceived() const;
  // When a read last began or ended a stanza (or other markup at stream level), or left none
  // begun and unfinished (a keep-alive between stanzas). The bytes of a stanza still arriving
  // after the read that began it do not move it.
  std::chrono::steady_clock::time_point lastStanzaBoundary() const;
  // Closes both sides now, with `reason` as the end reason unless one is already set.
  void stop(const std::optional<std::string>& reason);

 private:
  void run();
  bool negotiate();
  void relay();
  void end(std::optional<std::string> reason);
  void closeAll();

  Settings settings_;
  std::function<void()> onChange_;
  std::atomic<Phase> phase_{Phase::negotiating};
  std::atomic<int> localPort_{0};
  std::atomic<int> clientPort_{-1};
  std::atomic<bool> startTlsOffered_{false};
  std::atomic<std::int64_t> lastReceived_{0};  // steady-clock ticks
  std::atomic<std::int64_t> lastStanzaBoundary_{0};  // steady-clock ticks

  mutable std::mutex mutex_;  // guards the members below
  std::optional<std::string> endReason_;
  bool endedOnRefusal_ = false;
  bool stopping_ = false;
  int serverFd_ = -1;
  int listenFd_ = -1;
  int localFd_ = -1;
  int wakeRead_ = -1;
  int wakeWrite_ = -1;

  struct Tls;
  std::unique_ptr<Tls> tls_;  // touched only on the relay's thread
  std::thread thread_;
};

}  // namespace quorvane
