// The media manager's callbacks on QorMessenger: progress, upload success (the file token stored,
// the stanza sent once, the offline action gone), upload and download errors (the row reset), and
// a finished download (deciphered in place, copied into the albums, stored on the main queue).
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/percent_coding.h"
#include "database/receipts_manager.h"
#include "media_fixture.h"
#include "platform/dispatch.h"
#include "quorvane/any_value.h"
#include "quorvane/json_coding.h"
#include "quorvane/media_manager.h"
#include "quorvane/qor_encryption.h"
#include "quorvane/qor_utils_media.h"

namespace {
using namespace quorvane;
using qortest::kBob;
using qortest::MediaTest;
using qortest::SendAnswer;
namespace fs = std::filesystem;

// Keeps each progress event as a record and a value. Both are added under one lock, so the two
// vectors stay matched by index.
class Progress {
 public:
  void onProgress(const ChatMessage& m, float p) {
    std::lock_guard lock(mutex);
    records.push_back(m);
    values.push_back(p);
  }
  std::mutex mutex;
  std::vector<ChatMessage> records;
  std::vector<float> values;
};

// The recorder with the values of progress events kept.
class ProgressRecorder : public qortest::MessageEventsRecorder {
 public:
  // The base recorder is still called, so its event lines go on including progress.
  void onMediaProgressChanged(const ChatMessage& m, float p) override {
    progress.onProgress(m, p);
    MessageEventsRecorder::onMediaProgressChanged(m, p);
  }
  void onMediaStatusUpdated(const ChatMessage& m) override {
    {
      // The inner block releases the lock before the base recorder runs, so the base code is never
      // entered with this mutex held.
      std::lock_guard lock(progress.mutex);
      updated.push_back(m);
    }
    MessageEventsRecorder::onMediaStatusUpdated(m);
  }
  Progress progress;
  std::vector<ChatMessage> updated;  // guarded by progress.mutex
};

// The tests call the callbacks directly, as the media manager would, and look at three places: the
// stored media row, the stanzas sent, and the events the host hears. settle() marks the border
// between what a callback does at once and what it leaves to the main queue.
class MediaCallbacks : public MediaTest {
 protected:
  void SetUp() override {
    MediaTest::SetUp();
    // Set after the base SetUp, so this recorder replaces any delegate set there.
    QorMessenger::shared().setMessageEventsDelegate(recorder);
    photo = file("photo.jpg");
  }
  // An image the user sends while offline: stored, failed, one offline action.
  ChatMessage sentOffline() {
    // Offline, the send cannot finish its upload, which leaves the failed row and the pending
    // action behind. The port goes online again only after settle(), when that failure has been
    // fully handled.
    port->online = false;
    MediaData d;
    d.fileName = "photo.jpg";
    d.fileURL = photo;
    d.base64Thumbnail = "dGh1bWI=";
    SendAnswer answer;
    QorMessenger::sendImageMessage(kBob, d, std::nullopt, {}, answer.listener());
    EXPECT_TRUE(answer.message);
    settle();
    port->online = true;
    return *answer.message;
  }
  // A received media message of the kind, its download running.
  ChatMessage received(const std::string& id, const std::string& kind, std::int64_t upload = 0) {
    // The last argument is the stored download status; 5 is what a row holds until its download
    // has finished or failed.
    return storeMedia(id, kind, false, upload, 5);
  }
  // The token is passed as std::any so that a test can also answer with a number where text is
  // expected.
  static std::map<std::string, std::any> answerWithToken(std::any token) {
    AnyDict data{{"fileToken", std::move(token)}};
    return {{"status", std::int64_t{200}}, {"data", data}};
  }
  std::shared_ptr<ProgressRecorder> recorder = std::make_shared<ProgressRecorder>();
  std::string photo;
};

TEST_F(MediaCallbacks, ProgressGoesToTheRecordTheRowAndTheHost) {
  const auto message = received("p1", "video");
  struct Case {
    float given;
    std::int64_t record;
    double stored;
    float host;
  };
  // Progress is kept within 0 to 100, and anything not finite counts as 0, so INFINITY gives 0 and
  // not 100. The record holds whole numbers, so 42.7 becomes 42 there, while the row and the host
  // keep the fraction.
  const Case cases[] = {
      {42.7f, 42, 42.7f, 42.7f}, {-5, 0, 0, 0}, {250, 100, 100, 100}, {NAN, 0, 0, 0}, {INFINITY, 0, 0, 0},
  };
  for (bool upload : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::to_string(c.given) + (upload ? " up" : " down"));
      // Cleared each round, since the checks below expect exactly one event and read index 0.
      recorder->progress.records.clear();
      recorder->progress.values.clear();
      if (upload)
        QorMessenger::shared().uploadingProgress(c.given, message);
      else
        QorMessenger::shared().downloadingProgress(c.given, message);
      // Read before settle(): the row is written during the call, while the host's event is still
      // waiting in the main queue.
      EXPECT_NEAR(mediaRow("p1")->progessValue, c.stored, 1e-4);
      EXPECT_TRUE(recorder->progress.values.empty()) << "the host hears it on the main queue";
      settle();
      ASSERT_EQ(recorder->progress.values.size(), 1u);
      EXPECT_FLOAT_EQ(recorder->progress.values[0], c.host);
      const auto& media = recorder->progress.records[0].mediaChatMessage;
      EXPECT_EQ(media->mediaProgressStatus, c.record);
      if (upload)
        EXPECT_EQ(media->mediaUploadStatus, MediaUploadStatus::uploading);
      else
        EXPECT_EQ(media->mediaDownloadStatus, MediaDownloadStatus::downloading);
    }
  }
  // The callbacks work on a copy, so a caller that goes on using its record must not expect the
  // progress to show up in it.
  EXPECT_EQ(message.mediaChatMessage->mediaProgressStatus, 0) << "the caller's record is not changed";
  EXPECT_TRUE(events->lines().empty());
}

