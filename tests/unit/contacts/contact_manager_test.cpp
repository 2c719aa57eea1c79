// ContactManager: the own profile, the friends list, user profiles and placeholders, through the
// router on the hand-driven stream: (rows, settings, stanza in) → (rows, completion, host calls
// in order, stanzas out).
#include <gtest/gtest.h>

#include "unit/contacts/contact_test_support.h"
#include "core/own_profile.h"
#include "quorvane/qor_utils_names.h"

using namespace quorvane;

namespace {

// Checks the own profile kept in the settings, the friends list, the fetching of user profiles,
// and the placeholders stored for unknown JIDs. Local reads are compared straight after the call.
// For server reads a test goes online, takes the request from sent(), answers it with a roster, a
// vCard or an error, and then compares the log, the row and its sync mark. Reading the log or the
// sent stanzas empties them. Cases in a table share the database and the settings, so leftovers
// are removed before a case or put back after it.
const std::string kBob = "bob@chat.example";
const std::string kCarol = "carol@chat.example";
const std::string kGroupJid = "crew@mix.chat.example";

class Contacts : public qortest::ContactsTest {};

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// ---------------------------------------------------------------- own profile

TEST_F(Contacts, OwnProfileRoundTrip) {
  struct Case {
    const char* name;
    std::string profileName, profileNick, image;
    std::string storedName;  // "my_name" afterwards
  };
  // The stored name is the profile's name, or its nick name when that is empty: "" with "Nick"
  // stores "Nick". With both empty the name becomes "", which overwrites what the case before
  // stored.
  const Case cases[] = {
      {"name wins", "Me New", "nick", "abc", "Me New"},
      {"empty name takes the nick name", "", "Nick", "img", "Nick"},
      {"both empty store empty", "", "", "", ""},
  };
  // Set once before the loop and expected unchanged after each save: saving a profile does not
  // write this setting, even when the profile has a nick name.
  QorDefaults::setMyNickName("kept nick");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Another user's JID on purpose: saving must not change who is signed in.
    ProfileDetails p(std::string("someone@chat.example"));
    p.name = c.profileName;
    p.nickName = c.profileNick;
    p.image = c.image;
    p.thumbImage = "thumb";
    p.mobileNumber = "+4912";
    p.email = "e@x";
    p.status = "busy";
    // The blocked flag and the thumbnail above are not kept with the own profile, so reading it
    // back must give false and "".
    p.isBlocked = true;
    ContactManager::saveMyProfile(p);
    EXPECT_EQ(QorDefaults::myName(), c.storedName);
    EXPECT_EQ(QorDefaults::myImageToken(), c.image);
    EXPECT_EQ(QorDefaults::myImageUrl(), c.image);
    EXPECT_EQ(QorDefaults::myJid(), qortest::kMe);  // never the profile's JID
    EXPECT_EQ(QorDefaults::myNickName(), "kept nick");

    const auto mine = ContactManager::getMyProfileDetails();
    EXPECT_EQ(mine->jid, qortest::kMe);
    EXPECT_EQ(mine->name, c.storedName);
    // The nick name read back is the stored name, not the "kept nick" setting.
    EXPECT_EQ(mine->nickName, c.storedName);
    EXPECT_EQ(mine->image, c.image);
    EXPECT_EQ(mine->mobileNumber, "+4912");
    EXPECT_EQ(mine->email, "e@x");
    EXPECT_EQ(mine->status, "busy");
    EXPECT_EQ(mine->thumbImage, "");
    EXPECT_FALSE(mine->isBlocked);
    EXPECT_TRUE(mine->isSyncNeeded);
    EXPECT_EQ(mine->contactType, ContactType::local);
    EXPECT_NE(mine, ContactManager::getMyProfileDetails()) << "a new record at each call";
  }
}

TEST_F(Contacts, OwnProfileBeforeLoginIsEmptyNotAbsent) {
  QorDefaults::clearAllQorDefaults();
  const auto mine = ContactManager::getMyProfileDetails();
  ASSERT_TRUE(mine);
  // The JID is optional in a profile, so this tells a present but empty string from a missing one;
  // callers may read the fields before a login.
  EXPECT_EQ(mine->jid, "");
  EXPECT_EQ(mine->name, "");
}

TEST_F(Contacts, MentionsReadTheOwnProfile) {
  QorDefaults::setMyName("Mia");
  EXPECT_EQ(QorUtils::getMentionedText("hi @[?]", {"me"}), "hi @Mia");
}

