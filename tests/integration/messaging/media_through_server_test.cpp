// Media messages against the local back end's XMPP side and its media double together: the
// library signs in as alice, bob is a plain libstrophe client. An image sent with file encryption
// on is answered at once; its stanza leaves only after the upload, exactly once, and the body bob
// deciphers names the server's file token and the file key, which turn the served file back into
// the image.
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "core/percent_coding.h"
#include "database/message_manager.h"
#include "database/qor_database_controller.h"
#include "messaging_server_fixture.h"
#include "quorvane/media_manager.h"
#include "quorvane/qor_encryption.h"
#include "quorvane/qor_messenger.h"
#include "quorvane/qor_utils_files.h"

namespace {
using namespace quorvane;
using qortest::StropheClient;
using qortest::peerReads;
using qortest::withId;
namespace fs = std::filesystem;

class MediaThroughServer : public qortest::MessagingServerTest {
 protected:
  MediaThroughServer() : MessagingServerTest(true) {}

  void TearDown() override {
    MediaManager::shared().cancelAllTask();
    MessagingServerTest::TearDown();
  }
  // Alice signs in over XMPP and holds a REST token for the media double.
  void signIn() {
    signInAlice();
    QorDefaults::setBaseURL(server.restBaseUrl());
    QorDefaults::setWebCAFile(server.caFile().string());
    const auto made = qortest::httpRequest("POST", server.controlUrl() + "/control/users/alice/token", "{}");
    ASSERT_EQ(made.status, 200) << made.body;
    QorDefaults::setAuthtoken(nlohmann::json::parse(made.body)["token"].get<std::string>());
    ProfileDetails bob(jid("bob"));
    bob.name = "Bob";
    QorDatabaseController::shared().rosterManager().saveContact({bob}, ChatType::singleChat, false,
                                                                ContactType::live);
  }
  // Waits, pumping the main queue and every plain client.
  static bool until(const std::function<bool()>& condition,
                    std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    return qortest::waitUntil(
        [&] {
          StropheClient::waitFor([] { return false; }, std::chrono::milliseconds(1));
          return condition();
        },
        timeout);
  }
};

TEST_F(MediaThroughServer, AnImageGoesOutOnceAfterItsUploadNamingTheTokenAndTheKey) {
  signIn();
  auto bob = peer("bob");
  QorDefaults::setEnableFileEncryption(true);
  const fs::path image = *QorUtils::attachmentsDocumentDirectory(MessageType::image) / "Image0011.jpg";
  {
    std::ofstream out(image, std::ios::binary);
    for (int i = 0; i < 200000; ++i) out.put(char(i * 13 % 251));
  }
  auto [sibling, key] = QorEncryption::encryptFile(image.parent_path(), image.filename().string());
  ASSERT_TRUE(sibling && key);

  MediaData data;
  data.fileName = image.filename().string();
  data.fileURL = "file://" + image.string();
  data.fileSize = 200000;
  data.base64Thumbnail = "dGh1bWI=";
  data.fileKey = *key;
  data.caption = "  a cat\t";
  std::optional<ChatMessage> sent;
  QorMessenger::sendImageMessage(jid("bob"), data, std::nullopt, {}, [&](bool ok, auto error, auto message) {
    EXPECT_TRUE(ok) << (error ? error->message() : "");
    sent = message;
  });
  ASSERT_TRUE(sent) << "answered before the call returned";
  const std::string id = sent->messageId;

  const XmlElement* got = nullptr;
  ASSERT_TRUE(until([&] { return (got = bob->find(withId(id))) != nullptr; })) << bob->dump() << server.logTail();
  auto& messages = QorDatabaseController::shared().messageManager();
  const auto stored = messages.getMessage(id);
  ASSERT_TRUE(stored && stored->mediaChatMessage);
  EXPECT_EQ(stored->mediaChatMessage->mediaUploadStatus, MediaUploadStatus::uploaded)
      << "the stanza leaves only after the upload";
  const std::string token = stored->mediaChatMessage->mediaFileUrl;
  ASSERT_FALSE(token.empty());
  EXPECT_NE(token, image.string()) << "the server's token, not the local path";

  const XmlElement* content = got->child("chatcontent", "urn:xmpp:content");
  ASSERT_NE(content, nullptr) << got->toXml();
  EXPECT_EQ(content->attributeValue("message_type"), "image");
  const auto json = peerReads(got->child("body")->text(), id);
  ASSERT_TRUE(json.is_object()) << got->toXml();
  ASSERT_TRUE(json.contains("media")) << json.dump();
  EXPECT_EQ(json["media"].value("file_url", ""), token);
  EXPECT_EQ(json["media"].value("file_key", ""), *key);
  EXPECT_EQ(json["media"].value("caption", ""), "a cat");

  // The double serves the token back, and the key of the stanza deciphers it to the image.
  const auto served = qortest::httpRequest("GET", server.restBaseUrl() + "media/" + token, "", server.caFile(),
                                           {"Authorization: " + QorDefaults::authtoken()});
  ASSERT_EQ(served.status, 200);
  const fs::path fetched = deviceRoot.path() / "fetched";
  fs::create_directories(fetched);
  std::ofstream(fetched / "got.jpg", std::ios::binary) << served.body;
  ASSERT_TRUE(QorEncryption::decryptFile(fetched, "got.jpg", json["media"].value("file_key", "")).first);
  const auto bytes = [](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  };
  EXPECT_TRUE(bytes(fetched / "got.jpg") == bytes(image)) << "the peer reads the sender's bytes";

  ASSERT_TRUE(bob->roundTrip(server.domain()));
  EXPECT_EQ(bob->all(withId(id)).size(), 1u) << "sent exactly once";
}

}  // namespace
