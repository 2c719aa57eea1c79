// The saves of the two-process call-log test, shared by the test and its second process
// (qor_call_log_writer): save k is call "call<k % ids>" with the mark m = base + k as its start
// and end times and "u<m>" as its user list, so a stored row shows which save its fields are from.
#pragma once

#include <string>

#include "calls/system/realm_call_log.h"
#include "database/database_paths.h"
#include "quorvane/call_log_manager.h"

namespace qortest {

inline void saveMarkedCallLog(long k, long ids, double base, const std::string& fromUser, const std::string& state) {
  const double mark = base + static_cast<double>(k);
  quorvane::RealmCallLog row;
  row.callId = "call" + std::to_string(k % ids);
  row.fromUser = fromUser;
  row.toUser = "me@chat.example";
  row.callState = state;
  row.startTime = mark;
  row.endTime = mark;
  row.userList = "u" + std::to_string(static_cast<long long>(mark));
  quorvane::CallLogManager::saveCallLog(row);
}

// Counts the database's failure lines from now on: a write that failed ("#writeData ...") and a
// file that did not open. Takes the process's one database log observer.
inline void countDatabaseFailures(long& failed) {
  quorvane::database::setDbLogObserverForTesting([&failed](std::string_view, std::string_view text) {
    if (text.starts_with("#writeData") || text.find("unavailable") != std::string_view::npos) ++failed;
  });
}

}  // namespace qortest
