// The one string splitter: pieces are kept exactly, empty ones included.
#include <gtest/gtest.h>

#include "core/text_split.h"

namespace quorvane {
namespace {

// A text with n separators gives n + 1 pieces, so "" is one empty piece and "," is two.
TEST(SplitText, KeepsEveryPieceAsItIs) {
  const struct {
    std::string text;
    std::vector<std::string> pieces;
  } cases[] = {
      {"", {""}},
      {"a", {"a"}},
      {"a,b", {"a", "b"}},
      {"a,,b", {"a", "", "b"}},
      {",", {"", ""}},
      {" a , b ", {" a ", " b "}},
      {"a,b,", {"a", "b", ""}},
  };
  // EXPECT_EQ lets later rows run after a mismatch; the quoted text tells which row failed.
  for (const auto& c : cases) EXPECT_EQ(splitText(c.text, ','), c.pieces) << '"' << c.text << '"';
}

// Matches are taken from the left without overlap: "a---b" splits at its first two dashes, leaving
// "-b". An empty separator leaves the text whole.
TEST(SplitText, AtASeparatorText) {
  const struct {
    std::string text;
    std::string separator;
    std::vector<std::string> pieces;
  } cases[] = {
      {"a--b", "--", {"a", "b"}},
      {"a---b", "--", {"a", "-b"}},
      {"----", "--", {"", "", ""}},
      {"a-b", "--", {"a-b"}},
      {"", "--", {""}},
      {"a,b", "", {"a,b"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(splitText(c.text, std::string_view(c.separator)), c.pieces) << '"' << c.text << "\" at \"" << c.separator << '"';
}

}  // namespace
}  // namespace quorvane
