// A user's groups fetched from the service: GroupManager::getGroups(true) on the tests' hand-driven
// stream (connected and authenticated), the answer of 200 groups handed to the stream, then the 200
// participants requests the library sends answered as they leave, 300 members each (the user one
// of them; the members' cards with their names and numbers enciphered as the service relays them),
// until the host has been told of every group's members. Through the connection manager and the
// router to GroupManager's handlers: the group rows, a "Group created" message and a recent chat
// per group, the member rows and the other members' roster rows, the groups' marks cleared. One
// whole fetch per iteration; every group and member is new to the device.
// Baseline, in the same run: raw inserts of the rows the path stored for one group (read back once
// from a fetch of one group, ids renamed), 200 times: one transaction for the list's rows (groups,
// messages, recent chats), one per participant answer. Goal: within 3x. Both report the process's
// CPU time and the transactions they committed per answer (SQLite's commit hook on every
// connection).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bench_chat_database.h"
#include "bench_fake_stream.h"
#include "bench_group_host.h"
#include "bench_process_cpu.h"
#include "bench_row_copy.h"
#include "core/profile_cipher.h"
#include "database/commit_counter.h"
#include "quorvane/group_manager.h"
#include "quorvane/qor_defaults.h"
#include "xmpp/xml_element.h"

using namespace quorvane;

namespace {

constexpr int kGroups = 200;
constexpr int kMembers = 300;
constexpr int kAnswers = kGroups + 1;  // the list and one participant answer per group
constexpr char kIV[] = "0123456789abcdef";
const std::string kMe = "me@chat.example";

// Commits on the benchmark's own connections (a hook installed as each opens); the library's
// connections replace it with their own counter, so theirs come from database::committedWrites().
std::atomic<long> ownCommits{0};
int countCommit(void*) {
  ++ownCommits;
  return 0;
}
int installCommitHook(sqlite3* db, const char**, const struct sqlite3_api_routines*) {
  sqlite3_commit_hook(db, countCommit, nullptr);
  return SQLITE_OK;
}
long commits() { return ownCommits + static_cast<long>(database::committedWrites()); }

// Counts the host's list and member calls.
class FetchCounter : public qorbench::GroupHostStub {
 public:
  std::atomic<int> lists{0}, memberLists{0};
  void didFetchGroups(const std::vector<std::shared_ptr<ProfileDetails>>&) override { ++lists; }
  void didFetchGroupMembers(const std::string&) override { ++memberLists; }
};

struct World {
  std::string file;
  qorbench::FakeStreamSession session;
  std::shared_ptr<FetchCounter> host = std::make_shared<FetchCounter>();
};

World& world() {
  static World* w = [] {
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(installCommitHook));
    auto* world = new World();
    world->file = qorbench::emptyChatDatabase("qor-bench-group-fetch").string();
    QorDefaults::setProfileIV(kIV);
    // The archived chats count as fetched: the list asks for nothing else.
    QorDefaults::setIsArchivedChatsFetched(true);
    world->session = qorbench::signInOnFakeStream([&](XMPPConnectionManager&) {
      NetStatus::shared().startMonitoring();
      GroupManager::shared().setGroupDelegate(world->host);
    });
    qorbench::waitFor([] { return NetStatus::shared().isConnected(); });
    return world;
  }();
  return *w;
}

std::string groupJid(const std::string& marker, int k) { return marker + "g" + std::to_string(k) + "@mix.chat.example"; }

// The user first (the group's admin), then 299 members new to the device.
std::string memberJid(const std::string& marker, int k, int j) {
  return j == 0 ? kMe : marker + "g" + std::to_string(k) + "u" + std::to_string(j) + "@chat.example";
}

std::string enciphered(const std::string& jid, const std::string& value) {
  return encryptProfileString(jid.substr(0, jid.find('@')), value, kIV).value_or("");
}

std::string listAnswer(const std::string& id, const std::string& marker, int groups) {
  std::string items;
  for (int k = 0; k < groups; ++k) {
    const std::string jid = groupJid(marker, k);
    items += "<item groupid='" + jid.substr(0, jid.find('@')) + "' affiliation='o' createddate='2026-01-01 10:00:00' item_id='" +
             marker + "g" + std::to_string(k) + "item' is_admin_blocked='0'><vCard xmlns='vcard-temp'><nickName>Group " +
             std::to_string(k) + "</nickName><image>img-" + std::to_string(k) + "</image></vCard></item>";
  }
  return "<iq xmlns='jabber:client' type='result' id='" + id + "' from='me@mix.chat.example' to='" + kMe +
         "/Mobile-bench'><query xmlns='jabber:iq:mixgroupchat'><group>" + items + "</group></query></iq>";
}

