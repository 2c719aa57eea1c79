// "chatHistoryQueue": the serial queue on which server history and recent-chat pages are stored,
// one page after the other and row after row, each row's message and receipt rows in one
// transaction. One per process, never replaced.
#pragma once

#include "platform/dispatch.h"

namespace quorvane {

inline constexpr char kChatHistoryQueue[] = "chatHistoryQueue";

platform::DispatchQueue& chatHistoryQueue();

}  // namespace quorvane
