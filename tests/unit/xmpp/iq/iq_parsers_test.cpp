// IQManager parsers against fixtures of the server's answers (tests/unit/xmpp/iq/fixtures, one per
// answer kind; the enciphered profile fields there were made with the `openssl` command under the
// key of the owner's user id and the IV "0123456789abcdef").
#include <gtest/gtest.h>

#include "iq_test_support.h"
#include "platform/clock.h"

namespace quorvane {
namespace {

using iqtest::IqTest;

class IqParsers : public IqTest {
 protected:
  // Several tests fix the clock and do not reset it themselves. Doing it here covers those that
  // end early on a failed ASSERT too. The base class is cleaned up last.
  void TearDown() override {
    platform::Clock::setFake(std::nullopt);
    IqTest::TearDown();
  }
};

// The result refers into the given answer, so callers keep that answer in a named variable while
// they use it. An answer without a vCard in this namespace may not be passed: the pointer is
// dereferenced unchecked.
const XmlElement& vCardOf(const XmlElement& iq) { return *iq.child("vCard", "vcard-temp"); }

TEST_F(IqParsers, VCardDeciphersAndFillsTheNameFromTheNickName) {
  const XmlElement answer = fixture("vcard_result.xml");
  const ProfileDetails p = iq.parseVCard("alice@chat.example", vCardOf(answer));
  EXPECT_EQ(p.jid, "alice@chat.example");
  EXPECT_EQ(p.nickName, "Alice Smith");
  // The name takes the deciphered nickname, not the text as received.
  EXPECT_EQ(p.name, "Alice Smith");
  EXPECT_EQ(p.mobileNumber, "+919876543210");
  EXPECT_EQ(p.email, "alice@example.org");
  EXPECT_EQ(p.image, "alice-image-token");
  EXPECT_EQ(p.thumbImage, "alice-thumb-token");
  EXPECT_EQ(p.status, "At work");
  EXPECT_TRUE(p.isBlockedByAdmin);
  EXPECT_FALSE(p.itemId.has_value());
}

TEST_F(IqParsers, VCardWithContactSyncOnTakesTheNickNameAsSent) {
  // With this setting on, the nickname is not deciphered, and the name copied from it is the same
  // raw text. Mobile number and email are deciphered as before, so the switch affects one field
  // and its copy, not the whole card.
  QorDefaults::setEnableContactSync(true);
  const XmlElement answer = fixture("vcard_result.xml");
  const ProfileDetails p = iq.parseVCard("alice@chat.example", vCardOf(answer));
  EXPECT_EQ(p.nickName, "R/Iz9c9APe3u69lMUQ/epg==");
  EXPECT_EQ(p.name, "R/Iz9c9APe3u69lMUQ/epg==");
  EXPECT_EQ(p.mobileNumber, "+919876543210");
  EXPECT_EQ(p.email, "alice@example.org");
}

TEST_F(IqParsers, VCardFieldsThatCannotBeDecipheredStayAsReceived) {
  // Each row spoils one input of the deciphering: the key's owner, the domain, the user part or
  // the IV. The parser has to fall back to the received text in all four, without failing and
  // without dropping the field.
  const struct {
    const char* name;
    std::string jid;
    std::string iv;
  } cases[] = {
      {"other user's key", "bob@chat.example", iqtest::kProfileIV},
      {"JID of another domain", "alice@elsewhere.test", iqtest::kProfileIV},
      {"JID without user part", "@chat.example", iqtest::kProfileIV},
      {"no IV stored", "alice@chat.example", ""},
  };
  const XmlElement answer = fixture("vcard_result.xml");
  for (const auto& c : cases) {
    // Set in every pass, so a row does not depend on the IV left by the one before it.
    QorDefaults::setProfileIV(c.iv);
    const ProfileDetails p = iq.parseVCard(c.jid, vCardOf(answer));
    EXPECT_EQ(p.email, "TCeUVWh7P6R2WPFQ0MDujHR7uQMbyJ8Z6oO/0Hgbne0=") << c.name;
    // The JID is the caller's own text, even when it has no user part or belongs to another
    // domain.
    EXPECT_EQ(p.jid, c.jid) << c.name;
  }
}

TEST_F(IqParsers, AdminBlockedRule) {
  // A number is not required: "yes" blocks just as "1" does. "0", an empty element and a missing
  // element all mean not blocked.
  const struct {
    const char* xml;
    bool blocked;
  } cases[] = {
      {"<vCard xmlns='vcard-temp'><is_admin_blocked>1</is_admin_blocked></vCard>", true},
      {"<vCard xmlns='vcard-temp'><is_admin_blocked>yes</is_admin_blocked></vCard>", true},
      {"<vCard xmlns='vcard-temp'><is_admin_blocked>0</is_admin_blocked></vCard>", false},
      {"<vCard xmlns='vcard-temp'><is_admin_blocked/></vCard>", false},
      {"<vCard xmlns='vcard-temp'/>", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(iq.parseVCard("x@chat.example", *XmlElement::parse(c.xml)).isBlockedByAdmin, c.blocked) << c.xml;
  }
}

TEST_F(IqParsers, RosterSkipsUnusableItemsAndWhitespace) {
  const auto profiles = iq.parseRoster(fixture("roster_result.xml"));
  // ASSERT protects the indexing below, which would read past the end if fewer items came back.
  ASSERT_EQ(profiles.size(), 3u);
  EXPECT_EQ(profiles[0].jid, "alice@chat.example");
  EXPECT_EQ(profiles[0].name, "Alice");
  EXPECT_EQ(profiles[0].nickName, "Alice Smith");
  EXPECT_EQ(profiles[0].email, "alice@example.org");
  EXPECT_EQ(profiles[1].jid, "bob@chat.example");
  EXPECT_EQ(profiles[1].nickName, "Bob & Co");
  // A roster entry can take its name from the nickname too, while the first entry keeps a name
  // that differs from its nickname.
  EXPECT_EQ(profiles[1].name, "Bob & Co");
  EXPECT_EQ(profiles[1].mobileNumber, "+15551234567");
  EXPECT_FALSE(profiles[1].isBlockedByAdmin);
  EXPECT_EQ(profiles[2].jid, "carol@chat.example");
  EXPECT_EQ(profiles[2].nickName, "Carol");
  EXPECT_EQ(profiles[2].status, "plain");
}

TEST_F(IqParsers, MissingContainersGiveEmptyResults) {
  // Three ways for an answer to hold nothing: no container at all, containers with the right names
  // in the wrong namespace, and a list element without entries. The items inside the wrong
  // namespace have usable JIDs, so a parser that ignored the namespace would return them.
  const XmlElement empty = *XmlElement::parse("<iq xmlns='jabber:client' type='result' id='x'/>");
  const XmlElement wrongNs = *XmlElement::parse(
      "<iq xmlns='jabber:client' type='result' id='x'><query xmlns='jabber:iq:private'><item jid='a@chat.example'/>"
      "</query><blocklist xmlns='urn:other'><item jid='a@chat.example'/></blocklist></iq>");
  const XmlElement emptyLists = *XmlElement::parse(
      "<iq xmlns='jabber:client' type='result' id='x'><query xmlns='jabber:iq:user_activities'><vcard/></query></iq>");
  for (const XmlElement* answer : {&empty, &wrongNs, &emptyLists}) {
    EXPECT_TRUE(iq.parseRoster(*answer).empty());
    EXPECT_TRUE(iq.parseRecentChatProfiles(*answer).empty());
    EXPECT_TRUE(iq.parseBlockList(*answer).empty());
    EXPECT_TRUE(iq.parseBlockedMe(*answer).empty());
    EXPECT_FALSE(iq.parseLastSeen(*answer).has_value());
    EXPECT_TRUE(iq.parseGroups(*answer).empty());
  }
  // This parser is given the list element itself and not the whole answer, so it is checked
  // outside the loop.
  EXPECT_TRUE(iq.parseParticipants(XmlElement("participants")).empty());
}

TEST_F(IqParsers, RecentChatProfilesSkipEntriesWithoutAUsableUser) {
  const auto profiles = iq.parseRecentChatProfiles(fixture("recent_chat_profiles_result.xml"));
  ASSERT_EQ(profiles.size(), 2u);
  EXPECT_EQ(profiles[0].jid, "alice@chat.example");
  EXPECT_EQ(profiles[0].nickName, "Alice Smith");
  EXPECT_EQ(profiles[0].email, "alice@example.org");
  EXPECT_EQ(profiles[1].jid, "bob@chat.example");
  EXPECT_EQ(profiles[1].nickName, "Bob & Co");

  // Without a stored domain no JID can be made: nothing comes out.
  QorDefaults::setXmppDomain("");
  // The same fixture gave two profiles above, so the stored domain is the one thing that differs.
  EXPECT_TRUE(iq.parseRecentChatProfiles(fixture("recent_chat_profiles_result.xml")).empty());
}

TEST_F(IqParsers, BlockListKeepsItemsWithoutJidAsEmptyText) {
  // The entry without a JID keeps its place as an empty text, so callers may meet empty values in
  // this list.
  EXPECT_EQ(iq.parseBlockList(fixture("blocklist_result.xml")),
            (std::vector<std::string>{"alice@chat.example", "", "bob@chat.example"}));
}

TEST_F(IqParsers, BlockedMeReadsTheFirstChildOfEachEntry) {
  EXPECT_EQ(iq.parseBlockedMe(fixture("blocked_me_result.xml")),
            (std::vector<std::string>{"alice@chat.example", "bob@chat.example"}));
}

TEST_F(IqParsers, LastSeenIsTheFirstAttributeText) {
  EXPECT_EQ(iq.parseLastSeen(fixture("last_seen_result.xml")), "903");
  // The attribute's name is not checked: "idle" works as well. The namespace declaration does not
  // count as an attribute, as the next case shows, where nothing else is present and no value
  // comes back.
  EXPECT_EQ(iq.parseLastSeen(*XmlElement::parse("<iq><query xmlns='jabber:iq:last' idle='17'/></iq>")), "17");
  EXPECT_FALSE(iq.parseLastSeen(*XmlElement::parse("<iq><query xmlns='jabber:iq:last'/></iq>")).has_value());
}

TEST_F(IqParsers, GroupsGiveProfilesWithCreationTimesInMilliseconds) {
  // The extra 250 ms show that the fallback keeps milliseconds: 1700000000 s becomes
  // 1700000000250, where a value cut to seconds would end in 000.
  const auto now = std::chrono::system_clock::from_time_t(1700000000) + std::chrono::milliseconds(250);
  platform::Clock::setFake(now);
  const auto groups = iq.parseGroups(fixture("groups_result.xml"));
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].jid, "team1@mix.chat.example");
  EXPECT_EQ(groups[0].affiliation, "owner");
  EXPECT_EQ(groups[0].itemId, "it-1");
  EXPECT_EQ(groups[0].name, "Team One");
  EXPECT_EQ(groups[0].nickName, "Team One");
  EXPECT_EQ(groups[0].image, "team1-image");
  EXPECT_FALSE(groups[0].isBlockedByAdmin);
  EXPECT_DOUBLE_EQ(groups[0].groupCreatedTime, 1709649015000.0);  // 2024-03-05 14:30:15 GMT

