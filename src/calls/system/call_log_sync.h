// CallLogSync: the call history kept in step with the server ("users/callLogs", through
// CallRestClient). CallLogManager's getCallLogs, syncCallLogs and deleteCallLog start these runs;
// the library's own calls (the work after login, call control after a finished call) use
// libraryManager().
//
//   CallLogSync::list(CallLogSync::libraryManager(), 1, true, {}, 0);
//
// Threads: a run is started on the caller's thread (reachability, the stored rows it reads, the
// request). Every answer is handled on "callLogSyncQueue", one after the other, so a page sees
// the rows an earlier page saved; the unread-count notification, the host's missed-call delegate
// and the completion run on the main queue, each completion exactly once.
//
// A 401 renews the token (CallRestClient::renewAfterRefusal) and runs the whole operation again,
// at most RequestManager::kRenewalRounds times: the list with the same page and size 20, the
// upload as a new upload, the delete with the same id. A handler whose manager was released skips
// the database steps and still completes. Never logs a token, a JID or a body.
// Code: call_log_sync.cpp.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "calls/system/call_rest_client.h"
#include "model/json_fields.h"
#include "platform/dispatch.h"
#include "quorvane/call_log_manager.h"
#include "quorvane/result.h"

namespace quorvane::calls {

inline constexpr char kCallLogSyncQueue[] = "callLogSyncQueue";
inline constexpr char kCallLogsPath[] = "users/callLogs";

class CallLogSync {
 public:
  using Manager = std::weak_ptr<CallLogManager>;

  // The manager of the library's own calls, kept for the process (a released manager would skip
  // every database step of its runs).
  static const std::shared_ptr<CallLogManager>& libraryManager();
  static platform::DispatchQueue& queue();

  // The three operations; `round` counts the renewals spent (0 for the caller's call).
  static void list(Manager manager, std::int64_t pageNumber, bool isForegroundSync, QorCompletion completion,
                   int round);
  static void upload(Manager manager, QorCompletion completion, int round);
  // No id: every call log. An empty id is refused at once (803), nothing sent.
  static void remove(Manager manager, const std::optional<std::string>& callLogId, QorCompletion completion,
                     int round);

  // The answer handlers ("callLogSyncQueue"; tests hand them answers they made). `threshold` is
  // the call time of the newest synced row when the list was asked; `sent` the array of upload
  // records as sent.
  static void onListAnswer(Manager manager, std::int64_t pageNumber, double threshold, const CallRestAnswer& answer,
                           QorCompletion completion, int round);
  static void onUploadAnswer(Manager manager, const model::Json& sent, const CallRestAnswer& answer,
                             QorCompletion completion, int round);
  static void onDeleteAnswer(Manager manager, const std::optional<std::string>& callLogId,
                             const CallRestAnswer& answer, QorCompletion completion, int round);

  // The upload record of a stored row (members in the server's order; absent texts left out), or
  // none for a row without a call id or a call type.
  static std::optional<model::Json> uploadRecord(const RealmCallLog& row);
};

}  // namespace quorvane::calls
