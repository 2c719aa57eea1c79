// The resend of unacknowledged messages: the stored content under the first id, each failure
// skipping only its message, nothing else changed.
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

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

// The work after login with the library's own resend (the other steps only recorded). The step
// before the resend waits until the test opens the gate, so that a live send can be placed before
// it or alongside it.
class GatedResendSteps : public qortest::RecordedSteps {
 public:
  void replayQueuedFavourites() override {
    std::unique_lock lock(mutex_);
    opened_.wait(lock, [this] { return open_; });
  }
  void sendNotAcknowledgeMessages() override { AfterLoginSteps::sendNotAcknowledgeMessages(); }
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    opened_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

class ResendAfterLogin : public Resend {
 protected:
  void SetUp() override {
    Resend::SetUp();
    setAfterLoginStepsForTesting(steps);
  }
  void TearDown() override {
    steps->open();  // however the test ended, the work after login may finish
    Resend::TearDown();
  }
  // Stored as a send stores it; its stanza not yet handed over (the live send is under way).
  ComposedMessage composed(const std::string& text) {
    auto c = MessageHandler::composeAndSaveText(kBob, text, std::nullopt, std::nullopt);
    EXPECT_TRUE(c);
    return *c;
  }
  // The live send's remaining steps: the pipeline, stanza included.
  static void sendLive(const ComposedMessage& c) {
    MessagePipeline::processAndSendMessage(c.chatMessage, c.messageBody);
  }
  std::map<std::string, int> stanzasPerId() {
    std::map<std::string, int> count;
    for (const auto& xml : sentMessages()) ++count[XmlElement::parse(xml)->attributeValue("id")];
    return count;
  }
  std::shared_ptr<GatedResendSteps> steps = std::make_shared<GatedResendSteps>();
};

// A message stored just before a login: the live send and the resend after login each offer it to
// the new stream, in either order; it goes out once.
TEST_F(ResendAfterLogin, AMessageOfferedByTheLiveSendAndTheResendGoesOutOnce) {
  for (const bool resendFirst : {true, false}) {
    SCOPED_TRACE(resendFirst ? "the resend first" : "the live send first");
    closeStream();
    steps = std::make_shared<GatedResendSteps>();
    setAfterLoginStepsForTesting(steps);
    const auto message = composed(resendFirst ? "resent first" : "sent live first");
    connectAndLogin();
    if (resendFirst) {
      steps->open();
      chatSessionQueue().sync([] {});
      sendLive(message);
    } else {
      sendLive(message);
      steps->open();
      chatSessionQueue().sync([] {});
    }
    EXPECT_EQ(stanzasPerId()[message.chatMessage.messageId], 1);
  }
}

// The same race with both sides running at once, on many messages: every one goes out once.
TEST_F(ResendAfterLogin, LiveSendsAlongsideTheResendSendEachMessageOnce) {
  std::vector<ComposedMessage> messages;
  for (int i = 0; i < 60; ++i) messages.push_back(composed("m" + std::to_string(i)));
  connectAndLogin();
  std::thread live([&] {
    steps->open();
    for (const auto& m : messages) sendLive(m);
  });
  live.join();
  chatSessionQueue().sync([] {});
  const auto count = stanzasPerId();
  for (const auto& m : messages) EXPECT_EQ(count.count(m.chatMessage.messageId) ? count.at(m.chatMessage.messageId) : 0, 1);
}

// The ids noted for the open stream stop growing once its resend after login has run: a session
// of live sends holds no memory per message, and what the resend carried is still left out.
TEST_F(ResendAfterLogin, LiveSendsAfterTheResendAreNotNoted) {
  const auto waiting = composed("waiting for the resend");
  connectAndLogin();
  for (int i = 0; i < 5; ++i) sendOffline(kBob, "before the resend " + std::to_string(i));
  EXPECT_EQ(MessagePipeline::idsNotedForTheOpenStream(), 5u) << "the resend must leave these out";
  steps->open();
  chatSessionQueue().sync([] {});
  const auto noted = MessagePipeline::idsNotedForTheOpenStream();
  EXPECT_EQ(noted, 6u) << "and a live send must leave out what the resend carried";
  for (int i = 0; i < 200; ++i) sendOffline(kBob, "live " + std::to_string(i));
  EXPECT_EQ(MessagePipeline::idsNotedForTheOpenStream(), noted);
  sendLive(waiting);
  EXPECT_EQ(stanzasPerId()[waiting.chatMessage.messageId], 1);
}

// A resend the host asks for sends again what the open stream already carried.
TEST_F(Resend, AResendTheHostAsksForSendsAgain) {
  connectAndLogin();
  sendOffline(kBob, "sent live");
  ASSERT_EQ(sentMessages().size(), 1u);
  ChatManager::sendNotAcknowledgeMessages();
  EXPECT_EQ(sentMessages().size(), 2u);
}

}  // namespace
