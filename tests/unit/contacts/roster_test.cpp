// The roster store: saves, single-JID reads, contact types, deleted accounts, list queries and
// blocking flags, against the stored Contact, Vcard and UserPrivacy rows.
#include <gtest/gtest.h>

#include <functional>

#include "contacts/roster_manager.h"
#include "database/recent_manager.h"
#include "quorvane/json_coding.h"
#include "support/chat_db_fixture.h"

using namespace quorvane;

namespace {

const std::string kAnn = "ann@chat.example";
const std::string kGroup = "team@mix.chat.example";

ProfileDetails profile(const std::string& jid, const std::string& name, const std::string& nick = "") {
  ProfileDetails p(jid);
  p.name = name;
  p.nickName = nick;
  p.colorCode = "#fff";
  p.mobileNumber = "123";
  return p;
}

class Roster : public qortest::ChatDbTest {
 protected:
  RosterManager& roster() { return QorDatabaseController::shared().rosterManager(); }
  Contact contactRow(const std::string& jid) { return db->object<Contact>(jid).value(); }
  Vcard card(const std::string& jid) { return db->object<Vcard>(jid).value(); }
  std::vector<std::string> names(const std::vector<ProfileDetails>& list) {
    std::vector<std::string> out;
    for (const auto& p : list) out.push_back(p.name);
    return out;
  }
};

TEST_F(Roster, SaveInsertsAndUpdatesByTheRules) {
  roster().saveContact({}, ChatType::singleChat, true, ContactType::live);
  EXPECT_EQ(db->count<Contact>(), 0);

  roster().saveContact({profile(kAnn, "Ann")}, ChatType::singleChat, true, ContactType::deleted);
  Contact c = contactRow(kAnn);
  EXPECT_EQ(c.activeType, "deleted");  // a new row takes "deleted"
  EXPECT_EQ(c.type, "singlechat");
  EXPECT_TRUE(c.isSyncNeeded);
  EXPECT_FALSE(c.isParticipantSyncNeeded);
  EXPECT_EQ(c.colorCode, "#fff");
  EXPECT_EQ(card(kAnn).nickName, "Ann");  // a new card takes the name as nick name
  ASSERT_TRUE(db->object<UserPrivacy>(kAnn));

  // Local flags and privacy set elsewhere survive a save.
  c.isMute = c.isBlocked = c.isBlockedMe = true;
  store(c);
  UserPrivacy privacy = db->object<UserPrivacy>(kAnn).value();
  privacy.statusFlag = true;
  store(privacy);
  Vcard v = card(kAnn);
  v.nickName = "annie";
  store(v);

  roster().saveContact({profile(kAnn, "Ann B")}, ChatType::groupChat, false, ContactType::deleted);
  c = contactRow(kAnn);
  EXPECT_EQ(c.activeType, "unknown");  // an existing row never takes "deleted" from a save
  EXPECT_EQ(c.type, "singlechat");     // the chat type never changes
  EXPECT_FALSE(c.isSyncNeeded);
  EXPECT_TRUE(c.isMute && c.isBlocked && c.isBlockedMe);
  EXPECT_TRUE(db->object<UserPrivacy>(kAnn)->statusFlag);
  EXPECT_EQ(card(kAnn).nickName, "annie");  // empty nick name keeps the stored one
  EXPECT_EQ(card(kAnn).name, "Ann B");

  roster().saveContact({profile(kAnn, "Ann B", "A")}, ChatType::singleChat, false, ContactType::live);
  EXPECT_EQ(card(kAnn).nickName, "A");
  EXPECT_EQ(contactRow(kAnn).activeType, "live");

  // Groups: the participant flag only on a new group row saved as needing a sync.
  roster().saveContact({profile(kGroup, "Team")}, ChatType::groupChat, true, ContactType::unknown);
  EXPECT_TRUE(contactRow(kGroup).isParticipantSyncNeeded);
  roster().saveContact({profile("g2@mix.chat.example", "G2")}, ChatType::groupChat, false, ContactType::unknown);
  EXPECT_FALSE(contactRow("g2@mix.chat.example").isParticipantSyncNeeded);
  roster().saveContact({profile(kGroup, "Team")}, ChatType::singleChat, true, ContactType::unknown);
  EXPECT_EQ(contactRow(kGroup).type, "groupchat");

  // A profile without a JID is skipped.
  roster().saveContact({ProfileDetails(std::nullopt)}, ChatType::singleChat, true, ContactType::live);
  EXPECT_EQ(db->count<Contact>(), 3);
}

TEST_F(Roster, SingleJidReads) {
  roster().saveContact({profile(kAnn, "Ann", "annie")}, ChatType::singleChat, false, ContactType::live);
  storeContact("raw", "Raw", "r");                         // a key without "@"
  storeContact("x@other.org", "Other", "o");               // another domain
  for (std::string jid : {"", "raw", "x@other.org", "nobody@chat.example"}) {
    SCOPED_TRACE(jid);
    EXPECT_FALSE(roster().getContact(jid));
    EXPECT_FALSE(roster().getContactRow(jid));
    EXPECT_FALSE(roster().getVcard(jid));
  }
  EXPECT_TRUE(roster().contactExists("raw"));
  EXPECT_EQ(roster().getContactType("raw"), ContactType::live);
  EXPECT_FALSE(roster().contactExists("nobody@chat.example"));

  auto full = roster().getContact(kAnn);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->name, "Ann");
  EXPECT_EQ(full->nickName, "annie");
  EXPECT_EQ(full->mobileNumber, "123");
  EXPECT_EQ(full->colorCode, "#fff");
  EXPECT_TRUE(full->isItSavedContact);
  EXPECT_EQ(full->contactType, ContactType::live);
  EXPECT_FALSE(full->isSyncNeeded);

