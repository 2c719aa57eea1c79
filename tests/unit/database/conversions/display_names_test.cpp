// Display names by contact sync and contact type, and mention placeholders made readable.
#include <gtest/gtest.h>

#include "quorvane/qor_utils_names.h"
#include "support/chat_db_fixture.h"

using namespace quorvane;

namespace {

const std::string kNumberJid = "919876543210@chat.example";
// The digits of kNumberJid's user part, 919876543210, in international format. The tests expect
// this text where a JID stands in for a name.
const std::string kPhone = "+91 98765 43210";

class DisplayNames : public qortest::ChatDbTest {};

// One profile and the names expected from two functions, which often differ for the same input.
struct NameCase {
  const char* name;
  bool sync;
  std::string jid;
  std::string userName, nickName;
  ContactType type;
  std::string byJid;      // getUserName(jid, name, nickName, type)
  std::string groupName;  // getGroupUserName of the same profile
};

TEST_F(DisplayNames, ByContactSyncAndContactType) {
  // With sync off the name wins over the nick name, whatever the contact type. With sync on the
  // type decides, and the two functions part ways: a live contact without a nick name gives "Ann"
  // by JID but an empty group name, and a deleted one gives "Deleted User" against "annie".
  const std::vector<NameCase> cases = {
      {"sync off: the name", false, kNumberJid, "Ann", "annie", ContactType::live, "Ann", "Ann"},
      {"sync off, no name: the nick name", false, kNumberJid, "", "annie", ContactType::deleted, "annie", "annie"},
      {"sync off, no names: the phone in groups", false, kNumberJid, "", "", ContactType::unknown, "", kPhone},
      {"sync on, live: the nick name", true, kNumberJid, "Ann", "annie", ContactType::live, "annie", "annie"},
      {"sync on, live without nick name", true, kNumberJid, "Ann", "", ContactType::live, "Ann", ""},
      {"sync on, deleted", true, kNumberJid, "Ann", "annie", ContactType::deleted, "Deleted User", "annie"},
      {"sync on, local", true, kNumberJid, "Ann", "annie", ContactType::local, kPhone, "annie"},
      {"sync on, unknown", true, kNumberJid, "Ann", "annie", ContactType::unknown, kPhone, kPhone},
      {"sync on, a group JID gives the name", true, "team@mix.chat.example", "Team", "t", ContactType::unknown,
       "Team", "team"},
      {"sync on, no user part: no phone", true, "@chat.example", "Ann", "annie", ContactType::unknown, "", ""},
      {"empty JID", true, "", "Ann", "annie", ContactType::live, "", "annie"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The setting is global, so each row sets it again and does not depend on the row before.
    QorDefaults::setEnableContactSync(c.sync);
    EXPECT_EQ(QorUtils::getUserName(c.jid, c.userName, c.nickName, c.type), c.byJid);
    ProfileDetails p(c.jid);
    p.name = c.userName;
    p.nickName = c.nickName;
    p.contactType = c.type;
    EXPECT_EQ(QorUtils::getGroupUserName(p), c.groupName);
  }
}

TEST_F(DisplayNames, NameAndNickNameOnly) {
  // Sync only swaps the preference: Ann and annie give "Ann" with it off and "annie" with it on.
  // The third argument of convertUserName is used just when both names are empty, where
  // getUserName returns an empty text.
  struct Case {
    bool sync;
    std::string name, nick, user, converted;
  };
  const std::vector<Case> cases = {
      {false, "Ann", "annie", "Ann", "Ann"}, {false, "", "annie", "annie", "annie"}, {false, "", "", "", "phone"},
      {true, "Ann", "annie", "annie", "annie"}, {true, "Ann", "", "Ann", "Ann"},     {true, "", "", "", "phone"},
  };
  for (const auto& c : cases) {
    QorDefaults::setEnableContactSync(c.sync);
    EXPECT_EQ(QorUtils::getUserName(c.name, c.nick), c.user) << c.sync << c.name << c.nick;
    EXPECT_EQ(QorUtils::convertUserName(c.name, c.nick, "phone"), c.converted) << c.sync << c.name << c.nick;
  }
}

TEST_F(DisplayNames, MentionedText) {
  // Name and nick name differ on purpose, so the output shows that mentions use the name. The ids
  // in the table are the part before the @.
  storeContact("ann@chat.example", "Ann", "annie");
  storeContact("bob@chat.example", "Bob", "bobby");
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> ids;
    std::string out;
  };
  // Each known id fills the first placeholder still open, and an unknown id uses none up. In the
  // one-placeholder case ann takes it and bob finds nothing left. Trimming happens even without
  // ids.
  const std::vector<Case> cases = {
      {"two known users, trimmed", "  \n hi @[?] and @[?]\t\n", {"ann", "bob"}, "hi @Ann and @Bob"},
      {"first unknown: the second fills the first placeholder", "hi @[?] and @[?]", {"nobody", "bob"},
       "hi @Bob and @[?]"},
      {"no known user keeps backticks", "`code` @[?]", {"nobody"}, "`code` @[?]"},
      {"a known user removes every backtick", "`code` @[?]", {"ann"}, "code @Ann"},
      {"the user itself: the own profile", "@[?] said", {"me"}, "@Me Myself said"},
      {"more ids than placeholders", "@[?]", {"ann", "bob"}, "@Ann"},
      {"no ids", "  plain  ", {}, "plain"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(QorUtils::getMentionedText(c.text, c.ids), c.out);
  }
}

}  // namespace
