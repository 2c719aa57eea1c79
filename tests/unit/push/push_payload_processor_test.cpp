// One record of a chat push batch through the core controller's seam (filled by the push layer at
// start): what `done` gets, what is stored, and the busy reply.
#include <any>

#include "chat/push_seams.h"
#include "contacts/user_busy_status_manager.h"
#include "database/qor_database_controller.h"
#include "quorvane/profile_details.h"
#include "unit/chat/inbound/inbound_fixture.h"
#include "xmpp/xml_element.h"

namespace qortest {
namespace {

using quorvane::AnyDict;
using quorvane::ChatManager;
using quorvane::QorDefaults;
using quorvane::pushseams::PushRecordResult;

// What `done` got: "<text>|<chat>|<message id or ->|<suppress>", and how often.
struct Done {
  int calls = 0;
  std::string line;
};

// Runs each record as a user who is logged in and has a busy status, so that a new one-to-one
// message also sends a reply that the tests can count.
class PushPayloadProcessing : public InboundEventsTest {
 protected:
  void SetUp() override {
    InboundEventsTest::SetUp();
    connectAndLogin();
    QorDefaults::setIsUserBusyStatusEnabled(true);
    QorDefaults::setIsBusyStatusEnabled(false);
    quorvane::QorDatabaseController::shared().userBusyStatusManager().saveBusyStatus({"In a meeting", true});
    // Comes last, so that nothing sent while logging in is counted as a busy reply.
    clearSent();
  }

  // The dictionary the core controller builds for a record.
  static AnyDict record(const std::string& id, const std::string& from, const std::string& to,
                        const std::string& body, const std::string& groupJid = "") {
    // The values are std::any, read back by exact type, so texts go in as std::string and flags as
    // bool. Both flags are derived: a group JID makes it a group chat, and kMe as the sender makes
    // it a carbon.
    AnyDict push;
    push["message_id"] = id;
    push["message_content"] = body;
    push["from_user"] = from;
    push["to_user"] = to;
    push["group_id"] = groupJid;
    push["is_group_chat"] = !groupJid.empty();
    push["message_time"] = kTime;
    push["is_carbon"] = from == kMe;
    return push;
  }

  // The callback writes to a local by reference, so it has to run before processPushPayload
  // returns; `calls` would still be 0 in the returned copy otherwise.
  Done process(const AnyDict& push) {
    Done done;
    // Taken from the dictionary so that the argument and the record agree.
    const bool group = std::any_cast<bool>(push.at("is_group_chat"));
    quorvane::pushseams::processPushPayload(push, group, [&done](PushRecordResult r) {
      ++done.calls;
      done.line = r.firstText + "|" + r.secondText + "|" + (r.message ? r.message->messageId : "-") + "|" +
                  (r.suppress ? "suppress" : "notify");
    });
    return done;
  }

