// The recent-chat list's unit-test world: the chat facade's world (ChatTest: a stream driven by
// hand, the network monitor on a manual path, the host-pumped main queue, a chat database under a
// temporary device root) with stored conversations and a fake "chat/recent" endpoint.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "history/chat_history_queue.h"
#include "history/recent_chat_list_state.h"
#include "model/json_any.h"
#include "model/json_fields.h"
#include "quorvane/net_status.h"
#include "quorvane/qor_helpers.h"
#include "quorvane/recent_chat_list_builder.h"
#include "unit/chat/chat_fixture.h"

namespace qortest {

struct Answer {
  bool success = false;
  std::optional<quorvane::QorError> error;
  quorvane::ResultDict dict;

  std::string message() const { return dict.message().value_or("<none>"); }
  std::vector<std::string> jids() const {
    std::vector<std::string> out;
    if (const auto* page = dict.data<std::vector<quorvane::RecentChat>>()) {
      for (const auto& chat : *page) out.push_back(chat.jid);
    }
    return out;
  }
};

// One stored conversation.
struct ChatSpec {
  std::string user;  // user part of the JID
  double time = 0;
  double pinnedTime = 0;
  bool archived = false;
  std::string nick = "";
};

class RecentHistoryTest : public ChatTest {
 protected:
  void SetUp() override {
    // The message-history fixture of this executable installs its own path source: take the
    // monitor back to the chat world's.
    quorvane::NetStatus::shared().setPathSource(chatWorld().paths);
    quorvane::NetStatus::shared().startMonitoring();
    ChatTest::SetUp();
    quorvane::QorDefaults::setChatHistoryEnabled(true);
  }
  void TearDown() override {
    quorvane::chatHistoryQueue().sync([] {});
    settle();
    ChatTest::TearDown();
  }

  static std::string jidOf(const std::string& user) { return user + "@" + kDomain; }

  void storeChat(const ChatSpec& spec) {
    const std::string jid = jidOf(spec.user);
    storeContact(jid, spec.nick.empty() ? spec.user : spec.nick, spec.nick.empty() ? spec.user : spec.nick);
    quorvane::Message m;
    m.messageID = "m-" + spec.user;
    m.chatUserJid = jid;
    m.senderJid = jid;
    m.isOutgoing = false;
    m.textContent = "hello";
    m.messageTime = spec.time;
    store(m);
    quorvane::Recent r;
    r.jid = jid;
    r.contact = jid;
    r.lastMessage = m.messageID;
    r.time = spec.time;
    r.isPinned = spec.pinnedTime > 0;
    r.pinnedTime = spec.pinnedTime;
    r.isArchive = spec.archived;
    store(r);
  }

  // The fake endpoint: records each request and answers it on the main queue with `answers`
  // (the next one; an empty chat list with totalPages 1 when none is left).
  struct FakeRecentEndpoint {
    std::mutex mutex;
    std::vector<std::pair<std::int64_t, std::int64_t>> requests;
    std::vector<std::string> answers;  // answer objects as JSON text
    std::vector<std::pair<std::int64_t, std::int64_t>> requestsCopy() {
      std::lock_guard lock(mutex);
      return requests;
    }
  };
  void useFakeEndpoint(quorvane::RecentChatListBuilder& builder) {
    auto state = quorvane::RecentChatListState::of(builder);
    std::lock_guard lock(state->mutex);
    state->fetchPage = [this](std::int64_t page, std::int64_t size, quorvane::QorCompletion completion) {
      std::string text = R"({"status":200,"message":"ok","data":{"chatList":[],"totalPages":1,"totalRecords":0}})";
      {
        std::lock_guard lock(endpoint.mutex);
        endpoint.requests.emplace_back(page, size);
        if (!endpoint.answers.empty()) {
          text = endpoint.answers.front();
          endpoint.answers.erase(endpoint.answers.begin());
        }
      }
      quorvane::executeOnMainThread([completion, text] { completion(true, std::nullopt, answerDict(text)); });
    };
  }
  static quorvane::ResultDict answerDict(const std::string& json) {
    quorvane::ResultDict out;
    const auto any = quorvane::model::jsonToAny(quorvane::model::parseJson(json));
    for (const auto& [k, v] : std::any_cast<const quorvane::AnyDict&>(any)) out.set(k, v);
    return out;
  }

  // Calls an operation and waits for its one answer (local pages come at once, server-fed ones on
  // the main queue).
  template <class Op>
  Answer call(Op&& op) {
    std::optional<Answer> got;
    int calls = 0;
    op([&](bool ok, std::optional<quorvane::QorError> e, quorvane::ResultDict d) {
      ++calls;
      got = Answer{ok, std::move(e), std::move(d)};
    });
    EXPECT_TRUE(waitUntil([&] { return got.has_value(); })) << "no answer";
    quorvane::chatHistoryQueue().sync([] {});
    settle();
    EXPECT_EQ(calls, 1);
    return got.value_or(Answer{});
  }
  Answer next(quorvane::RecentChatListBuilder& b) {
    return call([&](quorvane::QorCompletion c) { b.nextSetOfData(std::move(c)); });
  }
  Answer load(quorvane::RecentChatListBuilder& b) {
    return call([&](quorvane::QorCompletion c) { b.loadRecentChatList(std::move(c)); });
  }
  Answer reload(quorvane::RecentChatListBuilder& b) {
    return call([&](quorvane::QorCompletion c) { b.reloadRecentChats(std::move(c)); });
  }

  FakeRecentEndpoint endpoint;
};

}  // namespace qortest
