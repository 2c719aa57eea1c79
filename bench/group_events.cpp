// The member-added event of a known group the user is a member of: the service's stanza handed to
// the stream (the tests' hand-driven transport, connected and authenticated), through the
// connection manager and the inbound router to GroupManager's handler, until the host has been
// told of the new member. Each event adds a user new to the device ("Ann added <name>"): the
// user's roster rows, the member row, the group row written again, the notification message and
// the recent chat, the profile request and two main-queue host calls. A batch of 200 events per
// iteration.
// Baseline, in the same run: raw inserts of the rows the path stored for one event (read back
// once, ids renamed), one transaction per event. Goal: within 3x. Both report the process's CPU
// time per event (every thread, the waiting benchmark thread included).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_chat_database.h"
#include "bench_process_cpu.h"
#include "bench_fake_stream.h"
#include "bench_group_host.h"
#include "bench_row_copy.h"
#include "contacts/roster_manager.h"
#include "groups/group_member_manager.h"
#include "platform/path_monitor.h"
#include "quorvane/group_manager.h"
#include "quorvane/net_status.h"
#include "support/fake_transport.h"
#include "xmpp/qor_xmpp_controller.h"
#include "xmpp/xmpp_connection_manager.h"

using namespace quorvane;

namespace {

constexpr int kBatch = 200;
const std::string kGroup = "team@mix.chat.example";
const std::string kAnn = "ann@chat.example";

// Counts the host's member-added calls.
class AddedCounter : public qorbench::GroupHostStub {
 public:
  std::atomic<int> added{0};
  void didAddNewMemeberToGroup(const std::string&, const std::string&, const std::string&) override { ++added; }
};

struct World {
  std::string file;
  qorbench::FakeStreamSession session;
  std::shared_ptr<AddedCounter> host = std::make_shared<AddedCounter>();
};

World& world() {
  static World* w = [] {
    auto* world = new World();
    world->file = qorbench::emptyChatDatabase("qor-bench-group-events").string();
    // The group, the publisher and the user's own membership, as stored before the events (the
    // library takes a member-added event of another user only for a group the user is a member of).
    ProfileDetails ann(kAnn);
    ann.name = "Ann";
    ann.nickName = "Ann";
    QorDatabaseController::shared().rosterManager().saveContact({ann}, ChatType::singleChat, false, ContactType::live);
    ProfileDetails team(kGroup);
    team.name = "Team";
    team.nickName = "Team";
    QorDatabaseController::shared().rosterManager().saveContact({team}, ChatType::groupChat, false,
                                                                ContactType::unknown);
    GroupParticipantDetail me(std::string("team-me"));
    me.groupJid = kGroup;
    me.memberJid = QorDefaults::myJid();
    me.memberItemId = "item-me";
    QorDatabaseController::shared().groupMemberManager().saveGroupMembers({me});
    world->session = qorbench::signInOnFakeStream([&](XMPPConnectionManager&) {
      NetStatus::shared().startMonitoring();
      GroupManager::shared().setGroupDelegate(world->host);  // joins the controller just made
    });
    qorbench::waitFor([] { return NetStatus::shared().isConnected(); });
    return world;
  }();
  return *w;
}

std::string stanzaOf(const std::string& id) {
  const std::string card =
      "<vCard xmlns='vcard-temp'><nickName>Someone " + id +
      "</nickName><image>img</image><thumbImage>th</thumbImage><mobileNumber>+1555</mobileNumber><status>here</status>"
      "<email>e@example.com</email></vCard>";
  return "<message xmlns='jabber:client' from='" + kGroup + "' to='me@chat.example' id='" + id +
         "' type='normal'><event><items node='urn:xmpp:mix:nodes:participants'><item id='item-" + id +
         "'><publisher item_id='item-ann' jid='" + kAnn + "'>" + card + "</publisher><participant jid='p" + id +
         "@chat.example' nick='Team'>" + card + "</participant></item></items></event><timestamp time='1800000000000000'/>"
         "</message>";
}

// The process's CPU time per event: counter process_cpu_us_per_event.
void reportCpuPerEvent(benchmark::State& state, const qorbench::ProcessCpu& cpu) {
  cpu.report(state);
  state.counters["process_cpu_us_per_event"] = state.counters["process_cpu_us"] / kBatch;
  state.counters.erase("process_cpu_us");
}

void BM_MemberAddedEvent(benchmark::State& state) {
  auto& w = world();
  static int batch = 0;
  qorbench::ProcessCpu cpu;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<std::string> stanzas;
    for (int i = 0; i < kBatch; ++i) stanzas.push_back(stanzaOf("ev" + std::to_string(batch) + "x" + std::to_string(i)));
    ++batch;
    const int before = w.host->added;
    state.ResumeTiming();
    cpu.start();
    for (const auto& s : stanzas) w.session.stream->deliver(s);
    qorbench::waitFor([&] { return w.host->added >= before + kBatch; });
    cpu.stop();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  reportCpuPerEvent(state, cpu);
}

void BM_MemberAddedEvent_Baseline_RawInserts(benchmark::State& state) {
  auto& w = world();
  // One event through the path, its rows read back: those naming the event (the user's roster
  // rows, the member row, the message, the recent chat) and the group's own rows it wrote again.
  static int run = 0;
  const std::string marker = "tpl" + std::to_string(run++) + "x0";
  const int before = w.host->added;
  w.session.stream->deliver(stanzaOf(marker));
  qorbench::waitFor([&] { return w.host->added >= before + 1; });
  sqlite3* db = nullptr;
  sqlite3_open(w.file.c_str(), &db);
  sqlite3_busy_timeout(db, 5000);
  auto rows = qorbench::rowsContaining(db, {"Contact", "Vcard", "UserPrivacy", "GroupMember", "Message", "Recent"},
                                       marker);
  auto groupRows = qorbench::rowsContaining(db, {"Contact", "Vcard"}, kGroup);
  for (auto& row : groupRows) rows.push_back(std::move(row));
  groupRows.clear();
  std::vector<sqlite3_stmt*> inserts;
  for (const auto& row : rows) inserts.push_back(qorbench::prepareInsert(db, row, "INSERT OR REPLACE"));
  static int batch = 0;
  qorbench::ProcessCpu cpu;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<std::string> ids;
    for (int i = 0; i < kBatch; ++i) ids.push_back("bx" + std::to_string(batch) + "x" + std::to_string(i));
    ++batch;
    state.ResumeTiming();
    cpu.start();
    for (const auto& id : ids) {
      qorbench::exec(db, "BEGIN");
      for (std::size_t k = 0; k < rows.size(); ++k) {
        qorbench::insertRenamed(inserts[k], rows[k], marker, id);
      }
      qorbench::exec(db, "COMMIT");
    }
    cpu.stop();
  }
  reportCpuPerEvent(state, cpu);
  state.counters["rows_per_event"] = static_cast<double>(rows.size());
  state.SetItemsProcessed(state.iterations() * kBatch);
  for (auto* stmt : inserts) sqlite3_finalize(stmt);
  qorbench::freeRows(rows);
  sqlite3_close(db);
}

}  // namespace

BENCHMARK(BM_MemberAddedEvent_Baseline_RawInserts)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MemberAddedEvent)->Unit(benchmark::kMillisecond)->UseRealTime();