  auto cardOnly = roster().getContactDetails(kAnn, true);
  ASSERT_TRUE(cardOnly);
  EXPECT_TRUE(cardOnly->isGroupAdmin);
  EXPECT_EQ(cardOnly->colorCode, "");       // card fields only
  EXPECT_FALSE(cardOnly->isItSavedContact);
  EXPECT_EQ(cardOnly->contactType, ContactType::live);
}

// The batched read answers for each JID what the single read does, in the order asked (repeats and
// flags included).
TEST_F(Roster, ContactDetailsOfManyJidsAnswerAsTheSingleRead) {
  roster().saveContact({profile(kAnn, "Ann", "annie")}, ChatType::singleChat, false, ContactType::live);
  roster().saveContact({profile("nocard@chat.example", "No Card")}, ChatType::singleChat, false, ContactType::unknown);
  db->writeData([&] { db->removeAll<Vcard>(database::Query("\"jid\" = ?", {std::string("nocard@chat.example")})); });
  roster().saveContact({profile(kGroup, "Team")}, ChatType::groupChat, true, ContactType::unknown);
  storeContact("raw", "Raw", "r");
  const std::vector<std::pair<std::string, bool>> asked{
      {kAnn, true}, {"nobody@chat.example", false}, {"nocard@chat.example", false}, {"raw", false},
      {kGroup, false}, {kAnn, false}, {"", true}};
  const auto batch = roster().getContactDetailsList(asked);
  ASSERT_EQ(batch.size(), asked.size());
  for (std::size_t i = 0; i < asked.size(); ++i) {
    SCOPED_TRACE(asked[i].first + (asked[i].second ? " admin" : ""));
    const auto one = roster().getContactDetails(asked[i].first, asked[i].second);
    ASSERT_EQ(batch[i].has_value(), one.has_value());
    if (one) {
      EXPECT_EQ(encodeJson(*batch[i]), encodeJson(*one));
    }
  }
  EXPECT_TRUE(batch[0] && batch[0]->isGroupAdmin && batch[5] && !batch[5]->isGroupAdmin);
  EXPECT_TRUE(batch[2] && batch[2]->name.empty()) << "a row without its card: an empty card";
  EXPECT_TRUE(roster().getContactDetailsList({}).empty());
}

