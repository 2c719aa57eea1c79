// QorMessenger's media messages against the local back end's REST double, with the shared
// messenger as the media manager's delegate (as in a host): an image sent with encryption on is
// answered at once, its enciphered copy uploads, and the stored body that the stanza carries names
// the server's file token and the file key; the receiving side's downloadMedia fetches it by that
// token, deciphers it with the key and stores it; a token the server does not know (its 204
// answer) reports onMediaStatusFailed 204 and resets the row; a large video cancelled by id while
// it uploads resets its row and the queued image behind it goes up.
#include <unistd.h>

#include "contacts/roster_manager.h"
#include "database/message_manager.h"
#include "database/qor_database_controller.h"
#include "messaging/messenger_media_delegate.h"
#include "media_fixture.h"
#include "platform/path_monitor.h"
#include "quorvane/net_status.h"
#include "quorvane/qor_encryption.h"
#include "quorvane/qor_messenger.h"
#include "quorvane/qor_utils_media.h"
#include "support/message_events_recorder.h"

namespace {

using namespace quorvane;
using namespace mediatest;

class MessengerMedia : public MediaFixture {
 protected:
  void SetUp() override {
    MediaFixture::SetUp();
    QorDatabaseController::shared().setFileLocationForTesting(dir.path() / "chat.sqlite");
    MediaManager::shared().setQorMediaDelegate(std::make_shared<MessengerMediaDelegate>());
    QorMessenger::shared().setMessageEventsDelegate(events);
    NetStatus::shared().setPathSource(paths);
    NetStatus::shared().startMonitoring();
    paths->deliver(platform::satisfiedPath());
    platform::DispatchQueue::serial("NetworkMonitor").sync([] {});
    platform::MainLoop::runUntilIdle();
    QorUtils::setPicturesDirectory(dir.path() / "Pictures");
  }
  void TearDown() override {
    MediaFixture::TearDown();
    QorMessenger::shared().setMessageEventsDelegate(nullptr);
    database::closeThreadConnections();
    QorDatabaseController::shared().setFileLocationForTesting(std::nullopt);
  }
  void knowPeer(const std::string& jid) {
    ProfileDetails bob(jid);
    bob.name = "Bob";
    QorDatabaseController::shared().rosterManager().saveContact({bob}, ChatType::singleChat, false, ContactType::live);
  }
  bool waitForLine(const std::string& prefix, std::chrono::seconds timeout = std::chrono::seconds(60)) {
    return qortest::waitUntil(
        [&] {
          for (const auto& line : events->lines())
            if (line.rfind(prefix, 0) == 0) return true;
          return false;
        },
        timeout);
  }
  static std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& line : lines) out += line + "\n";
    return out;
  }
  static MessageManager& messages() { return QorDatabaseController::shared().messageManager(); }

  std::shared_ptr<qortest::MessageEventsRecorder> events = std::make_shared<qortest::MessageEventsRecorder>();
  std::shared_ptr<platform::ManualPathSource> paths =
      std::make_shared<platform::ManualPathSource>(platform::unsatisfiedPath());
};

