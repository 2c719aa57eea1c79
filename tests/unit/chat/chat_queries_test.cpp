// The forwarding entry, the small queries, the wholesale deletions and the two switches.
#include "chat_ops_fixture.h"
#include "quorvane/qor_defaults.h"

namespace {
using namespace quorvane;
using qortest::kBob;
using qortest::kGroup;

// Adds receipts to the contacts, messages and recent chats of the shared fixture. The tests call
// ChatManager directly and compare its answers with rows they stored themselves, so an expected
// value can be traced to a store call.
class ChatQueries : public qortest::ChatOpsTest {
 protected:
  // Sent and acknowledge times are fixed at 1 and 2, so only the later two stages vary. A time of
  // 0 stands for a stage not reached yet.
  void storeReceipt(const std::string& messageId, const std::string& user, double delivered, double seen) {
    Receipt r;
    r.messageId = messageId;
    r.userJid = user;
    r.sentTime = 1;
    r.acknowledgeTime = 2;
    r.receivedTime = delivered;
    r.seenTime = seen;
    store(r);
  }
};

TEST_F(ChatQueries, ForwardChecksItsListsMessagesFirst) {
  struct Case {
    const char* name;
    std::vector<std::string> ids;
    std::vector<std::string> jids;
    std::string line;
  };
  const Case cases[] = {
      {"both empty", {}, {}, "during fail 799 msg=- data=-"},
      {"no messages", {}, {kGroup}, "during fail 799 msg=- data=-"},
      {"no targets", {"t1"}, {}, "during fail 799 msg=- data=-"},
  };
  // Matched to `cases` by index, so a new case needs its text at the same position. The first row
  // has both lists empty and still expects the message list's text, which pins the order of the
  // checks.
  const char* texts[] = {"message Id List cannot be empty", "message Id List cannot be empty", "Jid List cannot be empty"};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    std::optional<QorError> error;
    bool emptyDictionary = false;
    // The callback writes into locals of this loop pass, so the answer has to arrive before
    // forwardMessages returns. An answer that came later would leave `error` empty and fail the
    // assertion below.
    ChatManager::forwardMessages(cases[i].ids, cases[i].jids, ChatType::singleChat,
                                 [&](bool, std::optional<QorError> e, ResultDict r) {
                                   error = e;
                                   emptyDictionary = r.empty();
                                 });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->errorCase(), QorErrorCase::data_not_available);
    EXPECT_EQ(error->message(), texts[i]);
    EXPECT_EQ(error->code(), 799);
    EXPECT_TRUE(emptyDictionary);
  }

  // Valid lists go to the messenger, which answers each copy.
  storeReceivedText(kBob, "t1", "hello");
  // One message to one target gives one completion, hence the single line expected.
  answers.call([](auto c) { ChatManager::forwardMessages({"t1"}, {kGroup}, ChatType::groupChat, c); });
  const auto lines = answers.take();
  ASSERT_EQ(lines.size(), 1u);
  // rfind with position 0 tests only the start of the line, leaving its message and data open.
  EXPECT_EQ(lines[0].rfind("during ok", 0), 0u) << lines[0];
}

TEST_F(ChatQueries, ReceiptsOfAStage) {
  storeMessage(kBob, "m1", 100);
  storeReceipt("m1", kBob, 30, 0);
  // A seen receipt of another message: a lookup that ignored the message id would find its 40 and
  // break the "not seen yet" check on m1.
  storeReceipt("other", kBob, 30, 40);
  const auto delivered = ChatManager::getSingleChatMessageDeliveredReceipt("m1");
  ASSERT_TRUE(delivered);
  EXPECT_EQ(delivered->messageId, "m1");
  EXPECT_EQ(delivered->time, 30);
  ASSERT_TRUE(delivered->profileDetails);
  EXPECT_EQ(delivered->profileDetails->name, "Bob");
  // The 2 is the acknowledge time storeReceipt gives every row.
  EXPECT_EQ(ChatManager::getSingleChatMessageAcknowledgeReceipt("m1")->time, 2);
  EXPECT_FALSE(ChatManager::getSingleChatMessageSeenReceipt("m1")) << "not seen yet";
  EXPECT_FALSE(ChatManager::getSingleChatMessageDeliveredReceipt("nothing"));
}

