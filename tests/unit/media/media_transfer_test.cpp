// The pieces of media transfer that need no server: which file an upload sends and how its form
// names it, where a download goes, which tokens may reach a URL, and the move of the media
// folders into the application-group container.
#include "core/safe_path.h"
#include "media/qor_downloader.h"
#include "media/qor_uploader.h"
#include "media_prep_support.h"
#include "quorvane/media_utils.h"
#include "quorvane/qor_utils_files.h"

using namespace quorvane;
using namespace mediatest;
using quorvane::media::QorDownloader;
using quorvane::media::QorUploader;

namespace {

class MediaTransferPieces : public MediaPrep {
 protected:
  // This override replaces the one in MediaPrep, so that one is called by hand; without it a test
  // would lack the fresh device root and could inherit an encryption setting.
  void SetUp() override {
    MediaPrep::SetUp();
    QorDefaults::setXmppDomain("example.com");  // a chat JID is valid only in the configured domain
  }
  // Builds the least a form upload needs. The kind is written to both the message and its media
  // part, and the chat type keeps its default, which the tests expect to come out as "chat".
  static ChatMessage mediaMessage(MessageType kind, const fs::path& local, const std::string& name,
                                  const std::string& key = "") {
    ChatMessage m;
    m.messageId = "m1";
    m.messageType = kind;
    m.chatUserJid = "bob@example.com";
    m.mediaChatMessage = std::make_shared<MediaChatMessage>();
    m.mediaChatMessage->messageType = kind;
    m.mediaChatMessage->mediaLocalStoragePath = local.string();
    m.mediaChatMessage->mediaFileName = name;
    m.mediaChatMessage->mediaFileKey = key;
    return m;
  }
};

// (kind, encryption setting, file key) → the file sent and how the form names it.
TEST_F(MediaTransferPieces, UploadPathAndFormNames) {
  const fs::path dir = inputs_.path();
  writeText(dir / "Image1.jpg", "plain");
  // The sibling is plain text written by hand: forming an upload is tested by which path it picks,
  // not by what the file contains.
  writeText(dir / "Image1-encrypted.jpg", "sibling");
  writeText(dir / "stored (1).pdf", "doc");
  writeText(dir / "Audio1.aac", "audio");
  struct Case {
    const char* what;
    MessageType kind;
    bool setting;
    std::string key;
    fs::path local;
    std::string mediaFileName;
    fs::path sent;
    std::string partName;
    std::string mime;
  } cases[] = {
      {"plain", MessageType::image, false, "", dir / "Image1.jpg", "Image1.jpg", dir / "Image1.jpg", "Image1.jpg",
       "image/jpeg"},
      {"setting on", MessageType::image, true, "k", dir / "Image1.jpg", "Image1.jpg", dir / "Image1-encrypted.jpg",
       "Image1-encrypted.jpg", "image/jpeg"},
      {"key, setting off", MessageType::image, false, "k", dir / "Image1.jpg", "Image1.jpg",
       dir / "Image1-encrypted.jpg", "Image1-encrypted.jpg", "image/jpeg"},
      {"document keeps its message name", MessageType::document, false, "", dir / "stored (1).pdf", "report.pdf",
       dir / "stored (1).pdf", "report.pdf", "application/pdf"},
      {"escaped path", MessageType::audio, false, "", dir / "Audio%31.aac", "Audio1.aac", dir / "Audio1.aac",
       "Audio1.aac", "audio/aac"},
  };
  // A file key alone is enough to choose the sibling, even with the setting off. The part name
  // follows the file sent, except for a document, which shows the receiver the name from the
  // message. In the escaped path %31 stands for the character 1, so Audio%31.aac finds Audio1.aac.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QorDefaults::setEnableFileEncryption(c.setting);
    auto form = QorUploader::formUpload(mediaMessage(c.kind, c.local, c.mediaFileName, c.key));
    ASSERT_TRUE(form);
    EXPECT_EQ(form->file, c.sent);
    EXPECT_EQ(form->fileName, c.partName);
    EXPECT_EQ(form->mimeType, c.mime);
    EXPECT_EQ(form->type, "chat");
    EXPECT_EQ(form->toUser, "bob");
  }
}