TEST_F(MessengerMedia, AnImageTravelsUpEncipheredAndComesBackDeciphered) {
  signIn("mm-alice");
  QorDefaults::setEnableFileEncryption(true);
  const std::string bob = "mm-bob@" + server().domain();
  knowPeer(bob);
  // The image as the host prepared it: the plain file and its enciphered sibling with the key.
  const fs::path image = folder(MessageType::image) / "Image00112233445566778899aabbccddeeff.jpg";
  writePattern(image, 300000, 5);
  auto [sibling, key] = QorEncryption::encryptFile(image.parent_path(), image.filename().string());
  ASSERT_TRUE(sibling && key);

  MediaData data;
  data.fileName = image.filename().string();
  data.fileURL = "file://" + image.string();
  data.fileSize = 300000;
  data.base64Thumbnail = "dGh1bWI=";
  data.fileKey = *key;
  std::optional<ChatMessage> sent;
  bool answered = false;
  QorMessenger::sendImageMessage(bob, data, std::nullopt, {}, [&](bool ok, auto error, auto message) {
    answered = true;
    EXPECT_TRUE(ok) << (error ? error->message() : "");
    sent = message;
  });
  ASSERT_TRUE(answered && sent) << "answered at once";
  const std::string id = sent->messageId;
  ASSERT_TRUE(qortest::waitUntil([&] {
    auto m = messages().getMessage(id);
    return m && m->mediaChatMessage->mediaUploadStatus == MediaUploadStatus::uploaded;
  }, std::chrono::seconds(60))) << joined(events->lines());

  // The body the stanza carries (and the resend sends) names the server's token and the key.
  const auto detail = messages().getMessageDetail(id);
  ASSERT_TRUE(detail && detail->media);
  const std::string token = detail->media->file_url;
  ASSERT_FALSE(token.empty());
  EXPECT_EQ(detail->media->file_key.value_or(""), *key);
  const auto uploads = received("media/");
  ASSERT_EQ(uploads.size(), 1u);

  // The receiving side: the message as it arrives, then downloadMedia.
  Message incomingRow;
  incomingRow.messageID = "in-" + id;
  incomingRow.chatUserJid = bob;
  incomingRow.senderJid = bob;
  incomingRow.isOutgoing = false;
  incomingRow.msgType = "image";
  incomingRow.msgStatus = 5;
  incomingRow.mediaMessage = incomingRow.messageID;
  MediaMessage incomingMedia;
  incomingMedia.messageID = incomingRow.messageID;
  incomingMedia.fileURL = token;
  incomingMedia.fileKey = *key;
  incomingMedia.fileName = "photo.jpg";
  ASSERT_TRUE(messages().saveMessage(incomingRow, {.mediaMessage = incomingMedia}));
  // The listener holds what it heard: a download still running when the test leaves early ends
  // (cancelled) in tear-down.
  const auto downloaded = std::make_shared<bool>(false);
  QorMessenger::downloadMedia(*incomingRow.messageID, [downloaded](bool ok, auto, auto) { *downloaded = ok; });
  ASSERT_TRUE(qortest::waitUntil([&] {
    auto m = messages().getMessage(*incomingRow.messageID);
    return m && m->mediaChatMessage->mediaDownloadStatus == MediaDownloadStatus::downloaded;
  }, std::chrono::seconds(60))) << joined(events->lines());
  EXPECT_TRUE(*downloaded);
  const auto stored = messages().getMessage(*incomingRow.messageID);
  const auto bytes = readAll(stored->mediaChatMessage->mediaLocalStoragePath);
  EXPECT_EQ(bytes, readAll(image)) << "deciphered with the file key to the sender's bytes";
}

TEST_F(MessengerMedia, ADownloadTheServerAnswers204FailsAndResetsTheRow) {
  signIn("mm-carol");
  const std::string bob = "mm-bob@" + server().domain();
  knowPeer(bob);
  Message row;
  row.messageID = "gone-1";
  row.chatUserJid = bob;
  row.senderJid = bob;
  row.isOutgoing = false;
  row.msgType = "image";
  row.msgStatus = 5;
  row.mediaMessage = "gone-1";
  MediaMessage media;
  media.messageID = "gone-1";
  media.fileURL = "no-such-token";
  media.mediaUploadStatus = 3;
  ASSERT_TRUE(messages().saveMessage(row, {.mediaMessage = media}));
  const auto answer = std::make_shared<std::optional<bool>>();
  QorMessenger::downloadMedia("gone-1", [answer](bool ok, auto, auto) { *answer = ok; });
  ASSERT_TRUE(waitForLine("mediaFailed gone-1")) << joined(events->lines());
  platform::MainLoop::runFor(std::chrono::milliseconds(100));
  EXPECT_EQ(*answer, std::optional<bool>(false));
  const auto lines = events->lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "mediaFailed gone-1 204 File not available"), lines.end());
  const auto stored = messages().getMessage("gone-1");
  EXPECT_EQ(stored->mediaChatMessage->mediaUploadStatus, MediaUploadStatus::not_available) << "kept";
  EXPECT_EQ(stored->mediaChatMessage->mediaDownloadStatus, MediaDownloadStatus::not_downloaded);
}

