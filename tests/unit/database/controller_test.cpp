/*
 * Checks where the chat database file lives and which file gets opened, by driving
 * QorDatabaseController against a device tree in a temporary folder. The location is settled, and
 * an old database moved, while the controller is being constructed; openInstance() then creates or
 * opens the file. A test therefore sets the suite name first, builds the controller, looks at the
 * paths and only then opens. The suite name is shared global state, so a test that needs both a
 * Documents file and a container switches it between steps.
 */
#include <thread>

#include "database/message_manager.h"
#include "database/qor_database_controller.h"
#include "database_fixture.h"
#include "platform/settings_suite.h"
#include "quorvane/database.h"

namespace qordbtest {
namespace {

class Controller : public DatabaseTest {
 protected:
  fs::path documents() const { return tmp.path() / "device" / "Documents"; }
  fs::path container(const std::string& id) const { return tmp.path() / "device" / "AppGroups" / id; }
  // Used as a whole path component below a directory, not as a suffix; the write-ahead log is this
  // same name with "-wal" added.
  std::string ext() const { return QorConstants::dbPathExtension(); }
  // Three answers: nullopt when there is no suite or the key was never written, otherwise the
  // stored value, so a flag that is false differs from one that is missing.
  std::optional<bool> flag(const std::string& id) {
    auto suite = platform::SettingsSuite::forAppGroup(id);
    if (!suite || !suite->object(QorConstants::didMigrateToAppGroups)) return std::nullopt;
    return suite->boolValue(QorConstants::didMigrateToAppGroups);
  }
  // A database under Documents whose last rows are still only in the write-ahead log.
  void makeDocumentsDatabase(int rows) {
    // Changes the global suite name and does not put it back, so callers set their group again
    // after this helper.
    QorConstants::setSuiteName("");
    QorDatabaseController old;
    auto db = old.openInstance();
    ASSERT_TRUE(db);
    db->writeData([&] {
      for (int i = 0; i < rows; ++i) {
        Message m = textMessage("m" + std::to_string(i), "a@x", i);
        db->add(m);
      }
    });
    // Checked while db is still in scope, because SQLite normally removes the log when the last
    // connection closes.
    ASSERT_TRUE(fs::exists(documents() / (ext() + "-wal")));
  }
};

TEST_F(Controller, WithoutAnAppGroupTheDatabaseLivesUnderDocuments) {
  QorDatabaseController controller;
  EXPECT_EQ(controller.configuration().fileURL, documents() / ext());
  EXPECT_EQ(controller.configuration().schemaVersion, 10u);
  EXPECT_FALSE(fs::exists(documents() / ext()));  // creating the controller opens nothing
  EXPECT_TRUE(fs::is_directory(documents() / databaseDirectoryName()));
  auto db = controller.openInstance();
  ASSERT_TRUE(db);
  EXPECT_TRUE(fs::exists(documents() / ext()));
}

TEST_F(Controller, WithAnAppGroupAndNoOldFileTheDatabaseIsCreatedInTheContainer) {
  QorConstants::setSuiteName("group.test");
  QorDatabaseController controller;
  EXPECT_EQ(controller.configuration().fileURL, container("group.test") / ext());
  // There was nothing to move, yet the flag is already true before the database is opened.
  EXPECT_EQ(flag("group.test"), true);
  ASSERT_TRUE(controller.openInstance());
  EXPECT_TRUE(fs::exists(container("group.test") / ext()));
}

TEST_F(Controller, AnOldDatabaseMovesIntoTheContainerWithItsWriteAheadLog) {
  makeDocumentsDatabase(30);
  QorConstants::setSuiteName("group.test");
  QorDatabaseController controller;
  // Checked before openInstance(), which shows that the constructor does the move and that the
  // whole directory goes, not just the main file.
  EXPECT_FALSE(fs::exists(documents() / databaseDirectoryName()));
  EXPECT_EQ(flag("group.test"), true);  // set by the settings migration that follows the move
  auto db = controller.openInstance();
  ASSERT_TRUE(db);
  // Moving the main file alone would lose the rows that were still in the log.
  EXPECT_EQ(db->count<Message>(), 30);
  EXPECT_EQ(db->object<Message>(std::string("m29"))->textContent, "hello m29");
}

TEST_F(Controller, ALiveDatabaseInTheContainerIsNeverReplaced) {
  QorConstants::setSuiteName("group.test");
  {
    QorDatabaseController first;
    auto db = first.openInstance();
    ASSERT_TRUE(db);
    db->writeData([&] {
      Message m = textMessage("live", "a@x", 1);
      db->add(m);
    });
    closeThreadConnections();
  }
  makeDocumentsDatabase(3);
  QorConstants::setSuiteName("group.test");
  QorDatabaseController second;
  auto db = second.openInstance();
  ASSERT_TRUE(db);
  EXPECT_TRUE(db->object<Message>(std::string("live")));
  // The Documents file holds m0 to m2, so a replaced container would count 3 and a merged one 4.
  EXPECT_EQ(db->count<Message>(), 1);
  EXPECT_TRUE(fs::exists(documents() / ext()));  // the old file is kept
  EXPECT_EQ(flag("group.test"), true);           // no flag written by this launch
}

TEST_F(Controller, WithoutAContainerNothingIsCopiedAndDocumentsStaysInUse) {
  makeDocumentsDatabase(2);
  QorConstants::setSuiteName("bad/group");
  QorDatabaseController controller;
  EXPECT_EQ(controller.configuration().fileURL, documents() / ext());
  EXPECT_TRUE(fs::exists(documents() / ext()));
  auto db = controller.openInstance();
  ASSERT_TRUE(db);
  EXPECT_EQ(db->count<Message>(), 2);
}

TEST_F(Controller, BadFileLogsTheFailureToGetAnInstance) {
  QorDatabaseController controller;
  fs::create_directories(documents() / databaseDirectoryName());
  {
    // The inner block closes the stream, so the text is on disk before the open reads it.
    std::ofstream out(documents() / ext());
    // SQLite files start with a fixed header, which this text lacks, so the open is refused.
    out << "not a database at all, just text.........................................................";
  }
  EXPECT_FALSE(controller.openInstance());
  EXPECT_EQ(logCount("Failed to get database instance"), 1u);
  EXPECT_TRUE(fs::exists(documents() / ext()));
}

TEST_F(Controller, SharedControllerStoresAndHardDelete) {
  auto& shared = QorDatabaseController::shared();
  MessageManager* fromMain = &shared.messageManager();
  MessageManager* fromOther = nullptr;
  // join() comes before the comparison, so the other thread's write to fromOther has finished.
  std::thread([&] { fromOther = &QorDatabaseController::shared().messageManager(); }).join();
  EXPECT_EQ(fromMain, fromOther);
  EXPECT_EQ(&QorDatabaseController::shared(), &shared);

  shared.setFileLocationForTesting(dbFile("shared.sqlite"));
  auto db = QorDatabaseController::getDatabaseInstance();
  ASSERT_TRUE(db);
  db->writeData([&] {
    Message m = textMessage("m", "a@x", 1);
    Recent r;
    r.jid = std::string("a@x");
    db->add(m);
    db->add(r);
  });
  hardDeleteAllTable();
  // Counts cannot be negative, so a zero sum means both tables are empty.
  EXPECT_EQ(db->count<Message>() + db->count<Recent>(), 0);

  // The shared controller outlives this test, so the test location is taken away again.
  shared.setFileLocationForTesting(std::nullopt);
  EXPECT_FALSE(QorDatabaseController::getDatabaseInstance());
  hardDeleteAllTable();  // no database: nothing happens
}

}  // namespace
}  // namespace qordbtest
