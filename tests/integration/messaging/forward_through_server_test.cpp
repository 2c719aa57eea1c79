// Forwarding, the group-call message and the unread separator against the local back end: the
// library signs in as alice over XMPP and uses the REST double (its "media/forward"); plain
// libstrophe clients are bob and carol. Forwarded texts reach each peer as new messages; a
// forwarded image is copied by the server, stored under the copy's id and sent with the server's
// new file token, without any upload; the call message is answered by the server on the main
// queue, or at once with code 800 without a stream; the separator a received message adds in a
// closed chat is removed alone.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/percent_coding.h"
#include "database/message_manager.h"
#include "database/qor_database_controller.h"
#include "database/stored_rows.h"
#include "integration/devserver/strophe_client.h"
#include "messaging/message_pipeline.h"
#include "messaging_server_fixture.h"
#include "platform/dispatch.h"
#include "quorvane/chat_manager.h"
#include "quorvane/qor_defaults.h"
#include "quorvane/qor_messenger.h"
#include "xmpp/xml_element.h"

namespace {
using namespace quorvane;
using platform::MainLoop;
using qortest::StropheClient;
using Json = nlohmann::json;

// One completion call.
struct Outcome {
  bool success = false;
  std::optional<QorError> error;
  ResultDict data;
  // Taken inside the completion itself, since the thread it ran on cannot be found out afterwards.
  bool onMain = false;
};

class MessengerThroughServer : public qortest::InboundServerTest {
 public:
  MessengerThroughServer() : InboundServerTest(/*withRest=*/true) {}

 protected:

  // Alice signs in over XMPP, holds a REST token, and has bob and carol in her roster.
  void signIn() {
    signInAlice();
    QorDefaults::setBaseURL(server.restBaseUrl());
    QorDefaults::setWebCAFile(server.caFile().string());
    // The token comes from the double's control address, so no REST login is needed before a test
    // starts.
    QorDefaults::setAuthtoken(control("POST", "/control/users/alice/token")["token"].get<std::string>());
    std::vector<ProfileDetails> peers;
    for (const char* user : {"bob", "carol"}) {
      ProfileDetails p(jid(user));
      p.name = user;
      peers.push_back(p);
    }
    QorDatabaseController::shared().rosterManager().saveContact(peers, ChatType::singleChat, false,
                                                                ContactType::live);
  }
  Json control(const std::string& method, const std::string& path, const std::string& body = "{}") {
    const auto a = qortest::httpRequest(method, server.controlUrl() + path, body);
    EXPECT_EQ(a.status, 200) << path << " " << a.body;
    // A body that is not JSON gives a discarded value instead of an exception, and received()
    // turns that into an empty list.
    return Json::parse(a.body, nullptr, false);
  }
  std::vector<Json> received(const std::string& endpoint) {
    std::vector<Json> out;
    const Json answer = control("GET", "/control/received?endpoint=" + endpoint, "");
    if (!answer.is_object() || !answer.contains("requests") || !answer["requests"].is_array()) return out;
    for (const auto& r : answer["requests"]) out.push_back(r);
    return out;
  }

