// Paging a chat's messages against the local back end, chat history on. Bob (a plain libstrophe
// client) sent alice 120 texts, an image and a location while only her old phone (another plain
// client) was online; the library then signs in as alice with an empty store (a fresh install),
// receives 10 more texts live and pages the chat back to its start, the older pages fetched from
// the REST double's history. A group bob made with alice in it pages in "<bob> added you"; offline
// a short page is answered from the store.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "database/message_manager.h"
#include "database/qor_database_controller.h"
#include "integration/chat/chat_server_fixture.h"
#include "platform/dispatch.h"
#include "quorvane/chat_manager.h"
#include "quorvane/fetch_message_list_query.h"
#include "quorvane/net_status.h"
#include "quorvane/qor_constants.h"
#include "quorvane/qor_defaults.h"
#include "support/peer_stanzas.h"
#include "support/stored_group.h"

namespace {
using namespace quorvane;
using Json = nlohmann::json;

constexpr int kStoredOnOldPhone = 120;
constexpr int kLive = 10;
constexpr std::int64_t kLimit = 50;
constexpr const char* kBobName = "Bob Builder";

// One answer of a page operation.
struct Answer {
  int calls = 0;
  bool success = false;
  std::string message;
  std::vector<ChatMessage> page;
};

class MessagePagingThroughServer : public chattest::ChatServerTest {
 protected:
  void SetUp() override {
    ChatServerTest::SetUp();
    control("POST", "/control/users", Json{{"username", "bob"}, {"nickName", kBobName}}.dump());
  }
  void TearDown() override {
    QorDefaults::setChatHistoryEnabled(false);
    ChatServerTest::TearDown();
  }
  Json control(const std::string& method, const std::string& path, const std::string& body = "{}") {
    const auto a = qortest::httpRequest(method, server.controlUrl() + path, body);
    EXPECT_EQ(a.status, 200) << path << " " << a.body;
    return Json::parse(a.body, nullptr, false);
  }
  // The library signs in as alice on an empty store, with chat history on.
  void signInFresh() {
    signIn();
    QorDefaults::setProfileIV(server.profileIV());
    QorDefaults::setChatHistoryEnabled(true);
  }
  // Runs a page operation and waits for its answer; a second answer fails the test.
  Answer page(const std::function<void(QorCompletion)>& operation) {
    auto answer = std::make_shared<Answer>();
    operation([answer](bool ok, std::optional<QorError> error, ResultDict result) {
      ++answer->calls;
      answer->success = ok;
      answer->message = result.message().value_or("");
      if (const auto* data = result.data<std::vector<ChatMessage>>()) answer->page = *data;
      EXPECT_FALSE(error) << error->description();
    });
    EXPECT_TRUE(until([&] { return answer->calls > 0; })) << server.logTail();
    platform::MainLoop::runUntilIdle();
    EXPECT_EQ(answer->calls, 1);
    return *answer;
  }
  static std::vector<std::string> idsOf(const std::vector<ChatMessage>& page) {
    std::vector<std::string> ids;
    for (const auto& m : page) ids.push_back(m.messageId);
    return ids;
  }
  static std::optional<ChatMessage> stored(const std::string& id) { return ChatManager::getMessageOfId(id); }
};

TEST_F(MessagePagingThroughServer, AFreshInstallPagesTheWholeChatBackFromTheServerOnce) {
  const std::string token = control("POST", "/control/media",
                                    Json{{"owner", "bob"}, {"fileName", "a.jpg"}, {"contentType", "image/jpeg"},
                                         {"base64", "aGVsbG8="}}
                                        .dump())["fileToken"];
  // Before the fresh install: alice's old phone gets everything bob sends.
  std::vector<std::string> old;
  {
    auto oldPhone = peer("alice", "OldPhone-test0003");
    auto bob = peer("bob");
    for (int i = 0; i < kStoredOnOldPhone; ++i) {
      old.push_back("old" + std::to_string(i));
      bob->send(qortest::peerChatMessage(jid("alice"), old.back(), "text " + std::to_string(i)));
    }
    old.push_back("img");
    bob->send(qortest::peerChatStanza(jid("alice"), "img", "image",
                                      R"({"message_type":"image","nickName":"B","media":{"file_size":5,"file_url":")" +
                                          token + R"(","fileName":"a.jpg"}})"));
    old.push_back("loc");
    bob->send(qortest::peerChatStanza(jid("alice"), "loc", "location",
                                      R"({"message_type":"location","nickName":"B","location":{"latitude":12.5,)"
                                      R"("longitude":77.25}})"));
    ASSERT_TRUE(until([&] { return oldPhone->find([](const XmlElement& s) { return s.attributeValue("id") == "loc"; }); }))
        << oldPhone->dump();
  }

  signInFresh();
  auto bob = peer("bob");
  std::vector<std::string> live;
  for (int i = 0; i < kLive; ++i) {
    live.push_back("live" + std::to_string(i));
    bob->send(qortest::peerChatMessage(jid("alice"), live.back(), "live " + std::to_string(i)));
  }
  ASSERT_TRUE(until([&] {
    return std::all_of(live.begin(), live.end(), [](const std::string& id) { return stored(id).has_value(); });
  })) << server.logTail();
  // The server confirmed the delivered receipts (the rows' status follows): the status the stream
  // gave them, which the history's refresh must keep.
  ASSERT_TRUE(until([&] {
    return std::all_of(live.begin(), live.end(),
                       [](const std::string& id) { return stored(id)->messageStatus == MessageStatus::delivered; });
  })) << server.logTail();

  FetchMessageListQuery query(FetchMessageListParams(jid("bob"), "", 0, true, kLimit, false));
  std::vector<Answer> pages{page([&](QorCompletion c) { query.loadMessages(c); })};
  for (int i = 0; i < 10 && pages.back().message != QorConstants::SuccessMessage::endOfMessageList; ++i)
    pages.push_back(page([&](QorCompletion c) { query.loadPreviousMessages(c); }));

  ASSERT_EQ(pages.back().message, QorConstants::SuccessMessage::endOfMessageList);
  EXPECT_TRUE(pages.back().page.empty());
  EXPECT_FALSE(query.hasPreviousMessages());
  // The first page: the newest 50, the live ones among them.
  ASSERT_EQ(pages.front().page.size(), static_cast<std::size_t>(kLimit));
  const auto firstIds = idsOf(pages.front().page);
  for (const auto& id : live) EXPECT_NE(std::find(firstIds.begin(), firstIds.end(), id), firstIds.end()) << id;

  // Older pages prepended, each oldest first: every message handed out exactly once, also those
  // of one millisecond on both sides of a page boundary. The unread separator is the store's own
  // row.
  std::vector<ChatMessage> all;
  for (const auto& a : pages) {
    EXPECT_TRUE(a.success);
    EXPECT_LE(a.page.size(), static_cast<std::size_t>(kLimit));
    EXPECT_TRUE(std::is_sorted(a.page.begin(), a.page.end(), [](const ChatMessage& x, const ChatMessage& y) {
      return x.messageSentTime < y.messageSentTime;
    }));
    all.insert(all.begin(), a.page.begin(), a.page.end());
  }
  const std::string separator = ChatManager::getUnreadNotificationMessageId(jid("bob"));
  std::erase_if(all, [&](const ChatMessage& m) { return m.messageId == separator; });
  std::vector<std::string> expected = old;
  expected.insert(expected.end(), live.begin(), live.end());
  const auto ids = idsOf(all);
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()), std::set<std::string>(expected.begin(), expected.end()));
  std::map<std::string, int> handedOut;
  for (const auto& m : all) ++handedOut[m.messageId];
  for (const auto& [id, times] : handedOut) EXPECT_EQ(times, 1) << id;
  EXPECT_EQ(QorDatabaseController::shared().messageManager().getMessageCountOf(jid("bob")),
            static_cast<std::int64_t>(expected.size()) + 1);  // and the separator

  for (const auto& m : all) {
    SCOPED_TRACE(m.messageId);
    EXPECT_EQ(m.chatUserJid, jid("bob"));
    EXPECT_EQ(m.senderUserJid, jid("bob"));
    EXPECT_FALSE(m.isMessageSentByMe);
    EXPECT_FALSE(m.isMessageDeleted);
    EXPECT_FALSE(m.isMessageRecalled);
  }
  // History rows nobody but bob had receipted are stored as acknowledged; the live ones keep the
  // status the stream gave them.
  for (const auto& id : old) EXPECT_EQ(stored(id)->messageStatus, MessageStatus::acknowledge) << id;
  for (const auto& id : live) EXPECT_EQ(stored(id)->messageStatus, MessageStatus::delivered) << id;
  const auto text = stored("old7");
  EXPECT_EQ(text->messageType, MessageType::text);
  EXPECT_EQ(text->messageTextContent, "text 7");
  const auto image = stored("img");
  EXPECT_EQ(image->messageType, MessageType::image);
  ASSERT_TRUE(image->mediaChatMessage);
  EXPECT_EQ(image->mediaChatMessage->mediaFileUrl, token);
  EXPECT_EQ(image->mediaChatMessage->mediaFileName, "a.jpg");
  const auto location = stored("loc");
  EXPECT_EQ(location->messageType, MessageType::location);
  ASSERT_TRUE(location->locationChatMessage);
  EXPECT_DOUBLE_EQ(location->locationChatMessage->latitude, 12.5);
  EXPECT_DOUBLE_EQ(location->locationChatMessage->longitude, 77.25);

  // Offline, a short first page is answered from the store at once, on the caller's thread.
  paths->deliver(platform::unsatisfiedPath());
  platform::DispatchQueue::serial("NetworkMonitor").sync([] {});
  platform::MainLoop::runUntilIdle();
  ASSERT_FALSE(NetStatus::shared().isConnected());
  FetchMessageListQuery offline(FetchMessageListParams(jid("bob"), "", 0, true, 500, false));
  int calls = 0;
  std::size_t size = 0;
  offline.loadMessages([&](bool ok, std::optional<QorError>, ResultDict r) {
    ++calls;
    EXPECT_TRUE(ok);
    EXPECT_EQ(r.message(), QorConstants::SuccessMessage::messagesFetched);
    if (const auto* data = r.data<std::vector<ChatMessage>>()) size = data->size();
  });
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(size, expected.size() + 1);  // the separator too
  platform::MainLoop::runUntilIdle();
  EXPECT_EQ(calls, 1);
}

