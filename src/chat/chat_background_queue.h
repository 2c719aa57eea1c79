// "chatBackgroundQueue": the chat facade's serial queue (recent-chat list building, pending
// receipts). One per process; made with the first ChatManager and never replaced.
#pragma once

#include "platform/dispatch.h"

namespace quorvane {

inline constexpr char kChatBackgroundQueue[] = "chatBackgroundQueue";

platform::DispatchQueue& chatBackgroundQueue();

}  // namespace quorvane
