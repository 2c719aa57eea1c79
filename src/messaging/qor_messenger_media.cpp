// QorMessenger: the media senders (image, video, audio, document, and the generic file message)
// and the hand-over of a stored media message to the upload queue.
#include "quorvane/qor_messenger.h"

#include <filesystem>
#include <fstream>

#include "database/offline_action_manager.h"
#include "database/message_manager.h"
#include "database/qor_database_controller.h"
#include "messaging/local_file_url.h"
#include "messaging/media_record.h"
#include "messaging/media_transfer_port.h"
#include "messaging/message_handler.h"
#include "messaging/message_pipeline.h"
#include "platform/debug_print.h"
#include "quorvane/qor_constants.h"
#include "quorvane/qor_defaults.h"
#include "contacts/chat_archive.h"

namespace quorvane {

namespace {

namespace fs = std::filesystem;
namespace Msg = QorConstants::ErrorMessage;

// Only the direct senders answer with this text. The sendFileMessage route reports the same
// failures with texts from Msg.
constexpr char kInvalidMediaData[] = "Invalid mediaData object, missing critical info.";
constexpr char kComposingFailed[] = "Message composing failed";

// The kind selects the checks, the compose call and the offline handling. A new kind needs a case
// in both firstFailingCheck and compose; without one, the final return of each function refuses
// the send.
enum class MediaKind { image, video, audio, document };

// Which entry answers the checks: the kind's own sender or the branch of sendFileMessage.
enum class Route { direct, fileMessage };

// A refusal is a false answer with an error and no message. The listener is optional, and without
// one the refusal goes unreported.
void refuse(const SendMessageListener& listener, QorError error) {
  if (listener) listener(false, std::move(error), std::nullopt);
}

// The path of a file URL as the image, video and audio checks read it: a local URL's path, else
// the text itself (a relative path).
std::string pathOf(const std::string& url) { return local_file_url::pathOf(url).value_or(url); }

// Accepts an entry of any type and looks at a symbolic link itself, not at its target. The
// error_code overload makes a failing path return false where the other overload would throw.
bool fileExists(const std::string& path) {
  std::error_code ec;
  return !path.empty() && fs::exists(fs::symlink_status(path, ec)) && !ec;
}

// Stricter than fileExists: a folder fails, a link is followed to its target, and the file is
// opened once because a regular file may still deny reading.
bool readableRegularFile(const std::string& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec) || ec) return false;
  std::ifstream in(path, std::ios::binary);
  return in.good();
}

