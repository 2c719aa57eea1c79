// The media senders: the checks of each entry (the kind's own sender and the branch of
// sendFileMessage) in their order, what the composer is given, and what follows the composing
// online and offline (stored upload state, the record, the host event, the answer, the archive,
// the offline action, the hand-over to the upload queue).
#include <thread>

#include "media_fixture.h"
#include "platform/dispatch.h"

namespace {
using namespace quorvane;
using qortest::kBob;
using qortest::MediaTest;
using qortest::SendAnswer;

// Gives the tests real files on disk, since the senders refuse a path with nothing behind it, and
// two builders that describe such a file to either entry: `media` for a kind's own sender,
// `fileMessage` for sendFileMessage. Both builders return a payload that passes the checks, so a
// test spoils just the part it is about.
class MediaSend : public MediaTest {
 protected:
  // The base set-up has to run first: `file` writes under `tmp`, and the recording port must be
  // installed before anything is sent.
  void SetUp() override {
    MediaTest::SetUp();
    photo = file("photo.jpg");
    clip = file("clip.mp4");
    tone = file("tone.aac");
    // The space in the name gives the percent-escaped URL test something to decode, and this text
    // is 17 bytes long where the default text of the other files has 11.
    paper = file("report v2.pdf", "%PDF-1.4 document");
  }
  MediaData media(const std::string& path, const std::string& name = "x") {
    MediaData d;
    d.fileName = name;
    d.fileURL = path;
    // 11 is the length of the default text "media bytes". It is passed for `paper` too, although
    // that file has 17 bytes, which lets a test see whether the size came from here or from the
    // file.
    d.fileSize = 11;
    d.duration = 3;
    d.base64Thumbnail = "dGh1bWI=";
    d.fileKey = "";
    return d;
  }
  // Carries the same size, duration and default thumbnail as `media`, so a different outcome
  // between the two entries comes from their checks and not from their input. The thumbnail is a
  // parameter because some cases need it empty.
  FileMessage fileMessage(MessageType type, const std::string& path, const std::string& name = "x",
                          const std::string& thumb = "dGh1bWI=") {
    FileMessage m;
    m.toId = kBob;
    m.messageType = type;
    m.fileMessage = FileMessageParams(path, name, "", 11, 3, thumb, "");
    return m;
  }
  std::string photo, clip, tone, paper;
};

// The three parts of a refusal that a host can read. They are compared one by one, because the
// same code goes with different texts: 799 accompanies both "File does not exist" and "Invalid
// Jid".
struct Expected {
  QorErrorCase errorCase;
  std::string text;
  int code;
};

// Runs each bad payload through its sender and compares the refusal. Order is pinned by payloads
// with several defects at once: whichever error comes back shows which check ran first. The port
// stays at its default of online, so no refusal here is owed to a lost connection.
TEST_F(MediaSend, RefusalsComeInTheirOrderAndStoreNothing) {
  const std::string missing = (tmp.path() / "gone.jpg").string();
  // `direct` and `branch` tell the two entries apart. A photo without a thumbnail gives code 799
  // from sendImageMessage but 803 when the same photo goes through sendFileMessage.
  const Expected direct{QorErrorCase::unexpected, "Invalid mediaData object, missing critical info.", 799};
  const Expected branch{QorErrorCase::unexpected, "File not available or invalid file", 803};
  const Expected doesNotExist{QorErrorCase::unexpected, "File does not exist", 799};
  const Expected badUrl{QorErrorCase::unexpected, "Invalid file URL", 799};
  const Expected fileData{QorErrorCase::invalid_data, "File data not valid", 799};
  // Takes the data by value, so the helper can be wrapped around any payload without changing the
  // caller's. The thumbnail becomes empty, not absent.
  auto withoutThumb = [&](MediaData d) {
    d.base64Thumbnail = "";
    return d;
  };
  // Here the name is absent altogether; the empty but present name is a case of its own, made with
  // `media(photo, "")`.
  auto withoutName = [&](MediaData d) {
    d.fileName = std::nullopt;
    return d;
  };
  struct Case {
    const char* name;
    // Each entry is stored as a call waiting for its listener, so senders with different parameter
    // lists share one loop. The lambdas capture this test's locals by reference and must not
    // outlive it.
    std::function<void(const SendMessageListener&)> send;
    Expected expected;
  };
  // The same defect may be reported differently by entry: a missing document is "Invalid file URL"
  // from its own sender and "File does not exist" through sendFileMessage. A missing video with an
  // empty name gives 799 from both, but with different texts, as each looks at another defect
  // first.
  const std::vector<Case> cases = {
      // image, direct
      {"image without name", [&](auto& l) { QorMessenger::sendImageMessage(kBob, withoutName(media(photo)), {}, {}, l); },
       direct},
      {"image with empty name", [&](auto& l) { QorMessenger::sendImageMessage(kBob, media(photo, ""), {}, {}, l); },
       direct},
      {"image with empty URL", [&](auto& l) { QorMessenger::sendImageMessage(kBob, media(""), {}, {}, l); }, direct},
      {"image file missing", [&](auto& l) { QorMessenger::sendImageMessage(kBob, media(missing), {}, {}, l); },
       direct},
      {"image without thumbnail",
       [&](auto& l) { QorMessenger::sendImageMessage(kBob, withoutThumb(media(photo)), {}, {}, l); }, direct},
      // image, through sendFileMessage
      {"file image without thumbnail",
       [&](auto& l) { QorMessenger::sendFileMessage(fileMessage(MessageType::image, photo, "p.jpg", ""), l); },
       branch},
      {"file image missing",
       [&](auto& l) { QorMessenger::sendFileMessage(fileMessage(MessageType::image, missing), l); }, branch},
      // video: the direct sender reports the empty name first, the branch the missing file
      {"video empty name and missing file",
       [&](auto& l) { QorMessenger::sendVideoMessage(kBob, withoutThumb(media(missing, "")), {}, {}, l); }, direct},
      {"file video missing beats empty name and thumbnail",
       [&](auto& l) { QorMessenger::sendFileMessage(fileMessage(MessageType::video, missing, "", ""), l); },
       doesNotExist},
      {"file video empty name",
       [&](auto& l) { QorMessenger::sendFileMessage(fileMessage(MessageType::video, clip, ""), l); }, branch},
      {"file video without thumbnail",
       [&](auto& l) { QorMessenger::sendFileMessage(fileMessage(MessageType::video, clip, "c.mp4", ""), l); },
       branch},
      // audio
      {"audio file missing", [&](auto& l) { QorMessenger::sendAudioMessage(kBob, media(missing), {}, false, l); },
       direct},
      {"audio without name",
       [&](auto& l) { QorMessenger::sendAudioMessage(kBob, withoutName(media(tone)), {}, false, l); }, direct},
      {"file audio recorded missing",
       [&](auto& l) { QorMessenger::sendFileMessage(fileMessage(MessageType::audioRecorded, missing), l); }, branch},
      // documents: only a readable local file
      {"document remote URL",
       [&](auto& l) { QorMessenger::sendDocumentMessage(kBob, media("https://files.example/a.pdf"), {}, l); },
       badUrl},
      {"document relative path", [&](auto& l) { QorMessenger::sendDocumentMessage(kBob, media("a.pdf"), {}, l); },
       badUrl},
      {"document is a folder",
       [&](auto& l) { QorMessenger::sendDocumentMessage(kBob, media(tmp.path().string()), {}, l); }, badUrl},
      {"document missing", [&](auto& l) { QorMessenger::sendDocumentMessage(kBob, media("file://" + missing), {}, l); },
       badUrl},
      {"document of another host",
       [&](auto& l) { QorMessenger::sendDocumentMessage(kBob, media("file://files.example" + paper), {}, l); },
       badUrl},
      {"file document missing",
       [&](auto& l) { QorMessenger::sendFileMessage(fileMessage(MessageType::document, missing), l); }, doesNotExist},
      // the generic entry's own checks
      {"file message without part",
       [&](auto& l) {
         // Starting from a complete image message and removing one part leaves the missing part as
         // the only possible reason for the refusal.
         auto m = fileMessage(MessageType::image, photo);
         m.fileMessage.reset();
         QorMessenger::sendFileMessage(m, l);
       },
       fileData},
      {"file part without URL",
       [&](auto& l) {
         auto m = fileMessage(MessageType::audio, tone);
         m.fileMessage->fileUrl.reset();
         QorMessenger::sendFileMessage(m, l);
       },
       fileData},
      {"file part without name",
       [&](auto& l) {
         auto m = fileMessage(MessageType::video, clip);
         m.fileMessage->fileName.reset();
         QorMessenger::sendFileMessage(m, l);
       },
       fileData},
      {"type text", [&](auto& l) { QorMessenger::sendFileMessage(fileMessage(MessageType::text, photo), l); },
       fileData},
      {"type notification",
       [&](auto& l) { QorMessenger::sendFileMessage(fileMessage(MessageType::notification, photo), l); }, fileData},
      {"no type",
       [&](auto& l) {
         // An absent type is refused with the same error as a type that carries no file, such as
         // text.
         auto m = fileMessage(MessageType::image, photo);
         m.messageType.reset();
         QorMessenger::sendFileMessage(m, l);
       },
       fileData},
      {"no target",
       [&](auto& l) {
         // The file part is intact here, so the error names the target and not the file data.
         auto m = fileMessage(MessageType::image, photo);
         m.toId.reset();
         QorMessenger::sendFileMessage(m, l);
       },
       Expected{QorErrorCase::invalid_jid, "Invalid Jid", 799}},
      {"location without longitude",
       [&](auto& l) {
         FileMessage m;
         m.toId = kBob;
         m.messageType = MessageType::location;
         m.locationMessage = LocationMessageParams();
         // Only the latitude is set; the longitude stays as the default constructor left it.
         m.locationMessage->latitude = 10;
         QorMessenger::sendFileMessage(m, l);
       },
       Expected{QorErrorCase::invalid_data, "Location data is not valid", 799}},
      {"location at latitude 0 is the location sender's refusal",
       [&](auto& l) {
         FileMessage m;
         m.toId = kBob;
         m.messageType = MessageType::location;
         // Both coordinates are present this time, so a test for presence alone would let it
         // through; the value 0 is what gets refused. The expected error equals that of the case
         // before.
         m.locationMessage = LocationMessageParams(0, 10);
         QorMessenger::sendFileMessage(m, l);
       },
       Expected{QorErrorCase::invalid_data, "Location data is not valid", 799}},
      {"contact without numbers",
       [&](auto& l) {
         FileMessage m;
         m.toId = kBob;
         m.messageType = MessageType::contact;
         m.contactMessage = ContactMessageParams();
         m.contactMessage->name = "Zed";
         QorMessenger::sendFileMessage(m, l);
       },
       Expected{QorErrorCase::invalid_data, "Contact data is not valid", 799}},
      {"the pre-send check comes first",
       [&](auto& l) { QorMessenger::sendImageMessage("nobody", withoutThumb(media(missing)), {}, {}, l); },
       Expected{QorErrorCase::invalid_jid, "Invalid Jid", 799}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Read again for each case, so a row stored by one refusal is reported under that case's name
    // and not carried into the next.
    const auto rows = messageRows();
    SendAnswer answer;
    c.send(answer.listener());
    // A fatal check, so a failure ends the whole test and the remaining cases do not run. The
    // count is read straight after the call, with no settling, which is what makes a late answer
    // fail.
    ASSERT_EQ(answer.calls, 1) << "answered once, before the call returned";
    EXPECT_FALSE(answer.success);
    ASSERT_TRUE(answer.error);
    EXPECT_EQ(answer.error->errorCase(), c.expected.errorCase);
    EXPECT_EQ(answer.error->message(), c.expected.text);
    EXPECT_EQ(answer.error->code(), c.expected.code);
    EXPECT_FALSE(answer.message);
    EXPECT_EQ(messageRows(), rows);
  }
  // Checked once after the loop because the port's list and the offline actions only need to be
  // empty at the end: a single hand-over by any case would remain visible.
  EXPECT_TRUE(port->calls().empty()) << "nothing was handed to the upload queue";
  EXPECT_EQ(uploadActions(), 0u);
}

// Sends each kind once online and once offline and follows the effects in order: the answer, the
// stored rows, the hand-over, the offline action, the archive and finally the posted host event.
// The cases share one chat, one port and one event recorder, so counts are compared with a
// baseline taken in each pass.
TEST_F(MediaSend, AfterComposingOnlineAndOffline) {
  connectAndLogin();  // the archive flag is written only over a live stream
  QorDefaults::setIsArchivedChatEnabled(false);
  // `storedUpload` is the number in the media row and `recordUpload` the state in the answered
  // record: 1 goes with uploading, 8 with failed. `answerFlag` is separate from `online` because
  // being offline does not always answer false.
  struct Case {
    const char* name;
    std::function<void(const SendMessageListener&)> send;
    bool online;
    bool answerFlag;
    std::int64_t storedUpload;
    MediaUploadStatus recordUpload;
    MessageStatus recordStatus;
    std::size_t actions;
  };
  const auto na = MessageStatus::notAcknowledged;
  // The kinds differ in two ways. Offline, audio answers false and leaves no offline action, while
  // the others answer true and leave one. A document's record says sent where the others say
  // notAcknowledged, online and offline alike.
  const std::vector<Case> cases = {
      {"image online", [&](auto& l) { QorMessenger::sendImageMessage(kBob, media(photo), {}, {}, l); }, true, true,
       1, MediaUploadStatus::uploading, na, 0},
      {"video online", [&](auto& l) { QorMessenger::sendVideoMessage(kBob, media(clip), {}, {}, l); }, true, true, 1,
       MediaUploadStatus::uploading, na, 0},
      {"audio online", [&](auto& l) { QorMessenger::sendAudioMessage(kBob, media(tone), {}, false, l); }, true, true,
       1, MediaUploadStatus::uploading, na, 0},
      {"document online", [&](auto& l) { QorMessenger::sendDocumentMessage(kBob, media(paper), {}, l); }, true, true,
       1, MediaUploadStatus::uploading, MessageStatus::sent, 0},
      {"image offline", [&](auto& l) { QorMessenger::sendImageMessage(kBob, media(photo), {}, {}, l); }, false, true,
       8, MediaUploadStatus::failed, na, 1},
      {"video offline", [&](auto& l) { QorMessenger::sendVideoMessage(kBob, media(clip), {}, {}, l); }, false, true,
       8, MediaUploadStatus::failed, na, 1},
      {"audio offline", [&](auto& l) { QorMessenger::sendAudioMessage(kBob, media(tone), {}, false, l); }, false,
       false, 8, MediaUploadStatus::failed, na, 0},
      {"document offline is queued for the replay like an image",
       [&](auto& l) { QorMessenger::sendDocumentMessage(kBob, media("file://" + paper), {}, l); }, false, true, 8,
       MediaUploadStatus::failed, MessageStatus::sent, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The port answers the engine's network question with this flag, so it must be set before the
    // send. The stream opened above stays as it is.
    port->online = c.online;
    Recent archived;
    archived.jid = kBob;
    archived.contact = kBob;
    // Written anew in every pass, because the send before it took the chat out of the archive and
    // the check below would otherwise pass without any work being done.
    archived.isArchive = true;
    store(archived);
    const auto callsBefore = port->calls().size();
    const auto actionsBefore = uploadActions();
    const auto eventsBefore = events->lines().size();

    SendAnswer answer;
    std::size_t handedOverAtAnswer = 0;
    // Wraps the recorder to note how many calls the port had received at the moment of the answer.
    // Comparing the totals after the send could not show which of the two came first.
    c.send([&](bool ok, std::optional<QorError> e, std::optional<ChatMessage> m) {
      handedOverAtAnswer = port->calls().size() - callsBefore;
      answer.listener()(ok, std::move(e), std::move(m));
    });
    ASSERT_EQ(answer.calls, 1);
    EXPECT_EQ(answer.success, c.answerFlag);
    if (c.online)
      EXPECT_FALSE(answer.error);
    else
      EXPECT_EQ(answer.error, QorError::unexpected("Internet Not Available", 800));
    ASSERT_TRUE(answer.message);
    const std::string id = answer.message->messageId;
    ASSERT_TRUE(answer.message->mediaChatMessage);
    EXPECT_EQ(answer.message->mediaChatMessage->mediaUploadStatus, c.recordUpload);
    EXPECT_EQ(answer.message->messageStatus, c.recordStatus);
    // The row and the answered record may differ: for a document the record says sent while its
    // row still holds 1.
    EXPECT_EQ(storedRow(id)->msgStatus, 1) << "the row keeps the composer's status";
    auto row = mediaRow(id);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->mediaUploadStatus, c.storedUpload);
    EXPECT_EQ(row->mediaDownloadStatus, 0);

    EXPECT_EQ(handedOverAtAnswer, 0u) << "the listener is answered before the upload is handed over";
    const auto calls = port->calls();
    // Offline sends are handed over as well, so each pass adds exactly one call whatever the
    // network answer was.
    ASSERT_EQ(calls.size(), callsBefore + 1);
    EXPECT_EQ(calls.back(), "upload " + id);
    // Over the offline passes the total grows by 1 for the image and 1 for the video, stays put
    // for the audio and grows by 1 again for the document, 3 in all.
    EXPECT_EQ(uploadActions(), actionsBefore + c.actions);
    // Only a pass that added an action may look at the last one; after the offline audio send it
    // would still be the video's.
    if (c.actions) {
      const auto actions =
          QorDatabaseController::shared().offlineManager().getOfflineActions(OfflineActionType::uploadImageVideo);
      EXPECT_EQ(actions.back().offlineContent, id);
      EXPECT_EQ(actions.back().jid, qortest::kMe);
    }
    EXPECT_FALSE(db->object<Recent>(kBob)->isArchive) << "the chat left the archive";
    EXPECT_EQ(db->object<Recent>(kBob)->lastMessage, id);

    EXPECT_EQ(events->lines().size(), eventsBefore) << "the host event is posted, not called";
    // Lets the posted event run. It also keeps a late event from reaching the next pass, where it
    // would upset that pass's baseline.
    settle();
    const auto after = events->events();
    ASSERT_EQ(after.size(), eventsBefore + 1);
    EXPECT_EQ(after.back().line, "media " + id);
    EXPECT_TRUE(after.back().onMain);
  }
}

// Checks what reaches the stored rows from three payloads: an image given as a URL, a recorded
// audio through sendFileMessage, and a document with an escaped name. The port stays online, so
// the sends are expected to succeed.
TEST_F(MediaSend, WhatTheComposerIsGiven) {
  MediaData image = media("file://" + photo, "photo.jpg");
  // Trimming works inward from both ends and stops at the first character that is neither space
  // nor tab. At the end that is the line break, so "a caption\n" is left.
  image.caption = " \t a caption\n\t ";
  image.fileKey = "k3y";
  SendAnswer sent;
  QorMessenger::sendImageMessage(kBob, image, std::nullopt, {"carol@chat.example"}, sent.listener());
  ASSERT_TRUE(sent.success);
  auto row = mediaRow(sent.message->messageId);
  EXPECT_EQ(row->caption, "a caption\n") << "spaces and tabs go, the line break stays";
  EXPECT_EQ(row->localFileURL, photo) << "the URL's path";
  EXPECT_EQ(row->fileName, "photo.jpg");
  EXPECT_EQ(row->fileKey, "k3y");
  EXPECT_EQ(row->thumbImage, "dGh1bWI=");
  auto message = storedRow(sent.message->messageId);
  // The mentions are stored as bytes holding a JSON array, hence the check for presence and the
  // conversion to a string before comparing.
  ASSERT_TRUE(message->mentionedUsersIds);
  EXPECT_EQ(std::string(message->mentionedUsersIds->begin(), message->mentionedUsersIds->end()),
            R"(["carol@chat.example"])");

  SendAnswer recorded;
  // A recording is stored with the ordinary message type "audio"; only `audioType` in the media
  // row keeps the difference.
  QorMessenger::sendFileMessage(fileMessage(MessageType::audioRecorded, tone, "tone.aac"), recorded.listener());
  ASSERT_TRUE(recorded.success);
  EXPECT_EQ(mediaRow(recorded.message->messageId)->audioType, "recording");
  EXPECT_EQ(storedRow(recorded.message->messageId)->msgType, "audio");

  // A document is copied into the document media folder under its own name; the caption is empty.
  const std::string escaped = "file://" + (tmp.path() / "report%20v2.pdf").string();
  SendAnswer document;
  // The name passed along is the default "x", yet the row ends up with "report v2.pdf": a
  // document's name comes from its decoded URL, with %20 turned into a space.
  MediaData d = media(escaped);
  d.caption = "ignored";
  QorMessenger::sendDocumentMessage(kBob, d, std::nullopt, document.listener());
  ASSERT_TRUE(document.success) << (document.error ? document.error->message() : "");
  auto docRow = mediaRow(document.message->messageId);
  EXPECT_EQ(docRow->fileName, "report v2.pdf");
  EXPECT_EQ(docRow->caption, "");
  // 17 is the real length of the file's text; the 11 that `media` passed is not used.
  EXPECT_EQ(docRow->fileSize, 17);
  EXPECT_NE(docRow->localFileURL, paper) << "the copy, not the host's file";
}

}  // namespace
