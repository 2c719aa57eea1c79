// QorUploader: sends the media file of one chat message to the media server ("media/", multipart,
// the file streamed from disk) and reports progress and the outcome to the media delegate on the
// main queue. One instance for the process; its only callers are MediaManager and the tests.
//
// - The file: the plain file at the media part's local path, or its "-encrypted." sibling when the
//   setting "enableFileEncryption" is on or the message carries a file key; when it is not
//   readable there, the same name in the kind's folder of the container (image, audio, document).
// - Form: text parts "file" (the file's base name, never the device path), then the file part
//   "file", "type" ("chat" one-to-one, else the chat type's raw value), "toUser", "messageId";
//   headers "Authorization" (the stored token as it is) and "messageID".
// - Answer: an object with the integer "status" 200 → the sibling removed when encryption is on,
//   uploadSucceeded with the whole object, completion true. HTTP 401 or "status" 401 → one token
//   refresh and one more request (a second refusal fails). A failed refresh: completion false, no
//   delegate call. Anything else (a JSON answer that is no object included): uploadWithError
//   "Data not available", completion false.
// - Every upload that starts calls the completion block exactly once; one that cannot be formed
//   reports uploadWithError "File not available" and completes false (main queue).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "media/request_records.h"
#include "net/http_transfer.h"
#include "quorvane/chat_message.h"

namespace quorvane::media {

using UploadRequestBlock = std::function<void(net::HttpHandle)>;
using UploadCompletionBlock = std::function<void(bool)>;

// What one upload sends: the file read from disk, the name and MIME type of its file part, the
// text parts.
struct UploadForm {
  std::filesystem::path file;
  std::string fileName;
  std::string mimeType;
  std::string type;
  std::string toUser;
};

class QorUploader {
 public:
  static QorUploader& shared();

  // Starts the upload; the request block is called once per request made (before this returns
  // for the first), the completion block once when the upload has ended.
  void upload(const std::shared_ptr<ChatMessage>& message, UploadRequestBlock requestBlock,
              UploadCompletionBlock completionBlock);
  // Cancels and forgets the recorded request; the listener gets true, or false when none was
  // recorded, before this returns. The cancelled upload then ends with uploadWithError.
  void cancelUploadTask(const ChatMessage& message, const std::function<void(bool)>& sendMessageListener);
  void removeUploadTask(const std::string& messageId);
  bool doesUploadRequestExist(const std::string& messageId);

  // The form of the message's upload, or no value when it cannot be formed (no media part, an
  // undecodable path, no readable file at either place, no user id in the chat's JID).
  static std::optional<UploadForm> formUpload(const ChatMessage& message);

  struct Attempt;

 private:
  void send(const std::shared_ptr<Attempt>& attempt);
  void answer(const std::shared_ptr<Attempt>& attempt, const net::HttpResult& result);
  void end(const std::shared_ptr<Attempt>& attempt, bool success, const char* error);

  RequestRecords<Attempt> uploadFileDict_;
};

}  // namespace quorvane::media
