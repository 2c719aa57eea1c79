// Inbound events through the chat facade, each against a baseline in the same run, on one chat
// database (the sender and the receipt's peer stored as contacts):
// - received one-to-one messages: a batch of 200 chat stanzas handed to the stream (the tests'
//   hand-driven transport, connected and authenticated), through the connection manager and the
//   inbound router to ChatManager, until the host's onMessageReceived has been called on the main
//   queue for each (and each delivered receipt handed to the transport), against the receive
//   pipeline alone (the tests' inbound forwarder in ChatManager's place as the stream's message
//   delegate) until each delivered receipt is handed to the transport;
// - a peer's delivered receipt for the newest of 1,001 messages the user sent (acknowledged, one
//   receipt row each): the stanza to the last of the 1,001 onMessageStatusUpdated calls on the
//   main queue (the report of the receipted message and the pass over the 1,000 earlier ones),
//   against the same receipt and status writes made directly through the stores
//   (ReceiptsManager::updateReceiptStatus and MessageManager::updateMessageStatus of each message).
// Both report the process's CPU time (process_cpu_us, every queue) per batch or pass.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_chat_database.h"
#include "bench_fake_stream.h"
#include "bench_process_cpu.h"
#include "bench_row_copy.h"
#include "chat/receipt_passes.h"
#include "database/message_manager.h"
#include "database/receipts_manager.h"
#include "messaging/message_pipeline.h"
#include "platform/path_monitor.h"
#include "quorvane/chat_manager.h"
#include "quorvane/net_status.h"
#include "support/fake_transport.h"
#include "support/inbound_forwarder.h"
#include "support/message_events_recorder.h"
#include "xmpp/qor_xmpp_controller.h"
#include "xmpp/xmpp_connection_manager.h"

using namespace quorvane;

namespace {

constexpr int kBatch = 200;
constexpr int kEarlier = 1000;
const std::string kSender = "bob@chat.example";
const std::string kPeer = "carol@chat.example";
const std::string kSentMarker = "sent-";
constexpr double kReceiptTime = 1.8e15;

// Polls every millisecond: the runs take seconds, and a finer poll would add its own wake-ups to
// the process's CPU time.
void waitFor(const std::function<bool()>& done) {
  qorbench::waitFor(done, std::chrono::milliseconds(1), std::chrono::seconds(120));
}

// The host: counts the received messages and the status reports (the other events as the tests'
// recorder keeps them; none comes here).
class Host : public qortest::MessageEventsRecorder {
 public:
  std::atomic<int> received{0}, statuses{0};
  void onMessageReceived(const ChatMessage&, const std::string&) override { ++received; }
  void onMessageStatusUpdated(const std::string&, const std::string&, MessageStatus) override { ++statuses; }
};

std::string sentId(int i) {
  char text[32];
  std::snprintf(text, sizeof text, "%s%05d", kSentMarker.c_str(), i);
  return text;
}

struct World {
  std::filesystem::path file;
  std::shared_ptr<platform::ManualPathSource> paths;
  qortest::FakeTransport* stream = nullptr;
  XMPPConnectionManager* manager = nullptr;
  std::shared_ptr<XMPPMessageDelegate> facade;
  std::shared_ptr<qortest::InboundForwarder> forwarder;
  std::shared_ptr<Host> host = std::make_shared<Host>();
  std::vector<qorbench::StoredRow> sentRows;  // the 1,001 sent messages and their receipts
  int batch = 0;

  World() {
    file = qorbench::emptyChatDatabase("qor-bench-inbound");
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    qorbench::insertContact(db, kSender, "Bob");
    qorbench::insertContact(db, kPeer, "Carol");
    sqlite3_close(db);
    QorDefaults::setLastMessageTime("0");
    QorDefaults::setIsUserBusyStatusEnabled(false);
    const auto session = qorbench::signInOnFakeStream([&](XMPPConnectionManager& m) {
      ChatManager::setIsConnectionSuspended(true);  // nothing connects on its own
      ChatManager::shared().setMessageEventsDelegate(host);
      facade = m.messageDelegate();
      forwarder = qortest::InboundForwarder::install(m);
      m.setMessageDelegate(facade);
    });
    paths = session.paths;
    stream = session.stream;
    manager = session.manager;
    storeSentMessages();
  }

  // 1,001 acknowledged messages to the peer, each with its receipt row; their rows kept for the
  // reset before each pass.
  void storeSentMessages() {
    auto& messages = QorDatabaseController::shared().messageManager();
    auto& receipts = QorDatabaseController::shared().receiptsManager();
    for (int i = 0; i <= kEarlier; ++i) {
      Message m;
      m.messageID = sentId(i);
      m.chatUserJid = kPeer;
      m.senderJid = QorDefaults::myJid();
      m.isOutgoing = true;
      m.messageTime = 1.7e15 + i * 1000.0;
      m.textContent = "hello";
      m.msgType = "text";
      m.msgStatus = toRaw(MessageStatus::acknowledge);
      if (!messages.saveMessage(m)) std::abort();
      receipts.addReceiptsForTheMessage(sentId(i), {kPeer}, MessageStatus::acknowledge, m.messageTime);
    }
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    sentRows = qorbench::rowsContaining(db, {"Message", "Receipt"}, kSentMarker);
    sqlite3_close(db);
    if (sentRows.size() != 2 * (kEarlier + 1)) std::abort();
  }

