// Group events against the local back end's group service: the library is bob (B); ann (A), cid
// (C) and dan (D) are plain libstrophe clients sending the service's requests. One group's life as
// B sees it: created with B, members added and removed (B too), changed while B is offline (one
// event delivered twice), admins leaving, and B leaving and deleting it.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "integration/groups/group_server_fixture.h"
#include "quorvane/chat_delegates.h"
#include "quorvane/chat_manager.h"
#include "quorvane/group_manager.h"
#include "xmpp/xml_element.h"

namespace {
using namespace quorvane;
using grouptest::contains;
using grouptest::joined;
using qortest::StropheClient;

class NotificationCount : public LocalNotificationDelegate {
 public:
  void showOrUpdateOrCancelNotification(const std::string&, const ChatMessage&, const std::string&) override {
    std::lock_guard lock(mutex_);
    ++count_;
  }
  int count() {
    std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  std::mutex mutex_;
  int count_ = 0;
};

class GroupEventsServer : public grouptest::GroupServerTest {
 protected:
  void SetUp() override {
    GroupServerTest::SetUp();
    ChatManager::shared().setLocalNotificationDelegate(notifications);
    QorDefaults::setNotificationPopUPEnable(true);
    QorConstants::setIsLoaclNotificationEnabled(true);
    group = "team1@mix." + server.domain();
  }
  void TearDown() override {
    ChatManager::shared().setLocalNotificationDelegate(nullptr);
    GroupServerTest::TearDown();
  }

  // B's own request, on the library's stream.
  void askAsB(const std::string& status) {
    std::atomic<bool> done{false};
    xmpp().sendIQ(*XmlElement::parse("<iq type='set' id='b" + std::to_string(++sequence) + "' to='" + group +
                                     "'><query xmlns='jabber:iq:mixgroupchat' status='" + status + "'/></iq>"),
                  [&done](bool, std::optional<QorError>, ResultDict) { done = true; });
    ASSERT_TRUE(until([&] { return done.load(); }));
  }

