// A backup while another process writes the same chat database (the notification extension's
// role, tests/support/extension_writer.cpp): the walk reads one snapshot, so the count line names
// exactly the records written, the run completes, and a restore gives back that snapshot.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/backup_fixture.h"
#include "support/test_support.h"

namespace {

using namespace quorvane;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kAlice = "alice@" + qortest::kDomain;
const std::string kBob = "bob@" + qortest::kDomain;

// The message ids of a backup file's records, in file order, and its count line's message count.
struct FileMessages {
  std::vector<std::string> ids;
  std::string countLine;
};
FileMessages messagesOf(const std::string& bytes) {
  FileMessages out;
  std::istringstream in(bytes);
  std::string line;
  for (int n = 0; std::getline(in, line); ++n) {
    if (n == 2) out.countLine = line;
    const auto at = line.find(R"("messageId":")");
    if (line.rfind(R"({"message":)", 0) != 0 || at == std::string::npos) continue;
    const auto begin = at + 13;
    out.ids.push_back(line.substr(begin, line.find('"', begin) - begin));
  }
  return out;
}

class BackupTwoProcesses : public qortest::BackupTest {};

TEST_F(BackupTwoProcesses, ABackupWhileTheExtensionWritesIsOneSnapshot) {
  storeContact(kAlice, "Alice", "Al");
  storeContact(kBob, "Bob", "B");
  db->writeData([&] {
    for (int i = 0; i < 2000; ++i) {
      Message m;
      m.messageID = "a" + std::to_string(i);
      m.chatUserJid = kAlice;
      m.senderJid = kAlice;
      m.isOutgoing = false;
      m.textContent = "before " + std::to_string(i);
      m.msgStatus = 5;
      db->add(m);
    }
  });

  qortest::ChildProcess writer({QOR_EXTENSION_WRITER, (tmp.path() / "device").string(),
                                (tmp.path() / "chat.sqlite").string(), kBob},
                               tmp.path() / "writer.log");
  // The other process is writing before the backup starts.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (db->count<Message>() < 2100 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  ASSERT_GE(db->count<Message>(), 2100) << qortest::readFileBytes(tmp.path() / "writer.log");

  const auto heard = backup();
  const auto storedAfterBackup = db->count<Message>();
  EXPECT_EQ(writer.stop(), 0) << qortest::readFileBytes(tmp.path() / "writer.log");
  ASSERT_FALSE(heard.empty());
  ASSERT_EQ(heard.back(), "finish file://" + fs::absolute(working()).string());

  // The count line names the records; the other process's messages are a gapless prefix of
  // what it wrote (its writes are one message each, in order); it wrote on during the walk.
  const auto file = messagesOf(qortest::readFileBytes(working()));
  EXPECT_EQ(file.countLine, "message-" + std::to_string(file.ids.size()) + "|recent-0");
  std::size_t fromWriter = 0;
  for (const auto& id : file.ids) {
    if (id[0] != 'x') continue;
    EXPECT_EQ(id, "x" + std::to_string(fromWriter)) << "not one snapshot";
    ++fromWriter;
  }
  EXPECT_EQ(file.ids.size(), 2000 + fromWriter);
  EXPECT_GE(fromWriter, 100u);
  EXPECT_GT(storedAfterBackup, static_cast<std::int64_t>(file.ids.size())) << "nothing was written during the walk";

  // A restore gives that snapshot back.
  manager->removeAllMessages();
  const auto restoring = restore(working());
  ASSERT_FALSE(restoring.empty());
  EXPECT_EQ(restoring.back(), "restore finished");
  std::set<std::string> restored;
  for (const auto& m : db->objects<Message>()) restored.insert(*m.messageID);
  EXPECT_EQ(restored, std::set<std::string>(file.ids.begin(), file.ids.end()));
}

}  // namespace
