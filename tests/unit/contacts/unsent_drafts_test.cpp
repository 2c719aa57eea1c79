// The unsent draft of a chat on its roster card: the stored compact JSON of the four lists, the
// rows a draft needs, profile saves that keep it, and list data that reads as empty on its own.
#include <gtest/gtest.h>

#include "contacts/roster_manager.h"
#include "support/chat_db_fixture.h"

using namespace quorvane;

namespace {

// Saves drafts through the roster manager and checks them at two levels: the raw bytes in the
// card's fields, and the draft object read back. A draft lives on the card of its contact, so the
// tests first store a contact or save a profile, except where the lack of one is the point. Some
// write the card fields directly to feed the reader data that the manager would not produce.
const std::string kAnn = "ann@chat.example";

// Absent bytes print as "<absent>" and empty bytes as "", so neither can be mistaken for the
// stored empty list "[]".
std::string text(const std::optional<Bytes>& bytes) {
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<absent>");
}

class UnsentDrafts : public qortest::ChatDbTest {
 protected:
  RosterManager& roster() { return QorDatabaseController::shared().rosterManager(); }
  // value() throws when there is no card, so this is only for tests that have stored one.
  Vcard card(const std::string& jid) { return db->object<Vcard>(jid).value(); }
  // A chat without a draft and one whose draft was cleared must give this same answer, so callers
  // of the read need no special case.
  static void expectEmpty(const UnsentMessage& d) {
    EXPECT_EQ(d.textContent, "");
    EXPECT_TRUE(d.mentionedUsers.empty());
    EXPECT_TRUE(d.mentionSearch.empty());
    EXPECT_TRUE(d.mentionLocation.empty());
    EXPECT_TRUE(d.mentionLength.empty());
  }
};

TEST_F(UnsentDrafts, StoredAsCompactJsonAndReadBack) {
  storeContact(kAnn, "Ann", "");
  // The quote inside the second search text checks the escaping, both in the stored bytes and on
  // the way back.
  roster().saveUnsentMessage(kAnn, "hi @bob/@carol", {"bob", "carol"}, {"Bob", "Ca\"rol"}, {3, 9}, {4, 6});
  const Vcard stored = card(kAnn);
  EXPECT_EQ(stored.unsentMessage, "hi @bob/@carol");
  EXPECT_EQ(text(stored.mentionedUsersIds), R"(["bob","carol"])");
  EXPECT_EQ(text(stored.mentionSearch), R"(["Bob","Ca\"rol"])");
  EXPECT_EQ(text(stored.mentionLocation), "[3,9]");
  EXPECT_EQ(text(stored.mentionLength), "[4,6]");
  EXPECT_EQ(stored.name, "Ann");  // only the draft fields change

  const UnsentMessage d = roster().getUnsentMessage(kAnn);
  EXPECT_EQ(d.textContent, "hi @bob/@carol");
  EXPECT_EQ(d.mentionedUsers, (std::vector<std::string>{"bob", "carol"}));
  EXPECT_EQ(d.mentionSearch, (std::vector<std::string>{"Bob", "Ca\"rol"}));
  EXPECT_EQ(d.mentionLocation, (std::vector<std::int64_t>{3, 9}));
  EXPECT_EQ(d.mentionLength, (std::vector<std::int64_t>{4, 6}));

  // Saving the empty text with empty lists is the clearing: "[]" in each list field.
  roster().saveUnsentMessage(kAnn, "", {}, {}, {}, {});
  const Vcard cleared = card(kAnn);
  // A cleared list is present and holds "[]". An absent field would print "<absent>" and fail
  // here.
  for (const auto* field : {&cleared.mentionedUsersIds, &cleared.mentionSearch, &cleared.mentionLocation,
                            &cleared.mentionLength})
    EXPECT_EQ(text(*field), "[]");
  expectEmpty(roster().getUnsentMessage(kAnn));
}

TEST_F(UnsentDrafts, NothingIsKeptWithoutARowOrCard) {
  // There is neither a contact row nor a card. The save drops the draft silently and must not
  // create a card to hold it.
  roster().saveUnsentMessage(kAnn, "lost", {"x"}, {}, {}, {});
  EXPECT_EQ(db->count<Vcard>(), 0);
  expectEmpty(roster().getUnsentMessage(kAnn));

  // A row whose card link leads nowhere.
  Contact row;
  row.jid = kAnn;
  row.vcard = "gone@chat.example";
  store(row);
  // The contact row exists this time, but its link names a card that is not stored, so the draft
  // is dropped again and the card count stays 0.
  roster().saveUnsentMessage(kAnn, "lost", {"x"}, {}, {}, {});
  EXPECT_EQ(db->count<Vcard>(), 0);
  expectEmpty(roster().getUnsentMessage(kAnn));
}

