// A large store through a backup and back: every kind of message (texts with line feeds and
// non-ASCII, media with and without captions and files, locations, contacts, receipts, mentions)
// and 1,000 recent chats are backed up, removed and restored, in place and into a fresh device
// root. The rows come back equal column by column (compared as SQLite reads them), except the
// media states derived from whether the file is there, and a second restore writes nothing.
//
// The store holds 5,000 messages by default: the full size takes minutes under the sanitizers.
// QOR_BACKUP_ROUND_TRIP_MESSAGES=100000 runs it (bench/backup.cpp measures that size too).
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "backup/backup_background_queue.h"
#include "database/sqlite_connection.h"
#include "quorvane/message_enums.h"
#include "quorvane/qor_utils_files.h"
#include "quorvane/qor_utils_misc.h"
#include "support/backup_fixture.h"

namespace {

using namespace quorvane;
namespace fs = std::filesystem;

constexpr int kRecentChats = 1000;
constexpr int kGroups = 5;

int messageCount() {
  const char* text = std::getenv("QOR_BACKUP_ROUND_TRIP_MESSAGES");
  return text ? std::max(1, std::atoi(text)) : 5000;
}

std::string userJid(int j) { return "u" + std::to_string(j) + "@" + qortest::kDomain; }
std::string group(int g) { return "g" + std::to_string(g) + "@mix." + qortest::kDomain; }

// The rows of a table as SQLite gives them, one text per row ("column=value" joined by "|"),
// ordered by `key`. `shown(column, value)` may change or drop (empty) what a column shows.
using Rows = std::vector<std::string>;
Rows tableRows(const fs::path& file, const std::string& table, const std::string& key,
               const std::set<std::string>& leftOut = {}, const std::string& where = "1") {
  sqlite3* raw = nullptr;
  EXPECT_EQ(sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  const std::string sql = "SELECT * FROM \"" + table + "\" WHERE " + where + " ORDER BY \"" + key + "\"";
  EXPECT_EQ(sqlite3_prepare_v2(raw, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sqlite3_errmsg(raw);
  Rows rows;
  while (stmt && sqlite3_step(stmt) == SQLITE_ROW) {
    std::string row;
    for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
      const std::string name = sqlite3_column_name(stmt, c);
      if (leftOut.count(name)) continue;
      row += name + "=";
      switch (sqlite3_column_type(stmt, c)) {
        case SQLITE_NULL:
          row += "null";
          break;
        case SQLITE_INTEGER:
          row += std::to_string(sqlite3_column_int64(stmt, c));
          break;
        case SQLITE_FLOAT: {
          char text[40];
          std::snprintf(text, sizeof text, "%.17g", sqlite3_column_double(stmt, c));
          row += text;
          break;
        }
        default:
          row += "'" + std::string(reinterpret_cast<const char*>(sqlite3_column_blob(stmt, c)),
                                   static_cast<std::size_t>(sqlite3_column_bytes(stmt, c))) + "'";
      }
      row += "|";
    }
    rows.push_back(std::move(row));
  }
  sqlite3_finalize(stmt);
  sqlite3_close(raw);
  return rows;
}

// Equal row lists; on a difference, the first differing rows only (the lists are long).
void expectSameRows(const Rows& expected, const Rows& actual, const std::string& table) {
  EXPECT_EQ(expected.size(), actual.size()) << table;
  const auto diff = std::mismatch(expected.begin(), expected.end(), actual.begin(), actual.end());
  if (diff.first != expected.end() && diff.second != actual.end()) {
    ADD_FAILURE() << table << ": first difference\n  stored:   " << *diff.first << "\n  restored: " << *diff.second;
  }
}

// The columns a backup file does not carry: the restore gives the message its restore time as
// server time.
const std::set<std::string> kNotCarried = {"messageServerTime"};
// The media states a restore derives from whether the file is in its media folder, and the file's
// path (the same name under the new device root).
const std::set<std::string> kDerivedMedia = {"is_downloaded", "is_uploading", "mediaUploadStatus",
                                             "mediaDownloadStatus", "localFileURL"};

struct Store {
  Rows messages, media, locations, contacts, receipts, recents;
};

class BackupRoundTrip : public qortest::BackupTest {
 protected:
  fs::path dbFile() const { return tmp.path() / "chat.sqlite"; }

  Store rows(const fs::path& file, const std::set<std::string>& mediaLeftOut = {}) {
    Store s;
    s.messages = tableRows(file, "Message", "messageID", kNotCarried);
    s.media = tableRows(file, "MediaMessage", "messageID", mediaLeftOut);
    s.locations = tableRows(file, "LocationMessage", "messageID");
    s.contacts = tableRows(file, "ContactMessage", "messageID");
    s.receipts = tableRows(file, "Receipt", "receiptId");
    s.recents = tableRows(file, "Recent", "jid", {}, "\"lastMessage\" IS NOT NULL");
    // The file carries a recent chat's last message and that message's time: one without a last
    // message takes the time of the restore.
    for (auto& row : tableRows(file, "Recent", "jid", {"time"}, "\"lastMessage\" IS NULL")) s.recents.push_back(row);
    return s;
  }
  static void expectSame(const Store& a, const Store& b) {
    expectSameRows(a.messages, b.messages, "Message");
    expectSameRows(a.media, b.media, "MediaMessage");
    expectSameRows(a.locations, b.locations, "LocationMessage");
    expectSameRows(a.contacts, b.contacts, "ContactMessage");
    expectSameRows(a.receipts, b.receipts, "Receipt");
    expectSameRows(a.recents, b.recents, "Recent");
  }

  // Rows the backup carries, the columns it does not carry at the values a restore gives them;
  // each media file that a message says is there is in its media folder.
  void storeEverything(int count) {
    for (const auto& [name, kind] : {std::pair{"photo.jpg", MessageType::image}, std::pair{"report.pdf", MessageType::document}}) {
      const auto path = QorUtils::getFilePathInDocuments(name, kind);
      ASSERT_TRUE(path);
      fs::create_directories(fs::path(*path).parent_path());
      write(fs::relative(*path, tmp.path()).string(), "file bytes");
    }
    db->writeData([&] {  // the contacts, as storeContact() would, in one write
      for (int j = 0; j < kRecentChats + kGroups; ++j) {
        const bool isGroup = j >= kRecentChats;
        const std::string jid = isGroup ? group(j - kRecentChats) : userJid(j);
        auto [card, privacy] = Vcard::create(jid);
        card.name = isGroup ? "Group" : "User " + std::to_string(j);
        Contact c;
        c.jid = jid;
        c.activeType = "live";
        c.type = isGroup ? "groupchat" : "singlechat";
        c.vcard = jid;
        db->add(privacy);
        db->add(card);
        db->add(c);
      }
    });

    std::vector<std::optional<Message>> last(kRecentChats);
    db->writeData([&] {
      for (int i = 0; i < count; ++i) {
        const std::string id = "m" + std::to_string(i);
        const bool inGroup = i % 10 == 9;
        const bool sent = i % 3 == 0;
        const std::string chat = inGroup ? group(i % kGroups) : userJid(i % kRecentChats);
        Message m;
        m.messageID = id;
        m.chatUserJid = chat;
        m.type = inGroup ? "groupchat" : "singlechat";
        m.senderJid = sent ? qortest::kMe : inGroup ? userJid((i + 1) % kRecentChats) : chat;
        m.isOutgoing = sent;
        m.messageTime = 1.7e12 + i * 1.5;
        m.messageServerTime = 0;
        m.msgStatus = 1 + i % 5;
        m.isFavorite = i % 7 == 0;
        m.isRecalled = i % 11 == 0;
        m.isCarbon = i % 13 == 0;
        m.replyForMessageID = i % 9 == 0 && i > 0 ? "m" + std::to_string(i - 1) : "";
        m.mentionedUsersIds = QorUtils::arrayToData(
            inGroup ? std::vector<std::string>{userJid(1), userJid(2)} : std::vector<std::string>{});
        switch (i % 8) {
          case 3: case 4: case 7: {  // an image with caption and file, a video without either, a file
            const bool file = i % 8 != 4;
            const MessageType kind = i % 8 == 3 ? MessageType::image : i % 8 == 4 ? MessageType::video : MessageType::document;
            m.msgType = toRaw(kind);
            MediaMessage media;
            media.messageID = id;
            media.fileName = "name " + std::to_string(i);
            media.fileURL = "https://media.example/" + std::to_string(i);
            media.thumbImage = i % 8 == 3 ? "dGh1bWI=" : "";
            media.fileKey = "key" + std::to_string(i);
            media.caption = i % 8 == 3 ? "caption \xC3\xBC\n" + std::to_string(i) : "";
            media.fileSize = 1000 + i;
            media.duration = i % 8 == 4 ? 30 : 0;
            media.localFileURL = file ? *QorUtils::getFilePathInDocuments(
                                            i % 8 == 3 ? "photo.jpg" : "report.pdf", kind)
                                      : *QorUtils::getFilePathInDocuments("clip" + std::to_string(i) + ".mp4", kind);
            media.is_uploading = file && sent;
            media.is_downloaded = file && !sent;
            media.mediaUploadStatus = toRaw(file && sent    ? MediaUploadStatus::uploaded
                                            : sent          ? MediaUploadStatus::not_available
                                                            : MediaUploadStatus::not_uploaded);
            media.mediaDownloadStatus = toRaw(file && !sent ? MediaDownloadStatus::downloaded
                                              : sent        ? MediaDownloadStatus::not_downloaded
                                                            : MediaDownloadStatus::not_available);
            m.mediaMessage = id;
            db->add(media);
            break;
          }
          case 5: {
            m.msgType = "location";
            LocationMessage l;
            l.messageID = id;
            l.latitude = -33.8 + i * 1e-5;
            l.longitude = 151.2 - i * 3e-6;
            m.locationMessage = id;
            db->add(l);
            break;
          }
          case 6: {
            m.msgType = "contact";
            ContactMessage c;
            c.messageID = id;
            c.name = "Contact \xC3\xA9 " + std::to_string(i);
            c.phoneNumber = QorUtils::arrayToData(std::vector<std::string>{"+1555" + std::to_string(i), "+4420"});
            c.activeStatus = QorUtils::arrayToData(std::vector<std::string>{"1", "0"});
            m.contactMessage = id;
            db->add(c);
            break;
          }
          default:
            m.textContent = "line one \xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80\nline \"two\"\t" + std::to_string(i);
        }
        db->add(m);
        Receipt r;
        r.receiptId = "r" + std::to_string(i);
        r.messageId = id;
        r.userJid = chat;
        r.broadcastMessageID = i % 17 == 0 ? "b" + std::to_string(i) : "";
        r.acknowledgeTime = 1.7e12 + i;
        r.receivedTime = i % 2 ? 1.7e12 + i + 1 : 0;
        r.seenTime = i % 4 == 1 ? 1.7e12 + i + 2.5 : 0;
        r.sentTime = r.seenTime;  // the file carries no sent time: a restore takes the seen time
        db->add(r);
        if (!inGroup) last[i % kRecentChats] = m;
      }
      for (int j = 0; j < kRecentChats; ++j) {
        Recent r;
        r.jid = userJid(j);
        r.contact = userJid(j);
        if (last[j]) r.lastMessage = last[j]->messageID;
        r.time = last[j] ? last[j]->messageTime : 0;
        r.isPinned = j % 10 == 0;
        r.isArchive = j % 17 == 0;
        db->add(r);
      }
    });
  }

  // The store's data version as another connection sees it: it moves with every commit that
  // changed the file.
  static std::int64_t dataVersion(sqlite3* raw) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(raw, "PRAGMA data_version", -1, &stmt, nullptr);
    std::int64_t v = -1;
    if (sqlite3_step(stmt) == SQLITE_ROW) v = sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
    return v;
  }
};

TEST_F(BackupRoundTrip, EveryRowComesBackInPlaceAndInAFreshDeviceRoot) {
  const int count = messageCount();
  storeEverything(count);
  const Store original = rows(dbFile());
  ASSERT_EQ(original.messages.size(), static_cast<std::size_t>(count));
  ASSERT_EQ(original.recents.size(), static_cast<std::size_t>(kRecentChats));
  ASSERT_GT(std::count_if(original.recents.begin(), original.recents.end(),
                          [](const auto& row) { return row.find("lastMessage=null") != std::string::npos; }),
            0) << "every recent chat has a last message";

  const auto backedUp = backup();
  ASSERT_FALSE(backedUp.empty());
  ASSERT_EQ(backedUp.back(), "finish file://" + fs::absolute(working()).string());
  const std::string file = qortest::readFileBytes(working());
  EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), count + kRecentChats + 7);