  // A message of alice's in bob's chat, as a send leaves it once acknowledged.
  static Message ownMessage(const std::string& id, const std::string& chat, const std::string& text) {
    Message m;
    m.messageID = id;
    m.chatUserJid = chat;
    m.senderJid = QorDefaults::myJid();
    m.isOutgoing = true;
    m.textContent = text;
    m.msgStatus = 2;
    // Every source gets the same time, so the time cannot decide the order in which forwarded
    // copies come out.
    m.messageTime = 1.0e15;
    return m;
  }
  static void store(const Message& m, const std::optional<MediaMessage>& media = std::nullopt) {
    MessageParts parts;
    parts.mediaMessage = media;
    // A failed assertion here marks the test as failed but leaves just this function; the calling
    // test goes on.
    ASSERT_TRUE(QorDatabaseController::shared().messageManager().saveMessage(m, parts));
  }
  static std::vector<Message> rowsOf(const std::string& chat) {
    auto db = QorDatabaseController::getDatabaseInstance();
    return db ? db->objects<Message>(database::Query("\"chatUserJid\" = ?", {chat})) : std::vector<Message>{};
  }
  static std::optional<Message> row(const std::string& id) {
    auto db = QorDatabaseController::getDatabaseInstance();
    // An empty result stands for a missing row and for a missing database alike, so a check that a
    // row is gone needs a second row that is still found.
    return db ? db->object<Message>(id) : std::nullopt;
  }
  QorCompletion recorder() {
    // The block writes through the fixture pointer, so it must not run after the test object is
    // gone. Entries are added in call order, and a test that makes a second call clears the list
    // first.
    return [this](bool ok, std::optional<QorError> e, ResultDict d) {
      outcomes.push_back({ok, std::move(e), std::move(d), platform::DispatchQueue::isMainThread()});
    };
  }

  static const XmlElement* awaitId(StropheClient& client, const std::string& id) {
    // The wait's own result is dropped: after a timeout the second find gives null, so callers
    // must check the pointer before using it.
    waitFor([&] { return client.find(qortest::withId(id)) != nullptr; });
    return client.find(qortest::withId(id));
  }
  // What a peer reads from a message body.
  static Json peerReads(const XmlElement& stanza) {
    const auto id = stanza.attributeValue("id");
    const XmlElement* body = stanza.child("body");
    if (!body) return nullptr;
    // The stanza's id goes into the decryption, just as "in-1" goes into encipher() for the
    // incoming message further down. The false argument selects decrypting.
    auto plain = QorMessenger::encryptDecryptMessageContent(body->text(), id, false);
    if (!plain) return nullptr;
    auto json = percent::decode(*plain);
    // Undoes the layers in reverse order: decrypt, percent-decode, parse. If one fails, the result
    // is null or a discarded value, on which value() throws, so a test cannot mistake an
    // unreadable body for an empty text.
    return json ? Json::parse(*json, nullptr, false) : Json();
  }

  std::vector<Outcome> outcomes;
};

TEST_F(MessengerThroughServer, ForwardedTextsReachBothPeersAsNewMessages) {
  signIn();
  auto bob = peer("bob");
  auto carol = peer("carol");
  store(ownMessage("src-one", jid("bob"), "first words"));
  store(ownMessage("src-two", jid("bob"), "second words"));

  QorMessenger::composeForwardMessage({"src-one", "src-two"}, {jid("bob"), jid("carol")}, recorder());
  // Two messages to two peers make four completions. The exact count is asserted first because the
  // loop uses the same index for the expected list.
  ASSERT_EQ(outcomes.size(), 4u) << "answered before the call returned";
  // Peers form the outer order and messages the inner one: index 1 is bob's "second words", index
  // 2 is carol's "first words".
  const std::vector<std::pair<StropheClient*, std::string>> expected = {
      {bob.get(), "first words"}, {bob.get(), "second words"}, {carol.get(), "first words"}, {carol.get(), "second words"}};
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(outcomes[i].success);
    const auto* copy = outcomes[i].data.data<ChatMessage>();
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy->messageId, "src-one");
    EXPECT_NE(copy->messageId, "src-two");
    // The copy's id from the completion is what the peer's stanza is searched by, which ties each
    // reported copy to the one delivered.
    const XmlElement* got = awaitId(*expected[i].first, copy->messageId);
    ASSERT_NE(got, nullptr) << expected[i].first->dump() << server.logTail();
    // Only the start is compared, because the sender's address on a stanza may go on with a
    // resource after the bare address.
    EXPECT_EQ(got->attributeValue("from").substr(0, jid("alice").size()), jid("alice"));
    const Json content = peerReads(*got);
    EXPECT_EQ(content.value("message", ""), expected[i].second);
    // The default makes a missing field and an empty one pass alike; a copy must not point to an
    // earlier message.
    EXPECT_EQ(content.value("replyTo", ""), "");
  }
  EXPECT_TRUE(received("media/forward").empty()) << "texts are copied on the device";
}