TEST_F(Roster, RemoveAndDeletedAccount) {
  roster().saveContact({profile(kAnn, "Ann", "annie")}, ChatType::singleChat, true, ContactType::live);
  Vcard v = card(kAnn);
  v.imageId = "img";
  v.thumbImageId = "thumb";
  v.email = "a@b";
  store(v);

  auto gone = roster().deletedContactUpdate(kAnn);
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->name, "Deleted User");
  EXPECT_EQ(gone->nickName, "Deleted User");
  EXPECT_EQ(gone->mobileNumber, "");
  EXPECT_EQ(gone->email, "");
  EXPECT_EQ(gone->image, "");
  EXPECT_EQ(gone->thumbImage, "thumb");
  EXPECT_EQ(gone->contactType, ContactType::deleted);
  EXPECT_FALSE(gone->isSyncNeeded);
  EXPECT_FALSE(roster().deletedContactUpdate("nobody@chat.example"));

  roster().removeContact(kAnn, ChatType::groupChat);
  EXPECT_TRUE(roster().contactExists(kAnn));
  roster().removeContact(kAnn, ChatType::singleChat);
  EXPECT_FALSE(roster().contactExists(kAnn));
  EXPECT_TRUE(db->object<Vcard>(kAnn));
}

TEST_F(Roster, ContactTypesAndSyncFlags) {
  roster().saveContact({profile(kAnn, "Ann", "annie"), profile("bob@chat.example", "Bob", "bobby")},
                       ChatType::singleChat, false, ContactType::live);
  roster().updateContactType({kAnn, "bad", "nobody@chat.example"}, ContactType::unknown);
  EXPECT_EQ(card(kAnn).nickName, "annie");  // contact sync off: nick name stays
  EXPECT_EQ(contactRow(kAnn).activeType, "unknown");
  EXPECT_TRUE(contactRow(kAnn).isSyncNeeded);

  QorDefaults::setEnableContactSync(true);
  roster().updateContactType({kAnn}, ContactType::live);
  EXPECT_EQ(card(kAnn).nickName, "annie");  // other types: nick name stays
  roster().updateContactType({kAnn}, ContactType::unknown);
  EXPECT_EQ(card(kAnn).nickName, "ann");

  EXPECT_EQ(roster().getSyncNeededJids(), std::vector<std::string>{kAnn});
  roster().updateSyncNeeded(kAnn, false);
  EXPECT_TRUE(roster().getSyncNeededJids().empty());

  roster().updateContactTypes(ContactType::live, ContactType::local);
  EXPECT_EQ(contactRow("bob@chat.example").activeType, "local");
  EXPECT_EQ(contactRow(kAnn).activeType, "unknown");
  roster().deleteContacts(ContactType::local);
  EXPECT_FALSE(roster().contactExists("bob@chat.example"));
  EXPECT_FALSE(db->object<Vcard>("bob@chat.example"));
  EXPECT_FALSE(db->object<UserPrivacy>("bob@chat.example"));
  EXPECT_TRUE(roster().contactExists(kAnn));
}

TEST_F(Roster, ListQueriesAndOrders) {
  storeContact("b@chat.example", "B", "", "live");
  storeContact("a@chat.example", "a", "", "live");
  storeContact("c@chat.example", "C", "", "local");
  storeContact("d@chat.example", "D", "", "deleted");
  storeContact("g1@mix.chat.example", "G1", "", "unknown", "groupchat");
  storeContact("g2@mix.chat.example", "G2", "", "unknown", "groupchat");
  Contact blockedGroup = contactRow("g2@mix.chat.example");
  blockedGroup.isBlockedByAdmin = true;
  store(blockedGroup);

  EXPECT_EQ(names(roster().getRegisteredContacts(ChatType::singleChat, ContactType::live)),
            (std::vector<std::string>{"B", "a"}));
  EXPECT_EQ(names(roster().getContacts({"a@chat.example", "b@chat.example", "bad", "a@chat.example"})),
            (std::vector<std::string>{"a", "a", "B"}));
  EXPECT_EQ(names(roster().getGroups(ChatType::groupChat)), std::vector<std::string>{"G1"});
  EXPECT_EQ(roster().getGroupCount(ChatType::groupChat), 2);
  EXPECT_EQ(names(roster().getAllUsers()), (std::vector<std::string>{"B", "G1", "a"}));

  roster().updateBlockedFlags({"c@chat.example", "nobody@chat.example", "bad"}, false);
  roster().updateBlockedFlags({"a@chat.example"}, true);
  EXPECT_EQ(names(roster().getBlockedContacts(false)), std::vector<std::string>{"C"});
  EXPECT_EQ(names(roster().getBlockedContacts(true)), std::vector<std::string>{"a"});
}

