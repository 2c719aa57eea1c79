// Restores of damaged backup files on a device that holds rows of its own: a file cut at any byte,
// a file cut after a whole line, a file with one bit flipped, a record without a chat JID. A restore
// is all or nothing: each damaged file ends in one failure and leaves every stored row as it was,
// column by column; a flipped bit that still reads as a valid file restores every record of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "quorvane/qor_defaults.h"
#include "support/backup_fixture.h"

namespace {

using namespace quorvane;
namespace fs = std::filesystem;
using qortest::readFileBytes;

const std::string kAlice = "alice@" + qortest::kDomain;
const std::string kBob = "bob@" + qortest::kDomain;
const std::string kCarol = "carol@" + qortest::kDomain;
const std::string kFailed = "restore failed Restore failed invaild or broken file";
constexpr int kFileMessages = 58;  // with two recent chats: a file of 60 records

class BackupDamagedFiles : public qortest::BackupTest {
 protected:
  void SetUp() override {
    BackupTest::SetUp();
    storeContact(kAlice, "Alice", "Al");
    storeContact(kBob, "Bob", "B");
    storeContact(kCarol, "Carol", "C");
    // The file: texts with alice and bob, some sent, some with non-ASCII text, a receipt each.
    db->writeData([&] {
      for (int i = 0; i < kFileMessages; ++i) {
        Message m;
        m.messageID = "f" + std::to_string(i);
        m.chatUserJid = i % 2 ? kAlice : kBob;
        m.senderJid = i % 3 ? *m.chatUserJid : qortest::kMe;
        m.isOutgoing = !(i % 3);
        m.messageTime = 1.7e15 + i;
        m.textContent = "text " + std::to_string(i) + (i % 5 ? "" : " w\xC3\xB6rld");
        m.msgStatus = i % 3 ? 5 : 4;
        db->add(m);
        Receipt r;
        r.receiptId = "rf" + std::to_string(i);
        r.messageId = *m.messageID;
        r.userJid = *m.chatUserJid;
        r.seenTime = 1.7e15 + i;
        db->add(r);
      }
      for (const auto& [jid, last] : {std::pair{kAlice, "f57"}, std::pair{kBob, "f56"}}) {
        Recent r = recentChat(jid, last, 1.7e15 + 57);
        db->add(r);
      }
    });
    ASSERT_EQ(backup().back(), "finish file://" + fs::absolute(working()).string());
    intact = readFileBytes(working());
    resetDevice();
  }

  // The device's own rows and nothing else of the messages: five texts with carol, carol's recent
  // chat (an older alice chat too, which the file's record would move forward).
  void resetDevice() {
    manager->removeAllMessages();
    db->writeData([&] {
      for (int i = 0; i < 5; ++i) {
        Message m;
        m.messageID = "own" + std::to_string(i);
        m.chatUserJid = i < 4 ? kCarol : kAlice;
        m.senderJid = *m.chatUserJid;
        m.isOutgoing = false;
        m.messageTime = 1.6e15 + i;
        m.textContent = "mine " + std::to_string(i);
        m.msgStatus = 5;
        db->add(m);
      }
      for (const auto& [jid, last] : {std::pair{kCarol, "own3"}, std::pair{kAlice, "own4"}}) {
        Recent r = recentChat(jid, last, 1.6e15);
        r.unreadCount = 2;
        db->add(r);
      }
    });
  }

  static Recent recentChat(const std::string& jid, const std::string& last, double time) {
    Recent r;
    r.jid = jid;
    r.contact = jid;
    r.lastMessage = last;
    r.time = time;
    return r;
  }

  // Restores `bytes` as the user's backup file: what the host heard.
  std::vector<std::string> restoreBytes(const std::string& bytes) { return restore(write("in/Backup_me.txt", bytes)); }

  // The damaged file fails once, at the end, and every stored row is as before.
  void expectRefusedWhole(const std::string& bytes, const std::string& what) {
    SCOPED_TRACE(what);
    resetDevice();
    const auto before = storedRows();
    const auto heard = restoreBytes(bytes);
    ASSERT_FALSE(heard.empty());
    EXPECT_TRUE(heard.back() == kFailed || heard.back() == "restore failed Invalid backup file") << heard.back();
    EXPECT_EQ(std::count_if(heard.begin(), heard.end(), [](const auto& l) { return !l.starts_with("restored "); }), 1)
        << ::testing::PrintToString(heard);
    EXPECT_EQ(storedRows(), before);
  }

