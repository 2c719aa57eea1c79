// Seams: operations whose owner is not built yet. Each logs "<name> not built yet" once per
// process (debug print) and answers its empty value; tests watch the calls through a hook.
#pragma once

#include <functional>
#include <string_view>

#include "quorvane/result.h"

namespace quorvane::seams {

// Logs "<name> not built yet" the first time `name` is seen, then tells the test hook (every time).
void notBuiltYet(std::string_view name);

// The answer of a seam with a completion: once, on the main queue, (false, unexpected
// "Not available" 1000, {}). Nothing for an empty completion.
void completeNotAvailable(QorCompletion completionHandler);

// Test hook: called with the seam's name at every call (nullptr to remove).
void setNotBuiltHookForTesting(std::function<void(std::string_view name)> hook);

}  // namespace quorvane::seams
