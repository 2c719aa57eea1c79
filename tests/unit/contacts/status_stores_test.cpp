// The profile-status and busy-status stores against a real chat database, and the JSON form of
// their records.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cctype>

#include "contacts/user_busy_status_manager.h"
#include "contacts/user_status_manager.h"
#include "quorvane/json_coding.h"
#include "support/chat_db_fixture.h"

using namespace quorvane;

namespace {

// Exercises the stores of profile and busy statuses by calling them through the shared database
// controller and comparing the records or the success flag and message they answer with. Rows are
// seeded through write blocks on the fixture's database, and some writes are made to fail on
// purpose to see what the callers get. The last test uses no database and checks only how the two
// record types turn into JSON and back. The defaults below are handed to the busy list read, and
// only the first of them is marked as current.
const std::vector<BusyStatus> kDefaults{BusyStatus("I am busy", true), BusyStatus("In meeting", false),
                                        BusyStatus("Sleeping", false),
                                        BusyStatus("Please call me if anything important", false),
                                        BusyStatus("Driving car. Text you later", false)};

// The managers are fetched from the shared controller on every call, so the helpers keep working
// when a test points the controller at another file.
class StatusStores : public qortest::ChatDbTest {
 protected:
  UserStatusManager& statuses() { return QorDatabaseController::shared().userStatusManager(); }
  UserBusyStatusManager& busy() { return QorDatabaseController::shared().userBusyStatusManager(); }

  // A saved status text, as the chat facade adds one.
  std::string addStatus(const std::string& text, bool current) {
    UserStatus row;
    row.satusText = text;
    row.isActive = current;
    db->writeData([&] { UserStatusManager::addStatusRow(*db, row); });
    // The id is read from the same row object after the write, so a test can use it at once as the
    // key for lookups, updates and deletes.
    return row.statusId.stringValue();
  }
  // "text*" for the current one, in list order.
  std::vector<std::string> busyTexts() {
    std::vector<std::string> out;
    for (const auto& s : busy().getBusyStatusList({}))
      out.push_back(s.status.value_or("<none>") + (s.isCurrentStatus ? "*" : ""));
    return out;
  }
};

TEST_F(StatusStores, ProfileStatusReadsAndAnswersInTheCheckOrder) {
  EXPECT_TRUE(statuses().getAllStatus().empty());
  const std::string a = addStatus("At work", true);
  const std::string b = addStatus("Gym", false);
  // An id is text of 24 characters. The missing id below has the same form, so it fails because no
  // row has it and not because of its shape.
  ASSERT_EQ(a.size(), 24u);

  const auto all = statuses().getAllStatus();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].id, a);
  EXPECT_EQ(all[0].status, "At work");
  EXPECT_TRUE(all[0].isCurrentStatus);
  EXPECT_EQ(statuses().getStatus(b)->status, "Gym");

  std::string upper = a;
  // toupper is only defined for values an unsigned char can hold (or EOF), hence the cast before
  // the call.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string missing = "0123456789abcdef01234567";
  // The cases run in order against the same rows. The first five are refusals; only the last one
  // writes, so the checks after the loop see its result.
  struct Case {
    const char* name;
    std::string id;
    std::string text;
    std::optional<bool> current;
    std::pair<bool, std::string> answer;
  } updates[] = {
      {"both empty: the id first", "", "", true, {false, "statusId is empty"}},
      {"empty text", a, "", true, {false, "statusText is empty"}},
      {"unknown id", missing, "x", true, {false, "Status not found to given " + missing}},
      {"ids compare exactly", upper, "x", true, {false, "Status not found to given " + upper}},
      {"not an id at all", "  ", "x", true, {false, "Status not found to given   "}},
      {"absent flag stores false", a, "At home", std::nullopt, {true, "Update Success"}},
  };
  for (const auto& c : updates) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(statuses().updateStatus(c.id, c.text, c.current), c.answer);
  }
  // The whole record is compared. The constructor takes just text and flag, so the id is set by
  // hand. The row began as current, and the update without a flag turned that to false.
  EXPECT_EQ(*statuses().getStatus(a), [&] {
    ProfileStatus s("At home", false);
    s.id = a;
    return s;
  }());
  // The text is the one already stored. An update that changes only the flag still counts as a
  // success.
  EXPECT_TRUE(statuses().updateStatus(b, "Gym", true).first);
  EXPECT_TRUE(statuses().getStatus(b)->isCurrentStatus);
  EXPECT_FALSE(statuses().getStatus(a)->isCurrentStatus) << "unchanged: other rows keep their flag";

  // Inside the caller's open write the update joins it.
  db->writeData([&] { EXPECT_EQ(statuses().updateStatus(a, "Inside", true).second, "Update Success"); });
  EXPECT_EQ(statuses().getStatus(a)->status, "Inside");

  // An empty id is answered before any lookup, with a wording of its own: "Status Id is empty"
  // here, "statusId is empty" for an update.
  EXPECT_EQ(statuses().deleteStatus(""), (std::pair<bool, std::string>{false, "Status Id is empty"}));
  EXPECT_EQ(statuses().deleteStatus(missing),
            (std::pair<bool, std::string>{false, "Status not found to given " + missing}));
  EXPECT_EQ(statuses().deleteStatus(a), (std::pair<bool, std::string>{true, "Delete Success"}));
  EXPECT_FALSE(statuses().getStatus(a));
  // The lookup of the raw row must miss as well as the lookup of the record. The row of b is left,
  // which gives the count of one.
  EXPECT_FALSE(statuses().findStatusRow(a));
  EXPECT_EQ(statuses().getAllStatus().size(), 1u);
}

