// MessageHandler: the stored rows and records of every compose operation, and what it refuses.
#include <fstream>
#include <cmath>
#include <set>

#include "database/database_utils_values.h"
#include "messaging/message_handler.h"
#include "messaging_fixture.h"
#include "quorvane/qor_utils_files.h"

namespace {
using namespace quorvane;
using qortest::MessagingTest;
using qortest::kBob;
using qortest::kNews;
using qortest::kTeam;

// Each test composes through the static MessageHandler functions, then reads the rows back from
// the database by the returned message id. The result carries a chatMessage record and a
// messageBody, and both are compared with the rows, since each could go wrong alone.
class Compose : public MessagingTest {
 protected:
  std::string text(const std::optional<Bytes>& bytes) {
    return bytes ? std::string(bytes->begin(), bytes->end()) : "<none>";
  }
  // The media part is stored under the id of its message, so the id of a composed record finds it
  // directly; the result is empty when no such part exists.
  std::optional<MediaMessage> media(const std::string& id) { return db->object<MediaMessage>(id); }
  // Accepts exactly 32 characters of 0-9 and a-f. Capitals or the dashes of a usual UUID text make
  // it false.
  static bool isLowerHexId(const std::string& id) {
    return id.size() == 32 && id.find_first_not_of("0123456789abcdef") == std::string::npos;
  }
};

TEST_F(Compose, TextRowsCarryExactlyTheirFields) {
  // The first message has neither reply nor mentions and the second has both, so each optional
  // field is seen in its empty and its filled form.
  auto first = MessageHandler::composeAndSaveText(kBob, "  hi there \n", std::nullopt, std::nullopt);
  auto second = MessageHandler::composeAndSaveText(kBob, "again", std::string("reply-to-id"),
                                                   std::vector<std::string>{kBob, "x@chat.example"});
  ASSERT_TRUE(first && second);
  const std::string id = first->chatMessage.messageId;
  EXPECT_TRUE(isLowerHexId(id)) << id;
  EXPECT_NE(id, second->chatMessage.messageId);

  auto row = storedRow(id);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->chatUserJid, kBob);
  EXPECT_EQ(row->type, "singlechat");
  EXPECT_EQ(row->msgType, "text");
  EXPECT_EQ(row->textContent, "  hi there \n") << "no trimming";
  // An absent reply is an empty string in the row, whereas the body below leaves replyTo unset.
  EXPECT_EQ(row->replyForMessageID, "");
  EXPECT_EQ(text(row->mentionedUsersIds), "[]");
  EXPECT_EQ(row->senderJid, qortest::kMe);
  EXPECT_EQ(row->senderProfileName, qortest::kMyName);
  EXPECT_TRUE(row->isOutgoing);
  EXPECT_EQ(row->msgStatus, 1);
  EXPECT_FALSE(row->mediaMessage || row->locationMessage || row->contactMessage);
  // The time is in microseconds but has only millisecond precision, so dividing by 1000 leaves no
  // remainder. The bound 1.6e15 is 1.6e12 milliseconds, a moment in 2020; a time stored in plain
  // milliseconds would be about a thousand times too small and fail.
  EXPECT_EQ(std::fmod(row->messageTime, 1000.0), 0.0);
  EXPECT_GT(row->messageTime, 1.6e15) << "milliseconds times 1000";

  const auto& body = first->messageBody;
  EXPECT_EQ(body.message, "  hi there \n");
  EXPECT_EQ(body.message_type, "text");
  EXPECT_FALSE(body.replyTo) << "no reply: no replyTo key";
  EXPECT_EQ(body.nickName, qortest::kMyName);
  EXPECT_EQ(first->chatMessage.messageChatType, ChatType::singleChat);

  auto replyRow = storedRow(second->chatMessage.messageId);
  EXPECT_EQ(replyRow->replyForMessageID, "reply-to-id");
  // The ids are stored as a JSON array in the order given, bob first.
  EXPECT_EQ(text(replyRow->mentionedUsersIds), "[\"bob@chat.example\",\"x@chat.example\"]");
  EXPECT_EQ(second->messageBody.replyTo, "reply-to-id");
}

TEST_F(Compose, ChatTypeComesFromTheContact) {
  struct Case {
    std::string jid, type;
    ChatType chatType;
  };
  // The caller passes only a JID, so the type in the row and the ChatType in the record must both
  // come from the stored contact. The one-to-one case is covered by the test above.
  for (const auto& c : {Case{kTeam, "groupchat", ChatType::groupChat}, Case{kNews, "broadcast", ChatType::broadcast}}) {
    auto composed = MessageHandler::composeAndSaveText(c.jid, "x", std::nullopt, std::nullopt);
    ASSERT_TRUE(composed) << c.jid;
    auto row = storedRow(composed->chatMessage.messageId);
    EXPECT_EQ(row->type, c.type);
    EXPECT_EQ(row->chatUserJid, c.jid);
    EXPECT_EQ(composed->chatMessage.messageChatType, c.chatType);
  }
}