TEST_F(ChatQueries, NamesMediaAndUnreadQueries) {
  EXPECT_EQ(ChatManager::getUserNameAndNickName(kBob), std::make_tuple(std::string("Bob"), std::string(""), ContactType::live));
  // A jid without a stored contact yields empty names and the unknown type, not a failure.
  EXPECT_EQ(ChatManager::getUserNameAndNickName("zed@chat.example"),
            std::make_tuple(std::string(), std::string(), ContactType::unknown));
  for (const std::string jid : {"bob@other.example", "", "bob"})
    EXPECT_TRUE(ChatManager::getMediaMessagesFor("m1", jid).empty()) << jid;

  storeMessage(kBob, "u1", 100, false, true);
  storeMessage(kBob, "u2", 200, false, true);
  storeMessage(kBob, "u3", 300, false, true);
  // The given message is the exclusive lower bound: from u1 at 100 the answer is u2 at 200 and u3
  // at 300, oldest first. An id that isn't stored gives nothing, not the whole chat.
  EXPECT_EQ(ChatManager::getUnreadMessages(kBob, "u1"), (std::vector<std::string>{"u2", "u3"}));
  EXPECT_TRUE(ChatManager::getUnreadMessages(kBob, "missing").empty());
}

TEST_F(ChatQueries, WholesaleDeletions) {
  storeMessage(kBob, "m1", 100);
  storeRecent(kBob, "m1", 0);
  storeReceipt("m1", kBob, 30, 40);
  GroupMember member;
  member.groupMemberId = "gm1";
  member.groupJid = kGroup;
  member.memberJid = kBob;
  store(member);

  ChatManager::deleteAllRecentChats();
  EXPECT_TRUE(db->objects<Recent>().empty());
  EXPECT_EQ(db->objects<Message>().size(), 1u) << "messages stay";
  EXPECT_EQ(db->objects<GroupMember>().size(), 1u);

  // The step before removed the recent chat, so it is stored again; otherwise the check for an
  // empty Recent table below would pass without the call doing anything.
  storeRecent(kBob, "m1", 0);
  ChatManager::deleteAllLocalMesssages();
  EXPECT_TRUE(db->objects<Message>().empty());
  EXPECT_TRUE(db->objects<Receipt>().empty());
  EXPECT_TRUE(db->objects<Recent>().empty());
  EXPECT_EQ(db->objects<GroupMember>().size(), 1u);

  ChatManager::deleteAllGroupMembers();
  EXPECT_TRUE(db->objects<GroupMember>().empty());
  // The two are Bob and the group, stored by the fixture's SetUp.
  EXPECT_EQ(db->objects<Contact>().size(), 2u) << "contacts stay";
}

TEST_F(ChatQueries, SwitchesAndArchiveState) {
  ChatManager::enableAutoDownload(true);
  EXPECT_TRUE(QorDefaults::autoDownloadEnable());
  // Switching on records a time and switching off puts it back to 0, so both directions are
  // checked.
  EXPECT_GT(QorDefaults::autoDownloadLastEnabledTime(), 0);
  ChatManager::enableAutoDownload(false);
  EXPECT_FALSE(QorDefaults::autoDownloadEnable());
  EXPECT_EQ(QorDefaults::autoDownloadLastEnabledTime(), 0);
  for (bool on : {true, false}) {
    ChatManager::enableChatHistory(on);
    EXPECT_EQ(QorDefaults::chatHistoryEnabled(), on);
  }

  storeRecent(kBob, "", 0, true);
  storeRecent(kGroup, "", 0, false);
  EXPECT_FALSE(ChatManager::isUserUnArchived(kBob));
  EXPECT_TRUE(ChatManager::isUserUnArchived(kGroup));
  EXPECT_TRUE(ChatManager::isUserUnArchived("zed@chat.example")) << "no recent chat";
}

}  // namespace
