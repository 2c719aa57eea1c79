// Downloads against the local back end: where each kind is stored, the outcome table (the
// server's JSON answers, wrong statuses, a cut body), the token refusal, cancel, and the refused
// tokens and names that never reach the network or the disk.
#include <set>

#include "core/base64.h"
#include "media/qor_downloader.h"
#include "media_fixture.h"

namespace {

using namespace quorvane;
using namespace mediatest;
using quorvane::media::QorDownloader;

// The steps the tests share: seed() places a file on the server and gives its token, download()
// starts a request and collects its completions, and finished() waits for the first one and a
// little longer for any extras.
class Download : public MediaFixture {
 protected:
  // A file the double holds as uploaded by `owner`; its token.
  std::string seed(const std::string& owner, const std::string& name, const std::string& bytes,
                   const std::string& type = "application/octet-stream") {
    // The content travels as base64 inside JSON, so bytes that are not valid text still arrive
    // unchanged.
    const std::vector<std::uint8_t> raw(bytes.begin(), bytes.end());
    return largeControl("/control/media",
                        Json{{"owner", owner}, {"fileName", name}, {"contentType", type}, {"base64", b64::encode(raw)}})
        .value("fileToken", "");
  }
  // One call of the completion: message tells whether a ChatMessage came with it, onMain whether
  // it ran on the main thread.
  struct Outcome {
    bool success = false;
    std::optional<QorError> error;
    bool message = false;
    bool onMain = false;
  };
  // Returns at once, and the list fills while the main loop is pumped. It is a list so that a
  // second completion would be seen, and it is shared so that a late one still has somewhere to
  // write.
  std::shared_ptr<std::vector<Outcome>> download(const ChatMessage& m) {
    auto out = std::make_shared<std::vector<Outcome>>();
    QorDownloader::shared().downloadMedia(m, [out](bool ok, std::optional<QorError> e, std::optional<ChatMessage> s) {
      out->push_back({ok, std::move(e), s.has_value(), platform::DispatchQueue::isMainThread()});
    });
    return out;
  }
  static bool finished(const std::shared_ptr<std::vector<Outcome>>& out) {
    const bool ok = qortest::waitUntil([&] { return !out->empty(); }, std::chrono::seconds(60));
    // Goes on pumping after the first completion, so that a repeated completion or a late delegate
    // call arrives before the tests count them.
    platform::MainLoop::runFor(std::chrono::milliseconds(150));
    return ok;
  }
  // Files of the folder whose names start with "." (temporary files left behind).
  static std::vector<std::string> hidden(const fs::path& dir) {
    // The folder must exist, as the iterator throws otherwise.
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) {
      if (e.path().filename().string().starts_with(".")) out.push_back(e.path().filename().string());
    }
    return out;
  }
};

