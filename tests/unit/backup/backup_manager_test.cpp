// BackupManager end to end on a real chat database and real files: the bytes of a backup, what
// the host hears and on which path, the previous file kept on every failure, and restores of good,
// foreign and broken files. The 0.8 s and 0.5 s delays run on the fake clock.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "quorvane/backup_manager.h"
#include "quorvane/chat_manager.h"
#include "quorvane/qor_defaults.h"
#include "support/backup_fixture.h"

namespace {

using namespace quorvane;
using namespace std::chrono_literals;
using platform::Clock;
namespace fs = std::filesystem;

const std::string kAlice = "alice@" + qortest::kDomain;
const std::string kBob = "bob@" + qortest::kDomain;

using qortest::readFileBytes;

class BackupManagerTest : public qortest::BackupTest {
 protected:
  void SetUp() override {
    BackupTest::SetUp();
    storeContact(kAlice, "Alice", "Al");
  }
  // Two messages (one with a line feed and non-ASCII text) and alice's recent chat.
  void storeTwoAndOne() {
    storeReceivedText(kAlice, "m1", "hello\nw\xC3\xB6rld");
    storeReceivedText(kAlice, "m2", "second");
    Recent r;
    r.jid = kAlice;
    r.contact = kAlice;
    r.lastMessage = "m2";
    r.time = 2000;
    store(r);
  }
};

TEST_F(BackupManagerTest, ABackupWritesTheFileReportsProgressAndCopiesIt) {
  storeTwoAndOne();
  const auto heard = backup();
  ASSERT_EQ(heard.size(), 4u) << ::testing::PrintToString(heard);
  EXPECT_EQ(heard[0], "progress 33");
  EXPECT_EQ(heard[1], "progress 67");
  EXPECT_EQ(heard[2], "progress 100");
  EXPECT_EQ(heard[3], "finish file://" + fs::absolute(working()).string());

  const std::string bytes = readFileBytes(working());
  std::vector<std::string> lines;
  std::istringstream in(bytes);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 10u) << bytes;
  EXPECT_EQ(bytes.back(), '\n');
  EXPECT_EQ(lines[0], "QuorvaneSDK");
  EXPECT_EQ(lines[1], "backup_version-1.0");
  EXPECT_EQ(lines[2], "message-2|recent-1");
  EXPECT_EQ(lines[3], "message-");
  EXPECT_NE(lines[4].find(R"("messageId":"m1")"), std::string::npos);
  EXPECT_NE(lines[4].find(R"("text":"hello\nw)"), std::string::npos);
  EXPECT_NE(lines[5].find(R"("messageId":"m2")"), std::string::npos);
  EXPECT_EQ(lines[6], "message!");
  EXPECT_EQ(lines[7], "recent-");
  EXPECT_NE(lines[8].find(R"("recentMessages":{)"), std::string::npos);
  EXPECT_EQ(lines[9], "recent!");

  EXPECT_EQ(readFileBytes(local()), bytes);
  struct stat st {};
  ASSERT_EQ(::stat(working().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(QorDefaults::isBackupInProgress());
  EXPECT_EQ(manager->getBackupFilePath(), working());
}

TEST_F(BackupManagerTest, FailuresKeepThePreviousFile) {
  write("device/Documents/Backup/Backup_me.txt", "previous\n");
  const std::string previous = readFileBytes(working());

  setNetwork(false);
  storeTwoAndOne();
  EXPECT_EQ(backup(), std::vector<std::string>{"failed Please check your internet connection to initiate backup"});
  setNetwork(true);

  // Cancelled before its walk: nothing is written or reported, and a next backup completes.
  manager->startBackup();
  manager->cancelBackup();
  Clock::advance(800ms);
  settle();
  EXPECT_EQ(events->take(), std::vector<std::string>{});
  EXPECT_EQ(readFileBytes(working()), previous);
  EXPECT_FALSE(QorDefaults::isBackupInProgress());

  db->writeData([&] { db->removeAll<Message>(); });
  EXPECT_EQ(backup(), std::vector<std::string>{"failed No messages available"});
  EXPECT_EQ(readFileBytes(working()), previous);
  EXPECT_FALSE(QorDefaults::isBackupInProgress());
  EXPECT_EQ(fs::directory_iterator(working().parent_path())->path(), working()) << "a temporary file was left";

  storeTwoAndOne();
  const auto heard = backup();
  ASSERT_FALSE(heard.empty());
  EXPECT_EQ(heard.back().rfind("finish ", 0), 0u);
}

TEST_F(BackupManagerTest, AFileThatCannotBeReplacedFailsTheBackup) {
  storeTwoAndOne();
  fs::create_directories(working());  // a folder where the file goes: the rename fails
  write("device/Documents/Backup/Backup_me.txt/keep", "kept");
  EXPECT_EQ(backup(), (std::vector<std::string>{"progress 33", "progress 67", "failed Unable to write data to file"}));
  EXPECT_FALSE(QorDefaults::isBackupInProgress());
  EXPECT_EQ(readFileBytes(working() / "keep"), "kept");
  EXPECT_EQ(std::distance(fs::directory_iterator(working().parent_path()), fs::directory_iterator()), 1);
}

TEST_F(BackupManagerTest, AUserNameThatIsNotAFileNameIsRefused) {
  QorDefaults::setMyXmppUsername("../x");
  storeTwoAndOne();
  EXPECT_EQ(backup(), std::vector<std::string>{"failed Invalid backup file"});
  EXPECT_FALSE(manager->getBackupFilePath());
  manager->restoreMessages(write("x/Backup_x.txt", "QuorvaneSDK\n"));
  Clock::advance(500ms);
  settle();
  EXPECT_EQ(events->take(), std::vector<std::string>{"restore failed Invalid backup file"});
}

TEST_F(BackupManagerTest, ABackupRestoresIntoAnEmptiedStoreAndASecondRestoreWritesNothing) {
  storeTwoAndOne();
  backup();
  manager->removeAllMessages();
  EXPECT_EQ(db->count<Message>(), 0);

  EXPECT_EQ(restore(working()), (std::vector<std::string>{"restored 0.333333 33", "restored 0.666667 67",
                                                          "restored 1 100", "restore finished"}));
  const auto m1 = db->object<Message>(std::string("m1"));
  ASSERT_TRUE(m1);
  EXPECT_EQ(m1->textContent, "hello\nw\xC3\xB6rld");
  EXPECT_FALSE(m1->isOutgoing);
  EXPECT_EQ(db->object<Recent>(kAlice)->lastMessage, "m2");

  const auto receipts = db->count<Receipt>();
  EXPECT_EQ(restore(local()).back(), "restore finished");  // the local copy restores as well
  EXPECT_EQ(db->count<Message>(), 2);
  EXPECT_EQ(db->count<Receipt>(), receipts);
}

TEST_F(BackupManagerTest, RestoresOfForeignOrBrokenFiles) {
  const std::string m1 =
      R"({"message":{"messageId":"r1","chatUserJid":")" + kAlice +
      R"(","messageType":"text","chatType":"chat","messageTime":"5.0","replyToMessageId":"","isCarbon":false,"isSender":false,"isStarred":false,"isRecalled":false,"isDeleted":false,"groupUserSenderJid":")" +
      kAlice + R"(","messageStatus":5}})";
  const std::string m2 = [&] {
    std::string s = m1;
    s.replace(s.find("\"r1\""), 4, "\"r2\"");
    return s;
  }();
  const std::string header = "QuorvaneSDK\nbackup_version-1.0\nmessage-2|recent-0\n";
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> heard;
    std::int64_t messages;
  } cases[] = {
      {"no recent chats", header + "message-\n" + m1 + "\n" + m2 + "\nrecent!\n",
       {"restored 0.5 50", "restored 1 100", "restore finished"}, 2},
      {"another version line", "QuorvaneSDK\nbackup_version-9\nmessage-1|recent-0\nmessage-\n" + m1 + "\nrecent!\n",
       {"restored 1 100", "restore finished"}, 1},
      {"a wrong first line", "Quorvane\n" + header.substr(12) + "message-\n" + m1 + "\nrecent!\n",
       {"restore failed Invalid backup file"}, 0},
      {"carriage returns", "QuorvaneSDK\r\nbackup_version-1.0\r\n", {"restore failed Invalid backup file"}, 0},
      // A restore is all or nothing: the records before a broken line are not kept.
      {"a broken line in the middle", header + "message-\n" + m1 + "\n{\"message\":{}}\n" + m2 + "\nrecent!\n",
       {"restored 0.5 50", "restore failed Restore failed invaild or broken file"}, 0},
      {"a line that is not UTF-8", header + "message-\n" + m1 + "\n\xFF\n" + m2 + "\nrecent!\n",
       {"restored 0.5 50", "restore failed Restore failed invaild or broken file"}, 0},
      {"no end marker", header + "message-\n" + m1 + "\n",
       {"restored 0.5 50", "restore failed Restore failed invaild or broken file"}, 0},
      {"an empty file", "", {"restore failed Restore failed invaild or broken file"}, 0},
      {"a count past any size", "QuorvaneSDK\nv\nmessage-9223372036854775807|recent-9\nmessage-\n" + m1 + "\nrecent!\n",
       {"restored 1.0842e-19 0", "restore finished"}, 1},
      {"records without a count", "QuorvaneSDK\nv\nx\nmessage-\n" + m1 + "\nrecent!\n",
       {"restored inf inf", "restore finished"}, 1},
  };
  for (const auto& c : cases) {
    manager->removeAllMessages();
    EXPECT_EQ(restore(write("Backup_me.txt", c.bytes)), c.heard) << c.name;
    EXPECT_EQ(db->count<Message>(), c.messages) << c.name;
  }
  EXPECT_EQ(db->object<Message>(std::string("r1"))->type, "singlechat");

  // Another user's file: refused 0.5 s later, on the main queue.
  manager->restoreMessages(write("Backup_alice.txt", header));
  Clock::advance(499ms);
  settle();
  EXPECT_EQ(events->take(), std::vector<std::string>{});
  Clock::advance(1ms);
  settle();
  EXPECT_EQ(events->take(), std::vector<std::string>{"restore failed Invalid backup file"});

  // A missing file: told before restoreMessages returns.
  manager->restoreMessages(tmp.path() / "nothing" / "Backup_me.txt");
  EXPECT_EQ(events->take(), std::vector<std::string>{"restore failed File not available"});
}