TEST_F(MessengerMedia, AVideoCancelledWhileUploadingResetsItsRowAndTheNextUploadRuns) {
  signIn("mm-dave");
  const std::string bob = "mm-bob@" + server().domain();
  knowPeer(bob);
  // 200 MB (a sparse file: the upload reads every byte all the same) and a small image behind it.
  const fs::path video = folder(MessageType::video) / "big.mp4";
  { std::ofstream(video, std::ios::binary).put('v'); }
  ASSERT_EQ(::truncate(video.c_str(), off_t{200} * 1000 * 1000), 0);
  const fs::path image = folder(MessageType::image) / "after.jpg";
  writePattern(image, 20000, 3);
  // The server reads nothing of the first upload for a while: it is surely still going up when
  // it is cancelled.
  fault({{"endpoint", "POST media/"}, {"stallMs", 8000}});

  auto send = [&](bool isVideo, const fs::path& file) {
    MediaData data;
    data.fileName = file.filename().string();
    data.fileURL = file.string();
    data.fileSize = double(fs::file_size(file));
    data.base64Thumbnail = "dGh1bWI=";
    std::optional<ChatMessage> sent;
    auto listener = [&](bool ok, auto error, auto message) {
      EXPECT_TRUE(ok) << (error ? error->message() : "");
      sent = message;
    };
    if (isVideo)
      QorMessenger::sendVideoMessage(bob, data, std::nullopt, {}, listener);
    else
      QorMessenger::sendImageMessage(bob, data, std::nullopt, {}, listener);
    EXPECT_TRUE(sent);
    return sent ? sent->messageId : std::string();
  };
  const std::string videoId = send(true, video);
  const std::string imageId = send(false, image);
  ASSERT_FALSE(videoId.empty() || imageId.empty());
  ASSERT_TRUE(waitForLine("progress " + videoId)) << joined(events->lines());
  ASSERT_EQ(MediaManager::shared().currentlyUploadingMessageId(), videoId) << "still going up";

  std::optional<bool> cancelled;
  QorMessenger::cancelMediaUploadOrDownload(videoId, [&](bool ok, auto, auto) { cancelled = ok; });
  EXPECT_EQ(cancelled, std::optional<bool>(true)) << "answered before the call returned";
  const auto row = messages().getMessage(videoId);
  EXPECT_EQ(row->mediaChatMessage->mediaUploadStatus, MediaUploadStatus::not_uploaded);
  EXPECT_EQ(row->mediaChatMessage->mediaDownloadStatus, MediaDownloadStatus::not_downloaded);
  EXPECT_EQ(row->mediaChatMessage->mediaProgressStatus, 0);

  ASSERT_TRUE(qortest::waitUntil([&] {
    auto m = messages().getMessage(imageId);
    return m && m->mediaChatMessage->mediaUploadStatus == MediaUploadStatus::uploaded;
  }, std::chrono::seconds(60))) << joined(events->lines());
  const auto after = messages().getMessage(videoId);
  EXPECT_NE(after->mediaChatMessage->mediaUploadStatus, MediaUploadStatus::uploaded) << "the cancelled one stays up";
  std::vector<std::string> uploaded;
  for (const auto& r : received("media/")) uploaded.push_back(r["headers"].value("messageid", ""));
  EXPECT_EQ(std::count(uploaded.begin(), uploaded.end(), imageId), 1);
}

}  // namespace
