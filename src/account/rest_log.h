// The REST client's debug lines ("#rest ..."): method, path and status only. Never pass a token,
// a password, a body or an answer.
#pragma once

#include <string>

#include "platform/debug_print.h"

namespace quorvane::account {

inline void restLog(const std::string& line) { qorPrint("#rest " + line); }

}  // namespace quorvane::account
