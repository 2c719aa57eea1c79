// Length of a text as a reader counts it: user-perceived characters (extended grapheme
// clusters), not bytes or code points. "e" + combining acute is one character, "\r\n" is one.
#pragma once

#include <cstddef>
#include <string_view>

namespace quorvane {

// The text is UTF-8; an invalid byte counts as one character.
std::size_t characterCount(std::string_view utf8);

}  // namespace quorvane