// ---------------------------------------------------------------- friends list

TEST_F(Contacts, RegisteredUsersChecksInOrder) {
  struct Case {
    const char* name;
    bool sync, network, stream;
    std::string answer;
  };
  // The first case fails on all the conditions and expects 1009, which proves that the contact
  // sync setting is looked at before the connection. The last one has a network but no open stream
  // and gives the same 800 as being offline.
  const Case cases[] = {
      {"contact sync off comes first", false, false, false, "done Contact Syncing has not enabled 1009 | Contact Syncing has not enabled"},
      {"offline", true, false, false, "done Internet Not Available 800 | Internet Not Available"},
      {"stream not ready", true, true, false, "done Internet Not Available 800 | Internet Not Available"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    signIn();
    QorDefaults::setEnableContactSync(c.sync);
    setNetwork(c.network);
    contacts->getRegisteredUsers(true, record());
    // Read before pump(), so the refusal must come during the call; the check after the pump rules
    // out a second one from the queue.
    EXPECT_EQ(log->take(), std::vector<std::string>{c.answer}) << "answered at once";
    pump();
    EXPECT_TRUE(log->take().empty()) << "exactly once";
  }
}

TEST_F(Contacts, RegisteredUsersFromTheStoreAreLiveSingleChats) {
  QorDefaults::setEnableContactSync(true);
  storeRow(kBob, "Bob", ContactType::live);
  storeRow(kCarol, "Carol", ContactType::unknown);
  storeRow("dan@chat.example", "Dan", ContactType::local);
  ProfileDetails group(kGroupJid);
  group.name = "Crew";
  // The group is stored as "live" too, so it can be kept out of the list by its chat type alone;
  // carol and dan are kept out by their contact type.
  roster().saveContact({group}, ChatType::groupChat, false, ContactType::live);
  std::vector<std::string> names;
  contacts->getRegisteredUsers(false, [&](bool ok, std::optional<QorError>, ResultDict r) {
    EXPECT_TRUE(ok);
    EXPECT_EQ(r.message(), "Friends list fetched Successfully");
    // Relies on the completion running inside the call and on a successful answer carrying a
    // profile list: the data pointer is dereferenced unchecked.
    for (const auto& p : *r.data<std::vector<std::shared_ptr<ProfileDetails>>>()) names.push_back(p->name);
  });
  EXPECT_EQ(names, std::vector<std::string>{"Bob"});
}

TEST_F(Contacts, RosterAnswerStoresFriends) {
  const std::string rosterXml = "<query xmlns='jabber:iq:roster'><item jid='bob@chat.example' subscription='both'><profile>" +
                             vCard("Bob", "+1555") + "</profile></item><item jid='carol@chat.example'><profile>" +
                             vCard("Carol", "+1666") + "</profile></item></query>";
  struct Case {
    const char* name;
    std::optional<AddressBookAuthorization> addressBook;
    std::string type;  // the stored friends' type; "" for nothing stored
    bool fails;
  };
  // The stored type depends on the address book permission: just a denial turns the friends into
  // "unknown", while having no provider counts as undecided and gives "live". An error answer must
  // leave the store without friends.
  const Case cases[] = {
      {"no provider: not determined", std::nullopt, "live", false},
      {"authorized", AddressBookAuthorization::authorized, "live", false},
      {"denied", AddressBookAuthorization::denied, "unknown", false},
      {"error answer", std::nullopt, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both types have to go, as the denied case leaves its friends as "unknown", and a leftover
    // row would break the error case's check that bob is absent.
    roster().deleteContacts(ContactType::live);
    roster().deleteContacts(ContactType::unknown);
    goOnline();
    QorDefaults::setEnableContactSync(true);
    if (c.addressBook) QorHost::setAddressBook(std::make_shared<AddressBookSnapshot>(*c.addressBook, std::vector<AddressBookEntry>{}));
    contacts->getRegisteredUsers(true, record());
    const auto out = sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(contains(out[0], "<query xmlns=\"jabber:iq:roster\"/>")) << out[0];
    EXPECT_TRUE(log->take().empty());
    if (c.fails) {
      answer(out[0], "error");
      EXPECT_EQ(log->take(), std::vector<std::string>{"done IQ Failure response 801 | IQ Failure response"});
      EXPECT_FALSE(roster().contactExists(kBob));
    } else {
      answer(out[0], "result", rosterXml);
      // The completion comes before the host event, and the rows are checked after both.
      EXPECT_EQ(log->take(), (std::vector<std::string>{"done ok | Friends list fetched Successfully", "profilesFetched"}));
      for (const auto& jid : {kBob, kCarol}) {
        const auto row = db->object<Contact>(jid);
        ASSERT_TRUE(row) << jid;
        EXPECT_EQ(row->activeType, c.type);
        EXPECT_FALSE(row->isSyncNeeded);
      }
    }
    // The provider is set on the host, not on the fixture, so without this the error case would
    // still run with the denied address book.
    QorHost::setAddressBook(nullptr);
    closeStream();
  }
}

// ---------------------------------------------------------------- user profiles

TEST_F(Contacts, UserProfileThrowsOnlyForAnInvalidJid) {
  for (const std::string jid : {"", "bob", "bob@elsewhere.example"}) {
    SCOPED_TRACE(jid);
    bool called = false;
    try {
      contacts->getUserProfile(jid, true, false, [&](bool, std::optional<QorError>, ResultDict) { called = true; });
      ADD_FAILURE() << "no throw";
    } catch (const QorError& e) {
      EXPECT_EQ(e, QorError::invalid_jid("Invalid Jid", 799));
    }
    pump();
    EXPECT_FALSE(called);
  }
}

TEST_F(Contacts, UserProfileFromTheStore) {
  storeRow(kBob, "Bob", ContactType::live);
  QorDefaults::setMyName("Mia");
  struct Case {
    std::string jid, answer, name;
  };
  // The own profile is answered from the settings, so it needs no row and reads "Mia". Carol has
  // none, which gives 807 and no profile.
  const Case cases[] = {
      {qortest::kMe, "done ok | Profile fetched successfully", "Mia"},
      {kBob, "done ok | Profile fetched successfully", "Bob"},
      {kCarol, "done Data not available 807 | Data not available", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.jid);
    std::string name;
    contacts->getUserProfile(c.jid, false, false, [&, r = record()](bool ok, std::optional<QorError> e, ResultDict d) {
      if (auto* p = d.data<std::shared_ptr<ProfileDetails>>()) name = (*p)->name;
      r(ok, e, d);
    });
    EXPECT_EQ(log->take(), std::vector<std::string>{c.answer});
    EXPECT_EQ(name, c.name);
    // The direct getter must agree with the completion; it gives null for a JID without a row,
    // shown here as an empty name.
    EXPECT_EQ(contacts->getUserProfileDetails(c.jid) ? contacts->getUserProfileDetails(c.jid)->name : "", c.name);
  }
}

TEST_F(Contacts, UserProfileRefusalsSendNothing) {
  storeRow(kBob, "Bob", ContactType::live);
  storeRow(kCarol, "Carol", ContactType::live);
  // Online on purpose, so that the refusals below can come from nothing but the block flags.
  goOnline();
  // Bob is blocked by me and carol has blocked me; either direction alone is enough to refuse the
  // fetch.
  roster().setBlockedFlag(kBob, false, true);
  roster().setBlockedFlag(kCarol, true, true);
  const std::string refused =
      "done User either blocked you or you blocked the user. Can't get user info 1000 | User either blocked you or you "
      "blocked the user. Can't get user info";
  for (const auto& jid : {kBob, kCarol}) {
    contacts->getUserProfile(jid, true, false, record());
    EXPECT_EQ(log->take(), std::vector<std::string>{refused});
  }
  // Dan is not blocked and his JID is valid, so with the stream closed the connection is what
  // stops the request.
  closeStream();
  contacts->getUserProfile("dan@chat.example", true, false, record());
  EXPECT_EQ(log->take(), std::vector<std::string>{"done Internet Not Available 800 | Internet Not Available"});
  pump();
  EXPECT_TRUE(log->take().empty());
  EXPECT_TRUE(sent().empty());
}

// A card with a number stores the user as "live" when saved as a friend and as "unknown"
// otherwise. A card without a number means a deleted account, whatever name it carries. The own
// card goes to the settings and creates no row.
TEST_F(Contacts, VCardAnswerFollowsTheThreeWayRule) {
  struct Case {
    const char* name;
    std::string jid;
    bool saveAsFriend;
    bool storedFirst;  // a row (admin-blocked) exists before
    std::string card;  // the answer's vCard; "" for an error answer
    std::string completion;
    std::string storedType;  // "" for no row afterwards
    std::string storedName;
  };
  const std::string ok = "done ok | Profile fetched successfully";
  const Case cases[] = {
      {"friend", kBob, true, false, vCard("Bobby", "+1555"), ok, "live", "Bobby"},
      {"not a friend", kBob, false, false, vCard("Bobby", "+1555"), ok, "unknown", "Bobby"},
      {"stored row keeps its admin block", kBob, true, true, vCard("Bobby", "+1555"), ok, "live", "Bobby"},
      {"no number: deleted account", kBob, false, true, vCard("Bobby", ""), ok, "deleted", "Deleted User"},
      {"own card with a number: own profile only", qortest::kMe, false, false, vCard("Mia New", "+4912"), ok, "", ""},
      {"error answer stores nothing", kBob, true, false, "", "done IQ Failure response 801 | IQ Failure response", "",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    roster().removeContact(c.jid, ChatType::singleChat);
    if (c.storedFirst) {
      ProfileDetails p(c.jid);
      p.name = "Old";
      p.mobileNumber = "+1";
      // The card says nothing about an admin block, so this flag must survive the overwrite of the
      // row; a row created by the answer has it off.
      p.isBlockedByAdmin = true;
      roster().saveContact({p}, ChatType::singleChat, true, ContactType::unknown);
    }
    goOnline();
    contacts->getUserProfile(c.jid, true, c.saveAsFriend, record());
    const auto out = sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(contains(out[0], "to=\"" + c.jid + "\"") && contains(out[0], "<vCard xmlns=\"vcard-temp\"/>")) << out[0];
    if (c.card.empty()) {
      answer(out[0], "error", "", c.jid);
      EXPECT_EQ(log->take(), std::vector<std::string>{c.completion});
    } else {
      answer(out[0], "result", c.card, c.jid);
      // The host hears the name from the card, not the stored one. For the card without a number
      // it hears "Bobby", while the row reads "Deleted User".
      const auto fetched = contains(c.card, "Bobby") ? "Bobby" : "Mia New";
      EXPECT_EQ(log->take(), (std::vector<std::string>{c.completion, "fetched " + c.jid + " " + fetched}));
    }
    const auto row = db->object<Contact>(c.jid);
    // A missing row compares as an empty type, which is what the own card and the error answer
    // expect.
    EXPECT_EQ(row ? row->activeType : "", c.storedType);
    if (row) {
      EXPECT_EQ(roster().getContact(c.jid)->name, c.storedName);
      EXPECT_EQ(row->isBlockedByAdmin, c.storedFirst);
      if (c.storedType != "deleted") {
        EXPECT_FALSE(row->isSyncNeeded);
      }
    }
    if (c.jid == qortest::kMe) {
      EXPECT_EQ(QorDefaults::myName(), "Mia New");
      EXPECT_EQ(QorDefaults::myMobileNumber(), "+4912");
    }
    closeStream();
  }
}

// ---------------------------------------------------------------- placeholders and local lists

TEST_F(Contacts, TempContacts) {
  storeRow(kBob, "Bob", ContactType::live);
  struct Case {
    const char* name;
    std::string jid, given;
    bool contactSync;
    bool returned;
    std::string name_, nick, mobile;  // of the returned and stored placeholder
    int requests;                     // vCard gets sent
  };
  const Case cases[] = {
      {"stored contact untouched", kBob, "Other", false, true, "Bob", "Bob", "+1555", 0},
      {"group JID", kGroupJid, "Crew", false, false, "", "", "", 0},
      {"other domain", "eve@elsewhere.example", "Eve", false, false, "", "", "", 0},
      {"no JID", "", "x", false, false, "", "", "", 0},
      {"new, named", "dan@chat.example", "Dan", false, true, "Dan", "Dan", "", 1},
      {"new, no name: the user id", "erin@chat.example", "", false, true, "erin", "erin", "", 1},
      {"new, contact sync on", "fay@chat.example", "Fay", true, true, "Fay", "fay", "fay", 1},
  };
  goOnline();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QorDefaults::setEnableContactSync(c.contactSync);
    // Counted again for each case, because the accepted ones add rows that stay for the rest of
    // the table.
    const auto rowsBefore = db->count<Contact>();
    const auto p = contacts->saveTempContact(c.jid, c.given);
    ASSERT_EQ(p != nullptr, c.returned);
    const auto out = sent();
    EXPECT_EQ(static_cast<int>(out.size()), c.requests);
    if (!p) {
      EXPECT_EQ(db->count<Contact>(), rowsBefore);
      continue;
    }
    EXPECT_EQ(p->name, c.name_);
    EXPECT_EQ(p->nickName, c.nick);
    EXPECT_EQ(p->mobileNumber, c.mobile);
    const auto stored = roster().getContact(c.jid);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->name, c.name_);
    // A request marks the cases that made a new placeholder. Those must be "unknown" and due for a
    // sync, while bob's stored row keeps its own type.
    if (c.requests) {
      EXPECT_EQ(stored->contactType, ContactType::unknown);
      EXPECT_TRUE(stored->isSyncNeeded);
    }
  }
  QorDefaults::setEnableContactSync(false);
}

// The type passed in decides nothing here. Bob stays "live" although "unknown" is given, dan is
// new and becomes "unknown" although "live" is given, and eve's domain keeps her out of the store.
TEST_F(Contacts, SaveUserKeepsTheStoredType) {
  storeRow(kBob, "Bob", ContactType::live);
  ProfileDetails bob(kBob), dan(std::string("dan@chat.example")), eve(std::string("eve@elsewhere.example"));
  bob.name = "Bobby";
  dan.name = "Dan";
  contacts->saveUser(bob, ContactType::unknown);
  contacts->saveUser(dan, ContactType::live);
  contacts->saveUser(eve, ContactType::live);
  EXPECT_EQ(db->object<Contact>(kBob)->activeType, "live");
  // Bob was stored without naming a mark; saving him this way leaves the row due for a profile
  // fetch, even though the new name is taken over at once.
  EXPECT_TRUE(db->object<Contact>(kBob)->isSyncNeeded);
  EXPECT_EQ(roster().getContact(kBob)->name, "Bobby");
  EXPECT_EQ(db->object<Contact>("dan@chat.example")->activeType, "unknown");
  EXPECT_FALSE(roster().contactExists("eve@elsewhere.example"));
}

TEST_F(Contacts, LocalListsAndSavedFlag) {
  EXPECT_FALSE(contacts->isContactsSaved());
  storeRow(kBob, "Bob", ContactType::live);
  storeRow(kCarol, "Carol", ContactType::unknown);
  storeRow("dan@chat.example", "Dan", ContactType::local);
  EXPECT_TRUE(contacts->isContactsSaved());
  std::vector<std::string> all, local;
  for (const auto& p : contacts->getAllUsers()) all.push_back(p->name);
  for (const auto& p : contacts->getNonChatUsers()) local.push_back(p->name);
  // The two lists do not overlap: "live" and "unknown" users are in the first, "local" ones in the
  // second. The comparison also fixes the order as bob before carol.
  EXPECT_EQ(all, (std::vector<std::string>{"Bob", "Carol"}));
  EXPECT_EQ(local, std::vector<std::string>{"Dan"});
}

TEST_F(Contacts, ProfilesNeedingSyncAreFetched) {
  goOnline();
  ContactManager::fetchProfilesNeedingSync();
  EXPECT_TRUE(sent().empty()) << "nothing marked, nothing sent";

  storeRow(kBob, "Bob", ContactType::live, true);
  storeRow(kCarol, "Carol", ContactType::live, false);
  ProfileDetails group(kGroupJid);
  // The third argument is the sync mark. Bob and this group carry it and carol does not, so two
  // requests are expected from three rows.
  roster().saveContact({group}, ChatType::groupChat, true, ContactType::unknown);
  ContactManager::fetchProfilesNeedingSync();
  const auto out = sent();
  ASSERT_EQ(out.size(), 2u) << "the marked user's card and the marked group's profile";
  // The order of the two requests is left open: the test finds the group's request by its content
  // and takes the other one as bob's card.
  const bool groupFirst = contains(out[0], "get_group_profile");
  const std::string& groupRequest = out[groupFirst ? 0 : 1];
  const std::string& card = out[groupFirst ? 1 : 0];
  EXPECT_TRUE(contains(groupRequest, "to=\"" + kGroupJid + "\"") && contains(groupRequest, "get_group_profile"));
  EXPECT_TRUE(contains(card, "to=\"" + kBob + "\""));
  // Just the user's card is answered; the group's request stays open and its mark is not checked.
  answer(card, "result", vCard("Bobby", "+1555"), kBob);
  EXPECT_FALSE(db->object<Contact>(kBob)->isSyncNeeded) << "the answer clears the mark";
  EXPECT_EQ(roster().getContact(kBob)->name, "Bobby");
}

}  // namespace
