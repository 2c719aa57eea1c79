// The chat facade's debug lines ("#ChatManager ..."). Never pass a secret.
#pragma once

#include <string>

#include "platform/debug_print.h"

namespace quorvane {

inline void chatLog(const std::string& line) { qorPrint("#ChatManager " + line); }

}  // namespace quorvane
