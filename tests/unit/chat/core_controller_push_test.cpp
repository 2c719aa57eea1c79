// The core controller's hand-offs: the admin-block, recall and group-event pushes and the
// mentioned-user save, each as a table of payloads in against the rows, texts and calls out.
// The chat batch's own table runs against the local back end (tests/integration/chat/).
#include "chat/qor_core_controller.h"
#include "chat_ops_fixture.h"
#include "contacts/roster_manager.h"
#include "groups/group_member_manager.h"
#include "quorvane/qor_defaults.h"

namespace {
using namespace quorvane;
using qortest::ChatOpsTest;
using qortest::kBob;
using qortest::kGroup;
using qortest::kMe;

const std::string kCarol = "carol@chat.example";

// Calls the shared controller's push functions directly with literal arguments, then reads the
// rows back through `db`. The controller is one object for the whole process, so what a test needs
// beforehand is set up in the tables and in QorDefaults.
class CoreControllerPushTest : public ChatOpsTest {
 protected:
  void SetUp() override {
    ChatOpsTest::SetUp();
    // The test that blocks the user ends with this flag true. Clearing it here lets the checks for
    // false hold whichever test ran before.
    QorDefaults::setIsBlockedByAdmin(false);
  }
  QorCoreController& core() { return QorCoreController::shared(); }
  RosterManager& roster() { return QorDatabaseController::shared().rosterManager(); }
  // Gives nullopt when no contact is stored under the JID, which is how the tests tell that a push
  // created no row.
  std::optional<Contact> row(const std::string& jid) { return db->object<Contact>(jid); }
};

// ---------------------------------------------------------------- admin block

TEST_F(CoreControllerPushTest, AdminBlockOfAnotherUserOrGroupSetsOnlyItsFlag) {
  struct Case {
    std::string jid, status, text;
    bool flag;
  };
  // The rows run in order on one database with no reset between them. Bob's "1" sets the flag, "0"
  // has a set flag to clear, and "yes" then starts from false, so a flag that turned true would
  // show that it blocked.
  const std::vector<Case> cases = {
      {kBob, "1", "User: Bob blocked", true},
      {kBob, "0", "User: Bob unblocked", false},
      {kBob, "yes", "User: Bob unblocked", false},  // only "1" blocks
      {kGroup, "1", "Group: Team blocked", true},
      {kGroup, "", "Group: Team unblocked", false},
      {"nobody@chat.example", "1", "Contact is not available", false},
      {"", "1", "Contact is not available", false},
  };
  // Fields the push does not name stay as they were.
  db->writeData([&] {
    // Both fields get values that are checked again after the loop, when three pushes have
    // rewritten Bob's flag. A push that rebuilt the row instead of changing one field would lose
    // them.
    auto c = *db->object<Contact>(kBob);
    c.isBlocked = true;
    c.isSyncNeeded = false;
    db->add(c);
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.jid + " " + c.status);
    EXPECT_EQ(core().processAdminBlockPushMessage(c.jid, c.status), c.text);
    // The unknown and the empty JID have no row, so their `flag` column is not compared; for them
    // only the answer text counts.
    if (auto r = row(c.jid)) {
      EXPECT_EQ(r->isBlockedByAdmin, c.flag);
    }
    // A push about somebody else must leave the user's own block flag and login alone, in contrast
    // to the next test, where the JID is the user's.
    EXPECT_FALSE(QorDefaults::isBlockedByAdmin());
    EXPECT_TRUE(QorDefaults::isLoggedIn());
  }
  EXPECT_TRUE(row(kBob)->isBlocked);
  EXPECT_FALSE(row(kBob)->isSyncNeeded);
  EXPECT_EQ(row("nobody@chat.example"), std::nullopt);
}

// The unblock has to come first: the block ends the session, and after that a push is answered
// with "User is not logged In" before any row changes.
TEST_F(CoreControllerPushTest, AdminBlockOfTheUserResetsTheSessionAndUnblockChangesNothing) {
  EXPECT_EQ(core().processAdminBlockPushMessage(kMe, "0"), "You've been unblocked");
  EXPECT_FALSE(QorDefaults::isBlockedByAdmin());
  EXPECT_TRUE(QorDefaults::isLoggedIn());

  EXPECT_EQ(core().processAdminBlockPushMessage(kMe, "1"), "You've been blocked");
  EXPECT_TRUE(QorDefaults::isBlockedByAdmin());
  EXPECT_FALSE(QorDefaults::isLoggedIn());  // the session reset ran

  // Logged out now: every push gets the same answer and nothing changes.
  EXPECT_EQ(core().processAdminBlockPushMessage(kBob, "1"), "User is not logged In");
  EXPECT_FALSE(row(kBob)->isBlockedByAdmin);
  settle();
}

// ---------------------------------------------------------------- recall

TEST_F(CoreControllerPushTest, RecallMarksOnlyWhatTheNamedSenderSentInTheNamedChat) {
  storeContact(kCarol, "Carol", "");
  struct Case {
    std::vector<std::string> ids;
    std::string sender, chat;
    std::vector<std::string> recalled;
    // The sender's bare JID, the sender's name and the group's name. The group name is empty for a
    // one-to-one chat, and `{}` in a row means three empty strings, the answer when nothing was
    // recalled.
    std::tuple<std::string, std::string, std::string> answer;
  };
  const std::vector<Case> cases = {
      {{"b1", "b2"}, kBob, "", {"b1", "b2"}, {kBob, "Bob", ""}},
      {{"b1"}, kBob + "/phone", kBob, {"b1"}, {kBob, "Bob", ""}},  // a resource is dropped
      {{"g1"}, kCarol, kGroup, {"g1"}, {kCarol, "Carol", "Team"}},
      {{"b1", "mine"}, kBob, "", {"b1"}, {kBob, "Bob", ""}},  // the user's own message is not Bob's
      {{"b1"}, kCarol, "", {}, {}},            // Carol did not send it
      {{"g1"}, kCarol, "", {}, {}},            // no chat: only Carol's one-to-one chat
      {{"g1"}, kBob, kGroup, {}, {}},          // Bob did not send it
      {{"b1"}, "", "", {}, {}},                // no sender: nothing
      {{"unknown"}, kBob, "", {}, {}},
      {{}, kBob, "", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sender + " in " + c.chat);
    // The same four messages are stored afresh for each case, because a recall mark left by an
    // earlier row would be counted again in the scan below.
    emptyTables();
    storeMessage(kBob, "b1", 1, false, true);
    storeMessage(kBob, "b2", 2, true, true);
    storeMessage(kBob, "mine", 3);
    quorvane::Message g;
    g.messageID = "g1";
    // In a group message the chat and the sender are different JIDs, so this row can tell the two
    // conditions apart: Carol's g1 is recalled only when the group is named as the chat.
    g.chatUserJid = kGroup;
    g.senderJid = kCarol;
    g.type = "groupchat";
    store(g);

    EXPECT_EQ(core().processDeleteMessagePushMessage(c.ids, c.sender, c.chat), c.answer);
    std::vector<std::string> recalled;
    // Scans the whole table rather than the ids asked for, so a message recalled by mistake, such
    // as "mine", shows up as well.
    for (const auto& m : db->objects<quorvane::Message>()) {
      if (!m.isRecalled) continue;
      recalled.push_back(*m.messageID);
      EXPECT_FALSE(m.isFavorite);
    }
    // Sorted so that the comparison does not depend on the order in which the table returns its
    // rows.
    std::sort(recalled.begin(), recalled.end());
    EXPECT_EQ(recalled, c.recalled);
  }
}

// ---------------------------------------------------------------- group event

TEST_F(CoreControllerPushTest, GroupEventTextsAndTheMemberItStores) {
  // The nick name differs from the name so that the texts show which one is used: "Carol added
  // you" comes back as "Caro added you".
  storeContact(kCarol, "Carol", "Caro");
  storeContact("dave@chat.example", "Dave", "");
  db->writeData([&] {  // Dave's card keeps an empty nick name
    auto card = *db->object<Vcard>("dave@chat.example");
    card.nickName = "";
    db->add(card);
  });
  storeContact(kMe, "Me Myself", "Me");
  struct Case {
    std::string payload;
    std::string text;
    bool stored;  // the user's member row in the group is there afterwards
  };
  // The fields common to the payloads. A row is its own opening, ending in a comma, then this text
  // and the closing brace.
  const std::string g = R"("group_id":"team","group_name":"Team","node_id":"n1","notify_id":"s1","created_at":"1700")";
  // "removed you" wins when the content holds both phrases, and the member row is stored for a
  // removal too. A sender with an empty nick name or no contact leaves the name blank, so the text
  // starts with a space. Content that is missing or not a string gives an empty text and stores
  // nothing.
  const std::vector<Case> cases = {
      {R"({"sent_from":"carol@chat.example/web","message_content":"Carol added you",)" + g + "}", "Caro added you", true},
      {R"({"sent_from":"carol@chat.example","message_content":"added you, then removed you",)" + g + "}",
       "Caro removed you", true},
      {R"({"sent_from":"dave@chat.example","message_content":"x added you",)" + g + "}", " added you", true},
      {R"({"sent_from":"stranger@chat.example","message_content":"x added you",)" + g + "}", " added you", true},
      {R"({"sent_from":"me@chat.example","message_content":"You added you",)" + g + "}", "Duplicate message", true},
      {R"({"sent_from":"carol@chat.example","message_content":"Hello team",)" + g + "}", "Hello team", true},
      {R"({"sent_from":"carol@chat.example","message_content":7,)" + g + "}", "", false},
      {R"({"sent_from":"carol@chat.example",)" + g + "}", "", false},
      {"not json", "", false},
      {"[1,2]", "", false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    db->writeData([&] { db->removeAll<GroupMember>(); });
    // Each case is an event of its own (one delivered again would change nothing).
    std::string payload = c.payload;
    // The search text is 16 characters long, the count replaced here. The first payload gets s1,
    // the next s2 and so on; the last two payloads have no such field and pass unchanged.
    if (const auto at = payload.find("\"notify_id\":\"s1\""); at != std::string::npos)
      payload.replace(at, 16, "\"notify_id\":\"s" + std::to_string(++n) + "\"");
    EXPECT_EQ(core().processGroupPushMessage(payload), c.text);
    pump();
    std::vector<std::string> rows;
    for (const auto& m : db->objects<GroupMember>()) {
      rows.push_back(m.memberJid.value_or("-") + " in " + m.groupJid.value_or("-") + " id " +
                     m.groupMemberId.value_or("-") + " item " + m.memberItemId.value_or("-"));
    }
    // The group id "team" must come out as the full group JID, and the node id n1 fills both the
    // member id and the item id.
    EXPECT_EQ(rows, c.stored ? std::vector<std::string>{kMe + " in " + kGroup + " id n1 item n1"}
                             : std::vector<std::string>{});
  }
  EXPECT_EQ(core().processGroupPushMessage(std::nullopt), "");
}

// ---------------------------------------------------------------- mentioned user

TEST_F(CoreControllerPushTest, MentionedUserGetsAPlaceholderAndAProfileRequest) {
  // The profile request is looked for among the stanzas sent, so the stream has to be online
  // before the call.
  goOnline();
  core().mentionUsersaveContact(kCarol);
  pump();
  const auto carol = row(kCarol);
  ASSERT_TRUE(carol);
  EXPECT_EQ(carol->activeType, "unknown");
  const auto requests = sent();
  // Looks for one stanza naming Carol instead of comparing the whole list, since other stanzas may
  // have gone out as well.
  EXPECT_TRUE(std::any_of(requests.begin(), requests.end(),
                          [](const std::string& s) { return s.find("carol@chat.example") != std::string::npos; }));

  // Not a user JID: nothing stored, nothing thrown.
  core().mentionUsersaveContact("no jid");
  core().mentionUsersaveContact(kGroup);
  pump();
  EXPECT_EQ(row("no jid"), std::nullopt);
}

}  // namespace