  std::vector<std::size_t> lineEnds() const {
    std::vector<std::size_t> ends;
    for (std::size_t at = intact.find('\n'); at != std::string::npos; at = intact.find('\n', at + 1)) ends.push_back(at);
    return ends;
  }

  std::string intact;
  std::mt19937 random{92};
};

TEST_F(BackupDamagedFiles, TheIntactFileRestoresEveryRecordBesideTheDevicesOwn) {
  ASSERT_TRUE(intact.ends_with("\nrecent!\n"));
  const auto before = storedRows();
  EXPECT_EQ(restoreBytes(intact).back(), "restore finished");
  EXPECT_EQ(db->count<Message>(), 5 + kFileMessages);
  EXPECT_EQ(db->object<Recent>(kAlice)->lastMessage, "f57");
  EXPECT_EQ(db->object<Recent>(kCarol)->lastMessage, "own3");
  EXPECT_NE(storedRows(), before);
}

TEST_F(BackupDamagedFiles, AFileCutAtARandomByteKeepsNothing) {
  // Anywhere after the first line and before the end marker is whole ("recent!" without its
  // line feed is still the last line).
  std::uniform_int_distribution<std::size_t> at(std::string("QuorvaneSDK\n").size(), intact.size() - 2);
  for (int i = 0; i < 20; ++i) {
    const std::size_t cut = at(random);
    expectRefusedWhole(intact.substr(0, cut), "cut at byte " + std::to_string(cut));
  }
}

TEST_F(BackupDamagedFiles, AFileCutAfterAWholeLineKeepsNothing) {
  const auto ends = lineEnds();
  // Every line but the last one, the end marker; the last record's line among them.
  std::vector<std::size_t> cuts{ends[ends.size() - 2] + 1};
  std::uniform_int_distribution<std::size_t> line(0, ends.size() - 2);
  for (int i = 0; i < 5; ++i) cuts.push_back(ends[line(random)] + 1);
  for (const auto cut : cuts) expectRefusedWhole(intact.substr(0, cut), "cut after byte " + std::to_string(cut));
}

// A flipped bit that the reader or the decoder sees fails the whole file; one inside a text that
// still reads as a valid record cannot be told (the file has no checksum) and restores the file
// whole. Never a part of it.
TEST_F(BackupDamagedFiles, AFlippedBitRestoresTheWholeFileOrNothing) {
  std::uniform_int_distribution<std::size_t> byte(std::string("QuorvaneSDK\n").size(), intact.size() - 1);
  std::uniform_int_distribution<int> bit(0, 7);
  int refused = 0;
  for (int i = 0; i < 20; ++i) {
    std::string bytes = intact;
    const std::size_t at = byte(random);
    bytes[at] = static_cast<char>(bytes[at] ^ (1 << bit(random)));
    SCOPED_TRACE("byte " + std::to_string(at));
    resetDevice();
    const auto before = storedRows();
    const auto heard = restoreBytes(bytes);
    ASSERT_FALSE(heard.empty());
    if (heard.back() == "restore finished") {
      // Every record (a flip may make one id another record's, which is then stored already).
      EXPECT_GE(db->count<Message>(), 5 + kFileMessages - 1);
    } else {
      ++refused;
      EXPECT_EQ(heard.back(), kFailed);
      EXPECT_EQ(storedRows(), before);
    }
  }
  EXPECT_GT(refused, 0) << "no flipped bit was seen: the table tests nothing";
}

TEST_F(BackupDamagedFiles, ARecordWithoutAChatJidEndsTheRestoreAndKeepsNothing) {
  std::string bytes = intact;
  const std::string field = "\"chatUserJid\":\"" + kAlice + "\"";
  std::size_t at = bytes.find(field);
  for (int i = 0; i < 10; ++i) at = bytes.find(field, at + 1);  // a record in the middle
  ASSERT_NE(at, std::string::npos);
  bytes.replace(at, field.size(), "\"chatUserJid\":\"\"");
  expectRefusedWhole(bytes, "an empty chat JID");
  EXPECT_EQ(db->count<Message>(database::Query("\"chatUserJid\" = ''")), 0);
}

}  // namespace
