/*
 * Checks what opening a database file does: which files are refused and left as they were, when a
 * file is compacted, and how older schema versions are brought to version 10. A test usually
 * shapes a file with rawExec or raw bytes, opens it through openDatabase, and then inspects the
 * file with readFile or rawColumn, so the result is judged from disk and not only from the
 * returned instance. The process remembers files it has already prepared, so a test that needs the
 * first-open work twice has to clear that memory in between.
 */
#include "database_fixture.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qordbtest {
namespace {

using Opening = DatabaseTest;

// Each damaged file must give no instance and a filled error, and must keep its bytes. The last
// part matters because a failed opening that repaired or recreated the file would destroy what
// could still be recovered from it.
TEST_F(Opening, BadFilesGiveNoInstanceAreLoggedAndKept) {
  // A valid file of a few pages to damage.
  {
    auto db = open(dbFile("good.sqlite"));
    ASSERT_TRUE(db);
    db->writeData([&] {
      for (int i = 0; i < 200; ++i) {
        Message m = textMessage("m" + std::to_string(i), "a@x", i);
        db->add(m);
      }
    });
    // New rows can still sit in the -wal file. The connections are closed and the log is
    // checkpointed so that the main file, the only one readFile reads, holds all 200 messages.
    closeThreadConnections();
    rawExec(dbFile("good.sqlite"), "PRAGMA wal_checkpoint(TRUNCATE)");
  }
  std::string good = readFile(dbFile("good.sqlite"));
  // Above 8192 bytes, half of the file is at least 4096 bytes, so the truncated case keeps no less
  // than the header-only one and both really lose data.
  ASSERT_GT(good.size(), 8192u);

  // An empty reason means that the wording is left open and only some error is required, since
  // SQLite may notice a cut file at different points. The text file has no SQLite header, so its
  // message is predictable.
  struct Case {
    std::string name;
    std::string content;
    std::string reason;
  } cases[] = {
      {"text.sqlite", std::string(5000, 'x'), "not a database"},
      {"short.sqlite", good.substr(0, 50), ""},
      {"truncated.sqlite", good.substr(0, good.size() / 2), ""},
      {"header-only.sqlite", good.substr(0, 4096), ""},
  };
  for (const auto& c : cases) {
    {
      // The inner scope closes the stream, which flushes the content before the file is opened as
      // a database.
      std::ofstream out(dbFile(c.name), std::ios::binary);
      out << c.content;
    }
    logs.clear();
    std::string error;
    EXPECT_FALSE(open(dbFile(c.name), &error)) << c.name;
    EXPECT_FALSE(error.empty()) << c.name;
    if (!c.reason.empty()) {
      EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
    EXPECT_EQ(readFile(dbFile(c.name)), c.content) << c.name << " was changed";
  }

  // A newer schema version.
  rawExec(dbFile("newer.sqlite"), "CREATE TABLE Message(messageID TEXT PRIMARY KEY); PRAGMA user_version = 11;");
  // Version 11 is one above the version 10 this schema writes. Such a file must be refused with
  // its version intact, because an older program cannot know what the newer layout means.
  std::string before = readFile(dbFile("newer.sqlite"));
  std::string error;
  EXPECT_FALSE(open(dbFile("newer.sqlite"), &error));
  EXPECT_NE(error.find("newer"), std::string::npos) << error;
  EXPECT_EQ(readFile(dbFile("newer.sqlite")), before);
  EXPECT_EQ(rawColumn(dbFile("newer.sqlite"), "PRAGMA user_version"), std::vector<std::string>{"11"});

  // A folder that does not exist and no location at all.
  EXPECT_FALSE(open(tmp.path() / "missing" / "x.sqlite"));
  DatabaseConfiguration none;
  EXPECT_FALSE(openDatabase(none, &error));
}

// Both conditions must hold: total strictly above 100 MiB and used strictly below half of it. At
// 104857601 total, 52428799 used compacts; at 104857602 total, 52428801 used is exactly half and
// does not. A total of exactly 104857600 is refused even with nothing used, and 1000 with 1 used
// fails on size alone.
TEST(CompactionRule, HundredMebibytesAndHalfUsedAreTheBounds) {
  constexpr std::uint64_t kMiB100 = 104857600;
  struct Case {
    std::uint64_t total, used;
    bool compact;
  } cases[] = {
      {kMiB100, 0, false},
      {kMiB100 + 1, kMiB100 / 2 - 1, true},
      {kMiB100 + 2, (kMiB100 + 2) / 2, false},
      {kMiB100 * 3, kMiB100, true},
      {1000, 1, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shouldCompactDatabase(c.total, c.used), c.compact) << c.total << " " << c.used;
  }
}

TEST_F(Opening, CompactionRunsOnceAtTheFirstOpenInTheProcess) {
  {
    auto db = open(dbFile());
    ASSERT_TRUE(db);
    db->writeData([&] {
      // About 800,000 bytes of text are stored and then removed in a second transaction, so the
      // file is left with many free pages. The freelist check below makes sure of more than 100
      // before the compaction is tried.
      for (int i = 0; i < 2000; ++i) {
        Message m = textMessage("m" + std::to_string(i), "a@x", i);
        m.textContent = std::string(400, 'z');
        db->add(m);
      }
    });
    db->writeData([&] { db->removeAll<Message>(); });
    closeThreadConnections();
  }
  rawExec(dbFile(), "PRAGMA wal_checkpoint(TRUNCATE)");
  ASSERT_GT(std::stoll(rawColumn(dbFile(), "PRAGMA freelist_count").at(0)), 100);

  // The file was already opened above in this process. Without this call the next opening would
  // count as a repeat and the compaction block would not be asked.
  forgetPreparedFilesForTesting();
  int asked = 0;
  std::uint64_t seenTotal = 0, seenUsed = 0;
  auto c = config(dbFile());
  // This block leaves out the size floor of shouldCompactDatabase, since the test file is far
  // below 100 MiB, and records its arguments to show that total and used arrive in that order.
  c.shouldCompactOnLaunch = [&](std::uint64_t total, std::uint64_t used) {
    ++asked;
    seenTotal = total;
    seenUsed = used;
    return used * 2 < total;
  };
  ASSERT_TRUE(openDatabase(c, nullptr));
  EXPECT_EQ(asked, 1);
  EXPECT_LT(seenUsed * 2, seenTotal);
  // No free pages remain, so the answer true led to an actual rebuild of the file.
  EXPECT_EQ(rawColumn(dbFile(), "PRAGMA freelist_count"), std::vector<std::string>{"0"});
  // Closing the connection makes the next opening start a new one, so the unchanged count shows
  // that the memory belongs to the process and not to the connection.
  closeThreadConnections();
  ASSERT_TRUE(openDatabase(c, nullptr));
  EXPECT_EQ(asked, 1);  // not asked again in this process
}

// ---- migration of older files ----

// A file as an older schema version left it: a few columns of four types, with values that the
// steps must overwrite or keep.
void makeOldFile(const fs::path& file, int version) {
  rawExec(file,
          "CREATE TABLE Contact(jid TEXT PRIMARY KEY, isBlockedByAdmin INTEGER NOT NULL DEFAULT 0);"
          "INSERT INTO Contact VALUES('c@x', 1);"
          "CREATE TABLE MediaMessage(messageID TEXT PRIMARY KEY, fileKey TEXT NOT NULL DEFAULT '', "
          "  audioType TEXT NOT NULL DEFAULT '', mediaDownloadStatus INTEGER NOT NULL DEFAULT 0);"
          "INSERT INTO MediaMessage VALUES('m1', 'key', 'recording', 6);"
          "CREATE TABLE Vcard(jid TEXT PRIMARY KEY, thumbImageId TEXT NOT NULL DEFAULT '', "
          "  mentionedUsersIds BLOB, mentionSearch BLOB, mentionLocation BLOB, mentionLength BLOB);"
          "INSERT INTO Vcard VALUES('c@x', 'thumb', X'5B5D', X'5B5D', X'5B315D', X'5B325D');"
          "CREATE TABLE Message(messageID TEXT PRIMARY KEY, textContent TEXT NOT NULL DEFAULT '', "
          "  mentionedUsersIds BLOB);"
          "INSERT INTO Message VALUES('m1', 'hi', X'5B5D');"
          "PRAGMA user_version = " +
              std::to_string(version) + ";");
}

// The values expected after the opening, as the text rawColumn returns; "<null>" is its mark for
// SQL NULL.
struct Expectation {
  int version;
  const char* isBlockedByAdmin;
  const char* fileKey;
  const char* audioType;
  const char* downloadStatus;
  const char* thumbImageId;
  const char* messageMentions;
  const char* vcardMentions;
  const char* mentionSearch;
  const char* mentionLocation;
};

// A file gets the steps above its own version, so the rows lose more the older they are. From 9
// only mentionLocation and mentionLength are cleared; from 8 mentionSearch goes too; from 5 the
// download status 6 becomes 4 and the thumbnail and mentions are emptied; from 3 the audio type
// becomes "file"; from 1 the admin block and the file key are reset. A version 10 file keeps all
// its values.
TEST_F(Opening, MigrationLadderRunsFromTheFilesVersion) {
  const Expectation cases[] = {
      {10, "1", "key", "recording", "6", "thumb", "[]", "[]", "[]", "[1]"},
      {9, "1", "key", "recording", "6", "thumb", "[]", "[]", "[]", "<null>"},
      {8, "1", "key", "recording", "6", "thumb", "[]", "[]", "<null>", "<null>"},
      {5, "1", "key", "recording", "4", "", "<null>", "<null>", "<null>", "<null>"},
      {4, "1", "key", "recording", "4", "", "<null>", "<null>", "<null>", "<null>"},
      {3, "1", "key", "file", "4", "", "<null>", "<null>", "<null>", "<null>"},
      {1, "0", "", "file", "4", "", "<null>", "<null>", "<null>", "<null>"},
      {0, "0", "", "file", "4", "", "<null>", "<null>", "<null>", "<null>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("version " + std::to_string(c.version));
    fs::path file = dbFile("old" + std::to_string(c.version) + ".sqlite");
    makeOldFile(file, c.version);
    auto db = open(file);
    ASSERT_TRUE(db);
    // at(0) throws when the query returns no row, so a row lost in the migration fails the test
    // instead of passing unseen.
    auto one = [&](const std::string& sql) { return rawColumn(file, sql).at(0); };
    EXPECT_EQ(one("SELECT isBlockedByAdmin FROM Contact"), c.isBlockedByAdmin);
    EXPECT_EQ(one("SELECT fileKey FROM MediaMessage"), c.fileKey);
    EXPECT_EQ(one("SELECT audioType FROM MediaMessage"), c.audioType);
    EXPECT_EQ(one("SELECT mediaDownloadStatus FROM MediaMessage"), c.downloadStatus);
    EXPECT_EQ(one("SELECT thumbImageId FROM Vcard"), c.thumbImageId);
    EXPECT_EQ(one("SELECT mentionedUsersIds FROM Message"), c.messageMentions);
    EXPECT_EQ(one("SELECT mentionedUsersIds FROM Vcard"), c.vcardMentions);
    EXPECT_EQ(one("SELECT mentionSearch FROM Vcard"), c.mentionSearch);
    EXPECT_EQ(one("SELECT mentionLocation FROM Vcard"), c.mentionLocation);
    EXPECT_EQ(one("SELECT mentionLength FROM Vcard"), c.version == 10 ? "[2]" : "<null>");
    EXPECT_EQ(one("PRAGMA user_version"), "10");
    // Columns the old file lacked were added empty; the rows are readable as typed rows.
    auto message = db->object<Message>(std::string("m1"));
    ASSERT_TRUE(message);
    EXPECT_EQ(message->textContent, "hi");
    EXPECT_EQ(message->msgType, "");
    auto contact = db->object<Contact>(std::string("c@x"));
    ASSERT_TRUE(contact);
    EXPECT_FALSE(contact->isSyncNeeded);
    EXPECT_EQ(db->count<Receipt>(), 0);
  }
}

TEST_F(Opening, UpgradingDropsColumnsOfFieldsTheSchemaNoLongerHas) {
  // Older files may carry columns of fields that were removed since; one declared NOT NULL
  // without a default would refuse every new row of its table.
  struct Case {
    int version;
    bool dropped;
  } cases[] = {{5, true}, {9, true}, {10, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE("version " + std::to_string(c.version));
    fs::path file = dbFile("removed" + std::to_string(c.version) + ".sqlite");
    makeOldFile(file, c.version);
    // The index uses legacyKind beside a column that stays. SQLite does not drop a column that an
    // index names, so the index has to go with it.
    rawExec(file,
            "ALTER TABLE Message ADD COLUMN legacyKind TEXT;"
            "UPDATE Message SET legacyKind = 'old';"
            "CREATE INDEX Message_legacy ON Message (legacyKind, textContent);"
            "CREATE TABLE Extra(a TEXT);");
    // At version 10 nothing is dropped, so legacyCount would stay, as legacyKind does, and refuse
    // the Receipt added below. There the table is left for the opening to create.
    if (c.version < 10) {
      // NOT NULL without a default can only be added while rebuilding; do it the old way.
      rawExec(file,
              "CREATE TABLE Receipt(receiptId TEXT NOT NULL DEFAULT '' PRIMARY KEY, messageId TEXT NOT NULL "
              "DEFAULT '', legacyCount INTEGER NOT NULL);");
    }
    auto db = open(file);
    ASSERT_TRUE(db);
    auto messageColumns = rawColumn(file, "SELECT name FROM pragma_table_info('Message') WHERE name = 'legacyKind'");
    EXPECT_EQ(messageColumns.empty(), c.dropped);
    EXPECT_EQ(rawColumn(file, "SELECT count(*) FROM sqlite_master WHERE name = 'Message_legacy'"),
              std::vector<std::string>{c.dropped ? "0" : "1"});
    // Tables of no stored type are not touched; rows keep their other fields.
    EXPECT_EQ(rawColumn(file, "SELECT count(*) FROM sqlite_master WHERE name = 'Extra'"),
              std::vector<std::string>{"1"});
    EXPECT_EQ(db->object<Message>(std::string("m1"))->textContent, "hi");
    Receipt r;
    r.messageId = "m1";
    db->writeData([&] { db->add(r); });
    EXPECT_EQ(db->count<Receipt>(), 1);
    // The log is not cleared between cases, so zero here also covers the cases before this one.
    EXPECT_EQ(logCount("#writeData"), 0u);
  }
}

TEST_F(Opening, AFailingMigrationLeavesTheFileUntouched) {
  fs::path file = dbFile("old.sqlite");
  makeOldFile(file, 3);
  auto c = config(file);
  // The first change is valid and the second names an unknown type. That fileKey is still "key",
  // the version still 3 and Receipt still absent shows that the whole upgrade stands or falls as
  // one.
  c.migrationBlock = [](Migration& m, std::uint64_t) {
    m.setAll("MediaMessage", "fileKey", std::string("changed"));
    m.setAll("NoSuchType", "x", nullptr);
  };
  std::string error;
  EXPECT_FALSE(openDatabase(c, &error));
  EXPECT_NE(error.find("NoSuchType"), std::string::npos);
  EXPECT_EQ(rawColumn(file, "PRAGMA user_version"), std::vector<std::string>{"3"});
  EXPECT_EQ(rawColumn(file, "SELECT fileKey FROM MediaMessage"), std::vector<std::string>{"key"});
  EXPECT_EQ(rawColumn(file, "SELECT count(*) FROM sqlite_master WHERE name = 'Receipt'"),
            std::vector<std::string>{"0"});
}

TEST_F(Opening, ARefusedFileIsNotChangedAtAll) {
  struct Case {
    const char* name;
    std::string sql;
    const char* reason;
  } cases[] = {
      {"foreign.sqlite", "CREATE TABLE Message(body TEXT); INSERT INTO Message VALUES('theirs');", "no primary key"},
      {"newer.sqlite", "CREATE TABLE Message(messageID TEXT PRIMARY KEY); PRAGMA user_version = 11;", "newer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dbFile(c.name);
    rawExec(file, c.sql);
    // A database created by the opening gets mode 0600, so starting from 0644 makes any tightening
    // of a refused file visible.
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    const std::string before = readFile(file);
    std::string error;
    EXPECT_FALSE(open(file, &error));
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    EXPECT_EQ(readFile(file), before);  // still a rollback-journal file: not switched to WAL
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_FALSE(fs::exists(file.string() + "-wal"));
  }
}

TEST_F(Opening, AReadOnlyFolderIsNamedAsTheCause) {
  // Root writes into any folder: the opening runs in a child process as an ordinary user.
  const fs::path folder = tmp.path() / "locked";
  fs::create_directories(folder);
  rawExec(folder / "existing.sqlite", "CREATE TABLE Other(x)");
  ::chmod(tmp.path().c_str(), 0755);
  ::chmod((folder / "existing.sqlite").c_str(), 0666);
  // The folder is locked only after existing.sqlite has been made. That file stays writable, but
  // SQLite cannot create a journal or -wal beside it, so both names must fail for the same cause.
  ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
  for (const char* name : {"existing.sqlite", "missing.sqlite"}) {
    SCOPED_TRACE(name);
    // After the fork the child has its own memory, so its error text has to come back through a
    // pipe.
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(out[0]);
      // The group is changed first, because a process that has given up root may no longer change
      // it. The exit codes 3, 4 and 5 tell a failed switch of user, an opening that wrongly
      // succeeded and a failed write apart. _exit skips the exit handlers and buffers copied from
      // the parent.
      if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) _exit(3);
      std::string error;
      if (openDatabase(config(folder / name), &error)) _exit(4);
      if (::write(out[1], error.data(), error.size()) < 0) _exit(5);
      _exit(0);
    }
    ::close(out[1]);
    // The parent has closed its own write end, so read returns 0 once the child is gone; otherwise
    // the loop would wait forever. Reading before waitpid also keeps the child from blocking on a
    // full pipe.
    std::string error;
    char buffer[512];
    ssize_t n;
    while ((n = ::read(out[0], buffer, sizeof buffer)) > 0) error.append(buffer, static_cast<size_t>(n));
    ::close(out[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_NE(error.find("the folder " + folder.string() + " is read-only"), std::string::npos) << error;
  }
  ::chmod(folder.c_str(), 0755);
}

}  // namespace
}  // namespace qordbtest