TEST_F(MediaTransferPieces, UploadFindsThePreparedFileAgainInItsKindFolder) {
  const fs::path images = *QorUtils::attachmentsDocumentDirectory(MessageType::image);
  writeText(images / "Image2.jpg", "plain");
  writeText(images / "Image2-encrypted.jpg", "sibling");
  // This folder is never made, so the stored path leads nowhere and the file has to be found by
  // its message name in the folder of its kind.
  const fs::path gone = inputs_.path() / "moved" / "Image2.jpg";
  auto form = QorUploader::formUpload(mediaMessage(MessageType::image, gone, "Image2.jpg"));
  ASSERT_TRUE(form);
  EXPECT_EQ(form->file, images / "Image2.jpg");
  // The message has no key here, so this also shows that the setting alone is enough to choose the
  // sibling.
  QorDefaults::setEnableFileEncryption(true);
  form = QorUploader::formUpload(mediaMessage(MessageType::image, gone, "Image2.jpg"));
  ASSERT_TRUE(form);
  EXPECT_EQ(form->file, images / "Image2-encrypted.jpg");
  // Videos have no second place; an outside name never leaves the folder.
  const fs::path videos = *QorUtils::attachmentsDocumentDirectory(MessageType::video);
  writeText(videos / "Video2.mp4", "v");
  EXPECT_FALSE(QorUploader::formUpload(mediaMessage(MessageType::video, gone, "Video2.mp4")));
  // The file really exists one level above the image folder, so the refusal comes from the name
  // and not from a missing file.
  writeText(images.parent_path() / "outside.jpg", "x");
  EXPECT_FALSE(QorUploader::formUpload(mediaMessage(MessageType::image, gone, "../outside.jpg")));
}

TEST_F(MediaTransferPieces, UploadsThatCannotBeFormed) {
  writeText(inputs_.path() / "a.jpg", "x");
  // Everything else in this message is good, so only the dropped media part can be the reason for
  // the failure.
  ChatMessage noMedia = mediaMessage(MessageType::image, inputs_.path() / "a.jpg", "a.jpg");
  noMedia.mediaChatMessage.reset();
  EXPECT_FALSE(QorUploader::formUpload(noMedia));
  EXPECT_FALSE(QorUploader::formUpload(mediaMessage(MessageType::image, inputs_.path() / "missing.jpg", "missing.jpg")));
  // %zz is not a valid escape, and no file has that literal name either.
  EXPECT_FALSE(QorUploader::formUpload(mediaMessage(MessageType::image, inputs_.path() / "bad%zz.jpg", "x.jpg")));
  EXPECT_FALSE(QorUploader::formUpload(mediaMessage(MessageType::image, inputs_.path(), "a.jpg")));  // a folder
  ChatMessage noUser = mediaMessage(MessageType::image, inputs_.path() / "a.jpg", "a.jpg");
  // The file is there and readable; an address without a usable user part is enough to stop the
  // upload.
  noUser.chatUserJid = "not a jid";
  EXPECT_FALSE(QorUploader::formUpload(noUser));
}

TEST_F(MediaTransferPieces, GroupAndBroadcastTypes) {
  writeText(inputs_.path() / "a.jpg", "x");
  for (auto [chat, type] : {std::pair{ChatType::groupChat, "groupchat"}, std::pair{ChatType::broadcast, "broadcast"}}) {
    ChatMessage m = mediaMessage(MessageType::image, inputs_.path() / "a.jpg", "a.jpg");
    m.messageChatType = chat;
    // The domain is a subdomain of the configured one, and toUser is again only the part before
    // the @.
    m.chatUserJid = "team1@mix.example.com";
    auto form = QorUploader::formUpload(m);
    ASSERT_TRUE(form);
    EXPECT_EQ(form->type, type);
    EXPECT_EQ(form->toUser, "team1");
  }
}

// (kind, names) → the name a download is stored under.
TEST_F(MediaTransferPieces, DownloadNames) {
  // Sets just the kind, the token and the name; no chat user or local path is needed to choose a
  // destination name.
  auto named = [](MessageType kind, std::string token, std::string name) {
    ChatMessage m;
    m.messageType = kind;
    m.mediaChatMessage = std::make_shared<MediaChatMessage>();
    m.mediaChatMessage->mediaFileUrl = std::move(token);
    m.mediaChatMessage->mediaFileName = std::move(name);
    return QorDownloader::destinationName(m);
  };
  auto isFresh = [](const std::optional<std::string>& name, const std::string& prefix, const std::string& ext) {
    // The length is checked first, so the substr calls that follow stay within the text.
    return name && name->size() == prefix.size() + 32 + ext.size() && name->rfind(prefix, 0) == 0 &&
           name->ends_with(ext) && isMadeOf(name->substr(prefix.size(), 32), "0123456789abcdef", 32);
  };
  const auto image1 = named(MessageType::image, "t.jpg", "x.jpg");
  EXPECT_TRUE(isFresh(image1, "Image", ".jpg"));
  // The same message gives another name on each call, so two downloads do not land on one file,
  // and a caller must keep the name it got.
  EXPECT_NE(image1, named(MessageType::image, "t.jpg", "x.jpg"));
  EXPECT_TRUE(isFresh(named(MessageType::video, "t.mp4", "x.mp4"), "Video", ".mp4"));
  // Audio is stored under its token, a document under the name in the message. Recorded audio and
  // text have no destination name at all.
  EXPECT_EQ(named(MessageType::audio, "abc.aac", "x.aac"), "abc.aac");
  EXPECT_EQ(named(MessageType::document, "abc.pdf", "report.pdf"), "report.pdf");
  EXPECT_FALSE(named(MessageType::audioRecorded, "abc.aac", "x.aac"));
  EXPECT_FALSE(named(MessageType::text, "abc", "x"));
}

