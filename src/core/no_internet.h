// The no-internet convention: an operation that needs the network first checks the connection
// and, when offline, answers at once with "Internet Not Available" (code 800) without sending
// anything. Every form returns true when it answered (offline: the caller stops) and false when
// online (nothing done). Each offline form first sets data["message"] to the text.
//
//   form                              connection from        offline action
//   handleNoInternet(c, d, completion)  argument             completion(false, error, d)
//   handleNoInternetWith(c, d, f, x...) argument             f(false, error, x...)
//   handleNoInternet(c, d, text)        argument             logs text
//   noInternetHandler(completion)       argument             the bound completion(false, error, d)
//   handleNoInternetTag(c, d, tag)      argument             logs tag + "   else"
//   handleNoInternetPendingSync(c, d)   argument             friends list marked as still to sync
//   checkNoInternet(d, text)            NetStatus::shared()  logs text
//   checkNoInternetTag(d, tag)          NetStatus::shared()  logs tag + "   else"
//   checkNoInternetWith(d, f)           NetStatus::shared()  f(false, error, d)
//   checkNoInternetPendingSync(d)       NetStatus::shared()  friends list marked as still to sync
#pragma once

#include <functional>
#include <string_view>
#include <utility>

#include "quorvane/error.h"
#include "quorvane/result.h"

namespace quorvane {

// xmpp_connection_not_available, "Internet Not Available", 800.
QorError noInternetError();
// Sets data["message"] = "Internet Not Available".
void markNoInternet(ResultDict& data);
// NetStatus::shared().isConnected().
bool sharedIsConnected();

bool handleNoInternet(bool isConnected, ResultDict& data, const QorCompletion& completionHandler);
bool handleNoInternet(bool isConnected, ResultDict& data, std::string_view callerText);
bool handleNoInternetTag(bool isConnected, ResultDict& data, std::string_view callerTag);
// Offline: QorDefaults::isFriendsListSyncPending becomes true (the list is fetched later).
bool handleNoInternetPendingSync(bool isConnected, ResultDict& data);

// A completion of another shape: called with (false, error, extra...).
template <class Completion, class... Extra>
bool handleNoInternetWith(bool isConnected, ResultDict& data, Completion&& completion, Extra&&... extra) {
  if (isConnected) return false;
  markNoInternet(data);
  std::forward<Completion>(completion)(false, std::optional<QorError>(noInternetError()), std::forward<Extra>(extra)...);
  return true;
}

// A copy of the convention with one completion bound into it.
std::function<bool(bool isConnected, ResultDict& data)> noInternetHandler(QorCompletion completionHandler);

bool checkNoInternet(ResultDict& data, std::string_view callerText);
bool checkNoInternetTag(ResultDict& data, std::string_view callerTag);
bool checkNoInternetPendingSync(ResultDict& data);
// A paging (or other) completion called with (false, error, data).
template <class Completion>
bool checkNoInternetWith(ResultDict& data, Completion&& completion) {
  if (sharedIsConnected()) return false;
  markNoInternet(data);
  std::forward<Completion>(completion)(false, std::optional<QorError>(noInternetError()), data);
  return true;
}

}  // namespace quorvane
