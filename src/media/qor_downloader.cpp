/*
 * Downloads the media of a message to a staging file, moves it to its final place and reports the
 * outcome to the delegate and the listener. downloadMedia checks the token and destination and
 * builds an Attempt, send issues the request, and answer either places the file, renews the token
 * and sends again, or passes the failure to end. The Attempt is shared by these callbacks, and its
 * ended flag lets one outcome through. downloadRequestDict_ ties a message id to its attempt so
 * that it can be found and cancelled.
 */
#include "media/qor_downloader.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <fstream>
#include <mutex>

#include <nlohmann/json.hpp>

#include "core/safe_path.h"
#include "media/media_session.h"
#include "model/json_nesting.h"
#include "platform/dispatch.h"
#include "quorvane/media_manager.h"
#include "quorvane/qor_defaults.h"
#include "quorvane/qor_utils_files.h"
#include "quorvane/qor_utils_jid.h"

namespace quorvane::media {
namespace fs = std::filesystem;

namespace {

constexpr const char* kDataNotAvailable = "Data not available";
constexpr const char* kFileNotAvailable = "File not available";
// Reported as the code when there is no HTTP status to give, and also when the finished file
// cannot be moved into place.
constexpr int kNoAnswer = 1000;
// Error bodies (statuses of 400 and more) are read into memory up to this size.
constexpr std::size_t kMaxErrorBodyBytes = 64 * 1024;
constexpr int kMaxAnswerNesting = 16;

std::shared_ptr<QorMediaDelegate> delegate() { return MediaManager::shared().qorMediaDelegate(); }

void removeQuietly(const fs::path& path) {
  std::error_code ec;
  if (!path.empty()) fs::remove(path, ec);
}

// Clamped because the server's number may not fit: 5,000,000,000 becomes 2,147,483,647 instead of
// an unrelated value.
int clampedCode(std::int64_t value) { return int(std::clamp<std::int64_t>(value, INT_MIN, INT_MAX)); }

// The "status" of the server's JSON answer when the downloaded file is one: at most the first
// kJsonLookBytes of a body whose type says JSON (or says nothing).
std::optional<std::int64_t> serverAnswerStatus(const fs::path& file, const net::HttpResponse& response) {
  auto type = response.header("Content-Type");
  if (type) {
    std::string t = *type;
    std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    // Compares the start alone, so "application/json; charset=utf-8" is accepted too.
    if (t.rfind("application/json", 0) != 0) return std::nullopt;
  }
  std::error_code ec;
  auto size = fs::file_size(file, ec);
  // Tested before the buffer is allocated; a larger file is taken to be media and is not read.
  if (ec || size == 0 || size > QorDownloader::kJsonLookBytes) return std::nullopt;
  std::string text(size, '\0');
  std::ifstream in(file, std::ios::binary);
  if (!in.read(text.data(), std::streamsize(size))) return std::nullopt;
  if (!jsonNestingWithin(text, kMaxAnswerNesting)) return std::nullopt;
  // With exceptions turned off, text that is not JSON gives a discarded value, which the next line
  // sorts out.
  auto json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  auto s = json.find("status");
  if (s == json.end() || !s->is_number_integer()) return std::nullopt;
  // Unsigned values are capped first, since one above INT64_MAX would turn negative in the
  // conversion.
  return s->is_number_unsigned() ? std::int64_t(std::min<std::uint64_t>(s->get<std::uint64_t>(), INT64_MAX))
                                 : s->get<std::int64_t>();
}

}  // namespace

// The state of one download, kept alive by the callbacks that hold it and reused when the request
// is sent again after a token renewal. The flags are atomic because callbacks on different threads
// may read and set them.
struct QorDownloader::Attempt {
  std::shared_ptr<ChatMessage> message;
  SendMessageListener listener;
  std::string token;
  fs::path staging;  // where the client puts the body
  fs::path target;   // where the file goes
  bool unique = false;  // a document: never replaces another file
  std::string usedToken;
  // 0 until a 401 leads to a renewal, then 1, which limits an attempt to one renewal.
  int round = 0;
  std::atomic<bool> cancelled{false};
  std::atomic<bool> ended{false};
};

QorDownloader& QorDownloader::shared() {
  static QorDownloader* downloader = new QorDownloader;  // lives for the process
  return *downloader;
}

bool QorDownloader::isAcceptedToken(std::string_view token) {
  // The token becomes the last part of the URL and, for audio, the file name. "." and ".." consist
  // of permitted characters, so they need their own test.
  if (token.empty() || token == "." || token == ".." || token.size() > 255) return false;
  return std::all_of(token.begin(), token.end(), [](unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
  });
}

std::optional<std::string> QorDownloader::destinationName(const ChatMessage& message) {
  const auto& media = message.mediaChatMessage;
  if (!media) return std::nullopt;
  // Pictures and videos get a fresh name for each download, while audio and documents use names
  // carried by the message, which is why downloadMedia still passes the result through safeJoin.
  switch (message.messageType) {
    case MessageType::image: return "Image" + QorUtils::generateUniqueId() + ".jpg";
    case MessageType::video: return "Video" + QorUtils::generateUniqueId() + ".mp4";
    case MessageType::audio: return media->mediaFileUrl;
    case MessageType::document: return media->mediaFileName;
    default: return std::nullopt;
  }
}

void QorDownloader::downloadMedia(const ChatMessage& message, SendMessageListener sendMessageListener) {
  auto attempt = std::make_shared<Attempt>();
  attempt->message = std::make_shared<ChatMessage>(message);
  attempt->listener = std::move(sendMessageListener);
  attempt->token = message.mediaChatMessage ? message.mediaChatMessage->mediaFileUrl : "";
  auto fail = [&](const std::string& why) {
    mediaLog("#QorDownloader# " + message.messageId + " " + why);
    // Queued rather than called directly, so the listener does not run before downloadMedia has
    // returned.
    platform::DispatchQueue::main().async([this, attempt] { end(attempt, false, kDataNotAvailable, kNoAnswer); });
  };
  if (!isAcceptedToken(attempt->token)) return fail("refused file token");
  auto folder = QorUtils::attachmentsDocumentDirectory(message.messageType);
  if (!folder) return fail("no media folder");
  auto name = destinationName(message);
  if (!name) return fail("no destination name for the kind");
  auto target = safeJoin(*folder, *name);
  if (!target) return fail("refused destination name");
  attempt->target = *target;
  attempt->unique = message.messageType == MessageType::document;
  // Placed in the target's own folder so that the final move is a rename within one directory.
  attempt->staging = *folder / (".download-" + QorUtils::generateUniqueId() + ".part");
  send(attempt);
}

void QorDownloader::send(const std::shared_ptr<Attempt>& attempt) {
  const std::string& id = attempt->message->messageId;
  // Read on each send, so the second round carries the renewed token; renewToken later compares
  // this value with the stored one.
  attempt->usedToken = QorDefaults::authtoken();
  net::HttpRequest request;
  request.method = net::HttpMethod::get;
  request.url = QorDefaults::baseURL() + "media/" + attempt->token;
  request.setHeader("Authorization", attempt->usedToken);
  request.setHeader("messageID", id);
  request.destination = attempt->staging;
  request.maxBodyBytes = kMaxErrorBodyBytes;
  request.progress = [attempt](const net::HttpProgress& p) {
    if (p.fraction < 0 || attempt->cancelled || attempt->ended) return;
    mediaLog("time " + std::to_string(p.fraction));
    if (auto d = delegate()) d->downloadingProgress(float(p.fraction * 100.0), attempt->message);
  };
  mediaLog("#QorDownloader# " + id + " GET media/<token>");
  net::HttpHandle handle = 0;
  const bool added = downloadRequestDict_.sendAndRecord(id, attempt, [&] {
    return MediaSession::shared().send(std::move(request),
                                       [this, attempt](net::HttpResult result) { answer(attempt, std::move(result)); });
  }, handle);
  if (added) mediaLog("#QorDownloader# " + id + " added in downloadRequestDict");
}

void QorDownloader::answer(const std::shared_ptr<Attempt>& attempt, net::HttpResult result) {
  const long status = result.response.status;
  const fs::path written = result.response.file.value_or(fs::path());
  const int code = status > 0 ? int(status) : kNoAnswer;
  // Comes before the result is examined, so a download that finished despite being cancelled is
  // deleted and reported as failed.
  if (attempt->cancelled) {
    removeQuietly(written);
    return end(attempt, false, kDataNotAvailable, code);
  }
  if (!result.ok()) {
    const bool refused = result.failure == net::HttpFailure::http && status == 401;
    if (refused && attempt->round == 0) {
      attempt->round = 1;
      mediaLog("#QorDownloader# " + attempt->message->messageId + " token refused, renewing");
      MediaSession::renewToken(attempt->usedToken, [this, attempt](bool ok, std::optional<QorError> error) {
        // A cancel can arrive while the renewal is running, and without this test the request
        // would be sent again.
        if (attempt->cancelled) return end(attempt, false, kDataNotAvailable, kNoAnswer);
        // With a null error text, end skips the delegate, and the listener alone receives the
        // refresh error.
        if (!ok) return end(attempt, false, nullptr, 0, std::move(error));
        send(attempt);
      });
      return;
    }
    mediaLog("QorDownloader case .failure " + std::to_string(status) + " " +
             (result.failure ? net::failureName(*result.failure) : ""));
    return end(attempt, false, kDataNotAvailable, code);
  }
  // Stricter than ok(): another success status, or a 200 without a file, also counts as a failure.
  if (status != 200 || written.empty()) {
    removeQuietly(written);
    return end(attempt, false, kDataNotAvailable, code);
  }
  // A 200 can carry a JSON status instead of media. A body of {"status":204} is reported as "File
  // not available" with 204; {"status":500} gives "Data not available" with 500.
  if (auto answerStatus = serverAnswerStatus(written, result.response)) {
    removeQuietly(written);
    if (*answerStatus == 204) return end(attempt, false, kFileNotAvailable, 204);
    return end(attempt, false, kDataNotAvailable, clampedCode(*answerStatus));
  }
  std::optional<fs::path> placed;
  if (attempt->unique) {
    placed = renameUnique(written, attempt->target);
  } else {
    std::error_code ec;
    // Replaces a file of the same name, so fetching the same audio token again overwrites the
    // earlier copy.
    fs::rename(written, attempt->target, ec);
    if (!ec) placed = attempt->target;
  }
  if (!placed) {
    removeQuietly(written);
    return end(attempt, false, kDataNotAvailable, kNoAnswer);
  }
  // The record goes before the callbacks run, so a listener may start the same download again.
  downloadRequestDict_.removeOwned(attempt->message->messageId, attempt);
  if (attempt->ended.exchange(true)) return;
  if (auto d = delegate()) d->downloadSucceeded(attempt->message, placed->string(), placed->filename().string());
  if (attempt->listener) attempt->listener(true, std::nullopt, *attempt->message);
}

void QorDownloader::end(const std::shared_ptr<Attempt>& attempt, bool success, const char* error, int code,
                        std::optional<QorError> listenerError) {
  if (!platform::DispatchQueue::isMainThread()) {
    // The error text is captured as a bare pointer, so callers must pass constants that outlive
    // the queued call, or null.
    platform::DispatchQueue::main().async([this, attempt, success, error, code, listenerError] {
      end(attempt, success, error, code, listenerError);
    });
    return;
  }
  if (downloadRequestDict_.removeOwned(attempt->message->messageId, attempt)) {
    mediaLog("#QorDownloader# removeDownloadTask " + attempt->message->messageId + " removed ");
  }
  // exchange returns the previous value, so the first ending passes and later ones stop here
  // without reporting.
  if (attempt->ended.exchange(true)) return;
  if (error) {
    if (auto d = delegate()) d->downloadWithError(error, attempt->message->messageId, code);
  }
  if (attempt->listener) attempt->listener(success, std::move(listenerError), std::nullopt);
}

void QorDownloader::cancelDownloadTask(const ChatMessage& message,
                                       const std::function<void(bool)>& sendMessageListener) {
  // The listener given here learns just whether a request was found; the download's own listener
  // hears of the end through answer.
  const auto handle = downloadRequestDict_.takeForCancel(message.messageId);
  if (!handle) {
    mediaLog("#QorDownloader# " + message.messageId + " downloadRequest else");
    if (sendMessageListener) sendMessageListener(false);
    return;
  }
  MediaSession::shared().cancel(*handle);
  mediaLog("#QorDownloader# " + message.messageId + " downloadRequest cancelled ");
  if (sendMessageListener) sendMessageListener(true);
}

void QorDownloader::removeDownloadTask(const std::string& messageId) {
  // Drops the record without stopping the transfer, whose answer is still handled when it arrives.
  if (downloadRequestDict_.remove(messageId)) mediaLog("#QorDownloader# removeDownloadTask " + messageId + " removed ");
}

bool QorDownloader::doesDownloadRequestExist(const std::string& messageId) {
  return downloadRequestDict_.contains(messageId);
}

}  // namespace quorvane::media
