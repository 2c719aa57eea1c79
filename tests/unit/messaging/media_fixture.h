// The media side of the messaging engine's unit-test world: MessagingTest with a recording media
// transfer port installed (what the engine hands to the upload queue and the downloader, and the
// send side's network answer), a recorder of the host's media events, and local media files.
#pragma once

#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "database/offline_action_manager.h"
#include "database/message_manager.h"
#include "messaging/media_transfer_port.h"
#include "messaging_fixture.h"
#include "support/message_events_recorder.h"

namespace qortest {

// Records every hand-over; answers cancels with `cancelAnswer`; never transfers anything.
class RecordingTransferPort : public quorvane::MediaTransferPort {
 public:
  void uploadFile(const quorvane::ChatMessage& m) override { add("upload " + m.messageId); }
  void cancelUploadTask(const quorvane::ChatMessage& m, const std::function<void(bool)>& listener) override {
    add("cancelUpload " + m.messageId);
    if (listener) listener(cancelAnswer);
  }
  void downloadMedia(const quorvane::ChatMessage& m, quorvane::SendMessageListener) override {
    add("download " + m.messageId);
  }
  void cancelDownloadTask(const quorvane::ChatMessage& m, const std::function<void(bool)>& listener) override {
    add("cancelDownload " + m.messageId);
    if (listener) listener(cancelAnswer);
  }
  bool isConnectedToInternet() override { return online; }

  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  void add(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }

  bool online = true;
  bool cancelAnswer = true;

 private:
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

class MediaTest : public MessagingTest {
 protected:
  void SetUp() override {
    MessagingTest::SetUp();
    quorvane::MediaTransferPort::setForTesting(port);
    quorvane::QorMessenger::shared().setMessageEventsDelegate(events);
  }
  void TearDown() override {
    settle();
    quorvane::QorMessenger::shared().setMessageEventsDelegate(nullptr);
    quorvane::MediaTransferPort::setForTesting(nullptr);
    MessagingTest::TearDown();
  }
  // A file of the given text under the test's folder; its path.
  std::string file(const std::string& name, const std::string& text = "media bytes") {
    const auto path = tmp.path() / name;
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }
  // A stored media message of bob's chat, the user's (outgoing) or bob's, with its transfer states
  // written as the store writes them: a finished upload or download also sets its flag, a failed
  // transfer leaves an earlier progress behind (the record reads its states from those).
  quorvane::ChatMessage storeMedia(const std::string& id, const std::string& kind, bool outgoing,
                                   std::int64_t upload, std::int64_t download, double progress = 0,
                                   bool carbon = false) {
    quorvane::MediaMessage media;
    media.messageID = id;
    media.fileURL = "tok-" + id;
    media.fileName = id + ".bin";
    media.mediaUploadStatus = upload;
    media.mediaDownloadStatus = download;
    media.progessValue = progress;
    media.is_uploading = upload == 2 ? 1 : 0;
    media.is_downloaded = download == 6 ? 1 : 0;
    if (upload == 8 || download == 9) media.oldProgessValue = 50;
    store(media);
    quorvane::Message m;
    m.messageID = id;
    m.chatUserJid = kBob;
    m.senderJid = outgoing ? kMe : kBob;
    m.isOutgoing = outgoing;
    m.isCarbon = carbon;
    m.msgType = kind;
    m.msgStatus = outgoing ? 1 : 5;
    m.mediaMessage = id;
    store(m);
    return *quorvane::QorDatabaseController::shared().messageManager().getMessage(id);
  }
  std::optional<quorvane::MediaMessage> mediaRow(const std::string& id) {
    return db->object<quorvane::MediaMessage>(id);
  }
  std::size_t uploadActions() {
    return quorvane::QorDatabaseController::shared()
        .offlineManager()
        .getOfflineActions(quorvane::OfflineActionType::uploadImageVideo)
        .size();
  }

  std::shared_ptr<RecordingTransferPort> port = std::make_shared<RecordingTransferPort>();
  std::shared_ptr<MessageEventsRecorder> events = std::make_shared<MessageEventsRecorder>();
};

}  // namespace qortest
