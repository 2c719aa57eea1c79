// CallModes: whether the call CallManager holds was made here or came in ("Outgoing" when
// CallManager is made). Raw texts "Incoming", "Outgoing". Code: call_modes.cpp.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "quorvane/raw_value.h"

namespace quorvane {

enum class CallModes { Incoming, Outgoing };
std::string toRaw(CallModes v);
template <> std::optional<CallModes> fromRaw<CallModes>(std::string_view raw);

}  // namespace quorvane
