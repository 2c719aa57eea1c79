// The other chat-side pushes in the second process, each as the back end's outbox queues it for
// bob's device while his app is away: alice recalls a message the extension stored, makes a group
// with bob, and is blocked by an administrator. The extension shows each and leaves the shared
// database as the app then reads it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

#include "contacts/roster_manager.h"
#include "database/qor_database_controller.h"
#include "extension_process_fixture.h"
#include "quorvane/chat_manager.h"
#include "support/peer_stanzas.h"

namespace {

using namespace quorvane;
using Json = nlohmann::json;

class ExtensionOtherPushes : public qortest::ExtensionProcessFixture {};

TEST_F(ExtensionOtherPushes, RecallGroupEventAndAdminBlockFromTheOutbox) {
  const auto alice = makeUser("alice3", "Alice", {"bob3"});
  const auto bob = makeUser("bob3", "Bob", {"alice3"});
  registerPushToken(bob, "push-bob3");
  appSignedIn(bob);
  auto a = peer(alice);

  // A text, stored by the extension; then alice recalls it.
  a->send(qortest::peerChatMessage(jid(bob.name), "gone-1", "oops"));
  auto pushes = takePushes("push-bob3", 1);
  ASSERT_EQ(pushes.size(), 1u);
  const auto stored = runExtension(pushes[0].payload);
  ASSERT_TRUE(stored.has("body oops")) << stored.output;
  ASSERT_TRUE(ChatManager::getMessageOfId("gone-1"));
  a->send("<message type='chat' to='" + jid(bob.name) + "' id='recall-1'><recall xmlns='urn:xmpp:receipts' id='gone-1'/></message>");
  pushes = takePushes("push-bob3", 1);
  ASSERT_EQ(pushes.size(), 1u);
  EXPECT_EQ(pushes[0].kind, "recall");
  const auto recalled = runExtension(pushes[0].payload);
  EXPECT_EQ(recalled.status, 0) << recalled.output;
  EXPECT_TRUE(recalled.has("title Alice")) << recalled.output;
  EXPECT_TRUE(recalled.has("body This message was deleted")) << recalled.output;
  EXPECT_TRUE(recalled.has("thread " + jid(alice.name))) << recalled.output;
  const auto message = ChatManager::getMessageOfId("gone-1");
  ASSERT_TRUE(message);
  EXPECT_TRUE(message->isMessageRecalled);

  // Alice makes a group with bob: the event addressed to him.
  a->send("<iq type='set' id='team3_getCreateGroup' to='mix." + server().domain() +
          "'><query xmlns='jabber:iq:mixgroupchat' status='create_group' group_id='team3'><profile><vCard "
          "xmlns='vcard-temp'><nickName>Team</nickName><image/></vCard></profile><participants><participant>" +
          jid(bob.name) + "</participant></participants></query></iq>");
  ASSERT_TRUE(a->await([](const XmlElement& s) { return s.attributeValue("id") == "team3_getCreateGroup"; }))
      << a->dump();
  pushes = takePushes("push-bob3", 1);
  std::string added;
  for (const auto& p : pushes) {
    const Json payload = Json::parse(p.payload);
    if (p.kind == "groupevent" && payload.value("message_content", "") == "Alice added you") added = p.payload;
  }
  ASSERT_FALSE(added.empty()) << "pushes: " << pushes.size();
  const auto event = runExtension(added);
  EXPECT_EQ(event.status, 0) << event.output;
  EXPECT_TRUE(event.has("title Team")) << event.output;
  EXPECT_TRUE(event.has("body Alice added you")) << event.output;
  EXPECT_TRUE(event.has("thread team3@mix." + server().domain())) << event.output;

  // An administrator blocks alice: bob's device hears it as her friend.
  control("/control/users", {{"username", alice.name}, {"adminBlocked", true}});
  pushes = takePushes("push-bob3", 1);
  std::string block;
  for (const auto& p : pushes)
    if (p.kind == "adminblock") block = p.payload;
  ASSERT_FALSE(block.empty());
  const auto blocked = runExtension(block);
  EXPECT_EQ(blocked.status, 0) << blocked.output;
  EXPECT_TRUE(blocked.has("title Block Status")) << blocked.output;
  EXPECT_TRUE(blocked.has("body User: Alice blocked")) << blocked.output;
  const auto contact = QorDatabaseController::shared().rosterManager().getContactRow(jid(alice.name));
  ASSERT_TRUE(contact);
  EXPECT_TRUE(contact->isBlockedByAdmin) << "the app reads the block the extension stored";
}

}  // namespace
