// StreamAcknowledgements: the client's side of stream management (urn:xmpp:sm:3) for inbound
// stanzas, as pure bookkeeping (the transport sends what it answers).
//
// The server keeps every stanza it sent until the client acknowledges it, and hands the
// unacknowledged ones over again (offline storage) when the stream ends. So the client counts a
// stanza only once it is handled (stored, answered or dropped), never when it is read: a host
// killed between reading and storing gets the stanza again at its next login.
//
// - Stanzas are numbered by the listener order of the transport (1, 2, ... per stream); the
//   handling of stanza n may finish before that of an earlier one (they run on several queues).
//   The count `h` sent to the server is the number of counted stanzas whose handling, and that of
//   every counted stanza before them, is done.
// - A stanza the transport drops itself is counted as handled at once (number 0).
// - An ack goes out when the server asked (<r/>) and either every stanza counted so far is handled
//   with nothing more from the server waiting to be read, or kAckEvery more were handled since the
//   last ack (a long burst is acknowledged in parts so the server's queue stays short). Requests
//   that come while the client reads a burst are answered together, once it has read and handled
//   the burst (a server that asks after every stanza gets one answer per burst, not per request).
//   Unasked acks go out only at the stream's clean end (finalAck).
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <set>
#include <vector>

namespace quorvane {

class StreamAcknowledgements {
 public:
  static constexpr std::uint64_t kAckEvery = 64;

  // A new stream: nothing counted, nothing handled.
  void reset();
  // The server answered <enabled/>: stanzas from now on are counted.
  void enable() { enabled_ = true; }
  bool enabled() const { return enabled_; }
  // A stanza passed to the listener as number `number` (0: dropped by the transport).
  void received(std::uint64_t number);
  // Listener stanzas handled (any order, repeats ignored).
  void handled(const std::vector<std::uint64_t>& numbers);
  // The server's <r/>.
  void requested() { requested_ = true; }
  // Whether a request waits for its answer.
  bool answerOwed() const { return enabled_ && requested_; }
  // The h to send now, if an ack is due (it then counts as sent). `moreToRead`: bytes from the
  // server wait to be read (stanzas or requests the answer would not cover yet).
  std::optional<std::uint64_t> ackToSend(bool moreToRead = false);
  // The h of a final ack at the stream's clean end (nothing when not enabled).
  std::optional<std::uint64_t> finalAck() const;
  std::uint64_t h() const { return h_; }

 private:
  void advance();

  bool enabled_ = false;
  bool requested_ = false;
  std::uint64_t handledPrefix_ = 0;       // listener numbers 1..handledPrefix_ are handled
  std::set<std::uint64_t> handledAhead_;  // handled numbers after the prefix
  std::deque<std::uint64_t> waiting_;     // counted stanzas not yet in h, in order
  std::uint64_t h_ = 0;
  std::uint64_t sent_ = 0;  // the last h sent
};

}  // namespace quorvane
