// The group tests against the local back end's group service: accounts ann (A), bob (B), cid (C)
// and dan (D); the library signs in as one of them, the others are plain libstrophe clients. The
// host's group delegate records every call (and whether it came on the main queue); the service's
// log shows each request as it received it, and refusals can be scripted on it.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <functional>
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
#include "quorvane/chat_manager.h"
#include "quorvane/group_manager.h"
#include "xmpp/xml_element.h"

namespace grouptest {

using Json = nlohmann::json;

inline std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += (out.empty() ? "" : " | ") + l;
  return "[" + out + "]";
}

inline bool contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The host's group delegate: one line per call, in order, and whether every call came on the main queue.
class HostLog : public quorvane::GroupEventsDelegate {
 public:
  void didAddNewMemeberToGroup(const std::string& g, const std::string& m, const std::string& by) override {
    add("added " + g + " " + m + " by " + by);
  }
  void didRemoveMemberFromGroup(const std::string& g, const std::string& m, const std::string& by) override {
    add("removed " + g + " " + m + " by " + by);
  }
  void didFetchGroupProfile(const std::string& g) override { add("profileFetched " + g); }
  void didUpdateGroupProfile(const std::string& g) override { add("profileUpdated " + g); }
  void didMakeMemberAsAdmin(const std::string& g, const std::string& m, const std::string& by) override {
    add("admin " + g + " " + m + " by " + by);
  }
  void didRemoveMemberFromAdmin(const std::string& g, const std::string& m, const std::string&) override {
    add("adminRemoved " + g + " " + m);
  }
  void didDeleteGroupLocally(const std::string& g) override { add("deleted " + g); }
  void didLeftFromGroup(const std::string& g, const std::string& m) override { add("left " + g + " " + m); }
  void didCreateGroup(const std::string& id) override { add("created " + id); }
  void didFetchGroups(const std::vector<std::shared_ptr<quorvane::ProfileDetails>>& groups) override {
    std::string jids;
    for (const auto& g : groups) jids += " " + (g ? g->jid.value_or("-") : "null");
    add("groups" + jids);
  }
  void didFetchGroupMembers(const std::string& g) override { add("members " + g); }
  void didReceiveGroupNotificationMessage(const quorvane::ChatMessage& m) override {
    add("note " + m.messageTextContent);
  }

