// The receive path of one-to-one chat messages: the stanza handed to the stream (the tests' hand-
// driven transport, connected and authenticated), through the connection manager and the inbound
// router to the receive pipeline (the tests' inbound forwarder, as the chat facade forwards),
// until the message's row is stored and its delivered receipt handed to the transport. A batch of
// 500 messages from one contact per iteration, and 100,000 in one iteration, on the 1M-message
// database of bench_message_database.h.
// Baseline, in the same run: the AES decipher of the same bodies plus raw inserts of the rows the
// path stored for one message (read back once, ids renamed), one transaction per message; and the
// same inserts batched as the path batches them, with the receipts' stanza texts. All
// report the process's CPU time per message (process_cpu_us_per_msg: every thread, the waiting
// benchmark thread included); the 100,000-message run also the rates of its first and its last
// 10,000 delivered receipts (first_10k_msgs_per_s, last_10k_msgs_per_s).
#include <benchmark/benchmark.h>
#include <sqlite3.h>


#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench_chat_database.h"
#include "bench_message_database.h"
#include "bench_process_cpu.h"
#include "bench_fake_stream.h"
#include "bench_row_copy.h"
#include "database/message_manager.h"
#include "database/qor_database_controller.h"
#include "database/receipts_manager.h"
#include "database/stored_rows.h"
#include "messaging/message_pipeline.h"
#include "platform/dispatch.h"
#include "platform/path_monitor.h"
#include "quorvane/net_status.h"
#include "quorvane/qor_messenger.h"
#include "support/fake_transport.h"
#include "support/inbound_forwarder.h"
#include "xmpp/qor_xmpp_controller.h"
#include "xmpp/xml_element.h"
#include "xmpp/xmpp_connection_manager.h"

using namespace quorvane;

namespace {

constexpr int kBatch = 500;
const std::string kSender = "user1@chat.example";

using World = qorbench::FakeStreamSession;

World& world() {
  static World* w = [] {
    qorbench::messageDatabase("qor-bench-receive");
    QorDefaults::setLastMessageTime("0");
    auto* world = new World(qorbench::signInOnFakeStream(
        [](XMPPConnectionManager& manager) { qortest::InboundForwarder::install(manager); }));
    return world;
  }();
  return *w;
}

std::string bodyOf(const std::string& id) {
  const std::string json =
      R"({"message":"a message of about the length people write, )" + id + R"(","message_type":"text","nickName":"One"})";
  return *MessagePipeline::encipher(MessagePipeline::percentEncodeContent(json), id);
}

std::string stanzaOf(const std::string& id, const std::string& body, long long time) {
  return "<message xmlns='jabber:client' type='chat' id='" + id + "' from='" + kSender +
         "/Mobile-1' to='me@chat.example/Mobile-test0001'><body>" + body +
         "</body><timestamp xmlns='urn:xmpp:time' time='" + std::to_string(time) + "'/></message>";
}

// Delivered receipts the stream has sent since it was last cleared. Each call looks only at the
// stanzas sent since the call before, so waiting on it costs the measured process little.
class DeliveredCounter {
 public:
  explicit DeliveredCounter(qortest::FakeTransport& stream) : stream_(stream) {}
  std::size_t operator()() {
    std::lock_guard lock(stream_.mutex);
    for (; scanned_ < stream_.sent.size(); ++scanned_)
      delivered_ += stream_.sent[scanned_].find("<delivered") != std::string::npos;
    return delivered_;
  }

