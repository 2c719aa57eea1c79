// The library's debug print: the lines that name a flow by hash tags ("#xmpp", "#flow", ...).
// Output is off unless the environment variable QUORVANE_DEBUG is set to 1 when the library
// first prints; then lines go to stderr. Never pass a secret (password, token, key, PIN).
#pragma once

#include <string_view>

namespace quorvane {

void qorPrint(std::string_view line);
bool qorPrintEnabled();

}  // namespace quorvane