TEST_F(Compose, RefusalsStoreNothing) {
  // The contact exists, but its type has a capital C where the accepted text is "singlechat". The
  // comparison is therefore case-sensitive, and this refusal differs from that of the unknown JID.
  storeContact("odd@chat.example", "Odd", "", "live", "singleChat");  // the contact row's initial value
  // Taken before the first refused call and compared after the last, so a row left behind by any
  // of them shows.
  const auto before = messageRows();
  EXPECT_FALSE(MessageHandler::composeAndSaveText("nobody@chat.example", "x", std::nullopt, std::nullopt));
  EXPECT_FALSE(MessageHandler::composeAndSaveText("odd@chat.example", "x", std::nullopt, std::nullopt))
      << "a contact whose type is no chat type";
  const double nan = std::nan("");
  EXPECT_FALSE(MessageHandler::composeAndSaveImage(kBob, "a.jpg", nan, "/p", "", std::nullopt, "", std::nullopt, {}));
  // 3e9 is finite but larger than 2147483647, the highest signed 32-bit value, so the size is
  // refused instead of wrapping or being cut down.
  EXPECT_FALSE(MessageHandler::composeAndSaveImage(kBob, "a.jpg", 3e9, "/p", "", std::nullopt, "", std::nullopt, {}));
  // Here the size of 10 is valid and the infinite duration alone causes the refusal.
  EXPECT_FALSE(MessageHandler::composeAndSaveVideo(kBob, "v.mp4", "", 10, INFINITY, "", "/p", std::nullopt, "",
                                                   std::nullopt, {}));
  // -3e9 lies below the lowest signed 32-bit value, so the range is checked at both ends.
  EXPECT_FALSE(MessageHandler::composeAndSaveAudio(kBob, "/a.m4a", std::nullopt, true, 1, -3e9, "a.m4a", ""));
  EXPECT_EQ(messageRows(), before);
}

TEST_F(Compose, LocationAndContactParts) {
  // The two contacts differ only in status, "live" against "unknown", which is what the active
  // flags further down depend on.
  storeContact("carol@chat.example", "Carol", "", "live", "singlechat");
  storeContact("ghost@chat.example", "Ghost", "", "unknown", "singlechat");
  auto location = MessageHandler::composeAndSaveLocation(kBob, std::string("r1"), 13.08, -80.27);
  ASSERT_TRUE(location);
  const std::string lid = location->chatMessage.messageId;
  auto lrow = storedRow(lid);
  EXPECT_EQ(lrow->msgType, "location");
  // The message row refers to its location part by the message's own id, so one id leads to both
  // rows.
  EXPECT_EQ(lrow->locationMessage, lid);
  auto lpart = db->object<LocationMessage>(lid);
  ASSERT_TRUE(lpart);
  EXPECT_EQ(lpart->latitude, 13.08);
  EXPECT_EQ(lpart->longitude, -80.27);
  // A location has no text, and the column holds an empty string for it.
  EXPECT_EQ(lrow->textContent, "");
  ASSERT_TRUE(location->messageBody.location);
  EXPECT_EQ(location->messageBody.location->latitude, 13.08);

  // The numbers come without a domain while contacts are stored under full JIDs, so each has to be
  // turned into a JID before its contact can be looked up. "me" has no contact stored by this test
  // and still counts as active, because it is the user.
  auto contact = MessageHandler::composeAndSaveContact(kBob, "Carol C", {"carol", "ghost", "me", ""}, std::nullopt);
  ASSERT_TRUE(contact);
  auto cpart = db->object<ContactMessage>(contact->chatMessage.messageId);
  ASSERT_TRUE(cpart);
  EXPECT_EQ(cpart->name, "Carol C");
  EXPECT_EQ(text(cpart->phoneNumber), "[\"carol\",\"ghost\",\"me\",\"\"]");
  // One status per number in the same order: the two lists are matched by position, so even the
  // empty number keeps its place with a 0.
  EXPECT_EQ(text(cpart->activeStatus), "[\"1\",\"0\",\"1\",\"0\"]")
      << "a live one-to-one contact or the user: 1; an unknown contact or no JID: 0";
  ASSERT_TRUE(contact->messageBody.contact);
  EXPECT_EQ(contact->messageBody.contact->active_status, (std::vector<std::string>{"1", "0", "1", "0"}));
}