// Only spaces and tabs are cut, so line breaks at the ends stay. For two spaces, "hi" and a tab,
// first is 2 and last is 3, so substr(2, 2) gives "hi". Text of blanks alone gives an empty
// string.
std::string trimBlanks(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// One media send, from either entry.
struct MediaSend {
  MediaKind kind = MediaKind::image;
  Route route = Route::direct;
  std::string toJid;
  // Unset and empty both count as a missing name in the checks. A document leaves it unset because
  // its name comes from the path.
  std::optional<std::string> fileName;
  // Image, video and audio resolve this through pathOf, which also takes plain text. A document
  // accepts only what local_file_url::pathOf recognises.
  std::optional<std::string> fileURL;
  double fileSize = 0;
  double duration = 0;
  std::string thumbnail;
  std::string fileKey;
  std::string caption;
  std::optional<std::string> replyMessageId;
  std::vector<std::string> mentionedUsersIds;
  // Read by the audio compose only.
  bool isRecorded = false;
};

// The first failing check of the kind, in its order, as the route answers it.
std::optional<QorError> firstFailingCheck(const MediaSend& send) {
  // The same failure has a different answer on each route: an image without a thumbnail gives
  // INVALID_DATA from its own sender, but ARGUMENTS_EMPTY_OR_NIL_OR_INVALID from sendFileMessage.
  const bool direct = send.route == Route::direct;
  const QorError invalid = direct ? QorError::unexpected(kInvalidMediaData, ErrorCode::INVALID_DATA)
                                  : QorError::unexpected(Msg::fileNotAvailableInvalidFile,
                                                         ErrorCode::ARGUMENTS_EMPTY_OR_NIL_OR_INVALID);
  const bool hasName = send.fileName && !send.fileName->empty();
  const std::string path = send.fileURL ? pathOf(*send.fileURL) : "";
  switch (send.kind) {
    case MediaKind::image:
      if (!hasName || !send.fileURL || path.empty() || !fileExists(path) || send.thumbnail.empty()) return invalid;
      return std::nullopt;
    case MediaKind::video:
      // On the sendFileMessage route the file is tested first and has its own answer. A video
      // lacking both file and thumbnail therefore reports fileDosentExist; only with the file
      // present does a missing name or thumbnail report the general error.
      if (!direct) {
        if (!send.fileURL || !fileExists(path))
          return QorError::unexpected(Msg::fileDosentExist, ErrorCode::INVALID_DATA);
        if (!hasName || send.thumbnail.empty()) return invalid;
        return std::nullopt;
      }
      if (!hasName || !send.fileURL || !fileExists(path) || send.thumbnail.empty()) return invalid;
      return std::nullopt;
    // Audio has no thumbnail check, because fromMediaData and sendFileMessage leave that field
    // empty for audio.
    case MediaKind::audio:
      if (!hasName || !send.fileURL || !fileExists(path)) return invalid;
      return std::nullopt;
    case MediaKind::document: {
      // Only a file on this device: nothing remote is fetched, nothing is handed to the system.
      const auto local = send.fileURL ? local_file_url::pathOf(*send.fileURL) : std::nullopt;
      // The file name is not checked for a document, since compose takes it from this path. The
      // code is the same on both routes and only the text differs.
      if (!local || !readableRegularFile(*local))
        return direct ? QorError::unexpected(Msg::invalidfileUrl, ErrorCode::INVALID_DATA)
                      : QorError::unexpected(Msg::fileDosentExist, ErrorCode::INVALID_DATA);
      return std::nullopt;
    }
  }
  // Reached only if kind holds a value outside the enumerators.
  return invalid;
}

// Composing also saves the message, so this runs only after all checks have passed. An empty
// result becomes the CANNOT_PROCESS answer in sendMedia.
std::optional<ComposedMessage> compose(const MediaSend& send) {
  const std::string path = send.fileURL ? pathOf(*send.fileURL) : "";
  const std::string name = send.fileName.value_or("");
  switch (send.kind) {
    case MediaKind::image:
      return MessageHandler::composeAndSaveImage(send.toJid, name, send.fileSize, path, send.thumbnail,
                                                 trimBlanks(send.caption), send.fileKey, send.replyMessageId,
                                                 send.mentionedUsersIds);
    case MediaKind::video:
      return MessageHandler::composeAndSaveVideo(send.toJid, name, path, send.fileSize, send.duration, send.thumbnail,
                                                 path, trimBlanks(send.caption), send.fileKey, send.replyMessageId,
                                                 send.mentionedUsersIds);
    case MediaKind::audio:
      // Audio passes no caption, thumbnail or mentions; it is the only kind that passes
      // isRecorded.
      return MessageHandler::composeAndSaveAudio(send.toJid, path, send.replyMessageId, send.isRecorded,
                                                 send.duration, send.fileSize, name, send.fileKey);
    case MediaKind::document: {
      // Dereferencing fileURL is valid here because the document check has already refused a send
      // without one.
      const fs::path source = local_file_url::pathOf(*send.fileURL).value_or("");
      const std::string extension = source.extension().string();  // with its "."
      // For "report.pdf" the extension is ".pdf" and the name "report.pdf"; "archive.tar.gz" gives
      // ".gz". A name without an extension, such as "README", is passed with "." in its place.
      return MessageHandler::composeAndSaveDocument(MessageType::document, send.toJid, source, std::string(),
                                                    send.replyMessageId, extension.empty() ? "." : extension,
                                                    source.filename().string());
    }
  }
  return std::nullopt;
}

// With the archived-chat setting on, the chat keeps its archive status; with it off, sending
// brings the chat back out of the archive.
void unarchiveUnlessKept(const std::string& toJid) {
  if (!QorDefaults::isArchivedChatEnabled()) ChatArchive::updateChatsArchiveStatus({toJid}, false);
}

// Both entries end here. The order matters: the checks come before compose because compose saves a
// row, and a refusal after it would leave that row behind. Then come the stored state, the
// listener and the upload.
void sendMedia(const MediaSend& send, const SendMessageListener& listener) {
  // The error is dereferenced whenever sending is not allowed, so preSendCheck has to supply one
  // with every refusal.
  if (auto [allowed, error] = QorMessenger::preSendCheck(send.toJid); !allowed) return refuse(listener, *error);
  if (auto error = firstFailingCheck(send)) return refuse(listener, *error);
  const auto composed = compose(send);
  if (!composed) return refuse(listener, QorError::unexpected(kComposingFailed, ErrorCode::CANNOT_PROCESS));

  ChatMessage message = media_record::detached(composed->chatMessage);
  // A reference into message, so message must not be moved from or have its id changed while id is
  // in use.
  const std::string& id = message.messageId;
  // A document keeps the status that composing gave it.
  if (send.kind != MediaKind::document) message.messageStatus = MessageStatus::notAcknowledged;
  MessagePipeline::updateRecentChat(message);

  const auto port = MediaTransferPort::current();
  // The connection is read once. The queued action, the stored state and the listener's answer all
  // follow this one value, so they agree even if the link changes midway.
  const bool online = port->isConnectedToInternet();
  auto& messages = QorDatabaseController::shared().messageManager();
  // Audio is not queued when offline, which matches the listener call below: offline audio is
  // answered with false, the other kinds with true.
  if (!online && send.kind != MediaKind::audio) {
    // The replay after login uploads it; the upload's success removes the action.
    QorDatabaseController::shared().offlineManager().queueNewAction(
        OfflineActionType::uploadImageVideo, QorDefaults::myJid(), ChatType::singleChat, false, false, id);
  }
  const auto uploadState = online ? MediaUploadStatus::uploading : MediaUploadStatus::failed;
  // The stored row and the record in hand are set to the same state before the update is posted,
  // so whoever receives it sees what the store holds. The last argument resets the progress to 0.
  messages.updateMediaStatus(id, toRaw(uploadState), 0);
  if (message.mediaChatMessage) message.mediaChatMessage->mediaUploadStatus = uploadState;
  media_record::postMediaStatusUpdated(message);

  // For a document sent online the chat leaves the archive before the listener is called; in all
  // other cases after it. The two conditions are exact opposites, so exactly one of the two calls
  // runs per send.
  if (send.kind == MediaKind::document && online) unarchiveUnlessKept(send.toJid);
  if (listener) {
    // Offline, the listener gets the NO_NETWORK error together with the saved message, even when
    // the first argument is true. A host must read the flag and not take the error alone as a
    // failed send.
    if (online)
      listener(true, std::nullopt, media_record::detached(message));
    else
      listener(send.kind != MediaKind::audio,
               QorError::unexpected(Msg::internetNotAvailable, ErrorCode::NO_NETWORK), media_record::detached(message));
  }
  if (send.kind != MediaKind::document || !online) unarchiveUnlessKept(send.toJid);
  // The upload is handed over last, with or without a connection, so the state is stored and the
  // listener answered before the port gets the message.
  port->uploadFile(message);
}

// Turns the direct senders' data into a MediaSend. The route keeps its default, direct; mentions
// and isRecorded are not taken from MediaData, so the callers add them.
MediaSend fromMediaData(MediaKind kind, const std::string& toJid, const MediaData& data,
                        const std::optional<std::string>& replyMessageId) {
  MediaSend send;
  send.kind = kind;
  send.toJid = toJid;
  send.fileURL = data.fileURL;
  send.replyMessageId = replyMessageId;
  if (kind == MediaKind::document) return send;  // a document reads only its URL
  send.fileName = data.fileName;
  send.fileSize = data.fileSize;
  send.duration = data.duration;
  send.fileKey = data.fileKey;
  // Audio skips these two fields because neither its check nor its compose call reads them.
  if (kind != MediaKind::audio) {
    send.thumbnail = data.base64Thumbnail;
    send.caption = data.caption;
  }
  return send;
}

}  // namespace

