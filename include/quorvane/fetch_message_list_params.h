// The paging input of a chat's message list.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <string>

namespace quorvane {

struct FetchMessageListParams {
  FetchMessageListParams() = default;
  FetchMessageListParams(std::string chatJid, std::string messageId, double messageTime, bool exclude,
                         std::int64_t limit, bool ascendingOrder)
      : chatId(std::move(chatJid)),
        messageId(std::move(messageId)),
        messageTime(messageTime),
        exclude(exclude),
        limit(limit),
        ascendingOrder(ascendingOrder) {}

  std::optional<std::string> chatId;  // JID of the chat whose messages are paged
  std::string messageId;              // anchor message id; empty for none
  double messageTime = 0;             // anchor time (stored message time); 0 for none
  bool exclude = true;                // leave the anchor message itself out of the page
  std::int64_t limit = 50;            // page size; at least 1
  bool ascendingOrder = false;        // without an anchor: true pages from the oldest message, false from the newest
};

}  // namespace quorvane
