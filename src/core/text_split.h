// The library's one string splitter.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

// The text split at every `separator`, pieces kept as they are (no trimming, empty pieces kept):
// "a,,b" gives "a", "", "b"; "" gives one empty piece.
std::vector<std::string> splitText(std::string_view text, char separator);

}  // namespace quorvane
