/*
 * Reads and writes group member rows through a database handle that openDatabase fetches anew in
 * each method. Rows do not leave the class as GroupMember: callers get details, bare JIDs or a
 * yes/no answer. The roster is consulted in two places, to link a member's card on saving and to
 * attach profiles and display names on listing. Where a write depends on what is stored, the row
 * is read inside the same writeData block, so the decision and the change belong together.
 */
#include "groups/group_member_manager.h"

#include <memory>

#include "contacts/roster_manager.h"
#include "database/database_utils.h"
#include "database/qor_database_controller.h"
#include "database/store_support.h"
#include "database/stored_rows.h"
#include "platform/debug_print.h"
#include "quorvane/qor_constants.h"
#include "quorvane/qor_utils_names.h"

namespace quorvane {

namespace {

// Logs the failure once here, so callers only test for null and return their empty value. A false
// from isAdmin or isMemberExisting can therefore also mean that the database did not open.
std::shared_ptr<DatabaseInstance> openDatabase() {
  auto db = QorDatabaseController::getDatabaseInstance();
  if (!db) qorPrint(QorConstants::ErrorMessage::databaseError);
  return db;
}

// SQL equality is not true for NULL, so rows lacking either JID stay out of every read and delete
// built on this filter.
database::Query memberOfGroup(const std::string& memberJid, const std::string& groupJid) {
  return database::Query("\"memberJid\" = ? AND \"groupJid\" = ?", {memberJid, groupJid});
}

database::Query ofGroup(const std::string& groupJid) { return database::Query("\"groupJid\" = ?", {groupJid}); }

std::vector<GroupParticipantDetail> plainDetails(const std::vector<GroupMember>& rows) {
  std::vector<GroupParticipantDetail> out;
  out.reserve(rows.size());
  for (const auto& row : rows) out.push_back(DatabaseUtils::getGroupParticipantDetail(row));
  return out;
}

}  // namespace

void GroupMemberManager::saveGroupMembers(const std::vector<GroupParticipantDetail>& participantDetails) {
  auto db = openDatabase();
  if (!db) return;
  auto& roster = QorDatabaseController::shared().rosterManager();
  for (const auto& detail : participantDetails) {
    const auto card = roster.getVcard(detail.memberJid);
    // The row is looked up inside the write, so that a row another thread stored meanwhile is
    // updated rather than doubled.
    db->writeData([&] {
      // IS, unlike =, lets a NULL group JID match a NULL one. With = such a detail would not find
      // its row again and would be taken for a new member.
      auto found = db->objects<GroupMember>(
          database::Query("\"groupJid\" IS ? AND \"memberJid\" = ?", {stores::optionalText(detail.groupJid), detail.memberJid})
              .limit(1));
      GroupMember row;
      if (found.empty()) {
        // Leaves only the lambda: this detail is skipped and the loop goes on with the next one.
        if (!detail.groupMemberId) {
          qorPrint("#gm " + detail.memberJid + " new member without a member id: skipped");
          return;
        }
        qorPrint("#gm " + detail.memberJid + " new member");
        row.groupMemberId = detail.memberItemId;
      } else {
        qorPrint("#gm " + detail.memberJid + " exist");
        // Starting from the stored row keeps its groupMemberId. A row with key "k1" that meets a
        // detail with item id "k2" stays under "k1" and only its memberItemId becomes "k2".
        row = found.front();
      }
      row.groupJid = detail.groupJid;
      // Taken from the detail as it is, so a save can also clear the admin flag, which
      // setAdminMember only ever sets.
      row.isAdminMember = detail.isAdminMember;
      row.memberJid = detail.memberJid;
      row.memberItemId = detail.memberItemId;
      // A member without a stored card loses any earlier link.
      row.memberVcard = card ? card->jid : std::nullopt;
      db->addOrUpdate(row);
    });
  }
}

std::vector<GroupParticipantDetail> GroupMemberManager::getGroupMembers(const std::string& groupJid) {
  auto db = openDatabase();
  if (!db) return {};
  auto& roster = QorDatabaseController::shared().rosterManager();
  std::vector<GroupParticipantDetail> details;
  // One read transaction: the member rows and every member's profile share one snapshot; the
  // profiles are read with one query per table, not two reads per member.
  db->readData([&] {
    details = plainDetails(db->objects<GroupMember>(ofGroup(groupJid)));
    // Built in row order, because the results are matched back to the members by index below.
    std::vector<std::pair<std::string, bool>> jids;
    jids.reserve(details.size());
    for (const auto& detail : details) jids.emplace_back(detail.memberJid, detail.isAdminMember);
    auto profiles = roster.getContactDetailsList(jids);
    for (std::size_t i = 0; i < details.size(); ++i) {
      auto& detail = details[i];
      auto& profile = profiles[i];
      // The name must be computed before the next line moves the profile away. Without a contact
      // row it comes from a profile holding just the JID.
      detail.displayName = QorUtils::getGroupUserName(profile ? *profile : ProfileDetails(detail.memberJid));
      if (profile) detail.profileDetail = std::make_shared<ProfileDetails>(std::move(*profile));
    }
  });
  return details;
}

std::vector<GroupParticipantDetail> GroupMemberManager::getGroupMemberDetails(const std::string& memberJid,
                                                                              const std::string& groupJid) {
  auto db = openDatabase();
  if (!db) return {};
  return plainDetails(db->objects<GroupMember>(memberOfGroup(memberJid, groupJid)));
}

std::vector<std::string> GroupMemberManager::memberJids(const std::string& groupJid) {
  auto db = openDatabase();
  if (!db) return {};
  std::vector<std::string> jids;
  for (auto& row : db->objects<GroupMember>(ofGroup(groupJid)))
    if (row.memberJid) jids.push_back(std::move(*row.memberJid));
  return jids;
}

std::optional<GroupParticipantDetail> GroupMemberManager::getGroupMember(const std::string& memberJid,
                                                                         const std::string& groupJid) {
  auto db = openDatabase();
  if (!db) return std::nullopt;
  auto rows = db->objects<GroupMember>(memberOfGroup(memberJid, groupJid).limit(1));
  if (rows.empty()) return std::nullopt;
  return DatabaseUtils::getGroupParticipantDetail(rows.front());
}

bool GroupMemberManager::isAdmin(const std::string& memberJid, const std::string& groupJid) {
  auto db = openDatabase();
  if (!db) return false;
  return db->count<GroupMember>(database::Query("\"memberJid\" = ? AND \"groupJid\" = ? AND \"isAdminMember\" = 1",
                                                {memberJid, groupJid})) > 0;
}

bool GroupMemberManager::setAdminMember(const std::string& memberJid, const std::string& groupJid) {
  auto db = openDatabase();
  if (!db) return false;
  // Filled inside the write and returned after it. The removal event announces a new admin only
  // when this is true.
  bool found = false;
  db->writeData([&] {
    auto rows = db->objects<GroupMember>(memberOfGroup(memberJid, groupJid));
    found = !rows.empty();
    // Every matching row is flagged, not just the first, so isAdmin and getGroupMember agree even
    // if a member has several rows.
    for (auto& row : rows) {
      row.isAdminMember = true;
      db->add(row);  // read in this write: only the flag differs from what is stored
    }
  });
  return found;
}

bool GroupMemberManager::isMemberExisting(const std::string& memberJid, const std::string& groupJid) {
  auto db = openDatabase();
  if (!db) return false;
  return db->count<GroupMember>(memberOfGroup(memberJid, groupJid)) > 0;
}

void GroupMemberManager::deleteGroupMember(const std::string& memberJid, const std::string& groupJid) {
  auto db = openDatabase();
  if (!db) return;
  db->writeData([&] { db->removeAll<GroupMember>(memberOfGroup(memberJid, groupJid)); });
}

void GroupMemberManager::deleteGroupMembers(const std::string& groupJid) {
  auto db = openDatabase();
  if (!db) return;
  db->writeData([&] { db->removeAll<GroupMember>(ofGroup(groupJid)); });
}

void GroupMemberManager::deleteAllGroupMembers() {
  auto db = openDatabase();
  if (!db) return;
  db->writeData([&] { db->removeAll<GroupMember>(); });
}

}  // namespace quorvane
