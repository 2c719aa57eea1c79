/*
 * Builds the multipart upload of a message's media file, sends it and turns the server's answer
 * into one outcome. upload() forms the request data, send() posts it, answer() judges the result,
 * and a refused token leads through a renewal back to send() for a second round. The callbacks
 * share one Attempt, whose atomic flags settle races between answer, cancel and progress. The
 * request records tie a message id to its running attempt, so a cancel can find it and a finished
 * attempt forgets only its own record.
 */
#include "media/qor_uploader.h"

#include <unistd.h>

#include <atomic>
#include <mutex>

#include <nlohmann/json.hpp>

#include "core/percent_coding.h"
#include "core/safe_path.h"
#include "media/media_session.h"
#include "model/json_any.h"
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
// The server's answer to an upload is a small JSON object.
constexpr std::size_t kMaxAnswerBytes = 1024 * 1024;
// Checked before parsing, so a body nested deeper than this never reaches the parser and the
// upload ends as a failure.
constexpr int kMaxAnswerNesting = 64;

// The error_code overload makes a missing path answer false instead of throwing, and a directory
// is refused even when it is readable.
bool readableFile(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec) && ::access(path.c_str(), R_OK) == 0;
}

// The kinds whose prepared file may be found again in their media folder of the base folder.
bool hasSecondPlace(MessageType kind) {
  return kind == MessageType::image || kind == MessageType::audio || kind == MessageType::document;
}

std::shared_ptr<QorMediaDelegate> delegate() { return MediaManager::shared().qorMediaDelegate(); }

}  // namespace

// Held by shared_ptr in the record and in the callbacks, so it lives until the last of them lets
// go.
struct QorUploader::Attempt {
  std::shared_ptr<ChatMessage> message;
  UploadRequestBlock requestBlock;
  UploadCompletionBlock completionBlock;
  UploadForm form;
  // The token the latest request carried; the renewal is given this one, not whatever is stored by
  // then.
  std::string usedToken;
  int round = 0;                   // 1 after the token was renewed once
  std::atomic<bool> cancelled{false};
  // Set by exchange, so whichever path gets there first reports and later ones stay silent.
  std::atomic<bool> ended{false};
};

// Callbacks capture this as a raw pointer, so the instance must never be deleted.
QorUploader& QorUploader::shared() {
  static QorUploader* uploader = new QorUploader;  // lives for the process
  return *uploader;
}

