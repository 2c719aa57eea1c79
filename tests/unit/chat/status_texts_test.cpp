// Typing states (which path a chat type and a JID take on the stream) and the saved
// profile-status texts (the current mark, the own profile sent, the store's answers).
#include "chat_ops_fixture.h"
#include "contacts/user_status_manager.h"
#include "quorvane/qor_defaults.h"

namespace {
using namespace quorvane;
using qortest::ChatOpsTest;
using qortest::kBob;
using qortest::kGroup;

class TypingTest : public ChatOpsTest {};

TEST_F(TypingTest, TheChatTypeAndTheJidChooseThePath) {
  struct Case {
    bool composing;
    std::string to;
    ChatType chatType;
    std::vector<std::string> sent;
  };
  const std::string oneToOne = "http://jabber.org/protocol/chatstates";
  const std::vector<Case> cases = {
      {true, kBob, ChatType::singleChat, {"message to=" + kBob + " composing " + oneToOne}},
      {false, kBob, ChatType::singleChat, {"message to=" + kBob + " gone " + oneToOne}},
      {true, kGroup, ChatType::groupChat, {"GROUP composing"}},
      {false, kGroup, ChatType::groupChat, {"GROUP gone"}},
      {true, kGroup, ChatType::broadcast, {"GROUP composing"}},
      // a one-to-one chat type tries the one-to-one path first, also for a group JID
      {true, kGroup, ChatType::singleChat, {"message to=" + kGroup + " composing " + oneToOne}},
      {true, kBob, ChatType::groupChat, {}},
      {true, kBob, ChatType::broadcast, {}},
      {true, "", ChatType::singleChat, {}},
      {true, "", ChatType::groupChat, {}},
      {true, "team@mix.other.example", ChatType::groupChat, {}},
      {true, "bob@other.example", ChatType::singleChat, {}},
  };
  goOnline();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.to + " " + toRaw(c.chatType) + (c.composing ? " compose" : " gone"));
    if (c.composing) {
      ChatManager::sendTypingStatus(c.to, c.chatType);
    } else {
      ChatManager::sendTypingGoneStatus(c.to, c.chatType);
    }
    pump();
    std::vector<std::string> got;
    for (const auto& s : sent()) {
      const auto e = XmlElement::parse(s);
      if (e->name() == "iq") {
        // the group stanza: its state child inside, wherever the builder puts it
        got.push_back(std::string("GROUP ") + (s.find("composing") != std::string::npos ? "composing"
                                               : s.find("gone") != std::string::npos    ? "gone"
                                                                                         : "?") +
                      (e->attributeValue("to") == c.to || s.find(c.to) != std::string::npos ? "" : " wrong-to"));
      } else {
        got.push_back(describe(s));
      }
    }
    EXPECT_EQ(got, c.sent);
  }
}

TEST_F(TypingTest, NothingGoesOutWhileTheStreamIsNotReady) {
  signIn();
  ChatManager::sendTypingStatus(kBob, ChatType::singleChat);
  ChatManager::sendTypingGoneStatus(kGroup, ChatType::groupChat);
  pump();
  EXPECT_TRUE(sent().empty());
}

class StatusTextsTest : public ChatOpsTest {
 protected:
  // Each text as "<text>" or "<text>*" when current, in store order.
  std::vector<std::string> texts() {
    std::vector<std::string> out;
    for (const auto& s : ChatManager::getAllStatus()) out.push_back(s.status.value_or("?") + (s.isCurrentStatus ? "*" : ""));
    return out;
  }
  std::string idOf(const std::string& text) {
    for (const auto& s : ChatManager::getAllStatus())
      if (s.status == text) return s.id.value_or("");
    return "";
  }
  // The vCard updates sent since the last call, as the status text each carries.
  std::vector<std::string> profilesSent() {
    std::vector<std::string> out;
    for (const auto& s : sent()) {
      const auto e = XmlElement::parse(s);
      if (e->name() != "iq" || s.find("vcard-temp") == std::string::npos) continue;
      const auto open = s.find("<status>");
      out.push_back(open == std::string::npos ? "" : s.substr(open + 8, s.find("</status>") - open - 8));
    }
    return out;
  }
};

