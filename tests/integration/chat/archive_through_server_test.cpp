// Archive, the archive setting and forwarding through the local back end: the library signs in as
// alice; alice's second resource, bob and carol are plain libstrophe clients.
#include <gtest/gtest.h>

#include <mutex>

#include "chat_server_fixture.h"
#include "contacts/roster_manager.h"
#include "database/qor_database_controller.h"
#include "database/stored_rows.h"
#include "integration/devserver/strophe_client.h"
#include "quorvane/chat_manager.h"
#include "quorvane/qor_defaults.h"
#include "quorvane/qor_messenger.h"
#include "support/answer_lines.h"
#include "support/line_log.h"

namespace {
using namespace quorvane;
using qortest::StropheClient;

// The namespace of the requests the second resource builds by hand. eventOn() compares child names
// and attributes only, so it does not check this namespace.
const std::string kUA = "jabber:iq:user_activities";

// Turns each delegate call into one line of text, so a test can compare content, order and number
// of calls in a single list: archiving bob's chat gives "chat <bob's jid> 1", switching the
// setting off gives "setting 0". The mutex lets a call arrive on another thread while the test
// polls copy().
class HostArchiveEvents : public ArchiveEventsDelegate {
 public:
  void updateArchiveUnArchiveChats(const std::string& toUser, bool archiveStatus) override {
    add("chat " + toUser + (archiveStatus ? " 1" : " 0"));
  }
  void updateArchivedSettings(bool status) override { add(std::string("setting ") + (status ? "1" : "0")); }
  void add(std::string line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
  }
  // Returns a copy and leaves the stored lines in place, so each poll sees the whole history since
  // the object was made.
  std::vector<std::string> copy() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

using Answers = qortest::AnswerLines;

class ArchiveThroughServer : public chattest::ChatServerTest {
 protected:
  void addAccounts() override {
    server.addAccount("bob", "secret", {"alice"});
    server.addAccount("carol", "secret", {"alice"});
    server.addAccount("alice", "secret", {"bob", "carol"});
  }
  // ChatManager is shared by all tests in the process, so the delegate is removed before the base
  // class shuts down and no later event reaches this test's recorder.
  void TearDown() override {
    ChatManager::shared().setArchiveEventsDelegate(nullptr);
    ChatServerTest::TearDown();
  }
  std::string sendText(const std::string& to, const std::string& text) {
    std::string id;
    // The completion writes into a local by reference, so this helper relies on the answer coming
    // before sendTextMessage returns. On failure the id stays empty, the expectation below records
    // it, and the caller still gets the empty string.
    QorMessenger::sendTextMessage(to, text, std::nullopt, std::nullopt,
                                  [&](bool ok, std::optional<QorError>, std::optional<ChatMessage> m) {
                                    if (ok && m) id = m->messageId;
                                  });
    EXPECT_FALSE(id.empty());
    return id;
  }
  // "<jid>[ pinned][ archived]" of the stored recent row, "<none>" without one.
  static std::string rowOf(const std::string& chat) {
    // Reads the row afresh on each call. Since both flags are part of the text, comparing with
    // "<jid> archived" also proves that the chat is not pinned.
    auto db = QorDatabaseController::getDatabaseInstance();
    auto r = db->object<Recent>(chat);
    if (!r) return "<none>";
    return chat + (r->isPinned ? " pinned" : "") + (r->isArchive ? " archived" : "");
  }
  // The other resource's IQ to the server, as the library builds it.
  static void otherDeviceSets(StropheClient& device, const std::string& id, const std::string& query) {
    device.send("<iq type='set' id='" + id + "'><query xmlns='" + kUA + "' " + query + "/></iq>");
    // The wait matches on the id alone, so an error answer ends it just as a result does. Each
    // call on one device therefore needs an id of its own, or an earlier answer could be taken for
    // this one.
    ASSERT_TRUE(device.await([&](const XmlElement& s) { return s.attributeValue("id") == id; }));
  }
  // An event of the server's user_activities namespace the device received, matching `attrs`.
  static const XmlElement* eventOn(StropheClient& device, const std::string& name,
                                   const std::vector<std::pair<std::string, std::string>>& attrs) {
    // The attributes must all match on the same child: an archive event for bob with status 0 does
    // not satisfy {to_user bob, archive_status 1}. With an empty list the name alone decides. The
    // result is null when no such message comes, which is why callers can test it directly.
    return device.await([&](const XmlElement& s) {
      if (s.name() != "message") return false;
      for (const XmlElement* child : s.elements()) {
        if (child->name() != name) continue;
        bool all = true;
        for (const auto& [k, v] : attrs) all = all && child->attributeValue(k) == v;
        if (all) return true;
      }
      return false;
    });
  }
  std::shared_ptr<HostArchiveEvents> events = std::make_shared<HostArchiveEvents>();
};

TEST_F(ArchiveThroughServer, ArchivingReachesTheSecondResourceAndItsArchivingReachesTheHost) {
  signIn();
  ChatManager::shared().setArchiveEventsDelegate(events);
  auto second = peer("alice", "Mobile-second");
  sendText(jid("bob"), "hello");
  // Pinned first, so that the row's change from "pinned" to "archived" shows archiving also
  // removes the pin.
  ChatManager::updateRecentChatPinStatus(jid("bob"), true);
  ASSERT_EQ(rowOf(jid("bob")), jid("bob") + " pinned");

  Answers answers;
  ChatManager::updateArchiveUnArchiveChat({jid("bob")}, true, answers.completion());
  // Checked without waiting: the completion has to be called before updateArchiveUnArchiveChat
  // returns. Only the event on the second resource needs a wait.
  EXPECT_EQ(answers.copy(), (std::vector<std::string>{"ok"}));
  EXPECT_EQ(rowOf(jid("bob")), jid("bob") + " archived");
  EXPECT_TRUE(eventOn(*second, "archive", {{"to_user", jid("bob")}, {"archive_status", "1"}})) << second->dump();

  // Back here: unarchived and pinned again; then the second resource archives the chat.
  ChatManager::updateArchiveUnArchiveChat({jid("bob")}, false, nullptr);
  // The pin is set again so that the archiving from the other resource also has one to remove.
  ChatManager::updateRecentChatPinStatus(jid("bob"), true);
  ASSERT_EQ(rowOf(jid("bob")), jid("bob") + " pinned");
  otherDeviceSets(*second, "arch-1",
                  "status='update_archive_chat' archive_status='1' to_user='" + jid("bob") + "'");
  ASSERT_TRUE(until([&] { return !events->copy().empty(); })) << server.logTail();
  // The exact list also shows that alice's own archive and unarchive calls above were not reported
  // to her delegate.
  EXPECT_EQ(events->copy(), (std::vector<std::string>{"chat " + jid("bob") + " 1"}));
  // Read as soon as the event is heard, so the row must be written before the delegate is called.
  EXPECT_EQ(rowOf(jid("bob")), jid("bob") + " archived") << "archived and unpinned";
}

TEST_F(ArchiveThroughServer, TheArchiveSettingReachesTheSecondResourceAndBack) {
  signIn();
  ChatManager::shared().setArchiveEventsDelegate(events);
  auto second = peer("alice", "Mobile-second");
  // Starts enabled, so that switching it off below is a real change and the later checks cannot
  // pass on an old value.
  QorDefaults::setIsArchivedChatEnabled(true);

  const auto lines = std::make_shared<qortest::LineLog>();  // shared: the answer may come after the test
  std::vector<std::string> heard;
  ChatManager::enableDisableArchivedSettings(false, [lines](bool ok, std::optional<QorError>, ResultDict r) {
    // "off" needs a bool that is present and false. A result without data reads as "on" and so
    // fails the comparison below.
    lines->add(std::string(ok ? "ok" : "fail") + " " + (r.data<bool>() && !*r.data<bool>() ? "off" : "on"));
  });
  ASSERT_TRUE(until([&] {
    // The predicate can run many times, so lines taken in one round are kept in heard for the
    // final comparison.
    for (auto& line : lines->take()) heard.push_back(std::move(line));
    return !heard.empty();
  }));
  EXPECT_EQ(heard, (std::vector<std::string>{"ok off"}));
  EXPECT_FALSE(ChatManager::isArchivedSettingsEnabled());
  EXPECT_TRUE(eventOn(*second, "user_settings", {{"archive", "0"}})) << second->dump();

  otherDeviceSets(*second, "set-1", "status='user_settings' archive='1'");
  ASSERT_TRUE(until([&] { return !events->copy().empty(); })) << server.logTail();
  // A single line, "setting 1": the switch to off made here did not come back to the delegate as
  // "setting 0".
  EXPECT_EQ(events->copy(), (std::vector<std::string>{"setting 1"}));
  EXPECT_TRUE(ChatManager::isArchivedSettingsEnabled());

  // The query the work after login sends reads the same setting back.
  QorDefaults::setIsArchivedChatEnabled(false);
  // The server still holds archive='1' from set-1, so with the local flag forced off its answer is
  // what turns the flag on again. The call takes no completion, hence the poll on the flag itself.
  ChatManager::getArchivedSettingsStatusFromServer();
  EXPECT_TRUE(until([] { return QorDefaults::isArchivedChatEnabled(); }));
}

TEST_F(ArchiveThroughServer, AFreshInstallStoresTheServersArchivedChats) {
  server.createGroup("crew", "alice", {"bob"}, "Crew");
  const std::string group = "crew@mix." + server.domain();
  {
    // The chats are archived before the library signs in, so it cannot learn of them from live
    // events and has to fetch them.
    auto before = peer("alice", "Mobile-before");
    int n = 0;
    // The counter gives the three requests the ids arch-1 to arch-3, which keeps their answers
    // apart.
    for (const auto& chat : {jid("bob"), jid("carol"), group})
      otherDeviceSets(*before, "arch-" + std::to_string(++n),
                      "status='update_archive_chat' archive_status='1' to_user='" + chat + "'");
  }
  signIn();  // bob is in the roster; carol and the group are not
  // Carol must be unknown at this point, otherwise the contact found after the fetch would prove
  // nothing.
  ASSERT_FALSE(QorDatabaseController::shared().rosterManager().getContact(jid("carol")));
  // Cleared after sign-in, so that the true value expected below has to be set by a fetch
  // finishing later than this line.
  QorDefaults::setIsArchivedChatsFetched(false);

  Answers answers;
  ChatManager::getArchivedChatsFromServer(answers.completion());
  ASSERT_TRUE(until([&] { return !answers.copy().empty(); })) << server.logTail();
  EXPECT_EQ(answers.copy(), (std::vector<std::string>{"ok"}));
  EXPECT_TRUE(QorDefaults::isArchivedChatsFetched());
  for (const auto& chat : {jid("bob"), jid("carol"), group}) EXPECT_EQ(rowOf(chat), chat + " archived");
  const auto carol = QorDatabaseController::shared().rosterManager().getContact(jid("carol"));
  ASSERT_TRUE(carol) << "a placeholder contact for the unknown user";
  EXPECT_EQ(carol->contactType, ContactType::unknown);
  EXPECT_EQ(ChatManager::getRecentChatList().size(), 0u) << "all three are archived";
  std::vector<std::string> archived;
  ChatManager::getArchivedChatList([&](bool, std::optional<QorError>, ResultDict r) {
    // The list is read without a check for missing data, and the lambda fills a local of the test,
    // so the answer must carry a vector and come before getArchivedChatList returns.
    for (const auto& c : *r.data<std::vector<RecentChat>>()) archived.push_back(c.jid);
  });
  EXPECT_EQ(archived.size(), 3u);
}

TEST_F(ArchiveThroughServer, ForwardingTwoTextsReachesBothPeers) {
  signIn();
  ProfileDetails carolProfile(jid("carol"));
  carolProfile.name = "Carol";
  QorDatabaseController::shared().rosterManager().saveContact({carolProfile}, ChatType::singleChat, false,
                                                              ContactType::live);
  auto bob = peer("bob");
  auto carol = peer("carol");
  const auto first = sendText(jid("bob"), "first");
  const auto second = sendText(jid("bob"), "second");

  Answers answers;
  ChatManager::forwardMessages({first, second}, {jid("bob"), jid("carol")}, ChatType::singleChat,
                               answers.completion());
  // Two messages to two chats make 2 x 2 = 4 answers, one for each copy, and all are there when
  // forwardMessages returns.
  EXPECT_EQ(answers.copy(), (std::vector<std::string>{"ok", "ok", "ok", "ok"})) << "each copy heard";
  const auto chatsFromAlice = [&](StropheClient& c) {
    return c.all([&](const XmlElement& s) {
             // The sender's address carries a resource after the bare jid, so rfind at position 0
             // is used as a prefix test. Requiring chatcontent keeps receipts and other bodiless
             // chat messages out of the count.
             return s.name() == "message" && s.attributeValue("type") == "chat" &&
                    s.attributeValue("from").rfind(jid("alice"), 0) == 0 && s.child("chatcontent", "urn:xmpp:content");
           }).size();
  };
  // Bob gets the 2 originals and 2 forwarded copies, 4 in all; carol gets just the 2 copies. The
  // counts must be equal, so a fifth message to bob would not pass.
  EXPECT_TRUE(until([&] { return chatsFromAlice(*bob) == 4 && chatsFromAlice(*carol) == 2; }))
      << "bob: " << chatsFromAlice(*bob) << " carol: " << chatsFromAlice(*carol) << "\n" << carol->dump();
}

}  // namespace