  // How many texts went to `to`.
  std::size_t sentTo(const std::string& to) {
    std::size_t n = 0;
    for (const auto& m : sentMessages())
      if (quorvane::XmlElement::parse(m)->attributeValue("to") == to) ++n;
    return n;
  }
};

TEST_F(PushPayloadProcessing, EachRecordCompletesOnceWithItsChatAndStoredState) {
  // Both helpers work on copies, and withValue can store a value of the wrong type, such as the
  // number 5 as message_content.
  auto without = [](AnyDict push, const std::string& key) {
    push.erase(key);
    return push;
  };
  auto withValue = [](AnyDict push, const std::string& key, std::any value) {
    push[key] = std::move(value);
    return push;
  };
  const auto text = [](const std::string& id, const std::string& t) { return bodyOf(id, textJson(t)); };
  struct Case {
    std::string name;
    AnyDict push;
    std::string done;
    bool stored;
    std::size_t busyRepliesToBob;
  };
  // The chat in the result is the sender for an incoming message, even in a group. For a carbon it
  // is the recipient, or the group if there is one. A record that cannot be stored still
  // completes, with empty text, no message and "suppress". Only new one-to-one messages from Bob
  // get a busy reply; a carbon flag that is not a bool counts as no carbon, so "p2" gets one too.
  const std::vector<Case> cases = {
      {"newOneToOne", record("p1", kBob, kMe, text("p1", "hello")), "hello|" + kBob + "|p1|notify", true, 1},
      {"groupMessageChatIsTheSender", record("g1", kBob, kTeam, text("g1", "to all"), kTeam),
       "to all|" + kBob + "|g1|notify", true, 0},
      {"ownCarbonOneToOne", record("c1", kMe, kBob, text("c1", "mine")), "Duplicate Message|" + kBob + "|c1|notify",
       true, 0},
      {"ownCarbonInGroupChatIsTheGroup", record("c2", kMe, kMe, text("c2", "mine"), kTeam),
       "Duplicate Message|" + kTeam + "|c2|notify", true, 0},
      {"missingTimeStoresNothing", without(record("x1", kBob, kMe, text("x1", "a")), "message_time"),
       "|" + kBob + "|-|suppress", false, 0},
      {"missingIdStoresNothing", without(record("x2", kBob, kMe, text("x2", "a")), "message_id"),
       "|" + kBob + "|-|suppress", false, 0},
      {"contentNotTextStoresNothing", withValue(record("x3", kBob, kMe, "x"), "message_content", 5),
       "|" + kBob + "|-|suppress", false, 0},
      {"carbonFlagNotBooleanIsNoCarbon", withValue(record("p2", kBob, kMe, text("p2", "hi")), "is_carbon", 1),
       "hi|" + kBob + "|p2|notify", true, 1},
      {"undecipherableBodyCompletesWithoutMessage", record("x4", kBob, kMe, "bm90IGEgYm9keQ=="),
       "|" + kBob + "|-|suppress", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The first case has already answered Bob; without the reset "p2" would find him answered and
    // send nothing.
    ChatManager::resetBusyReplies();
    clearSent();
    const Done done = process(c.push);
    EXPECT_EQ(done.calls, 1);
    EXPECT_EQ(done.line, c.done);
    const auto id = c.push.find("message_id");
    // The case without a message_id has nothing to look up.
    if (id != c.push.end()) {
      EXPECT_EQ(ChatManager::getMessageOfId(std::any_cast<std::string>(id->second)).has_value(), c.stored);
    }
    EXPECT_EQ(sentTo(kBob), c.busyRepliesToBob);
  }
}

// On a device the user is never a contact of their own (the member saves skip the user): the
// user's own group messages are read by id all the same, and the pushed carbon of one completes as
// any carbon does.
TEST_F(PushPayloadProcessing, OwnGroupMessagesNeedNoContactRowOfTheUser) {
  db->writeData([&] {
    db->removeAll<quorvane::Contact>(
        quorvane::database::Query("\"jid\" = ?", {quorvane::database::SqlValue(kMe)}));
  });
  // Makes sure the row is really gone, or the checks below would prove nothing.
  ASSERT_FALSE(db->object<quorvane::Contact>(kMe));

  const Done done = process(record("c3", kMe, kMe, bodyOf("c3", textJson("mine")), kTeam));
  EXPECT_EQ(done.calls, 1);
  EXPECT_EQ(done.line, "Duplicate Message|" + kTeam + "|c3|notify");
  const auto mine = ChatManager::getMessageOfId("c3");
  ASSERT_TRUE(mine);
  // Chat and sender differ here: the message is filed under the group while the user remains its
  // sender.
  EXPECT_EQ(mine->chatUserJid, kTeam);
  EXPECT_EQ(mine->senderUserJid, kMe);
  EXPECT_TRUE(mine->isMessageSentByMe);
}

// The second delivery still reports the text and the stored message; only "notify" turns into
// "suppress".
TEST_F(PushPayloadProcessing, RedeliveredPushIsSuppressedAndGetsNoSecondBusyReply) {
  const AnyDict push = record("p1", kBob, kMe, bodyOf("p1", textJson("hello")));
  EXPECT_EQ(process(push).line, "hello|" + kBob + "|p1|notify");
  EXPECT_EQ(sentTo(kBob), 1u);
  // A new busy period would answer the peer again; the redelivered push must not.
  ChatManager::resetBusyReplies();
  EXPECT_EQ(process(push).line, "hello|" + kBob + "|p1|suppress");
  // The sent list is not cleared in between, so 1 is the total over both deliveries.
  EXPECT_EQ(sentTo(kBob), 1u);
}

TEST_F(PushPayloadProcessing, ProfileOfTheRecordReachesTheStore) {
  AnyDict push = record("p3", kCarol, kMe, bodyOf("p3", textJson("hi")));
  auto profile = std::make_shared<quorvane::ProfileDetails>(kCarol);
  profile->name = "Carol C";
  // Stored as a shared_ptr to ProfileDetails, the type that the processor must ask for.
  push["profile_details"] = profile;
  EXPECT_EQ(process(push).line, "hi|" + kCarol + "|p3|notify");
  // The name is looked up by JID alone, so it can match only if the record's profile was saved.
  EXPECT_EQ(ChatManager::getDisplayName(kCarol), "Carol C");
}

}  // namespace
}  // namespace qortest
