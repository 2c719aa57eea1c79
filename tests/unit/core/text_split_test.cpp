// The one string splitter: pieces are kept exactly, empty ones included.
#include <gtest/gtest.h>

#include "core/text_split.h"

namespace quorvane {
namespace {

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
  for (const auto& c : cases) EXPECT_EQ(splitText(c.text, ','), c.pieces) << '"' << c.text << '"';
}

}  // namespace
}  // namespace quorvane
