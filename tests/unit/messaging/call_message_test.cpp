// The group-call message (its answers: offline, no stream, the server's result or error, the
// stream ending while it waits) and the removal of a chat's unread separator.
#include "database/recent_manager.h"
#include "messaging_fixture.h"
#include "platform/dispatch.h"
#include "quorvane/chat_manager.h"
#include "xmpp/xml_element.h"

namespace {
using namespace quorvane;
using qortest::kBob;
using qortest::MessagingTest;

// success starts as true so that a check for failure cannot pass on the default value; the handler
// must have cleared it.
struct Answer {
  int calls = 0;
  bool success = true;
  std::optional<QorError> error;
  ResultDict data;
  bool onMain = false;
};

class CallMessage : public MessagingTest {
 protected:
  // The handler adds to the count instead of setting it, so a second answer shows up as 2. It
  // writes through this, so the fixture must outlive a call that is still waiting.
  QorCompletion recorder() {
    return [this](bool ok, std::optional<QorError> e, ResultDict d) {
      ++got.calls;
      got.success = ok;
      got.error = std::move(e);
      got.data = std::move(d);
      got.onMain = platform::DispatchQueue::isMainThread();
    };
  }
  static GroupCallDetails details() {
    GroupCallDetails d;
    d.roomId = "room-1";
    d.groupId = "team";
    d.callType = "video";
    d.callMode = "onetomany";
    d.callFrom = qortest::kMe;
    d.status = "calling";
    return d;  // no room link
  }
  // The call IQs sent since the last look.
  std::vector<std::string> callIqs() {
    std::vector<std::string> out;
    // Matching on the namespace leaves out other traffic, so the size checks in the tests count
    // call IQs alone.
    for (auto& s : sent())
      if (s.find("jabber:iq:media_call_activities") != std::string::npos) out.push_back(s);
    return out;
  }
  Answer got;
};

TEST_F(CallMessage, WithoutNetworkOrStreamTheNoNetworkAnswerComesAtOnce) {
  struct Case {
    const char* name;
    bool network;
  };
  // A network without goOnline() leaves no stream to send on, and the answer is the same as when
  // offline: code 800 and no IQ.
  for (const Case c : {Case{"offline", false}, Case{"online without a stream", true}}) {
    SCOPED_TRACE(c.name);
    setNetwork(c.network);
    got = {};
    QorMessenger::sendCallMessage(details(), {"bob"}, {}, recorder());
    ASSERT_EQ(got.calls, 1) << "before the call returned";
    EXPECT_FALSE(got.success);
    ASSERT_TRUE(got.error);
    EXPECT_EQ(got.error->code(), 800);
    EXPECT_EQ(got.error->errorCase(), QorErrorCase::xmpp_connection_not_available);
    EXPECT_EQ(got.data.message(), "Internet Not Available");
    EXPECT_FALSE(got.onMain) << "the caller's queue";
    EXPECT_TRUE(callIqs().empty());
  }
}

TEST_F(CallMessage, TheServersAnswerReachesTheMainQueue) {
  goOnline();
  QorMessenger::sendCallMessage(details(), {"bob", "carol"}, {"dave"}, recorder());
  auto iqs = callIqs();
  ASSERT_EQ(iqs.size(), 1u);
  const auto iq = XmlElement::parse(iqs[0]);
  ASSERT_TRUE(iq);
  EXPECT_EQ(iq->attribute("type"), std::optional<std::string>("set"));
  EXPECT_NE(iqs[0].find("call_link=\"\""), std::string::npos) << "an absent room link is sent empty";
  EXPECT_NE(iqs[0].find("room_id=\"room-1\""), std::string::npos);
  // Sending alone completes nothing; the handler stays silent until the server replies to this
  // very IQ.
  EXPECT_EQ(got.calls, 0);
  answer(iqs[0], "result");
  EXPECT_EQ(got.calls, 1);
  EXPECT_TRUE(got.success);
  EXPECT_FALSE(got.error);
  EXPECT_TRUE(got.onMain);

  // A reset is needed before each new call, since the count only rises and an old success could
  // pass for a new one.
  got = {};
  QorMessenger::sendCallMessage(details(), {"bob"}, {}, recorder());
  iqs = callIqs();
  ASSERT_EQ(iqs.size(), 1u);
  answer(iqs[0], "error");
  EXPECT_EQ(got.calls, 1);
  EXPECT_FALSE(got.success);
  ASSERT_TRUE(got.error);
  // 801 is a refusal from the server, while 800 means there was no connection, be it at the start
  // or during the wait.
  EXPECT_EQ(got.error->code(), 801);
  EXPECT_TRUE(got.onMain);

  // Still waiting when the stream ends: failed then, once.
  got = {};
  QorMessenger::sendCallMessage(details(), {"bob"}, {}, recorder());
  // Seeing the IQ go out first proves that the failure below comes from a call in waiting and not
  // from the immediate offline answer. It also arrives on the main queue, where the immediate one
  // stays on the caller's.
  ASSERT_EQ(callIqs().size(), 1u);
  closeStream();
  pump();
  EXPECT_EQ(got.calls, 1);
  EXPECT_FALSE(got.success);
  EXPECT_EQ(got.error->code(), 800);
  EXPECT_TRUE(got.onMain);
}

class UnreadSeparator : public MessagingTest {};

TEST_F(UnreadSeparator, RemovingItDeletesExactlyThatRow) {
  storeReceivedText(kBob, "r1", "hello");
  // Guards against deleting by prefix: the separator of kBob has the id "M_bob", and this row in
  // another chat begins with the same letters.
  storeReceivedText(qortest::kTeam, "M_bob-not", "a message whose id only starts alike");
  QorMessenger::insertOrUpdateRecentChat(kBob, "r1", true);
  ChatManager::addUnreadNotificationMessage(kBob, "1000");
  ASSERT_TRUE(storedRow("M_bob"));
  // Read after the separator was added, so the comparison at the end shows the effect of the
  // removal alone.
  const auto recentBefore = QorDatabaseController::shared().recentManager().getRecent(kBob);
  ASSERT_TRUE(recentBefore);
  // The count includes the separator, so a correct removal leaves exactly one row fewer.
  const auto before = messageRows();

  QorMessenger::shared().deleteUnreadMessageSeparatorOfAConversation("bob");  // not a JID: nothing
  QorMessenger::shared().deleteUnreadMessageSeparatorOfAConversation("");
  EXPECT_EQ(messageRows(), before);

  QorMessenger::shared().deleteUnreadMessageSeparatorOfAConversation(kBob);
  EXPECT_FALSE(storedRow("M_bob"));
  EXPECT_EQ(messageRows(), before - 1);
  EXPECT_TRUE(storedRow("r1"));
  EXPECT_TRUE(storedRow("M_bob-not"));
  const auto recentAfter = QorDatabaseController::shared().recentManager().getRecent(kBob);
  ASSERT_TRUE(recentAfter) << "the recent chat is not touched";
  EXPECT_EQ(recentAfter->lastMessageId, recentBefore->lastMessageId);
  EXPECT_EQ(recentAfter->unreadMessageCount, recentBefore->unreadMessageCount);

  // Calling it again must be harmless: with no separator left, no other row may go in its place.
  QorMessenger::shared().deleteUnreadMessageSeparatorOfAConversation(kBob);  // none left: nothing
  EXPECT_EQ(messageRows(), before - 1);
}

}  // namespace