TEST_F(MediaCallbacks, AnUploadThatSucceedsIsSentOnceWithItsTokenAndItsActionGoes) {
  connectAndLogin();
  const auto message = sentOffline();
  ASSERT_EQ(uploadActions(), 1u);
  // Although the session is logged in, no stanza goes out until the upload has given a token.
  ASSERT_TRUE(sentMessages().empty());
  recorder->updated.clear();  // the send's own event

  // This one call has to store the token, mark the row uploaded, remove the offline action and
  // send the stanza; all of that is checked before settle(), so none of it may move to the main
  // queue.
  QorMessenger::shared().uploadSucceeded(message, answerWithToken(std::string("tok-42")));
  auto row = mediaRow(message.messageId);
  EXPECT_EQ(row->fileURL, "tok-42");
  EXPECT_EQ(row->mediaUploadStatus, 2);
  EXPECT_EQ(uploadActions(), 0u);
  const auto sent = sentMessages();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].find("id=\"" + message.messageId + "\""), std::string::npos);
  EXPECT_NE(sent[0].find("message_type=\"image\""), std::string::npos);
  // The body carries the token the server gave.
  const auto start = sent[0].find("<body>") + 6;
  // The search position was moved on by 6, the length of "<body>", so the slice holds only the
  // enciphered text.
  const auto wire = sent[0].substr(start, sent[0].find("</body>") - start);
  // The content is keyed by the message id, so the body must be read with the id found in the
  // stanza.
  const auto plain = QorMessenger::encryptDecryptMessageContent(wire, message.messageId, false);
  ASSERT_TRUE(plain);
  const auto json = percent::decode(*plain);
  ASSERT_TRUE(json);
  EXPECT_NE(json->find("tok-42"), std::string::npos);
  EXPECT_EQ(db->objects<Receipt>(database::Query("\"messageId\" = ?", {message.messageId})).size(), 1u);

  settle();
  // Only the event of the finished upload is left, because the list was cleared after the offline
  // send.
  ASSERT_EQ(recorder->updated.size(), 1u);
  const auto& reported = recorder->updated[0];
  EXPECT_EQ(reported.messageStatus, MessageStatus::sent);
  EXPECT_EQ(reported.mediaChatMessage->mediaUploadStatus, MediaUploadStatus::uploaded);
  EXPECT_EQ(reported.mediaChatMessage->mediaProgressStatus, 100);
}

