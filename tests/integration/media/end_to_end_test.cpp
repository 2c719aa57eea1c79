// The whole path against the local back end: media messages queued together upload one after the
// other, the token expires on the way (one login, the transfers go on), each downloads back by its
// token with the same bytes, and with encryption on the enciphered sibling travels and deciphers
// to the original.
#include "media_fixture.h"
#include "quorvane/media_utils.h"
#include "quorvane/qor_encryption.h"

namespace {

using namespace quorvane;
using namespace mediatest;

class EndToEnd : public MediaFixture {};

TEST_F(EndToEnd, ThreeMediaMessagesUploadInTurnAndComeBackWhole) {
  signIn("e2e-three");
  const fs::path image = folder(MessageType::image) / "Image0123456789abcdef0123456789abcdef.jpg";
  const fs::path video = folder(MessageType::video) / "Video0123456789abcdef0123456789abcdef.mp4";
  const fs::path doc = folder(MessageType::document) / "Minutes.pdf";
  writePattern(image, 50000, 1);
  writePattern(video, 200u * 1024 * 1024, 2);
  writePattern(doc, 70000, 3);
  std::vector<std::pair<ChatMessage, fs::path>> sent = {
      {message("e1", MessageType::image, image), image},
      {message("e2", MessageType::video, video), video},
      {message("e3", MessageType::document, doc), doc},
  };
  // The token expires while the first upload runs.
  const auto expired = std::make_shared<bool>(false);
  delegate->onUploadProgress = [expired] {
    if (!*expired) {
      *expired = true;
      control("POST", "/control/users/e2e-three/expire-token", "{}");
    }
  };
  for (const auto& [m, file] : sent) MediaManager::shared().uploadFile(m);
  ASSERT_TRUE(waitForEndings(3, std::chrono::seconds(240)));
  EXPECT_EQ(delegate->endings(), (std::vector<std::string>{"upOk:e1", "upOk:e2", "upOk:e3"}));
  EXPECT_EQ(received("login").size(), 1u);
  // One after the other: each upload request arrived after the previous one was answered.
  const auto uploads = received("media/");
  std::vector<std::string> order;
  for (const auto& r : uploads) order.push_back(r["headers"]["messageid"]);
  std::vector<std::string> distinct;
  for (const auto& id : order) {
    if (distinct.empty() || distinct.back() != id) distinct.push_back(id);
  }
  EXPECT_EQ(distinct, (std::vector<std::string>{"e1", "e2", "e3"}));

  for (const auto& [m, file] : sent) {
    SCOPED_TRACE(m.messageId);
    const std::string token = tokenOf(m.messageId);
    ASSERT_FALSE(token.empty());
    ChatMessage back = incoming("back-" + m.messageId, m.messageType, token, m.mediaChatMessage->mediaFileName);
    const auto outcome = downloadOutcomes(back);
    ASSERT_TRUE(qortest::waitUntil([&] { return !outcome->empty(); }, std::chrono::seconds(240)));
    ASSERT_EQ(*outcome, std::vector<bool>{true});
    const fs::path got = delegate->of("downOk", back.messageId).at(0).text;
    EXPECT_EQ(got.parent_path(), file.parent_path());
    EXPECT_NE(got, file);  // never over the sent file
    EXPECT_EQ(qortest::run({"cmp", "-s", got.string(), file.string()}).first, 0);
  }
  EXPECT_EQ(received("login").size(), 1u);
  EXPECT_TRUE(delegate->allOnMain());
}

TEST_F(EndToEnd, EncipheredSiblingTravelsAndDeciphersToTheOriginal) {
  signIn("e2e-cipher");
  QorDefaults::setEnableFileEncryption(true);
  const fs::path images = folder(MessageType::image);
  writePattern(images / "Image77.jpg", 123457, 5);
  auto sibling = MediaUtils::encryptFile(images, "Image77.jpg", MessageType::image);
  ASSERT_TRUE(sibling);
  ASSERT_EQ(sibling->second.size(), 32u);
  ChatMessage m = message("ec1", MessageType::image, images / "Image77.jpg");
  m.mediaChatMessage->mediaFileKey = sibling->second;
  MediaManager::shared().uploadFile(m);
  ASSERT_TRUE(waitForEndings(1));
  ASSERT_EQ(delegate->endings(), std::vector<std::string>{"upOk:ec1"});
  EXPECT_FALSE(fs::exists(sibling->first));  // removed after the 200
  EXPECT_TRUE(fs::exists(images / "Image77.jpg"));

  const auto outcome = downloadOutcomes(incoming("ec1-back", MessageType::image, tokenOf("ec1")));
  ASSERT_TRUE(qortest::waitUntil([&] { return !outcome->empty(); }, std::chrono::seconds(30)));
  ASSERT_EQ(*outcome, std::vector<bool>{true});
  const fs::path got = delegate->of("downOk", "ec1-back").at(0).text;
  EXPECT_NE(readAll(got), readAll(images / "Image77.jpg"));  // the enciphered form travelled
  auto plain = QorEncryption::decryptFile(got.parent_path(), got.filename().string(), sibling->second);
  ASSERT_TRUE(plain.first);
  EXPECT_EQ(readAll(*plain.first), readAll(images / "Image77.jpg"));

  // A deleted file: the server answers {"status": 204}.
  fs::remove(server().runDir() / "media" / tokenOf("ec1"));
  const auto gone = downloadOutcomes(incoming("ec1-gone", MessageType::image, tokenOf("ec1")));
  ASSERT_TRUE(qortest::waitUntil([&] { return !gone->empty(); }, std::chrono::seconds(30)));
  EXPECT_EQ(*gone, std::vector<bool>{false});
  ASSERT_EQ(delegate->of("downError", "ec1-gone").size(), 1u);
  EXPECT_EQ(delegate->of("downError", "ec1-gone")[0].text, "File not available");
  EXPECT_EQ(delegate->of("downError", "ec1-gone")[0].code, 204);
}

}  // namespace