// The user is never a contact of their own: a restored group message of the user is read by id
// like the group's other messages (whose senders are contacts).
TEST_F(BackupManagerTest, ARestoredOwnGroupMessageIsReadById) {
  const std::string team = "team@mix." + qortest::kDomain;
  storeContact(team, "Team", "", "live", "groupchat");
  auto groupText = [&](const std::string& id, const std::string& sender) {
    Message m;
    m.messageID = id;
    m.chatUserJid = team;
    m.senderJid = sender;
    m.isOutgoing = sender == qortest::kMe;
    m.type = "groupchat";
    m.textContent = "to the team";
    m.msgStatus = 3;
    store(m);
  };
  groupText("mine", qortest::kMe);
  groupText("theirs", kAlice);
  ASSERT_FALSE(db->object<Contact>(qortest::kMe));
  ASSERT_TRUE(ChatManager::getMessageOfId("mine")) << "before the backup";
  ASSERT_EQ(backup().back(), "finish file://" + fs::absolute(working()).string());
  manager->removeAllMessages();

  EXPECT_EQ(restore(working()).back(), "restore finished");
  for (const std::string id : {"mine", "theirs"}) {
    const auto m = ChatManager::getMessageOfId(id);
    ASSERT_TRUE(m) << id;
    EXPECT_EQ(m->chatUserJid, team);
    EXPECT_EQ(m->isMessageSentByMe, id == "mine") << id;
  }
}

TEST(BackupManagerArithmetic, PercentageAndProgress) {
  struct Case {
    std::int64_t value, of;
    double percentage, progress;
  } cases[] = {{0, 0, 100, std::nan("")}, {1, 2, 50, 0.5}, {3, 3, 100, 1}, {1, 3, 100.0 / 3, 1.0 / 3}};
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(BackupManager::calculatePercentage(c.value, c.of), c.percentage);
    if (std::isnan(c.progress)) {
      EXPECT_TRUE(std::isnan(BackupManager::calculateProgress(c.value, c.of)));
    } else {
      EXPECT_DOUBLE_EQ(BackupManager::calculateProgress(c.value, c.of), c.progress);
    }
  }
  EXPECT_TRUE(std::isinf(BackupManager::calculatePercentage(2, 0)));
  EXPECT_TRUE(std::isinf(BackupManager::calculateProgress(2, 0)));
}

}  // namespace
