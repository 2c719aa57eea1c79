// Backups that cannot finish, on real files and a real file system: a "Backup" folder that cannot
// be written, a file size limit reached in the middle of the file, a cancel in the middle of the
// walk. Each keeps the previous file byte for byte, says so at most once and lets the next backup
// complete. Then the writer's file without recent chats, and a real file broken in its middle
// (refused whole).
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "backup/backup_background_queue.h"
#include "platform/dispatch.h"
#include "quorvane/qor_defaults.h"
#include "support/backup_fixture.h"
#include "support/scope_exit.h"

namespace {

using namespace quorvane;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using qortest::readFileBytes;

const std::string kAlice = "alice@" + qortest::kDomain;
const std::string kPrevious = "QuorvaneSDK\nbackup_version-1.0\nmessage-0|recent-0\nprevious\n";

// Root writes into any folder: while one of these lives, the thread of "backupBackgroundQueue"
// (where the backup writes) runs without the capabilities that let it, as an ordinary user's
// would. Nothing to do for an ordinary user.
class BackupThreadWithoutOverride {
 public:
  BackupThreadWithoutOverride() { set(false); }
  ~BackupThreadWithoutOverride() { set(true); }

 private:
  static void set(bool on) {
    if (::geteuid() != 0) return;
    backupBackgroundQueue().sync([on] {
      __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
      __user_cap_data_struct data[2]{};
      ASSERT_EQ(::syscall(SYS_capget, &header, data), 0);
      for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
        const auto bit = 1u << (cap % 32);
        if (on) {
          data[cap / 32].effective |= bit & data[cap / 32].permitted;
        } else {
          data[cap / 32].effective &= ~bit;
        }
      }
      ASSERT_EQ(::syscall(SYS_capset, &header, data), 0);
    });
  }
};

class BackupFailures : public qortest::BackupTest {
 protected:
  void SetUp() override {
    BackupTest::SetUp();
    storeContact(kAlice, "Alice", "Al");
  }
  // `count` received texts of `size` bytes each (ids t0, t1, ...) and alice's recent chat.
  void storeTexts(int count, std::size_t size) {
    db->writeData([&] {
      for (int i = 0; i < count; ++i) {
        Message m;
        m.messageID = "t" + std::to_string(i);
        m.chatUserJid = kAlice;
        m.senderJid = kAlice;
        m.isOutgoing = false;
        m.messageTime = 1.7e12 + i;
        m.textContent = std::string(size, 'a' + i % 26);
        m.msgStatus = 5;
        db->add(m);
      }
      Recent r;
      r.jid = kAlice;
      r.contact = kAlice;
      r.lastMessage = "t" + std::to_string(count - 1);
      r.time = 1.7e12 + count - 1;
      db->add(r);
    });
  }
  // The previous working copy, in place before the backup.
  void writePrevious() { write("device/Documents/Backup/Backup_me.txt", kPrevious); }
  // The previous file is there as it was, alone in its folder, and no run is marked as going on.
  void expectPreviousKept() {
    EXPECT_EQ(readFileBytes(working()), kPrevious);
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(working().parent_path())) files.push_back(e.path());
    EXPECT_EQ(files, std::vector<fs::path>{working()}) << "a temporary file was left";
    EXPECT_FALSE(QorDefaults::isBackupInProgress());
    EXPECT_FALSE(fs::exists(local()));
  }
  // The next backup completes: it ends with its finish and the file has every record.
  void expectNextBackupCompletes(int messages) {
    const auto heard = backup();
    ASSERT_FALSE(heard.empty());
    EXPECT_EQ(heard.back(), "finish file://" + fs::absolute(working()).string());
    const std::string bytes = readFileBytes(working());
    EXPECT_NE(bytes.find("message-" + std::to_string(messages) + "|recent-1\n"), std::string::npos);
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\n'), messages + 8);
    EXPECT_EQ(readFileBytes(local()), bytes);
  }
  static std::size_t failures(const std::vector<std::string>& heard) {
    return std::count_if(heard.begin(), heard.end(), [](const auto& l) { return l.rfind("failed ", 0) == 0; });
  }
};

