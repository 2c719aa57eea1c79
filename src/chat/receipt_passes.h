// The receipt passes, each one block on a serial queue of their own ("receiptPassQueue"), one
// after the other and concurrently with everything else (the queue's thread keeps its database
// connection while passes keep coming and closes it a second after the last):
// - the two passes that carry a peer's delivered or seen receipt over to the user's earlier
//   messages of the same chat; each status they change is reported to the host's message delegate
//   on the main queue, one call per message, as the pass goes;
// - the seen pass of chats the user marked read (ChatManager::markConversationAsRead), which
//   reports nothing to the host and ends by setting the application badge on the main queue.
// A store operation that fails inside a pass skips that message; the pass goes on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

// Chats the user read (valid JIDs), in order: each chat's owed receipts are marked seen (when none
// moves, the ones already at seen are taken and the chat's unread mark is cleared); while the
// stream is connected and authenticated each one's seen receipt is sent (sendOwedReceipt) and its
// message's status becomes seen, otherwise nothing is sent and the statuses stay; the chat's
// unread count and mark are cleared and its entry of QorDefaults::setLastSeenJids removed. Then the
// badge: unread messages + QorDefaults::unreadMissedCallCount, set on the main queue.
void startMarkAsReadPass(const std::vector<std::string>& jids);

// Sends a receipt the device owes for a received message, on the caller's queue: one-to-one (the
// chat is the sender) to the chat with no group id; group to the member who wrote it, with the
// group as group id. Seen (4) sends the seen receipt, received (5) the delivered one; any other
// status sends nothing. Nothing goes out while the stream is not connected and authenticated.
void sendOwedReceipt(const std::string& messageId, const std::string& chatJid, const std::string& senderJid,
                     MessageStatus status);

// The application badge: unread messages of unmuted chats + QorDefaults::unreadMissedCallCount,
// read now, set on the main queue.
void refreshBadge();

// How many passes are queued or running (tests wait for 0).
std::size_t passesInFlight();
// How many passes were started since the process began (tests compare).
std::uint64_t passesStarted();

}  // namespace quorvane::receiptpasses
