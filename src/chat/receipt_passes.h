// The two passes that carry a peer's delivered or seen receipt over to the user's earlier messages
// of the same chat. Each runs as one block on the global pool (background priority), concurrently
// with everything else; each status it changes is reported to the host's message delegate on the
// main queue, one call per message, as the pass goes. A store operation that fails inside a pass
// skips that message; the pass goes on.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "quorvane/message_enums.h"

namespace quorvane::receiptpasses {

// One-to-one and broadcast: every message the user sent in the chat `from` up to the receipted
// one whose status is below `status` (media still awaiting its upload's acknowledgement left out)
// takes the status, with the receipt time `time` (absent: now; not a number: 0) on its receipt of
// `from`.
void startEarlierMessagesPass(const std::string& messageId, const std::string& from, MessageStatus status,
                              const std::optional<std::string>& time);
// Group: when the member's receipt of the receipted message exists and the receipt covers more
// than that message, each earlier message (status sent, and media not yet acknowledged, left out)
// whose receipt of the member lacks this stage's time takes the receipted message's time; its
// overall status is stored and reported.
void startGroupPass(const std::string& messageId, const std::string& from, const std::string& groupJid,
                    MessageStatus status);

// How many passes are queued or running (tests wait for 0).
std::size_t passesInFlight();

}  // namespace quorvane::receiptpasses