TEST_F(Roster, ActiveStatusOfPhoneNumbers) {
  storeContact("111@chat.example", "One", "", "live");
  storeContact("222@chat.example", "Two", "", "unknown");
  std::vector<std::string> list;
  for (std::string number : {"111", "222", "333", "me"})
    roster().appendActiveStatus(number, list, ChatType::singleChat, ContactType::live);
  EXPECT_EQ(list, (std::vector<std::string>{"1", "0", "0", "1"}));
}

// A server's block list replaces one flag: cleared on the rows not listed, set on the listed ones
// (a JID listed twice or without a row changes nothing more); the other flag and the other
// fields stay as stored.
TEST_F(Roster, BlockListReplacesOneFlag) {
  const std::string kBob = "bob@chat.example", kCid = "cid@chat.example";
  for (const bool blockedMe : {false, true}) {
    SCOPED_TRACE(blockedMe ? "isBlockedMe" : "isBlocked");
    db->writeData([&] { db->removeAll<Contact>(); });
    roster().saveContact({profile(kAnn, "Ann"), profile(kBob, "Bob"), profile(kCid, "Cid")}, ChatType::singleChat,
                         false, ContactType::live);
    roster().updateBlockedFlags({kAnn, kBob, kCid}, false);
    roster().updateBlockedFlags({kAnn, kBob, kCid}, true);
    QorDatabaseController::shared().recentManager().updateMuteStatus(kAnn, true);

    roster().replaceBlockedFlags({kBob, "nobody@chat.example", kBob}, blockedMe);

    const Contact ann = contactRow(kAnn), bob = contactRow(kBob), cid = contactRow(kCid);
    const auto flag = [&](const Contact& c) { return blockedMe ? c.isBlockedMe : c.isBlocked; };
    const auto other = [&](const Contact& c) { return blockedMe ? c.isBlocked : c.isBlockedMe; };
    EXPECT_FALSE(flag(ann));
    EXPECT_TRUE(flag(bob));
    EXPECT_FALSE(flag(cid));
    EXPECT_TRUE(other(ann) && other(bob) && other(cid));
    EXPECT_TRUE(ann.isMute);
    EXPECT_EQ(ann.activeType, "live");
    EXPECT_EQ(ann.vcard, kAnn);
    EXPECT_FALSE(db->object<Contact>(std::string("nobody@chat.example")));
  }
}

