// A group event whose write fails midway: one table over the event kinds, each with a table made to
// refuse writes after the event has already changed other rows. The event leaves every stored row
// as it was, the host hears nothing, and once the fault is gone the same event applies as usual.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "group_events_fixture.h"

namespace qortest {
namespace {
using namespace quorvane;

// Another connection to the chat database: the rows as committed, and triggers that make every
// write to one table fail (dropped again when it goes).
class ChatFile {
 public:
  explicit ChatFile(const std::string& path) {
    EXPECT_EQ(sqlite3_open(path.c_str(), &db_), SQLITE_OK);
    sqlite3_busy_timeout(db_, 15000);
  }
  ~ChatFile() {
    for (const auto& name : triggers_) exec("DROP TRIGGER IF EXISTS \"" + name + "\"");
    sqlite3_close(db_);
  }
  ChatFile(const ChatFile&) = delete;
  ChatFile& operator=(const ChatFile&) = delete;

  void refuseWritesTo(const std::string& table) {
    for (const std::string op : {"INSERT", "UPDATE", "DELETE"}) {
      const std::string name = "refuse_" + op + "_" + table;
      exec("CREATE TRIGGER \"" + name + "\" BEFORE " + op + " ON \"" + table +
           "\" BEGIN SELECT RAISE(ABORT, 'disk full'); END");
      triggers_.push_back(name);
    }
  }
  void allowWrites() {
    for (const auto& name : triggers_) exec("DROP TRIGGER IF EXISTS \"" + name + "\"");
    triggers_.clear();
  }
  // Every row of the tables a group event touches, one line each.
  std::vector<std::string> rows() {
    std::vector<std::string> out;
    for (const char* table : {"Contact", "Vcard", "GroupMember", "Message", "Recent"}) {
      sqlite3_stmt* stmt = nullptr;
      const std::string sql = std::string("SELECT * FROM \"") + table + "\" ORDER BY rowid";
      EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << table;
      while (sqlite3_step(stmt) == SQLITE_ROW) {
        std::string line = table;
        for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
          const auto* text = sqlite3_column_text(stmt, i);
          line += "|" + (text ? std::string(reinterpret_cast<const char*>(text)) : std::string("<null>"));
        }
        out.push_back(std::move(line));
      }
      sqlite3_finalize(stmt);
    }
    return out;
  }

 private:
  void exec(const std::string& sql) {
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
  }

  sqlite3* db_ = nullptr;
  std::vector<std::string> triggers_;
};

struct FailedEventCase {
  const char* name;
  std::string event;      // the stanza
  std::string refused;    // the table whose write fails, after the event changed others
  std::string hostCall;   // what the host hears once the event applies
};
void PrintTo(const FailedEventCase& c, std::ostream* os) { *os << c.name; }

class FailedGroupEvent : public GroupEventsTest, public ::testing::WithParamInterface<FailedEventCase> {
 public:
  // The service's stanzas, for the table.
  using GroupEventsTest::adminMade;
  using GroupEventsTest::groupMessage;
  using GroupEventsTest::infoUpdated;
  using GroupEventsTest::memberAdded;
  using GroupEventsTest::memberRemoved;
};
using S = FailedGroupEvent;

TEST_P(FailedGroupEvent, LeavesNoRowsAndTellsNothing) {
  const FailedEventCase& c = GetParam();
  storeTeam();
  storeContact(kAnn, "Ann", "");
  storeContact(kBob, "Bob", "");
  for (const auto& m : {kMe, kAnn, kBob}) addMember(m, m == kAnn);
  deliver(infoUpdated(kAnn, "Crew", "", "ev-0"));  // a message and a recent chat to keep or lose
  heard();
  const auto notificationsBefore = notifications->ids();

  ChatFile file((tmp.path() / "chat.sqlite").string());
  const auto before = file.rows();
  file.refuseWritesTo(c.refused);
  deliver(c.event);
  EXPECT_EQ(file.rows(), before) << "the rows the event changed before its failing write are back";
  EXPECT_EQ(heard(), std::vector<std::string>{});
  EXPECT_EQ(notifications->ids(), notificationsBefore);

  file.allowWrites();
  deliver(c.event);
  const auto told = heard();
  ASSERT_FALSE(told.empty());
  EXPECT_EQ(told.back(), c.hostCall) << "nothing left behind keeps the event from applying";
  EXPECT_NE(file.rows(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FailedGroupEvent,
    ::testing::Values(
        // member row, group row and text stored before the recent chat's write
        FailedEventCase{"memberAdded", S::memberAdded(kAnn, kCarol, "Carol"), "Recent",
                        "added " + kTeam + " " + kCarol + " " + kAnn},
        // member row gone and text stored before the recent chat's write
        FailedEventCase{"memberRemoved", S::memberRemoved(kAnn, kBob), "Recent",
                        "removed " + kTeam + " " + kBob + " " + kAnn},
        FailedEventCase{"memberLeftNamingANewAdmin", S::memberRemoved(kAnn, kAnn, "bob"), "Recent",
                        "left " + kTeam + " " + kAnn},
        // group row renamed and text stored before the recent chat's write
        FailedEventCase{"infoUpdated", S::infoUpdated(kAnn, "Band", "band.png"), "Recent", "profileUpdated " + kTeam},
        // admin flag set and text stored before the recent chat's write
        FailedEventCase{"adminMade", S::adminMade(kAnn, kBob), "Recent",
                        "madeAdmin " + kTeam + " " + kBob + " " + kAnn},
        // members, messages and recent chat gone before the group row's removal
        FailedEventCase{"groupDeleted", S::groupMessage("<groupdelete type='user_delete_group' group_id='team'/>"),
                        "Contact", "deleted " + kTeam}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qortest