TEST_F(MessengerThroughServer, AForwardedImageIsCopiedByTheServerAndSentWithItsToken) {
  signIn();
  auto carol = peer("carol");
  // Puts a file of alice's on the double first, so that the forward request names a token the
  // server knows and can copy.
  const std::string seeded =
      control("POST", "/control/media",
              Json{{"owner", "alice"}, {"fileName", "a.jpg"}, {"contentType", "image/jpeg"}, {"base64", "aGVsbG8="}}
                  .dump())["fileToken"];
  Message pic = ownMessage("src-pic", jid("bob"), "");
  pic.msgType = "image";
  // The media row carries the same id as its message. The copy keeps this rule, which is why its
  // media is looked up by the new message id below.
  pic.mediaMessage = "src-pic";
  MediaMessage media;
  media.messageID = "src-pic";
  media.fileURL = seeded;
  media.fileName = "a.jpg";
  media.fileKey = "file-key-1";
  media.fileSize = 5;
  media.is_uploading = 2;
  media.mediaUploadStatus = 2;
  store(pic, media);
  store(ownMessage("src-text", jid("bob"), "look"));

  QorMessenger::composeForwardMessage({"src-pic", "src-text"}, {jid("carol")}, recorder());
  // Two sources go to one peer, yet one completion is expected: the image gives none, so its
  // progress has to be read from the database instead.
  ASSERT_EQ(outcomes.size(), 1u) << "only the text is reported";
  const auto* textCopy = outcomes[0].data.data<ChatMessage>();
  ASSERT_NE(textCopy, nullptr);
  EXPECT_EQ(textCopy->messageTextContent, "look");

  // The media copy is stored once the server answered.
  std::optional<Message> stored;
  ASSERT_TRUE(waitFor([&] {
    // The text copy lies in the same chat, so rows are picked by type. The row is copied out
    // because the list lives for one poll only.
    for (const auto& m : rowsOf(jid("carol")))
      if (m.msgType == "image") stored = m;
    return stored.has_value();
  })) << server.logTail();
  const auto requests = received("media/forward");
  ASSERT_EQ(requests.size(), 1u);
  const Json entry = requests[0]["body"]["medias"][0];
  EXPECT_EQ(entry["messageId"], *stored->messageID) << "stored under the copy's own id";
  EXPECT_EQ(entry["fileToken"], seeded);
  EXPECT_EQ(entry["toUser"], "carol");
  auto db = QorDatabaseController::getDatabaseInstance();
  const auto storedMedia = db->object<MediaMessage>(*stored->messageID);
  ASSERT_TRUE(storedMedia);
  // A token that differs from the seeded one and is not empty shows that the server's answer was
  // stored, not the source's value.
  EXPECT_NE(storedMedia->fileURL, seeded) << "the server's new token";
  EXPECT_FALSE(storedMedia->fileURL.empty());

  const XmlElement* got = awaitId(*carol, *stored->messageID);
  ASSERT_NE(got, nullptr) << carol->dump() << server.logTail();
  const Json content = peerReads(*got);
  ASSERT_TRUE(content.contains("media")) << content.dump();
  // The peer must get the very token that was stored. The file key, in contrast, stays that of the
  // source message.
  EXPECT_EQ(content["media"].value("file_url", ""), storedMedia->fileURL);
  EXPECT_EQ(content["media"].value("file_key", ""), "file-key-1");
  EXPECT_EQ(content.value("message_type", ""), "image");
  // The forward request was found under "media/forward" above, so an empty list here shows that
  // this filter does not take in longer endpoint names.
  EXPECT_TRUE(received("media/").empty()) << "nothing is uploaded again";
  // Counted again at the end, once carol has the image, so that a late completion for it would
  // show.
  EXPECT_EQ(outcomes.size(), 1u) << "the media copy is never reported";
}

