// The resend of unacknowledged messages: the stored content under the first id, each failure
// skipping only its message, nothing else changed.
#include "core/percent_coding.h"
#include "messaging/message_handler.h"
#include "messaging/message_pipeline.h"
#include "messaging_fixture.h"
#include "quorvane/json_coding.h"

namespace {
using namespace quorvane;
using qortest::kBob;
using qortest::kTeam;
using qortest::MessagingTest;
using qortest::SendAnswer;

class Resend : public MessagingTest {
 protected:
  ChatMessage sendOffline(const std::string& to, const std::string& text) {
    SendAnswer answer;
    QorMessenger::sendTextMessage(to, text, std::nullopt, std::nullopt, answer.listener());
    EXPECT_TRUE(answer.success);
    return *answer.message;
  }
  // (id, content) of each chat message on the stream.
  std::vector<std::pair<std::string, MessageDetail>> sentDetails() {
    std::vector<std::pair<std::string, MessageDetail>> out;
    for (const auto& xml : sentMessages()) {
      auto stanza = XmlElement::parse(xml);
      const std::string id = stanza->attributeValue("id");
      auto plain = QorMessenger::encryptDecryptMessageContent(stanza->child("body")->text(), id, false);
      auto json = plain ? percent::decode(*plain) : std::nullopt;
      auto detail = json ? decodeJson<MessageDetail>(*json) : std::nullopt;
      EXPECT_TRUE(detail) << xml;
      if (detail) out.emplace_back(id, *detail);
    }
    return out;
  }
};

TEST_F(Resend, EachStoredMessageGoesOnceUnderItsFirstId) {
  const auto gone = sendOffline(kBob, "deleted meanwhile");
  const auto one = sendOffline(kBob, "first");
  const auto two = sendOffline(kTeam, "second");
  ASSERT_TRUE(sentMessages().empty());
  QorDatabaseController::shared().messageManager().deleteMessage(gone.messageId);
  const auto receiptsBefore = db->objects<Receipt>().size();

  connectAndLogin();
  QorMessenger::sendNotAcknowledgeMessage({});
  QorMessenger::sendNotAcknowledgeMessage({std::nullopt, std::nullopt});
  EXPECT_TRUE(sentMessages().empty());

  QorMessenger::sendNotAcknowledgeMessage({gone, std::nullopt, one, two});
  auto sent = sentDetails();
  ASSERT_EQ(sent.size(), 2u) << "the deleted message is skipped, the others still go";
  EXPECT_EQ(sent[0].first, one.messageId);
  EXPECT_EQ(sent[0].second.mid, one.messageId) << "a resent body names its id";
  EXPECT_EQ(sent[0].second.message, "first");
  EXPECT_EQ(sent[1].first, two.messageId);
  EXPECT_NE(sentMessages()[1].find("type=\"normal\""), std::string::npos) << "a group message goes as a group stanza";

  EXPECT_EQ(storedRow(one.messageId)->msgStatus, 1) << "no stored state changes";
  EXPECT_EQ(db->objects<Receipt>().size(), receiptsBefore);
}

TEST_F(Resend, AMediaMessageGoesWithTheFileUrlItsUploadStored) {
  auto composed = MessageHandler::composeAndSaveImage(kBob, "a.jpg", 10, "/m/a.jpg", "t", std::nullopt, "k",
                                                      std::nullopt, {});
  ASSERT_TRUE(composed);
  QorDatabaseController::shared().messageManager().updateMediaUploaded(composed->chatMessage.messageId,
                                                                       "https://cdn.chat.example/a.jpg");
  ChatMessage stale = composed->chatMessage;
  stale.mediaChatMessage->mediaFileUrl = "https://stale.example/old.jpg";

  connectAndLogin();
  QorMessenger::sendNotAcknowledgeMessage({stale});
  auto sent = sentDetails();
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_TRUE(sent[0].second.media);
  EXPECT_EQ(sent[0].second.media->file_url, "https://cdn.chat.example/a.jpg");
}

TEST_F(Resend, AMessageThatCannotBeEncipheredIsSkipped) {
  const auto one = sendOffline(kBob, "first");
  connectAndLogin();
  QorDefaults::setIV("short");
  QorMessenger::sendNotAcknowledgeMessage({one});
  EXPECT_TRUE(sentMessages().empty());
  QorDefaults::setIV("7be3a94d01f8c62e");
  QorMessenger::sendNotAcknowledgeMessage({one});
  EXPECT_EQ(sentMessages().size(), 1u) << "offered again later, it goes";
}

// The work after login resends only what did not go out on the stream it logged in on.
TEST_F(Resend, OnlyAMessageHandedToTheOpenStreamCountsAsSentOnIt) {
  const auto offline = sendOffline(kBob, "composed offline");
  connectAndLogin();
  const auto live = sendOffline(kBob, "sent live");
  ASSERT_EQ(sentMessages().size(), 1u);
  EXPECT_FALSE(MessagePipeline::sentOnCurrentStream(offline.messageId)) << "kept back: still the resend's";
  EXPECT_TRUE(MessagePipeline::sentOnCurrentStream(live.messageId));

  QorMessenger::sendNotAcknowledgeMessage({offline});
  EXPECT_TRUE(MessagePipeline::sentOnCurrentStream(offline.messageId)) << "a resend goes out on this stream too";

  world->stream->serverCloses();
  settle();
  world->stream->serverAccepts();
  settle();
  EXPECT_FALSE(MessagePipeline::sentOnCurrentStream(live.messageId)) << "a new stream: the next resend takes it";
  EXPECT_FALSE(MessagePipeline::sentOnCurrentStream(offline.messageId));
}

}  // namespace