  // In place.
  manager->removeAllMessages();
  EXPECT_EQ(db->count<Message>(), 0);
  EXPECT_EQ(db->count<Recent>(), 0);
  auto heard = restore(working());
  ASSERT_FALSE(heard.empty());
  EXPECT_EQ(heard.back(), "restore finished");
  EXPECT_TRUE(heard[heard.size() - 2].ends_with(" 100")) << heard[heard.size() - 2];
  expectSame(original, rows(dbFile()));

  // A second restore skips every record: no commit changes the file.
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open_v2(dbFile().c_str(), &raw, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  const auto version = dataVersion(raw);
  EXPECT_EQ(restore(working()).back(), "restore finished");
  EXPECT_EQ(dataVersion(raw), version) << "the second restore wrote";
  sqlite3_close(raw);

  // A fresh device root and store: the same rows, but the media files are not there.
  const fs::path copy = tmp.path() / "elsewhere" / "Backup_me.txt";
  fs::create_directories(copy.parent_path());
  fs::copy_file(working(), copy);
  db.reset();
  database::closeThreadConnections();
  backupBackgroundQueue().sync([] { database::closeThreadConnections(); });
  user.emplace(tmp.path() / "device2");
  QorDatabaseController::shared().setFileLocationForTesting(tmp.path() / "chat2.sqlite");
  db = QorDatabaseController::getDatabaseInstance();
  ASSERT_TRUE(db);
  heard = restore(copy);
  ASSERT_FALSE(heard.empty());
  EXPECT_EQ(heard.back(), "restore finished");
  expectSame(rows(dbFile(), kDerivedMedia), rows(tmp.path() / "chat2.sqlite", kDerivedMedia));

  // The derived states: no file is there, so nothing reads as uploaded or downloaded, and each
  // path names the same file in the new root's media folder.
  const auto media = tableRows(tmp.path() / "chat2.sqlite", "MediaMessage", "messageID");
  ASSERT_FALSE(media.empty());
  for (const auto& row : media) {
    ASSERT_NE(row.find("is_downloaded=0|is_uploading=0|"), std::string::npos) << row;
    ASSERT_NE(row.find("localFileURL='" + (tmp.path() / "device2").string()), std::string::npos) << row;
    const bool sentStates = row.find("|mediaUploadStatus=3|mediaDownloadStatus=4|") != std::string::npos;
    const bool receivedStates = row.find("|mediaUploadStatus=0|mediaDownloadStatus=7|") != std::string::npos;
    ASSERT_TRUE(sentStates || receivedStates) << row;
  }
}

}  // namespace