  // No vCard: empty names. 30 February is no date: the current time, in milliseconds too.
  EXPECT_EQ(groups[1].jid, "team2@mix.chat.example");
  EXPECT_EQ(groups[1].name, "");
  EXPECT_EQ(groups[1].nickName, "");
  EXPECT_TRUE(groups[1].isBlockedByAdmin);
  EXPECT_DOUBLE_EQ(groups[1].groupCreatedTime, 1700000000250.0);
}

TEST_F(IqParsers, GroupCreationDatesOnlyInTheServerPattern) {
  // The clock stands at 1000 s, so 1000000 ms in a row means the date was refused and the current
  // time used. The epoch row expects 0, which proves that a valid zero is not taken for a failure.
  platform::Clock::setFake(std::chrono::system_clock::from_time_t(1000));
  const struct {
    const char* date;
    double ms;
  } cases[] = {
      {"1970-01-01 00:00:00", 0},
      {"2000-02-29 23:59:59", 951868799000.0},
      {"2024-03-05T14:30:15", 1000000},
      {"2024-3-5 14:30:15", 1000000},
      {"2024-03-05 24:00:00", 1000000},
      {"2024-03-05 14:30:15 ", 1000000},
      {"", 1000000},
  };
  for (const auto& c : cases) {
    // Built from the inside out, because each element is moved into its parent: the item needs its
    // attributes before it goes into the list, and so on outwards.
    XmlElement answer("iq");
    XmlElement query("query", kNsMixGroupChat);
    XmlElement list("group");
    XmlElement item("item");
    item.setAttribute("groupid", "g");
    item.setAttribute("createddate", c.date);
    list.addChild(std::move(item));
    query.addChild(std::move(list));
    answer.addChild(std::move(query));
    const auto groups = iq.parseGroups(answer);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_DOUBLE_EQ(groups[0].groupCreatedTime, c.ms) << c.date;
  }
}

TEST_F(IqParsers, GroupModelFromTheGroupProfileAnswer) {
  const XmlElement answer = fixture("group_profile_result.xml");
  // Both references point into the answer above, which therefore has to stay alive until the end
  // of the test.
  const XmlElement& details = *answer.child("query")->child("group")->child("groupdetails");
  const XmlElement& vCard = *details.child("vCard");
  const GroupModel model = iq.parseGroupModel("team1@mix.chat.example", details, vCard);
  // The id comes from the "groupid" attribute and not from the caller's full JID, which is used
  // when required values are missing.
  EXPECT_EQ(model.groupId, "team1");
  EXPECT_EQ(model.groupName, "Team One");
  EXPECT_EQ(model.groupImage, "team1-image");
  EXPECT_EQ(model.groupCreatedTime, "1709649015000");
  EXPECT_EQ(model.groupThumbImage, "");
  EXPECT_EQ(model.groupItemId, "");

  // A creation time the server already sends as a number stays as sent.
  XmlElement numeric = details;
  numeric.setAttribute("createddate", "1709649015000");
  EXPECT_EQ(iq.parseGroupModel("g", numeric, vCard).groupCreatedTime, "1709649015000");

  // Any of the three required values missing: only the caller's id.
  const auto bare = [](const GroupModel& m) {
    return m.groupName.empty() && m.groupImage.empty() && m.groupCreatedTime.empty();
  };
  XmlElement noId = details;
  noId.removeAttribute("groupid");
  XmlElement noDate = details;
  noDate.removeAttribute("createddate");
  const XmlElement noName = *XmlElement::parse("<vCard xmlns='vcard-temp'><image>i</image></vCard>");
  const GroupModel a = iq.parseGroupModel("from-caller", noId, vCard);
  const GroupModel b = iq.parseGroupModel("from-caller", noDate, vCard);
  const GroupModel c = iq.parseGroupModel("from-caller", details, noName);
  // Each of the three models lacks a different value, and none may be half filled: a group with a
  // name but no date counts as unusable.
  for (const GroupModel* m : {&a, &b, &c}) {
    EXPECT_EQ(m->groupId, "from-caller");
    EXPECT_TRUE(bare(*m));
  }
}

TEST_F(IqParsers, GroupProfileModelNeedsNameImageAndThumbnail) {
  const XmlElement answer = fixture("group_profile_result.xml");
  const XmlElement& vCard = *answer.child("query")->child("group")->child("groupdetails")->child("vCard");
  const GroupModel model = iq.parseGroupProfileModel("team1@mix.chat.example", vCard, "iq-id_groupProfileUpdate");
  // Unlike the parser tested before, this one keeps the caller's id whole and stores its third
  // argument as the item id.
  EXPECT_EQ(model.groupId, "team1@mix.chat.example");
  EXPECT_EQ(model.groupName, "Team One");
  EXPECT_EQ(model.groupImage, "team1-image");
  EXPECT_EQ(model.groupThumbImage, "team1-thumb");
  EXPECT_EQ(model.groupItemId, "iq-id_groupProfileUpdate");

  // Name and image are there, but without the thumbnail neither is used, and the item id stays
  // empty as well.
  const XmlElement noThumb = *XmlElement::parse("<vCard xmlns='vcard-temp'><nickName>n</nickName><image>i</image></vCard>");
  const GroupModel bare = iq.parseGroupProfileModel("g", noThumb, "item");
  EXPECT_EQ(bare.groupId, "g");
  EXPECT_EQ(bare.groupName, "");
  EXPECT_EQ(bare.groupItemId, "");
}

TEST_F(IqParsers, ParticipantsWithDecipheredCardsAndCreationTimes) {
  platform::Clock::setFake(std::chrono::system_clock::from_time_t(1700000000));
  const XmlElement answer = fixture("participants_result.xml");
  const auto members = iq.parseParticipants(*answer.child("query")->child("participants"));
  ASSERT_EQ(members.size(), 2u);

  const ProfileDetails& alice = members[0];
  EXPECT_EQ(alice.jid, "alice@chat.example");
  EXPECT_EQ(alice.nickName, "Alice Smith");
  EXPECT_EQ(alice.name, "");  // a member's name is not set
  EXPECT_EQ(alice.email, "alice@example.org");
  EXPECT_EQ(alice.mobileNumber, "+919876543210");
  EXPECT_EQ(alice.image, "alice-image-token");
  EXPECT_EQ(alice.status, "At work");
  EXPECT_EQ(alice.itemId, "node-1");
  EXPECT_EQ(alice.affiliation, "owner");
  EXPECT_TRUE(alice.isBlockedByAdmin);
  EXPECT_DOUBLE_EQ(alice.groupCreatedTime, 1709649015000.0);

  // The entry without "jid" is skipped; bob has no card, no item id and no usable time.
  const ProfileDetails& bob = members[1];
  EXPECT_EQ(bob.jid, "bob@chat.example");
  EXPECT_EQ(bob.nickName, "");
  EXPECT_EQ(bob.email, "");
  EXPECT_FALSE(bob.itemId.has_value());
  EXPECT_EQ(bob.affiliation, "");
  EXPECT_FALSE(bob.isBlockedByAdmin);
  EXPECT_DOUBLE_EQ(bob.groupCreatedTime, 1700000000000.0);
}

TEST_F(IqParsers, ParticipantCreationTimeMustBeAWholeDecimalNumber) {
  // At 5 s the fallback is 5000, a value no accepted row gives. Accepted numbers are taken as they
  // stand, without scaling: "12" gives 12.
  platform::Clock::setFake(std::chrono::system_clock::from_time_t(5));
  const struct {
    const char* text;
    double value;
  } cases[] = {{"12", 12}, {"1.5", 1.5}, {"-3", -3}, {"12abc", 5000}, {" 12", 5000}, {"nan", 5000},
               {"inf", 5000}, {"1e999", 5000}, {"", 5000}};
  for (const auto& c : cases) {
    // Here the values are child elements with text, not attributes as in the group list.
    XmlElement list("participants");
    XmlElement entry("participant");
    XmlElement jid("jid");
    jid.setText("m@chat.example");
    XmlElement created("created_at");
    created.setText(c.text);
    entry.addChild(std::move(jid));
    entry.addChild(std::move(created));
    list.addChild(std::move(entry));
    const auto members = iq.parseParticipants(list);
    ASSERT_EQ(members.size(), 1u);
    EXPECT_DOUBLE_EQ(members[0].groupCreatedTime, c.value) << c.text;
  }
}

}  // namespace
}  // namespace quorvane