TEST_F(BackupFailures, AReadOnlyBackupFolder) {
  storeTexts(3, 10);
  writePrevious();
  ASSERT_EQ(::chmod(working().parent_path().c_str(), 0555), 0);
  {
    BackupThreadWithoutOverride asUser;
    EXPECT_EQ(backup(), std::vector<std::string>{"failed Unable to write data to file"});
  }
  ASSERT_EQ(::chmod(working().parent_path().c_str(), 0700), 0);
  expectPreviousKept();
  expectNextBackupCompletes(3);
}

// The limit makes a write past it fail with EFBIG and raise SIGXFSZ in the writing thread, whose
// default action ends the process: the library must fail the backup, not end the host. The test
// leaves SIGXFSZ as it is.
TEST_F(BackupFailures, AFileSizeLimitReachedInTheMiddleOfTheFile) {
  constexpr int kMessages = 1000;  // about 1.2 MB of records, 18 buffered writes
  storeTexts(kMessages, 1000);
  writePrevious();
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  rlimit limited = before;
  limited.rlim_cur = 256 * 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  std::vector<std::string> heard;
  {
    qortest::ScopeExit restoreLimit([&] { ::setrlimit(RLIMIT_FSIZE, &before); });
    heard = backup();
  }
  EXPECT_EQ(failures(heard), 1u) << ::testing::PrintToString(heard);
  ASSERT_FALSE(heard.empty());
  EXPECT_EQ(heard.back(), "failed Unable to write data to file");
  EXPECT_GT(heard.size(), 1u) << "it failed before its first buffered write";
  expectPreviousKept();
  expectNextBackupCompletes(kMessages);
}

TEST_F(BackupFailures, ACancelInTheMiddleOfTheWalkThenABackupThatCompletes) {
  constexpr int kMessages = 5000;
  storeTexts(kMessages, 20);
  writePrevious();
  startBackupNow();
  // The first progress report (1 %) says the walk is under way; the cancel comes then.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  std::vector<std::string> heard;
  while (heard.empty() && std::chrono::steady_clock::now() < deadline) {
    platform::MainLoop::runFor(5ms);
    heard = events->take();
  }
  ASSERT_FALSE(heard.empty()) << "no progress";
  manager->cancelBackup();
  settle();
  const auto rest = events->take();
  heard.insert(heard.end(), rest.begin(), rest.end());
  for (const auto& line : heard) EXPECT_EQ(line.rfind("progress ", 0), 0u) << line;
  EXPECT_NE(heard.back(), "progress 100") << "the walk ended before the cancel: no cancel was tested";
  expectPreviousKept();
  expectNextBackupCompletes(kMessages);
}

TEST_F(BackupFailures, AStoreWithoutRecentChatsBacksUpAndRestores) {
  storeTexts(2, 5);
  db->writeData([&] { db->removeAll<Recent>(); });
  EXPECT_EQ(backup().back(), "finish file://" + fs::absolute(working()).string());
  const std::string bytes = readFileBytes(working());
  EXPECT_TRUE(bytes.starts_with("QuorvaneSDK\nbackup_version-1.0\nmessage-2|recent-0\nmessage-\n{")) << bytes;
  EXPECT_TRUE(bytes.ends_with("}\nrecent!\n")) << bytes;
  EXPECT_EQ(bytes.find("message!"), std::string::npos);

  manager->removeAllMessages();
  EXPECT_EQ(restore(working()), (std::vector<std::string>{"restored 0.5 50", "restored 1 100", "restore finished"}));
  EXPECT_EQ(db->count<Message>(), 2);
  EXPECT_EQ(db->count<Recent>(), 0);
}

