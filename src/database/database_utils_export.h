// DatabaseUtils, the chat export: a chat's rows as text lines and media files
// (database/database_utils.h says what every conversion shares).
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "database/database_instance.h"
#include "database/stored_rows.h"
#include "quorvane/backup_records.h"
#include "quorvane/chat_message.h"
#include "quorvane/group_records.h"
#include "quorvane/message_body.h"
#include "quorvane/message_records.h"
#include "quorvane/profile_details.h"
#include "quorvane/recent_chat.h"
#include "quorvane/report_message.h"

namespace quorvane {

namespace DatabaseUtils {

// ---- chat export ----

struct ChatExport {
  std::string text;  // one line per message, each ending in a line feed
  std::vector<std::filesystem::path> attachments;  // the media files, in the same order
};
// The export of a chat's rows in the given order; sender names, parts and group names are read
// with one query per table.
ChatExport getExportText(DatabaseInstance& db, const std::vector<Message>& messages);
// Appends one row's line (if any) to the text and its media file (if uploaded or downloaded) to
// the list.
void appendExportLine(DatabaseInstance& db, const Message& message, std::vector<std::filesystem::path>& attachments,
                      std::string& text);

}  // namespace DatabaseUtils

}  // namespace quorvane
