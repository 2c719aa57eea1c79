// The groups facade's unit-test world: the chat facade's (GroupManager::shared() on the stream
// driven by hand, the inbound router on it, the host-pumped main queue, a chat database), a host
// that writes each GroupEventsDelegate call into one log (marked "(off main)" when it did not come
// on the main queue), and completions that write into the same log, so a test reads the order in
// which the host heard things.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "contacts/roster_manager.h"
#include "database/qor_database_controller.h"
#include "groups/group_member_manager.h"
#include "groups/group_xmpp_events.h"
#include "platform/dispatch.h"
#include "quorvane/group_config.h"
#include "quorvane/group_manager.h"
#include "support/line_log.h"
#include "unit/chat/chat_fixture.h"

namespace qortest {

inline const std::string kTeam = "team@mix.chat.example";
inline const std::string kBob = "bob@chat.example";
inline const std::string kCarol = "carol@chat.example";
inline const std::string kDave = "dave@chat.example";

class GroupHostLog : public quorvane::GroupEventsDelegate, public LineLog {
 public:
  using P = std::vector<std::shared_ptr<quorvane::ProfileDetails>>;
  void didAddNewMemeberToGroup(const std::string& g, const std::string& m, const std::string& by) override {
    add("added " + g + " " + m + " " + by);
  }
  void didRemoveMemberFromGroup(const std::string& g, const std::string& m, const std::string& by) override {
    add("removed " + g + " " + m + " " + by);
  }
  void didFetchGroupProfile(const std::string& g) override { add("profileFetched " + g); }
  void didUpdateGroupProfile(const std::string& g) override { add("profileUpdated " + g); }
  void didMakeMemberAsAdmin(const std::string& g, const std::string& m, const std::string& by) override {
    add("madeAdmin " + g + " " + m + " " + by);
  }
  void didRemoveMemberFromAdmin(const std::string& g, const std::string& m, const std::string& by) override {
    add("removedAdmin " + g + " " + m + " " + by);
  }
  void didDeleteGroupLocally(const std::string& g) override { add("deleted " + g); }
  void didLeftFromGroup(const std::string& g, const std::string& who) override { add("left " + g + " " + who); }
  void didCreateGroup(const std::string& g) override { add("created " + g); }
  void didFetchGroups(const P& groups) override {
    std::string names;
    for (const auto& g : groups) names += (names.empty() ? "" : ",") + (g ? g->name : "-");
    add("groups [" + names + "]");
  }
  void didFetchGroupMembers(const std::string& g) override { add("members " + g); }
  void didReceiveGroupNotificationMessage(const quorvane::ChatMessage& m) override {
    add("notification " + m.messageId + " " + m.messageTextContent);
  }

  void add(std::string line) {
    if (!quorvane::platform::DispatchQueue::isMainThread()) line += " (off main)";
    LineLog::add(std::move(line));
  }
};

class GroupsTest : public ChatTest {
 protected:
  void SetUp() override {
    ChatTest::SetUp();
    groups = &quorvane::GroupManager::shared();
    groups->setGroupDelegate(log);
    quorvane::GroupConfig::setBuilder(nullptr);
  }
  void TearDown() override {
    pump();
    groups->setGroupDelegate(nullptr);
    ChatTest::TearDown();
  }

  quorvane::RosterManager& roster() { return quorvane::QorDatabaseController::shared().rosterManager(); }
  quorvane::GroupMemberManager& members() { return quorvane::QorDatabaseController::shared().groupMemberManager(); }
  // The XMPP layer's group delegate (the manager's events object).
  std::shared_ptr<quorvane::XMPPGroupDelegate> events() { return world->manager->groupDelegate(); }

  void goOnline() {
    ChatTest::goOnline();
    log->take();
  }
  // The inbound queue, the group-list queue and the main queue, until all are idle.
  static void pump() {
    using quorvane::platform::DispatchQueue;
    for (int i = 0; i < 4; ++i) {
      DispatchQueue::serial(quorvane::kXmppBackgroundQueue).sync([] {});
      DispatchQueue::serial(quorvane::kGetGroupsSerialQueue).sync([] {});
      settle();
    }
  }
  // The server's answer, then everything it sets off.
  void reply(const std::string& request, const std::string& type, const std::string& payload = "",
             const std::string& from = "") {
    answer(request, type, payload, from);
    pump();
  }
  // A completion that writes "done <ok|error text code> | <message>" into the log.
  quorvane::QorCompletion record() { return recordInto(log); }
  void storeGroup(const std::string& jid, const std::string& name, const std::string& image = "",
                  const std::string& thumb = "") {
    quorvane::ProfileDetails g(jid);
    g.name = name;
    g.nickName = name;
    g.image = image;
    g.thumbImage = thumb;
    roster().saveContact({g}, quorvane::ChatType::groupChat, false, quorvane::ContactType::unknown);
  }
  void storeMember(const std::string& group, const std::string& member, bool admin) {
    quorvane::GroupParticipantDetail d(member);
    d.groupJid = group;
    d.memberJid = member;
    d.memberItemId = group + "/" + member;  // unique per membership, as the service makes them
    d.isAdminMember = admin;
    members().saveGroupMembers({d});
  }
  static bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

  quorvane::GroupManager* groups = nullptr;
  std::shared_ptr<GroupHostLog> log = std::make_shared<GroupHostLog>();
};

}  // namespace qortest