// (kind, names) → where the file lands, with the bytes the server holds.
TEST_F(Download, EachKindLandsInItsFolderUnderItsName) {
  signIn("down-kinds");
  const std::string bytes = "\x89PNG not really, but bytes \x00\x01\x02 to keep";
  const std::string base = (fs::path(*QorUtils::getGroupContainerIDPath()) / "QorMedia").string();
  struct Case {
    const char* what;
    MessageType kind;
    std::string name;
    std::string folder;
    std::string expectName;  // "" = a fresh "<prefix><32 hex><ext>"
    std::string prefix, ext;
  } cases[] = {
      {"image", MessageType::image, "", "Image", "", "Image", ".jpg"},
      {"video", MessageType::video, "", "Video", "", "Video", ".mp4"},
      {"audio by its token", MessageType::audio, "", "Audio", "<token>", "", ""},
      {"document by its name", MessageType::document, "Quarterly report.pdf", "Document", "Quarterly report.pdf", "", ""},
      {"a second document of that name", MessageType::document, "Quarterly report.pdf", "Document",
       "Quarterly report (1).pdf", "", ""},
      {"a name with a path keeps only its last part", MessageType::document, "../../escape.pdf", "Document",
       "escape.pdf", "", ""},
  };
  int n = 0;
  std::set<std::string> seen;
  // The rows depend on their order: the fifth gets "Quarterly report (1).pdf" because the fourth
  // left a file of the plain name in the same folder.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string token = seed("down-kinds", "f.bin", bytes);
    const std::string id = "dk-" + std::to_string(++n);
    auto out = download(incoming(id, c.kind, token, c.name));
    ASSERT_TRUE(finished(out));
    ASSERT_EQ(out->size(), 1u);
    EXPECT_TRUE(out->at(0).success);
    EXPECT_TRUE(out->at(0).message);
    EXPECT_TRUE(out->at(0).onMain);
    ASSERT_EQ(delegate->of("downOk", id).size(), 1u);
    // For downOk the text of the call is the path of the stored file.
    const fs::path path = delegate->of("downOk", id)[0].text;
    EXPECT_EQ(path.parent_path(), fs::path(base) / c.folder);
    const std::string name = path.filename().string();
    EXPECT_EQ(delegate->of("downOk", id)[0].response["fileName"], name);
    if (c.expectName.empty()) {
      // For an image the length is 5 + 32 + 4 = 41 characters: "Image", the hex part and ".jpg".
      EXPECT_TRUE(name.starts_with(c.prefix) && name.ends_with(c.ext) && name.size() == c.prefix.size() + 32 + c.ext.size())
          << name;
      EXPECT_TRUE(seen.insert(name).second);
    } else {
      // The token is known only once the file is seeded, so the table holds a marker that is
      // replaced here.
      EXPECT_EQ(name, c.expectName == "<token>" ? token : c.expectName);
    }
    const auto got = readAll(path);
    EXPECT_EQ(std::string(got.begin(), got.end()), bytes);
    // Readable and writable by the owner alone, with no bits for group or others.
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_TRUE(hidden(path.parent_path()).empty());
    // By the time the completion has been heard, the request must no longer be registered under
    // its message id.
    EXPECT_FALSE(QorDownloader::shared().doesDownloadRequestExist(id));
  }
  // The last request belongs to the sixth row, hence the message id dk-6.
  const auto r = received("media/download");
  ASSERT_FALSE(r.empty());
  EXPECT_EQ(r.back()["headers"]["authorization"], "<token of down-kinds>");
  EXPECT_EQ(r.back()["headers"]["messageid"], "dk-6");
  EXPECT_FALSE(delegate->of("downProgress").empty());
  EXPECT_TRUE(delegate->allOnMain());
}

