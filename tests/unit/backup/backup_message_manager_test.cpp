// The store side of backup and restore against a real chat database: which rows the walk reports
// and in what order, and which records a restore writes or skips.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "backup/backup_message_manager.h"
#include "database/stored_rows.h"
#include "quorvane/qor_defaults.h"
#include "support/chat_db_fixture.h"

namespace {

using namespace quorvane;
using qortest::kDomain;
using qortest::kMe;

const std::string kAlice = "alice@" + kDomain;
const std::string kBob = "bob@" + kDomain;
const std::string kGroup = "team@mix." + kDomain;

// One report of the walk as the test sees it.
struct Report {
  bool success;
  bool error;
  std::string message;
  std::string data;  // the count line, or the record's id / jid
};

class BackupMessageManagerTest : public qortest::ChatDbTest {
 protected:
  Message message(const std::string& id, const std::string& text = "hi", std::int64_t status = 5) {
    Message m;
    m.messageID = id;
    m.chatUserJid = kAlice;
    m.senderJid = kAlice;
    m.isOutgoing = false;
    m.textContent = text;
    m.msgStatus = status;
    m.messageTime = 1000;
    return m;
  }
  void storeRecent(const std::string& jid, std::optional<std::string> last, double time, bool pinned = false) {
    Recent r;
    r.jid = jid;
    r.contact = jid;
    r.lastMessage = std::move(last);
    r.time = time;
    r.isPinned = pinned;
    store(r);
  }
  std::vector<Report> walk() {
    std::vector<Report> out;
    manager.getBackupMessages([&](bool ok, std::optional<QorError> error, const ResultDict& dict) {
      Report r{ok, error.has_value(), dict.message().value_or(""), ""};
      if (auto* line = dict.data<std::string>()) r.data = *line;
      if (auto* m = dict.data<BackupMessageModel>()) r.data = m->message.messageId;
      if (auto* c = dict.data<BackupRecentModel>()) r.data = c->recentMessages.jid;
      out.push_back(r);
    });
    return out;
  }
  // A record of a received text message of alice.
  static BackupMessage record(const std::string& id) {
    BackupMessage b(id, kAlice, "text", "", "singlechat", "1000.0", false, false, false, false, false, TextModel("hi"),
                    kAlice, 5, "");
    return b;
  }
  bool restore(const BackupMessage& b) { return manager.restoreBackupRecord(BackupMessageModel(b), std::nullopt); }
  bool restore(const BackupRecentChat& c) { return manager.restoreBackupRecord(std::nullopt, BackupRecentModel(c)); }

