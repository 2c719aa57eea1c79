// The recent-chat list against the local back end: conversations made by real messages through
// prosody, the first server page fetched as the chat facade does after login, then a new builder
// paging the rest in from the store and the server.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <set>

#include "contacts/roster_manager.h"
#include "core/login_key.h"
#include "database/qor_database_controller.h"
#include "database/recent_manager.h"
#include "database/stored_rows.h"
#include "integration/chat/chat_server_fixture.h"
#include "integration/devserver/strophe_client.h"
#include "integration/xmpp/login_record.h"
#include "messaging/message_pipeline.h"
#include "platform/dispatch.h"
#include "platform/locations.h"
#include "platform/path_monitor.h"
#include "quorvane/chat_manager.h"
#include "quorvane/group_manager.h"
#include "quorvane/group_records.h"
#include "quorvane/net_status.h"
#include "quorvane/qor_constants.h"
#include "quorvane/qor_defaults.h"
#include "quorvane/recent_chat_list_builder.h"
#include "support/devserver.h"
#include "support/scope_exit.h"
#include "xmpp/iq_manager.h"
#include "xmpp/qor_xmpp_controller.h"
#include "xmpp/xmpp_delegates.h"

namespace {
using namespace quorvane;
using platform::MainLoop;
using platform::MainLoopMode;
using qortest::StropheClient;
using Json = nlohmann::json;

using chattest::kIV;
using chattest::kKeyMaterial;

// Counts the participant lists the server answers, by group.
class ParticipantAnswers : public XMPPGroupDelegate {
 public:
  // Returns a copy made under the lock, so the test can poll and compare the counts while
  // didGetParticipant goes on adding to them.
  std::map<std::string, int> byGroup() {
    std::lock_guard<std::mutex> lock(mutex_);
    return byGroup_;
  }
  // An answer without a group or group id is counted under the empty string instead of being
  // dropped. It then shows as an extra key and fails the exact comparison at the end of the test.
  void didGetParticipant(const std::vector<std::shared_ptr<ProfileDetails>>&, std::shared_ptr<GroupModel> g) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++byGroup_[g && g->groupId ? *g->groupId : std::string()];
  }
  // The remaining group events are ignored, so with this recorder set as the delegate nothing but
  // participant answers changes the counts.
  void didReceiveUseraddedMessage(std::shared_ptr<ProfileDetails>, std::shared_ptr<ProfileDetails>,
                                  std::shared_ptr<GroupParticipantDetail>, bool, bool) override {}
  void didAddParticipantSuccessMessage(const std::string&) override {}
  void didAdminRemoveParticipant(const std::string&) override {}
  void didAdminRemoveParticipantReceiveMessage(std::shared_ptr<ParticipantDetails>) override {}
  void didGroupUserProfileFetch(const std::string&, std::shared_ptr<GroupModel>) override {}
  void didGroupProfileFetch(const std::string&) override {}
  void didGroupInfoProfileUpdated(const std::string&) override {}
  void didMakeAdmin(const std::string&) override {}
  void didGroupInfoUpdatedMessage(std::shared_ptr<ParticipantDetails>) override {}
  void didMakeAdminMessage(std::shared_ptr<ParticipantDetails>) override {}
  void didExitFromGroup(const std::string&) override {}
  void didDeleteFromGroup(const std::string&) override {}
  void didReceiveGroupDeleteMessage(const std::string&, const std::string&) override {}
  void didGroupDeleteLocally(const std::string&) override {}
  void didReceiveParticipantMessage(const std::vector<std::shared_ptr<ProfileDetails>>&,
                                    std::shared_ptr<GroupModel>) override {}
  void didReceiveParticipantForGroupId(const std::string&) override {}
  void didGroupCreate(const std::string&) override {}
  void didGetGroups(const std::vector<std::shared_ptr<ProfileDetails>>&, const std::string&) override {}

 private:
  std::mutex mutex_;
  std::map<std::string, int> byGroup_;
};

// The three arguments of one completion kept together. The default, no success and no error, is
// what call() returns when no completion came in time.
struct Answer {
  bool success = false;
  std::optional<QorError> error;
  ResultDict dict;
};

