// QorDownloader: fetches the media file of one chat message by its file token ("media/<token>")
// into the media folder of its kind (QorUtils::attachmentsDocumentDirectory, the downloads' folder
// table: recorded audio in "QorMedia/Audio"), and reports progress and the outcome to the media
// delegate and to the caller's listener on the main queue. One instance for the process.
//
// - The token goes into the URL only as one path segment of [A-Za-z0-9._-] (not "." or "..");
//   anything else fails with "Data not available" before a request is made.
// - Names: "Image<32 hex>.jpg", "Video<32 hex>.mp4", audio by its token, a document by its file
//   name (never replacing another file: "name (n).ext"); outside names reach the disk only
//   through safeJoin, and a refused name or a kind without a name fails the download.
// - The body streams to an owner-only temporary file and is moved into place only after the
//   outcome is known; the JSON look at a body reads at most its first 4 KiB.
// - Outcome: HTTP 200 with a file → downloadSucceeded (the path written) and the listener true.
//   HTTP 200 with the server's JSON answer (at most 4 KiB, an object with an integer "status",
//   Content-Type application/json or none): 204 → "File not available" 204, another value →
//   "Data not available" with that value; nothing is kept. HTTP 401 → one token refresh and one
//   more request (a second 401 fails with code 401; a failed refresh calls only the listener,
//   with the refresh's error). Any other status → "Data not available" with it; no HTTP answer →
//   1000. Every download that starts reports exactly once.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "media/request_records.h"
#include "net/http_transfer.h"
#include "quorvane/chat_message.h"
#include "quorvane/qor_messenger.h"

namespace quorvane::media {

class QorDownloader {
 public:
  static constexpr std::size_t kJsonLookBytes = 4096;

  static QorDownloader& shared();

  // Starts the download; the listener is called once with the outcome (main queue).
  void downloadMedia(const ChatMessage& message, SendMessageListener sendMessageListener);
  // Cancels and forgets the recorded request; the listener gets true, or false when none was
  // recorded, before this returns. The cancelled download then reports "Data not available".
  void cancelDownloadTask(const ChatMessage& message, const std::function<void(bool)>& sendMessageListener);
  void removeDownloadTask(const std::string& messageId);
  bool doesDownloadRequestExist(const std::string& messageId);

  // A file token that may stand as one URL path segment.
  static bool isAcceptedToken(std::string_view token);
  // The name a downloaded file of that kind gets (a fresh one for images and videos), or none for
  // a kind without one or a refused outside name.
  static std::optional<std::string> destinationName(const ChatMessage& message);

  struct Attempt;

 private:
  void send(const std::shared_ptr<Attempt>& attempt);
  void answer(const std::shared_ptr<Attempt>& attempt, net::HttpResult result);
  // Reports once: the delegate (unless error is null) and the listener.
  void end(const std::shared_ptr<Attempt>& attempt, bool success, const char* error, int code,
           std::optional<QorError> listenerError = std::nullopt);

  RequestRecords<Attempt> downloadRequestDict_;
};

}  // namespace quorvane::media
