// Group events against the local back end's group service: the library is bob (B); ann (A), cid
// (C) and dan (D) are plain libstrophe clients sending the service's requests. One group's life as
// B sees it: created with B, members added and removed (B too), changed while B is offline (one
// event delivered twice), admins leaving, and B leaving and deleting it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "contacts/roster_manager.h"
#include "database/database_instance.h"
#include "database/qor_database_controller.h"
#include "database/recent_manager.h"
#include "database/stored_rows.h"
#include "groups/group_member_manager.h"
#include "integration/library_server_test.h"
#include "quorvane/chat_delegates.h"
#include "quorvane/chat_manager.h"
#include "quorvane/group_manager.h"
#include "xmpp/xml_element.h"

namespace {
using namespace quorvane;
using qortest::StropheClient;

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += (out.empty() ? "" : " | ") + l;
  return "[" + out + "]";
}

bool contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// B's host: the calls the scenarios look at, in order, and those that did not come on the main queue.
class HostLog : public GroupEventsDelegate {
 public:
  void didAddNewMemeberToGroup(const std::string& g, const std::string& m, const std::string& by) override {
    add("added " + g + " " + m + " by " + by);
  }
  void didRemoveMemberFromGroup(const std::string&, const std::string&, const std::string&) override {}
  void didFetchGroupProfile(const std::string& g) override { add("profileFetched " + g); }
  void didUpdateGroupProfile(const std::string&) override {}
  void didMakeMemberAsAdmin(const std::string& g, const std::string& m, const std::string& by) override {
    add("admin " + g + " " + m + " by " + by);
  }
  void didRemoveMemberFromAdmin(const std::string&, const std::string&, const std::string&) override {}
  void didDeleteGroupLocally(const std::string& g) override { add("deleted " + g); }
  void didLeftFromGroup(const std::string&, const std::string&) override {}
  void didCreateGroup(const std::string&) override {}
  void didFetchGroups(const std::vector<std::shared_ptr<ProfileDetails>>&) override {}
  void didFetchGroupMembers(const std::string&) override {}
  void didReceiveGroupNotificationMessage(const ChatMessage& m) override { add("note " + m.messageTextContent); }

  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  bool allOnMain() {
    std::lock_guard lock(mutex_);
    return allOnMain_;
  }

 private:
  void add(std::string line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
    if (!platform::DispatchQueue::isMainThread()) allOnMain_ = false;
  }
  std::mutex mutex_;
  std::vector<std::string> lines_;
  bool allOnMain_ = true;
};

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

class GroupEventsServer : public qortest::LibraryServerTest {
 protected:
  void addAccounts() override {
    for (const char* user : {"ann", "bob", "cid", "dan"}) server.addAccount(user, "secret");
  }
  void SetUp() override {
    LibraryServerTest::SetUp();
    GroupManager::shared().setGroupDelegate(host);
    ChatManager::shared().setLocalNotificationDelegate(notifications);
    QorDefaults::setNotificationPopUPEnable(true);
    QorConstants::setIsLoaclNotificationEnabled(true);
    group = "team1@mix." + server.domain();
  }
  void TearDown() override {
    GroupManager::shared().setGroupDelegate(nullptr);
    ChatManager::shared().setLocalNotificationDelegate(nullptr);
    LibraryServerTest::TearDown();
  }