// (answer) → the delegate's call and code; nothing is left on disk after a failure.
TEST_F(Download, OutcomeTable) {
  signIn("down-answers");
  // Far longer than the 1000 bytes after which one row cuts the answer, so that transfer ends well
  // short of its length.
  const std::string big(200000, 'z');
  struct Case {
    const char* what;
    // Null leaves the server to answer with the stored file. Otherwise these fields shape its
    // answer to the download request.
    Json fault;
    std::string content;  // what the stored file holds
    // Empty stands for image/jpeg. The type decides with the content: {"status":204} stored as
    // text/plain is delivered as a file, and so is application/json without a status.
    std::string type;
    const char* kind;     // "downOk" or "downError"
    std::string error;
    // Compared in the downError rows. A status inside the JSON wins over the HTTP one, so 500 in a
    // 200 gives 500, while a body cut after its headers still gives 200.
    int code;
  } cases[] = {
      {"the file", nullptr, "plain bytes", "image/jpeg", "downOk", "", 0},
      {"a JSON file without status", nullptr, R"({"note":"a file"})", "application/json", "downOk", "", 0},
      {"a JSON file with status but another type", nullptr, R"({"status":204})", "text/plain", "downOk", "", 0},
      {"file deleted: status 204", {{"status", 204}, {"httpStatus", 200}}, "x", "", "downError", "File not available", 204},
      {"status 500 in a 200", {{"status", 500}, {"httpStatus", 200}}, "x", "", "downError", "Data not available", 500},
      {"HTTP 404", {{"status", 404}, {"httpStatus", 404}}, "x", "", "downError", "Data not available", 404},
      {"HTTP 500 without body", {{"body", ""}, {"httpStatus", 500}}, "x", "", "downError", "Data not available", 500},
      {"HTTP 204", {{"body", ""}, {"httpStatus", 204}}, "x", "", "downError", "Data not available", 204},
      {"cut in the middle", {{"cutAfterBytes", 1000}}, big, "", "downError", "Data not available", 200},
      {"dropped", {{"close", true}}, "x", "", "downError", "Data not available", 1000},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Resetting for each row makes the request count at the end of the row that row's own.
    control("POST", "/control/reset", "{}");
    const std::string token = seed("down-answers", "f.jpg", c.content, c.type.empty() ? "image/jpeg" : c.type);
    if (!c.fault.is_null()) {
      // The table row is const here, so the endpoint is added to a copy.
      Json f = c.fault;
      f["endpoint"] = "GET media/download";
      fault(f);
    }
    const std::string id = "da-" + std::to_string(++n);
    auto out = download(incoming(id, MessageType::image, token));
    ASSERT_TRUE(finished(out));
    ASSERT_EQ(out->size(), 1u);
    const auto calls = delegate->of(c.kind, id);
    ASSERT_EQ(calls.size(), 1u);
    // The last ending recorded must be this one, so a success followed by an error for the same
    // message would fail.
    EXPECT_EQ(delegate->endings().back(), std::string(c.kind) + ":" + id);
    if (std::string(c.kind) == "downError") {
      EXPECT_FALSE(out->at(0).success);
      // For downError the text is the message for the listener, where downOk has a path.
      EXPECT_EQ(calls[0].text, c.error);
      EXPECT_EQ(calls[0].code, c.code);
    } else {
      EXPECT_TRUE(out->at(0).success);
      const auto got = readAll(calls[0].text);
      EXPECT_EQ(std::string(got.begin(), got.end()), c.content);
    }
    // One request in each row: none of these failures is tried again.
    EXPECT_EQ(received("media/download").size(), 1u);
  }
  // Nothing of a failure stays: only the three successful files, no temporary file.
  std::size_t files = 0;
  for (const auto& e : fs::directory_iterator(folder(MessageType::image))) {
    EXPECT_FALSE(e.path().filename().string().starts_with(".")) << e.path();
    ++files;
  }
  EXPECT_EQ(files, 3u);
}

// Tokens that would change the path or query of the request, and names that give no usable file
// name, are turned down before a request is made. The account is signed in, so a missing login is
// not the reason.
TEST_F(Download, RefusedTokensAndNamesNeverGoOut) {
  signIn("down-refused");
  struct Case {
    const char* what;
    ChatMessage m;
  } cases[] = {
      {"token with a slash", incoming("dr-1", MessageType::image, "../media/x")},
      {"token with a query", incoming("dr-2", MessageType::image, "a?b=c")},
      {"empty token", incoming("dr-3", MessageType::image, "")},
      {"document named ..", incoming("dr-4", MessageType::document, "abc.pdf", "..")},
      {"document without a name", incoming("dr-5", MessageType::document, "abc.pdf", "")},
      {"a kind without a name", incoming("dr-6", MessageType::audioRecorded, "abc.aac")},
  };
  // A refusal still ends like other failures, with one completion and one downError, so a caller
  // waiting for the result is not left hanging.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto out = download(c.m);
    ASSERT_TRUE(finished(out));
    ASSERT_EQ(out->size(), 1u);
    EXPECT_FALSE(out->at(0).success);
    const auto calls = delegate->of("downError", c.m.messageId);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].text, "Data not available");
  }
  // Checked once after the loop. Nothing is reset between the rows, so a request from any of them
  // would show here.
  EXPECT_TRUE(received("media/download").empty());
}

