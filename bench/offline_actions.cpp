// The offline action queue and the deletions that feed it.
// - Deleting 1,000 messages of a chat for everyone, timed up to the operation's first answer (the
//   stream usable, on a transport that drops what it is given), against the two store calls the
//   device part is made of, markMessagesRecalled + updateRecentAfterDelete, in the same run.
// - Fetching the actions of one kind from 10,000 queued actions of the eleven kinds (about 900
//   of the kind), against a bare SELECT of those rows on the `action` index.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench_chat_database.h"
#include "database/offline_action_manager.h"
#include "core/qor_json.h"
#include "database/message_manager.h"
#include "database/recent_manager.h"
#include "database/stored_rows.h"
#include "model/offline_action_json.h"
#include "quorvane/chat_manager.h"
#include "xmpp/qor_xmpp_controller.h"
#include "xmpp/xmpp_connection_manager.h"
#include "xmpp/xmpp_transport.h"

using namespace quorvane;
namespace fs = std::filesystem;

namespace {

constexpr int kMessages = 1000;
constexpr int kActions = 10000;
const std::string kChat = "bob@chat.example";

// A stream that is always authenticated and drops every stanza.
class DroppingTransport : public XmppTransport {
 public:
  void setListener(XmppTransportListener*) override {}
  bool connect(const XmppTransportSettings&) override { return true; }
  bool authenticate() override { return true; }
  void send(const XmlElement&) override {}
  void disconnect() override {}
  XmppStreamState state() const override { return XmppStreamState::authenticated; }
  bool serverSupportsStartTls() const override { return true; }
};

std::vector<std::string> messageIds() {
  std::vector<std::string> ids;
  for (int i = 0; i < kMessages; ++i) ids.push_back("m" + std::to_string(i));
  return ids;
}

const fs::path& benchFile() {
  static const fs::path file = [] {
    const fs::path path = qorbench::emptyChatDatabase("qor-bench-offline");
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    qorbench::insertContact(db, kChat, "Bob");
    sqlite3_close(db);
    // The chat's messages and its recent chat, written through the stores.
    auto& messages = QorDatabaseController::shared().messageManager();
    const auto ids = messageIds();
    for (int i = 0; i < kMessages; ++i) {
      Message m;
      m.messageID = ids[static_cast<std::size_t>(i)];
      m.chatUserJid = kChat;
      m.senderJid = kChat;
      m.isOutgoing = false;
      m.messageTime = 1.7e15 + i * 1000.0;
      m.textContent = "hello";
      m.msgStatus = 5;
      if (!messages.saveMessage(m)) std::abort();
    }
    QorDatabaseController::shared().recentManager().saveRecent(ids.back(), kChat, 0, false, false);
    // The queue, written through the store (the form its rows really have).
    auto& queue = QorDatabaseController::shared().offlineManager();
    for (int i = 0; i < kActions; ++i) {
      const auto kind = kOfflineActionTypeAllCases[static_cast<std::size_t>(i) % kOfflineActionTypeAllCases.size()];
      // Clears would share one row per chat: give each its own chat.
      queue.queueNewAction(kind, "user" + std::to_string(i) + "@chat.example", ChatType::singleChat, false, true,
                           "m" + std::to_string(i) + ",m" + std::to_string(i + 1));
    }
    // The chat facade's stream: always usable, dropping what it is sent.
    static XMPPConnectionManager manager(std::make_unique<DroppingTransport>(), defaultXmppEnvironment());
    static QorXmppController controller(manager);
    QorXmppController::useForTesting(&controller);
    return path;
  }();
  return file;
}

void BM_DeleteForEveryone1000_UpToFirstAnswer(benchmark::State& state) {
  benchFile();
  const auto ids = messageIds();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point answered;
    ChatManager::deleteMessagesForEveryone(kChat, ids, ChatType::singleChat, false,
                                           [&](bool, std::optional<QorError>, ResultDict) {
                                             answered = std::chrono::steady_clock::now();
                                           });
    state.SetIterationTime(std::chrono::duration<double>(answered - start).count());
  }
}

void BM_DeleteForEveryone1000_Baseline_StoreCalls(benchmark::State& state) {
  benchFile();
  const auto ids = messageIds();
  auto& messages = QorDatabaseController::shared().messageManager();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    messages.markMessagesRecalled(ids);
    messages.updateRecentAfterDelete(kChat);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
}

void BM_GetOfflineActionsOfOneKind(benchmark::State& state) {
  benchFile();
  auto& queue = QorDatabaseController::shared().offlineManager();
  std::size_t n = 0;
  for (auto _ : state) {
    auto actions = queue.getOfflineActions(OfflineActionType::deleteMessage);
    n = actions.size();
    benchmark::DoNotOptimize(actions);
  }
  state.counters["actions"] = static_cast<double>(n);
}

void BM_GetOfflineActionsOfOneKind_Baseline_IndexedSelect(benchmark::State& state) {
  sqlite3* db = nullptr;
  sqlite3_open(benchFile().c_str(), &db);
  sqlite3_stmt* stmt;
  sqlite3_prepare_v2(db,
                     "SELECT actionId, jid, actionModel, action FROM OfflineAction WHERE action = ?1 ORDER BY rowid",
                     -1, &stmt, nullptr);
  for (auto _ : state) {
    sqlite3_bind_text(stmt, 1, "delete_message", -1, SQLITE_STATIC);
    std::size_t bytes = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      for (int c = 0; c < 4; ++c) bytes += static_cast<std::size_t>(sqlite3_column_bytes(stmt, c));
      benchmark::DoNotOptimize(sqlite3_column_text(stmt, 0));
      benchmark::DoNotOptimize(sqlite3_column_blob(stmt, 2));
    }
    sqlite3_reset(stmt);
    benchmark::DoNotOptimize(bytes);
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}

}  // namespace

BENCHMARK(BM_DeleteForEveryone1000_UpToFirstAnswer)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeleteForEveryone1000_Baseline_StoreCalls)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetOfflineActionsOfOneKind)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GetOfflineActionsOfOneKind_Baseline_IndexedSelect)->Unit(benchmark::kMicrosecond);
