// The messaging engine's unit-test world: the chat facade's (ChatTest: ChatManager::shared() on a
// hand-driven stream, a chat database under a temporary device root) with a signed-in account, a
// base URL, the peers bob (one-to-one), team (a group with members) and news (a broadcast), and a
// recorder of send listeners.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "database/qor_database_controller.h"
#include "quorvane/qor_defaults.h"
#include "quorvane/qor_messenger.h"
#include "unit/chat/chat_fixture.h"

namespace qortest {

inline const std::string kBob = "bob@chat.example";
inline const std::string kCarol = "carol@chat.example";
inline const std::string kDave = "dave@chat.example";
inline const std::string kTeam = "team@mix.chat.example";
inline const std::string kNews = "news@chat.example";

// What one send call answered, and how.
struct SendAnswer {
  int calls = 0;
  bool success = false;
  std::optional<quorvane::QorError> error;
  std::optional<quorvane::ChatMessage> message;
  std::thread::id thread;

  quorvane::SendMessageListener listener() {
    return [this](bool ok, std::optional<quorvane::QorError> e, std::optional<quorvane::ChatMessage> m) {
      ++calls;
      success = ok;
      error = std::move(e);
      message = std::move(m);
      thread = std::this_thread::get_id();
    };
  }
};

class MessagingTest : public ChatTest {
 protected:
  void SetUp() override {
    ChatTest::SetUp();
    signIn();
    quorvane::QorDefaults::setBaseURL("https://api.chat.example/");
    // The user's own contact row, as the profile sync stores it: the message store shows a group
    // message only with its sender's contact.
    storeContact(kMe, kMyName, kMyName);
    storeContact(kBob, "Bob", "Bobby");
    storeContact(kTeam, "Team", "", "live", "groupchat");
    storeContact(kNews, "News", "", "live", "broadcast");
    storeMember(kTeam, kBob, "m1");
    storeMember(kTeam, kMe, "m2");
    storeMember(kTeam, kCarol, "m3");
    std::lock_guard lock(world->stream->mutex);
    world->stream->sent.clear();
  }

  void storeMember(const std::string& group, const std::string& member, const std::string& key) {
    quorvane::GroupMember m;
    m.groupMemberId = key;
    m.groupJid = group;
    m.memberJid = member;
    store(m);
  }
  void connectAndLogin() {
    setNetwork(true);
    serverAcceptsLogin();
    ASSERT_TRUE(world->manager->isConnectedAndAuthenticated());
  }
  // The chat messages the stream carried (receipts, presence and IQs left out).
  std::vector<std::string> sentMessages() {
    std::vector<std::string> out;
    for (auto& s : world->stream->sentCopy())
      if (s.rfind("<message", 0) == 0 && s.find("<body>") != std::string::npos) out.push_back(s);
    return out;
  }
  std::optional<quorvane::Message> storedRow(const std::string& id) { return db->object<quorvane::Message>(id); }
  std::size_t messageRows() { return db->objects<quorvane::Message>().size(); }
};

}  // namespace qortest
