// The upload queue against the local back end: one upload at a time in queue order, a failure or
// a cancel moves it on, a duplicate changes nothing, the late end of a cancelled upload does not
// move it, and cancelAllTask ends every running transfer.
#include "core/base64.h"
#include "media/qor_uploader.h"
#include "media_fixture.h"

namespace {

using namespace quorvane;
using namespace mediatest;

class Queue : public MediaFixture {
 protected:
  MediaManager& manager() { return MediaManager::shared(); }
  fs::path image(const std::string& name) {
    const fs::path p = folder(MessageType::image) / name;
    writePattern(p, 4000);
    return p;
  }
};

TEST_F(Queue, UploadsRunOneAfterTheOtherInQueueOrder) {
  signIn("queue-order");
  // The first answer is held back a while, so the others queue behind a running upload.
  fault({{"endpoint", "POST media/"}, {"stallMs", 500}});
  const auto mostRunning = std::make_shared<std::atomic<std::size_t>>(0);
  delegate->onUploadProgress = [mostRunning] {
    *mostRunning = std::max<std::size_t>(*mostRunning, quorvane::media::MediaSession::shared().runningCount());
  };
  for (const char* id : {"q1", "q2", "q3"}) manager().uploadFile(message(id, MessageType::image, image(std::string(id) + ".jpg")));
  EXPECT_EQ(manager().queuedMessageIds(), (std::vector<std::string>{"q1", "q2", "q3"}));
  EXPECT_EQ(manager().currentlyUploadingMessageId(), "q1");
  EXPECT_TRUE(manager().hasRecordedRequest("q1"));
  EXPECT_EQ(quorvane::media::MediaSession::shared().runningCount(), 1u);
  // Queuing a queued id again changes nothing.
  manager().uploadFile(message("q2", MessageType::image, image("q2.jpg")));
  EXPECT_EQ(manager().queuedMessageIds().size(), 3u);

  ASSERT_TRUE(waitForEndings(3));
  EXPECT_EQ(delegate->endings(), (std::vector<std::string>{"upOk:q1", "upOk:q2", "upOk:q3"}));
  EXPECT_LE(mostRunning->load(), 1u);
  std::vector<std::string> order;
  for (const auto& r : received("media/")) order.push_back(r["headers"]["messageid"]);
  EXPECT_EQ(order, (std::vector<std::string>{"q1", "q2", "q3"}));
  EXPECT_TRUE(manager().queuedMessageIds().empty());
  EXPECT_FALSE(manager().currentlyUploadingMessageId());
  EXPECT_FALSE(manager().hasRecordedRequest("q3"));
}

TEST_F(Queue, FailuresMoveTheQueueOn) {
  signIn("queue-fail");
  fault({{"endpoint", "POST media/"}, {"status", 500}, {"httpStatus", 500}});
  manager().uploadFile(message("f1", MessageType::image, image("f1.jpg")));
  manager().uploadFile(message("f2", MessageType::video, folder(MessageType::video) / "missing.mp4"));
  manager().uploadFile(message("f3", MessageType::image, image("f3.jpg")));
  ASSERT_TRUE(waitForEndings(3));
  EXPECT_EQ(delegate->endings(), (std::vector<std::string>{"upError:f1", "upError:f2", "upOk:f3"}));
  EXPECT_EQ(delegate->of("upError", "f2").at(0).text, "File not available");
  EXPECT_FALSE(manager().currentlyUploadingMessageId());
}

TEST_F(Queue, CancellingTheRunningUploadStartsTheNextAndNoSuccessFollows) {
  signIn("queue-cancel");
  fault({{"endpoint", "POST media/"}, {"stallMs", 1500}});
  manager().uploadFile(message("c1", MessageType::image, image("c1.jpg")));
  manager().uploadFile(message("c2", MessageType::image, image("c2.jpg")));
  ASSERT_TRUE(qortest::waitUntil([] { return !received("media/").empty(); }));
  std::optional<bool> answer;
  manager().cancelUploadTask(message("c1", MessageType::image, image("c1.jpg")), [&](bool had) { answer = had; });
  ASSERT_TRUE(answer.has_value());  // before the call returned
  EXPECT_TRUE(*answer);
  EXPECT_FALSE(manager().hasRecordedRequest("c1"));
  EXPECT_FALSE(quorvane::media::QorUploader::shared().doesUploadRequestExist("c1"));
  EXPECT_EQ(manager().currentlyUploadingMessageId(), "c2");  // started at once
  EXPECT_EQ(manager().queuedMessageIds(), std::vector<std::string>{"c2"});
  ASSERT_TRUE(qortest::waitUntil([&] { return !delegate->of("upOk", "c2").empty(); }, std::chrono::seconds(30)));
  // Past the time the held-back answer would have come: no success for the cancelled one, and
  // its late end moved nothing.
  platform::MainLoop::runFor(std::chrono::milliseconds(2000));
  EXPECT_TRUE(delegate->of("upOk", "c1").empty());
  EXPECT_LE(delegate->of("upError", "c1").size(), 1u);
  EXPECT_EQ(delegate->of("upOk", "c2").size(), 1u);
  EXPECT_FALSE(manager().currentlyUploadingMessageId());

  // A message without a recorded request: false, and it leaves the queue all the same.
  fault({{"endpoint", "POST media/"}, {"stallMs", 1000}});
  manager().uploadFile(message("c3", MessageType::image, image("c3.jpg")));
  manager().uploadFile(message("c4", MessageType::image, image("c4.jpg")));
  answer.reset();
  manager().cancelUploadTask(message("c4", MessageType::image, image("c4.jpg")), [&](bool had) { answer = had; });
  EXPECT_EQ(answer, false);
  EXPECT_EQ(manager().queuedMessageIds(), std::vector<std::string>{"c3"});
  EXPECT_EQ(manager().currentlyUploadingMessageId(), "c3");  // the running one is not started again
  ASSERT_TRUE(qortest::waitUntil([&] { return !delegate->of("upOk", "c3").empty(); }, std::chrono::seconds(30)));
  EXPECT_EQ(received("media/").size(), 3u);  // c1, c2, c3: c4 never went out
}

TEST_F(Queue, CancelAllEndsEveryRunningTransfer) {
  signIn("queue-all");
  manager().cancelAllTask();  // nothing runs: nothing happens
  platform::MainLoop::runFor(std::chrono::milliseconds(100));
  EXPECT_TRUE(delegate->endings().empty());

  const fs::path big = folder(MessageType::image) / "seed.bin";
  writePattern(big, 300000);
  const auto bytes = readAll(big);
  const Json seeded =
      largeControl("/control/media", Json{{"owner", "queue-all"}, {"fileName", "v.mp4"}, {"base64", b64::encode(bytes)}});
  fault({{"endpoint", "POST media/"}, {"stallMs", 5000}});
  fault({{"endpoint", "GET media/download"}, {"bytesPerSecond", 1000}});
  manager().uploadFile(message("all-up", MessageType::image, image("all.jpg")));
  const auto listener = downloadOutcomes(incoming("all-down", MessageType::video, seeded["fileToken"]));
  ASSERT_TRUE(qortest::waitUntil([] { return quorvane::media::MediaSession::shared().runningCount() == 2; }));
  manager().cancelAllTask();
  ASSERT_TRUE(waitForEndings(2, std::chrono::seconds(10)));
  EXPECT_EQ(delegate->of("upError", "all-up").size(), 1u);
  EXPECT_EQ(delegate->of("downError", "all-down").size(), 1u);
  EXPECT_EQ(*listener, std::vector<bool>{false});
  EXPECT_FALSE(manager().currentlyUploadingMessageId());
}

}  // namespace
