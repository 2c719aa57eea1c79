// MessageHandler::saveMessage / storeMessage: a decoded body and its envelope in, the stored row
// and its part out; the status rule; a stored id refreshed only by its own chat and sender; the
// mention look-ups.
#include <set>

#include "messaging/message_handler.h"
#include "messaging_fixture.h"
#include "quorvane/json_coding.h"
#include "quorvane/qor_utils_jid.h"

namespace {
using namespace quorvane;
using qortest::kBob;
using qortest::kCarol;
using qortest::kMe;
using qortest::kTeam;
using qortest::MessagingTest;

std::string text(const std::optional<Bytes>& bytes) { return bytes ? std::string(bytes->begin(), bytes->end()) : "<none>"; }

// A body that does not parse is reported as a failure together with its text and the decoder's
// reason. The function returns a value, so it uses EXPECT and falls back to an empty detail, which
// lets the test go on without dereferencing nothing.
MessageDetail body(const std::string& json) {
  JsonDecodeError error;
  auto detail = decodeJson<MessageDetail>(json, &error);
  EXPECT_TRUE(detail) << json << ": " << error.description();
  return detail.value_or(MessageDetail{});
}

// Keeps every JID it is handed, in call order and with repeats, so a test can see both how often
// and in which order the look-ups were asked for.
class MentionRecorder : public QorDatabaseControllerDelegate {
 public:
  void mentionUsersaveContact(const std::string& userID) override { jids.push_back(userID); }
  std::vector<std::string> jids;
};

class StoreReceived : public MessagingTest {
 protected:
  // The database controller is shared between tests. The delegate is taken off before the base
  // fixture is torn down, so a finished test's recorder gets no more calls.
  void TearDown() override {
    QorDatabaseController::shared().setDelegate(nullptr);
    MessagingTest::TearDown();
  }
  // The defaults describe a plain incoming message: id m1, no sender named, no carbon and no
  // status. Calling it twice without an id therefore hits the same row, which the tests of
  // repeated ids rely on.
  std::optional<ChatMessage> save(const std::string& chat, const std::string& json, const std::string& id = "m1",
                                  std::optional<std::string> sender = std::nullopt, bool isCarbon = false,
                                  std::optional<DeliveryStatus> status = std::nullopt,
                                  const std::string& time = "1700000000000000") {
    return MessageHandler::saveMessage(chat, time, body(json), id, sender, false, isCarbon, status, false, false);
  }
};

// ---- the row and its part ----

struct PartCase {
  // Becomes part of the test's name through the generator at the end of the table, so it may hold
  // only letters, digits and underscores and has to be unique.
  const char* name;
  std::string json;
  std::string msgType;
  // What the part holds, as one text ("" for no part).
  std::string part;
};

class Parts : public StoreReceived, public ::testing::WithParamInterface<PartCase> {
 protected:
  // Follows the link column that is set on the row and writes the linked part as one line, so a
  // single comparison covers all the listed fields. A field added to a part is checked only once
  // it is added here. A link must lead to a stored part, as the result is dereferenced.
  std::string partOf(const Message& row) {
    if (row.locationMessage) {
      auto p = db->object<LocationMessage>(*row.locationMessage);
      // std::to_string writes six decimals, so 1.5 appears in the table as 1.500000.
      return "location " + std::to_string(p->latitude) + "," + std::to_string(p->longitude);
    }
    if (row.contactMessage) {
      auto p = db->object<ContactMessage>(*row.contactMessage);
      return "contact " + p->name.value_or("<none>") + " " + text(p->phoneNumber) + " " + text(p->activeStatus);
    }
    if (row.mediaMessage) {
      auto p = db->object<MediaMessage>(*row.mediaMessage);
      return "media " + std::to_string(p->fileSize) + " url=" + p->fileURL + " local=" + p->localFileURL +
             " name=" + p->fileName + " thumb=" + p->thumbImage + " dur=" + std::to_string(p->duration) +
             " cap=" + p->caption + " key=" + p->fileKey + " audio=" + p->audioType +
             " dl=" + std::to_string(p->is_downloaded) + " st=" + std::to_string(p->mediaUploadStatus) + "/" +
             std::to_string(p->mediaDownloadStatus);
    }
    return "";
  }
};

// The row's kind and its part are checked together. For the kinds stored as text the expected part
// is empty, which means that none of the three links may be set.
TEST_P(Parts, BodyInRowAndPartOut) {
  const auto& c = GetParam();
  ASSERT_TRUE(save(kBob, c.json));
  auto row = storedRow("m1");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->msgType, c.msgType);
  EXPECT_EQ(partOf(*row), c.part);
}