// A group's participant answer, its id left out: the service answers each participants request
// under the request's id (the library takes a list only as the answer of a request it sent to that
// group).
struct ParticipantAnswer {
  std::string group;  // the group's JID, the request's addressee
  std::string beforeId, afterId;
  std::string withId(const std::string& id) const { return beforeId + id + afterId; }
};

std::vector<ParticipantAnswer> participantAnswers(const std::string& marker, int groups) {
  std::vector<ParticipantAnswer> out;
  for (int k = 0; k < groups; ++k) {
    std::string list;
    for (int j = 0; j < kMembers; ++j) {
      const std::string jid = memberJid(marker, k, j);
      list += "<participant><jid>" + jid + "</jid><affiliation>" + (j == 0 ? "o" : "m") + "</affiliation><itemid>" +
              marker + "g" + std::to_string(k) + "m" + std::to_string(j) +
              "</itemid><created_at>1767261600000</created_at><user_profile><vCard xmlns='vcard-temp'><nickName>" +
              enciphered(jid, "Member " + std::to_string(j)) + "</nickName><image>img</image><mobileNumber>" +
              enciphered(jid, "+1555" + std::to_string(1000000 + j)) +
              "</mobileNumber><status>Here</status><email/></vCard></user_profile><is_admin_blocked>0</is_admin_blocked>"
              "</participant>";
    }
    const std::string group = groupJid(marker, k);
    out.push_back({group, "<iq xmlns='jabber:client' type='result' id='",
                   "' from='" + group + "' to='" + kMe +
                       "/Mobile-bench'><query xmlns='jabber:iq:mixgroupchat' type='get_participants'><groupinfo><vCard>"
                       "<nickName>Group " + std::to_string(k) + "</nickName><image/><thumbImage/></vCard></groupinfo>"
                       "<participants>" + list + "</participants></query></iq>"});
  }
  return out;
}

// The id of the last groups request the library sent.
std::string lastGroupsRequestId(qortest::FakeTransport& stream) {
  const auto sent = stream.sentCopy();
  for (auto it = sent.rbegin(); it != sent.rend(); ++it)
    if (it->find("get_group_id") != std::string::npos) return XmlElement::parse(*it)->attributeValue("id");
  std::abort();
}

// Plays the service's side of the participants requests: answers each one the library sent since
// `next` (an index into the stream's sent stanzas, moved past what was read) whose group has an
// answer in `pending`, under the request's id. The library sends them once the list is stored, from
// its own queue, so they are read as they come.
void answerParticipantRequests(qortest::FakeTransport& stream, std::size_t& next,
                               std::map<std::string, const ParticipantAnswer*>& pending) {
  std::vector<std::string> requests;
  {
    std::lock_guard lock(stream.mutex);
    for (; next < stream.sent.size(); ++next)
      if (stream.sent[next].find("get_participants") != std::string::npos) requests.push_back(stream.sent[next]);
  }
  for (const auto& xml : requests) {
    const auto request = XmlElement::parse(xml);
    const auto it = pending.find(request->attributeValue("to"));
    if (it == pending.end()) continue;
    stream.deliver(it->second->withId(request->attributeValue("id")));
    pending.erase(it);
  }
}

// One fetch through the library: the request, the list's answer, then each participants request
// answered as the library sends it, until the host heard of the list and of every group's members.
void fetchThroughLibrary(World& w, const std::string& marker, int groups,
                         const std::vector<ParticipantAnswer>& participants) {
  const int lists = w.host->lists, memberLists = w.host->memberLists;
  std::size_t next;
  {
    std::lock_guard lock(w.session.stream->mutex);
    next = w.session.stream->sent.size();
  }
  std::map<std::string, const ParticipantAnswer*> pending;
  for (const auto& answer : participants) pending.emplace(answer.group, &answer);
  std::atomic<bool> completed{false};
  GroupManager::shared().getGroups(true, [&completed](bool ok, auto, auto) {
    if (!ok) std::abort();
    completed = true;
  });
  w.session.stream->deliver(listAnswer(lastGroupsRequestId(*w.session.stream), marker, groups));
  qorbench::waitFor([&] {
    answerParticipantRequests(*w.session.stream, next, pending);
    return pending.empty() && w.host->lists > lists && completed;
  });
  // The 200 member answers take many seconds together, more under load: the limit is on one
  // group's members not stored in time, not on the whole fetch.
  for (int told = w.host->memberLists; told < memberLists + groups; told = w.host->memberLists)
    qorbench::waitFor([&] { return w.host->memberLists > told; });
}

