// The library's one string splitter, and its inverse.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

// The text split at every `separator`, pieces kept as they are (no trimming, empty pieces kept):
// "a,,b" gives "a", "", "b"; "" gives one empty piece.
std::vector<std::string> splitText(std::string_view text, char separator);
// The same at every occurrence of a separator text, searched from the left without overlap
// ("a--b" at "--" gives "a", "b"); an empty separator gives the whole text as one piece.
std::vector<std::string> splitText(std::string_view text, std::string_view separator);

// The pieces joined with the separator between each two: splitText's inverse ({} gives "").
std::string joinText(const std::vector<std::string>& pieces, std::string_view separator);

}  // namespace quorvane
