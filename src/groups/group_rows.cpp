/*
 * Saves group rows to the roster without losing stored values that the incoming data lacks. Both
 * functions read the stored profile and save the merged one inside a single write: saveGroupRows
 * copies the kept fields into each incoming group, while resaveGroupRow starts from the stored
 * profile and lets the caller change it.
 */
#include "groups/group_rows.h"

#include "contacts/contact_support.h"
#include "database/database_instance.h"
#include "database/qor_database_controller.h"

namespace quorvane::groups {

void saveGroupRows(std::vector<ProfileDetails> groups, AnswerCarries carries) {
  if (groups.empty()) return;
  auto db = QorDatabaseController::getDatabaseInstance();
  if (!db) return;
  auto& roster = contacts::roster();
  // The stored values are read inside the write, so nothing set meanwhile is lost.
  db->writeData([&] {
    for (auto& group : groups) {
      if (!group.jid) continue;
      const auto stored = roster.getContact(*group.jid);
      // A group not stored yet keeps the values it came with and is still saved below.
      if (!stored) continue;
      group.thumbImage = stored->thumbImage;
      group.colorCode = stored->colorCode;
      if (carries == AnswerCarries::noThumbnailNoAdminBlock) group.isBlockedByAdmin = stored->isBlockedByAdmin;
    }
    roster.saveContact(groups, ChatType::groupChat, true, ContactType::unknown);
  });
}

void resaveGroupRow(const std::string& groupJid, const std::function<void(ProfileDetails&, bool isStored)>& change) {
  auto db = QorDatabaseController::getDatabaseInstance();
  if (!db) return;
  auto& roster = contacts::roster();
  db->writeData([&] {
    auto stored = roster.getContact(groupJid);
    const bool isStored = stored.has_value();
    ProfileDetails group = isStored ? std::move(*stored) : ProfileDetails(groupJid);
    // An early return in the callback does not cancel the save: the row is still written and
    // marked for a member fetch.
    change(group, isStored);
    roster.saveContact({group}, ChatType::groupChat, true, ContactType::unknown);
  });
}

}  // namespace quorvane::groups