 private:
  qortest::FakeTransport& stream_;
  std::size_t scanned_ = 0;
  std::size_t delivered_ = 0;
};

long long nextTime = 1800000000000000;

// CPU time of the whole process (every queue the path runs on), in seconds.
double processCpu() { return qorbench::processCpuMicroseconds() * 1e-6; }

using Clock = std::chrono::steady_clock;
constexpr int kRateWindow = 10000;

void BM_ReceiveOneToOne(benchmark::State& state) {
  auto& w = world();
  const auto count = static_cast<int>(state.range(0));
  static int batch = 0;
  double processSeconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<std::string> stanzas;
    stanzas.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
      const std::string id = "rx" + std::to_string(batch) + "-" + std::to_string(i);
      stanzas.push_back(stanzaOf(id, bodyOf(id), nextTime += 1000));
    }
    ++batch;
    {
      std::lock_guard lock(w.stream->mutex);
      w.stream->sent.clear();
    }
    state.ResumeTiming();
    const double cpu = processCpu();
    const auto start = Clock::now();
    for (const auto& s : stanzas) w.stream->deliver(s);
    DeliveredCounter delivered(*w.stream);
    // The large run also times its first and its last 10,000 receipts: a rate that falls as the
    // store and the chat's unread run grow shows there.
    std::optional<Clock::time_point> firstWindowEnd;
    std::optional<Clock::time_point> lastWindowStart;
    const bool timeWindows = count >= 2 * kRateWindow;
    // A minute, or 10 ms a message for the large run (at a few thousand a second it takes longer
    // than a minute).
    qorbench::waitFor(
        [&] {
          const auto n = static_cast<int>(delivered());
          if (timeWindows && !firstWindowEnd && n >= kRateWindow) firstWindowEnd = Clock::now();
          if (timeWindows && !lastWindowStart && n >= count - kRateWindow) lastWindowStart = Clock::now();
          return n >= count;
        },
        std::chrono::microseconds(50), std::chrono::seconds(std::max(60, count / 100)));
    processSeconds += processCpu() - cpu;
    if (firstWindowEnd && lastWindowStart) {
      const std::chrono::duration<double> first = *firstWindowEnd - start;
      const std::chrono::duration<double> last = Clock::now() - *lastWindowStart;
      state.counters["first_10k_msgs_per_s"] = kRateWindow / first.count();
      state.counters["last_10k_msgs_per_s"] = kRateWindow / last.count();
    }
  }
  state.SetItemsProcessed(state.iterations() * count);
  state.counters["process_cpu_us_per_msg"] = processSeconds * 1e6 / static_cast<double>(state.iterations() * count);
  state.counters["msgs_per_process_cpu_s"] = static_cast<double>(state.iterations() * count) / processSeconds;
}

void BM_ReceiveOneToOne_Baseline_DecipherAndRawInserts(benchmark::State& state) {
  auto& w = world();
  // One message through the path, its rows read back.
  static int run = 0;
  const std::string marker = "rxtpl" + std::to_string(run++) + "-0";
  {
    std::lock_guard lock(w.stream->mutex);
    w.stream->sent.clear();
  }
  w.stream->deliver(stanzaOf(marker, bodyOf(marker), nextTime += 1000));
  DeliveredCounter delivered(*w.stream);
  qorbench::waitFor([&] { return delivered() >= 1; });
  sqlite3* db = nullptr;
  sqlite3_open(qorbench::messageDatabase("qor-bench-receive").c_str(), &db);
  sqlite3_busy_timeout(db, 5000);
  auto rows = qorbench::rowsContaining(db, {"Message", "Receipt", "OfflineReceipt", "Recent"}, marker);
  std::vector<sqlite3_stmt*> inserts;
  for (const auto& row : rows) inserts.push_back(qorbench::prepareInsert(db, row, "INSERT OR REPLACE"));
  static int batch = 0;
  double processSeconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<std::pair<std::string, std::string>> bodies;
    for (int i = 0; i < kBatch; ++i) {
      const std::string id = "bx" + std::to_string(batch) + "-" + std::to_string(i);
      bodies.emplace_back(id, bodyOf(id));
    }
    ++batch;
    state.ResumeTiming();
    const double cpu = processCpu();
    for (const auto& [id, body] : bodies) {
      auto text = QorMessenger::encryptDecryptMessageContent(body, id, false);
      benchmark::DoNotOptimize(text);
      qorbench::exec(db, "BEGIN");
      for (std::size_t k = 0; k < rows.size(); ++k) {
        qorbench::insertRenamed(inserts[k], rows[k], marker, id);
      }
      qorbench::exec(db, "COMMIT");
    }
    processSeconds += processCpu() - cpu;
  }
  state.counters["process_cpu_us_per_msg"] = processSeconds * 1e6 / static_cast<double>(state.iterations() * kBatch);
  state.counters["rows_per_message"] = static_cast<double>(rows.size());
  state.SetItemsProcessed(state.iterations() * kBatch);
  for (auto* stmt : inserts) sqlite3_finalize(stmt);
  qorbench::freeRows(rows);
  sqlite3_close(db);
}