TEST_F(Compose, MediaParts) {
  auto image = MessageHandler::composeAndSaveImage(kBob, "a.jpg", 2048.9, "/media/a.jpg", "thumb", std::nullopt,
                                                   "key16", std::nullopt, {kBob});
  ASSERT_TRUE(image);
  auto ipart = media(image->chatMessage.messageId);
  ASSERT_TRUE(ipart);
  // The fraction is dropped, not rounded: 2048.9 becomes 2048, where rounding would give 2049.
  EXPECT_EQ(ipart->fileSize, 2048);
  EXPECT_EQ(ipart->localFileURL, "/media/a.jpg");
  EXPECT_EQ(ipart->fileURL, "");
  EXPECT_EQ(ipart->caption, "");
  EXPECT_EQ(ipart->fileKey, "key16");
  EXPECT_EQ(text(storedRow(image->chatMessage.messageId)->mentionedUsersIds), "[\"bob@chat.example\"]");

  auto video = MessageHandler::composeAndSaveVideo(kBob, "v.mp4", "https://cdn/v.mp4", 10, 42.7, "t", "/media/v.mp4",
                                                   std::string("look"), "k", std::nullopt, {});
  ASSERT_TRUE(video);
  auto vpart = media(video->chatMessage.messageId);
  EXPECT_EQ(vpart->fileURL, "https://cdn/v.mp4");
  // Durations are cut the same way, 42.7 to 42.
  EXPECT_EQ(vpart->duration, 42);
  EXPECT_EQ(vpart->caption, "look");

  struct AudioCase {
    bool recorded;
    std::string fileKey, audioType;
  };
  // A recording and a picked file differ in audioType only; the message type stays audio for both,
  // and the file key is stored as given, even when empty.
  for (const auto& c : {AudioCase{true, "", "recording"}, AudioCase{false, "fk", "file"}}) {
    auto audio = MessageHandler::composeAndSaveAudio(kBob, "file:///media/a.m4a", std::nullopt, c.recorded, 3, 99,
                                                     "a.m4a", c.fileKey);
    ASSERT_TRUE(audio);
    auto row = storedRow(audio->chatMessage.messageId);
    EXPECT_EQ(row->msgType, "audio") << "a recording is stored as audio";
    auto part = media(audio->chatMessage.messageId);
    EXPECT_EQ(part->audioType, c.audioType);
    EXPECT_EQ(part->localFileURL, "/media/a.m4a");
    EXPECT_EQ(part->fileKey, c.fileKey);
    EXPECT_EQ(part->duration, 3);
  }
}

TEST_F(Compose, DocumentsAreCopiedIntoTheDocumentFolder) {
  const auto source = tmp.path() / "report.pdf";
  // The stream is a temporary, destroyed at the end of the statement, so all 200000 bytes are
  // flushed and the file is closed before anything copies it.
  std::ofstream(source, std::ios::binary) << std::string(200000, 'd');
  struct Case {
    std::optional<std::string> name;
    bool encrypted;
  };
  for (const auto& c : {Case{std::nullopt, false}, Case{std::string("Q3.pdf"), true}}) {
    // This is a global setting that outlives the loop; the last round leaves it on, which is why
    // it is switched off again before the missing-file case.
    QorDefaults::setEnableFileEncryption(c.encrypted);
    auto doc = MessageHandler::composeAndSaveDocument(MessageType::document, kBob, source, std::nullopt,
                                                      std::nullopt, ".pdf", c.name);
    ASSERT_TRUE(doc);
    auto part = media(doc->chatMessage.messageId);
    ASSERT_TRUE(part);
    EXPECT_EQ(storedRow(doc->chatMessage.messageId)->msgType, "file");
    EXPECT_EQ(part->fileSize, 200000);
    EXPECT_EQ(part->mediaUploadStatus, 1);
    if (c.name) {
      EXPECT_EQ(part->fileName, *c.name);
      EXPECT_EQ(part->fileKey.size(), 32u) << "a file key when encryption is on";
      // The enciphered copy has its own name next to the stored path. The plain copy stays too, as
      // the size check at the end of the loop runs in both rounds.
      EXPECT_TRUE(std::filesystem::exists(*QorUtils::getEncryptedFileName(part->localFileURL)));
    } else {
      // A document without a name gets one made of "Document", 32 hex digits and ".pdf", so 8 + 32
      // + 4 = 44 characters. Checking the length first keeps the substr below within range.
      ASSERT_EQ(part->fileName.size(), std::string("Document").size() + 32 + 4);
      EXPECT_EQ(part->fileName.rfind("Document", 0), 0u);
      EXPECT_TRUE(isLowerHexId(part->fileName.substr(8, 32)));
      EXPECT_EQ(part->fileKey, "");
    }
    ASSERT_FALSE(part->localFileURL.empty());
    EXPECT_EQ(std::filesystem::path(part->localFileURL).parent_path(),
              *QorUtils::attachmentsDocumentDirectory(MessageType::document));
    EXPECT_EQ(std::filesystem::file_size(part->localFileURL), 200000u);
  }
  QorDefaults::setEnableFileEncryption(false);
  // The source does not exist, and composing still succeeds: the caller gets a record whose local
  // path is empty, so success alone does not mean there is a file.
  auto missing = MessageHandler::composeAndSaveDocument(MessageType::document, kBob, tmp.path() / "gone.pdf",
                                                        std::nullopt, std::nullopt, ".pdf", std::string("gone.pdf"));
  ASSERT_TRUE(missing) << "the row is stored without a file";
  EXPECT_EQ(media(missing->chatMessage.messageId)->localFileURL, "");
}

