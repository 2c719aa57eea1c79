/*
 * Gives operations one shared way to stop early when offline. Each form returns false at once when
 * connected, leaving the data untouched; otherwise it marks the data, does its own offline action
 * and returns true. The check forms read the shared NetStatus flag and pass it on to the matching
 * handle form.
 */
#include "core/no_internet.h"

#include <string>

#include "platform/debug_print.h"
#include "quorvane/net_status.h"
#include "quorvane/qor_constants.h"
#include "quorvane/qor_defaults.h"

namespace quorvane {

QorError noInternetError() {
  return QorError::xmpp_connection_not_available(QorConstants::ErrorMessage::internetNotAvailable, ErrorCode::NO_NETWORK);
}

void markNoInternet(ResultDict& data) { data.setMessage(QorConstants::ErrorMessage::internetNotAvailable); }

bool sharedIsConnected() { return NetStatus::shared().isConnected(); }

bool handleNoInternet(bool isConnected, ResultDict& data, const QorCompletion& completionHandler) {
  if (isConnected) return false;
  markNoInternet(data);
  // The data is marked before this call, so the completion already sees the message. An empty
  // completion is skipped, yet the answer is still true and the caller stops.
  if (completionHandler) completionHandler(false, noInternetError(), data);
  return true;
}

bool handleNoInternet(bool isConnected, ResultDict& data, std::string_view callerText) {
  if (isConnected) return false;
  markNoInternet(data);
  qorPrint(callerText);
  return true;
}

bool handleNoInternetTag(bool isConnected, ResultDict& data, std::string_view callerTag) {
  if (isConnected) return false;
  markNoInternet(data);
  // The tag "sync" is logged as "sync   else".
  qorPrint(std::string(callerTag) + "   else");
  return true;
}

bool handleNoInternetPendingSync(bool isConnected, ResultDict& data) {
  if (isConnected) return false;
  markNoInternet(data);
  // Only ever set here: being online returns earlier and does not clear the mark.
  QorDefaults::setIsFriendsListSyncPending(true);
  return true;
}

std::function<bool(bool, ResultDict&)> noInternetHandler(QorCompletion completionHandler) {
  // The returned function owns the completion and does not use it up, so it can serve several
  // checks.
  return [completion = std::move(completionHandler)](bool isConnected, ResultDict& data) {
    return handleNoInternet(isConnected, data, completion);
  };
}

bool checkNoInternet(ResultDict& data, std::string_view callerText) {
  return handleNoInternet(sharedIsConnected(), data, callerText);
}

bool checkNoInternetTag(ResultDict& data, std::string_view callerTag) {
  return handleNoInternetTag(sharedIsConnected(), data, callerTag);
}

bool checkNoInternetPendingSync(ResultDict& data) { return handleNoInternetPendingSync(sharedIsConnected(), data); }

}  // namespace quorvane
