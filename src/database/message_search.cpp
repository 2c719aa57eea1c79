// Search, the selections for reporting and the chat export.
#include <sqlite3.h>

#include "core/unicode_text.h"
#include "database/database_utils.h"
#include "database/message_manager.h"
#include "database/store_support.h"

namespace quorvane {

using database::Query;

namespace {

void sqlCaseFold(sqlite3_context* context, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
    sqlite3_result_null(context);
    return;
  }
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  const auto length = static_cast<std::size_t>(sqlite3_value_bytes(argv[0]));
  std::string folded = caseFolded(std::string_view(text, length));
  sqlite3_result_text(context, folded.data(), static_cast<int>(folded.size()), SQLITE_TRANSIENT);
}

int registerCaseFold(sqlite3* db, const char**, const sqlite3_api_routines*) {
  return sqlite3_create_function_v2(db, "qor_casefold", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                                    nullptr, sqlCaseFold, nullptr, nullptr, nullptr);
}

// Every connection the process opens gets qor_casefold(text); registered before main, so before
// the first database connection.
const bool caseFoldRegistered = [] {
  return sqlite3_auto_extension(reinterpret_cast<void (*)(void)>(registerCaseFold)) == SQLITE_OK;
}();

std::string foldedNeedle(const std::string& text) { return caseFolded(text); }

std::optional<ReportMessage> report(const Query& query) {
  auto db = stores::openInstance();
  if (!db) return std::nullopt;
  return DatabaseUtils::getReportMessage(*db, db->objects<Message>(query));
}

}  // namespace

std::vector<SearchMessage> MessageManager::searchMessage(const std::string& text) {
  // An empty text is contained in nothing.
  if (text.empty() || !caseFoldRegistered) return {};
  auto db = stores::openInstance();
  if (!db) return {};
  // The text is a bound parameter matched with instr(), so "%", "_" and quotes are plain text.
  auto rows = db->objects<Message>(
      Query("\"isDeleted\" = 0 AND \"isRecalled\" = 0 AND \"msgType\" <> 'notification' AND "
            "(instr(qor_casefold(\"textContent\"), ?1) > 0 OR (\"mediaMessage\" IS NOT NULL AND EXISTS (SELECT 1 FROM "
            "\"MediaMessage\" AS m WHERE m.\"messageID\" = \"Message\".\"mediaMessage\" AND "
            "instr(qor_casefold(m.\"caption\"), ?1) > 0)))",
            {foldedNeedle(text)})
          .orderBy("\"messageTime\" DESC"));
  return DatabaseUtils::getSearchMessages(rows);
}
std::optional<ReportMessage> MessageManager::getMessagesForReporting(const ChatMessage& message, std::int64_t count) {
  if (count <= 0) return std::nullopt;
  return report(Query("\"chatUserJid\" = ?1 AND \"msgType\" <> 'notification' AND \"msgStatus\" IN (2, 3, 4, 5) AND "
                      "\"messageTime\" <= ?2",
                      {message.chatUserJid, message.messageSentTime})
                    .orderBy("\"messageTime\" DESC")
                    .limit(count));
}

std::optional<ReportMessage> MessageManager::getMessagesForReporting(const std::string& chatUserJid,
                                                                     std::int64_t count) {
  if (count <= 0) return std::nullopt;
  return report(Query("\"chatUserJid\" = ?1 AND \"msgType\" <> 'notification' AND \"msgStatus\" IN (2, 3, 4, 5)",
                      {chatUserJid})
                    .orderBy("\"messageTime\" DESC")
                    .limit(count));
}

std::pair<std::string, std::vector<std::filesystem::path>> MessageManager::exportChatConversationToEmail(
    const std::string& jid) {
  auto db = stores::openInstance();
  if (!db) return {};
  auto rows = db->objects<Message>(Query("\"chatUserJid\" = ?1 AND \"isDeleted\" = 0", {jid}).orderBy("\"messageTime\""));
  auto out = DatabaseUtils::getExportText(*db, rows);
  return {std::move(out.text), std::move(out.attachments)};
}

}  // namespace quorvane