TEST_F(StatusStores, WritesThatDoNotCommitAreFailures) {
  const std::string a = addStatus("At work", false);
  // Another connection makes every change of the two tables fail.
  sqlite3* other = nullptr;
  // Triggers belong to the schema in the file, so those made over this second connection also fire
  // for the statements of the stores.
  ASSERT_EQ(sqlite3_open((tmp.path() / "chat.sqlite").c_str(), &other), SQLITE_OK);
  // RAISE(ABORT) makes the statement fail and undoes its changes. Each trigger matches one call
  // below: update and delete of a profile status, insert of a busy status.
  const char* refuse =
      "CREATE TRIGGER r1 BEFORE UPDATE ON \"UserStatus\" BEGIN SELECT RAISE(ABORT, 'disk full'); END;"
      "CREATE TRIGGER r2 BEFORE DELETE ON \"UserStatus\" BEGIN SELECT RAISE(ABORT, 'disk full'); END;"
      "CREATE TRIGGER r3 BEFORE INSERT ON \"UserBusyStatus\" BEGIN SELECT RAISE(ABORT, 'disk full'); END;";
  ASSERT_EQ(sqlite3_exec(other, refuse, nullptr, nullptr, nullptr), SQLITE_OK);
  // Both profile calls give this same answer, which does not pass on the text raised by the
  // trigger.
  const std::pair<bool, std::string> failed{false, "DB readWriteError"};
  EXPECT_EQ(statuses().updateStatus(a, "x", true), failed);
  EXPECT_EQ(statuses().deleteStatus(a), failed);
  EXPECT_FALSE(busy().saveBusyStatus(BusyStatus("Busy", false)));
  // The triggers must go before the last save, or it would be refused too.
  sqlite3_exec(other, "DROP TRIGGER r1; DROP TRIGGER r2; DROP TRIGGER r3;", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  EXPECT_EQ(statuses().getStatus(a)->status, "At work");
  // A text already stored is refused, so this success also shows that the failed save of "Busy"
  // left no row behind.
  EXPECT_TRUE(busy().saveBusyStatus(BusyStatus("Busy", false)));
}

TEST_F(StatusStores, NoDatabaseGivesTheEmptyAnswers) {
  // The fixture's handle and this thread's connections are given up first, so that the calls below
  // have to open the new location.
  db.reset();
  database::closeThreadConnections();
  QorDatabaseController::shared().setFileLocationForTesting(tmp.path() / "missing" / "deeper" / "x.sqlite");
  std::filesystem::create_directories(tmp.path() / "missing");
  std::filesystem::create_directories(tmp.path() / "missing" / "deeper" / "x.sqlite");  // a folder: cannot open
  EXPECT_TRUE(statuses().getAllStatus().empty());
  // The answer is the read/write error and not "Status not found", so a database that cannot be
  // opened is told apart from an unknown id.
  EXPECT_EQ(statuses().updateStatus("a", "b", true), (std::pair<bool, std::string>{false, "DB readWriteError"}));
  EXPECT_EQ(statuses().deleteStatus("a"), (std::pair<bool, std::string>{false, "DB readWriteError"}));
  // Defaults that could not be stored are not returned either.
  EXPECT_TRUE(busy().getBusyStatusList(kDefaults).empty());
  EXPECT_EQ(busy().getMyBusyStatus(), BusyStatus("", false));
  EXPECT_FALSE(busy().saveBusyStatus(BusyStatus("x", false)));
  // This call returns nothing, so the test can only show that it comes back without throwing.
  busy().deleteBusyStatus("x");
  // The controller is shared by the whole process, so the location has to be put back for whatever
  // runs next.
  QorDatabaseController::shared().setFileLocationForTesting(tmp.path() / "chat.sqlite");
}

TEST_F(StatusStores, BusyDefaultsOnlyIntoAnEmptyTable) {
  const auto list = busy().getBusyStatusList(kDefaults);
  ASSERT_EQ(list.size(), 5u);
  for (const auto& s : list) {
    // A fatal check, because the next lines dereference the optional id.
    ASSERT_TRUE(s.id);
    EXPECT_EQ(s.id->size(), 24u);
    EXPECT_EQ(s.id->find_first_not_of("0123456789abcdef"), std::string::npos);
  }
  EXPECT_EQ(busyTexts(), (std::vector<std::string>{"I am busy*", "In meeting", "Sleeping",
                                                   "Please call me if anything important",
                                                   "Driving car. Text you later"}));
  // Entry 1 is "In meeting". Four rows remain, and since the table is not empty the defaults
  // passed next are ignored.
  busy().deleteBusyStatus(*list[1].id);
  EXPECT_EQ(busy().getBusyStatusList(kDefaults).size(), 4u) << "not empty: no defaults again";
  // The list is read once before the first delete, so the loop does not depend on the shrinking
  // table.
  for (const auto& s : busy().getBusyStatusList({})) busy().deleteBusyStatus(*s.id);
  EXPECT_EQ(busyTexts().size(), 0u);
  EXPECT_EQ(busy().getBusyStatusList(kDefaults).size(), 5u) << "all deleted: the five come back";
}

TEST_F(StatusStores, BusySaveSetAndDelete) {
  // Called only to store the five defaults; the returned list is not needed.
  busy().getBusyStatusList(kDefaults);
  EXPECT_FALSE(busy().saveBusyStatus(BusyStatus("Sleeping", false))) << "already stored";
  EXPECT_FALSE(busy().saveBusyStatus(BusyStatus())) << "a row needs a text";
  EXPECT_TRUE(busy().saveBusyStatus(BusyStatus("sleeping", false))) << "texts compare exactly";
  EXPECT_EQ(busyTexts().back(), "sleeping");

  db->writeData([&] { busy().setMyBusyStatus(*db, "Sleeping"); });
  EXPECT_EQ(busy().getMyBusyStatus(), BusyStatus("Sleeping", false)) << "no id, not marked current";
  EXPECT_EQ(busyTexts(), (std::vector<std::string>{"I am busy", "In meeting", "Sleeping*",
                                                   "Please call me if anything important",
                                                   "Driving car. Text you later", "sleeping"}));

  // A text not yet stored is added at the end as the current row, and "Sleeping" at index 2 loses
  // its mark.
  db->writeData([&] { busy().setMyBusyStatus(*db, "On holiday"); });
  EXPECT_EQ(busyTexts().back(), "On holiday*");
  EXPECT_EQ(busyTexts()[2], "Sleeping");

  // Seven rows by now: five defaults, "sleeping" and "On holiday".
  const auto list = busy().getBusyStatusList({});
  busy().deleteBusyStatus("0123456789abcdef01234567");
  EXPECT_EQ(busy().getBusyStatusList({}).size(), list.size()) << "an unknown id deletes nothing";
  // The last entry is "On holiday", the current one.
  busy().deleteBusyStatus(*list.back().id);
  EXPECT_EQ(busy().getMyBusyStatus(), BusyStatus("", false)) << "the active row went; none took its place";
}

TEST(StatusRecords, JsonForms) {
  // One table serves both record types. Id and status may be null, but the flag is required and
  // must be a real boolean, so the number 1 is refused.
  struct Case {
    const char* name;
    std::string json;
    bool decodes;
    std::optional<std::string> id, status;
    bool current;
  } cases[] = {
      {"all keys", R"({"id":"a1","status":"Hi","isCurrentStatus":true})", true, "a1", "Hi", true},
      {"nulls read as absent", R"({"id":null,"status":null,"isCurrentStatus":false})", true, {}, {}, false},
      {"no flag", R"({"id":"a1"})", false, {}, {}, false},
      {"flag not a boolean", R"({"isCurrentStatus":1})", false, {}, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto p = decodeJson<ProfileStatus>(c.json);
    const auto b = decodeJson<BusyStatus>(c.json);
    ASSERT_EQ(p.has_value(), c.decodes);
    ASSERT_EQ(b.has_value(), c.decodes);
    // A failed decode leaves an empty optional, which must not be dereferenced below.
    if (!c.decodes) continue;
    EXPECT_EQ(p->id, c.id);
    EXPECT_EQ(p->status, c.status);
    EXPECT_EQ(p->isCurrentStatus, c.current);
    EXPECT_EQ(b->id, c.id);
  }
  // Absent optionals are left out of the output and not written as null, while the flag is written
  // even when false.
  EXPECT_EQ(encodeJson(ProfileStatus()), R"({"isCurrentStatus":false})");
  EXPECT_EQ(encodeJson(BusyStatus("Busy", true)), R"({"isCurrentStatus":true,"status":"Busy"})");
}

}  // namespace
