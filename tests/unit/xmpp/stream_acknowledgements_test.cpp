// The count a client acknowledges under stream management: only stanzas handled in order, and an
// ack only when the server asked and the handling caught up (or a long run was handled).
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "xmpp/stream_acknowledgements.h"

namespace {
using quorvane::StreamAcknowledgements;

// h is the length of the finished run at the front of the received list. A stanza is finished once
// its listener number has been handled, or on arrival when its number is 0.
TEST(StreamAcknowledgements, CountsOnlyWhatIsHandledInOrder) {
  struct Case {
    const char* name;
    std::vector<std::uint64_t> received;  // listener numbers; 0 = dropped by the transport
    std::vector<std::uint64_t> handled;
    std::uint64_t h;
  };
  // With {1, 2, 3, 4} received and {1, 2, 4} handled, stanza 3 blocks the run and h stays 2. With
  // {2, 4} received, the handled numbers 1 and 3 match nothing and 4 is still open, so h is 1.
  const Case cases[] = {
      {"nothing handled", {1, 2, 3}, {}, 0},
      {"all handled", {1, 2, 3}, {1, 2, 3}, 3},
      {"a later one handled first waits", {1, 2, 3}, {2, 3}, 0},
      {"out of order, complete", {1, 2, 3}, {3, 1, 2}, 3},
      {"a gap stops the count", {1, 2, 3, 4}, {1, 2, 4}, 2},
      {"repeats count once", {1, 2}, {1, 1, 1}, 1},
      {"dropped by the transport counts at once", {0, 1, 0}, {1}, 3},
      {"dropped after an unhandled one waits", {1, 0}, {}, 0},
      {"listener stanzas the server does not count", {2, 4}, {1, 2, 3}, 1},
  };
  for (const auto& c : cases) {
    StreamAcknowledgements acks;
    // Counting has to be enabled before the first received(), because earlier stanzas never enter
    // the count.
    acks.enable();
    for (auto n : c.received) acks.received(n);
    acks.handled(c.handled);
    EXPECT_EQ(acks.h(), c.h) << c.name;
  }
}

TEST(StreamAcknowledgements, AnswersARequestOnceTheHandlingCaughtUp) {
  StreamAcknowledgements acks;
  acks.received(1);
  EXPECT_EQ(acks.h(), 0u) << "nothing is counted before <enabled/>";
  EXPECT_EQ(acks.finalAck(), std::nullopt);
  acks.enable();
  acks.received(2);
  acks.received(3);
  EXPECT_EQ(acks.ackToSend(), std::nullopt) << "not asked";
  acks.requested();
  EXPECT_EQ(acks.ackToSend(), std::nullopt) << "asked, but nothing handled yet";
  // Stanza 1 arrived before enable(), so handling it adds nothing. Only 2 and 3 count, which is
  // why the answer below is 2 and not 3.
  acks.handled({1, 2});
  EXPECT_EQ(acks.ackToSend(), std::nullopt) << "stanza 3 is still being handled";
  acks.handled({3});
  EXPECT_EQ(acks.ackToSend(), std::optional<std::uint64_t>(2));
  EXPECT_EQ(acks.ackToSend(), std::nullopt) << "answered once";
  acks.requested();
  EXPECT_EQ(acks.ackToSend(), std::optional<std::uint64_t>(2)) << "a request with nothing new is answered too";
  // The final ack needs no open request: the last one was already answered.
  EXPECT_EQ(acks.finalAck(), std::optional<std::uint64_t>(2));
}

// While more from the server waits to be read, the answer that the handling caught up waits for
// it; a long run is still acknowledged in parts.
TEST(StreamAcknowledgements, ALongRunIsAcknowledgedInParts) {
  const std::uint64_t every = StreamAcknowledgements::kAckEvery;
  // Two full parts plus one stanza, so the last stanza falls short of a part and shows how the
  // remainder is treated.
  const std::uint64_t total = every * 2 + 1;
  for (const bool moreToRead : {false, true}) {
    StreamAcknowledgements acks;
    acks.enable();
    for (std::uint64_t n = 1; n <= total; ++n) acks.received(n);
    // One request covers the whole run. The acks sent for full parts do not settle it; it stays
    // owed until the handling has caught up and nothing more waits to be read.
    acks.requested();
    std::vector<std::uint64_t> sent;
    for (std::uint64_t n = 1; n <= total; ++n) {
      acks.handled({n});
      if (auto h = acks.ackToSend(moreToRead)) sent.push_back(*h);
    }
    if (moreToRead) {
      EXPECT_EQ(sent, (std::vector<std::uint64_t>{every, every * 2}));
      EXPECT_TRUE(acks.answerOwed());
      EXPECT_EQ(acks.ackToSend(false), std::optional<std::uint64_t>(total)) << "once the rest is read";
    } else {
      EXPECT_EQ(sent, (std::vector<std::uint64_t>{every, every * 2, total}));
    }
    EXPECT_FALSE(acks.answerOwed());
  }
}

TEST(StreamAcknowledgements, RequestsDuringABurstGetOneAnswer) {
  StreamAcknowledgements acks;
  acks.enable();
  for (std::uint64_t n = 1; n <= 3; ++n) {
    acks.received(n);
    acks.requested();
    acks.handled({n});
    // For n = 1 and 2 the handling has caught up, but more waits to be read, so nothing is sent.
    // At n = 3 a single ack of 3 answers all three requests.
    EXPECT_EQ(acks.ackToSend(/*moreToRead=*/n < 3), n < 3 ? std::nullopt : std::optional<std::uint64_t>(3)) << n;
  }
  EXPECT_FALSE(acks.answerOwed());
  EXPECT_EQ(acks.ackToSend(), std::nullopt) << "not asked again";
}

TEST(StreamAcknowledgements, ANewStreamStartsAfresh) {
  StreamAcknowledgements acks;
  acks.enable();
  acks.received(1);
  acks.handled({1});
  // Listener numbers begin at 1 again on the new stream. If reset() kept the old handled number 1,
  // the new stanza 1 would count before anyone had handled it.
  acks.reset();
  EXPECT_FALSE(acks.enabled());
  EXPECT_EQ(acks.h(), 0u);
  acks.enable();
  acks.received(1);
  EXPECT_EQ(acks.h(), 0u) << "stanza 1 of the new stream is not the old one";
}

}  // namespace