// Each case starts from a new message sent offline. A failure must reset the row and tell the
// host; a message deleted in the meantime must just stay unsent.
TEST_F(MediaCallbacks, UploadAnswersThatAreNotSentAsSuch) {
  connectAndLogin();
  struct Case {
    const char* name;
    std::function<void(const ChatMessage&)> act;
    bool sent;
    std::optional<std::string> failure;  // the host's onMediaStatusFailed line
  };
  const Case cases[] = {
      {"deleted before the upload ended",
       [](const ChatMessage& m) {
         // Deleted before the success arrives, so a valid token alone is not enough: the message
         // must still be there to be sent.
         QorDatabaseController::shared().messageManager().markMessagesDeleted({m.messageId});
         QorMessenger::shared().uploadSucceeded(m, answerWithToken(std::string("tok")));
       },
       false, std::nullopt},
      {"a token that is no text",
       [](const ChatMessage& m) { QorMessenger::shared().uploadSucceeded(m, answerWithToken(std::int64_t{7})); },
       false, std::string("1000")},
      {"no data", [](const ChatMessage& m) { QorMessenger::shared().uploadSucceeded(m, {{"status", 200}}); }, false,
       std::string("1000")},
      {"an upload error",
       [](const ChatMessage& m) { QorMessenger::shared().uploadWithError("File not available", m.messageId); },
       false, std::string("1000 File not available")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto message = sentOffline();
    // A progress of 30 is stored first, so the 0 expected after a failure proves a reset and not
    // just an untouched row.
    QorDatabaseController::shared().messageManager().updateMediaProgress(message.messageId, 30);
    const auto eventsBefore = events->lines().size() + recorder->lines().size();
    c.act(message);
    settle();
    EXPECT_TRUE(sentMessages().empty());
    auto row = mediaRow(message.messageId);
    if (c.failure) {
      EXPECT_EQ(row->mediaUploadStatus, 0) << "reset for a retry";
      EXPECT_EQ(row->mediaDownloadStatus, 4);
      EXPECT_EQ(row->progessValue, 0);
      const auto lines = recorder->lines();
      ASSERT_FALSE(lines.empty());
      // Only the start of the line is compared, as the two bad answers fix the code 1000 but not
      // the text after it.
      EXPECT_EQ(lines.back().rfind("mediaFailed " + message.messageId + " " + *c.failure, 0), 0u) << lines.back();
    } else {
      EXPECT_GT(recorder->lines().size() + events->lines().size(), eventsBefore);
    }
  }
}

TEST_F(MediaCallbacks, ADownloadedFileIsDecipheredInPlaceAndKept) {
  // The sender's enciphered copy, as the downloader stores it.
  const std::string plainText = "the picture's bytes, long enough to span a few cipher blocks";
  const auto source = fs::path(file("clip.mp4", plainText));
  // Gives back the path of an enciphered sibling file and the key for it; the plain source is not
  // used after this.
  auto [sibling, key] = QorEncryption::encryptFile(source.parent_path(), source.filename().string());
  ASSERT_TRUE(sibling && key);
  const fs::path downloaded = tmp.path() / "Video0001.mp4";
  // Moves the cipher bytes to the path the callback is given, so reading the plain text there
  // later proves that the same file was deciphered.
  fs::rename(*sibling, downloaded);

  auto message = received("d1", "video");
  // The key is set on the record alone, after the row was stored, so deciphering has to take it
  // from the record.
  message.mediaChatMessage->mediaFileKey = *key;
  // Points the albums into the test's temporary folder, which also lets the file count below see
  // everything that was copied.
  QorUtils::setPicturesDirectory(tmp.path() / "Pictures");
  QorMessenger::shared().downloadSucceeded(message, downloaded.string(), "Video0001.mp4");
  std::stringstream read;
  read << std::ifstream(downloaded, std::ios::binary).rdbuf();
  EXPECT_EQ(read.str(), plainText) << "deciphered with the record's file key";
  // The file is already readable here but the row still says 5, so the bytes are in place before
  // the row reports the download as finished.
  EXPECT_EQ(mediaRow("d1")->mediaDownloadStatus, 5) << "the row is written on the main queue";
  settle();
  // The queue is serial, so an empty block run with sync returns only once all work queued earlier
  // is done, the album copy included.
  platform::DispatchQueue::serial("photoLibraryQueue").sync([] {});
  auto row = mediaRow("d1");
  EXPECT_EQ(row->mediaDownloadStatus, 6);
  EXPECT_EQ(row->localFileURL, downloaded.string());
  EXPECT_EQ(row->fileName, "Video0001.mp4");
  EXPECT_TRUE(fs::exists(tmp.path() / "Pictures" / "Quorvane Videos" / "Video0001.mp4")) << "copied to the album";
  ASSERT_EQ(recorder->updated.size(), 1u);
  const auto& media = recorder->updated[0].mediaChatMessage;
  EXPECT_EQ(media->mediaDownloadStatus, MediaDownloadStatus::downloaded);
  EXPECT_EQ(media->mediaProgressStatus, 100);
  EXPECT_EQ(media->mediaLocalStoragePath, downloaded.string());

  // A document is kept, not copied anywhere.
  const auto doc = received("d2", "document");
  QorMessenger::shared().downloadSucceeded(doc, file("d2.pdf"), "d2.pdf");
  settle();
  platform::DispatchQueue::serial("photoLibraryQueue").sync([] {});
  EXPECT_EQ(mediaRow("d2")->mediaDownloadStatus, 6);
  std::size_t albumFiles = 0;
  for (const auto& entry : fs::recursive_directory_iterator(tmp.path() / "Pictures"))
    albumFiles += entry.is_regular_file();
  // The one file is the video from the first half; a document copied by mistake would make it two.
  EXPECT_EQ(albumFiles, 1u);
}

TEST_F(MediaCallbacks, WhoseUploadADownloadFinishesToo) {
  struct Case {
    const char* name;
    std::int64_t storedUpload;
    bool sentByMe;
    bool carbon;
    MediaUploadStatus reported;
    std::int64_t stored;
  };
  // The reported and the stored upload status are listed apart because they can differ: for a
  // carbon copy the host hears uploaded while the row stays at 0. Stored values of 3 and 1 both
  // become 2, and a received message at 0 keeps its 0.
  const Case cases[] = {
      {"received, upload not_available", 3, false, false, MediaUploadStatus::uploaded, 2},
      {"own copy from another device", 0, true, true, MediaUploadStatus::uploaded, 0},
      {"own message still uploading", 1, true, false, MediaUploadStatus::uploaded, 2},
      {"received, not uploaded", 0, false, false, MediaUploadStatus::not_uploaded, 0},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = "w" + std::to_string(++n);
    auto message = received(id, "audio", c.storedUpload);
    // Changed on the record after storing, so the row was written as a received message and the
    // callback learns the sender and the carbon flag from the record.
    message.isMessageSentByMe = c.sentByMe;
    message.isCarbonMessage = c.carbon;
    recorder->updated.clear();
    QorMessenger::shared().downloadSucceeded(message, file(id + ".aac"), id + ".aac");
    settle();
    ASSERT_EQ(recorder->updated.size(), 1u);
    EXPECT_EQ(recorder->updated[0].mediaChatMessage->mediaUploadStatus, c.reported);
    EXPECT_EQ(mediaRow(id)->mediaUploadStatus, c.stored);
    EXPECT_EQ(mediaRow(id)->mediaDownloadStatus, 6);
  }
}

TEST_F(MediaCallbacks, ADownloadErrorResetsTheRowKeepingNotAvailable) {
  // The two rows differ in upload status: the 3 must survive the error, while the 1 goes back to
  // 0. The download status becomes 4 in both.
  received("e1", "image", 3);
  received("e2", "image", 1);
  QorMessenger::shared().downloadWithError("File not available", "e1", 204);
  QorMessenger::shared().downloadWithError("Data not available", "e2", 500);
  // No row has this id, yet the host still hears of the failure, so reporting does not depend on a
  // stored message.
  QorMessenger::shared().downloadWithError("gone", "not-stored", 1000);
  EXPECT_EQ(mediaRow("e1")->mediaUploadStatus, 3);
  EXPECT_EQ(mediaRow("e1")->mediaDownloadStatus, 4);
  EXPECT_EQ(mediaRow("e2")->mediaUploadStatus, 0);
  EXPECT_EQ(mediaRow("e2")->mediaDownloadStatus, 4);
  // The rows above are already reset at this point, while the host has heard nothing; its three
  // events arrive on the main queue in the order of the calls.
  EXPECT_TRUE(recorder->lines().empty());
  settle();
  const auto& all = recorder->events();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].line, "mediaFailed e1 204 File not available");
  EXPECT_EQ(all[1].line, "mediaFailed e2 500 Data not available");
  EXPECT_EQ(all[2].line, "mediaFailed not-stored 1000 gone");
  for (const auto& e : all) EXPECT_TRUE(e.onMain);
}

