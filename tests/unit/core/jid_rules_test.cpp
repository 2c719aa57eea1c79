// The plain text forms of a JID: whatever a stanza's "from" holds, they answer without throwing.
#include <gtest/gtest.h>

#include "core/jid_rules.h"

namespace quorvane {
namespace {

// Each form cuts at its own separator and pays no heed to the other: in "a/b@c" beforeSlash gives
// "a", while beforeAt runs past the slash and gives "a/b". A text without the separator comes back
// whole, and one that starts with it gives the empty text.
TEST(JidRules, TextFormsTakeAnyText) {
  const struct {
    std::string text;
    std::string beforeSlash;
    std::string beforeAt;
  } cases[] = {
      {"alice@chat.example/phone", "alice@chat.example", "alice"},
      {"alice@chat.example", "alice@chat.example", "alice"},
      {"chat.example", "chat.example", "chat.example"},
      {"a/b@c", "a", "a/b"},
      {"/x", "", "/x"},
      {"@chat.example", "@chat.example", ""},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(jid_rules::beforeSlash(c.text), c.beforeSlash) << c.text;
    EXPECT_EQ(jid_rules::beforeAt(c.text), c.beforeAt) << c.text;
  }
}

TEST(JidRules, ShapeOfAJid) {
  // The NUL case passes its length, 17: sixteen visible characters plus the NUL. Built from the
  // literal alone, the string would end before the NUL and equal the first case, which is valid.
  const struct {
    std::string text;
    bool looksLikeJid;
  } cases[] = {
      {"bob@example.test", true},
      {"bob@example.test/phone", true},
      {"bob@example.test/a b", false},  // white space anywhere
      {"bob", false},
      {"@example.test", false},
      {"bob@", false},
      {"bob@/phone", false},
      {"a/b@example.test", false},  // the resource comes after the domain
      {"bob@exa\x7fmple.test", false},
      {std::string("bob@example.test\0", 17), false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(jid_rules::looksLikeJid(c.text), c.looksLikeJid) << c.text;
}

TEST(JidRules, GroupAddressesNameTheGroupService) {
  EXPECT_TRUE(jid_rules::isGroupAddress("team@mix.chat.example"));
  EXPECT_TRUE(jid_rules::isGroupAddress("team@mix.chat.example/1"));
  // "mix" at the start of the part before the "@" does not count.
  EXPECT_FALSE(jid_rules::isGroupAddress("mixer@chat.example"));
  EXPECT_FALSE(jid_rules::isGroupAddress("mix.chat.example"));
  EXPECT_FALSE(jid_rules::isGroupAddress(""));
}

}  // namespace
}  // namespace quorvane