class RecentChatsThroughServer : public chattest::ChatServerTest {
 protected:
  // bee is the account the library signs in as, own owns the groups and does the writing in them,
  // and the partners each start one conversation with bee.
  void addAccounts() override {
    server.addAccount("bee", "secret");
    server.addAccount("own", "secret");
    for (int i = 0; i < kPartners; ++i) server.addAccount(partner(i), "secret");
  }
  // With the three groups this makes 48 conversations, more than one page of 40, so the list
  // cannot be completed from the first page alone.
  static constexpr int kPartners = 45;
  // Pads to two digits, so 7 gives "p07" and 12 gives "p12". The names keep one width up to 99.
  static std::string partner(int i) { return "p" + std::string(i < 10 ? "0" : "") + std::to_string(i); }
  // The JSON is put together by plain concatenation, so text must not hold quotes or backslashes.
  // The content is percent-encoded first and enciphered second, and says() passes the same id here
  // that it puts on the stanza.
  static std::string body(const std::string& id, const std::string& text) {
    const std::string json = R"({"message":")" + text + R"(","message_type":"text","nickName":"N"})";
    return *MessagePipeline::encipher(MessagePipeline::percentEncodeContent(json), id);
  }
  // A peer's message; a short pause keeps the server's times in sending order.
  void says(StropheClient& from, const std::string& to, const std::string& id, bool group) {
    from.send("<message xmlns='jabber:client' type='" + std::string(group ? "normal" : "chat") + "' to='" + to +
              "' id='" + id + "'>" +
              (group ? "<subject>text</subject>" : "<chatcontent xmlns='urn:xmpp:content' message_type='text'/>") +
              "<body>" + body(id, "hello " + id) + "</body></message>");
    // The condition is never true, so this is a plain wait of 20 ms.
    StropheClient::waitFor([] { return false; }, std::chrono::milliseconds(20));
  }
  // The XMPP login is started and waited for first. The REST side then gets its address and a
  // token issued through the control endpoint, so the page requests have both before a builder
  // runs.
  void signIn() {
    ChatManager::shared().initialize("bee", "secret", server.domain(), server.port());
    ASSERT_TRUE(qortest::waitUntil([] { return xmpp().isConnectedAndAuthenticated(); }, std::chrono::seconds(20)))
        << server.logTail();
    QorDefaults::setBaseURL(server.restBaseUrl());
    const auto made = qortest::httpRequest("POST", server.controlUrl() + "/control/users/bee/token", "{}");
    QorDefaults::setAuthtoken(Json::parse(made.body)["token"].get<std::string>());
    QorDefaults::setChatHistoryEnabled(true);
  }
  // Puts a 1 ms StropheClient::waitFor before each check of the condition. Returns whether the
  // condition held before the timeout.
  static bool until(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    return qortest::waitUntil(
        [&] {
          StropheClient::waitFor([] { return false; }, std::chrono::milliseconds(1));
          return condition();
        },
        timeout);
  }
  // Turns a call with a completion into a blocking one: op gets a completion that stores its
  // arguments, and the wait ends once they are there. A timeout is recorded as a failure and gives
  // a default Answer, so the caller's own check of success fails too.
  template <class Op>
  Answer call(Op&& op) {
    // Held by shared pointer because the completion may still run after the wait has given up,
    // when a local captured by reference would be gone.
    auto got = std::make_shared<std::optional<Answer>>();
    op([got](bool ok, std::optional<QorError> e, ResultDict d) { *got = Answer{ok, std::move(e), std::move(d)}; });
    EXPECT_TRUE(until([&] { return got->has_value(); })) << server.logTail();
    return got->value_or(Answer{});
  }

};