TEST_F(UnsentDrafts, ProfileSavesKeepTheDraft) {
  ProfileDetails p(kAnn);
  p.name = "Ann";
  roster().saveContact({p}, ChatType::singleChat, false, ContactType::live);
  roster().saveUnsentMessage(kAnn, "draft", {"bob"}, {"Bob"}, {0}, {3});
  p.name = "Ann Smith";
  p.status = "away";
  // The profile carries no draft, so a save that built the card afresh from it would lose the text
  // and the lists. The new name shows that this save really reached the card.
  roster().saveContact({p}, ChatType::singleChat, true, ContactType::live);
  EXPECT_EQ(card(kAnn).name, "Ann Smith");
  const UnsentMessage d = roster().getUnsentMessage(kAnn);
  EXPECT_EQ(d.textContent, "draft");
  EXPECT_EQ(d.mentionedUsers, std::vector<std::string>{"bob"});
  EXPECT_EQ(d.mentionLength, std::vector<std::int64_t>{3});
}

// A list is taken whole or not at all, and a bad one does not affect its neighbours. For example,
// ["u",1] gives no users at all, not just "u", while the search text, location and length are
// still read.
TEST_F(UnsentDrafts, EachListReadsOnItsOwn) {
  storeContact(kAnn, "Ann", "");
  struct Case {
    const char* name;
    std::optional<Bytes> users, search, location, length;
    UnsentMessage expect;
  };
  // The valid values. With all four in place the draft would read as "t", {"u"}, {"s"}, {1}, {2};
  // each case spoils one or more of them and expects just those lists to be empty or changed.
  const Bytes users = json(R"(["u"])"), search = json(R"(["s"])"), location = json("[1]"), length = json("[2]");
  // Numbers are judged by value and not by spelling: [4.0] reads as 4, but [1.5] is no whole
  // number and empties its list.
  const std::vector<Case> cases = {
      {"a fractional position", users, search, json("[1.5]"), length, {"t", {"u"}, {"s"}, {}, {2}}},
      {"a whole number written with a fraction", users, search, json("[4.0]"), length, {"t", {"u"}, {"s"}, {4}, {2}}},
      {"texts where numbers belong", users, search, location, json(R"(["2"])"), {"t", {"u"}, {"s"}, {1}, {}}},
      {"a number among the texts", json(R"(["u",1])"), search, location, length, {"t", {}, {"s"}, {1}, {2}}},
      {"null in a list", users, json("[null]"), location, length, {"t", {"u"}, {}, {1}, {2}}},
      {"an object, not an array", json(R"({"u":1})"), search, location, length, {"t", {}, {"s"}, {1}, {2}}},
      {"data that is not JSON", users, json("[\"s\""), location, length, {"t", {"u"}, {}, {1}, {2}}},
      {"absent data", std::nullopt, std::nullopt, location, std::nullopt, {"t", {}, {}, {1}, {}}},
      {"empty data", users, search, Bytes{}, length, {"t", {"u"}, {"s"}, {}, {2}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The text and all four lists are overwritten in each round, so nothing from an earlier case
    // can leak into the next.
    Vcard v = card(kAnn);
    v.unsentMessage = "t";
    v.mentionedUsersIds = c.users;
    v.mentionSearch = c.search;
    v.mentionLocation = c.location;
    v.mentionLength = c.length;
    store(v);
    const UnsentMessage d = roster().getUnsentMessage(kAnn);
    EXPECT_EQ(d.textContent, c.expect.textContent);
    EXPECT_EQ(d.mentionedUsers, c.expect.mentionedUsers);
    EXPECT_EQ(d.mentionSearch, c.expect.mentionSearch);
    EXPECT_EQ(d.mentionLocation, c.expect.mentionLocation);
    EXPECT_EQ(d.mentionLength, c.expect.mentionLength);
  }
}

TEST_F(UnsentDrafts, AListTheWriterRefusesLeavesOnlyItsFieldAbsent) {
  storeContact(kAnn, "Ann", "");
  // The byte 0xff never occurs in valid UTF-8, so this list cannot be written as JSON. The text
  // and the other three lists must be saved all the same.
  roster().saveUnsentMessage(kAnn, "t", {"ok"}, {std::string("bad \xff")}, {1}, {2});
  const Vcard stored = card(kAnn);
  EXPECT_EQ(stored.unsentMessage, "t");
  EXPECT_EQ(text(stored.mentionedUsersIds), R"(["ok"])");
  // The field is absent here, unlike the "[]" of a cleared list, yet the read below gives an empty
  // list in both situations.
  EXPECT_FALSE(stored.mentionSearch.has_value());
  EXPECT_EQ(text(stored.mentionLocation), "[1]");
  EXPECT_TRUE(roster().getUnsentMessage(kAnn).mentionSearch.empty());
}

}  // namespace