  std::shared_ptr<NotificationCount> notifications = std::make_shared<NotificationCount>();
};

TEST_F(GroupEventsServer, AGroupsLifeAsSeenByAMember) {
  signIn("bob");
  auto a = peer("ann");
  auto c = peer("cid");
  const std::string A = jid("ann"), B = jid("bob"), C = jid("cid"), D = jid("dan");

  // 1. A creates the group with B and C.
  askCreate(*a, "team1", "Team", {"bob", "cid"});
  const std::vector<std::string> created{"Group created", "Ann added You", "Ann added Cid"};
  ASSERT_TRUE(until([&] {
    return textsAre(created) && members().getGroupMembers(group).size() == 3 && hostLines({"note "}).size() == 3;
  })) << joined(texts());
  EXPECT_EQ(unread(), 3);
  EXPECT_EQ(notifications->count(), 1) << "the new group's first message only";
  EXPECT_TRUE(members().isAdmin(A, group));
  EXPECT_TRUE(members().isMemberExisting(B, group));
  EXPECT_TRUE(members().isMemberExisting(C, group));
  EXPECT_TRUE(until([&] { return contains(host->lines(), "profileFetched " + group); }))
      << "the group's profile is asked for";
  EXPECT_EQ(hostLines({"note ", "added "}),
            (std::vector<std::string>{"note Group created", "note Ann added You", "added " + group + " " + B + " by " + A,
                                      "note Ann added Cid", "added " + group + " " + C + " by " + A}));
  EXPECT_TRUE(host->allOnMain());

  // 2. A adds D, removes D, removes B, adds B again.
  ask(*a, "add_participants", "<participants>" + participant("dan") + "</participants>");
  ASSERT_TRUE(until([&] { return texts().size() == 4; })) << joined(texts());
  ask(*a, "admin_remove_participant", participant("dan"));
  ASSERT_TRUE(until([&] { return texts().size() == 5; }));
  ask(*a, "admin_remove_participant", participant("bob"));
  ASSERT_TRUE(until([&] { return texts().size() == 6; }));
  EXPECT_FALSE(members().isMemberExisting(B, group));
  EXPECT_TRUE(QorDatabaseController::shared().rosterManager().getContact(group)) << "the group row stays";
  ask(*a, "add_participants", "<participants>" + participant("bob") + "</participants>");
  ASSERT_TRUE(until([&] { return texts().size() == 7; }));
  EXPECT_EQ(texts(), (std::vector<std::string>{"Group created", "Ann added You", "Ann added Cid", "Ann added Dan",
                                               "Dan removed from the group by Ann", "Ann removed you",
                                               "Ann added You"}));
  EXPECT_TRUE(until([&] { return members().isMemberExisting(B, group); }));

  // 3. While B is offline A renames the group, changes its image and makes C admin.
  ChatManager::disconnect();
  ASSERT_TRUE(until([] { return !xmpp().isConnected(); }));
  ask(*a, "set_group_info",
      "<profile><vCard xmlns='vcard-temp'><nickName>Crew</nickName><image/><thumbImage/></vCard></profile>");
  ask(*a, "set_group_info",
      "<profile><vCard xmlns='vcard-temp'><nickName>Crew</nickName><image>img-1</image><thumbImage>th-1</thumbImage>"
      "</vCard></profile>");
  ask(*a, "make_admin", participant("cid"));
  // The host hears of a notification after its chat's unread count is written: counted once heard.
  ASSERT_TRUE(until([&] { return hostLines({"note "}).size() == 7; }));
  const auto unreadBefore = unread();
  ChatManager::connect();
  ASSERT_TRUE(until([] { return xmpp().isConnectedAndAuthenticated(); }));
  ASSERT_TRUE(until([&] { return texts().size() == 10 && hostLines({"note "}).size() == 10; })) << joined(texts());
  auto now = texts();
  EXPECT_EQ(std::vector<std::string>(now.begin() + 7, now.end()),
            (std::vector<std::string>{"Group name changed from Team to Crew by Ann",
                                      "Group profile image updated by Ann", "Ann made Cid as admin"}))
      << serviceRequests("team1").dump() << "\nLIST " << serviceRequests("bob").dump();
  EXPECT_EQ(unread(), unreadBefore + 3);
  EXPECT_TRUE(members().isAdmin(C, group));
  // The last one delivered a second time (a push's copy) changes nothing and tells the host nothing
  // (the next event, handled after it, shows that it was handled).
  server.sendEvent(B,
                   "<message from='" + group + "' to='" + B + "' id='" + idOf("Ann made Cid as admin") +
                       "' type='normal'><event><info status='new_admin_added' done_by='" + A + "' new_admin='" + C +
                       "'/></event><timestamp time='1700000000000000'/></message>",
                   group);

  // 4. A leaves; C, now the last admin, leaves and the service names B admin.
  ask(*a, "admin_exit_group");
  ASSERT_TRUE(until([&] { return texts().size() == 11 && hostLines({"note "}).size() == 11; }));
  EXPECT_EQ(hostLines({"admin "}).size(), 1u);
  EXPECT_EQ(unread(), unreadBefore + 4) << "three while offline, then one for A leaving";
  ask(*c, "admin_exit_group");
  ASSERT_TRUE(until([&] { return texts().size() == 13; })) << joined(texts());
  now = texts();
  EXPECT_EQ(std::vector<std::string>(now.begin() + 10, now.end()),
            (std::vector<std::string>{"Ann left from the group", "Cid left from the group", "You're now an admin"}));
  EXPECT_NE(idOf("You're now an admin"), idOf("Cid left from the group"));
  EXPECT_TRUE(members().isAdmin(B, group));

  // 5. B leaves, then deletes the group.
  askAsB("admin_exit_group");
  ASSERT_TRUE(until([&] { return texts().size() == 14; }));
  EXPECT_EQ(texts().back(), "You left from the group");
  askAsB("user_delete_group");
  ASSERT_TRUE(until([&] { return contains(host->lines(), "deleted " + group); }));
  EXPECT_TRUE(texts().empty());
  EXPECT_EQ(unread(), -1);
  EXPECT_TRUE(members().getGroupMembers(group).empty());
  EXPECT_FALSE(QorDatabaseController::shared().rosterManager().getContact(group));
  EXPECT_TRUE(QorDatabaseController::getDatabaseInstance()->object<Vcard>(group)) << "the card stays";
  EXPECT_TRUE(host->allOnMain());
}

}  // namespace