TEST_F(RecentChatsThroughServer, FirstPageAfterLoginThenEveryConversationOnceNewestFirst) {
  // Oldest first: two conversations bee archives, three groups, then the others; the newest
  // partner writes three times.
  std::vector<std::string> expected;  // unarchived conversations, oldest first
  const std::vector<std::string> groups = {"g0", "g1", "g2"};
  for (const auto& g : groups) server.createGroup(g, "own", {"bee"}, "Group " + g);
  {
    // bee is online elsewhere meanwhile, so nothing waits offline for the library's session.
    auto elsewhere = peer("bee");
    auto owner = peer("own");
    for (int i = 0; i < kPartners; ++i) {
      auto p = peer(partner(i));
      says(*p, jid("bee"), "m-" + partner(i), false);
      if (i == kPartners - 1) {
        says(*p, jid("bee"), "m2-" + partner(i), false);
        says(*p, jid("bee"), "m3-" + partner(i), false);
      }
      // p00 and p01 are left out because they get archived below, which leaves 43 partners in the
      // expected list.
      if (i >= 2) expected.push_back(jid(partner(i)));
      // The groups write between p02 and p03, near the old end. The 40 newest conversations are
      // p44 down to p05, so the groups lie beyond them.
      if (i == 2) {
        for (const auto& g : groups) {
          says(*owner, g + "@mix." + server.domain(), "m-" + g, true);
          expected.push_back(g + "@mix." + server.domain());
        }
      }
    }
  }
  signIn();
  auto participants = std::make_shared<ParticipantAnswers>();
  // The groups facade registers itself as the group delegate when it is made (the pages ask it for
  // group profiles): made first, so the recorder below stays in its place.
  GroupManager::shared();
  // Read after GroupManager::shared() has run, so what is saved and later restored is the facade
  // itself.
  const std::shared_ptr<XMPPGroupDelegate> groupsFacade = xmpp().groupDelegate();
  xmpp().setGroupDelegate(participants);
  // The groups facade gets its place back however the test ends: the stream lives for the binary.
  const qortest::ScopeExit restore([&] { xmpp().setGroupDelegate(groupsFacade); });
  // The pages come from the REST side: the archive requests must have been applied first.
  auto archived = std::make_shared<std::atomic<int>>(0);
  // A success adds 1 and a failure 100. Two successes give exactly 2, while one failure already
  // ends the wait with a sum that cannot equal 2.
  for (int i = 0; i < 2; ++i)
    xmpp().sendIQ(xmpp().iqManager()->updateArchiveChatIQ(jid(partner(i)), true),
                  [archived](bool ok, std::optional<QorError>, ResultDict) { *archived += ok ? 1 : 100; });
  ASSERT_TRUE(until([&] { return archived->load() >= 2; })) << server.logTail();
  ASSERT_EQ(archived->load(), 2) << "an archive request failed";

  // The chat facade's step after login: page 1 of 40 on a builder it throws away.
  ASSERT_TRUE(QorDatabaseController::shared().recentManager().getAllRecents().empty());
  {
    RecentChatListBuilder first{RecentChatListParams()};
    const Answer a = call([&](QorCompletion c) { first.getRecentChatFromApi(1, 40, std::move(c)); });
    ASSERT_TRUE(a.success) << (a.error ? a.error->description() : "") << server.logTail();
    // 45 partners and 3 groups give 48: the archived two are counted, and the three messages of
    // p44 make one record. At 40 a page that is two pages.
    EXPECT_EQ(*a.dict.get<std::int64_t>("totalRecords"), kPartners + 3);
    EXPECT_EQ(*a.dict.get<std::int64_t>("totalPages"), 2);
  }

  RecentChatListBuilder builder{RecentChatListParams()};
  // A vector keeps order and repeats, so a conversation handed out twice fails the comparison
  // below.
  std::vector<std::string> handedOut;
  std::map<std::string, std::int64_t> unread;
  // The bound of ten keeps a builder that never reports its end from looping forever.
  for (int i = 0; i < 10; ++i) {
    const Answer a = call([&](QorCompletion c) { builder.nextSetOfData(std::move(c)); });
    ASSERT_TRUE(a.success);
    // The end arrives as a success with this message, so it has to be recognised before the page
    // data is read.
    if (a.dict.message() == "End of RecentChat list") break;
    for (const auto& chat : *a.dict.data<std::vector<RecentChat>>()) {
      handedOut.push_back(chat.jid);
      unread[chat.jid] = chat.unreadMessageCount;
    }
  }
  // Newest first the list is p44 down to p03, then g2, g1, g0 and last p02: 46 entries.
  std::reverse(expected.begin(), expected.end());
  EXPECT_EQ(handedOut, expected);
  // A conversation missing from the map reads as 0 here, so it fails as well.
  EXPECT_EQ(unread[jid(partner(kPartners - 1))], 3);
  EXPECT_EQ(unread[jid(partner(10))], 1);

  auto& recents = QorDatabaseController::shared().recentManager();
  // The archived two were not in the pages handed out, yet they must be stored with their flag set
  // and be found by the search.
  for (int i = 0; i < 2; ++i) {
    const auto archived = recents.getRecent(jid(partner(i)));
    ASSERT_TRUE(archived) << partner(i);
    EXPECT_TRUE(archived->isChatArchived);
    const auto found = builder.getAllRecentChatForSearch(partner(i));
    EXPECT_TRUE(std::any_of(found.begin(), found.end(), [&](const RecentChat& c) { return c.jid == jid(partner(i)); }));
  }
  // Nothing in the test adds p20 as a contact, so its roster row has to come from the conversation
  // list, with the type unknown.
  const auto placeholder = QorDatabaseController::shared().rosterManager().getContact(jid(partner(20)));
  ASSERT_TRUE(placeholder);
  EXPECT_EQ(placeholder->contactType, ContactType::unknown);
  for (const auto& g : groups) EXPECT_TRUE(QorDatabaseController::shared().rosterManager().contactExists(g + "@mix." + server.domain()));

  // Each group row asked for its participants once, and the server's group module answered.
  std::map<std::string, int> expectedAnswers;
  for (const auto& g : groups) expectedAnswers[g + "@mix." + server.domain()] = 1;
  // The wait ends when three keys are present. The comparison after it also rejects a group
  // counted twice and an answer without a group id.
  EXPECT_TRUE(until([&] { return participants->byGroup().size() >= groups.size(); })) << server.logTail();
  EXPECT_EQ(participants->byGroup(), expectedAnswers);
}

}  // namespace
