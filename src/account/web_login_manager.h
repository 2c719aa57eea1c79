// WebLoginManager: the store of web sessions (WebLogin rows of the chat database). Keeps no
// state: every operation opens its own database instance on the calling thread; when the
// database cannot be opened the database error is logged, writes are skipped and lists are empty.
// The database controller makes the single instance (QorDatabaseController::shared().webLoginManager()).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "quorvane/web_login_records.h"

namespace quorvane {

class WebLoginManager {
 public:
  WebLoginManager() = default;

  // Stores the session under its token with loginTime = now (the record's own loginTime is not
  // used). A session with the same token is replaced (a new login time, same place in the list).
  // Nothing is stored when browser, platform or token is absent.
  void saveWebLogin(const WebLoginInfo& info);
  // Every stored session in insertion order, with all four fields.
  std::vector<std::optional<WebLoginInfo>> getWebLogins();
  // The session with the greatest loginTime (the first stored among equal times); empty when none.
  std::vector<std::optional<WebLoginInfo>> getRecentWebLogin();
  // Deletes the row of that token, when there is one.
  void deleteWebLogin(const std::string& token);
};

}  // namespace quorvane