  // A line the test writes itself (a completion), in the same order.
  void add(std::string line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
    if (!quorvane::platform::DispatchQueue::isMainThread()) allOnMain_ = false;
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  bool allOnMain() {
    std::lock_guard lock(mutex_);
    return allOnMain_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
  bool allOnMain_ = true;
};

class GroupServerTest : public qortest::LibraryServerTest {
 protected:
  void addAccounts() override {
    for (const char* user : {"ann", "bob", "cid", "dan"}) server.addAccount(user, "secret");
  }
  void SetUp() override {
    LibraryServerTest::SetUp();
    quorvane::GroupManager::shared().setGroupDelegate(host);
  }
  void TearDown() override {
    quorvane::GroupManager::shared().setGroupDelegate(nullptr);
    LibraryServerTest::TearDown();
  }

  // The library signs in as `user`; the other three accounts are its live contacts under their
  // names (Ann, Bob, Cid, Dan).
  void signIn(const std::string& user) {
    using namespace quorvane;
    ChatManager::shared().initialize(user, "secret", server.domain(), server.port());
    ASSERT_TRUE(until([] { return xmpp().isConnectedAndAuthenticated(); })) << server.logTail();
    std::vector<ProfileDetails> contacts;
    for (const auto& [id, name] : {std::pair{"ann", "Ann"}, {"bob", "Bob"}, {"cid", "Cid"}, {"dan", "Dan"}}) {
      if (user == id) continue;
      ProfileDetails p(jid(id));
      p.name = name;
      p.nickName = name;
      contacts.push_back(p);
    }
    QorDatabaseController::shared().rosterManager().saveContact(contacts, ChatType::singleChat, false,
                                                                ContactType::live);
  }
  // The library's REST session as `user` (image uploads): the double's base URL and a fresh token.
  void restSignIn(const std::string& user) {
    quorvane::QorDefaults::setBaseURL(server.restBaseUrl());
    const auto made = qortest::httpRequest("POST", server.controlUrl() + "/control/users/" + user + "/token", "{}");
    quorvane::QorDefaults::setAuthtoken(Json::parse(made.body)["token"].get<std::string>());
  }
  // Waits, pumping the main queue and every plain client.
  static bool until(const std::function<bool()>& condition) {
    return qortest::waitUntil(
        [&] {
          qortest::StropheClient::waitFor([] { return false; }, std::chrono::milliseconds(1));
          return condition();
        },
        std::chrono::seconds(20));
  }

  // Sends a request of the group service as a plain client (to `group` unless `to` is given) and
  // waits for its result.
  void ask(qortest::StropheClient& client, const std::string& status, const std::string& inner = "",
           const std::string& to = "", const std::string& attributes = "") {
    const std::string id = "q" + std::to_string(++sequence);
    client.send("<iq type='set' id='" + id + "' to='" + (to.empty() ? group : to) +
                "'><query xmlns='jabber:iq:mixgroupchat' status='" + status + "'" + attributes + ">" + inner +
                "</query></iq>");
    const auto* answer = client.await(qortest::withId(id), std::chrono::seconds(20));
    ASSERT_TRUE(answer) << client.dump();
    ASSERT_EQ(answer->attributeValue("type"), "result") << answer->toXml();
  }
  // A plain client's create request of group `id` named `name` with the users as participants.
  void askCreate(qortest::StropheClient& client, const std::string& id, const std::string& name,
                 const std::vector<std::string>& users) {
    std::string list;
    for (const auto& user : users) list += participant(user);
    ask(client, "create_group",
        "<profile><vCard xmlns='vcard-temp'><nickName>" + name + "</nickName><image/></vCard></profile><participants>" +
            list + "</participants>",
        "mix." + server.domain(), " group_id='" + id + "'");
  }
  std::string participant(const std::string& user) { return "<participant>" + jid(user) + "</participant>"; }

  // The group service's requests for the group id (all groups for ""), as it received them, in
  // order, after the sequence number `since`; each {seq, from, to, id, type, status, group, xml, answer}.
  Json serviceRequests(const std::string& groupId, long since = 0) {
    const auto a = server.xmppControl("GET", "/group-requests?group=" + groupId + "&since=" + std::to_string(since));
    EXPECT_EQ(a.status, 200) << a.body;
    const Json j = Json::parse(a.body, nullptr, false);
    return j.is_object() ? j["requests"] : Json::array();
  }
  // The requests of one status from one user (bare JID) for the group id.
  std::vector<Json> requestsOf(const std::string& groupId, const std::string& status, const std::string& fromBare) {
    std::vector<Json> out;
    for (const auto& r : serviceRequests(groupId)) {
      const std::string from = r["from"].get<std::string>();
      if (r["status"] == status && from.substr(0, from.find('/')) == fromBare) out.push_back(r);
    }
    return out;
  }
  // The next `count` requests of `status` for the group id are refused by the service.
  void refuse(const std::string& groupId, const std::string& status, int count = 1) {
    const auto a = server.xmppControl("POST", "/group-refusal",
                                      Json{{"group", groupId}, {"status", status}, {"count", count}}.dump());
    ASSERT_EQ(a.status, 200) << a.body;
  }

  // The texts of the group chat's messages, in store order.
  std::vector<std::string> texts() {
    auto db = quorvane::QorDatabaseController::getDatabaseInstance();
    std::vector<std::string> out;
    for (const auto& m : db->objects<quorvane::Message>(quorvane::database::Query("\"chatUserJid\" = ?", {group})))
      out.push_back(m.textContent);
    return out;
  }
  std::string idOf(const std::string& text) {
    auto db = quorvane::QorDatabaseController::getDatabaseInstance();
    for (const auto& m : db->objects<quorvane::Message>(quorvane::database::Query("\"chatUserJid\" = ?", {group})))
      if (m.textContent == text) return m.messageID.value_or("");
    return "";
  }
  bool textsAre(const std::vector<std::string>& expected) { return texts() == expected; }
  std::int64_t unread() {
    auto recent = quorvane::QorDatabaseController::shared().recentManager().getRecent(group);
    return recent ? recent->unreadMessageCount : -1;
  }
  quorvane::GroupMemberManager& members() { return quorvane::QorDatabaseController::shared().groupMemberManager(); }
  std::optional<quorvane::ProfileDetails> storedGroup() {
    return quorvane::QorDatabaseController::shared().rosterManager().getContact(group);
  }
  // The lines of the host log that start with one of the prefixes, in order.
  std::vector<std::string> hostLines(std::initializer_list<std::string> prefixes) {
    std::vector<std::string> out;
    for (const auto& line : host->lines())
      for (const auto& p : prefixes)
        if (line.rfind(p, 0) == 0) out.push_back(line);
    return out;
  }

  std::shared_ptr<HostLog> host = std::make_shared<HostLog>();
  std::string group;  // the JID of the group the test works on
  int sequence = 0;
};

}  // namespace grouptest
