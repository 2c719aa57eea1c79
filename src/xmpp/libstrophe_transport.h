// The real XMPP stream, on libstrophe. libstrophe is not thread-safe: every libstrophe call runs
// on one thread owned by this object ("xmppStreamThread"); the public operations post commands to
// it and return at once. A command posted while the thread waits in libstrophe's loop of a bound
// stream wakes it (through the relay: see XmppStreamRelay::Settings::wakeLoopFd); otherwise (the
// stream still negotiating, or the server's stream inside a stanza) it waits at most one loop turn
// (a few milliseconds).
//
// The link to the server is an XmppStreamRelay: it connects, negotiates StartTLS and TLS with a
// verified certificate, and scans every byte the server sends against the stream's limits before
// libstrophe's parser sees it; libstrophe talks to the relay over a loopback socket. libstrophe
// negotiates SASL and resource binding inside its own connect; this class reports
// transportDidConnect() when that is done and holds transportDidAuthenticate() back until the owner
// calls authenticate(), so the owner sees the stream-connected and authenticated steps in their
// usual order. The SASL mechanism is chosen by libstrophe among those the server offers. The
// server's SASL <failure/> element is taken from libstrophe's receive trace, which is read only
// while the stream is negotiating and never printed (the send trace holds credentials).
//
// A stream that cannot go on is closed, and the owner hears of the disconnect as of any other:
// - a server past a limit of `xml_stream_limits.h` (the relay sends the stream error);
// - XML the parser gives up on (libstrophe sends the stream error; the stream closes right after);
// - silence, or a stanza left unfinished: `pingAfter` without a stanza beginning or ending in what
//   the server sends (or a keep-alive between stanzas) sends a ping, and no stanza begun or ended
//   within `dropAfter` of it closes the stream (a silent server or network path, or a server that
//   began a stanza and never ends it: the bytes of an unfinished stanza after its first, a pong
//   inside it included, are no sign of life).
//
// Stream management (urn:xmpp:sm:3) is this class's own, not libstrophe's (which acknowledges a
// stanza as soon as its handler returns, before the stanza is stored): when the secured stream's
// features offer it, <enable/> goes out right after binding, before anything else, and <r/> is
// answered with the count of stanzas the listener has handled (StreamAcknowledgements). A server
// without it gets no <enable/>; the stream works as before.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "xmpp/xmpp_transport.h"

namespace quorvane {

class LibstropheTransport final : public XmppTransport {
 public:
  LibstropheTransport();
  ~LibstropheTransport() override;
  LibstropheTransport(const LibstropheTransport&) = delete;
  LibstropheTransport& operator=(const LibstropheTransport&) = delete;

  void setListener(XmppTransportListener* listener) override;
  bool connect(const XmppTransportSettings& settings) override;
  bool authenticate() override;
  void send(const XmlElement& stanza) override;
  // Sends text as it is (benchmarks and tests of the stream); dropped when not open.
  void sendRaw(std::string xml);
  void disconnect() override;
  XmppStreamState state() const override { return state_.load(); }
  // The silence watchdog's times (defaults kPingAfterSilence and kDropAfterPing); tests shorten them.
  void setSilenceLimits(std::chrono::milliseconds pingAfter, std::chrono::milliseconds dropAfter);
  // A ping after this long without a stanza's first byte or end from the server, and the stream
  // dropped when none begins or ends within kDropAfterPing of it: the host hears of a dead path
  // within their sum (40 s) of the last stanza, and of a stanza that never ends within their sum
  // of its first byte, a loop turn later at most (then the reconnection's pace logs it in again).
  // Each stanza may take up to their sum from its first byte to arrive, however long the quiet
  // before it.
  static constexpr std::chrono::seconds kPingAfterSilence{30};
  static constexpr std::chrono::seconds kDropAfterPing{10};
  bool serverSupportsStartTls() const override { return startTlsOffered_.load(); }
  void stanzasHandled(std::uint64_t stream, std::vector<std::uint64_t> numbers) override;
  bool streamManagementEnabled() const override { return smEnabled_.load(); }
  std::optional<std::size_t> maxStanzaBytes() const override;

  struct Impl;

 private:
  void post(std::function<void()> command);
  void run();

  std::unique_ptr<Impl> impl_;  // touched only on the stream thread
  std::atomic<XmppStreamState> state_{XmppStreamState::disconnected};
  std::atomic<bool> startTlsOffered_{false};
  std::atomic<bool> smEnabled_{false};
  std::atomic<std::size_t> maxStanzaBytes_{0};  // 0: the server gave no limit
  std::atomic<XmppTransportListener*> listener_{nullptr};
  std::atomic<std::chrono::milliseconds> pingAfter_{kPingAfterSilence};
  std::atomic<std::chrono::milliseconds> dropAfter_{kDropAfterPing};

  // Wakes the stream thread out of libstrophe's wait: written (one byte a turn) by post() while
  // `inLoopTurn_`, read by the relay. Both ends live as long as this object.
  int wakeLoopRead_ = -1;
  int wakeLoopWrite_ = -1;
  std::atomic<bool> inLoopTurn_{false};
  std::atomic<bool> loopWoken_{false};

  std::mutex mutex_;  // guards commands_, stop_, thread_
  std::condition_variable wake_;
  std::vector<std::function<void()>> commands_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace quorvane
