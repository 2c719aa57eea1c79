// The name of a chat's export file, made of the chat's display name, which the peer chooses: at
// most 100 bytes (cut at a character boundary) without "/", NUL or other control characters and
// without leading dots, "Chat" when nothing is left; then ".txt". Code:
// src/chat/chat_month_lists.cpp.
#pragma once

#include <string>
#include <string_view>

namespace quorvane {

std::string exportFileName(std::string_view displayName);

}  // namespace quorvane