  // B signs in; A, C and D are live contacts of B under their names.
  void signIn() {
    ChatManager::shared().initialize("bob", "secret", server.domain(), server.port());
    ASSERT_TRUE(until([] { return xmpp().isConnectedAndAuthenticated(); })) << server.logTail();
    std::vector<ProfileDetails> contacts;
    for (const auto& [user, name] : {std::pair{"ann", "Ann"}, {"cid", "Cid"}, {"dan", "Dan"}}) {
      ProfileDetails p(jid(user));
      p.name = name;
      p.nickName = name;
      contacts.push_back(p);
    }
    QorDatabaseController::shared().rosterManager().saveContact(contacts, ChatType::singleChat, false,
                                                                ContactType::live);
  }
  static bool until(const std::function<bool()>& condition) {
    return qortest::waitUntil(
        [&] {
          StropheClient::waitFor([] { return false; }, std::chrono::milliseconds(1));
          return condition();
        },
        std::chrono::seconds(20));
  }
  // Sends a request of the group service and waits for its result.
  void ask(StropheClient& client, const std::string& status, const std::string& inner = "",
           const std::string& to = "", const std::string& attributes = "") {
    const std::string id = "q" + std::to_string(++sequence);
    client.send("<iq type='set' id='" + id + "' to='" + (to.empty() ? group : to) +
                "'><query xmlns='jabber:iq:mixgroupchat' status='" + status + "'" + attributes + ">" + inner + "</query></iq>");
    const auto* answer = client.await(qortest::withId(id), std::chrono::seconds(20));
    ASSERT_TRUE(answer) << client.dump();
    ASSERT_EQ(answer->attributeValue("type"), "result") << answer->toXml();
  }
  std::string participant(const std::string& user) { return "<participant>" + jid(user) + "</participant>"; }
  // B's own request, on the library's stream.
  void askAsB(const std::string& status) {
    std::atomic<bool> done{false};
    xmpp().sendIQ(*XmlElement::parse("<iq type='set' id='b" + std::to_string(++sequence) + "' to='" + group +
                                     "'><query xmlns='jabber:iq:mixgroupchat' status='" + status + "'/></iq>"),
                  [&done](bool, std::optional<QorError>, ResultDict) { done = true; });
    ASSERT_TRUE(until([&] { return done.load(); }));
  }

  // The texts of the group chat's messages, in store order.
  std::vector<std::string> texts() {
    auto db = QorDatabaseController::getDatabaseInstance();
    std::vector<std::string> out;
    for (const auto& m : db->objects<Message>(database::Query("\"chatUserJid\" = ?", {group})))
      out.push_back(m.textContent);
    return out;
  }
  std::string idOf(const std::string& text) {
    auto db = QorDatabaseController::getDatabaseInstance();
    for (const auto& m : db->objects<Message>(database::Query("\"chatUserJid\" = ?", {group})))
      if (m.textContent == text) return m.messageID.value_or("");
    return "";
  }
  bool textsAre(const std::vector<std::string>& expected) { return texts() == expected; }
  std::int64_t unread() {
    auto recent = QorDatabaseController::shared().recentManager().getRecent(group);
    return recent ? recent->unreadMessageCount : -1;
  }
  GroupMemberManager& members() { return QorDatabaseController::shared().groupMemberManager(); }
  // The lines of the host log that match one of the prefixes, in order.
  std::vector<std::string> hostLines(std::initializer_list<std::string> prefixes) {
    std::vector<std::string> out;
    for (const auto& line : host->lines())
      for (const auto& p : prefixes)
        if (line.rfind(p, 0) == 0) out.push_back(line);
    return out;
  }

  std::shared_ptr<HostLog> host = std::make_shared<HostLog>();
  std::shared_ptr<NotificationCount> notifications = std::make_shared<NotificationCount>();
  std::string group;
  int sequence = 0;
};

TEST_F(GroupEventsServer, AGroupsLifeAsSeenByAMember) {
  signIn();
  auto a = peer("ann");
  auto c = peer("cid");
  const std::string A = jid("ann"), B = jid("bob"), C = jid("cid"), D = jid("dan");

  // 1. A creates the group with B and C.
  ask(*a, "create_group",
      "<profile><vCard xmlns='vcard-temp'><nickName>Team</nickName><image/></vCard></profile><participants>" +
          participant("bob") + participant("cid") + "</participants>",
      "mix." + server.domain(), " group_id='team1'");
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
                                      "Group profile image updated by Ann", "Ann made Cid as admin"}));
  EXPECT_EQ(unread(), unreadBefore + 3);
  EXPECT_TRUE(members().isAdmin(C, group));
  // The last one delivered a second time (a push's copy) changes nothing.
  server.sendEvent(B,
                   "<message from='" + group + "' to='" + B + "' id='" + idOf("Ann made Cid as admin") +
                       "' type='normal'><event><info status='new_admin_added' done_by='" + A + "' new_admin='" + C +
                       "'/></event><timestamp time='1700000000000000'/></message>",
                   group);
  ASSERT_TRUE(until([&] { return hostLines({"admin "}).size() == 2; }));
  EXPECT_EQ(texts().size(), 10u);
  EXPECT_EQ(unread(), unreadBefore + 3);

  // 4. A leaves; C, now the last admin, leaves and the service names B admin.
  ask(*a, "admin_exit_group");
  ASSERT_TRUE(until([&] { return texts().size() == 11; }));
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
