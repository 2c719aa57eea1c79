/*
 * Checks the schema that an opened file gets and how typed rows behave in it: tables, links and
 * indexes first, then adding, overwriting, querying and removing rows. The tests change rows
 * inside writeData and read them back through typed calls on the same instance, or through
 * rawColumn, whose separate connection sees only what was committed. Table, column and index names
 * are written out in full, so a change to the schema has to be repeated here.
 */
#include <sys/stat.h>

#include "database_fixture.h"

namespace qordbtest {
namespace {

using Schema = DatabaseTest;

// Covers what a new file must have before any row is written: the version that later openings
// compare, WAL mode, the 16 tables and permissions for the owner alone.
TEST_F(Schema, NewFileIsCreatedAtVersionTenWithOneTablePerTypeInWalMode) {
  auto db = open(dbFile());
  ASSERT_TRUE(db);
  EXPECT_EQ(rawColumn(dbFile(), "PRAGMA user_version"), std::vector<std::string>{"10"});
  EXPECT_EQ(rawColumn(dbFile(), "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
  // Sorting by name makes the comparison independent of the order in which the tables are created.
  auto tables = rawColumn(dbFile(), "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name");
  EXPECT_EQ(tables, (std::vector<std::string>{"ChatTags", "Contact", "ContactMessage", "GroupMember",
                                              "LocationMessage", "MediaMessage", "Message", "OfflineAction",
                                              "OfflineReceipt", "Receipt", "Recent", "UserBusyStatus", "UserPrivacy",
                                              "UserStatus", "Vcard", "WebLogin"}));
  // Names are compared exactly as stored, unusual spellings such as progessValue included, because
  // they are the names that existing files hold on disk.
  EXPECT_EQ(rawColumn(dbFile(), "SELECT name FROM pragma_table_info('MediaMessage')"),
            (std::vector<std::string>{"messageID", "is_downloaded", "is_uploading", "fileSize", "fileURL",
                                      "localFileURL", "fileName", "thumbImage", "duration", "oldProgessValue",
                                      "progessValue", "fileKey", "caption", "audioType", "mediaUploadStatus",
                                      "mediaDownloadStatus"}));
  // The key of WebLogin is its third column, so the key cannot be assumed to be the first field of
  // a type.
  EXPECT_EQ(rawColumn(dbFile(), "SELECT name FROM pragma_table_info('WebLogin') WHERE pk = 1"),
            std::vector<std::string>{"token"});
  EXPECT_EQ(rawColumn(dbFile(), "SELECT name FROM pragma_table_info('UserStatus')"),
            (std::vector<std::string>{"statusId", "satusText", "savedTime", "isActive"}));
  struct stat st {};
  ASSERT_EQ(::stat(dbFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Every stored type's table: its columns in declaration order with their stored kind, the
// primary key marked "*", link columns marked "->Target" (a link is cleared when its target goes).
TEST_F(Schema, EveryStoredTypeHasItsFieldsKeysAndLinks) {
  ASSERT_TRUE(open(dbFile()));
  struct Case {
    const char* table;
    const char* columns;
  } cases[] = {
      {"Message",
       "messageID TEXT*, chatUserJid TEXT, senderJid TEXT, messageTime REAL, messageServerTime REAL, "
       "senderProfileName TEXT, replyForMessageID TEXT, textContent TEXT, customTextContent TEXT, "
       "textTranslationMessage TEXT, isTranslated INTEGER, contactMessage TEXT->ContactMessage, "
       "locationMessage TEXT->LocationMessage, mediaMessage TEXT->MediaMessage, isOutgoing INTEGER, "
       "isFavorite INTEGER, isDeleted INTEGER, isRecalled INTEGER, isCarbon INTEGER, msgType TEXT, "
       "mentionedUsersIds BLOB, msgStatus INTEGER, type TEXT"},
      {"MediaMessage",
       "messageID TEXT*, is_downloaded INTEGER, is_uploading INTEGER, fileSize INTEGER, fileURL TEXT, "
       "localFileURL TEXT, fileName TEXT, thumbImage TEXT, duration INTEGER, oldProgessValue REAL, "
       "progessValue REAL, fileKey TEXT, caption TEXT, audioType TEXT, mediaUploadStatus INTEGER, "
       "mediaDownloadStatus INTEGER"},
      {"LocationMessage", "messageID TEXT*, latitude REAL, longitude REAL"},
      {"ContactMessage", "messageID TEXT*, name TEXT, phoneNumber BLOB, activeStatus BLOB"},
      {"Recent",
       "jid TEXT*, contact TEXT->Contact, lastMessage TEXT->Message, time REAL, unreadCount INTEGER, "
       "unreadStatus INTEGER, isPinned INTEGER, pinnedTime REAL, isArchive INTEGER"},
      {"Receipt",
       "receiptId TEXT*, userJid TEXT, messageId TEXT, broadcastMessageID TEXT, sentTime REAL, "
       "acknowledgeTime REAL, receivedTime REAL, seenTime REAL"},
      {"OfflineReceipt", "messageId TEXT*, chatJid TEXT, senderJid TEXT, currentStatus INTEGER"},
      {"Contact",
       "jid TEXT*, activeType TEXT, type TEXT, isMute INTEGER, isBlocked INTEGER, isBlockedMe INTEGER, "
       "isSyncNeeded INTEGER, isParticipantSyncNeeded INTEGER, colorCode TEXT, vcard TEXT->Vcard, "
       "isBlockedByAdmin INTEGER"},
      {"Vcard",
       "jid TEXT*, nickName TEXT, name TEXT, imageId TEXT, thumbImageId TEXT, mobileNumber TEXT, status TEXT, "
       "email TEXT, unsentMessage TEXT, createdAt REAL, mentionedUsersIds BLOB, mentionSearch BLOB, "
       "mentionLocation BLOB, mentionLength BLOB, privacy TEXT->UserPrivacy"},
      {"UserPrivacy",
       "jid TEXT*, profileImageFlag INTEGER, mobileNumberFlag INTEGER, lastSeenFlag INTEGER, statusFlag INTEGER, "
       "presenceFlag INTEGER"},
      {"UserStatus", "statusId TEXT*, satusText TEXT, savedTime REAL, isActive INTEGER"},
      {"GroupMember",
       "groupMemberId TEXT*, groupJid TEXT, memberJid TEXT, memberItemId TEXT, isAdminMember INTEGER, "
       "memberVcard TEXT->Vcard"},
      {"OfflineAction", "actionId TEXT*, jid TEXT, actionModel BLOB, action TEXT"},
      {"UserBusyStatus", "statusId TEXT*, busyStatusText TEXT, savedTime REAL, isActive INTEGER"},
      {"WebLogin", "browser TEXT, platform TEXT, token TEXT*, loginTime REAL"},
      {"ChatTags",
       "tagId TEXT*, tagname TEXT, taginfo TEXT, isRecommentedTag INTEGER, memberIdList BLOB, "
       "currentUserId TEXT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table);
    const std::string table = c.table;
    // Builds one entry per column in table order, for example "token TEXT*" for a key, which is
    // then compared with the expected text in one piece.
    auto described = rawColumn(dbFile(), "SELECT name || ' ' || type || CASE WHEN pk = 1 THEN '*' ELSE '' END "
                                         "FROM pragma_table_info('" + table + "') ORDER BY cid");
    // Link targets come from the unlink triggers the schema creates.
    auto triggers = rawColumn(dbFile(), "SELECT name || ' ' || tbl_name FROM sqlite_master WHERE type = 'trigger'");
    std::string text;
    for (auto column : described) {
      std::string name = column.substr(0, column.find(' '));
      for (const auto& trigger : triggers) {
        // rfind with position 0 tests for a prefix, and its closing space ends the trigger's name
        // exactly. For the column contact of Recent, a trigger listed as "Recent_contact_unlink
        // Contact" matches, and the part after the space, the table whose deletions fire it, turns
        // "contact TEXT" into "contact TEXT->Contact".
        if (trigger.rfind(table + "_" + name + "_unlink ", 0) == 0) column += "->" + trigger.substr(trigger.find(' ') + 1);
      }
      text += (text.empty() ? "" : ", ") + column;
    }
    EXPECT_EQ(text, c.columns);
  }
}

// Asks SQLite for the plan of each query without running it, so the literal values do not matter.
// A query must name the expected index and must not need a separate sort.
TEST_F(Schema, StoreQueriesUseIndexes) {
  ASSERT_TRUE(open(dbFile()));
  // sqlite_autoindex_Message_1 is the index SQLite makes itself for the text primary key. The
  // query that uses it compares with IS, which unlike = also matches a null key.
  struct Case {
    const char* sql;
    const char* index;
  } cases[] = {
      {"SELECT * FROM Message WHERE chatUserJid = 'a' ORDER BY messageTime", "Message_chat_time_id"},
      // A page's window, both ways: equal times in id order without a sort.
      {"SELECT * FROM Message WHERE chatUserJid = 'a' AND isDeleted = 0 AND messageTime >= 1 AND messageTime <= 2 "
       "ORDER BY messageTime, messageID LIMIT 20",
       "Message_chat_time_id"},
      {"SELECT * FROM Message WHERE chatUserJid = 'a' AND isDeleted = 0 AND messageTime >= 1 AND messageTime <= 2 "
       "ORDER BY messageTime DESC, messageID DESC LIMIT 20",
       "Message_chat_time_id"},
      {"SELECT * FROM Message WHERE messageID IS 'a'", "sqlite_autoindex_Message_1"},
      {"SELECT * FROM Receipt WHERE messageId = 'a'", "Receipt_message"},
      {"SELECT * FROM OfflineReceipt WHERE chatJid = 'a'", "OfflineReceipt_chat"},
      {"SELECT * FROM Message WHERE mediaMessage = 'a'", "Message_mediaMessage"},
      {"SELECT * FROM Message WHERE isFavorite = 1 AND chatUserJid = 'a'", "Message_favourite"},
      {"SELECT * FROM OfflineAction WHERE action = 'a' ORDER BY rowid", "OfflineAction_action"},
      // The unread separator's count, as the message store words it: from the index alone.
      {"SELECT COUNT(*) FROM Message WHERE \"chatUserJid\" = 'a' AND \"messageTime\" > 1 AND "
       "\"msgType\" <> 'notification'",
       "Message_unread"},
  };
  for (const auto& c : cases) {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(dbFile().c_str(), &raw), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(raw, (std::string("EXPLAIN QUERY PLAN ") + c.sql).c_str(), -1, &stmt, nullptr),
              SQLITE_OK);
    // Each step of the plan is a row with its readable text in the fourth column. The steps are
    // joined so that one search covers the whole plan.
    std::string detail;
    while (sqlite3_step(stmt) == SQLITE_ROW) detail += reinterpret_cast<const char*>(sqlite3_column_text(stmt, 3));
    sqlite3_finalize(stmt);
    sqlite3_close(raw);
    EXPECT_NE(detail.find(c.index), std::string::npos) << c.sql << " -> " << detail;
    // SQLite reports a temporary B-tree when it has to sort. One index serves both page directions
    // because it can be walked backwards, and entries with equal action lie in rowid order within
    // their index, so ORDER BY rowid costs nothing either.
    EXPECT_EQ(detail.find("TEMP B-TREE"), std::string::npos) << c.sql << " sorts: " << detail;
  }
}

// A file made with the chat-and-time index of old (without the id) gets the index pages read from
// when it is opened, and keeps no second index of the same columns; its rows stay.
TEST_F(Schema, AFileWithTheOldChatTimeIndexGetsTheOneWithTheId) {
  {
    auto db = open(dbFile());
    ASSERT_TRUE(db);
    Message m = textMessage("m1", "a@x", 1);
    db->writeData([&] { db->add(m); });
    // The connection is closed before the indexes are swapped from outside, so the next opening
    // starts afresh on the altered file.
    closeThreadConnections();
  }
  rawExec(dbFile(), "DROP INDEX \"Message_chat_time_id\"");
  rawExec(dbFile(), "CREATE INDEX \"Message_chat_time\" ON \"Message\" (\"chatUserJid\", \"messageTime\")");
  const std::string indexes =
      "SELECT name FROM sqlite_master WHERE type = 'index' AND name LIKE 'Message_chat_time%' ORDER BY name";
  // Confirms the starting point: the pattern matches both index names, and only the old one is
  // there.
  ASSERT_EQ(rawColumn(dbFile(), indexes), std::vector<std::string>{"Message_chat_time"});

  // The file already has version 10, so no migration step can bring the new index. The opening has
  // to compare the indexes itself, and does so only for a file it does not remember as prepared.
  forgetPreparedFilesForTesting();
  ASSERT_TRUE(open(dbFile()));
  EXPECT_EQ(rawColumn(dbFile(), indexes), std::vector<std::string>{"Message_chat_time_id"});
  EXPECT_EQ(rawColumn(dbFile(), "SELECT messageID FROM Message"), std::vector<std::string>{"m1"});
}

// The result of add depends on where the object came from. A new object whose key is taken is
// dropped with a log line, while an object read from the database is saved over its own row.
TEST_F(Schema, InsertKeepsAStoredRowAndSavesChangesOfAReadRow) {
  auto db = open(dbFile());
  ASSERT_TRUE(db);
  Message first = textMessage("m1", "peer@x", 100);
  db->writeData([&] { db->add(first); });
  EXPECT_TRUE(first.isStored());

  Message clash = textMessage("m1", "other@x", 200);
  db->writeData([&] { db->add(clash); });
  // The refused object stays marked as not stored, which is how a caller can tell, since writeData
  // itself reports nothing here.
  EXPECT_FALSE(clash.isStored());
  EXPECT_EQ(logCount("primary key already stored"), 1u);
  EXPECT_EQ(db->object<Message>(std::string("m1"))->chatUserJid, "peer@x");

  auto read = db->object<Message>(std::string("m1"));
  ASSERT_TRUE(read);
  // This object has the same key as the clash above, but it was read from the store, so add writes
  // the new msgStatus and leaves one row.
  db->writeData([&] {
    read->msgStatus = 4;
    db->add(*read);
  });
  auto again = db->object<Message>(std::string("m1"));
  EXPECT_EQ(again->msgStatus, 4);
  EXPECT_EQ(again->textContent, "hello m1");
  EXPECT_EQ(db->count<Message>(), 1);
}

TEST_F(Schema, OverwriteReplacesEveryFieldAndKeepsDatabaseOrder) {
  auto db = open(dbFile());
  ASSERT_TRUE(db);
  db->writeData([&] {
    for (const char* id : {"a", "b", "c"}) {
      ChatTags tag;
      tag.tagId = std::string(id);
      tag.tagname = std::string("name ") + id;
      db->add(tag);
    }
  });
  // Only the key and taginfo are set. addOrUpdate replaces the row and does not merge it, so the
  // earlier "name a" must be gone afterwards.
  ChatTags replacement;
  replacement.tagId = std::string("a");
  replacement.taginfo = std::string("info");
  db->writeData([&] { db->addOrUpdate(replacement); });
  // The order is still a, b, c although a was written last. The overwritten row keeps its place;
  // deleting and inserting it again would have moved it to the end.
  auto tags = db->objects<ChatTags>();
  ASSERT_EQ(tags.size(), 3u);
  EXPECT_EQ(tags[0].tagId, "a");
  EXPECT_FALSE(tags[0].tagname);  // every field replaced
  EXPECT_EQ(tags[0].taginfo, "info");
  EXPECT_EQ(tags[2].tagId, "c");

  // An absent key is one valid key: a second row without a key overwrites the first.
  ChatTags noKey;
  noKey.tagname = std::string("x");
  ChatTags noKey2;
  noKey2.tagname = std::string("y");
  // SQLite treats nulls in a text primary key as different from each other and would accept both
  // rows, so the store has to enforce the single null key itself. The count of 4 is the three tags
  // plus one row without a key.
  db->writeData([&] {
    db->add(noKey);
    db->add(noKey2);
  });
  EXPECT_EQ(db->count<ChatTags>(), 4);
  db->writeData([&] { db->addOrUpdate(noKey2); });
  EXPECT_EQ(db->object<ChatTags>(nullptr)->tagname, "y");
  EXPECT_EQ(db->count<ChatTags>(), 4);
}

TEST_F(Schema, LinksArePlainReferencesThatReadAbsentOnceTheTargetIsDeleted) {
  auto db = open(dbFile());
  ASSERT_TRUE(db);
  Message m = textMessage("m1", "peer@x", 1);
  MediaMessage media;
  media.messageID = std::string("m1");
  // A link holds the key of its target as plain text, not the object, so the media part has to be
  // added as a row of its own.
  m.mediaMessage = media.messageID;
  m.msgType = "image";
  Recent recent;
  recent.jid = std::string("peer@x");
  recent.lastMessage = std::string("m1");
  db->writeData([&] {
    db->add(media);
    db->add(m);
    db->add(recent);
  });
  // Follows the link backwards: it finds the messages whose mediaMessage holds the key "m1".
  EXPECT_EQ(db->linkingObjects(&Message::mediaMessage, "m1").size(), 1u);

  // Removing the message clears the link that points at it, lastMessage of the chat, but does not
  // follow the links it holds itself, so its media part remains. The local object m still exists
  // and has to be asked through isInvalidated.
  db->writeData([&] { db->remove(m); });
  EXPECT_TRUE(db->isInvalidated(m));
  EXPECT_FALSE(db->object<Recent>(std::string("peer@x"))->lastMessage);
  ASSERT_TRUE(db->object<MediaMessage>(std::string("m1")));  // the part stays
  EXPECT_TRUE(db->linkingObjects(&Message::mediaMessage, "m1").empty());

  // Deleting a part leaves the message's link absent.
  Message m2 = textMessage("m2", "peer@x", 2);
  LocationMessage place;
  place.messageID = std::string("m2");
  m2.locationMessage = std::string("m2");
  db->writeData([&] {
    db->add(place);
    db->add(m2);
  });
  // Emptying a whole table must clear links just as removing one row does. The message that
  // pointed at the place stays and remains valid; only its link reads absent.
  db->writeData([&] { db->removeAll<LocationMessage>(); });
  auto stored = db->object<Message>(std::string("m2"));
  ASSERT_TRUE(stored);
  EXPECT_FALSE(stored->locationMessage);
  EXPECT_FALSE(db->isInvalidated(*stored));
}

TEST_F(Schema, QueriesFilterWithParametersAndOrderStably) {
  auto db = open(dbFile());
  ASSERT_TRUE(db);
  db->writeData([&] {
    // Odd numbers go to a@x and even ones to b@x; m0 to m2 have time 10 and m3 to m5 have time 20.
    // So a@x holds m1 at 10 and m3 and m5 at 20, and descending time gives m3, m5, m1.
    for (int i = 0; i < 6; ++i) {
      Message m = textMessage("m" + std::to_string(i), i % 2 ? "a@x" : "b@x", i < 3 ? 10 : 20);
      db->add(m);
    }
  });
  auto rows = db->objects<Message>(Query("chatUserJid = ?", {std::string("a@x")}).orderBy("messageTime DESC"));
  std::vector<std::string> ids;
  for (auto& r : rows) ids.push_back(*r.messageID);
  EXPECT_EQ(ids, (std::vector<std::string>{"m3", "m5", "m1"}));  // equal times keep database order

  // sqlList packs the keys into one value that json_each unpacks, so a list of any length needs a
  // single placeholder. Rows come back in database order, m0 before m4, not in the order of the
  // list, and the unknown key simply matches nothing.
  auto listed = db->objects<Message>(
      Query("messageID IN (SELECT value FROM json_each(?))", {sqlList({"m4", "m0", "nope"})}).limit(5));
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].messageID, "m0");
  // Hostile text is only ever a value.
  EXPECT_EQ(db->count<Message>(Query("chatUserJid = ?", {std::string("x' OR '1'='1")})), 0);
  // No message here sets isDeleted, so all six match false: the field is stored as a definite
  // value and not as null, which = would not match.
  EXPECT_EQ(db->count<Message>(Query("isDeleted = ?", {sqlBool(false)})), 6);

  // Removes m1, m3 and m5 and leaves the three messages of b@x.
  db->writeData([&] { db->removeAll<Message>(Query("chatUserJid = ?", {std::string("a@x")})); });
  EXPECT_EQ(db->count<Message>(), 3);
}

TEST_F(Schema, DeleteAllEmptiesEveryTableAndKeepsTheSchema) {
  auto db = open(dbFile());
  ASSERT_TRUE(db);
  db->writeData([&] {
    Message m = textMessage("m1", "a@x", 1);
    Contact c;
    c.jid = std::string("a@x");
    UserStatus s;
    WebLogin w;
    w.token = "t";
    db->add(m);
    db->add(c);
    db->add(s);
    db->add(w);
  });
  // Rows go but the 16 tables and version 10 stay, so the same instance can be used on without
  // another opening.
  db->writeData([&] { db->deleteAll(); });
  EXPECT_EQ(db->count<Message>() + db->count<Contact>() + db->count<UserStatus>() + db->count<WebLogin>(), 0);
  EXPECT_EQ(rawColumn(dbFile(), "SELECT count(*) FROM sqlite_master WHERE type='table'"),
            std::vector<std::string>{"16"});
  EXPECT_EQ(rawColumn(dbFile(), "PRAGMA user_version"), std::vector<std::string>{"10"});
}

TEST_F(Schema, RowsRoundTripEveryFieldKind) {
  auto db = open(dbFile());
  ASSERT_TRUE(db);
  ContactMessage part;
  part.messageID = std::string("c1");
  part.phoneNumber = Bytes{'[', '"', '1', '"', ']'};
  // Binding a null pointer as a blob makes SQLite store NULL, and an empty buffer may well have
  // one. This value checks that empty bytes are still written as an empty blob.
  part.activeStatus = Bytes{};
  MediaMessage media;
  media.messageID = std::string("c1");
  // The largest signed 32-bit value, to catch a narrower type or a sign change on the way. 42.5
  // has an exact binary form, so it must return unchanged.
  media.fileSize = 2147483647;
  media.progessValue = 42.5;
  UserBusyStatus busy;
  busy.busyStatusText = std::string("In meeting");
  db->writeData([&] {
    db->add(part);
    db->add(media);
    db->add(busy);
  });
  auto p = db->object<ContactMessage>(std::string("c1"));
  ASSERT_TRUE(p);
  // The name was never set, so it must read back as absent and not as an empty string.
  EXPECT_FALSE(p->name);
  EXPECT_EQ(p->phoneNumber, part.phoneNumber);
  ASSERT_TRUE(p->activeStatus);  // empty bytes stay distinct from no value
  EXPECT_TRUE(p->activeStatus->empty());
  auto m = db->object<MediaMessage>(std::string("c1"));
  EXPECT_EQ(m->fileSize, 2147483647);
  EXPECT_DOUBLE_EQ(m->progessValue, 42.5);
  // The test never sets statusId; the object brings its own value. stringValue gives the text form
  // used as the key, and the read row must turn that text back into an equal id.
  auto b = db->object<UserBusyStatus>(busy.statusId.stringValue());
  ASSERT_TRUE(b);
  EXPECT_EQ(b->statusId, busy.statusId);
}

}  // namespace
}  // namespace qordbtest
