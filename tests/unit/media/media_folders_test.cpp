/*
 * Checks where each kind of message keeps its media, when an enciphered sibling is written next to
 * a file, and how MediaStatus values map to text and back. The folder and encryption tests run on
 * the fresh device root of MediaPrep, with encryption off until a test turns it on. The status
 * test touches no files and needs no fixture.
 */
#include "media_prep_support.h"
#include "quorvane/media_utils.h"
#include "quorvane/qor_utils_files.h"

using namespace quorvane;
using namespace mediatest;

namespace {
class MediaFolders : public MediaPrep {};
}  // namespace

TEST_F(MediaFolders, EachKindHasItsFolderAndRecordedAudioLivesInTheRoot) {
  const fs::path base = root_.path() / "Documents" / "QorMedia";
  struct Case {
    MessageType kind;
    fs::path folder;
  } cases[] = {
      {MessageType::image, base / "Image"},  {MessageType::video, base / "Video"},
      {MessageType::audio, base / "Audio"},  {MessageType::document, base / "Document"},
      {MessageType::audioRecorded, base},    {MessageType::text, base},
      {MessageType::location, base},         {MessageType::contact, base},
      {MessageType::notification, base},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(toRaw(c.kind));
    EXPECT_EQ(MediaUtils::attachmentsDocumentDirectory(c.kind), c.folder);
    // Nothing in this test makes these folders, so the lookup above has to leave one in place.
    EXPECT_TRUE(fs::is_directory(c.folder));
    // The file itself need not exist: the result is only a path. A name that climbs out of the
    // folder, or an empty one, gives no path.
    EXPECT_EQ(MediaUtils::getMediaPathFor("a.jpg", c.kind), c.folder / "a.jpg");
    EXPECT_FALSE(MediaUtils::getMediaPathFor("../a.jpg", c.kind));
    EXPECT_FALSE(MediaUtils::getMediaPathFor("", c.kind));
  }
  // The download folders keep recorded audio with the other audio.
  EXPECT_EQ(QorUtils::attachmentsDocumentDirectory(MessageType::audioRecorded), base / "Audio");
}

TEST_F(MediaFolders, TheSiblingIsMadeOnlyWithEncryptionOn) {
  const fs::path folder = *MediaUtils::attachmentsDocumentDirectory(MessageType::image);
  writeText(folder / "photo.jpg", "plain bytes");
  // With encryption off the result is empty, which a caller can tell from a failed read, where a
  // pair with an empty key comes back.
  EXPECT_FALSE(MediaUtils::encryptFile(folder, "photo.jpg", MessageType::image));
  EXPECT_FALSE(fs::exists(folder / "photo-encrypted.jpg"));

  QorDefaults::setEnableFileEncryption(true);
  auto made = MediaUtils::encryptFile(folder, "photo.jpg", MessageType::image);
  ASSERT_TRUE(made);
  EXPECT_EQ(made->first, folder / "photo-encrypted.jpg");
  EXPECT_EQ(made->second.size(), 32u);
  EXPECT_TRUE(isMadeOf(made->second, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", 32));
  // A file that cannot be read: the plain path and no key.
  auto missing = MediaUtils::encryptFile(folder, "missing.jpg", MessageType::image);
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->first, folder / "missing.jpg");
  EXPECT_EQ(missing->second, "");
}

TEST(MediaStatusValues, RawValuesAndDescriptions) {
  for (auto [status, raw] : {std::pair{MediaStatus::processing, "processing"}, std::pair{MediaStatus::success, "success"},
                             std::pair{MediaStatus::failed, "failed"}}) {
    EXPECT_EQ(toRaw(status), raw);
    EXPECT_EQ(description(status), raw);
    EXPECT_EQ(fromRaw<MediaStatus>(raw), status);
  }
  // The match is exact: another case or an empty text gives no value and does not fall back to a
  // default.
  EXPECT_FALSE(fromRaw<MediaStatus>("Success"));
  EXPECT_FALSE(fromRaw<MediaStatus>(""));
}
