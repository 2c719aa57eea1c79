// CallLogManager: the host's CallLog records of stored call-log rows, with the participants, the
// profiles the roster knows and the name to show. One record looks each profile up in the roster;
// a list reads the roster rows of every JID it names at once, with the same validity rule, so
// both give the same records.
#include <algorithm>
#include <functional>
#include <unordered_map>

#include "calls/state/call_log_maker.h"
#include "calls/system/realm_call_log.h"
#include "contacts/roster_manager.h"
#include "core/jid_rules.h"
#include "core/text_split.h"
#include "database/database_utils_rows.h"
#include "database/qor_database_controller.h"
#include "database/stored_rows.h"
#include "platform/debug_print.h"
#include "quorvane/call_log_manager.h"
#include "quorvane/qor_constants.h"
#include "quorvane/qor_defaults.h"
#include "quorvane/qor_utils_names.h"

namespace quorvane {

namespace {

// The roster profile of a JID, or none.
using ProfileOf = std::function<std::optional<ProfileDetails>(const std::string& jid)>;

// The user list split at every "," (no trimming; "" gives one empty part), then the caller, each
// text once, at its first place.
std::vector<std::string> participants(const RealmCallLog& row) {
  std::vector<std::string> parts;
  if (row.userList) parts = splitText(*row.userList, ',');
  parts.push_back(*row.fromUser);
  std::vector<std::string> unique;
  for (auto& part : parts) {
    if (std::find(unique.begin(), unique.end(), part) == unique.end()) unique.push_back(std::move(part));
  }
  return unique;
}

std::string displayNameOf(const ProfileDetails& profile) {
  return QorUtils::getUserName(profile.jid.value_or(""), profile.name, profile.nickName, profile.contactType);
}

std::optional<CallLog> convert(const RealmCallLog& row, const std::string& myJid, const ProfileOf& profileOf) {
  if (!row.callId || !row.fromUser) return std::nullopt;
  CallLog log(CallLogMaker{}, *row.callId, *row.fromUser, row.toUser.value_or(""));
  log.callType = row.callType && *row.callType == "video" ? CallType::Video : CallType::Audio;
  log.callReceivedTime = row.callTime;
  log.callAttendedTime = row.startTime;
  log.callEndedTime = row.endTime;
  log.callState = fromRaw<CallState>(row.callState.value_or("IncomingCall")).value_or(CallState::IncomingCall);
  log.callMode = fromRaw<CallMode>(row.callMode.value_or("onetoone")).value_or(CallMode::ONE_TO_ONE);
  log.userList = participants(row);
  log.groupId = row.groupId;
  log.isLogSynced = row.isLogSync;

  const bool hasGroup = row.groupId && !row.groupId->empty();
  std::vector<ProfileDetails> profiles;
  if (log.callMode != CallMode::ONE_TO_ONE || hasGroup || log.userList.size() != 2) {
    std::vector<std::string> names;
    for (const auto& user : log.userList) {
      if (user == myJid) continue;
      if (auto profile = profileOf(user)) {
        names.push_back(displayNameOf(*profile));
        profiles.push_back(std::move(*profile));
      }
    }
    if (hasGroup) {
      if (auto group = profileOf(*row.groupId)) {
        log.displayName = group->name;
        profiles.push_back(std::move(*group));
      }
    } else {
      log.displayName = joinText(names, ",");
    }
  } else {
    const std::string peer = *row.fromUser == myJid ? row.toUser.value_or("") : *row.fromUser;
    if (auto profile = profileOf(peer)) {
      log.displayName = displayNameOf(*profile);
      profiles.push_back(std::move(*profile));
    }
  }
  log.userProfileList = std::move(profiles);
  return log;
}

// The full roster profiles of every valid JID the rows name (participants and groups), read with
// one query per table.
std::unordered_map<std::string, ProfileDetails> rosterProfiles(const std::vector<RealmCallLog>& rows) {
  std::vector<std::string> jids;
  for (const auto& row : rows) {
    if (!row.callId || !row.fromUser) continue;
    for (auto& user : participants(row)) {
      if (jid_rules::isValidJid(user)) jids.push_back(std::move(user));
    }
    if (row.groupId && jid_rules::isValidJid(*row.groupId)) jids.push_back(*row.groupId);
  }
  std::unordered_map<std::string, ProfileDetails> profiles;
  if (jids.empty()) return profiles;
  std::sort(jids.begin(), jids.end());
  jids.erase(std::unique(jids.begin(), jids.end()), jids.end());
  auto db = QorDatabaseController::getDatabaseInstance();
  if (!db) {
    qorPrint(QorConstants::ErrorMessage::databaseError);
    return profiles;
  }
  const auto contacts =
      db->objects<Contact>(database::Query("\"jid\" IN (SELECT value FROM json_each(?1))", {database::sqlList(jids)}));
  for (auto& profile : DatabaseUtils::getProfileDetailsList(*db, contacts)) {
    if (profile.jid) {
      std::string jid = *profile.jid;
      profiles.emplace(std::move(jid), std::move(profile));
    }
  }
  return profiles;
}

}  // namespace

std::optional<CallLog> CallLogManager::convertToCallLog(const RealmCallLog& row) {
  auto& roster = QorDatabaseController::shared().rosterManager();
  return convert(row, QorDefaults::myJid(), [&](const std::string& jid) { return roster.getContact(jid); });
}

std::vector<CallLog> CallLogManager::convertToCallLogs(const std::vector<RealmCallLog>& rows) {
  const auto profiles = rosterProfiles(rows);
  const ProfileOf profileOf = [&](const std::string& jid) -> std::optional<ProfileDetails> {
    auto it = profiles.find(jid);
    if (it == profiles.end()) return std::nullopt;
    return it->second;
  };
  const std::string myJid = QorDefaults::myJid();
  std::vector<CallLog> logs;
  logs.reserve(rows.size());
  for (const auto& row : rows) {
    if (auto log = convert(row, myJid, profileOf)) logs.push_back(std::move(*log));
  }
  return logs;
}

}  // namespace quorvane