  BackupMessageManager manager;
};

TEST_F(BackupMessageManagerTest, WalkSelectsAndOrdersRowsAndCountsThemFirst) {
  store(message("m1"));
  store(message("unacknowledged", "hi", 0));
  auto deleted = message("deleted");
  deleted.isDeleted = true;
  store(deleted);
  store(message("notice", "Group created"));
  store(message("m2", "group created"));  // differs in case only: backed up
  auto noChat = message("nochat");
  noChat.chatUserJid.reset();
  store(noChat);  // breaks the store's invariants: left out
  auto oddKind = message("oddkind");
  oddKind.msgType = "sticker";
  store(oddKind);
  storeRecent(kAlice, "m1", 3);
  storeRecent(kBob, std::nullopt, 5);
  storeRecent(kGroup, "notice", 9);  // its last message is the notice: left out

  const auto reports = walk();
  const std::vector<std::string> expected{"message-2|recent-2\n", "m1", "m2", kBob, kAlice};
  ASSERT_EQ(reports.size(), expected.size());
  EXPECT_EQ(reports[0].message, "Backup Fetch Count Success");
  for (size_t i = 0; i < reports.size(); ++i) {
    EXPECT_TRUE(reports[i].success);
    EXPECT_EQ(reports[i].data, expected[i]) << i;
  }
  EXPECT_EQ(reports[1].message, "Found Message Backup");
  EXPECT_EQ(reports[3].message, "Found Recent Backup");
  EXPECT_TRUE(manager.isMessageAvailable());
}

TEST_F(BackupMessageManagerTest, OnlyNoticesReportDataNotAvailableThenTheRecentChats) {
  store(message("notice", "Group created"));
  storeRecent(kBob, std::nullopt, 5);
  EXPECT_TRUE(manager.isMessageAvailable());
  const auto reports = walk();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_FALSE(reports[0].success);
  EXPECT_FALSE(reports[0].error);
  EXPECT_EQ(reports[0].message, "Data not available");
  EXPECT_EQ(reports[1].data, kBob);

  db->writeData([&] { db->removeAll<Message>(); });
  EXPECT_FALSE(manager.isMessageAvailable());
}

TEST_F(BackupMessageManagerTest, ARecordCarriesItsFirstReceiptOrAFreshOne) {
  store(message("with"));
  store(message("without"));
  Receipt r;
  r.receiptId = "r1";
  r.userJid = kAlice;
  r.messageId = "with";
  r.acknowledgeTime = 1700000000000000;
  r.seenTime = 12.5;
  store(r);
  std::vector<BackupMessage> records;
  manager.getBackupMessages([&](bool, std::optional<QorError>, const ResultDict& dict) {
    if (auto* m = dict.data<BackupMessageModel>()) records.push_back(m->message);
  });
  ASSERT_EQ(records.size(), 2u);
  ASSERT_TRUE(records[0].messageStatusList && records[0].messageStatusList->size() == 1);
  const auto& with = records[0].messageStatusList->front();
  EXPECT_EQ(with.id, "r1");
  EXPECT_EQ(with.acknowledgedTime, "1700000000000000");
  EXPECT_EQ(with.receivedTime, "0");
  EXPECT_EQ(with.seenTime, "12.5");
  ASSERT_TRUE(records[1].messageStatusList && records[1].messageStatusList->size() == 1);
  const auto& fresh = records[1].messageStatusList->front();
  EXPECT_EQ(fresh.id.size(), 32u);
  EXPECT_EQ(fresh.jid, "");
  EXPECT_EQ(fresh.seenTime, "0");
}

TEST_F(BackupMessageManagerTest, MessageRecordsAreWrittenOnceOrSkipped) {
  store(message("stored"));
  Receipt taken;
  taken.receiptId = "taken";
  taken.messageId = "stored";
  store(taken);

  struct Case {
    const char* name;
    BackupMessage record;
    bool written;
    bool taken = true;  // false: a broken record, which ends a restore
  };
  auto withReceipt = [](BackupMessage b, const std::string& id) {
    b.messageStatusList = std::vector<MessageStatusList>{MessageStatusList(id, kAlice)};
    return b;
  };
  auto withKind = [](BackupMessage b, std::string type, std::string chat, std::int64_t status) {
    b.messageType = std::move(type);
    b.chatType = std::move(chat);
    b.messageStatus = status;
    return b;
  };
  const Case cases[] = {
      {"empty id", record(""), false},
      {"the id null", record("null"), false},
      {"a stored message", record("stored"), false},
      {"a stored receipt id", withReceipt(record("new1"), "taken"), false},
      {"an unknown kind", withKind(record("new2"), "sticker", "singlechat", 5), false},
      {"an unknown chat kind", withKind(record("new3"), "text", "room", 5), false},
      {"a status out of range", withKind(record("new4"), "text", "singlechat", 6), false},
      {"a new message", withReceipt(record("new5"), "r5"), true},
      {"\"chat\" as the chat kind", withKind(record("new6"), "text", "chat", 1), true},
      {"an empty chat JID", [] {
         auto b = record("new7");
         b.chatUserJid = "";
         return b;
       }(), false, false},
  };
  for (const auto& c : cases) {
    const auto before = db->count<Message>();
    EXPECT_EQ(restore(c.record), c.taken) << c.name;
    EXPECT_EQ(db->count<Message>() - before, c.written ? 1 : 0) << c.name;
  }
  EXPECT_EQ(db->object<Message>(std::string("new6"))->type, "singlechat");
  EXPECT_TRUE(db->object<Receipt>(std::string("r5")));
  EXPECT_EQ(db->count<Receipt>(), 3);  // taken, r5, and new6's fresh one
}

TEST_F(BackupMessageManagerTest, RestoredRowsKeepDirectionPartsAndReceipts) {
  auto sent = record("sent");
  sent.isSender = true;
  sent.locationModel = LocationChat(1.5, -2.25);
  sent.mentionedUsersIds = "u1,u2";
  auto received = record("received");
  received.contactModel = ContactChat("Carol");
  received.contactModel->numbers->emplace_back("+1555", "active");
  received.messageStatusList = std::vector<MessageStatusList>{};  // an empty list: a fresh receipt id
  auto second = record("second");
  second.messageStatusList = std::vector<MessageStatusList>{};
  restore(sent);
  restore(received);
  restore(second);

  const auto s = db->object<Message>(std::string("sent"));
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->isOutgoing);
  EXPECT_EQ(s->senderJid, kMe);
  EXPECT_DOUBLE_EQ(db->object<LocationMessage>(std::string("sent"))->longitude, -2.25);
  const auto r = db->object<Message>(std::string("received"));
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->isOutgoing);
  EXPECT_EQ(r->senderJid, kAlice);
  EXPECT_EQ(db->object<ContactMessage>(std::string("received"))->name, "Carol");
  EXPECT_TRUE(db->object<Message>(std::string("second")));  // not skipped for an empty receipt id
  EXPECT_EQ(db->count<Receipt>(), 3);
}

