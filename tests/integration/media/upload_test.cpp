// Uploads against the local back end: the form as the double received it, the answer table
// (scripted answers of a hostile server included) and the token refusal.
#include "media/qor_uploader.h"
#include "media_fixture.h"

namespace {

using namespace quorvane;
using namespace mediatest;
using quorvane::media::QorUploader;

// Calls the uploader directly and keeps what its two blocks deliver in a Run; the delegate calls
// of the same upload are looked up by message id.
class Upload : public MediaFixture {
 protected:
  // One upload through the uploader itself; the requests it made and its completions.
  struct Run {
    // Holds one handle per request started, so the repeat after a refused token adds a second one.
    std::vector<std::uint64_t> requests;
    // Compared as a whole vector with a single value, so a completion that runs twice fails the
    // check as well.
    std::vector<bool> completions;
  };
  std::shared_ptr<Run> upload(const ChatMessage& m) {
    // Both blocks share ownership of the run, so a completion that comes after a timed-out wait
    // still writes to a live object.
    auto run = std::make_shared<Run>();
    QorUploader::shared().upload(
        std::make_shared<ChatMessage>(m), [run](std::uint64_t h) { run->requests.push_back(h); },
        [run](bool ok) {
          EXPECT_TRUE(platform::DispatchQueue::isMainThread());
          run->completions.push_back(ok);
        });
    return run;
  }
  static bool finished(const std::shared_ptr<Run>& run) {
    const bool ok = qortest::waitUntil([&] { return !run->completions.empty(); }, std::chrono::seconds(60));
    // The main loop runs on for 150 ms so that a duplicate completion or a late delegate call
    // arrives before the caller counts them. The returned flag tells that a completion came, not
    // that the upload succeeded.
    platform::MainLoop::runFor(std::chrono::milliseconds(150));
    return ok;
  }
};

// (kind, encryption setting, file key) → the file the double stored and the form it read.
TEST_F(Upload, TheFormAsTheServerReceivedIt) {
  signIn("up-form");
  const fs::path images = folder(MessageType::image), docs = folder(MessageType::document);
  writePattern(images / "Image1.jpg", 3000, 1);
  // The sibling is written with 4000 where the plain file has 3000, so the size and byte checks
  // tell which of the two was sent.
  writePattern(images / "Image1-encrypted.jpg", 4000, 2);
  writePattern(docs / "stored (1).pdf", 5000, 3);
  struct Case {
    const char* what;
    MessageType kind;
    bool setting;
    // A key selects the "-encrypted" sibling even with the setting off, as the second row shows;
    // the setting then decides whether that sibling is removed after the upload.
    std::string key;
    ChatType chat;
    fs::path local;
    // The document row keeps two names apart: the file part carries "report.pdf", while the "file"
    // text field carries "stored (1).pdf", the base name of the path.
    std::string name;
    fs::path sent;
    std::string partName, mime, type, toUser;
    // Tells whether the file that was sent still exists afterwards. The row with the setting on
    // loses its sibling, and the files are written once before the loop, so that row has to come
    // after the second one, which sends the same sibling.
    bool siblingRemains;
  } cases[] = {
      {"plain image", MessageType::image, false, "", ChatType::singleChat, images / "Image1.jpg", "", images / "Image1.jpg",
       "Image1.jpg", "image/jpeg", "chat", "bob", true},
      {"key with the setting off", MessageType::image, false, "k", ChatType::singleChat, images / "Image1.jpg", "",
       images / "Image1-encrypted.jpg", "Image1-encrypted.jpg", "image/jpeg", "chat", "bob", true},
      {"document to a group", MessageType::document, false, "", ChatType::groupChat, docs / "stored (1).pdf",
       "report.pdf", docs / "stored (1).pdf", "report.pdf", "application/pdf", "groupchat", "team7", true},
      {"setting on", MessageType::image, true, "k", ChatType::singleChat, images / "Image1.jpg", "",
       images / "Image1-encrypted.jpg", "Image1-encrypted.jpg", "image/jpeg", "chat", "bob", false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    control("POST", "/control/reset", "{}");
    QorDefaults::setEnableFileEncryption(c.setting);
    // Read before the upload, because the row with the setting on removes this file.
    const auto expected = readAll(c.sent);
    // The delegate is not cleared between rows, so a fresh id per row ("form-1", "form-2") keeps
    // their calls apart.
    const std::string id = "form-" + std::to_string(++n);
    ChatMessage m = message(id, c.kind, c.local, c.chat == ChatType::groupChat ? "team7" : "bob", c.name);
    m.messageChatType = c.chat;
    if (c.chat == ChatType::groupChat) m.chatUserJid = "team7@mix." + server().domain();
    m.mediaChatMessage->mediaFileKey = c.key;
    auto run = upload(m);
    ASSERT_TRUE(finished(run));
    EXPECT_EQ(run->completions, std::vector<bool>{true});
    EXPECT_EQ(run->requests.size(), 1u);
    ASSERT_EQ(delegate->of("upOk", id).size(), 1u);
    const Json answer = delegate->of("upOk", id)[0].response;
    EXPECT_EQ(answer["status"], 200);
    const std::string token = tokenOf(id);
    // The token becomes the last part of a path below; an empty one would name the media folder
    // itself.
    ASSERT_FALSE(token.empty()) << answer.dump();

    const auto got = received("media/");
    ASSERT_FALSE(got.empty());
    const Json& r = got.back();
    // The double reports the header as a placeholder naming the token's owner, so this checks
    // whose token was sent.
    EXPECT_EQ(r["headers"]["authorization"], "<token of up-form>");
    EXPECT_EQ(r["headers"]["messageid"], id);
    Json fields = Json::object();
    Json filePart;
    for (const auto& p : r["parts"]) {
      // The form has a text field and a file part that are both named "file". Telling them apart
      // by fileName, not by name, keeps one from overwriting the other.
      if (p.contains("fileName")) filePart = p;
      else fields[p["name"].get<std::string>()] = p["value"];
    }
    EXPECT_EQ(fields["file"], c.sent.filename().string());  // the base name, never the device path
    EXPECT_EQ(fields["type"], c.type);
    EXPECT_EQ(fields["toUser"], c.toUser);
    EXPECT_EQ(fields["messageId"], id);
    EXPECT_EQ(filePart["name"], "file");
    EXPECT_EQ(filePart["fileName"], c.partName);
    EXPECT_EQ(filePart["contentType"], c.mime);
    EXPECT_EQ(filePart["size"], expected.size());
    EXPECT_EQ(fs::exists(c.sent), c.siblingRemains);
    EXPECT_TRUE(fs::exists(c.local));  // the plain file always stays
    // The stored bytes are the ones sent.
    const auto stored = readAll(server().runDir() / "media" / token);
    EXPECT_EQ(stored, expected);
  }
  EXPECT_TRUE(delegate->allOnMain());
  EXPECT_FALSE(delegate->of("upProgress").empty());
}

// (answer) → delegate calls and the completion. Each row scripts the next answers of "media/".
TEST_F(Upload, AnswerTable) {
  signIn("up-answers");
  const fs::path file = folder(MessageType::image) / "Image9.jpg";
  writePattern(file, 2000);
  struct Case {
    const char* what;
    Json fault;  // null: the double's own answer
    std::vector<std::string> endings;
    bool completion;
    // Zero skips the count below, which the dropped connection needs because libcurl may send that
    // request twice.
    std::size_t requests;  // 0: not counted
  } cases[] = {
      {"stored", nullptr, {"upOk"}, true, 1},
      {"HTTP 500", {{"status", 500}, {"httpStatus", 500}}, {"upError"}, false, 1},
      {"HTTP 404 without envelope", {{"body", "Not here"}, {"httpStatus", 404}}, {"upError"}, false, 1},
      {"status 500 in a 200", {{"status", 500}, {"httpStatus", 200}}, {"upError"}, false, 1},
      {"no status", {{"body", {{"message", "x"}}}}, {"upError"}, false, 1},
      {"status as text", {{"body", {{"status", "200"}}}}, {"upError"}, false, 1},
      {"status as a fraction", {{"body", {{"status", 200.5}}}}, {"upError"}, false, 1},
      {"empty object", {{"body", Json::object()}}, {"upError"}, false, 1},
      {"an array", {{"body", Json::array({1, 2})}}, {"upError"}, false, 1},
      {"an empty array", {{"body", Json::array()}}, {"upError"}, false, 1},
      {"a JSON text", {{"body", "stored"}}, {"upError"}, false, 1},
      // libcurl sends again once on a kept-alive connection that dies before any answer.
      {"connection dropped", {{"close", true}, {"count", 2}}, {"upError"}, false, 0},
      {"huge answer", {{"body", {{"status", 200}, {"pad", std::string(3 * 1024 * 1024, 'x')}}}}, {"upError"}, false, 1},
      {"deeply nested answer", {{"body", Json::parse(std::string(200, '[') + std::string(200, ']'))}}, {"upError"},
       false, 1},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    control("POST", "/control/reset", "{}");
    if (!c.fault.is_null()) {
      Json f = c.fault;
      f["endpoint"] = "POST media/";
      // The huge answer holds 3 * 1024 * 1024 padding characters and takes the large route. The
      // nested one dumps to about 400 characters plus its wrapper and stays on the normal route.
      if (f.dump().size() > 100000) largeControl("/control/fail", f);
      else fault(f);
    }
    const std::string id = "ans-" + std::to_string(++n);
    auto run = upload(message(id, MessageType::image, file));
    ASSERT_TRUE(finished(run));
    EXPECT_EQ(run->completions, std::vector<bool>{c.completion});
    std::vector<std::string> endings;
    for (const auto& e : delegate->endings()) {
      // Entries have the form kind, colon, id: for ans-1, "upOk:ans-1" is cut at the colon to
      // "upOk". Comparing the full list also catches a second ending for the same upload.
      if (e.ends_with(":" + id)) endings.push_back(e.substr(0, e.find(':')));
    }
    EXPECT_EQ(endings, c.endings);
    // Every failing row must give this same text, whatever was wrong with the answer; for the
    // stored row the loop has nothing to visit.
    for (const auto& e : delegate->of("upError", id)) EXPECT_EQ(e.text, "Data not available");
    if (c.requests) {
      EXPECT_EQ(received("media/").size(), c.requests);
    }
    // The uploader must have dropped its entry for the message by now, after a failure as well as
    // after a success.
    EXPECT_FALSE(QorUploader::shared().doesUploadRequestExist(id));
  }
  EXPECT_TRUE(delegate->allOnMain());
}

// A refused token: one refresh and one more request; a second refusal fails the upload; a refresh
// that fails ends it without a delegate call.
TEST_F(Upload, RefusedTokenRenewsOnce) {
  const fs::path file = folder(MessageType::image) / "Image8.jpg";
  writePattern(file, 2000);
  struct Case {
    const char* what;
    // Unlike in the answer table, null here means that the user's token is expired on the double,
    // which then refuses the upload by itself.
    Json fault;
    bool badPassword;
    bool completion;
    std::vector<std::string> endings;
    // The "refused twice" row scripts five refusals but expects two requests and one login, so the
    // uploader has to stop of its own accord, not because the refusals ran out.
    std::size_t requests, logins;
  } cases[] = {
      {"expired token", nullptr, false, true, {"upOk"}, 2, 1},
      {"envelope 401 then stored", {{"status", 401}, {"httpStatus", 200}, {"count", 1}}, false, true, {"upOk"}, 2, 1},
      {"refused twice", {{"status", 401}, {"httpStatus", 401}, {"count", 5}}, false, false, {"upError"}, 2, 1},
      {"refresh fails", nullptr, true, false, {}, 1, 1},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    control("POST", "/control/reset", "{}");
    // Signing in again for each row replaces the token that the previous row expired or had
    // refused.
    signIn("up-refused");
    if (c.fault.is_null()) control("POST", "/control/users/up-refused/expire-token", "{}");
    else {
      Json f = c.fault;
      f["endpoint"] = "POST media/";
      fault(f);
    }
    // Set after the sign-in, so that the refresh is what meets the wrong password.
    if (c.badPassword) QorDefaults::setMyXmppPassword("wrong");
    const std::string id = "ref-" + std::to_string(++n);
    auto run = upload(message(id, MessageType::image, file));
    ASSERT_TRUE(finished(run));
    EXPECT_EQ(run->completions, std::vector<bool>{c.completion});
    EXPECT_EQ(run->requests.size(), c.requests);  // the request block sees the new request
    std::vector<std::string> endings;
    for (const auto& e : delegate->of("", id)) {
      // Progress calls are left out, leaving the kinds that end an upload. When the refresh fails
      // this list must be empty, and the completion alone reports the failure.
      if (e.kind.find("Progress") == std::string::npos) endings.push_back(e.kind);
    }
    EXPECT_EQ(endings, c.endings);
    EXPECT_EQ(received("media/").size(), c.requests);
    EXPECT_EQ(received("login").size(), c.logins);
  }
}

TEST_F(Upload, UploadThatCannotBeFormedReportsFileNotAvailable) {
  signIn("up-missing");
  // The file is not written first, so the upload fails before any request: no handle is given out
  // and the double receives nothing. The text differs from the "Data not available" of a bad
  // answer.
  auto run = upload(message("gone-1", MessageType::video, folder(MessageType::video) / "missing.mp4"));
  ASSERT_TRUE(finished(run));
  EXPECT_EQ(run->completions, std::vector<bool>{false});
  EXPECT_TRUE(run->requests.empty());
  ASSERT_EQ(delegate->of("upError", "gone-1").size(), 1u);
  EXPECT_EQ(delegate->of("upError", "gone-1")[0].text, "File not available");
  EXPECT_TRUE(received("media/").empty());
}

}  // namespace