// The same work made directly, as the path batches it: the decipher, the rows the path stores for
// a message inserted in one transaction per burst (kMaxMessageBurst messages), and each message's
// delivered receipt built as a stanza's text once its burst has committed. Run on the same
// database as the path.
void BM_ReceiveOneToOne_Baseline_BatchedInsertsAndReceipts(benchmark::State& state) {
  auto& w = world();
  const auto count = static_cast<int>(state.range(0));
  static int run = 0;
  const std::string marker = "rxbt" + std::to_string(run++) + "-0";
  {
    std::lock_guard lock(w.stream->mutex);
    w.stream->sent.clear();
  }
  w.stream->deliver(stanzaOf(marker, bodyOf(marker), nextTime += 1000));
  DeliveredCounter delivered(*w.stream);
  qorbench::waitFor([&] { return delivered() >= 1; });
  sqlite3* db = nullptr;
  sqlite3_open(qorbench::messageDatabase("qor-bench-receive").c_str(), &db);
  sqlite3_busy_timeout(db, 5000);
  qorbench::exec(db, "PRAGMA synchronous = FULL");
  auto rows = qorbench::rowsContaining(db, {"Message", "Receipt", "OfflineReceipt", "Recent"}, marker);
  std::vector<sqlite3_stmt*> inserts;
  for (const auto& row : rows) inserts.push_back(qorbench::prepareInsert(db, row, "INSERT OR REPLACE"));
  static int batch = 0;
  double processSeconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<std::pair<std::string, std::string>> bodies;
    bodies.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
      const std::string id = "bb" + std::to_string(batch) + "-" + std::to_string(i);
      bodies.emplace_back(id, bodyOf(id));
    }
    ++batch;
    state.ResumeTiming();
    const double cpu = processCpu();
    for (std::size_t first = 0; first < bodies.size(); first += kMaxMessageBurst) {
      const std::size_t end = std::min(bodies.size(), first + kMaxMessageBurst);
      qorbench::exec(db, "BEGIN IMMEDIATE");
      for (std::size_t m = first; m < end; ++m) {
        const auto& [id, body] = bodies[m];
        auto text = QorMessenger::encryptDecryptMessageContent(body, id, false);
        benchmark::DoNotOptimize(text);
        for (std::size_t k = 0; k < rows.size(); ++k) qorbench::insertRenamed(inserts[k], rows[k], marker, id);
      }
      qorbench::exec(db, "COMMIT");
      for (std::size_t m = first; m < end; ++m) {
        XmlElement receipt("message");
        receipt.setAttribute("to", kSender).setAttribute("id", bodies[m].first + "-r").setAttribute("type", "chat");
        receipt.addChild(XmlElement("delivered", "urn:xmpp:receipts")).setAttribute("id", bodies[m].first);
        auto xml = receipt.toXml();
        benchmark::DoNotOptimize(xml);
      }
    }
    processSeconds += processCpu() - cpu;
  }
  state.SetItemsProcessed(state.iterations() * count);
  state.counters["process_cpu_us_per_msg"] = processSeconds * 1e6 / static_cast<double>(state.iterations() * count);
  state.counters["msgs_per_process_cpu_s"] = static_cast<double>(state.iterations() * count) / processSeconds;
  for (auto* stmt : inserts) sqlite3_finalize(stmt);
  qorbench::freeRows(rows);
  sqlite3_close(db);
}