TEST(MediaTokens, OnlyOnePlainPathSegmentReachesTheUrl) {
  for (const char* ok : {"0af3.jpg", "a_b-c.D", "x"}) EXPECT_TRUE(QorDownloader::isAcceptedToken(ok)) << ok;
  // Besides the dot names and separators, this covers characters that would change the meaning of
  // a URL (? and #), an escaped slash (%2f), a space and the two UTF-8 bytes of a non-ASCII
  // letter.
  for (const char* bad : {"", ".", "..", "../x", "a/b", "a?b", "a%2fb", "a b", "a#b", "\xc3\xa9"}) {
    EXPECT_FALSE(QorDownloader::isAcceptedToken(bad)) << bad;
  }
  // Length counts too: these are all accepted characters, but 256 of them are refused.
  EXPECT_FALSE(QorDownloader::isAcceptedToken(std::string(256, 'a')));
}

TEST(RenameUnique, NeverReplacesAndNumbersTheName) {
  qortest::TempDir dir;
  writeText(dir.path() / "a.pdf", "first");
  writeText(dir.path() / "in1", "second");
  writeText(dir.path() / "in2", "third");
  // The steps build on each other: a.pdf is taken, so the first move makes "a (1).pdf", and with
  // both of those present the second has to go on to "a (2).pdf".
  EXPECT_EQ(renameUnique(dir.path() / "in1", dir.path() / "a.pdf"), dir.path() / "a (1).pdf");
  EXPECT_EQ(renameUnique(dir.path() / "in2", dir.path() / "a.pdf"), dir.path() / "a (2).pdf");
  // "first" has 5 bytes and "second" has 6, so the first move did not replace the file already
  // there.
  EXPECT_EQ(readBytes(dir.path() / "a.pdf").size(), 5u);
  // A missing source gives no path, even though the target name is free.
  EXPECT_FALSE(renameUnique(dir.path() / "missing", dir.path() / "b.pdf"));
}

// The media folders of the Documents folder move into the container.
TEST_F(MediaTransferPieces, TransferMovesTheKindFoldersIntoTheContainer) {
  const fs::path docs = root_.path() / "Documents" / "QorMedia";
  fs::create_directories(docs / "Video");
  fs::create_directories(docs / "Document" / "sub");
  writeText(docs / "Video" / "a.mp4", "new a");
  writeText(docs / "Video" / "b.mp4", "b");
  writeText(docs / "Document" / "r.pdf", "r");
  writeText(docs / "stray.txt", "root files stay");
  // The container has to be named before the transfer runs, as this is what gives the files
  // somewhere to go.
  QorUtils::setAppGroupContainerId("group.transfer");
  const fs::path container = root_.path() / "AppGroups" / "group.transfer" / "QorMedia";
  fs::create_directories(container / "Video");
  // A file of the same name waits in the container, so the transfer meets a name that is already
  // taken.
  writeText(container / "Video" / "a.mp4", "old a");

  MediaUtils::transferDocumentDirectoryFiles();

  EXPECT_EQ(readBytes(container / "Video" / "a.mp4").size(), 5u);  // replaced by the moved one
  EXPECT_TRUE(fs::exists(container / "Video" / "b.mp4"));
  EXPECT_TRUE(fs::exists(container / "Document" / "r.pdf"));
  EXPECT_TRUE(fs::is_directory(docs / "Video"));  // the emptied source stays
  // The file is gone from the old place, so it was moved and not copied.
  EXPECT_FALSE(fs::exists(docs / "Video" / "a.mp4"));
  EXPECT_TRUE(fs::is_directory(docs / "Document" / "sub"));  // folders are not moved
  EXPECT_TRUE(fs::exists(docs / "stray.txt"));
  // Neither Audio nor Image was made under Documents by this test, so the transfer prepares the
  // folders of these kinds whether or not they have files.
  EXPECT_TRUE(fs::is_directory(container / "Audio"));  // made although nothing moved
  EXPECT_TRUE(fs::is_directory(container / "Image"));
}

TEST_F(MediaTransferPieces, TransferWithoutContainerLeavesFilesInPlace) {
  const fs::path docs = root_.path() / "Documents" / "QorMedia";
  fs::create_directories(docs / "Image");
  writeText(docs / "Image" / "a.jpg", "a");
  // MediaPrep clears the suite name and this test names no container, so there is no target to
  // move to.
  MediaUtils::transferDocumentDirectoryFiles();
  // readBytes gives an empty result for a missing file, so one byte proves both that the file is
  // still there and that it was not emptied.
  EXPECT_EQ(readBytes(docs / "Image" / "a.jpg").size(), 1u);
}

}  // namespace
