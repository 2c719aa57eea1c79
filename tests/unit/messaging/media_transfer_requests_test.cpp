// The host's transfer requests (download, upload and their retries), cancelling a transfer by
// record or by id, resetting a chat's unfinished transfers, and the video compression.
#include <filesystem>
#include <future>
#include <thread>

#include "media_fixture.h"
#include "platform/dispatch.h"

namespace {
using namespace quorvane;
using qortest::kBob;
using qortest::MediaTest;
using qortest::SendAnswer;
namespace fs = std::filesystem;

class Transfers : public MediaTest {
 protected:
  ChatMessage stored(const std::string& id, bool outgoing, std::int64_t upload, std::int64_t download,
                     double progress = 0, bool carbon = false) {
    return storeMedia(id, "image", outgoing, upload, download, progress, carbon);
  }
  std::pair<std::int64_t, std::int64_t> states(const std::string& id) {
    auto row = mediaRow(id);
    return {row->mediaUploadStatus, row->mediaDownloadStatus};
  }
};

TEST_F(Transfers, OfflineEveryRequestAnswersNoNetworkAndChangesNothing) {
  const auto message = stored("o1", false, 0, 4);
  setNetwork(false);
  const std::vector<std::function<void(const SendMessageListener&)>> requests = {
      [](auto& l) { QorMessenger::downloadMedia("o1", l); },
      [&](auto& l) { QorMessenger::downloadMediaRetry(message, l); },
      [](auto& l) { QorMessenger::uploadMedia("o1", l); },
      [&](auto& l) { QorMessenger::uploadMediaRetry(message, l); },
  };
  for (const auto& request : requests) {
    SendAnswer answer;
    request(answer.listener());
    ASSERT_EQ(answer.calls, 1);
    EXPECT_FALSE(answer.success);
    EXPECT_EQ(answer.error, QorError::unexpected("Internet Not Available", 800));
    EXPECT_FALSE(answer.message);
  }
  EXPECT_EQ(states("o1"), std::make_pair(std::int64_t{0}, std::int64_t{4}));
  EXPECT_TRUE(port->calls().empty());
  EXPECT_TRUE(events->lines().empty());
}

TEST_F(Transfers, OnlineRequestsMarkNotifyAndHandOver) {
  setNetwork(true);
  struct Case {
    const char* name;
    std::function<void(const SendMessageListener&)> request;
    std::string id;
    std::pair<std::int64_t, std::int64_t> stateAfter;
    bool notified;
    std::string handedOver;  // "" for nothing
  };
  stored("a", false, 0, 4);
  stored("b", false, 0, 5);  // already downloading
  stored("c", false, 3, 4);  // never uploaded from this device
  stored("d", true, 8, 0);
  stored("e", true, 1, 0);  // already uploading
  const auto retry = stored("f", false, 0, 9);
  const auto retryUp = stored("g", true, 8, 0);
  const Case cases[] = {
      {"download", [](auto& l) { QorMessenger::downloadMedia("a", l); }, "a", {0, 5}, true, "download a"},
      {"download already downloading", [](auto& l) { QorMessenger::downloadMedia("b", l); }, "b", {0, 5}, false,
       "download b"},
      {"download of upload not_available", [](auto& l) { QorMessenger::downloadMedia("c", l); }, "c", {3, 4}, false,
       "download c"},
      {"download retry", [&](auto& l) { QorMessenger::downloadMediaRetry(retry, l); }, "f", {0, 5}, false,
       "download f"},
      {"upload", [](auto& l) { QorMessenger::uploadMedia("d", l); }, "d", {1, 0}, true, "upload d"},
      {"upload already uploading", [](auto& l) { QorMessenger::uploadMedia("e", l); }, "e", {1, 0}, false,
       "upload e"},
      {"upload retry", [&](auto& l) { QorMessenger::uploadMediaRetry(retryUp, l); }, "g", {8, 0}, false, "upload g"},
      {"download of an unknown id", [](auto& l) { QorMessenger::downloadMedia("zz", l); }, "", {}, false, ""},
      {"upload of an empty id", [](auto& l) { QorMessenger::uploadMedia("", l); }, "", {}, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto callsBefore = port->calls().size();
    const auto eventsBefore = events->events().size();
    SendAnswer answer;
    c.request(answer.listener());
    EXPECT_EQ(answer.calls, 0) << "online the transfer answers, not the request";
    if (!c.id.empty()) {
      EXPECT_EQ(states(c.id), c.stateAfter);
    }
    const auto after = events->events();
    ASSERT_EQ(after.size(), eventsBefore + (c.notified ? 1 : 0));
    if (c.notified) {
      EXPECT_EQ(after.back().line, "media " + c.id);
      EXPECT_FALSE(after.back().onMain) << "on the caller's thread, at once";
    }
    const auto calls = port->calls();
    if (c.handedOver.empty()) {
      EXPECT_EQ(calls.size(), callsBefore);
    } else {
      ASSERT_EQ(calls.size(), callsBefore + 1);
      EXPECT_EQ(calls.back(), c.handedOver);
    }
  }
}

TEST_F(Transfers, CancellingPicksTheDirectionAndResetsTheRow) {
  struct Case {
    const char* name;
    bool outgoing;
    bool storedCarbon;
    bool recordCarbon;  // the record variant reads the given record's flag
    std::int64_t upload;
    bool byId;
    std::string cancelled;
    std::int64_t uploadAfter;
    bool notified;
  };
  const Case cases[] = {
      {"own upload by record", true, false, false, 1, false, "cancelUpload", 0, false},
      {"own upload by id", true, false, false, 1, true, "cancelUpload", 0, true},
      {"received by record, not_available reset", false, false, false, 3, false, "cancelDownload", 0, false},
      {"received by id keeps not_available", false, false, false, 3, true, "cancelDownload", 3, true},
      {"own copy from another device by id", true, true, true, 2, true, "cancelDownload", 0, true},
      {"own message, record says carbon", true, false, true, 1, false, "cancelDownload", 0, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = "c" + std::to_string(++n);
    auto record = stored(id, c.outgoing, c.upload, 5, 40, c.storedCarbon);
    record.isCarbonMessage = c.recordCarbon;
    const auto eventsBefore = events->events().size();
    SendAnswer answer;
    if (c.byId)
      QorMessenger::cancelMediaUploadOrDownload(id, answer.listener());
    else
      QorMessenger::cancelMediaUploadOrDownload(record, answer.listener());
    ASSERT_EQ(port->calls().back(), c.cancelled + " " + id);
    ASSERT_EQ(answer.calls, 1) << "the media subsystem answered before the call returned";
    EXPECT_TRUE(answer.success);
    EXPECT_EQ(states(id), std::make_pair(c.uploadAfter, std::int64_t{4}));
    EXPECT_EQ(mediaRow(id)->progessValue, 0);
    const auto after = events->events();
    ASSERT_EQ(after.size(), eventsBefore + (c.notified ? 1 : 0));
    if (c.notified) {
      EXPECT_FALSE(after.back().onMain);
    }
  }
  // Nothing stored, or no media part: nothing happens, nothing is answered.
  storeReceivedText(kBob, "t1", "text");
  const auto callsBefore = port->calls().size();
  SendAnswer none;
  QorMessenger::cancelMediaUploadOrDownload("t1", none.listener());
  QorMessenger::cancelMediaUploadOrDownload("missing", none.listener());
  ChatMessage unknown;
  unknown.messageId = "missing";
  QorMessenger::cancelMediaUploadOrDownload(unknown, none.listener());
  EXPECT_EQ(none.calls, 0);
  EXPECT_EQ(port->calls().size(), callsBefore);
}

TEST_F(Transfers, ResettingAChatCancelsOnlyUnfinishedTransfers) {
  struct Case {
    const char* id;
    bool outgoing;
    std::int64_t upload;
    std::int64_t download;
    double progress;
    const char* cancelled;  // "" when left alone
  };
  const Case cases[] = {
      {"u-uploaded", true, 2, 0, 0, ""},
      {"u-at-100", true, 1, 0, 100, ""},
      {"u-na", true, 3, 0, 0, ""},
      {"u-40", true, 1, 0, 40, "cancelUpload"},
      {"u-failed", true, 8, 0, 0, "cancelUpload"},
      {"r-downloading", false, 0, 5, 30, ""},
      {"r-downloaded", false, 0, 6, 0, ""},
      {"r-at-100", false, 0, 4, 100, ""},
      {"r-not", false, 0, 4, 0, "cancelDownload"},
      {"r-failed", false, 0, 9, 0, "cancelDownload"},
      // A stored download state 7 is not read back: the record says not_downloaded.
      {"r-stored-7", false, 0, 7, 0, "cancelDownload"},
  };
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    stored(c.id, c.outgoing, c.upload, c.download, c.progress);
    if (*c.cancelled) expected.push_back(std::string(c.cancelled) + " " + c.id);
  }
  storeReceivedText(kBob, "t-text", "not media");
  const auto before = db->objects<MediaMessage>();
  QorMessenger::resetFailedMediaMessages(kBob);
  auto calls = port->calls();
  std::sort(calls.begin(), calls.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(calls, expected);
  const auto after = db->objects<MediaMessage>();
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(after[i].mediaUploadStatus, before[i].mediaUploadStatus) << "no row is written";
    EXPECT_EQ(after[i].mediaDownloadStatus, before[i].mediaDownloadStatus);
    EXPECT_EQ(after[i].progessValue, before[i].progessValue);
  }
}

TEST_F(Transfers, CompressVideoExportsAnMpeg4OrSaysWhy) {
  const fs::path clip = tmp.path() / "in.mkv";
  const std::string make = "ffmpeg -loglevel error -y -f lavfi -i testsrc2=s=320x240:r=10:d=1 -c:v ffv1 '" +
                           clip.string() + "'";
  ASSERT_EQ(std::system(make.c_str()), 0);
  auto run = [](const std::string& in, const std::string& out) {
    std::promise<std::optional<VideoExportSession>> done;
    bool called = false;
    QorMessenger::compressVideo(in, out, [&](std::optional<VideoExportSession> session) {
      called = true;
      done.set_value(std::move(session));
    });
    auto future = done.get_future();
    EXPECT_EQ(future.wait_for(std::chrono::seconds(120)), std::future_status::ready);
    EXPECT_TRUE(called);
    return future.get();
  };
  const fs::path out = tmp.path() / "out.mp4";
  auto session = run("file://" + clip.string(), out.string());
  ASSERT_TRUE(session);
  EXPECT_EQ(session->status, VideoExportSession::Status::completed) << session->error;
  EXPECT_EQ(session->outputPath, out.string());
  const std::string probe = "ffprobe -v error -show_entries format=format_name -of csv=p=0 '" + out.string() +
                            "' | grep -q mp4";
  EXPECT_EQ(std::system(probe.c_str()), 0) << "an MPEG-4 file a player opens";
  EXPECT_TRUE(fs::exists(clip)) << "the caller's file stays";

  const auto notVideo = file("notes.mp4", "this is text, not a video");
  session = run(notVideo, (tmp.path() / "bad.mp4").string());
  ASSERT_TRUE(session);
  EXPECT_EQ(session->status, VideoExportSession::Status::failed);
  EXPECT_FALSE(session->error.empty());
  EXPECT_FALSE(session->outputPath);

  // No export can be set up: the handler gets nothing at once.
  for (const std::string& in : {std::string(""), (tmp.path() / "none.mp4").string(), std::string("https://x/y.mp4")}) {
    SCOPED_TRACE(in);
    int calls = 0;
    std::optional<VideoExportSession> got = VideoExportSession();
    QorMessenger::compressVideo(in, out.string(), [&](std::optional<VideoExportSession> s) {
      ++calls;
      got = s;
    });
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(got);
  }
}

}  // namespace