TEST_F(Compose, ForwardedCopies) {
  // The original is itself a reply to "r", so the empty reply id of the copy proves that the link
  // was dropped.
  auto original = MessageHandler::composeAndSaveText(kBob, "fwd me", std::string("r"), std::nullopt);
  ASSERT_TRUE(original);
  auto copy = MessageHandler::composeAndSaveForwardMessage(kTeam, original->chatMessage, std::nullopt);
  ASSERT_TRUE(copy);
  EXPECT_NE(copy->chatMessage.messageId, original->chatMessage.messageId) << "a new id";
  EXPECT_EQ(copy->chatMessage.chatUserJid, kTeam);
  EXPECT_EQ(copy->chatMessage.messageChatType, ChatType::groupChat);
  auto row = storedRow(copy->chatMessage.messageId);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->replyForMessageID, "") << "a forwarded copy is never a reply";
  EXPECT_EQ(row->textContent, "fwd me");
  EXPECT_EQ(copy->messageBody.message, "fwd me");

  // Built by hand and never stored: forwarding a contact works from the record it is given,
  // without a row for the source.
  ChatMessage shared;
  shared.messageType = MessageType::contact;
  shared.contactChatMessage = std::make_shared<ContactChatMessage>();
  shared.contactChatMessage->contactName = "Zed";
  shared.contactChatMessage->contactPhoneNumbers = {"1", "2"};
  shared.contactChatMessage->isChatUser = {true, false};
  auto contact = MessageHandler::composeAndSaveForwardMessage(kBob, shared, std::nullopt);
  ASSERT_TRUE(contact);
  auto part = db->object<ContactMessage>(contact->chatMessage.messageId);
  ASSERT_TRUE(part);
  EXPECT_EQ(text(part->activeStatus), "[\"true\",\"false\"]") << "forwarded flags, unlike a new card's 1/0";

  ChatMessage pic;
  // A media copy arrives with its id already chosen, in contrast to the text copy above, which
  // gets a new one.
  pic.messageId = "feedfacefeedfacefeedfacefeedface";
  pic.messageType = MessageType::image;
  pic.mediaChatMessage = std::make_shared<MediaChatMessage>();
  pic.mediaChatMessage->mediaFileUrl = "https://cdn/x.jpg";
  pic.mediaChatMessage->mediaFileSize = 77;
  auto media = MessageHandler::composeAndSaveForwardedMedia(kBob, pic);
  ASSERT_TRUE(media);
  EXPECT_EQ(media->chatMessage.messageId, pic.messageId) << "the id is kept";
  EXPECT_EQ(media->chatMessage.senderUserJid, qortest::kMe);
  // The local variable media hides the fixture method of that name, so the method has to be called
  // through this.
  auto mpart = this->media(pic.messageId);
  ASSERT_TRUE(mpart);
  EXPECT_EQ(mpart->is_uploading, 1);
  EXPECT_EQ(mpart->fileURL, "https://cdn/x.jpg");
  EXPECT_FALSE(MessageHandler::composeAndSaveForwardedMedia(kBob, pic)) << "that id is stored: nothing new";

  QorDefaults::setMyXmppUsername("");
  // A fresh id, so the refusal can only come from the missing user and not from the id being
  // stored already.
  pic.messageId = "0000000000000000000000000000000a";
  EXPECT_FALSE(MessageHandler::composeAndSaveForwardedMedia(kBob, pic)) << "no signed-in user";
  EXPECT_FALSE(storedRow(pic.messageId));
}

}  // namespace
