// QorMessenger's senders over the send pipeline: the answer table of a text send, the location
// and contact checks, what a send leaves in the stores, the stanzas on the (fake) stream, and the
// badge.
#include <atomic>
#include <cmath>
#include <mutex>
#include <set>
#include <thread>

#include "core/percent_coding.h"
#include "contacts/roster_manager.h"
#include "database/commit_counter.h"
#include "database/message_manager.h"
#include "database/receipts_manager.h"
#include "database/recent_manager.h"
#include "messaging/message_pipeline.h"
#include "messaging_fixture.h"
#include "platform/application.h"
#include "quorvane/json_coding.h"
#include "xmpp/xml_stream_limits.h"
#include "xmpp/xml_stream_scanner.h"

namespace {
using namespace quorvane;
using qortest::kBob;
using qortest::kCarol;
using qortest::kNews;
using qortest::kTeam;
using qortest::MessagingTest;
using qortest::SendAnswer;

// The base fixture supplies the signed-in user, the stored contacts, db and the fake stream. The
// tests compare what the listener was told with the rows read back through db and with the stanzas
// the stream recorded. The helpers below work on the same store.
class Send : public MessagingTest {
 protected:
  // The contact is read, changed and written back whole, so its other fields keep their values.
  // The row is dereferenced unchecked: the JID has to belong to a contact that is already stored.
  void setBlocked(const std::string& jid) {
    auto row = db->object<Contact>(jid);
    row->isBlocked = true;
    store(*row);
  }
  std::vector<Receipt> receiptsOf(const std::string& id) {
    return db->objects<Receipt>(database::Query("\"messageId\" = ?", {id}));
  }
  // The content of a stanza body, read back as the receiver does.
  std::optional<MessageBody> readBody(const std::string& wire, const std::string& id) {
    // The steps undo the sender's in reverse order: decipher with the message id, percent-decode,
    // then parse the JSON. The id takes part in the cipher, so a body read with another message's
    // id does not come back. A failure at any step gives nullopt, which the callers assert on.
    auto plain = QorMessenger::encryptDecryptMessageContent(wire, id, false);
    if (!plain) return std::nullopt;
    auto json = percent::decode(*plain);
    if (!json) return std::nullopt;
    return decodeJson<MessageBody>(*json);
  }
};

// The three parts of a QorError a refused send must report. They are compared one by one, so a
// failed row shows which part is off.
struct Refusal {
  QorErrorCase errorCase;
  std::string message;
  int code;
};

TEST_F(Send, TextAnswerTable) {
  // The two texts are taken from the library's constants, so these rows check which refusal is
  // chosen and do not break when the wording changes.
  const std::string domainMessage = QorConstants::ErrorMessage::domainUrlValidation;
  const std::string registered = QorConstants::ErrorMessage::xmppUsernamePasswordValidation;
  const Refusal invalidJid{QorErrorCase::invalid_jid, "Invalid Jid", 799};
  const Refusal domain{QorErrorCase::unexpected, domainMessage, 799};
  struct Case {
    const char* name;
    // Runs after the loop has put the defaults back, so a row changes just the setting it is about
    // and its result can be put down to that setting.
    std::function<void()> setup;
    std::string to;
    std::string text;
    std::optional<Refusal> refusal;  // none: success
  };
  // Some rows break two rules at once to pin the order of the checks. Bob blocked together with an
  // empty text must report the block (808), not the empty text (799), so the peer's state is
  // looked at before the content.
  const Case cases[] = {
      {"empty target", [] {}, "", "hi", invalidJid},
      {"no @", [] {}, "bob", "hi", invalidJid},
      {"another domain", [] {}, "bob@other.example", "hi", invalidJid},
      {"no XMPP domain configured", [] { QorDefaults::setXmppDomain(""); }, kBob, "hi", invalidJid},
      {"blocked peer beats the empty text", [this] { setBlocked(kBob); }, kBob, "",
       Refusal{QorErrorCase::unexpected, "UnBlock this user then try to send a message", 808}},
      {"busy status refuses a one-to-one chat", [] { QorDefaults::setIsBusyStatusEnabled(true); }, kBob, "hi",
       Refusal{QorErrorCase::unexpected, "Disable User busy status then try to send a message", 808}},
      {"busy status lets a group through", [] { QorDefaults::setIsBusyStatusEnabled(true); }, kTeam, "hi",
       std::nullopt},
      {"empty text", [] {}, kBob, "", Refusal{QorErrorCase::invalid_data, "Text message is empty", 799}},
      {"white space is content", [] {}, kBob, "   ", std::nullopt},
      {"no base URL", [] { QorDefaults::setBaseURL(""); }, kBob, "hi", domain},
      {"base URL without the final slash", [] { QorDefaults::setBaseURL("https://api.chat.example"); }, kBob, "hi",
       domain},
      {"base URL of plain http to a remote host", [] { QorDefaults::setBaseURL("http://api.chat.example/"); }, kBob,
       "hi", domain},
      {"base URL of another scheme", [] { QorDefaults::setBaseURL("httpx://api.chat.example/"); }, kBob, "hi",
       domain},
      {"plain http to loopback", [] { QorDefaults::setBaseURL("http://127.0.0.1:8080/"); }, kBob, "hi",
       std::nullopt},
      {"the user's own JID", [] {}, qortest::kMe, "hi",
       Refusal{QorErrorCase::unexpected, "toJid should not be current user jid", 799}},
      {"not registered",
       [] {
         // Both values are emptied for this refusal. The next row empties the password alone and
         // succeeds, so an empty password by itself does not count as unregistered.
         QorDefaults::setMyXmppUsername("");
         QorDefaults::setMyXmppPassword("");
       },
       kBob, "hi", Refusal{QorErrorCase::unexpected, registered, 799}},
      {"a user name without a password is registered", [] { QorDefaults::setMyXmppPassword(""); }, kBob, "hi",
       std::nullopt},
      {"a contact whose type is no chat type",
       [this] { storeContact("odd@chat.example", "Odd", "", "live", "singleChat"); }, "odd@chat.example", "hi",
       Refusal{QorErrorCase::unexpected, "Message composing failed", 808}},
      {"an IV that makes no cipher", [] { QorDefaults::setIV("short"); }, kBob, "hi",
       Refusal{QorErrorCase::unexpected, "Encryption Failed", 808}},
      {"a plain send", [] {}, kBob, "hi", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // QorDefaults outlives a row, so every round starts by undoing the one before. signIn has to
    // bring back the XMPP domain, user name and password that some rows empty; the three calls
    // after it restore the base URL, the busy flag and the IV. A new row that changes another
    // default needs its own reset here.
    signIn();
    QorDefaults::setBaseURL("https://api.chat.example/");
    QorDefaults::setIsBusyStatusEnabled(false);
    QorDefaults::setIV("7be3a94d01f8c62e");
    c.setup();
    // Counted anew in each round, because the successful rows before it have left their messages
    // in the store. A refusal is then judged by the difference and not by an empty table.
    const auto rowsBefore = messageRows();
    SendAnswer answer;
    QorMessenger::sendTextMessage(c.to, c.text, std::nullopt, std::nullopt, answer.listener());
    // The check follows the call directly, with no waiting in between, so an answer given later
    // from another thread would fail it. The assertion also stops the test before the fields of an
    // unanswered listener are read.
    ASSERT_EQ(answer.calls, 1) << "answered once, before the call returned";
    EXPECT_EQ(answer.thread, std::this_thread::get_id());
    if (c.refusal) {
      EXPECT_FALSE(answer.success);
      ASSERT_TRUE(answer.error);
      EXPECT_EQ(answer.error->errorCase(), c.refusal->errorCase);
      EXPECT_EQ(answer.error->message(), c.refusal->message);
      EXPECT_EQ(answer.error->code(), c.refusal->code);
      EXPECT_FALSE(answer.message);
      EXPECT_EQ(messageRows(), rowsBefore) << "nothing the host was told failed stays stored";
    } else {
      EXPECT_TRUE(answer.success);
      EXPECT_FALSE(answer.error);
      ASSERT_TRUE(answer.message);
      // The row is looked up by the id the host was given, so this also proves that the reported
      // id is the stored one. connectAndLogin is not called in this test, so success means stored
      // and does not depend on a connection.
      auto row = storedRow(answer.message->messageId);
      ASSERT_TRUE(row) << "a reported message is on disk";
      EXPECT_EQ(row->textContent, c.text);
      EXPECT_EQ(row->msgStatus, 1);
    }
    // Undoes what the setups wrote to the store. A block left on Bob would turn the later rows
    // that expect success into refusals. Both steps run after every row: removing the odd contact
    // does nothing when it was not stored, and Bob's flag is simply written as false again.
    db->writeData([&] { db->removeAll<Contact>(database::Query("\"jid\" = ?", {std::string("odd@chat.example")})); });
    auto bob = db->object<Contact>(kBob);
    bob->isBlocked = false;
    store(*bob);
  }
}

TEST_F(Send, TheRecordFormNeedsATargetAndDefaultsTheMentions) {
  SendAnswer missing;
  // A default-built TextMessage carries no target, and that is reported like an invalid JID. The
  // error is then compared as a whole value, covering case, message and code together.
  QorMessenger::sendTextMessage(TextMessage(), missing.listener());
  ASSERT_EQ(missing.calls, 1);
  EXPECT_EQ(missing.error, QorError::invalid_jid("Invalid Jid", 799));

  SendAnswer sent;
  TextMessage params(kBob, "hello", std::nullopt, std::nullopt);
  QorMessenger::sendTextMessage(params, sent.listener());
  ASSERT_TRUE(sent.success);
  auto row = storedRow(sent.message->messageId);
  // The column holds the JSON text as bytes. With no mentions given it must hold the empty list
  // "[]" and not stay null, so both the presence and the content are checked.
  ASSERT_TRUE(row && row->mentionedUsersIds);
  EXPECT_EQ(std::string(row->mentionedUsersIds->begin(), row->mentionedUsersIds->end()), "[]");
}

TEST_F(Send, AnUnknownTargetBecomesARosterContactAndItsProfileIsAskedFor) {
  connectAndLogin();
  const std::string stranger = "zoe@chat.example";
  // Counts the profile requests to the stranger among all stanzas sent so far. The list is not
  // cleared between the two sends, so the second check still expects 1: a repeated request would
  // make it 2.
  auto profileRequests = [&] {
    int n = 0;
    for (const auto& s : world->stream->sentCopy())
      if (s.rfind("<iq", 0) == 0 && s.find("to=\"" + stranger + "\"") != std::string::npos &&
          s.find("<vCard") != std::string::npos)
        ++n;
    return n;
  };
  SendAnswer answer;
  QorMessenger::sendTextMessage(stranger, "hi", std::nullopt, std::nullopt, answer.listener());
  ASSERT_TRUE(answer.success);
  auto profile = QorDatabaseController::shared().rosterManager().getContact(stranger);
  ASSERT_TRUE(profile);
  EXPECT_EQ(profile->name, "zoe");
  EXPECT_EQ(profile->nickName, "zoe");
  EXPECT_EQ(profile->profileChatType, ChatType::singleChat);
  EXPECT_EQ(profileRequests(), 1) << "the profile is asked for from the server";
  EXPECT_EQ(sentMessages().size(), 1u) << "and the message is sent without waiting for it";

  // The temporary SendAnswer lives until the end of this full expression. That is long enough
  // because the listener is called before sendTextMessage returns; an answer given later would
  // write into a destroyed object.
  QorMessenger::sendTextMessage(stranger, "again", std::nullopt, std::nullopt, SendAnswer().listener());
  EXPECT_EQ(profileRequests(), 1) << "a known contact is not asked for again";
}

// connectAndLogin is left out on purpose. Success tells the host that the message is stored, not
// that it has left, so the row, the receipt and the empty stream are checked separately.
TEST_F(Send, OfflineTheMessageIsStoredAndAnsweredButNothingIsSent) {
  SendAnswer answer;
  QorMessenger::sendTextMessage(kBob, "later", std::nullopt, std::nullopt, answer.listener());
  ASSERT_TRUE(answer.success);
  EXPECT_EQ(storedRow(answer.message->messageId)->msgStatus, 1);
  EXPECT_TRUE(sentMessages().empty());
  EXPECT_EQ(receiptsOf(answer.message->messageId).size(), 1u) << "the peer's receipt row is written anyway";
}

// A server that says how large a stanza it takes: a message larger than that is refused before
// anything is stored or sent (sent, it would end the stream at every login); one that fits goes.
TEST_F(Send, AMessageLargerThanTheServerTakesIsRefusedBeforeItIsSent) {
  connectAndLogin();
  // The limit applies to the whole stanza and not to the text. The 4,000 letters below would fit
  // into 4,096 bytes on their own, but enciphering makes them about a third longer and the
  // envelope comes on top. The 1,000 letters sent afterwards stay well under the limit.
  world->stream->maxBytes = 4096;
  const auto rowsBefore = messageRows();
  SendAnswer tooLarge;
  QorMessenger::sendTextMessage(kBob, std::string(4000, 'x'), std::nullopt, std::nullopt, tooLarge.listener());
  ASSERT_EQ(tooLarge.calls, 1);
  EXPECT_FALSE(tooLarge.success);
  ASSERT_TRUE(tooLarge.error);
  EXPECT_EQ(tooLarge.error->errorCase(), QorErrorCase::unexpected);
  EXPECT_EQ(tooLarge.error->message(), "Message too large for the server");
  EXPECT_EQ(tooLarge.error->code(), 808);
  EXPECT_EQ(messageRows(), rowsBefore) << "a refused message must not go out with the resend";
  EXPECT_TRUE(sentMessages().empty());
  SendAnswer fits;
  QorMessenger::sendTextMessage(kBob, std::string(1000, 'x'), std::nullopt, std::nullopt, fits.listener());
  EXPECT_TRUE(fits.success);
  EXPECT_EQ(sentMessages().size(), 1u);
  // Without a figure from the server nothing is refused for its size.
  world->stream->maxBytes.reset();
  SendAnswer large;
  // 150,000 letters are far over the 4,096 bytes just lifted, yet under the 196,421 that a peer
  // can read. A refusal at this point could only come from a server limit that was still being
  // applied.
  QorMessenger::sendTextMessage(kBob, std::string(150'000, 'x'), std::nullopt, std::nullopt, large.listener());
  EXPECT_TRUE(large.success);
  EXPECT_EQ(sentMessages().size(), 2u);
}

// Without a limit from the server, the limit is what a peer of this library reads: its stream
// skips a stanza with a text node over 256 KiB after the server took it, so the sender would hear
// neither delivered nor failed. For each kind of character, the largest text that goes out is
// found by sending: it goes out and the receiving stream's scanner keeps it; one character more
// is refused at once (nothing stored, nothing sent, nothing left for the resend). The figures are
// the ones docs/messaging.md gives.
TEST_F(Send, TheLargestTextAPeerReadsGoesOutAndOneCharacterMoreIsRefused) {
  connectAndLogin();
  // A limit from the server would make the search below measure that limit instead of the
  // library's own.
  ASSERT_FALSE(world->stream->maxBytes) << "no limit from the server";
  struct Kind {
    const char* name;
    std::string character;
    // Each figure follows from the bytes a character takes after percent-coding. The letters show
    // room for 196,421 bytes. A space takes 3, so 196,421 / 3 gives 65,473. The pair "&<" takes 4,
    // giving 49,105 pairs or 98,210 characters. Characters of two, three and four bytes take 6, 9
    // and 12, giving 32,736, 21,824 and 16,368.
    std::size_t largest;  // characters
  };
  const Kind kinds[] = {
      {"letters and digits", "x", 196'421},
      {"spaces (written %20)", " ", 65'473},
      {"& and < (nothing to escape in the enciphered body)", "&<", 98'210},
      {"two-byte characters", "\u00e9", 32'736},
      {"three-byte characters", "\u20ac", 21'824},
      {"four-byte characters", "\U0001F600", 16'368},
  };
  // Returns the filled answer by value, which works because the listener has already run when
  // sendTextMessage returns. The single call is checked on every probe of the search too.
  const auto send = [](const std::string& text) {
    SendAnswer answer;
    QorMessenger::sendTextMessage(kBob, text, std::nullopt, std::nullopt, answer.listener());
    EXPECT_EQ(answer.calls, 1);
    return answer;
  };
  // std::string's count constructor repeats a single char, while the units here are up to four
  // bytes long.
  const auto repeated = [](const std::string& unit, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += unit;
    return out;
  };
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.name);
    // Characters in one repeated unit. The search counts units, so its result is multiplied by
    // this before it is compared: 49,105 pairs of "&<" are 98,210 characters.
    const std::size_t perCharacter = kind.character == "&<" ? 2 : 1;
    // The largest count that goes out, from 1 (goes) and 300,000 bytes' worth (refused).
    std::size_t goes = 1;
    // The starting bound has to be a count that is refused. For "x" it is 300,001 letters, for a
    // four-byte character 75,001 units. Either way the raw text exceeds 300,000 bytes and so
    // passes 256 KiB even before it is coded and enciphered.
    std::size_t refused = 300'000 / kind.character.size() + 1;
    // A binary search by real sends. A text of "goes" units is accepted and one of "refused" units
    // is not, and each round moves one of the two to the middle. The loop stops when they are
    // neighbours, so goes + 1 is then known to be refused. For "x" the first probe is 150,001
    // letters, which goes out.
    while (refused - goes > 1) {
      // Half the distance is added to the lower bound. As the bounds are at least 2 apart, the
      // middle lies strictly between them and every round narrows the range.
      const std::size_t middle = goes + (refused - goes) / 2;
      (send(repeated(kind.character, middle)).success ? goes : refused) = middle;
    }
    EXPECT_EQ(goes * perCharacter, kind.largest);

    // The accepted probes of the search are still in the list. Clearing it makes the counts below
    // speak only of the two sends that follow.
    world->stream->sent.clear();
    const auto rowsBefore = messageRows();
    const auto over = send(repeated(kind.character, goes + 1));
    EXPECT_FALSE(over.success);
    ASSERT_TRUE(over.error);
    EXPECT_EQ(over.error->errorCase(), QorErrorCase::unexpected);
    EXPECT_EQ(over.error->message(), "Message too large for the server");
    EXPECT_EQ(over.error->code(), 808);
    EXPECT_FALSE(over.message);
    EXPECT_EQ(messageRows(), rowsBefore) << "nothing stored, so nothing for the resend";
    EXPECT_TRUE(sentMessages().empty());

    const auto largest = send(repeated(kind.character, goes));
    ASSERT_TRUE(largest.success);
    const auto sent = sentMessages();
    ASSERT_EQ(sent.size(), 1u);
    // The receiving stream's view of the stanza as it went out.
    XmlStreamScanner scanner;
    // A view into sent[0], moved forward as the scanner consumes it. The vector must therefore
    // stay unchanged until the loop is done. The stream header is fed first, so that the scanner
    // sees the message as a stanza inside an open stream and not as the root element.
    std::string_view rest = sent[0];
    XmlStreamScanner::Step step;
    ASSERT_EQ(scanner.feed("<stream:stream xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams'>"),
              XmlStreamScanner::Fault::none);
    // One scan may take only part of the input, so the consumed bytes are dropped and the scan
    // repeated until the stanza ends. If the input runs out first, the loop stops and the check on
    // stanzaEnded fails.
    while (!rest.empty() && !step.stanzaEnded) {
      step = scanner.scan(rest);
      rest.remove_prefix(step.consumed);
    }
    EXPECT_TRUE(step.stanzaEnded);
    EXPECT_EQ(step.skipped, XmlStreamScanner::Fault::none) << "a peer of this library reads it";
    const auto body = XmlElement::parse(sent[0])->childText("body").value_or("");
    // The other checks would also pass with a limit that is needlessly low. This one requires the
    // accepted body to come within 256 bytes of the largest text node the scanner keeps.
    EXPECT_GT(body.size() + 256, xml_stream_limits::kMaxTextBytes) << "the largest is near the limit";
    // Deciphering with the message's own id and comparing the full text shows that nothing was cut
    // short to make it fit.
    ASSERT_TRUE(readBody(body, largest.message->messageId));
    EXPECT_EQ(readBody(body, largest.message->messageId)->message, repeated(kind.character, goes));
  }
}

// Offline the same limit holds: a text over it is refused at once and nothing waits for the
// resend; the largest one waits, and the resend after login sends it (its resent form, which
// carries the message id, fits too).
TEST_F(Send, OfflineATextOverTheLimitIsRefusedAndTheLargestGoesOutWithTheResend) {
  // The same figure as for letters and digits in the test above, so the limit must not depend on
  // being connected. If the coding of the body changes, both places need the new number.
  const std::size_t largest = 196'421;
  const auto rowsBefore = messageRows();
  SendAnswer over;
  QorMessenger::sendTextMessage(kBob, std::string(largest + 1, 'x'), std::nullopt, std::nullopt, over.listener());
  EXPECT_FALSE(over.success);
  ASSERT_TRUE(over.error);
  EXPECT_EQ(over.error->message(), "Message too large for the server");
  EXPECT_EQ(over.error->code(), 808);
  EXPECT_EQ(messageRows(), rowsBefore);

  SendAnswer fits;
  QorMessenger::sendTextMessage(kBob, std::string(largest, 'x'), std::nullopt, std::nullopt, fits.listener());
  ASSERT_TRUE(fits.success);
  connectAndLogin();
  // The resend is given the message as read back from the store, so the stanza that goes out is
  // built from the stored row and not from the first attempt. Finding its id in the stanza shows
  // that the message kept its identity.
  QorMessenger::sendNotAcknowledgeMessage({QorDatabaseController::shared().messageManager().getMessage(fits.message->messageId)});
  const auto sent = sentMessages();
  ASSERT_EQ(sent.size(), 1u) << "the resend sends it";
  EXPECT_NE(sent[0].find(fits.message->messageId), std::string::npos);
}

// A server that gives no limit ends the stream on a message it will not take. The first message
// handed over before the end that it has not acknowledged is the suspect; the suspect of two ends
// running is stored as failed (and never resent); another suspect starts the count anew.
TEST_F(Send, AMessageTheServerEndedTwoStreamsOnRunningIsStoredAsFailed) {
  connectAndLogin();
  auto& messages = QorDatabaseController::shared().messageManager();
  // Returns the new message's id, or an empty string when the send was refused and there is no
  // message.
  const auto send = [](const std::string& text) {
    SendAnswer a;
    QorMessenger::sendTextMessage(kBob, text, std::nullopt, std::nullopt, a.listener());
    return a.message ? a.message->messageId : std::string();
  };
  // The message is read from the store for each resend, so it goes out with the status it has at
  // that moment.
  const auto resend = [&](const std::string& id) { QorMessenger::sendNotAcknowledgeMessage({messages.getMessage(id)}); };
  const auto status = [&](const std::string& id) { return messages.getMessage(id)->messageStatus; };

  const auto acknowledged = send("taken");
  // This message was handed over first. Had it no acknowledgement, it would be the suspect in
  // place of poison, and the checks below would name the wrong message.
  messages.updateMessageStatus(acknowledged, kBob, MessageStatus::acknowledge);
  const auto poison = send("not taken");
  const auto behind = send("behind it");
  EXPECT_FALSE(MessagePipeline::judgeStreamEndedByServer()) << "one end makes a suspect only";
  // An end with nothing handed over since the last one neither adds to the count nor clears it.
  // Poison is still remembered as the suspect, which is why its next end counts as the second.
  EXPECT_FALSE(MessagePipeline::judgeStreamEndedByServer()) << "an end with nothing handed over";
  // The order of the resends matters, because the first unacknowledged message handed over becomes
  // the suspect. With behind sent first, the suspect would change and poison would not fail.
  resend(poison);
  resend(behind);
  const auto failed = MessagePipeline::judgeStreamEndedByServer();
  ASSERT_TRUE(failed) << "the second end running after the same message";
  EXPECT_EQ(failed->messageId, poison);
  EXPECT_EQ(failed->chatJid, kBob);
  EXPECT_EQ(status(poison), MessageStatus::failed);
  // It was on both ended streams as well, but second in line each time, so it must remain
  // available for resending.
  EXPECT_EQ(status(behind), MessageStatus::sent);
  EXPECT_EQ(status(acknowledged), MessageStatus::acknowledge);

  // behind, then another message, each the suspect of one end: neither fails.
  resend(behind);
  // Each end also has to forget what was handed over before it. Otherwise behind would still be
  // first in line at the next end, reach two in a row and fail, although only "another" had been
  // sent in between.
  EXPECT_FALSE(MessagePipeline::judgeStreamEndedByServer());
  const auto other = send("another");
  EXPECT_FALSE(MessagePipeline::judgeStreamEndedByServer());
  // The second end with behind as suspect, but not in a row: "another" was the suspect between the
  // two. The sequence behind, another, behind never reaches a count of two.
  resend(behind);
  EXPECT_FALSE(MessagePipeline::judgeStreamEndedByServer()) << "the count starts anew with each suspect";
  EXPECT_EQ(status(behind), MessageStatus::sent);
  EXPECT_EQ(status(other), MessageStatus::sent);
}

TEST_F(Send, StanzasAreGolden) {
  connectAndLogin();
  struct Case {
    std::string to;
    std::function<void(const SendMessageListener&)> send;
    // A one-to-one stanza names the kind in chatcontent, a group stanza in its subject. The
    // comparison is by text, so attribute order and quoting count as well. The id is new for each
    // send and is filled in before comparing.
    std::string expectedHead;  // the stanza up to its body, %ID% standing for the message id
    std::string type;
  };
  const Case cases[] = {
      {kBob, [](auto& l) { QorMessenger::sendTextMessage(kBob, "hi", std::nullopt, std::nullopt, l); },
       R"(<message type="chat" to="bob@chat.example" id="%ID%"><chatcontent xmlns="urn:xmpp:content" message_type="text" broadcast_id="" broadcast_msgid=""/><body>)",
       "text"},
      {kTeam, [](auto& l) { QorMessenger::sendTextMessage(kTeam, "hi all", std::nullopt, std::nullopt, l); },
       R"(<message xmlns="jabber:client" type="normal" to="team@mix.chat.example" id="%ID%"><subject>text</subject><body>)",
       "text"},
      {kBob, [](auto& l) { QorMessenger::sendLocationMessage(kBob, 1.5, -2.5, std::nullopt, l); },
       R"(<message type="chat" to="bob@chat.example" id="%ID%"><chatcontent xmlns="urn:xmpp:content" message_type="location" broadcast_id="" broadcast_msgid=""/><body>)",
       "location"},
      {kTeam, [](auto& l) { QorMessenger::sendContactMessage(kTeam, "Zed", {"123"}, std::nullopt, l); },
       R"(<message xmlns="jabber:client" type="normal" to="team@mix.chat.example" id="%ID%"><subject>contact</subject><body>)",
       "contact"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expectedHead);
    {
      // The stream's mutex guards the list of sent stanzas. Emptying it gives each case exactly
      // one stanza to look at.
      std::lock_guard lock(world->stream->mutex);
      world->stream->sent.clear();
    }
    SendAnswer answer;
    c.send(answer.listener());
    ASSERT_TRUE(answer.success);
    const std::string id = answer.message->messageId;
    auto sent = sentMessages();
    ASSERT_EQ(sent.size(), 1u);
    std::string head = c.expectedHead;
    head.replace(head.find("%ID%"), 4, id);
    // This and the tail check are assertions because the body is cut out by their lengths. If
    // either did not match, the cut would yield a meaningless piece.
    ASSERT_EQ(sent[0].substr(0, head.size()), head);
    const auto tail = std::string("</body></message>");
    ASSERT_EQ(sent[0].substr(sent[0].size() - tail.size()), tail);
    // The body is taken from the raw stanza without undoing any XML escaping, which works because
    // the enciphered form holds nothing that needs escaping.
    const std::string wire = sent[0].substr(head.size(), sent[0].size() - head.size() - tail.size());
    auto body = readBody(wire, id);
    ASSERT_TRUE(body) << "the peer deciphers the body with the id";
    // The kind is written a second time inside the enciphered body, next to the sender's name, and
    // both have to agree with the envelope and the signed-in user.
    EXPECT_EQ(body->message_type, c.type);
    EXPECT_EQ(body->nickName, qortest::kMyName);
  }
}

TEST_F(Send, GroupAndBroadcastReceiptRows) {
  connectAndLogin();
  SendAnswer group;
  QorMessenger::sendTextMessage(kTeam, "hi", std::nullopt, std::nullopt, group.listener());
  ASSERT_TRUE(group.success);
  std::vector<std::string> recipients;
  for (auto& r : receiptsOf(group.message->messageId)) {
    recipients.push_back(r.userJid);
    // The receipt rows take over the message's own sent time, so the two can be matched exactly
    // and no second clock reading is involved.
    EXPECT_EQ(r.sentTime, group.message->messageSentTime);
  }
  EXPECT_EQ(recipients, (std::vector<std::string>{kBob, kCarol})) << "every stored member but the user";

  SendAnswer broadcast;
  QorMessenger::sendTextMessage(kNews, "hi", std::nullopt, std::nullopt, broadcast.listener());
  ASSERT_TRUE(broadcast.success);
  EXPECT_TRUE(storedRow(broadcast.message->messageId));
  // A broadcast is stored and reported as a success, yet it writes no receipt rows and puts no
  // stanza on the stream. The total of one stanza belongs to the group send before it.
  EXPECT_TRUE(receiptsOf(broadcast.message->messageId).empty());
  EXPECT_EQ(sentMessages().size(), 1u) << "only the group message went out";
}

TEST_F(Send, OnlyAStrictlyNewerMessageBecomesTheChatsLastMessage) {
  SendAnswer first;
  QorMessenger::sendTextMessage(kBob, "one", std::nullopt, std::nullopt, first.listener());
  ASSERT_TRUE(first.success);
  auto recent = db->object<Recent>(kBob);
  ASSERT_TRUE(recent) << "the chat got its recent row";
  EXPECT_EQ(recent->lastMessage, first.message->messageId);
  EXPECT_EQ(recent->unreadCount, 0);

  // A stored last message from the future keeps its place.
  auto future = *storedRow(first.message->messageId);
  // The time is changed in the stored row and the next send must take notice, so the comparison
  // reads the last message from the store. The offset is large enough that the second message
  // cannot catch up.
  future.messageTime = first.message->messageSentTime + 1e9;
  store(future);
  SendAnswer second;
  QorMessenger::sendTextMessage(kBob, "two", std::nullopt, std::nullopt, second.listener());
  ASSERT_TRUE(second.success);
  EXPECT_EQ(db->object<Recent>(kBob)->lastMessage, first.message->messageId);

  // Its time back in the past: the next send replaces it.
  future.messageTime = 1000;
  store(future);
  SendAnswer third;
  QorMessenger::sendTextMessage(kBob, "three", std::nullopt, std::nullopt, third.listener());
  EXPECT_EQ(db->object<Recent>(kBob)->lastMessage, third.message->messageId);
}

TEST_F(Send, SendingUnarchivesTheChatUnlessArchivedChatsAreKept) {
  connectAndLogin();
  for (bool keep : {true, false}) {
    SCOPED_TRACE(keep ? "archive setting on" : "archive setting off");
    QorDefaults::setIsArchivedChatEnabled(keep);
    // A fresh archived row is written in each round, so the second round does not depend on what
    // the first one left behind.
    Recent r;
    r.jid = kBob;
    r.contact = kBob;
    r.isArchive = true;
    store(r);
    SendAnswer answer;
    QorMessenger::sendLocationMessage(kBob, 10, 20, std::nullopt, answer.listener());
    ASSERT_TRUE(answer.success);
    // The setting is its own expected value: switched on, the chat stays archived; switched off,
    // the send clears the flag.
    EXPECT_EQ(db->object<Recent>(kBob)->isArchive, keep);
  }
}

TEST_F(Send, LocationAndContactChecks) {
  struct Case {
    const char* name;
    std::function<void(const SendMessageListener&)> send;
    // Only the message is given. The loop works out the error case and code from it.
    std::optional<std::string> refusal;
  };
  const std::string badLocation = "Location data is not valid";
  const std::string badContact = "Contact data is not valid";
  const Case cases[] = {
      {"latitude 0", [](auto& l) { QorMessenger::sendLocationMessage(kBob, 0, 80, std::nullopt, l); }, badLocation},
      {"longitude -0", [](auto& l) { QorMessenger::sendLocationMessage(kBob, 13, -0.0, std::nullopt, l); },
       badLocation},
      {"NaN", [](auto& l) { QorMessenger::sendLocationMessage(kBob, std::nan(""), 1, std::nullopt, l); }, badLocation},
      {"a tiny latitude", [](auto& l) { QorMessenger::sendLocationMessage(kBob, 0.000001, 1, std::nullopt, l); },
       std::nullopt},
      {"no range check", [](auto& l) { QorMessenger::sendLocationMessage(kBob, 95, 200, std::nullopt, l); },
       std::nullopt},
      {"one empty number", [](auto& l) { QorMessenger::sendContactMessage(kBob, "Zed", {""}, std::nullopt, l); },
       std::nullopt},
      {"empty name", [](auto& l) { QorMessenger::sendContactMessage(kBob, "", {"1"}, std::nullopt, l); }, badContact},
      {"no numbers", [](auto& l) { QorMessenger::sendContactMessage(kBob, "Zed", {}, std::nullopt, l); }, badContact},
      {"an infinite coordinate has no JSON form",
       [](auto& l) { QorMessenger::sendLocationMessage(kBob, INFINITY, 1, std::nullopt, l); },
       std::string("Json Conversion Failed")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = messageRows();
    SendAnswer answer;
    c.send(answer.listener());
    ASSERT_EQ(answer.calls, 1);
    if (c.refusal) {
      EXPECT_FALSE(answer.success);
      // The content checks answer invalid_data with 799. The JSON failure comes from composing the
      // message and answers unexpected with 808.
      EXPECT_EQ(answer.error, *c.refusal == "Json Conversion Failed" ? QorError::unexpected(*c.refusal, 808)
                                                                     : QorError::invalid_data(*c.refusal, 799));
      EXPECT_EQ(messageRows(), before) << "nothing the host was told failed stays stored";
    } else {
      EXPECT_TRUE(answer.success);
      ASSERT_TRUE(answer.message);
      EXPECT_TRUE(storedRow(answer.message->messageId));
    }
  }
  // The pre-send check comes first.
  setBlocked(kBob);
  SendAnswer blocked;
  // Latitude and longitude 0 would be refused as well, so getting the block message proves which
  // check runs first. The contact below does the same with a target that has no @ and with empty
  // data.
  QorMessenger::sendLocationMessage(kBob, 0, 0, std::nullopt, blocked.listener());
  EXPECT_EQ(blocked.error->message(), "UnBlock this user then try to send a message");
  SendAnswer invalid;
  QorMessenger::sendContactMessage("nobody", "", {}, std::nullopt, invalid.listener());
  EXPECT_EQ(invalid.error, QorError::invalid_jid("Invalid Jid", 799));
}

TEST_F(Send, ConcurrentSendersEachGetTheirOwnAnswerAndRow) {
  connectAndLogin();
  constexpr int kThreads = 4, kEach = 5;
  // One list per thread, created before the threads start. Each thread appends only to its own
  // list, so no lock is needed, and the lists are read after the join.
  std::vector<std::vector<std::string>> ids(kThreads);
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t)
    senders.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        SendAnswer answer;
        // Odd threads write to the group and even ones to Bob, so the group and one-to-one paths
        // run against each other on the same store.
        QorMessenger::sendTextMessage(t % 2 ? kTeam : kBob, "from " + std::to_string(t), std::nullopt, std::nullopt,
                                      answer.listener());
        EXPECT_EQ(answer.calls, 1);
        EXPECT_EQ(answer.thread, std::this_thread::get_id()) << "answered on the sending thread";
        // A failed send adds no id. It shows up after the join, where every list must hold kEach
        // entries.
        if (answer.message) ids[t].push_back(answer.message->messageId);
      }
      // These two setters change state shared by the whole messenger, and all the threads call
      // them at about the same time.
      QorMessenger::shared().setGetChatMessage(ChatMessage());
      QorMessenger::setFileTokenResponse("token " + std::to_string(t));
      // Database connections belong to the thread that opened them, so each sender closes its own
      // before it ends.
      quorvane::database::closeThreadConnections();
    });
  for (auto& t : senders) t.join();
  std::set<std::string> all;
  for (const auto& list : ids) {
    EXPECT_EQ(list.size(), std::size_t(kEach));
    all.insert(list.begin(), list.end());
  }
  // The set drops duplicates, so 4 threads with 5 sends each must leave 20 different ids. Two
  // senders given the same id would make it fewer.
  EXPECT_EQ(all.size(), std::size_t(kThreads * kEach)) << "every id is new";
  for (const auto& id : all) EXPECT_TRUE(storedRow(id)) << id;
  EXPECT_EQ(sentMessages().size(), std::size_t(kThreads * kEach));
  // Which thread wrote last is not fixed, so only the common beginning of the token is checked.
  EXPECT_EQ(QorMessenger::fileTokenResponse().rfind("token ", 0), 0u);
}

TEST_F(Send, TheBadgeRisesUnlessTheChatIsMuted) {
  platform::Application::setBadgeNumber(3);
  // The count runs from 3 to 4 for Bob, to 5 for a JID without a contact, and stays at 5 once Bob
  // is muted. A missing contact must therefore not be read as muted.
  QorMessenger::incrementBadgeCount(kBob);
  EXPECT_EQ(platform::Application::badgeNumber(), 4);
  QorMessenger::incrementBadgeCount("stranger@chat.example");
  EXPECT_EQ(platform::Application::badgeNumber(), 5) << "no profile: not muted";
  auto bob = db->object<Contact>(kBob);
  bob->isMute = true;
  store(*bob);
  QorMessenger::incrementBadgeCount(kBob);
  EXPECT_EQ(platform::Application::badgeNumber(), 5);
  // The badge is state of the whole process, so it is put back for the tests that follow.
  platform::Application::setBadgeNumber(0);
}

// Each sender stores its message, the chat's last message, the receipt rows and the archive flag
// in one flushed commit, and the stanza leaves after that commit: at that moment a reader on
// another connection already sees the row. The chat has a last message and is archived, so every
// write of the path happens.
TEST_F(Send, OneCommitPerMessageAndTheStanzaAfterIt) {
  // What held at the moment a stanza was handed to the stream: the commit count so far, and
  // whether another connection could already see the row.
  struct Seen {
    std::uint64_t commits = 0;
    bool rowVisible = false;
  };
  std::mutex seenMutex;
  std::vector<Seen> atStanza;  // guarded by seenMutex
  world->stream->onSend = [&](const std::string& xml) {
    // The hook is installed before login and sees that traffic too. Only message stanzas with a
    // body are recorded.
    if (xml.rfind("<message", 0) != 0 || xml.find("<body>") == std::string::npos) return;
    const std::string id = XmlElement::parse(xml)->attributeValue("id");
    // The commit count is read before the reader thread starts, so it reflects the moment the
    // stanza arrived.
    Seen seen{database::committedWrites(), false};
    // A thread of its own reads through a connection of its own: only committed rows.
    std::thread([&] {
      // The join makes the send wait until the reader has looked. A row still inside the sender's
      // open transaction would not be visible from this connection, and rowVisible would stay
      // false.
      auto other = QorDatabaseController::getDatabaseInstance();
      seen.rowVisible = other && other->object<Message>(id).has_value();
      database::closeThreadConnections();
    }).join();
    std::lock_guard lock(seenMutex);
    atStanza.push_back(seen);
  };
  connectAndLogin();
  struct Case {
    const char* name;
    std::function<void(const SendMessageListener&)> send;
  };
  const Case cases[] = {
      {"text", [](auto& l) { QorMessenger::sendTextMessage(kBob, "hi", std::nullopt, std::nullopt, l); }},
      {"group text", [](auto& l) { QorMessenger::sendTextMessage(kTeam, "hi all", std::nullopt, std::nullopt, l); }},
      {"location", [](auto& l) { QorMessenger::sendLocationMessage(kBob, 1.5, -2.5, std::nullopt, l); }},
      {"contact", [](auto& l) { QorMessenger::sendContactMessage(kBob, "Zed", {"123"}, std::nullopt, l); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SendAnswer first;  // the chat gets its last message
    c.send(first.listener());
    ASSERT_TRUE(first.success);
    // Done after the first send, which would have taken the chat out of the archive again. The
    // measured send then has both a last message to replace and an archive flag to clear.
    QorDatabaseController::shared().recentManager().archiveChats({kBob, kTeam}, true);
    // Lets pending work finish before the counter is read. A late commit from the preparation
    // would otherwise be counted for the measured send.
    settle();
    {
      std::lock_guard lock(seenMutex);
      atStanza.clear();
    }
    const auto before = database::committedWrites();
    SendAnswer answer;
    c.send(answer.listener());
    ASSERT_TRUE(answer.success);
    // Exactly one: a write moved out of the shared transaction would give 2 or more, even if all
    // the rows came out right.
    EXPECT_EQ(database::committedWrites() - before, 1u);
    std::lock_guard lock(seenMutex);
    ASSERT_EQ(atStanza.size(), 1u);
    // With the stanza sent before the commit the difference would be 0.
    EXPECT_EQ(atStanza[0].commits - before, 1u) << "the stanza leaves after the commit";
    EXPECT_TRUE(atStanza[0].rowVisible);
  }
  // The hook holds references to seenMutex and atStanza, which end with this function, so it must
  // not stay on the stream.
  world->stream->onSend = nullptr;
}

}  // namespace
