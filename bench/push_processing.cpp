// A chat push of 50 waiting messages against a baseline measured in the same run, on loopback
// against the local back end's Node double:
// - the notification extension's entry (NotificationMessageSupport) from the call to its handler:
//   the delivered-status request, 50 messages stored through the push processing, the batch's local
//   notifications, the handler's content;
// - the same delivered-status request followed by 50 direct ChatManager::processAndSaveDataFromPush
//   calls on the same store.
// Each iteration stores 50 new messages (new ids), seeded into the double outside the timing.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "account/push_message_reader.h"
#include "account/qor_network_controller.h"
#include "bench_backend.h"
#include "chat/qor_core_controller.h"
#include "messaging/message_pipeline.h"
#include "quorvane/chat_manager.h"
#include "quorvane/host.h"
#include "quorvane/notification_extension.h"

namespace {
using namespace quorvane;
using Json = nlohmann::json;

constexpr char kUser[] = "bench-push";
constexpr char kSender[] = "bench-push-sender";
constexpr int kMessages = 50;

struct Setup {
  qorbench::BenchBackend backend;
  std::string sender;
  std::int64_t clock = 0;
  long batch = 0;

  Setup() {
    backend.signIn(kUser);
    QorDefaults::setIsLoggedIn(true);
    QorDefaults::setIV(backend.server.messageIV());
    QorDefaults::setProfileIV(backend.server.profileIV());
    backend.control("/control/users", {{"username", kSender}});
    sender = std::string(kSender) + "@" + backend.server.domain();
    QorHost::setLocalNotificationPresenter([](const QorLocalNotification&) {});
    ChatManager::sharedWithNoConnection();
    QorCoreController::shared();
    clock = std::chrono::duration_cast<std::chrono::microseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  }

  // 50 new messages waiting for the user; answers the last one's id.
  std::string seed() {
    QorDefaults::setLastMessageTime(std::to_string(clock));
    Json rows = Json::array();
    std::string id;
    ++batch;
    for (int i = 0; i < kMessages; ++i) {
      id = "bp" + std::to_string(batch) + "-" + std::to_string(i);
      const std::string json = R"({"message":"hello )" + std::to_string(i) + R"(","message_type":"text"})";
      rows.push_back({{"id", id},
                      {"from", sender},
                      {"to", std::string(kUser) + "@" + backend.server.domain()},
                      {"timestamp", ++clock},
                      {"body", *MessagePipeline::encipher(MessagePipeline::percentEncodeContent(json), id)}});
    }
    backend.control("/control/messages", {{"rows", rows}});
    return id;
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

void BM_ChatPush50_ExtensionEntry(benchmark::State& state) {
  auto& s = setup();
  for (auto _ : state) {
    state.PauseTiming();
    const std::string last = s.seed();
    QorLocalNotification content;
    content.userInfoJson = Json{{"type", "chat"}, {"message_id", last}, {"from_user", s.sender}}.dump();
    state.ResumeTiming();
    qorbench::Completion done;
    NotificationMessageSupport::shared().didReceiveNotificationRequest(
        content, [&](std::optional<QorLocalNotification> got) { done.finish(got && got->body == "hello 49"); });
    if (!done.wait()) state.SkipWithError("the handler did not get the last message");
  }
}

void BM_ChatPush50_Baseline_RestThenDirectStores(benchmark::State& state) {
  auto& s = setup();
  for (auto _ : state) {
    state.PauseTiming();
    const std::string last = s.seed();
    AnyDict userInfo;
    userInfo["message_id"] = last;
    userInfo["from_user"] = s.sender;
    state.ResumeTiming();
    qorbench::Completion done;
    account::QorNetworkController::shared().sendMessageReceivedStatusApiService(userInfo, [&](ResultDict answer) {
      const auto* list = answer.get<std::vector<account::FetchedMessage>>("messageContent");
      int stored = 0;
      if (list) {
        for (const auto& r : *list) {
          ChatManager::shared().processAndSaveDataFromPush(
              r.messageId, r.messageFromJid, r.messageToJid, r.messageContent, std::to_string(static_cast<std::int64_t>(r.messageTime)), "",
              false, std::nullopt, [&](const std::string&, const std::optional<ChatMessage>&, bool) { ++stored; });
        }
      }
      done.finish(stored == kMessages);
    });
    if (!done.wait()) state.SkipWithError("the direct stores did not store 50 messages");
  }
}

}  // namespace

BENCHMARK(BM_ChatPush50_Baseline_RestThenDirectStores)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_ChatPush50_ExtensionEntry)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
