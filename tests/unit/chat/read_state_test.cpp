// Marking chats read and unread: the unread state on the device, the seen receipts owed for
// received messages (sent while the stream is up, kept owed while it is down), the marker of the
// work after login and the application badge.
#include "chat/receipt_passes.h"
#include "chat_ops_fixture.h"
#include "database/receipts_manager.h"
#include "platform/application.h"

namespace {
using namespace quorvane;
using qortest::ChatOpsTest;
using qortest::kBob;
using qortest::kGroup;

const std::string kCarol = "carol@chat.example";
const std::string kDan = "dan@chat.example";

class ReadState : public ChatOpsTest {
 protected:
  void SetUp() override {
    ChatOpsTest::SetUp();
    storeContact(kDan, "Dan", "");
    QorDefaults::setSetLastSeenJids({});
    QorDefaults::setUnreadMissedCallCount(0);
    platform::Application::setBadgeNumber(0);
  }
  void TearDown() override {
    waitForPasses();
    ChatOpsTest::TearDown();
  }
  ReceiptsManager& receiptsStore() { return QorDatabaseController::shared().receiptsManager(); }

  // A received message whose delivered receipt is owed; in a group `sender` wrote it.
  void receive(const std::string& chat, const std::string& id, double time, const std::string& sender = "") {
    storeReceived(chat, id, time, sender);
    receiptsStore().addOfflineReceiptsForReceivedMessage(id, chat, sender.empty() ? chat : sender);
  }
  static void waitForPasses() {
    EXPECT_TRUE(qortest::waitUntil([] { return receiptpasses::passesInFlight() == 0; }));
    settle();
  }
  int statusOf(const std::string& id) { return static_cast<int>(db->object<Message>(id)->msgStatus); }
  std::string unreadOf(const std::string& chat) {
    auto r = db->object<Recent>(chat);
    if (!r) return "<none>";
    return std::to_string(r->unreadCount) + (r->unreadStatus ? " marked" : "");
  }
  void storeTheChats() {
    emptyTables();
    receive(kBob, "b1", 100);
    receive(kBob, "b2", 101);
    receive(kGroup, "g1", 200, kCarol);
    storeRecent(kBob, "b2", 2);
    storeRecent(kGroup, "g1", 1);
    storeRecent(kDan, "", 3);  // another chat, left unread
  }
};

TEST_F(ReadState, ReadWhileOnlineSendsEachOwedSeenReceiptToItsWriter) {
  storeTheChats();
  QorDefaults::setUnreadMissedCallCount(2);
  goOnline();
  ChatManager::markConversationAsRead({kBob, "", "nobody", kGroup, "eve@other.example"});
  // The caller's thread clears the unread state before the call returns.
  EXPECT_EQ(unreadOf(kBob), "0");
  EXPECT_EQ(unreadOf(kGroup), "0");
  waitForPasses();

  const auto receipts = receiptsSent();
  // The group's receipt goes to the member who wrote the message, the group as group id.
  EXPECT_EQ(receipts, (std::vector<std::string>{"seen " + kBob + " b1 -", "seen " + kBob + " b2 -",
                                                "seen " + kCarol + " g1 team"}));
  EXPECT_EQ(statusOf("b1"), 4);
  EXPECT_EQ(statusOf("b2"), 4);
  EXPECT_EQ(statusOf("g1"), 4);
  EXPECT_EQ(unreadOf(kDan), "3");
  EXPECT_TRUE(QorDefaults::setLastSeenJids().empty()) << "the pass removes the markers it handled";
  EXPECT_EQ(platform::Application::badgeNumber(), 5) << "3 unread messages left + 2 missed calls";
  // Owed seen receipts stay until the server confirms them.
  EXPECT_EQ(receiptsStore().getOfflineReceipts(kBob).size(), 2u);
}

TEST_F(ReadState, ReadWhileOfflineKeepsTheReceiptsOwedUntilTheChatIsReadOnline) {
  storeTheChats();
  ChatManager::markConversationAsRead({kBob});
  waitForPasses();
  EXPECT_TRUE(receiptsSent().empty());
  EXPECT_EQ(statusOf("b1"), 5) << "statuses stay while nothing was sent";
  EXPECT_EQ(unreadOf(kBob), "0");
  EXPECT_EQ(receiptsStore().getOfflineReceipts(kBob).size(), 2u) << "marked seen: owed for the next login";
  EXPECT_TRUE(QorDefaults::setLastSeenJids().empty());
  EXPECT_EQ(platform::Application::badgeNumber(), 4);

  // Read again once online: nothing moves to seen any more, the ones already owed go out.
  goOnline();
  ChatManager::markConversationAsRead({kBob});
  waitForPasses();
  EXPECT_EQ(receiptsSent().size(), 2u);
  EXPECT_EQ(statusOf("b1"), 4);
  EXPECT_EQ(statusOf("g1"), 5) << "another chat is not touched";
}

TEST_F(ReadState, NothingValidDoesNothingAtAll) {
  storeTheChats();
  goOnline();
  platform::Application::setBadgeNumber(42);
  QorDefaults::setSetLastSeenJids({{kDan, "d0"}});
  for (const std::vector<std::string>& jids :
       {std::vector<std::string>{}, std::vector<std::string>{"", "bob", "bob@other.example"}}) {
    ChatManager::markConversationAsRead(jids);
    ChatManager::markConversationAsUnread(jids);
    EXPECT_EQ(receiptpasses::passesInFlight(), 0u);
    waitForPasses();
  }
  EXPECT_TRUE(receiptsSent().empty());
  EXPECT_EQ(platform::Application::badgeNumber(), 42);
  EXPECT_EQ(QorDefaults::setLastSeenJids(), (QorDefaults::TextMap{{kDan, "d0"}}));
  EXPECT_EQ(unreadOf(kBob), "2");
  EXPECT_EQ(statusOf("b1"), 5);
}

TEST_F(ReadState, MarkUnreadSetsTheMarkWithACountOfZero) {
  storeTheChats();
  storeRecent(kDan, "", 4);
  ChatManager::markConversationAsUnread({kDan, "zed@chat.example", "nobody"});
  EXPECT_EQ(unreadOf(kDan), "0 marked");
  EXPECT_EQ(unreadOf("zed@chat.example"), "<none>") << "a chat without a recent chat is not made";
  EXPECT_EQ(unreadOf(kBob), "2");
  // Reading it again takes the mark off.
  ChatManager::markConversationAsRead({kDan});
  waitForPasses();
  EXPECT_EQ(unreadOf(kDan), "0");
}

}  // namespace