void report(benchmark::State& state, const qorbench::ProcessCpu& cpu, long committed) {
  cpu.report(state);
  if (state.iterations() > 0)
    state.counters["transactions_per_answer"] =
        static_cast<double>(committed) / static_cast<double>(state.iterations() * kAnswers);
  state.SetItemsProcessed(state.iterations() * kGroups * kMembers);
}

void BM_GroupFetch(benchmark::State& state) {
  auto& w = world();
  static int run = 0;
  qorbench::ProcessCpu cpu;
  long committed = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string marker = "f" + std::to_string(run++) + "x";
    const auto participants = participantAnswers(marker, kGroups);
    state.ResumeTiming();
    const long before = commits();
    cpu.start();
    fetchThroughLibrary(w, marker, kGroups, participants);
    cpu.stop();
    committed += commits() - before;
  }
  report(state, cpu, committed);
}

void BM_GroupFetch_Baseline_RawInserts(benchmark::State& state) {
  auto& w = world();
  // One group fetched through the path, its rows read back: those of the list's answer (the
  // group's roster rows, the "Group created" message, the recent chat) and those of its
  // participant answer (member rows, the members' roster rows).
  static int template_ = 0;
  const std::string marker = "t" + std::to_string(template_++) + "x";
  fetchThroughLibrary(w, marker, 1, participantAnswers(marker, 1));
  const std::string group = marker + "g0";
  sqlite3* db = nullptr;
  sqlite3_open(w.file.c_str(), &db);
  sqlite3_busy_timeout(db, 5000);
  auto rows = qorbench::rowsContaining(db, {"Contact", "Vcard", "UserPrivacy", "GroupMember", "Message", "Recent"}, group);
  std::vector<qorbench::StoredRow> listRows, memberRows;
  const std::string groupAddress = group + "@mix.chat.example";
  for (auto& row : rows) {
    // The group's own rows: its roster rows (keyed by its JID), the message and the recent chat.
    bool ofList = row.table == "Message" || row.table == "Recent";
    for (std::size_t c = 0; c < row.columns.size() && !ofList; ++c)
      if (row.columns[c] == "jid" && sqlite3_value_type(row.values[c]) == SQLITE_TEXT)
        ofList = reinterpret_cast<const char*>(sqlite3_value_text(row.values[c])) == groupAddress;
    (ofList ? listRows : memberRows).push_back(std::move(row));
  }
  rows.clear();
  std::vector<sqlite3_stmt*> listInserts, memberInserts;
  for (const auto& row : listRows) listInserts.push_back(qorbench::prepareInsert(db, row, "INSERT OR REPLACE"));
  for (const auto& row : memberRows) memberInserts.push_back(qorbench::prepareInsert(db, row, "INSERT OR REPLACE"));
  static int run = 0;
  qorbench::ProcessCpu cpu;
  long committed = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<std::string> ids;
    for (int k = 0; k < kGroups; ++k) ids.push_back("b" + std::to_string(run) + "xg" + std::to_string(k));
    ++run;
    state.ResumeTiming();
    const long before = commits();
    cpu.start();
    qorbench::exec(db, "BEGIN");
    for (const auto& id : ids)
      for (std::size_t r = 0; r < listRows.size(); ++r) qorbench::insertRenamed(listInserts[r], listRows[r], group, id);
    qorbench::exec(db, "COMMIT");
    for (const auto& id : ids) {
      qorbench::exec(db, "BEGIN");
      for (std::size_t r = 0; r < memberRows.size(); ++r)
        qorbench::insertRenamed(memberInserts[r], memberRows[r], group, id);
      qorbench::exec(db, "COMMIT");
    }
    cpu.stop();
    committed += commits() - before;
  }
  report(state, cpu, committed);
  state.counters["rows_per_group"] = static_cast<double>(listRows.size() + memberRows.size());
  for (auto* stmt : listInserts) sqlite3_finalize(stmt);
  for (auto* stmt : memberInserts) sqlite3_finalize(stmt);
  qorbench::freeRows(listRows);
  qorbench::freeRows(memberRows);
  sqlite3_close(db);
}

}  // namespace

BENCHMARK(BM_GroupFetch_Baseline_RawInserts)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GroupFetch)->Unit(benchmark::kMillisecond)->UseRealTime();