// A refused token: one refresh and one more request; twice refused fails with 401; a refresh that
// fails reaches the listener only, with its error.
TEST_F(Download, RefusedTokenRenewsOnce) {
  // Expiring the token lets a renewed one work, which gives two requests. The fault refuses up to
  // five times, so the renewed token is refused as well. With a wrong password there is no new
  // token to try, and the count stays at one.
  struct Case {
    const char* what;
    bool expire;
    Json fault;
    bool badPassword;
    bool success;
    int errorCode;  // 0: no delegate error
    std::size_t requests;
  } cases[] = {
      {"expired token", true, nullptr, false, true, 0, 2},
      {"refused twice", false, {{"status", 401}, {"httpStatus", 401}, {"count", 5}}, false, false, 401, 2},
      {"refresh fails", true, nullptr, true, false, 0, 1},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Reset and signed in anew for each row, so the request and login counts below belong to that
    // row.
    control("POST", "/control/reset", "{}");
    signIn("down-401");
    const std::string token = seed("down-401", "a.jpg", "bytes");
    if (c.expire) control("POST", "/control/users/down-401/expire-token", "{}");
    if (!c.fault.is_null()) {
      Json f = c.fault;
      f["endpoint"] = "GET media/download";
      fault(f);
    }
    // Set after the sign-in, so it is the renewal that meets the wrong password.
    if (c.badPassword) QorDefaults::setMyXmppPassword("wrong");
    const std::string id = "d401-" + std::to_string(++n);
    auto out = download(incoming(id, MessageType::image, token));
    ASSERT_TRUE(finished(out));
    ASSERT_EQ(out->size(), 1u);
    EXPECT_EQ(out->at(0).success, c.success);
    EXPECT_EQ(received("media/download").size(), c.requests);
    // One login in each row, also when the renewed token is refused or the login itself fails: the
    // renewal is not repeated.
    EXPECT_EQ(received("login").size(), 1u);
    const auto errors = delegate->of("downError", id);
    if (c.errorCode) {
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_EQ(errors[0].code, c.errorCode);
    } else {
      EXPECT_TRUE(errors.empty());
    }
    if (c.badPassword) {
      EXPECT_TRUE(out->at(0).error.has_value());
    }
  }
}

TEST_F(Download, CancelStopsTheTransferAndLeavesNoFile) {
  signIn("down-cancel");
  const std::string token = seed("down-cancel", "v.mp4", std::string(100000, 'v'));
  // 100000 bytes at 2000 a second take about 50 seconds, so the transfer is still running when it
  // is cancelled.
  fault({{"endpoint", "GET media/download"}, {"bytesPerSecond", 2000}});
  const auto completions = std::make_shared<std::vector<bool>>();
  auto out = std::make_shared<std::vector<bool>>();
  MediaManager::shared().downloadFile(
      incoming("dc-1", MessageType::video, token), [completions](bool ok) { completions->push_back(ok); },
      [out](bool ok, std::optional<QorError>, std::optional<ChatMessage>) { out->push_back(ok); });
  // Waits for the first progress call, so the cancel meets a transfer under way and not one yet to
  // start.
  ASSERT_TRUE(qortest::waitUntil([&] { return !delegate->of("downProgress", "dc-1").empty(); }, std::chrono::seconds(20)));
  std::optional<bool> answer;
  MediaManager::shared().cancelDownloadTask(incoming("dc-1", MessageType::video, token), [&](bool had) { answer = had; });
  // Checked without pumping the main loop in between, so the handler has to be called before
  // cancelDownloadTask returns. The request must be unregistered by then too.
  EXPECT_EQ(answer, true);
  EXPECT_FALSE(QorDownloader::shared().doesDownloadRequestExist("dc-1"));
  ASSERT_TRUE(qortest::waitUntil([&] { return !out->empty(); }));
  // Leaves time for a second completion or a late file to appear before the checks below.
  platform::MainLoop::runFor(std::chrono::milliseconds(300));
  EXPECT_EQ(*out, std::vector<bool>{false});
  EXPECT_EQ(*completions, std::vector<bool>{false});  // the completion handler hears it once too
  EXPECT_TRUE(delegate->of("downOk", "dc-1").empty());
  // A cancel reaches the delegate as one error, not as silence.
  EXPECT_EQ(delegate->of("downError", "dc-1").size(), 1u);
  EXPECT_TRUE(hidden(folder(MessageType::video)).empty());
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder(MessageType::video))) ++files;
  EXPECT_EQ(files, 0u);

  // Cleared so that the value read next comes from the second call. No download was started for
  // dc-2, so the handler must still be called, with false.
  answer.reset();
  MediaManager::shared().cancelDownloadTask(incoming("dc-2", MessageType::video, token), [&](bool had) { answer = had; });
  EXPECT_EQ(answer, false);
}

}  // namespace
