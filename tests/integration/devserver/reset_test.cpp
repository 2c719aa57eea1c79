// A reset of the whole local back end through its control APIs, as the fixtures that share one
// back end per test binary do before each test: what one test left on either side (a session, an
// offline message, a roster, a blocklist, a group, a scripted refusal, a REST token, a recorded
// message) is gone for the next, while the ports, keys and certificates stay.
#include <gtest/gtest.h>

#include <memory>

#include <nlohmann/json.hpp>

#include "integration/xmpp/login_record.h"
#include "strophe_client.h"

namespace {
using nlohmann::json;
using qortest::DevServer;
using qortest::StropheClient;
using qortest::withId;
using quorvane::XmlElement;

class DevserverReset : public ::testing::Test {
 protected:
  std::unique_ptr<StropheClient> login(const std::string& user) {
    return std::make_unique<StropheClient>(
        server, user, qortest::makeLoginRecord("pw-" + user, server.loginKeyMaterial(), server.messageIV()));
  }
  std::string jid(const std::string& user) const { return user + "@" + server.domain(); }
  // Sends an IQ and returns its answer's type ("result", "error"; "" when none came).
  std::string ask(StropheClient& client, const std::string& id, const std::string& iq) {
    client.send(iq);
    const XmlElement* answer = client.await(withId(id));
    return answer ? answer->attributeValue("type") : "";
  }
  std::string createGroup(StropheClient& client, const std::string& id) {
    return ask(client, id + "-create",
               "<iq type='set' id='" + id + "-create' to='mix." + server.domain() +
                   "'><query xmlns='jabber:iq:mixgroupchat' status='create_group' group_id='" + id +
                   "'><profile><vCard xmlns='vcard-temp'><nickName>N</nickName><image/></vCard></profile>"
                   "<participants/></query></iq>");
  }
  json groupsOf(const std::string& user) {
    const auto a = server.xmppControl("GET", "/groups?member=" + user);
    EXPECT_EQ(a.status, 200) << a.body;
    return json::parse(a.body, nullptr, false).value("groups", json::array());
  }

  DevServer& server = DevServer::shared();
};

TEST_F(DevserverReset, WhatOneTestLeftOnEitherSideIsGoneAfterAReset) {
  if (server.controlUrl().empty()) GTEST_SKIP() << "the Node server is not part of this checkout";
  const int port = server.port();
  // The state a test leaves: ann and bob friends, ann online with bob blocked, an offline message
  // for bob, a group of both, a refusal scripted for a group not made yet, a REST token.
  server.addAccount("ann", "pw-ann", {"bob"});
  server.addAccount("bob", "pw-bob", {"ann"});
  server.sendEvent("bob", "<message type='chat' id='left-1'><body>for later</body></message>");
  server.createGroup("leftgroup", "ann", {"bob"});
  ASSERT_EQ(server.xmppControl("POST", "/group-refusal", R"({"group":"latergroup","status":"create_group"})").status, 200);
  auto ann = login("ann");
  ASSERT_TRUE(ann->loggedIn()) << server.logTail();
  ASSERT_EQ(ask(*ann, "parts", "<iq type='get' id='parts' to='leftgroup@mix." + server.domain() +
                                   "'><query xmlns='jabber:iq:mixgroupchat' status='get_participants'/></iq>"),
            "result");
  // (bob's last activity, asked while he is offline, puts his roster into prosody's cache)
  ASSERT_EQ(ask(*ann, "last", "<iq type='get' id='last' to='" + jid("bob") + "'><query xmlns='jabber:iq:last'/></iq>"),
            "result");
  ann->send("<message type='chat' to='" + jid("bob") + "' id='left-2'><body>x</body></message>");
  ASSERT_TRUE(ann->roundTrip(server.domain()));
  ASSERT_EQ(ask(*ann, "block", "<iq type='set' id='block'><block xmlns='urn:xmpp:blocking'><item jid='" + jid("bob") +
                                   "'/></block></iq>"),
            "result");
  const auto token = server.control("POST", "/control/users/ann/token", "{}");
  ASSERT_EQ(token.status, 200) << token.body;
  const std::string bearer = json::parse(token.body).value("token", "");
  ASSERT_EQ(groupsOf("bob").size(), 1u);

  server.reset();

  // ann's session ended with the reset; she is no account until a test makes her again.
  EXPECT_TRUE(StropheClient::waitFor([&] { return ann->closed(); })) << ann->dump();
  ann.reset();
  EXPECT_FALSE(login("ann")->loggedIn());
  EXPECT_EQ(qortest::readFileBytes(server.runDir() / "messages.jsonl"), "");
  EXPECT_TRUE(groupsOf("bob").empty());
  const auto rest = qortest::httpRequest("GET", server.restBaseUrl() + "chat/recent", "", server.caFile(),
                                         {"Authorization: " + bearer});
  EXPECT_EQ(rest.status, 401) << rest.body;

  // The same names again, without friends: no offline message, an empty roster and blocklist, and
  // the scripted refusal is no more.
  server.addAccount("ann", "pw-ann");
  server.addAccount("bob", "pw-bob");
  auto bob = login("bob");
  ASSERT_TRUE(bob->loggedIn()) << server.logTail();
  EXPECT_EQ(server.port(), port);
  ASSERT_EQ(ask(*bob, "roster", "<iq type='get' id='roster'><query xmlns='jabber:iq:roster'/></iq>"), "result");
  EXPECT_TRUE(bob->find(withId("roster"))->child("query")->elements("item").empty()) << bob->dump();
  EXPECT_EQ(bob->find([](const XmlElement& s) { return s.name() == "message" && s.child("body"); }), nullptr)
      << bob->dump();
  ann = login("ann");
  ASSERT_TRUE(ann->loggedIn()) << server.logTail();
  // Not friends now: bob's last activity is not ann's to see (no roster kept from before).
  EXPECT_EQ(ask(*ann, "last", "<iq type='get' id='last' to='" + jid("bob") + "'><query xmlns='jabber:iq:last'/></iq>"),
            "error")
      << ann->dump();
  ASSERT_EQ(ask(*ann, "list", "<iq type='get' id='list'><blocklist xmlns='urn:xmpp:blocking'/></iq>"), "result");
  EXPECT_TRUE(ann->find(withId("list"))->child("blocklist")->elements("item").empty()) << ann->dump();
  EXPECT_EQ(createGroup(*ann, "latergroup"), "result") << ann->dump();
  // The group service's request log starts over: only the create since the reset.
  const auto requests = json::parse(server.xmppControl("GET", "/group-requests").body, nullptr, false);
  ASSERT_EQ(requests.value("requests", json::array()).size(), 1u) << requests.dump();
}

}  // namespace