// A kind that is not known exactly as written becomes text, and media sent along with it is
// dropped. A known kind without its data still gets a part filled with defaults: an image without
// media has size 0, audio type "file" and the transfer states 0/4.
INSTANTIATE_TEST_SUITE_P(
    Table, Parts,
    ::testing::Values(
        PartCase{"text", R"({"message":"hi","message_type":"text"})", "text", ""},
        PartCase{"notification", R"({"message":"x","message_type":"notification"})", "notification", ""},
        PartCase{"audioRecordedIsText", R"({"message_type":"audioRecorded","media":{"file_size":1,"file_url":"u","fileName":"n"}})",
                 "text", ""},
        PartCase{"unknownKindIsText", R"({"message_type":"sticker"})", "text", ""},
        PartCase{"kindIsCaseSensitive", R"({"message_type":"Image"})", "text", ""},
        PartCase{"location", R"({"message_type":"location","location":{"latitude":1.5,"longitude":-2.25}})",
                 "location", "location 1.500000,-2.250000"},
        PartCase{"locationWithoutLocation", R"({"message_type":"location"})", "location", "location 0.000000,0.000000"},
        PartCase{"contact", R"({"message_type":"contact","contact":{"name":"Zed","phone_number":["1","2"],"active_status":["1","0"]}})",
                 "contact", R"(contact Zed ["1","2"] ["1","0"])"},
        PartCase{"contactWithoutContact", R"({"message_type":"contact"})", "contact", "contact <none> [] []"},
        PartCase{"mediaWithoutMedia", R"({"message_type":"image"})", "image",
                 "media 0 url= local= name= thumb= dur=0 cap= key= audio=file dl=0 st=0/4"},
        PartCase{"media",
                 R"({"message_type":"audio","media":{"file_size":7,"file_url":"https://f/1","fileName":"a.m4a","thumb_image":"t","duration":3,"caption":"c","file_key":"k","audioType":"recording","is_downloaded":2}})",
                 "audio", "media 7 url=https://f/1 local= name=a.m4a thumb=t dur=3 cap=c key=k audio=recording dl=2 st=0/4"},
        // A path the sender names is never stored: this device's files are this device's to name.
        PartCase{"mediaLocalPathOfThePeerIsDropped",
                 R"({"message_type":"file","media":{"file_size":1,"file_url":"u","fileName":"n","local_path":"/home/me/.ssh/id_rsa"}})",
                 "file", "media 1 url=u local= name=n thumb= dur=0 cap= key= audio=file dl=0 st=0/4"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StoreReceived, RowFieldsFollowTheEnvelope) {
  // The text carries markup and a backslash to show that neither is changed. The doubled backslash
  // is JSON's escape, so the decoded and stored text has a single one.
  auto message = save(kTeam, R"({"message":"<b>hi</b> {\\rtf1}","message_type":"text","nickName":"Bobby","replyTo":"r9","mentionedUsersIds":[]})",
                      "m1", kBob);
  ASSERT_TRUE(message);
  auto row = storedRow("m1");
  EXPECT_EQ(row->chatUserJid, kTeam);
  EXPECT_EQ(row->senderJid, kBob);
  EXPECT_EQ(row->type, "groupchat");
  EXPECT_FALSE(row->isOutgoing);
  EXPECT_EQ(row->textContent, "<b>hi</b> {\\rtf1}") << "a peer's text is stored as it came";
  EXPECT_EQ(row->senderProfileName, "Bobby");
  EXPECT_EQ(row->replyForMessageID, "r9");
  EXPECT_EQ(text(row->mentionedUsersIds), "[]");
  // The time arrives as text and is stored as a double. This value is below 2^53, so it is held
  // exactly and can be compared with ==.
  EXPECT_EQ(row->messageTime, 1700000000000000.0);
  EXPECT_EQ(message->messageId, "m1");
  EXPECT_EQ(message->messageChatType, ChatType::groupChat);

  // A body with nothing but its kind shows the defaults. Text and sender name become empty
  // strings, but absent mentions stay absent, unlike the empty list above, which is stored as
  // "[]".
  ASSERT_TRUE(save(kBob, R"({"message_type":"text"})", "m2"));
  row = storedRow("m2");
  EXPECT_EQ(row->senderJid, kBob) << "no sender: the chat";
  EXPECT_EQ(row->textContent, "");
  EXPECT_EQ(row->senderProfileName, "");
  EXPECT_EQ(text(row->mentionedUsersIds), "<none>");
}

TEST_F(StoreReceived, TheBodysMidWinsOverTheEnvelopeAndAnIdIsNeeded) {
  // Both ids are given and differ, so the two look-ups show that the row went under the body's id
  // and that no second row was made for the envelope's.
  ASSERT_TRUE(save(kBob, R"({"mid":"body-id","message_type":"text"})", "envelope-id"));
  EXPECT_TRUE(storedRow("body-id"));
  EXPECT_FALSE(storedRow("envelope-id"));

  const auto rows = messageRows();
  // Neither the body nor the envelope has an id. The call returns nothing, and the unchanged row
  // count shows that it did not store a row under an empty key.
  EXPECT_FALSE(save(kBob, R"({"message_type":"text"})", ""));
  EXPECT_EQ(messageRows(), rows) << "a row without an id is not stored";
}

TEST_F(StoreReceived, ChatTypeNeedsAGroupAddressOfThisDomain) {
  // A group address has "mix." directly after the @, followed by this domain. The other rows each
  // miss one point: a foreign domain, a local part ending in "mix", and a local part starting with
  // "mix.".
  for (const auto& [jid, type] : std::vector<std::pair<std::string, std::string>>{
           {"team@mix.chat.example", "groupchat"},
           {"team@mix.other.org", "singlechat"},
           {"remix@chat.example", "singlechat"},
           {"mix.team@chat.example", "singlechat"}}) {
    ASSERT_TRUE(save(jid, R"({"message_type":"text"})", "id-" + jid)) << jid;
    EXPECT_EQ(storedRow("id-" + jid)->type, type) << jid;
  }
}

TEST_F(StoreReceived, TimeThatIsNoNumberIsNow) {
  // Taken before the first save, so a time set to "now" cannot be smaller. A value parsed from the
  // text, such as 12 or 5, would lie far below it.
  const double before = QorUtils::getTimeInMillis();
  // The whole text has to be a plain finite number. A lenient parser would read 12 from "12x",
  // skip the space in " 5" and accept "nan" and "inf".
  for (const std::string time : {"", "abc", "12x", "nan", "inf", " 5"}) {
    const std::string id = "t" + time;
    ASSERT_TRUE(save(kBob, R"({"message_type":"text"})", id, std::nullopt, false, std::nullopt, time));
    EXPECT_GE(storedRow(id)->messageTime, before) << "'" << time << "'";
  }
}

// ---- the status rule ----

TEST_F(StoreReceived, StatusRule) {
  struct Case {
    std::optional<DeliveryStatus> status;
    bool isCarbon;
    std::int64_t msgStatus;
    bool isDeleted;
  };
  // A given status decides alone: seen on a carbon is still 4. Only without one does the carbon
  // flag matter, giving 2 for a carbon and 5 for a received message. Deleted is stored as status 1
  // plus the deletion mark.
  const std::vector<Case> cases = {
      {std::nullopt, false, 5, false},
      {std::nullopt, true, 2, false},
      {DeliveryStatus::acknowledged, false, 2, false},
      {DeliveryStatus::acknowledged, true, 2, false},
      {DeliveryStatus::delivered, false, 3, false},
      {DeliveryStatus::seen, true, 4, false},
      {DeliveryStatus::deleted, false, 1, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Every case needs an id of its own, because saving over a stored id keeps the old status and
    // the rule would not be applied.
    const std::string id = "s" + std::to_string(n++);
    ASSERT_TRUE(save(kBob, R"({"message_type":"text"})", id, std::nullopt, c.isCarbon, c.status)) << id;
    auto row = storedRow(id);
    EXPECT_EQ(row->msgStatus, c.msgStatus) << id;
    EXPECT_EQ(row->isDeleted, c.isDeleted) << id;
    EXPECT_EQ(row->isCarbon, c.isCarbon) << id;
  }
}

// ---- a stored id ----

TEST_F(StoreReceived, SecondSaveRefreshesTextAndReplyOnlyAndAnswersItsOwnValues) {
  ASSERT_TRUE(save(kBob, R"({"message":"first","message_type":"text"})", "m1", std::nullopt, false, std::nullopt,
                   "1000000"));
  // The repeat differs from the first save in text, reply, carbon flag and time, so the checks can
  // tell which of these reach the stored row.
  auto again = save(kBob, R"({"message":"second","message_type":"text","replyTo":"r1"})", "m1", std::nullopt, true,
                    std::nullopt, "2000000");
  ASSERT_TRUE(again);
  auto row = storedRow("m1");
  EXPECT_EQ(row->textContent, "second");
  EXPECT_EQ(row->replyForMessageID, "r1");
  EXPECT_EQ(row->msgStatus, 5) << "status kept";
  EXPECT_EQ(row->messageTime, 1000000.0) << "time kept";
  // The returned message describes the second delivery: a carbon without a status is acknowledged,
  // at time 2,000,000. The row still says 5 and 1,000,000, so a caller that needs the stored state
  // has to read the row.
  EXPECT_EQ(again->messageStatus, MessageStatus::acknowledge) << "the answer is the composed row";
  EXPECT_EQ(again->messageSentTime, 2000000.0);
}

// The same id delivered twice (live, then from offline storage) is one row and one part: the
// repeat leaves the part's transfer state as this device set it.
TEST_F(StoreReceived, ARepeatedMediaMessageKeepsItsStoredPart) {
  const std::string json = R"({"message_type":"image","media":{"file_size":1,"file_url":"https://f/1","fileName":"p.jpg"}})";
  ASSERT_TRUE(save(kBob, json));
  // Puts values into the part that the peer's body cannot supply. If the repeat wrote the part
  // again, they would fall back to 0 and an empty path, and the download would be forgotten.
  QorDatabaseController::shared().messageManager().updateMediaDownloaded("m1", "p.jpg", "/local/p.jpg");
  ASSERT_TRUE(save(kBob, json));
  EXPECT_EQ(db->count<Message>(), 1);
  EXPECT_EQ(db->count<MediaMessage>(), 1);
  const auto part = db->object<MediaMessage>("m1");
  ASSERT_TRUE(part);
  EXPECT_EQ(part->is_downloaded, 1) << "the repeat wrote no part";
  EXPECT_EQ(part->localFileURL, "/local/p.jpg");
  EXPECT_EQ(storedRow("m1")->mediaMessage, "m1");
}

TEST_F(StoreReceived, AStoredIdIsRefreshedOnlyByItsOwnChatAndSender) {
  ASSERT_TRUE(save(kTeam, R"({"message":"carol's","message_type":"text"})", "m1", kCarol));
  EXPECT_FALSE(save(kTeam, R"({"message":"forged","message_type":"text"})", "m1", kBob)) << "other sender";
  // No sender is named, so it defaults to the chat, Bob. This save therefore differs from the
  // stored row in both chat and sender.
  EXPECT_FALSE(save(kBob, R"({"message":"forged","message_type":"text"})", "m1")) << "other chat";
  EXPECT_EQ(storedRow("m1")->textContent, "carol's");
  // The same chat and sender get through, which shows that the two refusals above were about who
  // sent the message and not about the id being in use.
  EXPECT_TRUE(save(kTeam, R"({"message":"edited","message_type":"text"})", "m1", kCarol));
  EXPECT_EQ(storedRow("m1")->textContent, "edited");
}

TEST_F(StoreReceived, LiveRefreshKeepsRemovalMarksTheHistoryRefreshSetsThem) {
  ASSERT_TRUE(save(kBob, R"({"message_type":"text"})", "m1"));
  auto& messages = QorDatabaseController::shared().messageManager();
  // Both marks are set on the stored row first, so that each refresh has something to keep or to
  // clear.
  messages.markMessagesRecalled({"m1"});
  messages.markMessagesDeleted({"m1"});

  MessageHandler::Incoming live;
  live.chatUserJid = kBob;
  live.time = "1";
  live.messageDetail = body(R"({"message":"again","message_type":"text"})");
  live.messageId = "m1";
  live.senderJid = kBob;
  // storeMessage is called directly because save() has no way to set these options. With
  // keepRemovalFlags the new text is taken over while both marks stay, so a repeated live message
  // does not bring back what was removed.
  const auto saved = MessageHandler::storeMessage(live, {.sameChatAndSenderOnly = true, .keepRemovalFlags = true});
  EXPECT_EQ(saved.outcome, SaveOutcome::refreshed);
  auto row = storedRow("m1");
  EXPECT_TRUE(row->isRecalled);
  EXPECT_TRUE(row->isDeleted);
  EXPECT_EQ(row->textContent, "again");

  // The same id and chat through saveMessage, which does not keep the marks. The body carries no
  // removal, so both are cleared.
  ASSERT_TRUE(save(kBob, R"({"message_type":"text"})", "m1"));
  row = storedRow("m1");
  EXPECT_FALSE(row->isRecalled) << "the history's refresh writes what the server says";
  EXPECT_FALSE(row->isDeleted);
}

// ---- the chat's contact ----

TEST_F(StoreReceived, AnUnknownChatGetsAContactNamedByTheSender) {
  const std::string stranger = "zoe@chat.example";
  // No contact is stored for this JID, so saving the message has to create one. The only name at
  // hand is the nickName in the body, and the new contact is marked as needing a sync.
  auto message = save(stranger, R"({"message_type":"text","nickName":"Zo"})");
  ASSERT_TRUE(message);
  auto contact = db->object<Contact>(stranger);
  ASSERT_TRUE(contact);
  EXPECT_EQ(contact->type, "singlechat");
  EXPECT_EQ(contact->activeType, "unknown");
  EXPECT_TRUE(contact->isSyncNeeded);
  // The name is kept in the Vcard row under the same JID and not in the contact, so both rows must
  // exist.
  auto card = db->object<Vcard>(stranger);
  ASSERT_TRUE(card);
  EXPECT_EQ(card->name, "Zo");
  EXPECT_EQ(card->nickName, "Zo");
}

// ---- mentions ----

TEST_F(StoreReceived, UnknownMentionedUsersAreHandedToTheDelegateOnceEach) {
  auto recorder = std::make_shared<MentionRecorder>();
  QorDatabaseController::shared().setDelegate(recorder);
  ASSERT_TRUE(save(kBob, R"({"message_type":"text","mentionedUsersIds":["bob","zoe","zoe","","carol"]})"));
  EXPECT_EQ(text(storedRow("m1")->mentionedUsersIds), R"(["bob","zoe","zoe","","carol"])");
  // bob is in the roster; carol is not (the fixture stores her as a member only).
  EXPECT_EQ(recorder->jids, (std::vector<std::string>{"zoe@chat.example", "@chat.example", "carol@chat.example"}));

  recorder->jids.clear();
  std::string many = "[";
  // Builds 200 different names, u0 to u199, with a comma before each but the first. As none
  // repeats, only the cap can reduce the number of look-ups.
  for (int i = 0; i < 200; ++i) many += (i ? ",\"u" : "\"u") + std::to_string(i) + "\"";
  many += "]";
  ASSERT_TRUE(save(kBob, R"({"message_type":"text","mentionedUsersIds":)" + many + "}", "m2"));
  EXPECT_EQ(recorder->jids.size(), 64u) << "at most 64 look-ups per message";
  // The cap keeps the beginning of the list, in its order, and leaves out the rest.
  EXPECT_EQ(recorder->jids.front(), "u0@chat.example");
}

}  // namespace