std::optional<UploadForm> QorUploader::formUpload(const ChatMessage& message) {
  const auto& media = message.mediaChatMessage;
  if (!media) return std::nullopt;
  // A file key means the sibling exists (made while encryption was on): that is what the peer
  // can decipher, whatever the setting says now.
  const bool enciphered = QorDefaults::enableFileEncryption() || !media->mediaFileKey.empty();
  std::string local = media->mediaLocalStoragePath;
  if (local.rfind("file://", 0) == 0) local = local.substr(7);
  std::optional<std::string> uploadPath = enciphered ? QorUtils::getEncryptedFileName(local) : local;
  if (!uploadPath || uploadPath->empty()) return std::nullopt;
  auto decoded = percent::decode(*uploadPath);
  if (!decoded || decoded->empty()) return std::nullopt;

  UploadForm form;
  if (readableFile(*decoded)) {
    form.file = *decoded;
  } else {
    // When enciphered, both places are searched for the sibling only; the plain file is not sent
    // in its stead.
    std::optional<std::string> name =
        enciphered ? QorUtils::getEncryptedFileName(media->mediaFileName) : media->mediaFileName;
    if (!hasSecondPlace(message.messageType) || !name) return std::nullopt;
    auto folder = QorUtils::attachmentsDocumentDirectory(message.messageType);
    if (!folder) return std::nullopt;
    auto there = safeJoin(*folder, *name);
    if (!there || !readableFile(*there)) return std::nullopt;
    form.file = *there;
  }
  // Apart from a document's own name, the name and MIME type come from the decoded local path,
  // even when the bytes are read from the second place.
  form.fileName = message.messageType == MessageType::document && !media->mediaFileName.empty()
                      ? media->mediaFileName
                      : lastPathComponent(*decoded);
  form.mimeType = QorUtils::mimeType(fs::path(*decoded));
  form.type = message.messageChatType == ChatType::singleChat ? "chat" : toRaw(message.messageChatType);
  // An exception here becomes a missing form, so upload() reports it like any other message that
  // cannot be formed.
  try {
    form.toUser = QorUtils::getIdFromJid(message.chatUserJid);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return form;
}

void QorUploader::upload(const std::shared_ptr<ChatMessage>& message, UploadRequestBlock requestBlock,
                         UploadCompletionBlock completionBlock) {
  auto attempt = std::make_shared<Attempt>();
  attempt->message = message;
  attempt->requestBlock = std::move(requestBlock);
  attempt->completionBlock = std::move(completionBlock);
  auto form = message ? formUpload(*message) : std::nullopt;
  if (!form) {
    mediaLog("#QorUploader# " + (message ? message->messageId : std::string()) + " upload cannot be formed");
    // Queued even when already on the main thread, so such a caller sees the completion block run
    // only after upload() has returned.
    platform::DispatchQueue::main().async([this, attempt] { end(attempt, false, kFileNotAvailable); });
    return;
  }
  attempt->form = std::move(*form);
  send(attempt);
}

// Runs once per round with the same form but reads the token and builds the request anew, so the
// second round carries the renewed token. Needs a message and a finished form.
void QorUploader::send(const std::shared_ptr<Attempt>& attempt) {
  const auto& message = *attempt->message;
  const auto& form = attempt->form;
  attempt->usedToken = QorDefaults::authtoken();
  net::HttpRequest request;
  request.method = net::HttpMethod::post;
  request.url = QorDefaults::baseURL() + "media/";
  request.setHeader("Authorization", attempt->usedToken);
  request.setHeader("messageID", message.messageId);
  request.addField("file", form.file.filename().string());
  request.addFile("file", form.file, form.fileName, form.mimeType);
  request.addField("type", form.type);
  request.addField("toUser", form.toUser);
  request.addField("messageId", message.messageId);
  request.maxBodyBytes = kMaxAnswerBytes;
  request.progress = [attempt](const net::HttpProgress& p) {
    // A negative fraction is not reported, nor is progress of a cancelled or ended attempt; 0.25
    // reaches the delegate as 25.0.
    if (p.fraction < 0 || attempt->cancelled || attempt->ended) return;
    mediaLog("#queue progress upload " + std::to_string(p.fraction));
    if (auto d = delegate()) d->uploadingProgress(float(p.fraction * 100.0), attempt->message);
  };
  mediaLog("#QorUploader# " + message.messageId + " POST media/ (" + form.type + ")");

  net::HttpHandle handle = 0;
  // The request is sent under the records' lock: an answer that arrives at once waits in
  // removeOwned() until the record exists, instead of finding none and leaving a stale one behind.
  const bool added = uploadFileDict_.sendAndRecord(message.messageId, attempt, [&] {
    return MediaSession::shared().send(std::move(request),
                                       [this, attempt](net::HttpResult result) { answer(attempt, result); });
  }, handle);
  if (added) mediaLog("#QorUploader# " + message.messageId + " added in uploadFileDict");
  // Called after the lock is released, so the block may itself call cancelUploadTask().
  if (attempt->requestBlock) attempt->requestBlock(handle);
}

void QorUploader::answer(const std::shared_ptr<Attempt>& attempt, const net::HttpResult& result) {
  const std::string& id = attempt->message->messageId;
  const long status = result.response.status;

  // What the answer says: success with the object, a refusal of the token, or a failure (with or
  // without a delegate call).
  enum class Verdict { success, renew, failure, notAnObject } verdict = Verdict::failure;
  nlohmann::json object;
  // Tested first, so a cancel wins even over a complete answer with status 200.
  if (attempt->cancelled) {
    verdict = Verdict::failure;
  } else if (!result.ok()) {
    verdict = result.failure == net::HttpFailure::http && status == 401 ? Verdict::renew : Verdict::failure;
  } else if (jsonNestingWithin(result.response.body, kMaxAnswerNesting)) {
    auto json = nlohmann::json::parse(result.response.body, nullptr, false);
    if (json.is_discarded()) {
      verdict = Verdict::failure;
    } else if (!json.is_object()) {
      verdict = Verdict::notAnObject;
    } else {
      const auto s = json.find("status");
      // A string such as "200" does not count; without an integer 200 or 401 the verdict stays
      // failure.
      const bool integer = s != json.end() && s->is_number_integer();
      if (integer && *s == 200) verdict = Verdict::success;
      else if (integer && *s == 401) verdict = Verdict::renew;
      object = std::move(json);
    }
  }
  // The first refusal comes with round 0 and renews; the second comes with round 1 and fails, so a
  // server that refuses every token cannot cause an endless loop.
  if (verdict == Verdict::renew && attempt->round >= 1) verdict = Verdict::failure;  // refused twice

  // While the token is renewed the record stays, so a cancel still reaches this upload.
  if (verdict != Verdict::renew && uploadFileDict_.removeOwned(id, attempt)) {
    mediaLog("#QorUploader# removeUploadTask " + id + " doesUploadRequestExist removed ");
  }

  switch (verdict) {
    case Verdict::success: {
      mediaLog("upload **** completed");
      // The name test keeps the plain file from being deleted when the setting was switched on
      // after the form was built.
      if (QorDefaults::enableFileEncryption() && attempt->form.file.filename().string().find("-encrypted.") != std::string::npos) {
        mediaLog("#encDec delete encrypted file =>  " + attempt->form.file.filename().string());
        std::error_code ec;
        fs::remove(attempt->form.file, ec);  // a failed removal is ignored
      }
      if (!attempt->ended.exchange(true)) {
        if (auto d = delegate()) {
          // Success is set only for a parsed object, which the cast to AnyDict relies on; any
          // other held type would throw.
          auto any = model::jsonToAny(object);
          d->uploadSucceeded(attempt->message, std::any_cast<const AnyDict&>(any));
        }
        if (attempt->completionBlock) attempt->completionBlock(true);
      }
      return;
    }
    case Verdict::renew:
      attempt->round += 1;
      mediaLog("#QorUploader# " + id + " token refused, renewing");
      MediaSession::renewToken(attempt->usedToken, [this, attempt](bool ok, std::optional<QorError>) {
        // During the renewal the first request is already answered, so a cancel can only set the
        // flag; it is checked before a second request goes out.
        if (attempt->cancelled) return end(attempt, false, kDataNotAvailable);
        // Without an error text end() skips the delegate and only completes with false.
        if (!ok) return end(attempt, false, nullptr);
        send(attempt);
      });
      return;
    case Verdict::notAnObject:
      // Still a failure the messaging engine must hear of, or the message stays "uploading".
      mediaLog("#QorUploader# " + id + " answer is no JSON object");
      return end(attempt, false, kDataNotAvailable);
    case Verdict::failure:
      mediaLog("QorUploader case .failure " + std::to_string(status) + " " +
               (result.failure ? net::failureName(*result.failure) : "answer"));
      return end(attempt, false, kDataNotAvailable);
  }
}

// Moves itself to the main thread before reporting. The error pointer is kept for the queued call,
// so it must outlive it, as the string constants do.
void QorUploader::end(const std::shared_ptr<Attempt>& attempt, bool success, const char* error) {
  if (!platform::DispatchQueue::isMainThread()) {
    platform::DispatchQueue::main().async([this, attempt, success, error] { end(attempt, success, error); });
    return;
  }
  // After a failed renewal the record is still there, since answer() kept it for cancels; a newer
  // attempt's record under the same id stays.
  if (attempt->message) uploadFileDict_.removeOwned(attempt->message->messageId, attempt);
  if (attempt->ended.exchange(true)) return;
  if (error) {
    if (auto d = delegate()) d->uploadWithError(error, attempt->message ? attempt->message->messageId : "");
  }
  if (attempt->completionBlock) attempt->completionBlock(success);
}

void QorUploader::cancelUploadTask(const ChatMessage& message, const std::function<void(bool)>& sendMessageListener) {
  const auto handle = uploadFileDict_.takeForCancel(message.messageId);
  if (!handle) {
    mediaLog("#QorUploader# " + message.messageId + " doesUploadRequestExist else");
    if (sendMessageListener) sendMessageListener(false);
    return;
  }
  // takeForCancel() has set the flag before the request is stopped, so the answer that follows is
  // judged a failure.
  MediaSession::shared().cancel(*handle);
  mediaLog("#QorUploader# " + message.messageId + " doesUploadRequestExist cancelled ");
  if (sendMessageListener) sendMessageListener(true);
}

// Only forgets the record: the request runs on and still reports, but cancelUploadTask() cannot
// reach it unless a token renewal records it again.
void QorUploader::removeUploadTask(const std::string& messageId) {
  if (uploadFileDict_.remove(messageId)) mediaLog("#QorUploader# removeUploadTask " + messageId + " doesUploadRequestExist removed ");
}

bool QorUploader::doesUploadRequestExist(const std::string& messageId) { return uploadFileDict_.contains(messageId); }

}  // namespace quorvane::media