TEST_F(BackupMessageManagerTest, RecentChatRecordsNeedAContactAndOnlyMoveForward) {
  storeContact(kAlice, "Alice", "Al");
  auto older = message("older");
  older.messageTime = 100;
  auto newer = message("newer");
  newer.messageTime = 200;
  store(older);
  store(newer);
  storeRecent(kAlice, "older", 100, /*pinned=*/true);

  restore(BackupRecentChat(kAlice, "newer", "200.0", false, true, false));
  auto alice = db->object<Recent>(kAlice);
  ASSERT_TRUE(alice);
  EXPECT_EQ(alice->lastMessage, "newer");
  EXPECT_DOUBLE_EQ(alice->time, 200);
  EXPECT_TRUE(alice->isPinned);  // the stored flags stay

  restore(BackupRecentChat(kAlice, "older", "100.0", false, false, false));
  EXPECT_EQ(db->object<Recent>(kAlice)->lastMessage, "newer");  // not newer: nothing changes

  // A group without a contact: skipped. A user of the domain without one: a roster contact.
  restore(BackupRecentChat(kGroup, "", "0.0", false, false, false));
  EXPECT_FALSE(db->object<Recent>(kGroup));
  restore(BackupRecentChat(kBob, "gone", "5.0", true, false, false));
  const auto bob = db->object<Recent>(kBob);
  ASSERT_TRUE(bob);
  EXPECT_FALSE(bob->lastMessage);
  EXPECT_GT(bob->time, 1e15);  // the current time, in microseconds
  EXPECT_TRUE(bob->isArchive);
  ASSERT_TRUE(db->object<Contact>(kBob));
  EXPECT_EQ(db->object<Vcard>(kBob)->name, "bob");
  EXPECT_EQ(db->object<Vcard>(kBob)->nickName, "bob");

  EXPECT_FALSE(manager.getProfileForRestore("bob@elsewhere.example", ""));
  EXPECT_FALSE(manager.getProfileForRestore("", ""));
  EXPECT_EQ(manager.getProfileForRestore(kAlice, "")->name, "Alice");
}

TEST_F(BackupMessageManagerTest, DeleteAllMessagesKeepsContacts) {
  storeContact(kAlice, "Alice", "Al");
  store(message("m1"));
  storeRecent(kAlice, "m1", 1);
  restore(record("m2"));
  manager.deleteAllMessages();
  EXPECT_EQ(db->count<Message>(), 0);
  EXPECT_EQ(db->count<Recent>(), 0);
  EXPECT_EQ(db->count<Receipt>(), 0);
  EXPECT_TRUE(db->object<Contact>(kAlice));
}

}  // namespace
