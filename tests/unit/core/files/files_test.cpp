/*
 * Checks where media files land on the device, how they are named, and what may be written or
 * deleted there. The fixture points the process-wide device root at a temporary folder, and the
 * base folder is then either Documents or an application group's container, depending on the group
 * id set at that moment. Saving, looking up and deleting go through that base folder, so the tests
 * compare returned paths with paths built by hand and then look at the disk. The root, group id,
 * encryption switch, bundle identifier and pictures folder are shared by the whole process, so a
 * test that changes one has to put it back.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "core/settings_store.h"
#include "database/database_paths.h"
#include "platform/locations.h"
#include "platform/settings_suite.h"
#include "quorvane/qor_constants.h"
#include "quorvane/qor_defaults.h"
#include "quorvane/qor_encryption.h"
#include "quorvane/qor_utils_files.h"
#include "support/test_support.h"

using namespace quorvane;
namespace fs = std::filesystem;

namespace {

// A missing file reads as the empty string, so where existence matters a test has to ask for it
// separately.
std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

// A fresh device root, no application group, file encryption off.
class Files : public ::testing::Test {
 protected:
  // These values outlive a test, so they are set here without relying on what ran before. The root
  // comes first, so that the settings below are not written under an earlier root.
  void SetUp() override {
    platform::Locations::setDeviceRoot(root_.path());
    QorConstants::setSuiteName("");
    QorDefaults::setEnableFileEncryption(false);
  }
  // The encryption switch and group id are reset while the root still names this test's folder;
  // the root is cleared last, so it does not go on naming that folder.
  void TearDown() override {
    QorDefaults::setEnableFileEncryption(false);
    QorConstants::setSuiteName("");
    platform::Locations::setDeviceRoot({});
  }
  fs::path documents() const { return root_.path() / "Documents"; }
  fs::path container(const std::string& id) const { return root_.path() / "AppGroups" / id; }

  qortest::TempDir root_;
};

}  // namespace

// The base folder is the container when the id is a usable folder name, and Documents otherwise.
// Blank ids count as no group, and ".." and "a/b" are refused because they would lead to another
// folder.
TEST_F(Files, BaseFolderIsTheContainerOnlyForANonBlankGroupId) {
  struct Case {
    std::string id;
    bool container;
  } cases[] = {
      {"", false},
      {"  ", false},
      {"\n\t", false},
      // Unicode white space and line breaks are blank too, for the files as for the settings.
      {"\u00a0", false},
      {"\u2003\u2028\u2029", false},
      {"\u0085\u3000", false},
      {"group.com.example", true},
      {"..", false},
      {"a/b", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("id '" + c.id + "'");
    QorConstants::setSuiteName(c.id);
    auto expected = c.container ? container(c.id) : documents();
    // The database, the media folders and the database layer's own lookup have to agree on one
    // base folder; otherwise part of the data would stay behind in Documents.
    EXPECT_EQ(QorUtils::getGroupContainerIDPath(), expected);
    EXPECT_EQ(QorUtils::getDBFilePath(), expected / QorConstants::dbPathExtension());
    EXPECT_EQ(QorUtils::attachmentsDocumentDirectory(MessageType::image), expected / "QorMedia/Image");
    EXPECT_EQ(database::baseDirectory(), expected);
    EXPECT_EQ(database::appGroupContainer().has_value(), c.container);
    // The settings take the group suite exactly when the files take the container.
    if (auto group = platform::SettingsSuite::forAppGroup(c.id)) group->setBool(QorConstants::didMigrateToAppGroups, true);
    // Starts as false, so a call that never sets it counts as not using the group suite.
    bool groupSuite = false;
    settings::settingsSuite(&groupSuite);
    EXPECT_EQ(groupSuite, c.container);
  }
}

// Setting the id through QorUtils reaches the constants, the stored defaults and the paths. Paths
// are worked out on each call, so none from before the change is reused.
TEST_F(Files, SettingTheGroupIdMovesEveryLaterPath) {
  QorUtils::setAppGroupContainerId("group.com.example");
  EXPECT_EQ(QorConstants::suiteName(), "group.com.example");
  EXPECT_EQ(QorDefaults::appGroupContainerID(), "group.com.example");
  EXPECT_EQ(QorUtils::profileDocumentDirectory(), container("group.com.example") / "QorMedia/ProfileImage");
}

// Recorded audio shares the folder of other audio, and kinds without a file of their own get the
// QorMedia folder itself. Asking for a folder also creates it, parents included.
TEST_F(Files, MediaFolderPerMessageKindCreatedOnce) {
  struct Case {
    MessageType type;
    const char* folder;
  } cases[] = {
      {MessageType::image, "QorMedia/Image"},       {MessageType::video, "QorMedia/Video"},
      {MessageType::audio, "QorMedia/Audio"},       {MessageType::audioRecorded, "QorMedia/Audio"},
      {MessageType::document, "QorMedia/Document"}, {MessageType::text, "QorMedia"},
      {MessageType::location, "QorMedia"},          {MessageType::contact, "QorMedia"},
      {MessageType::notification, "QorMedia"},
  };
  for (const auto& c : cases) {
    auto first = QorUtils::attachmentsDocumentDirectory(c.type);
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, documents() / c.folder);
    EXPECT_TRUE(fs::is_directory(*first));
    // The marker would vanish if the second call removed the folder and made it again.
    std::ofstream(*first / "marker") << "x";
    EXPECT_EQ(QorUtils::attachmentsDocumentDirectory(c.type), first);
    EXPECT_TRUE(fs::exists(*first / "marker"));  // the second call made nothing anew
  }
  // Media folders are open to their owner alone (0700).
  EXPECT_EQ(fs::status(documents() / "QorMedia/Image").permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(QorUtils::getFilePathInDocuments("a.pdf", MessageType::document), (documents() / "QorMedia/Document/a.pdf").string());
}

TEST_F(Files, SavingWithoutEncryptionLeavesOnePlainFile) {
  auto saved = QorUtils::saveInDirectory(bytes("jpeg bytes"), "photo.jpg", MessageType::image);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->first, (documents() / "QorMedia/Image/photo.jpg").string());
  // Without encryption the key is present but empty, which is different from an absent one.
  EXPECT_EQ(saved->second, "");
  EXPECT_EQ(readAll(*saved->first), "jpeg bytes");
  int count = 0;
  // Adds one per regular file, so an enciphered copy or a leftover temporary file would make the
  // total 2.
  for (auto& e : fs::directory_iterator(documents() / "QorMedia/Image")) count += e.is_regular_file();
  EXPECT_EQ(count, 1);
  // Saving again replaces the file.
  ASSERT_TRUE(QorUtils::saveInDirectory(bytes("new"), "photo.jpg", MessageType::image));
  EXPECT_EQ(readAll(*saved->first), "new");
}

// The plain file stays next to the enciphered copy. The returned key is the means to open that
// copy, so the caller has to keep it.
TEST_F(Files, SavingWithEncryptionAddsTheEncipheredCopyAndItsKey) {
  QorDefaults::setEnableFileEncryption(true);
  auto saved = QorUtils::saveInDirectory(bytes("secret picture"), "photo.jpg", MessageType::image);
  ASSERT_TRUE(saved);
  ASSERT_TRUE(saved->second);
  EXPECT_EQ(saved->second->size(), 32u);
  fs::path folder = documents() / "QorMedia/Image";
  EXPECT_EQ(readAll(folder / "photo.jpg"), "secret picture");
  // Builds the name from the path alone; the check after it shows that the save really put the
  // copy there.
  auto encrypted = QorUtils::getEncryptedFileName(saved->first);
  EXPECT_EQ(encrypted, (folder / "photo-encrypted.jpg").string());
  ASSERT_TRUE(fs::exists(*encrypted));
  EXPECT_NE(readAll(*encrypted), "secret picture");
  // The copy deciphers back with the returned key.
  auto [plain, name] = QorEncryption::decryptFile(folder, "photo-encrypted.jpg", *saved->second);
  // decryptFile writes over the enciphered copy, so from here on photo-encrypted.jpg holds the
  // plain bytes.
  ASSERT_TRUE(plain);
  EXPECT_EQ(readAll(*plain), "secret picture");
}

// Path parts in a supplied name are dropped, so "../../victim/keep.txt" is saved as keep.txt in
// the Document folder. What is left must be a real file name.
TEST_F(Files, NamesFromOutsideNeverLeadOutOfTheMediaFolder) {
  fs::create_directories(root_.path() / "victim");
  std::ofstream(root_.path() / "victim" / "keep.txt") << "keep";
  // Only the last component counts.
  auto saved = QorUtils::saveInDirectory(bytes("x"), "../../victim/keep.txt", MessageType::document);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->first, (documents() / "QorMedia/Document/keep.txt").string());
  EXPECT_EQ(readAll(root_.path() / "victim" / "keep.txt"), "keep");
  // Each of these has no usable last component: empty, a dot name, a trailing slash, or a NUL
  // inside. The NUL case needs the explicit length 3, or the string would end after "a".
  for (std::string bad : std::vector<std::string>{"", ".", "..", "dir/", "a/..", std::string("a\0b", 3)}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(QorUtils::saveInDirectory(bytes("x"), bad, MessageType::image));
    EXPECT_FALSE(QorUtils::getFilePathInDocuments(bad, MessageType::image));
    if (bad != "dir/") {
      EXPECT_FALSE(QorUtils::getSaveFileUrl(bad));  // a URL's "dir/" names "dir"
    }
  }
  // A link planted in a media folder is not written through.
  fs::create_symlink(root_.path() / "victim" / "keep.txt", documents() / "QorMedia/Document/link.txt");
  // The link's name is harmless, so a check on names alone would let it through. Writing would
  // follow the link and change keep.txt outside the media folders.
  EXPECT_FALSE(QorUtils::saveInDirectory(bytes("x"), "link.txt", MessageType::document));
  EXPECT_EQ(readAll(root_.path() / "victim" / "keep.txt"), "keep");
}

// Deleting takes a full path, so it has to check the place as well as the kind of file. The calls
// that must do nothing come first, while the saved video is there to prove it.
TEST_F(Files, DeleteRemovesOnlyRegularFilesOfTheMediaFolders) {
  auto saved = QorUtils::saveInDirectory(bytes("x"), "a.mp4", MessageType::video);
  ASSERT_TRUE(saved);
  fs::create_directories(root_.path() / "victim");
  std::ofstream(root_.path() / "victim" / "keep.txt") << "keep";
  fs::create_symlink(root_.path() / "victim" / "keep.txt", documents() / "QorMedia/Video/link.txt");

  QorUtils::deleteInDirectory("");
  QorUtils::deleteInDirectory((root_.path() / "victim" / "keep.txt").string());                   // elsewhere
  // The path starts inside the media folder, but its three ".." climb from Video past QorMedia and
  // Documents to the device root, and so reach victim. Comparing the beginning of the path is
  // therefore not enough.
  QorUtils::deleteInDirectory((documents() / "QorMedia/Video/../../../victim/keep.txt").string());  // climbing out
  QorUtils::deleteInDirectory((documents() / "QorMedia/Video/link.txt").string());                 // a link
  QorUtils::deleteInDirectory((documents() / "QorMedia/Video").string());                          // a folder
  QorUtils::deleteInDirectory((documents() / "QorMedia").string());
  EXPECT_TRUE(fs::exists(root_.path() / "victim" / "keep.txt"));
  // is_symlink looks at the link itself. Plain exists() would follow it and say only that keep.txt
  // is there.
  EXPECT_TRUE(fs::is_symlink(documents() / "QorMedia/Video/link.txt"));
  EXPECT_TRUE(fs::exists(*saved->first));

  QorUtils::deleteInDirectory(*saved->first);
  EXPECT_FALSE(fs::exists(*saved->first));
  EXPECT_FALSE(QorUtils::checkIfFileExistsIn(*saved->first));
  QorUtils::deleteInDirectory(*saved->first);  // gone already: nothing happens

  // Files of the Documents media folders stay reachable after an application group is set.
  auto old = QorUtils::saveInDirectory(bytes("x"), "b.jpg", MessageType::image);
  QorConstants::setSuiteName("group.com.example");
  // The file was saved under Documents before the id changed, so deleting must accept that folder
  // as well as the container in use now.
  QorUtils::deleteInDirectory(*old->first);
  EXPECT_FALSE(fs::exists(*old->first));
}

// The same naming rule as for files in a folder, applied to the last component. A folder called
// img.jpg keeps its name, and an absent path stays absent.
TEST(FileNames, EncipheredName) {
  struct Case {
    std::optional<std::string> path, expected;
  } cases[] = {
      {"/m/QorMedia/Image/photo.jpg", "/m/QorMedia/Image/photo-encrypted.jpg"},
      {"/m/a.tar.gz", "/m/a-encrypted.gz"},
      {"/m/notes", "/m/notes-encrypted.notes"},
      {"photo.jpg", "photo-encrypted.jpg"},
      {"/img/img.jpg/img.jpg", "/img/img.jpg/img-encrypted.jpg"},  // only the last component is renamed
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(QorUtils::getEncryptedFileName(c.path), c.expected) << c.path.value_or("<absent>");
}

// An absent second part takes its hyphen with it. The dot is written in any case, so three absent
// parts give ".".
TEST(FileNames, UploadName) {
  EXPECT_EQ(QorUtils::getFileName("user1", std::nullopt, "jpg"), "user1.jpg");
  EXPECT_EQ(QorUtils::getFileName("user1", "123", "jpg"), "user1-123.jpg");
  EXPECT_EQ(QorUtils::getFileName(std::nullopt, std::nullopt, std::nullopt), ".");
}

// The last extension decides, in either case, so "a.tar.gz" counts as gzip. A name that merely
// starts with a dot, ends with one, or has an unknown extension gets application/octet-stream.
TEST(FileNames, MimeTypes) {
  struct Case {
    const char* path;
    const char* type;
  } cases[] = {
      {"/a/photo.jpg", "image/jpeg"},   {"PHOTO.JPEG", "image/jpeg"}, {"x.png", "image/png"},
      {"clip.mp4", "video/mp4"},        {"clip.MOV", "video/quicktime"}, {"voice.m4a", "audio/mp4"},
      {"song.mp3", "audio/mpeg"},       {"doc.pdf", "application/pdf"}, {"a.tar.gz", "application/gzip"},
      {"sheet.xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"noextension", "application/octet-stream"}, {"weird.qqqq", "application/octet-stream"},
      {".jpg", "application/octet-stream"}, {"trailing.", "application/octet-stream"}, {"", "application/octet-stream"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QorUtils::mimeType(c.path), c.type) << c.path;
    EXPECT_EQ(Utils::mimeTypeForPath(c.path), c.type) << c.path;
  }
}

// Query and fragment are cut off and the last component is percent-decoded before it is checked.
// That order matters: "%2e%2e" becomes ".." and "a%2Fb" gains a slash, and both would pass if
// checked before decoding. A bad escape or a URL without a path gives no result.
TEST_F(Files, SaveFileUrlTakesTheLastComponentOfAUrlOrPath) {
  struct Case {
    const char* text;
    std::optional<std::string> name;
  } cases[] = {
      {"https://cdn.example/media/a/b%20c.jpg?token=1#x", "b c.jpg"},
      {"file:///tmp/x/y.png", "y.png"},
      {"/some/folder/z.pdf", "z.pdf"},
      {"plain.txt", "plain.txt"},
      {"https://cdn.example/media/%2e%2e", std::nullopt},
      {"https://cdn.example/media/a%2Fb", std::nullopt},
      {"https://cdn.example/bad%zz", std::nullopt},
      {"https://cdn.example", std::nullopt},
  };
  for (const auto& c : cases) {
    auto url = QorUtils::getSaveFileUrl(c.text);
    // The result is directly under Documents, not in a media folder, because no message kind is
    // given.
    EXPECT_EQ(url, c.name ? std::optional(documents() / *c.name) : std::nullopt) << c.text;
    EXPECT_EQ(Utils::getSaveFileUrl(c.text), url);
  }
}

// Without a bundle identifier the prefix "group." stands alone. The first check needs the
// identifier still unset, which is why the last line clears it again.
TEST(GroupContainerId, IsGroupDotBundleIdentifier) {
  EXPECT_EQ(QorUtils::getGroupContainerID(), "group.");
  QorUtils::setBundleIdentifier("com.example.host");
  EXPECT_EQ(QorUtils::getGroupContainerID(), "group.com.example.host");
  EXPECT_EQ(Utils::getGroupContainerID(), "group.com.example.host");
  QorUtils::setBundleIdentifier("");
}

#include <future>

#include "quorvane/qor_utils_media.h"

TEST_F(Files, ImagesOfMessagesAndTheGallery) {
  qortest::TempDir pictures;
  QorUtils::setPicturesDirectory(pictures.path());
  // 4 by 2 pixels with 3 channels need 24 bytes, all set to 200.
  auto jpeg = QorImage::fromPixels(4, 2, 3, std::vector<std::uint8_t>(24, 200))->jpegData(0.9);
  ASSERT_TRUE(QorUtils::saveInDirectory(*jpeg, "pic.jpg", MessageType::image));
  ASSERT_TRUE(QorUtils::saveInDirectory(bytes("not an image"), "fake.jpg", MessageType::image));

  ChatMessage message;
  // The message has no media part yet, so this has to come before the part is attached below.
  EXPECT_FALSE(QorUtils::getImageFromMessage(message));  // no media part
  message.mediaChatMessage = std::make_shared<MediaChatMessage>();
  message.mediaChatMessage->mediaFileName = "pic.jpg";
  auto image = QorUtils::getImageFromMessage(message);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->size(), (QorSize{4, 2}));
  // The cases fail for different reasons: a file that is no image, a file that does not exist, a
  // name whose last component is "..", and an empty name.
  for (const char* name : {"fake.jpg", "missing.jpg", "../Image/pic.jpg/..", ""}) {
    message.mediaChatMessage->mediaFileName = name;
    EXPECT_FALSE(QorUtils::getImageFromMessage(message)) << name;
  }

  // Nothing is returned here and the copying happens on a queue, so the results cannot be checked
  // straight away.
  QorUtils::saveImagesInGallery("pic.jpg");
  QorUtils::saveImagesInGallery("fake.jpg");
  QorUtils::saveImagesInGallery("..");
  // The queue runs in order: once a later album change reports, the gallery copies are done.
  std::promise<bool> done;
  QorUtils::deleteDownloadedImageFromAlbum("none", std::string("none"), [&](bool ok) { done.set_value(ok); });
  // Blocks until the callback has run, which also keeps `done` alive for as long as the callback
  // refers to it. The reported value is ignored, since just the timing matters.
  done.get_future().wait();
  // The gallery copy equals the saved JPEG byte for byte, so the picture was not encoded a second
  // time.
  EXPECT_EQ(readAll(pictures / "pic.jpg"), std::string(jpeg->begin(), jpeg->end()));
  EXPECT_FALSE(fs::exists(pictures / "fake.jpg"));
  // The pictures folder is a process-wide setting and must not go on naming this test's temporary
  // folder.
  QorUtils::setPicturesDirectory({});
}
