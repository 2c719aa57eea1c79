// Media transfer against the local back end: the REST fixture's device root, settings and account,
// plus a recording media delegate, media messages over real files and the double's controls.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <mutex>

#include "integration/account/rest_fixture.h"
#include "media/media_session.h"
#include "platform/dispatch.h"
#include "quorvane/media_manager.h"
#include "quorvane/qor_constants.h"
#include "quorvane/qor_utils_files.h"

namespace mediatest {

namespace fs = std::filesystem;
using resttest::Json;

// Every delegate call as it arrived, and whether it arrived on the main queue.
struct Call {
  std::string kind;  // "upProgress", "upOk", "upError", "downProgress", "downOk", "downError"
  std::string messageId;
  std::string text;  // error text, or the file path of a download
  int code = 0;
  float percent = 0;
  Json response;  // uploadSucceeded's object
  bool onMain = false;
};

class RecordingDelegate : public quorvane::QorMediaDelegate {
 public:
  void uploadingProgress(float percent, const std::shared_ptr<quorvane::ChatMessage>& m) override {
    add({"upProgress", m->messageId, "", 0, percent});
    if (onUploadProgress) onUploadProgress();
  }
  void uploadSucceeded(const std::shared_ptr<quorvane::ChatMessage>& m,
                       const std::map<std::string, std::any>& response) override;
  void uploadWithError(const std::string& error, const std::string& id) override { add({"upError", id, error}); }
  void downloadingProgress(float percent, const std::shared_ptr<quorvane::ChatMessage>& m) override {
    add({"downProgress", m->messageId, "", 0, percent});
  }
  void downloadSucceeded(const std::shared_ptr<quorvane::ChatMessage>& m, const std::string& path,
                         const std::string& name) override {
    add({"downOk", m->messageId, path, 0, 0, Json{{"fileName", name}}});
  }
  void downloadWithError(const std::string& error, const std::string& id, int code) override {
    add({"downError", id, error, code});
  }

  // The calls of a kind (all when empty), for a message (all when empty).
  std::vector<Call> of(const std::string& kind, const std::string& id = "") {
    std::lock_guard lock(mutex);
    std::vector<Call> out;
    for (const auto& c : calls) {
      if ((kind.empty() || c.kind == kind) && (id.empty() || c.messageId == id)) out.push_back(c);
    }
    return out;
  }
  // The ending calls in order ("upOk:m1", "upError:m2", ...).
  std::vector<std::string> endings() {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (const auto& c : calls) {
      if (c.kind.find("Progress") == std::string::npos) out.push_back(c.kind + ":" + c.messageId);
    }
    return out;
  }
  bool allOnMain() {
    std::lock_guard lock(mutex);
    for (const auto& c : calls) {
      if (!c.onMain) return false;
    }
    return true;
  }

  std::function<void()> onUploadProgress;

 private:
  void add(Call c) {
    c.onMain = quorvane::platform::DispatchQueue::isMainThread();
    std::lock_guard lock(mutex);
    calls.push_back(std::move(c));
  }
  std::mutex mutex;
  std::vector<Call> calls;
};

inline std::vector<std::uint8_t> readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeAll(const fs::path& p, std::string_view bytes) {
  std::ofstream(p, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

// `size` bytes of a pattern that differs at every position of a 251-byte cycle.
inline void writePattern(const fs::path& p, std::size_t size, unsigned seed = 1) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = char((i * 7 + seed) % 251);
  writeAll(p, bytes);
}

class MediaFixture : public resttest::RestFixture {
 protected:
  void SetUp() override {
    RestFixture::SetUp();
    quorvane::QorConstants::setSuiteName("");
    quorvane::QorDefaults::setEnableFileEncryption(false);
    delegate = std::make_shared<RecordingDelegate>();
    quorvane::MediaManager::shared().setQorMediaDelegate(delegate);
  }
  void TearDown() override {
    // Nothing of one test may run into the next. The test's own hook goes first: the transfers
    // still report progress while they end.
    delegate->onUploadProgress = nullptr;
    quorvane::MediaManager::shared().cancelAllTask();
    EXPECT_TRUE(qortest::waitUntil([] { return quorvane::media::MediaSession::shared().runningCount() == 0; }));
    EXPECT_TRUE(qortest::waitUntil([] { return !quorvane::MediaManager::shared().currentlyUploadingMessageId(); }));
    quorvane::platform::MainLoop::runFor(std::chrono::milliseconds(50));
    quorvane::MediaManager::shared().setQorMediaDelegate(nullptr);
    RestFixture::TearDown();
  }

  // A control request whose body is too large for a command-line argument: sent from a file.
  Json largeControl(const std::string& path, const Json& body) {
    const fs::path file = dir.path() / "control-body.json";
    writeAll(file, body.dump());
    auto [rc, out] = qortest::run({"curl", "-s", "-H", "Content-Type: application/json", "--data-binary",
                                   "@" + file.string(), server().controlUrl() + path});
    EXPECT_EQ(rc, 0) << out;
    return Json::parse(out, nullptr, false);
  }

  fs::path folder(quorvane::MessageType kind) { return *quorvane::QorUtils::attachmentsDocumentDirectory(kind); }

  // A media message to `peer` for the file (its name is the file's own unless given).
  quorvane::ChatMessage message(const std::string& id, quorvane::MessageType kind, const fs::path& file,
                                const std::string& peer = "bob", const std::string& name = "") {
    quorvane::ChatMessage m;
    m.messageId = id;
    m.messageType = kind;
    m.chatUserJid = peer + "@" + server().domain();
    m.mediaChatMessage = std::make_shared<quorvane::MediaChatMessage>();
    m.mediaChatMessage->messageId = id;
    m.mediaChatMessage->messageType = kind;
    m.mediaChatMessage->mediaLocalStoragePath = file.string();
    m.mediaChatMessage->mediaFileName = name.empty() ? file.filename().string() : name;
    return m;
  }
  // The message as received: the token (and document name) to download by.
  static quorvane::ChatMessage incoming(const std::string& id, quorvane::MessageType kind, const std::string& token,
                                        const std::string& name = "") {
    quorvane::ChatMessage m;
    m.messageId = id;
    m.messageType = kind;
    m.mediaChatMessage = std::make_shared<quorvane::MediaChatMessage>();
    m.mediaChatMessage->mediaFileUrl = token;
    m.mediaChatMessage->mediaFileName = name;
    return m;
  }

  // Starts the message's download; what its listener hears, shared with it: a download still
  // running when a test leaves early ends in tear-down, after the test's frame is gone.
  static std::shared_ptr<std::vector<bool>> downloadOutcomes(const quorvane::ChatMessage& m) {
    auto heard = std::make_shared<std::vector<bool>>();
    quorvane::MediaManager::shared().downloadFile(
        m, nullptr,
        [heard](bool ok, std::optional<quorvane::QorError>, std::optional<quorvane::ChatMessage>) {
          heard->push_back(ok);
        });
    return heard;
  }

  // The token of the message's successful upload.
  std::string tokenOf(const std::string& id) {
    auto ok = delegate->of("upOk", id);
    if (ok.empty()) return "";
    return ok.back().response["data"].value("fileToken", "");
  }

  bool waitForEndings(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    const bool ok = qortest::waitUntil([&] { return delegate->endings().size() >= n; }, timeout);
    quorvane::platform::MainLoop::runFor(std::chrono::milliseconds(150));
    return ok;
  }

  std::shared_ptr<RecordingDelegate> delegate;
};

}  // namespace mediatest