// A member's delivered report on a group message the user sent to 300 members, through
// `QorMessenger::handleSentMessageStatusUpdate` (who may report, the member's receipt row, the
// group's overall status, the message row). One iteration: a fresh message's 300 members each
// report once, in turn. Baseline in the same run: the bare update of each member's receipt row, one
// transaction per report as the store commits it.
constexpr int kMembers = 300;
const std::string kGroup = "group1@mix.chat.example";

std::vector<std::string> groupMembers() {
  std::vector<std::string> members;
  for (int i = 0; i < kMembers; ++i) members.push_back("member" + std::to_string(i) + "@chat.example");
  return members;
}

// A group message the user sent, acknowledged by the group, with one receipt row per member.
void storeSentGroupMessage(const std::string& id) {
  Message m;
  m.messageID = id;
  m.chatUserJid = kGroup;
  m.senderJid = "me@chat.example";
  m.isOutgoing = 1;
  m.type = "groupchat";
  m.msgStatus = toRaw(MessageStatus::acknowledge);
  m.messageTime = static_cast<double>(nextTime += 1000);
  QorDatabaseController::shared().messageManager().saveMessage(m, MessageParts{});
  QorDatabaseController::shared().receiptsManager().addReceiptsForTheMessage(id, groupMembers(),
                                                                              MessageStatus::acknowledge,
                                                                              static_cast<double>(nextTime));
}

void BM_GroupReceiptReport300(benchmark::State& state) {
  qorbench::messageDatabase("qor-bench-receive");
  const auto members = groupMembers();
  static int run = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string id = "grp" + std::to_string(run++);
    storeSentGroupMessage(id);
    state.ResumeTiming();
    for (const auto& member : members)
      if (!QorMessenger::handleSentMessageStatusUpdate(member, id, MessageStatus::delivered,
                                                       std::to_string(nextTime += 1000)))
        std::abort();
  }
  state.SetItemsProcessed(state.iterations() * kMembers);
}

void BM_GroupReceiptReport300_Baseline_BareReceiptUpdate(benchmark::State& state) {
  sqlite3* db = nullptr;
  sqlite3_open(qorbench::messageDatabase("qor-bench-receive").c_str(), &db);
  sqlite3_busy_timeout(db, 5000);
  qorbench::exec(db, "PRAGMA synchronous = FULL");
  sqlite3_stmt* update = nullptr;
  sqlite3_prepare_v2(db, "UPDATE Receipt SET receivedTime = ?1 WHERE messageId = ?2 AND userJid = ?3", -1, &update,
                     nullptr);
  const auto members = groupMembers();
  static int run = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string id = "grpraw" + std::to_string(run++);
    storeSentGroupMessage(id);
    state.ResumeTiming();
    for (const auto& member : members) {
      qorbench::exec(db, "BEGIN IMMEDIATE");
      sqlite3_bind_double(update, 1, static_cast<double>(nextTime += 1000));
      sqlite3_bind_text(update, 2, id.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(update, 3, member.c_str(), -1, SQLITE_TRANSIENT);
      if (sqlite3_step(update) != SQLITE_DONE || sqlite3_changes(db) != 1) std::abort();
      sqlite3_reset(update);
      qorbench::exec(db, "COMMIT");
    }
  }
  state.SetItemsProcessed(state.iterations() * kMembers);
  sqlite3_finalize(update);
  sqlite3_close(db);
}

}  // namespace

BENCHMARK(BM_ReceiveOneToOne_Baseline_DecipherAndRawInserts)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReceiveOneToOne)->Arg(kBatch)->Unit(benchmark::kMillisecond)->UseRealTime();
// 100,000 texts in one go into the 1M-message store, against the same work made directly.
BENCHMARK(BM_ReceiveOneToOne_Baseline_BatchedInsertsAndReceipts)
    ->Arg(kBatch)
    ->Arg(100000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ReceiveOneToOne)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GroupReceiptReport300_Baseline_BareReceiptUpdate)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GroupReceiptReport300)->Unit(benchmark::kMillisecond)->UseRealTime();
