// Pages and lists of stored messages. Every filter runs in SQL; "oldest first" and "newest first"
// order by messageTime with equal times in stored order (rowid) (pages: in id order), "stored
// order" is rowid.
#include <algorithm>
#include <limits>

#include "database/database_utils.h"
#include "database/message_manager.h"
#include "database/store_support.h"
#include "quorvane/qor_defaults.h"

namespace quorvane {

using database::Query;
using database::SqlValue;
using database::sqlList;

namespace {

constexpr database::SqlText kOldestFirst = "\"messageTime\"";
constexpr database::SqlText kNewestFirst = "\"messageTime\" DESC";

// Rows of a chat list, converted with the chat's contact; no contact row: nothing. A list is read
// and converted on one snapshot.
std::vector<ChatMessage> chatList(const std::string& jid, const Query& query) {
  auto db = stores::openInstance();
  if (!db) return {};
  std::vector<ChatMessage> out;
  db->readData([&] {
    stores::Lookup lookup(*db);
    if (!stores::chatHasContact(lookup, jid)) return;
    out = DatabaseUtils::detail::chatMessages(lookup, db->objects<Message>(query));
  });
  return out;
}

std::vector<ChatMessage> ruledList(const Query& query, stores::ContactRule rule) {
  auto db = stores::openInstance();
  if (!db) return {};
  std::vector<ChatMessage> out;
  db->readData([&] {
    stores::Lookup lookup(*db);
    out = DatabaseUtils::detail::chatMessages(lookup, stores::withContacts(lookup, db->objects<Message>(query), rule));
  });
  return out;
}

}  // namespace

std::vector<ChatMessage> MessageManager::getMessages(const FetchMessageListParams& params, bool after,
                                                     const std::vector<std::string>& leftOut) {
  if (!params.chatId || params.limit <= 0) return {};
  auto db = stores::openInstance();
  if (!db) return {};
  // The anchor, the window and the conversion read one snapshot.
  std::vector<ChatMessage> page;
  db->readData([&] {
    double anchor = params.messageTime;
    if (!params.messageId.empty() && anchor == 0) {
      if (auto row = db->object<Message>(params.messageId)) anchor = row->messageTime;
    }
    stores::Lookup lookup(*db);
    if (!stores::chatHasContact(lookup, *params.chatId)) return;

    constexpr double inf = std::numeric_limits<double>::infinity();
    double from = (after && anchor != 0) ? anchor : -inf;
    double to = (!after && anchor != 0) ? anchor : inf;
    SqlValue excluded = params.exclude ? SqlValue(params.messageId) : SqlValue(nullptr);
    // The leading window is the first `limit` candidates oldest first, the trailing one the last.
    bool leading = anchor != 0 ? after : (after == params.ascendingOrder);
    Query query(
        "\"chatUserJid\" = ?1 AND \"isDeleted\" = 0 AND \"messageTime\" >= ?2 AND \"messageTime\" <= ?3 AND "
        "(?4 IS NULL OR \"messageID\" IS NOT ?4) AND \"messageID\" NOT IN (SELECT value FROM json_each(?5))",
        {*params.chatId, from, to, excluded, sqlList(leftOut)});
    // Equal times in id order: the same window whenever it is read, whatever order the rows were
    // stored in.
    query
        .orderBy(leading ? database::SqlText("\"messageTime\", \"messageID\"")
                         : database::SqlText("\"messageTime\" DESC, \"messageID\" DESC"))
        .limit(params.limit);
    auto rows = db->objects<Message>(query);
    if (!leading) std::reverse(rows.begin(), rows.end());
    page = DatabaseUtils::detail::chatMessages(lookup, rows);
  });
  return page;
}

bool MessageManager::hasNextMessages(const std::string& jid, double after) {
  auto db = stores::openInstance();
  if (!db) return false;
  return !db->objects<Message>(Query("\"chatUserJid\" = ?1 AND \"isDeleted\" = 0 AND \"messageTime\" > ?2", {jid, after})
                                   .orderBy(kOldestFirst)
                                   .limit(1))
              .empty();
}

bool MessageManager::hasPreviousMessages(const std::string& jid, double before) {
  auto db = stores::openInstance();
  if (!db) return false;
  return !db->objects<Message>(Query("\"chatUserJid\" = ?1 AND \"isDeleted\" = 0 AND \"messageTime\" < ?2", {jid, before})
                                   .orderBy(kOldestFirst)
                                   .limit(1))
              .empty();
}

std::vector<ChatMessage> MessageManager::getMessagesOf(const std::string& jid) {
  return chatList(jid, Query("\"chatUserJid\" = ?1 AND \"isDeleted\" = 0", {jid}).orderBy(kOldestFirst));
}

std::int64_t MessageManager::getMessageCountOf(const std::string& jid) {
  auto db = stores::openInstance();
  if (!db) return 0;
  return db->count<Message>(Query("\"chatUserJid\" = ?1 AND \"isDeleted\" = 0", {jid}));
}

std::vector<ChatMessage> MessageManager::getAllMediaMessagesOf(const std::string& jid) {
  return chatList(jid, Query("\"chatUserJid\" = ?1 AND \"isDeleted\" = 0 AND EXISTS (SELECT 1 FROM \"MediaMessage\" AS m "
                             "WHERE m.\"messageID\" = \"Message\".\"mediaMessage\" AND m.\"is_downloaded\" = 1)",
                             {jid})
                           .orderBy(kOldestFirst));
}

std::vector<ChatMessage> MessageManager::getMediaMessagesOf(const std::string& jid) {
  return chatList(jid, Query("\"chatUserJid\" = ?1 AND \"isDeleted\" = 0 AND EXISTS (SELECT 1 FROM \"MediaMessage\" AS m "
                             "WHERE m.\"messageID\" = \"Message\".\"mediaMessage\")",
                             {jid})
                           .orderBy(kOldestFirst));
}

// Transferred media: an upload that finished once the server acknowledged the message, or a
// finished download.
#define QOR_TRANSFERRED_MEDIA                                                                                \
  "EXISTS (SELECT 1 FROM \"MediaMessage\" AS m WHERE m.\"messageID\" = \"Message\".\"mediaMessage\" AND " \
  "((\"Message\".\"msgStatus\" IN (2, 3, 4, 5) AND m.\"is_uploading\" = 1) OR m.\"is_downloaded\" = 1))"

std::vector<ChatMessage> MessageManager::getVideoImageAudioMessageGroupByMonth(const std::string& jid) {
  return chatList(jid, Query("\"chatUserJid\" = ?1 AND \"isDeleted\" = 0 AND \"isRecalled\" = 0 AND "
                             "\"msgType\" IN ('image', 'video', 'audio') AND " QOR_TRANSFERRED_MEDIA,
                             {jid})
                           .orderBy(kNewestFirst));
}

std::vector<ChatMessage> MessageManager::getDocumentMessageGroupByMonth(const std::string& jid) {
  return chatList(jid, Query("\"chatUserJid\" = ?1 AND \"isDeleted\" = 0 AND \"isRecalled\" = 0 AND "
                             "\"msgType\" = 'file' AND " QOR_TRANSFERRED_MEDIA,
                             {jid})
                           .orderBy(kNewestFirst));
}

#undef QOR_TRANSFERRED_MEDIA

namespace {

// The messages a link list looks at: sent or received texts, and media with a caption.
constexpr database::SqlText kLinkCandidates =
    "\"chatUserJid\" = ?1 AND \"isDeleted\" = 0 AND \"isRecalled\" = 0 AND \"msgStatus\" IN (2, 3, 4, 5) AND "
    "(\"msgType\" = 'text' OR EXISTS (SELECT 1 FROM \"MediaMessage\" AS m WHERE m.\"messageID\" = "
    "\"Message\".\"mediaMessage\" AND m.\"caption\" <> ''))";

// What the link list reads of every candidate before it knows whether the message has a link.
struct LinkTextColumns : StoredObject {
  std::optional<std::string> messageID;
  std::string textContent;
  std::optional<std::string> mediaMessage;
};
struct CaptionColumn : StoredObject {
  std::optional<std::string> messageID;
  std::string caption;
};

}  // namespace

namespace database {
template <>
struct RowSchema<LinkTextColumns> {
  using R = LinkTextColumns;
  static constexpr const char* name = "Message";
  static constexpr auto columns = std::make_tuple(primaryKey("messageID", &R::messageID),
                                                  field("textContent", &R::textContent),
                                                  field("mediaMessage", &R::mediaMessage));
};
template <>
struct RowSchema<CaptionColumn> {
  using R = CaptionColumn;
  static constexpr const char* name = "MediaMessage";
  static constexpr auto columns = std::make_tuple(primaryKey("messageID", &R::messageID), field("caption", &R::caption));
};
}  // namespace database

std::vector<ChatMessage> MessageManager::getLinkMessageGroupByMonth(const std::string& jid) {
  return chatList(jid, Query(kLinkCandidates, {jid}).orderBy(kNewestFirst));
}

std::vector<ChatMessage> MessageManager::getLinkMessageGroupByMonth(
    const std::string& jid, const std::function<bool(const std::string& messageId, std::string_view linkText)>& keep) {
  if (!keep) return getLinkMessageGroupByMonth(jid);
  auto db = stores::openInstance();
  if (!db) return {};
  std::vector<ChatMessage> out;
  db->readData([&] {
    stores::Lookup lookup(*db);
    if (!stores::chatHasContact(lookup, jid)) return;
    // The text is what a record shows as the message's text; without one, the caption of the media
    // part the record would carry (none without a part row).
    std::vector<std::string> acceptedIds;
    for (auto& row : db->objects<LinkTextColumns>(Query(kLinkCandidates, {jid}).orderBy(kNewestFirst))) {
      std::string id = row.messageID.value_or("");
      std::optional<CaptionColumn> part;
      if (row.textContent.empty() && row.mediaMessage) part = db->object<CaptionColumn>(*row.mediaMessage);
      if (keep(id, row.textContent.empty() && part ? std::string_view(part->caption) : row.textContent))
        acceptedIds.push_back(std::move(id));
    }
    // Sized once: a message row is large, and moving rows on each growth cost as much as reading them.
    std::vector<Message> accepted;
    accepted.reserve(acceptedIds.size());
    for (const auto& id : acceptedIds) {
      if (auto whole = db->object<Message>(id)) accepted.push_back(std::move(*whole));
    }
    out = DatabaseUtils::detail::chatMessages(lookup, accepted);
  });
  return out;
}

std::vector<ChatMessage> MessageManager::getMessages(MessageStatus status) {
  return ruledList(Query("\"msgStatus\" = ?1 AND \"isDeleted\" = 0", {std::int64_t{toRaw(status)}}),
                   stores::ContactRule::sender);
}

std::vector<ChatMessage> MessageManager::getMessages(const std::vector<std::string>& messageIds) {
  // The id list is one JSON parameter, so no list is too long for SQLite's parameter limit.
  return ruledList(Query("\"messageID\" IN (SELECT value FROM json_each(?1))", {sqlList(messageIds)}),
                   stores::ContactRule::stop);
}

namespace {

// The user's own messages of the chat up to `time` whose status a new `status` would raise. A new
// `seen` raises every status but `seen`; any other raises all but `delivered` and `seen`. The
// statuses are listed (not excluded) so the search takes the status index (status, chat) and reads
// only the chat's messages still behind; by chat and time it read every earlier message of the
// chat on each receipt. The time is compared and sorted unindexed (+) for the same reason (else the
// chat-and-time index is taken to skip the sort).
Query behindStatus(const std::string& jid, const std::string& myJid, double time, MessageStatus status) {
  const std::int64_t ceiling = status == MessageStatus::seen ? 4 : 3;
  return Query("\"msgStatus\" IN (0, 1, 2, 5, CASE WHEN ?4 = 4 THEN 3 ELSE 0 END) AND \"chatUserJid\" = ?1 AND "
               "\"isDeleted\" = 0 AND \"senderJid\" = ?2 AND +\"messageTime\" <= ?3",
               {jid, myJid, time, ceiling});
}

}  // namespace

std::vector<ChatMessage> MessageManager::getMessagesBehindStatus(const std::string& messageId, const std::string& jid,
                                                                 MessageStatus status) {
  auto db = stores::openInstance();
  if (!db) return {};
  // Run on every receipt: the anchor, the chat's contact, the messages and their conversion on one
  // snapshot, one round of lock calls.
  std::vector<ChatMessage> behind;
  db->readData([&] {
    auto anchor = db->object<Message>(messageId);
    stores::Lookup lookup(*db);
    if (!anchor || !stores::chatHasContact(lookup, jid)) return;
    auto rows = db->objects<Message>(
        behindStatus(jid, lookup.me().myJid, anchor->messageTime, status).orderBy("+\"messageTime\""));
    behind = DatabaseUtils::detail::chatMessages(lookup, rows);
  });
  return behind;
}

bool MessageManager::hasMessagesBehindStatus(const std::string& jid, double time, MessageStatus status) {
  auto db = stores::openInstance();
  if (!db) return false;
  return !db->objects<Message>(behindStatus(jid, QorDefaults::myJid(), time, status).limit(1)).empty();
}

std::vector<ChatMessage> MessageManager::getMediaMessagesFor(const std::string& messageId, const std::string& jid) {
  return chatList(jid, Query("\"messageID\" = ?1 AND \"isDeleted\" = 0 AND \"msgStatus\" <> 1 AND EXISTS (SELECT 1 FROM "
                             "\"MediaMessage\" AS m WHERE m.\"messageID\" = \"Message\".\"mediaMessage\")",
                             {messageId})
                           .orderBy(kOldestFirst));
}

std::vector<ChatMessage> MessageManager::getMessagesForAutoDownload(double after) {
  return ruledList(Query("\"mediaMessage\" IS NOT NULL AND \"messageTime\" >= ?1 AND \"isRecalled\" = 0 AND "
                         "\"isDeleted\" = 0 AND EXISTS (SELECT 1 FROM \"MediaMessage\" AS m WHERE m.\"messageID\" = "
                         "\"Message\".\"mediaMessage\")",
                         {after}),
                   stores::ContactRule::skip);
}

std::vector<std::string> MessageManager::getMediaFileNames(const std::vector<std::string>& messageIds) {
  // Skip rule: a message whose chat has no contact row is passed over and never hides the files
  // of the messages after it.
  auto records = ruledList(Query("\"messageID\" IN (SELECT value FROM json_each(?1))", {sqlList(messageIds)}),
                           stores::ContactRule::skip);
  std::vector<std::string> names;
  for (const auto& record : records) {
    if (record.mediaChatMessage) names.push_back(record.mediaChatMessage->mediaFileName);
  }
  return names;
}

std::pair<std::vector<std::string>, std::vector<std::string>> MessageManager::splitForwardMessageIds(
    const std::vector<std::string>& messageIds) {
  std::pair<std::vector<std::string>, std::vector<std::string>> split;
  auto db = stores::openInstance();
  if (!db) return split;
  for (const auto& row : db->objects<Message>(Query("\"messageID\" IN (SELECT value FROM json_each(?1))", {sqlList(messageIds)}))) {
    bool hasMedia = row.mediaMessage && db->object<MediaMessage>(*row.mediaMessage);
    (hasMedia ? split.first : split.second).push_back(row.messageID.value_or(""));
  }
  return split;
}

}  // namespace quorvane