TEST_F(StatusTextsTest, SavingTakesTheMarkOffTheCurrentTextAndACurrentOneIsPublished) {
  goOnline();
  ChatManager::saveProfileStatus("Available", true);
  pump();
  EXPECT_EQ(profilesSent(), std::vector<std::string>{"Available"});
  ChatManager::saveProfileStatus("At work", true);
  pump();
  EXPECT_EQ(texts(), (std::vector<std::string>{"Available", "At work*"}));
  EXPECT_EQ(profilesSent(), std::vector<std::string>{"At work"});
  // a text saved as not current also leaves none current, and publishes nothing
  ChatManager::saveProfileStatus("Busy", false);
  pump();
  EXPECT_EQ(texts(), (std::vector<std::string>{"Available", "At work", "Busy"}));
  EXPECT_TRUE(profilesSent().empty());
  // not validated: the same text twice, or an empty one, makes a row each
  ChatManager::saveProfileStatus("Busy", false);
  ChatManager::saveProfileStatus("", false);
  EXPECT_EQ(texts(), (std::vector<std::string>{"Available", "At work", "Busy", "Busy", ""}));
}

TEST_F(StatusTextsTest, UpdatingPublishesOnlyATrueMarkAndMayLeaveTwoCurrent) {
  goOnline();
  ChatManager::saveProfileStatus("One", true);
  ChatManager::saveProfileStatus("Two", false);
  ChatManager::updateStatus(idOf("One"), "One", true);
  pump();
  sent();
  const auto absent = ChatManager::updateStatus(idOf("Two"), "Two again", std::nullopt);
  pump();
  EXPECT_EQ(absent, (StatusUpdateResult{true, "Update Success"}));
  EXPECT_TRUE(profilesSent().empty());
  EXPECT_EQ(texts(), (std::vector<std::string>{"One*", "Two again"}));
  ChatManager::updateStatus(idOf("Two again"), "Two", true);
  pump();
  EXPECT_EQ(profilesSent(), std::vector<std::string>{"Two"});
  EXPECT_EQ(texts(), (std::vector<std::string>{"One*", "Two*"}));
  const auto two = ChatManager::getStatusById(idOf("Two"));
  ASSERT_TRUE(two.has_value());
  EXPECT_EQ(two->status, "Two");
  EXPECT_TRUE(two->isCurrentStatus);
  EXPECT_FALSE(ChatManager::getStatusById("ffffffffffffffffffffffff").has_value());
}

TEST_F(StatusTextsTest, TheStoreAnswersReachTheHostWithTheirLabels) {
  ChatManager::saveProfileStatus("Kept", false);
  const std::string id = idOf("Kept");
  const std::string unknown = "0123456789abcdef01234567";
  struct UpdateCase {
    std::string id, text;
    StatusUpdateResult result;
  };
  for (const auto& c : std::vector<UpdateCase>{
           {"", "", {false, "statusId is empty"}},  // the id before the text
           {id, "", {false, "statusText is empty"}},
           {unknown, "x", {false, "Status not found to given " + unknown}},
           {id, "Changed", {true, "Update Success"}},
       }) {
    SCOPED_TRACE(c.id + "/" + c.text);
    const StatusUpdateResult r = ChatManager::updateStatus(c.id, c.text, false);
    EXPECT_EQ(r.status, c.result.status);
    EXPECT_EQ(r.statusMessage, c.result.statusMessage);
  }
  struct DeleteCase {
    std::string id;
    StatusDeleteResult result;
  };
  for (const auto& c : std::vector<DeleteCase>{
           {"", {false, "Status Id is empty"}},
           {unknown, {false, "Status not found to given " + unknown}},
           {id, {true, "Delete Success"}},
           {id, {false, "Status not found to given " + id}},
       }) {
    SCOPED_TRACE(c.id);
    const StatusDeleteResult r = ChatManager::deleteStatus(c.id);
    EXPECT_EQ(r.status, c.result.status);
    EXPECT_EQ(r.statusMessge, c.result.statusMessge);
  }
  EXPECT_TRUE(ChatManager::getAllStatus().empty());
}

}  // namespace
