// A cheap pre-check of JSON text from outside: documents nested deeper than a limit are refused
// before any parser sees them, so that no recursive walk (key conversion, writing, destruction)
// can exhaust the stack.
#pragma once

#include <string_view>

namespace quorvane {

// True when no object or array in the text is nested deeper than maxDepth (strings skipped).
bool jsonNestingWithin(std::string_view text, int maxDepth);

}  // namespace quorvane