void QorMessenger::sendImageMessage(const std::string& toJid, const MediaData& mediaData,
                                    const std::optional<std::string>& replyMessageId,
                                    const std::vector<std::string>& mentionedUsersIds,
                                    const SendMessageListener& sendMessageListener) {
  auto send = fromMediaData(MediaKind::image, toJid, mediaData, replyMessageId);
  send.mentionedUsersIds = mentionedUsersIds;
  sendMedia(send, sendMessageListener);
}

void QorMessenger::sendVideoMessage(const std::string& toJid, const MediaData& mediaData,
                                    const std::optional<std::string>& replyMessageId,
                                    const std::vector<std::string>& mentionedUsersIds,
                                    const SendMessageListener& sendMessageListener) {
  auto send = fromMediaData(MediaKind::video, toJid, mediaData, replyMessageId);
  send.mentionedUsersIds = mentionedUsersIds;
  sendMedia(send, sendMessageListener);
}

void QorMessenger::sendAudioMessage(const std::string& toJid, const MediaData& mediaData,
                                    const std::optional<std::string>& replyMessageId, bool isRecorded,
                                    const SendMessageListener& sendMessageListener) {
  auto send = fromMediaData(MediaKind::audio, toJid, mediaData, replyMessageId);
  send.isRecorded = isRecorded;
  sendMedia(send, sendMessageListener);
}

