/*
 * Turns stanza numbers that finish in any order into a count that only grows until reset.
 * received() queues numbers, handled() extends a gapless prefix, and both call advance() to move
 * covered entries into h_. ackToSend() decides when that count goes out.
 */
#include "xmpp/stream_acknowledgements.h"

namespace quorvane {

void StreamAcknowledgements::reset() { *this = StreamAcknowledgements(); }

void StreamAcknowledgements::received(std::uint64_t number) {
  if (!enabled_) return;
  waiting_.push_back(number);
  advance();
}

void StreamAcknowledgements::handled(const std::vector<std::uint64_t>& numbers) {
  for (const std::uint64_t n : numbers)
    if (n > handledPrefix_) handledAhead_.insert(n);
  // With prefix 3, handling 5 waits in the set; handling 4 then lifts the prefix to 5.
  while (!handledAhead_.empty() && *handledAhead_.begin() == handledPrefix_ + 1) {
    handledAhead_.erase(handledAhead_.begin());
    ++handledPrefix_;
  }
  advance();
}

void StreamAcknowledgements::advance() {
  while (!waiting_.empty() && waiting_.front() <= handledPrefix_) {
    waiting_.pop_front();
    ++h_;
  }
}

std::optional<std::uint64_t> StreamAcknowledgements::ackToSend(bool moreToRead) {
  if (!answerOwed()) return std::nullopt;
  const bool caughtUp = waiting_.empty() && !moreToRead;
  if (!caughtUp && h_ < sent_ + kAckEvery) return std::nullopt;
  if (caughtUp) requested_ = false;
  sent_ = h_;
  return h_;
}

std::optional<std::uint64_t> StreamAcknowledgements::finalAck() const {
  if (!enabled_) return std::nullopt;
  return h_;
}

}  // namespace quorvane
