// The chat history tests' world: a chat database under a temporary device root (ChatDbTest), the
// host-pumped main queue, the shared network monitor on a ManualPathSource (up), chat history
// off, and the "chat/history" request answered by the test (a recorded request and a fixture
// answer built from JSON text, delivered on the main queue like the REST client's).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/net_status_queue.h"
#include "database/database_configuration.h"
#include "history/chat_history_queue.h"
#include "history/chat_history_request.h"
#include "model/json_any.h"
#include "platform/dispatch.h"
#include "platform/path_monitor.h"
#include "quorvane/chat_message.h"
#include "quorvane/net_status.h"
#include "quorvane/qor_defaults.h"
#include "quorvane/qor_helpers.h"
#include "support/chat_db_fixture.h"

namespace qortest {

// A completion's calls, in order.
struct Answers {
  struct Answer {
    bool ok = false;
    std::optional<quorvane::QorError> error;
    quorvane::ResultDict dict;
    std::vector<std::string> ids() const {
      std::vector<std::string> out;
      if (auto* page = dict.data<std::vector<quorvane::ChatMessage>>())
        for (const auto& m : *page) out.push_back(m.messageId);
      return out;
    }
    std::string message() const { return dict.message().value_or(""); }
  };
  std::shared_ptr<std::vector<Answer>> list = std::make_shared<std::vector<Answer>>();
  quorvane::QorCompletion completion() const {
    return [l = list](bool ok, std::optional<quorvane::QorError> e, quorvane::ResultDict d) {
      l->push_back({ok, std::move(e), std::move(d)});
    };
  }
  std::size_t size() const { return list->size(); }
  const Answer& back() const { return list->back(); }
};

// One "chat/history" request as the library sent it.
struct HistoryRequest {
  std::string chatType, participant, messageId;
  int size = 0;
};

class HistoryTest : public ChatDbTest {
 protected:
  static std::shared_ptr<quorvane::platform::ManualPathSource>& paths() {
    static std::shared_ptr<quorvane::platform::ManualPathSource> p;
    return p;
  }
  static void SetUpTestSuite() {
    using namespace quorvane;
    platform::MainLoop::setMode(platform::MainLoopMode::HostPumped);
    if (!paths()) paths() = std::make_shared<platform::ManualPathSource>(platform::satisfiedPath());
  }
  void SetUp() override {
    ChatDbTest::SetUp();
    // Other fixtures of this executable install their own path source: take the monitor back.
    quorvane::NetStatus::shared().setPathSource(paths());
    quorvane::NetStatus::shared().startMonitoring();
    setNetwork(true);
    quorvane::QorDefaults::setChatHistoryEnabled(false);
    requests = std::make_shared<std::vector<HistoryRequest>>();
    answerWith(R"({"status":200,"message":"ok","data":{"chatList":[],"totalCount":0}})");
  }
  void TearDown() override {
    drain();
    quorvane::history::setChatHistoryRequestForTesting({});
    quorvane::chatHistoryQueue().sync([] { quorvane::database::closeThreadConnections(); });
    ChatDbTest::TearDown();
  }

 public:
  void setNetwork(bool up) {
    using namespace quorvane::platform;
    paths()->deliver(up ? satisfiedPath() : unsatisfiedPath());
    DispatchQueue::serial(quorvane::kNetworkMonitorQueue).sync([] {});
    MainLoop::runUntilIdle();
  }
  // The next requests are answered (success) with this JSON answer, one main-queue turn later.
  void answerWith(const std::string& json, bool success = true) {
    auto reqs = requests;
    const auto answer = quorvane::model::resultFromJson(quorvane::model::Json::parse(json));
    quorvane::history::setChatHistoryRequestForTesting(
        [reqs, answer, success](const std::string& type, const std::string& participant, int size,
                                const std::string& messageId, quorvane::QorCompletion completion) {
          reqs->push_back({type, participant, messageId, size});
          quorvane::executeOnMainThread([=] {
            completion(success,
                       success ? std::nullopt
                               : std::optional<quorvane::QorError>(quorvane::QorError::data_not_available("Boom", 1000)),
                       success ? answer : quorvane::ResultDict());
          });
        });
  }
  // Runs the main queue and the history queue until both are idle.
  void drain() {
    for (int i = 0; i < 4; ++i) {
      quorvane::platform::MainLoop::runUntilIdle();
      quorvane::chatHistoryQueue().sync([] {});
    }
    quorvane::platform::MainLoop::runUntilIdle();
  }

  // A message of the chat at the given time; the sender is the chat (received).
  void storeAt(const std::string& chatJid, const std::string& id, double time, bool deleted = false) {
    quorvane::Message m;
    m.messageID = id;
    m.chatUserJid = chatJid;
    m.senderJid = chatJid;
    m.isOutgoing = false;
    m.textContent = id;
    m.msgStatus = 5;
    m.messageTime = time;
    m.isDeleted = deleted;
    store(m);
  }

  std::shared_ptr<std::vector<HistoryRequest>> requests;
};

// "m000" ... : the ids of a range of numbered messages.
inline std::string numbered(int i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "m%03d", i);
  return buf;
}
inline std::vector<std::string> numberedRange(int from, int to) {
  std::vector<std::string> out;
  for (int i = from; i <= to; ++i) out.push_back(numbered(i));
  return out;
}

}  // namespace qortest