// Takes no mentions, and only the URL of mediaData has an effect.
void QorMessenger::sendDocumentMessage(const std::string& toJid, const MediaData& mediaData,
                                       const std::optional<std::string>& replyMessageId,
                                       const SendMessageListener& sendMessageListener) {
  sendMedia(fromMediaData(MediaKind::document, toJid, mediaData, replyMessageId), sendMessageListener);
}

// Sorts a generic message by type: location and contact go to their own senders, and media becomes
// a MediaSend on the fileMessage route. Only the presence of fields is tested here; whether the
// file exists and a thumbnail is given is left to sendMedia.
void QorMessenger::sendFileMessage(const FileMessage& params, const SendMessageListener& sendMessageListener) {
  const auto invalidData = [&](const char* text) {
    refuse(sendMessageListener, QorError::invalid_data(text, ErrorCode::INVALID_DATA));
  };
  // The target is tested before the type, so a message lacking both is answered with the invalid
  // jid error.
  if (!params.toId) return refuse(sendMessageListener, QorError::invalid_jid(Msg::invalidJid, ErrorCode::INVALID_DATA));
  if (!params.messageType) return invalidData(Msg::invalidFileMessage);
  const std::string& toJid = *params.toId;
  MediaKind kind = MediaKind::image;
  switch (*params.messageType) {
    case MessageType::location: {
      const auto& location = params.locationMessage;
      // Both coordinates must be set. A value of 0 is a valid coordinate and passes, as only
      // presence is tested.
      if (!location || !location->latitude || !location->longitude) return invalidData(Msg::invalidLocationMessage);
      return sendLocationMessage(toJid, *location->latitude, *location->longitude, params.replyMessageId,
                                 sendMessageListener);
    }
    case MessageType::contact: {
      const auto& contact = params.contactMessage;
      if (!contact || !contact->name || !contact->numbers) return invalidData(Msg::invalidContactMessage);
      return sendContactMessage(toJid, *contact->name, *contact->numbers, params.replyMessageId, sendMessageListener);
    }
    // These types carry no file, so they are refused like a missing type.
    case MessageType::text:
    case MessageType::notification:
      return invalidData(Msg::invalidFileMessage);
    case MessageType::image: kind = MediaKind::image; break;
    case MessageType::video: kind = MediaKind::video; break;
    // Both audio types share one kind; the difference lives on in isRecorded, set further down.
    case MessageType::audio:
    case MessageType::audioRecorded: kind = MediaKind::audio; break;
    case MessageType::document: kind = MediaKind::document; break;
  }
  const auto& file = params.fileMessage;
  // A document may come without a file name, since its name is taken from the path.
  if (!file || !file->fileUrl || (kind != MediaKind::document && !file->fileName))
    return invalidData(Msg::invalidFileMessage);

  MediaSend send;
  send.kind = kind;
  send.route = Route::fileMessage;
  send.toJid = toJid;
  send.fileURL = file->fileUrl;
  send.replyMessageId = params.replyMessageId;
  if (kind != MediaKind::document) {
    send.fileName = file->fileName;
    send.fileSize = file->fileSize;
    send.duration = file->duration;
    send.fileKey = file->fileKey;
    send.isRecorded = *params.messageType == MessageType::audioRecorded;
    if (kind != MediaKind::audio) {
      send.thumbnail = file->thumbImage;
      send.caption = file->caption;
      send.mentionedUsersIds = params.mentionedUsersIds.value_or(std::vector<std::string>{});
    }
  }
  sendMedia(send, sendMessageListener);
}

// Hands over a message as it is: no checks, no composing and no change of the stored state here.
void QorMessenger::uploadFile(const ChatMessage& chatMessage) { MediaTransferPort::current()->uploadFile(chatMessage); }

}  // namespace quorvane