TEST_F(MediaCallbacks, CallbacksWithoutAnIdOrADelegateStoreOrSayNothing) {
  ChatMessage noId;
  // Made empty explicitly, so the test does not rely on what a new record holds.
  noId.messageId.clear();
  QorMessenger::shared().uploadingProgress(10, noId);
  QorMessenger::shared().uploadSucceeded(noId, answerWithToken(std::string("t")));
  QorMessenger::shared().uploadWithError("x", "");
  QorMessenger::shared().downloadWithError("x", "", 1);
  settle();
  EXPECT_TRUE(recorder->lines().empty());

  received("n1", "image");
  QorMessenger::shared().setMessageEventsDelegate(nullptr);
  // The record is read from the store and the delegate is null, so this shows that writing the row
  // does not depend on anyone listening.
  QorMessenger::shared().uploadingProgress(55, *QorDatabaseController::shared().messageManager().getMessage("n1"));
  settle();
  EXPECT_NEAR(mediaRow("n1")->progessValue, 55, 1e-4) << "the row is still written";
  EXPECT_TRUE(recorder->lines().empty());
}

TEST_F(MediaCallbacks, TheSharedMessengerIsTheMediaManagersDelegate) {
  auto delegate = MediaManager::shared().qorMediaDelegate();
  ASSERT_TRUE(delegate);
  received("r1", "image");
  // The manager's delegate takes a shared record, unlike the calls above, which pass it by
  // reference. The identity of the delegate is shown by its effect: the row of r1 changes, with no
  // settle() needed.
  auto record = std::make_shared<ChatMessage>(*QorDatabaseController::shared().messageManager().getMessage("r1"));
  delegate->downloadingProgress(12.5f, record);
  EXPECT_NEAR(mediaRow("r1")->progessValue, 12.5, 1e-4);
}

}  // namespace