TEST_F(MessengerThroughServer, TheCallMessageIsAnsweredOnTheMainQueueOrAtOnceWithoutAStream) {
  signIn();
  auto bob = peer("bob");
  GroupCallDetails details;
  details.roomId = "room-7";
  details.callType = "audio";
  details.callMode = "onetomany";
  details.callFrom = jid("alice");
  details.status = "calling";
  QorMessenger::sendCallMessage(details, {jid("bob")}, {}, recorder());
  // With a stream the answer has to come back from the server, so the test waits before it looks
  // at the first outcome.
  ASSERT_TRUE(waitFor([&] { return !outcomes.empty(); })) << server.logTail();
  EXPECT_TRUE(outcomes[0].success) << (outcomes[0].error ? outcomes[0].error->description() : "");
  EXPECT_TRUE(outcomes[0].onMain);
  // The server announced the call to bob.
  const auto announced = [](const XmlElement& s) {
    const XmlElement* call = s.child("mediacall");
    return call && call->attributeValue("room_id") == "room-7";
  };
  // The answer to alice and the announcement to bob travel on separate streams, so the one having
  // arrived says nothing about the other and each gets its own wait.
  ASSERT_TRUE(waitFor([&] { return bob->find(announced) != nullptr; })) << bob->dump();
  EXPECT_EQ(bob->find(announced)->child("mediacall")->attributeValue("call_link"), "");

  ChatManager::disconnect();
  // The second call must find no stream, so the test goes on only once the connection is reported
  // as down.
  ASSERT_TRUE(waitFor([] { return !xmpp().isConnected(); }));
  // Drops the first call's outcome; otherwise the count of one below would be wrong.
  outcomes.clear();
  QorMessenger::sendCallMessage(details, {jid("bob")}, {}, recorder());
  // There is no wait before this check: without a stream the completion runs inside the call, on
  // the caller's thread and not on the main queue.
  ASSERT_EQ(outcomes.size(), 1u) << "at once";
  EXPECT_FALSE(outcomes[0].success);
  EXPECT_EQ(outcomes[0].error->code(), 800);
  EXPECT_EQ(outcomes[0].data.message(), "Internet Not Available");
  EXPECT_FALSE(outcomes[0].onMain);
}

TEST_F(MessengerThroughServer, TheSeparatorOfAClosedChatIsRemovedAlone) {
  signIn();
  auto bob = peer("bob");
  // Builds the body in the order that peerReads() undoes: JSON, percent-encoding, cipher. The id
  // given here must equal the stanza's id, since the receiver deciphers with that one.
  const std::string body = *MessagePipeline::encipher(
      MessagePipeline::percentEncodeContent(R"({"message":"psst","message_type":"text","nickName":"Bob"})"), "in-1");
  bob->send("<message type='chat' to='" + jid("alice") + "' id='in-1'><chatcontent xmlns='urn:xmpp:content' "
            "message_type='text'/><body>" + body + "</body></message>");
  // Both rows must exist before the count is taken, or it might miss the separator. The
  // separator's id is "M_" and the user part of the chat, so "M_bob" for bob's address.
  ASSERT_TRUE(waitFor([&] { return row("in-1") && row("M_bob"); })) << server.logTail();
  const auto before = rowsOf(jid("bob")).size();

  QorMessenger::shared().deleteUnreadMessageSeparatorOfAConversation(jid("bob"));
  // The message row still being found shows that the database is open and that the separator is
  // really gone.
  EXPECT_FALSE(row("M_bob"));
  EXPECT_TRUE(row("in-1"));
  // One row less means that the call took nothing else from the chat.
  EXPECT_EQ(rowsOf(jid("bob")).size(), before - 1);
}

}  // namespace
