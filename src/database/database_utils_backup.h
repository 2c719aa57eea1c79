// DatabaseUtils, backup records: stored rows to the backup file's records and back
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

// ---- backup records ----

// A stored message with its parts and one of its receipt rows (a new Receipt when it has none;
// only a receipt with an id is written) as the record of the backup file.
BackupMessage getBackupMessage(DatabaseInstance& db, const Message& message, const Receipt& receipt);
// A recent row with its last message's id and time ("0.0" without one); never muted.
BackupRecentChat getBackupRecentChat(DatabaseInstance& db, const Recent& recent);

// The new, unsaved rows of a restored message. `message` links the parts that are present.
struct RestoredMessage {
  Message message;
  Receipt receipt;  // a new Receipt when the record has no receipt list
  std::optional<ContactMessage> contactMessage;
  std::optional<MediaMessage> mediaMessage;
  std::optional<LocationMessage> locationMessage;
};
// The rows of a backup record. The record's local file is looked for only by its base name in
// the media folder of the message kind; the media statuses follow whether it is there.
RestoredMessage getMessage(const BackupMessage& fromBackup);
// A new recent row linking the restored last message (when it has an id) and the contact; its
// time is the message's time.
Recent getRecent(const BackupRecentChat& fromBackup, const Message& message, const Contact& contact);

}  // namespace DatabaseUtils

}  // namespace quorvane