// A backup killed while it wrote (kill -9: no destructor runs) leaves its temporary file, a
// plain-text copy of the history, beside the working copy or the local copy. The next backup and
// the removal of the user's messages remove such files, of any user, and nothing else. The files
// a backup writes are owner-only whatever the umask.
TEST_F(BackupFailures, TemporaryFilesOfAKilledBackupAreRemoved) {
  storeTexts(3, 10);
  const fs::path folder = working().parent_path();
  const fs::path localFolder = local().parent_path();
  const std::vector<fs::path> stale = {folder / ".Backup_me.txt.tmp-Ab12Cd", folder / ".Backup_old.txt.tmp-zzzzzz",
                                       localFolder / ".Backup_me.txt.tmp-000000"};
  const std::vector<fs::path> kept = {folder / "Backup_me.txt.tmp-Ab12Cd", folder / ".Backup_me.txt.tmp-short",
                                      folder / ".Backup_me.txt.tmp-toolong", folder / "notes.txt",
                                      localFolder / ".other.txt.tmp-Ab12Cd"};
  auto plant = [&] {
    for (const auto& f : stale) write(fs::relative(f, tmp.path()).string(), "history in plain text\n");
    for (const auto& f : kept) write(fs::relative(f, tmp.path()).string(), "not ours\n");
  };
  auto expectOnlyKept = [&](const char* after) {
    for (const auto& f : stale) EXPECT_FALSE(fs::exists(f)) << after << ": " << f;
    for (const auto& f : kept) EXPECT_TRUE(fs::exists(f)) << after << ": " << f;
  };

  plant();
  const mode_t umaskBefore = ::umask(0);
  const auto heard = backup();
  ::umask(umaskBefore);
  ASSERT_FALSE(heard.empty());
  EXPECT_EQ(heard.back(), "finish file://" + fs::absolute(working()).string());
  expectOnlyKept("after a backup");
  for (const auto& f : {working(), local()}) {
    struct stat st {};
    ASSERT_EQ(::stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << f;
  }

  plant();
  manager->removeAllMessages();
  settle();
  expectOnlyKept("after the messages were removed");
  EXPECT_EQ(db->count<Message>(), 0);
}

// A written backup broken in its middle: the host hears one failure and nothing of the file is
// kept, not even the records before the broken line; the intact file then restores every record.
TEST_F(BackupFailures, ARealFileBrokenInItsMiddle) {
  constexpr int kMessages = 1000;
  storeTexts(kMessages, 30);
  ASSERT_EQ(backup().back(), "finish file://" + fs::absolute(working()).string());
  const std::string intact = readFileBytes(working());
  manager->removeAllMessages();

  // Line 4 is the first record (t0): the broken line is record 600, t600.
  std::string broken = intact;
  std::size_t at = 0;
  for (int line = 0; line < 4 + 600; ++line) at = broken.find('\n', at) + 1;
  broken.replace(at, broken.find('\n', at) - at, R"({"message":{"messageId":"t600")");
  const auto brokenFile = write("broken/Backup_me.txt", broken);
  auto heard = restore(brokenFile);
  ASSERT_FALSE(heard.empty());
  EXPECT_EQ(heard.back(), "restore failed Restore failed invaild or broken file");
  EXPECT_EQ(std::count(heard.begin(), heard.end(), heard.back()), 1);
  EXPECT_TRUE(heard[heard.size() - 2].ends_with(" 60")) << heard[heard.size() - 2];  // 600 of 1001 read
  EXPECT_EQ(db->count<Message>(), 0);
  EXPECT_EQ(db->count<Receipt>(), 0);
  EXPECT_EQ(db->count<Recent>(), 0);

  heard = restore(working());
  EXPECT_EQ(heard.back(), "restore finished");
  EXPECT_EQ(db->count<Message>(), kMessages);
  EXPECT_EQ(db->count<Receipt>(), kMessages);
  EXPECT_EQ(db->count<Recent>(), 1);
}

}  // namespace