  // The sent messages and their receipts as they were stored.
  void resetSentMessages() {
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    sqlite3_busy_timeout(db, 5000);
    qorbench::exec(db, "BEGIN");
    for (const auto& row : sentRows) {
      sqlite3_stmt* stmt = qorbench::prepareInsert(db, row, "INSERT OR REPLACE");
      for (std::size_t c = 0; c < row.values.size(); ++c) sqlite3_bind_value(stmt, static_cast<int>(c + 1), row.values[c]);
      if (sqlite3_step(stmt) != SQLITE_DONE) std::abort();
      sqlite3_finalize(stmt);
    }
    qorbench::exec(db, "COMMIT");
    sqlite3_close(db);
  }

  std::size_t deliveredCount() {
    std::lock_guard lock(stream->mutex);
    std::size_t n = 0;
    for (const auto& s : stream->sent) n += s.find("<delivered") != std::string::npos;
    return n;
  }
  void clearSent() {
    std::lock_guard lock(stream->mutex);
    stream->sent.clear();
  }

  // A new batch of chat stanzas from the sender, enciphered bodies.
  std::vector<std::string> nextBatch() {
    std::vector<std::string> stanzas;
    for (int i = 0; i < kBatch; ++i) {
      const std::string id = "rx" + std::to_string(batch) + "-" + std::to_string(i);
      const std::string json =
          R"({"message":"a message of about the length people write, )" + id + R"(","message_type":"text","nickName":"Bob"})";
      const std::string body = *MessagePipeline::encipher(MessagePipeline::percentEncodeContent(json), id);
      stanzas.push_back("<message xmlns='jabber:client' type='chat' id='" + id + "' from='" + kSender +
                        "/phone' to='me@chat.example/Mobile-test0001'><body>" + body +
                        "</body><timestamp xmlns='urn:xmpp:time' time='" +
                        std::to_string(1800000000000000LL + batch * 1000000LL + i) + "'/></message>");
    }
    ++batch;
    return stanzas;
  }
};

World& world() {
  static World* w = new World();
  return *w;
}

// One batch per iteration, through the facade or (`pipelineOnly`) the forwarder.
void receiveBatches(benchmark::State& state, bool pipelineOnly) {
  auto& w = world();
  w.manager->setMessageDelegate(pipelineOnly ? std::shared_ptr<XMPPMessageDelegate>(w.forwarder) : w.facade);
  qorbench::ProcessCpu cpu;
  for (auto _ : state) {
    state.PauseTiming();
    const auto stanzas = w.nextBatch();
    w.clearSent();
    w.host->received = 0;
    state.ResumeTiming();
    cpu.start();
    for (const auto& s : stanzas) w.stream->deliver(s);
    waitFor([&] { return w.deliveredCount() >= kBatch && (pipelineOnly || w.host->received >= kBatch); });
    cpu.stop();
  }
  w.manager->setMessageDelegate(w.facade);
  cpu.report(state);
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_ReceiveThroughFacade(benchmark::State& state) { receiveBatches(state, false); }
void BM_ReceiveThroughFacade_Baseline_PipelineAlone(benchmark::State& state) { receiveBatches(state, true); }

void BM_DeliveredReceiptPass1000(benchmark::State& state) {
  auto& w = world();
  const std::string receipt = "<message xmlns='jabber:client' type='chat' from='" + kPeer +
                              "/phone' to='me@chat.example'><delivered xmlns='urn:xmpp:receipts' id='" +
                              sentId(kEarlier) + "'/><timestamp xmlns='urn:xmpp:time' time='" +
                              std::to_string(static_cast<long long>(kReceiptTime)) + "'/></message>";
  qorbench::ProcessCpu cpu;
  for (auto _ : state) {
    state.PauseTiming();
    w.resetSentMessages();
    w.host->statuses = 0;
    state.ResumeTiming();
    cpu.start();
    w.stream->deliver(receipt);
    waitFor([&] { return w.host->statuses >= kEarlier + 1 && receiptpasses::passesInFlight() == 0; });
    cpu.stop();
  }
  cpu.report(state);
}

void BM_DeliveredReceiptPass1000_Baseline_StoreWrites(benchmark::State& state) {
  auto& w = world();
  auto& messages = QorDatabaseController::shared().messageManager();
  auto& receipts = QorDatabaseController::shared().receiptsManager();
  qorbench::ProcessCpu cpu;
  for (auto _ : state) {
    state.PauseTiming();
    w.resetSentMessages();
    state.ResumeTiming();
    cpu.start();
    for (int i = kEarlier; i >= 0; --i) {
      receipts.updateReceiptStatus(sentId(i), kPeer, MessageStatus::delivered, kReceiptTime);
      messages.updateMessageStatus(sentId(i), kPeer, MessageStatus::delivered);
    }
    cpu.stop();
  }
  cpu.report(state);
}

}  // namespace

BENCHMARK(BM_ReceiveThroughFacade_Baseline_PipelineAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ReceiveThroughFacade)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_DeliveredReceiptPass1000_Baseline_StoreWrites)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_DeliveredReceiptPass1000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
