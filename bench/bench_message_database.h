// A chat database of 1M messages (100k of them in one chat, every tenth with a media part) and 10k
// recent chats with their contacts, for the benchmarks of the message store and of paging.
#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <string>

#include "bench_chat_database.h"

namespace qorbench {

constexpr int kMessages = 1000000;
constexpr int kPageChatMessages = 100000;
constexpr int kChats = 10000;
inline const std::string kPageChat = "user0@chat.example";
constexpr double kT0 = 1.7e15;

// Builds the dataset once per binary (the first prefix names its folder): the schema through the
// library, the rows with prepared statements in one transaction.
inline const std::filesystem::path& messageDatabase(const std::string& prefix) {
  static const std::filesystem::path file = [&] {
    const std::filesystem::path path = emptyChatDatabase(prefix);
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    exec(db, "BEGIN");
    sqlite3_stmt* card;
    sqlite3_stmt* contact;
    sqlite3_stmt* recent;
    sqlite3_prepare_v2(db, "INSERT INTO Vcard (jid, name) VALUES (?1, ?1)", -1, &card, nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO Contact (jid, activeType, type, vcard) VALUES (?1, 'live', 'singlechat', ?1)",
                       -1, &contact, nullptr);
    sqlite3_prepare_v2(db,
                       "INSERT INTO Recent (jid, contact, lastMessage, time, unreadCount, isPinned, pinnedTime) "
                       "VALUES (?1, ?1, ?2, ?3, ?4, ?5, ?6)",
                       -1, &recent, nullptr);
    for (int c = 0; c < kChats; ++c) {
      std::string jid = "user" + std::to_string(c) + "@chat.example";
      for (sqlite3_stmt* s : {card, contact}) {
        sqlite3_bind_text(s, 1, jid.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(s);
        sqlite3_reset(s);
      }
      std::string last = "m" + std::to_string(c);
      sqlite3_bind_text(recent, 1, jid.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(recent, 2, last.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_double(recent, 3, kT0 + (c % 5000) * 1000.0);  // pairs of chats share a time
      sqlite3_bind_int(recent, 4, c % 3);
      sqlite3_bind_int(recent, 5, c < 5 ? 1 : 0);
      sqlite3_bind_double(recent, 6, c < 5 ? kT0 + c : 0);
      sqlite3_step(recent);
      sqlite3_reset(recent);
    }
    {
      MessageInserts inserts(db);
      for (int i = 0; i < kMessages; ++i) {
        std::string id = "m" + std::to_string(i);
        int chat = i < kPageChatMessages ? 0 : 1 + i % (kChats - 1);
        std::string jid = "user" + std::to_string(chat) + "@chat.example";
        std::string text = "message number " + std::to_string(i) + (i % 1000 == 7 ? " Needle" : "");
        bool hasMedia = i % 10 == 0;
        inserts.add(id, jid, i % 2 ? "me@chat.example" : jid, kT0 + i * 1000.0, text, hasMedia ? "image" : "text",
                    i % 2 != 0, hasMedia ? "a caption" : nullptr);
      }
    }
    for (sqlite3_stmt* s : {card, contact, recent}) sqlite3_finalize(s);
    exec(db, "COMMIT");
    exec(db, "ANALYZE");
    sqlite3_close(db);
    return path;
  }();
  return file;
}

}  // namespace qorbench