TEST_F(MessagePagingThroughServer, AGroupBobMadeWithAlicePagesInBobAddedYou) {
  {
    auto oldPhone = peer("alice", "OldPhone-test0003");
    server.createGroup("crew", "bob", {"alice"}, "Crew");
    ASSERT_TRUE(until([&] { return oldPhone->find([](const XmlElement& s) { return s.child("event") != nullptr; }); }))
        << oldPhone->dump();
  }
  signInFresh();
  const std::string group = "crew@mix." + server.domain();
  qortest::storeGroup(group, "Crew", {jid("alice"), jid("bob")});
  auto bob = peer("bob");
  bob->send("<message xmlns='jabber:client' type='normal' to='" + group + "' id='g1'><subject>text</subject><body>" +
            qortest::peerTextBody("g1", "hi crew") + "</body></message>");
  ASSERT_TRUE(until([] { return stored("g1").has_value(); })) << server.logTail();

  FetchMessageListQuery query(FetchMessageListParams(group, "", 0, true, kLimit, false));
  const auto first = page([&](QorCompletion c) { query.loadMessages(c); });
  ASSERT_TRUE(first.success);
  std::vector<std::string> texts;
  const std::string separator = ChatManager::getUnreadNotificationMessageId(group);
  for (const auto& m : first.page)
    if (m.messageType == MessageType::notification && m.messageId != separator) texts.push_back(m.messageTextContent);
  EXPECT_EQ(texts, (std::vector<std::string>{"Group created", std::string(kBobName) + " added you"}));
  ASSERT_FALSE(first.page.empty());
  EXPECT_EQ(first.page.back().messageId, "g1");
  for (const auto& m : first.page) {
    EXPECT_EQ(m.chatUserJid, group);
    EXPECT_EQ(stored(m.messageId)->messageTextContent, m.messageTextContent);  // stored, not only answered
  }
  // Nothing older: the end comes at once, or after the server's empty older page.
  const auto describe = [&](const std::vector<ChatMessage>& list) {
    std::string text = "first page:";
    for (const auto& m : first.page) text += " " + m.messageId + " (" + m.messageTextContent + ")";
    text += "; older page:";
    for (const auto& m : list) text += " " + m.messageId + " (" + m.messageTextContent + ")";
    return text;
  };
  auto older = page([&](QorCompletion c) { query.loadPreviousMessages(c); });
  EXPECT_TRUE(older.page.empty()) << describe(older.page);
  if (older.message != QorConstants::SuccessMessage::endOfMessageList) {
    older = page([&](QorCompletion c) { query.loadPreviousMessages(c); });
    EXPECT_TRUE(older.page.empty()) << describe(older.page);
  }
  EXPECT_EQ(older.message, QorConstants::SuccessMessage::endOfMessageList);
}

}  // namespace