TEST_F(Roster, WritesRacingAnotherThreadKeepItsChanges) {
  // Another thread mutes the chat (a flag on the contact row) and renames the card while each
  // operation waits for the write lock; the operation changes only its own fields.
  struct Case {
    const char* name;
    std::function<void()> operation;
    std::function<void(const Contact&)> check;
  } cases[] = {
      {"saveContact", [&] { roster().saveContact({profile(kAnn, "Ann B")}, ChatType::singleChat, false, ContactType::live); },
       [&](const Contact& c) {
         EXPECT_EQ(card(kAnn).name, "Ann B");
         EXPECT_FALSE(c.isSyncNeeded);
       }},
      {"deletedContactUpdate", [&] { roster().deletedContactUpdate(kAnn); },
       [&](const Contact& c) { EXPECT_EQ(c.activeType, "deleted"); }},
      {"updateSyncNeeded", [&] { roster().updateSyncNeeded(kAnn, false); },
       [&](const Contact& c) { EXPECT_FALSE(c.isSyncNeeded); }},
      {"updateContactType", [&] { roster().updateContactType({kAnn}, ContactType::unknown); },
       [&](const Contact& c) { EXPECT_EQ(c.activeType, "unknown"); }},
      {"updateContactTypes", [&] { roster().updateContactTypes(ContactType::live, ContactType::unknown); },
       [&](const Contact& c) { EXPECT_EQ(c.activeType, "unknown"); }},
      {"updateBlockedFlags", [&] { roster().updateBlockedFlags({kAnn}, true); },
       [&](const Contact& c) { EXPECT_TRUE(c.isBlockedMe); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    db->writeData([&] {
      db->removeAll<Contact>();
      db->removeAll<Vcard>();
      db->removeAll<UserPrivacy>();
    });
    roster().saveContact({profile(kAnn, "Ann")}, ChatType::singleChat, true, ContactType::live);
    interleave(
        [&] {
          QorDatabaseController::shared().recentManager().updateMuteStatus(kAnn, true);
          roster().updateBlockedFlags({kAnn}, false);
        },
        c.operation);
    Contact stored = contactRow(kAnn);
    EXPECT_TRUE(stored.isMute);
    EXPECT_TRUE(stored.isBlocked);
    c.check(stored);
  }
}

// Another thread saves a user new to the device, then blocks it (both ways), mutes its chat and
// writes its draft, while this save of the same user waits for the write lock: the save, which
// found no row when it started, must not replace the row committed meanwhile.
TEST_F(Roster, ASaveOfANewUserRacingAnotherThreadKeepsItsFlagsAndDraft) {
  interleave(
      [&] {
        roster().saveContact({profile(kAnn, "Event")}, ChatType::singleChat, false, ContactType::unknown);
        roster().updateBlockedFlags({kAnn}, false);
        roster().updateBlockedFlags({kAnn}, true);
        QorDatabaseController::shared().recentManager().updateMuteStatus(kAnn, true);
        roster().saveUnsentMessage(kAnn, "draft", {}, {}, {}, {});
      },
      [&] { roster().saveContact({profile(kAnn, "Sync")}, ChatType::singleChat, false, ContactType::live); });
  const Contact row = contactRow(kAnn);
  EXPECT_TRUE(row.isBlocked);
  EXPECT_TRUE(row.isBlockedMe);
  EXPECT_TRUE(row.isMute);
  EXPECT_EQ(roster().getUnsentMessage(kAnn).textContent, "draft");
  EXPECT_EQ(card(kAnn).name, "Sync") << "the save's own fields are written";
  EXPECT_EQ(row.activeType, "live");
}

// A group's address first stored as a one-to-one chat (an event of a group not stored yet) becomes
// a group when it is saved as one; a user's row keeps its chat type.
TEST_F(Roster, AGroupAddressSavedAsAGroupBecomesOne) {
  roster().saveContact({profile(kGroup, "team")}, ChatType::singleChat, true, ContactType::unknown);
  roster().saveContact({profile(kAnn, "Ann")}, ChatType::singleChat, true, ContactType::live);
  roster().saveContact({profile(kGroup, "Team"), profile(kAnn, "Ann")}, ChatType::groupChat, true, ContactType::unknown);
  EXPECT_EQ(contactRow(kGroup).type, "groupchat");
  EXPECT_EQ(contactRow(kAnn).type, "singlechat");
  EXPECT_EQ(roster().getGroupCount(ChatType::groupChat), 1);
}

// A group event stores a row for a group new to the device from the event's partial details (no
// name), while the group list, on another thread, stores the group with its name first: the event's
// add must leave the named row alone.
TEST_F(Roster, AnAddOnlyIfAbsentNeverOverwritesARowStoredMeanwhile) {
  bool added = true;
  interleave([&] { roster().saveContact({profile(kGroup, "Team")}, ChatType::groupChat, true, ContactType::unknown); },
             [&] { added = roster().addContactIfAbsent(profile(kGroup, ""), ChatType::groupChat, true, ContactType::unknown); });
  EXPECT_FALSE(added);
  EXPECT_EQ(card(kGroup).name, "Team");
  EXPECT_TRUE(roster().addContactIfAbsent(profile(kAnn, "Ann"), ChatType::singleChat, false, ContactType::unknown));
  EXPECT_EQ(card(kAnn).name, "Ann");
  EXPECT_EQ(contactRow(kAnn).activeType, "unknown");
}

}  // namespace
