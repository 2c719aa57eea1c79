// The answer handlers of the REST client, each as one table: answer in, completion out.
#include <gtest/gtest.h>

#include "account/push_message_reader.h"
#include "account/rest_answer.h"
#include "account_fixture.h"
#include "model/json_any.h"
#include "quorvane/contact_info.h"

namespace {

using namespace quorvane;
using namespace quorvane::account;
using Json = model::Json;
using Kind = RestOutcome::Kind;

// The status parameter is the HTTP one. The "status" inside the body is separate, and the handlers
// judge the two differently.
RestAnswer ok(const std::string& body, long status = 200) {
  RestAnswer a;
  a.httpStatus = status;
  a.body = Json::parse(body);
  return a;
}

// No body is set here, so a handler has just the flags, the HTTP status and the description to go
// by. With status 200 it stands for an answer that arrived but could not be read as JSON.
RestAnswer failed(long status, const std::string& description = "Response status code was unacceptable") {
  RestAnswer a;
  a.failed = true;
  a.httpStatus = status;
  a.failureDescription = description;
  return a;
}

// The constructor is implicit so that table rows can use short braces: {Kind::renew} leaves
// success false and expects no error code.
struct Expect {
  Expect(Kind kind = Kind::complete, bool success = false, std::optional<int> code = std::nullopt,
         std::string message = "")
      : kind(kind), success(success), code(code), message(std::move(message)) {}
  Kind kind;
  bool success;
  std::optional<int> code;  // none: no error
  std::string message;      // the box's "message" ("" = none checked)
};

// For an outcome that is not complete just the kind is compared, since there is no completion to
// look at. A failed ASSERT leaves this function but not the calling test, so the remaining rows
// still run.
void check(const RestOutcome& out, const Expect& e) {
  EXPECT_EQ(out.kind, e.kind);
  if (e.kind != Kind::complete) return;
  EXPECT_EQ(out.success, e.success);
  if (e.code) {
    ASSERT_TRUE(out.error.has_value());
    EXPECT_EQ(out.error->code(), *e.code);
    if (!e.message.empty()) {
      EXPECT_EQ(out.error->message(), e.message);
    }
  } else {
    EXPECT_FALSE(out.error.has_value());
  }
  // On failure the same text is expected twice, in the error and in the result box; on success it
  // is in the box alone.
  if (!e.message.empty()) {
    ASSERT_TRUE(out.dict.message().has_value());
    EXPECT_EQ(*out.dict.message(), e.message);
  }
}

class RestAnswerTest : public accounttest::AccountFixture {};

TEST_F(RestAnswerTest, EnvelopeTableOfTheGeneralRequest) {
  // The fixture seals these with the key material it sets in SetUp, so the handler can decipher
  // them.
  const std::string plainData = sealAnswer(R"({"greeting":"hi"})");
  const std::string emptyData = sealAnswer("{}");
  const std::string longText = kDeviceLimitText;
  struct Case {
    const char* name;
    RestAnswer answer;
    Expect expect;
  };
  // The integer "status" in the body decides, so "200" as text and 200.0 both fail with 807 and
  // the answer's own message. A plain 200 needs a message to succeed. Enciphered data replaces the
  // message with "Success", but an enciphered {} counts as no data, and text that does not
  // decipher is taken as plain data. A 401 asks for renewal whether it comes by HTTP or in the
  // body. The device limit is told from other 403 answers by its message and becomes 405. Other
  // failed requests give 1000 with their description.
  const std::vector<Case> cases = {
      {"200 plain", ok(R"({"status":200,"message":"Fine","data":{"x":1}})"), {Kind::complete, true, std::nullopt, "Fine"}},
      {"200 plain without message", ok(R"({"status":200,"data":{"x":1}})"), {Kind::complete, false, 807, "Data not available"}},
      {"200 enciphered", ok(R"({"status":200,"message":"m","data":")" + plainData + R"("})"),
       {Kind::complete, true, std::nullopt, "Success"}},
      {"200 enciphered to {}", ok(R"({"status":200,"message":"m","data":")" + emptyData + R"("})"),
       {Kind::complete, false, 807, "Data not available"}},
      {"200 text data that does not decipher", ok(R"({"status":200,"message":"m","data":"plain words"})"),
       {Kind::complete, true, std::nullopt, "m"}},
      {"status as text", ok(R"({"status":"200","message":"Nope"})"), {Kind::complete, false, 807, "Nope"}},
      {"status as float", ok(R"({"status":200.0,"message":"Float"})"), {Kind::complete, false, 807, "Float"}},
      {"envelope 401", ok(R"({"status":401,"message":"Unauthorized"})"), {Kind::renew}},
      {"HTTP 401", failed(401), {Kind::renew}},
      {"403 device limit", ok(R"({"status":403,"message":"You have reached maximum sessions allowed."})"),
       {Kind::complete, false, 405, longText}},
      {"403 other", ok(R"({"status":403,"message":"Go away"})"), {Kind::complete, false, 403, "USER_#_BLOCKED"}},
      {"403 without message", ok(R"({"status":403})"), {Kind::complete, false, 807, "Data not available"}},
      {"other status", ok(R"({"status":500,"message":"Broken"})"), {Kind::complete, false, 807, "Broken"}},
      {"no status, no message", ok(R"({"data":1})"), {Kind::complete, false, 807, "Data not available"}},
      {"HTTP 500", failed(500, "Response status code was unacceptable: 500."),
       {Kind::complete, false, 1000, "Response status code was unacceptable: 500."}},
      {"not JSON", failed(200, "Response could not be serialized"), {Kind::complete, false, 1000, "Response could not be serialized"}},
      {"JSON but no object", ok(R"([1,2])"), {Kind::complete, false, 807, "Data not available"}},
  };
  for (const auto& c : cases) {
    // Names the row in failure output, as the check itself runs in a shared function.
    SCOPED_TRACE(c.name);
    // Without a RegistrationAnswer the handler treats this as a general request and takes no
    // registration branch.
    check(handlePostAnswer(c.answer, std::nullopt), c.expect);
  }
}

TEST_F(RestAnswerTest, PlainSuccessCarriesTheWholeAnswerUnderDataAndDecipheredOneHasSuccess) {
  auto out = handlePostAnswer(ok(R"({"status":200,"message":"Fine","data":{"chatList":[1,2]}})"), std::nullopt);
  const auto* answer = out.dict.data<AnyDict>();
  ASSERT_NE(answer, nullptr);
  // Plain data is not unwrapped: the box's data holds the envelope too, with its status and
  // message, so a reader must go one level deeper to find chatList.
  EXPECT_EQ(model::anyToJson(*answer), Json::parse(R"({"status":200,"message":"Fine","data":{"chatList":[1,2]}})"));

  out = handlePostAnswer(ok(R"({"status":200,"message":"m","data":")" + sealAnswer(R"({"greeting":"hi"})") + R"("})"),
                         std::nullopt);
  // Deciphered fields land at the top level of the box instead, beside a message that is "Success"
  // and not the envelope's "m".
  EXPECT_EQ(model::resultToJson(out.dict), Json::parse(R"({"greeting":"hi","message":"Success"})"));
}

// The registration branch: a complete answer is stored whole; a partial one stores nothing.
TEST_F(RestAnswerTest, RegistrationAnswerIsCheckedWholeBeforeAnythingIsStored) {
  // Wraps the inner JSON as the server does: sealed first, then placed as text in the envelope's
  // data.
  const auto envelope = [&](const std::string& plain) {
    return ok(R"({"status":200,"message":"Registered","data":")" + sealAnswer(plain) + R"("})");
  };
  // Three turn entries and two stun entries are given, but just one of each is usable. The second
  // turn has no password, the third has an empty address, and one stun is empty. These are skipped
  // without making the registration fail.
  const std::string config =
      R"("config":{"xmppDomain":"chat.test","xmppPort":5223,"ivProfile":"pppppppppppppppp","iv":"iiiiiiiiiiiiiiii",)"
      R"("callRoutingServer":"media.test","signalServerDomain":"https://signal.test",)"
      R"("turns":[{"username":"u","password":"p","turn":"turn:a"},{"username":"u","turn":"turn:skipped"},{"username":"u","password":"p","turn":""}],)"
      R"("stuns":["stun:b",""]})";
  struct Case {
    const char* name;
    std::string plain;
    bool stored;
  };
  // The user name, password and token belong together, as the row without a token shows. The
  // config may be missing, but when present it must be whole: {} is refused, and so are a port
  // given as text and an IV of 5 characters where the accepted ones have 16.
  const std::vector<Case> cases = {
      {"complete", R"({"username":"alice","password":"pw","token":"tok",)" + config + "}", true},
      {"without config", R"({"username":"alice","password":"pw","token":"tok"})", true},
      {"no token", R"({"username":"alice","password":"pw"})", false},
      {"port as text", R"({"username":"alice","password":"pw","token":"tok","config":{"xmppDomain":"d","xmppPort":"5222","ivProfile":"pppppppppppppppp","iv":"iiiiiiiiiiiiiiii"}})", false},
      {"short IV", R"({"username":"alice","password":"pw","token":"tok","config":{"xmppDomain":"d","xmppPort":5222,"ivProfile":"short","iv":"iiiiiiiiiiiiiiii"}})", false},
      {"empty config", R"({"username":"alice","password":"pw","token":"tok","config":{}})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A row that succeeds leaves its values behind, and without clearing them a refused row could
    // not show that it stored nothing. The marker is set after the clearing so that it survives.
    QorDefaults::clearAllQorDefaults();
    QorDefaults::setCallIceServers("kept");
    // Firebase is passed on purpose: it differs from the cleared value "apns", so the stored type
    // shows whether the handler wrote it.
    auto out = handlePostAnswer(envelope(c.plain), RegistrationAnswer{PushServerType::firebase});
    if (!c.stored) {
      // A refused registration reports the general "no data" failure, even though the envelope
      // itself said 200 and had a message.
      check(out, {Kind::complete, false, 807, "Data not available"});
      EXPECT_EQ(QorDefaults::authtoken(), "");
      EXPECT_EQ(QorDefaults::myXmppUsername(), "");
      EXPECT_EQ(QorDefaults::pushServerType(), "apns");
      continue;
    }
    // Registration keeps the envelope's message, where a general enciphered answer would say
    // "Success".
    check(out, {Kind::complete, true, std::nullopt, "Registered"});
    EXPECT_EQ(QorDefaults::authtoken(), "tok");
    EXPECT_EQ(QorDefaults::myXmppPassword(), "pw");
    EXPECT_EQ(QorDefaults::myXmppUsername(), "alice");
    EXPECT_EQ(QorDefaults::pushServerType(), "fcm");
    if (std::string(c.name) == "complete") {
      EXPECT_EQ(QorDefaults::xmppDomain(), "chat.test");
      EXPECT_EQ(QorDefaults::xmppPort(), 5223);
      EXPECT_EQ(QorDefaults::profileIV(), "pppppppppppppppp");
      EXPECT_EQ(QorDefaults::IV(), "iiiiiiiiiiiiiiii");
      EXPECT_EQ(QorDefaults::callMediaServer(), "media.test");
      EXPECT_EQ(QorDefaults::signalServerUrl(), "https://signal.test");
      // The turn comes first, then the stun with an empty user name and password, so both kinds
      // share one form. Comparing parsed JSON leaves spacing and key order out of it.
      EXPECT_EQ(Json::parse(QorDefaults::callIceServers()),
                Json::parse(R"([{"domain":"turn:a","username":"u","password":"p"},{"domain":"stun:b","username":"","password":""}])"));
    } else {
      // A registration without a config must leave the earlier servers alone, not empty them.
      EXPECT_EQ(QorDefaults::callIceServers(), "kept");
    }
  }
}

TEST_F(RestAnswerTest, MobileNumberLoginStoresTheUserNameAsNumberAndAbsentTypeIsApns) {
  // This setting makes the handler keep the answer's user name as the mobile number too, which is
  // the value read back below.
  QorDefaults::setIsMobileNumberLogin(true);
  auto out = handlePostAnswer(
      ok(R"({"status":200,"message":"m","data":")" + sealAnswer(R"({"username":"919876543210","password":"p","token":"t"})") + R"("})"),
      RegistrationAnswer{std::nullopt});
  EXPECT_TRUE(out.success);
  EXPECT_EQ(QorDefaults::myMobileNumber(), "919876543210");
  EXPECT_EQ(QorDefaults::pushServerType(), "apns");
}

TEST_F(RestAnswerTest, DecipheringSkipsCharactersOutsideTheAlphabetAndUsesTheBuiltInIV) {
  QorDefaults::setIV("abcdefghijklmnop");  // the configurable IV plays no part
  // The two characters put into the Base64 text are outside its alphabet. The second position
  // counts the newline already added; neither insertion removes a character of the ciphertext.
  std::string sealed = sealAnswer(R"({"a":1})");
  sealed.insert(4, "\n");
  sealed.insert(10, " ");
  EXPECT_EQ(decryptResponseData(sealed), R"({"a":1})");
  EXPECT_EQ(decryptResponseData(std::nullopt), std::nullopt);
  // Without the spaces and "!" 14 characters remain, which decode to 10 bytes at most. That is
  // less than one 16-byte cipher block, so there is no text to return.
  EXPECT_EQ(decryptResponseData("not base64 at all!"), std::nullopt);
}

TEST_F(RestAnswerTest, DeletionContactSyncAndFailedResponseTables) {
  struct Case {
    const char* name;
    // Plain function pointers let handlers with the same signature share one table. Those that
    // take a second argument have tables of their own.
    RestOutcome (*handler)(const RestAnswer&);
    RestAnswer answer;
    Expect expect;
  };
  // The handlers differ in how they fail. Deletion and contact sync turn a failed request into
  // 807, and sync does so even for HTTP 401, without asking for renewal. Sync needs exactly 200,
  // so 201 gives 1000, as does a mobile number that is not text. The failed-response handler uses
  // 1000 and falls back to "Failed Response", even on success and in place of the description "no
  // network". Upload reads the envelope even under HTTP 500, and asks for renewal on a 401
  // envelope.
  const std::vector<Case> cases = {
      {"delete 200", handleDeletionAnswer, ok(R"({"status":200,"message":"Deleted"})"), {Kind::complete, true, std::nullopt, "Deleted"}},
      {"delete 500 in envelope", handleDeletionAnswer, ok(R"({"status":500,"message":"No"})"), {Kind::complete, false, 807, "No"}},
      {"delete HTTP 500", handleDeletionAnswer, failed(500), {Kind::complete, false, 807, "Data not available"}},
      {"delete not object", handleDeletionAnswer, ok("3"), {Kind::complete, false, 807, "Data not available"}},
      {"sync one name only", handleContactSyncAnswer, ok(R"({"status":200,"data":{"liveContacts":[{"name":"Ann"}]}})"),
       {Kind::complete, true, std::nullopt, "Contact synced Successfully"}},
      {"sync status 201", handleContactSyncAnswer, ok(R"({"status":201,"data":{"liveContacts":[]}})"),
       {Kind::complete, false, 1000, "parsing or status error"}},
      {"sync number value", handleContactSyncAnswer, ok(R"({"status":200,"data":{"liveContacts":[{"name":"A","mobileNumber":12}]}})"),
       {Kind::complete, false, 1000, "parsing or status error"}},
      {"sync failed", handleContactSyncAnswer, failed(401), {Kind::complete, false, 807, "Data not available"}},
      {"report 200 no message", handleFailedResponseAnswer, ok(R"({"status":200})"), {Kind::complete, true, std::nullopt, "Failed Response"}},
      {"feedback 400", handleFailedResponseAnswer, ok(R"({"status":400,"message":"Too short"})"), {Kind::complete, false, 1000, "Too short"}},
      {"feedback failed", handleFailedResponseAnswer, failed(0, "no network"), {Kind::complete, false, 1000, "Failed Response"}},
      {"upload 500 envelope", handleUploadAnswer, ok(R"({"status":500,"message":"Disk full"})", 500), {Kind::complete, false, 807, "Disk full"}},
      {"upload 401 envelope", handleUploadAnswer, ok(R"({"status":401,"message":"Unauthorized"})"), {Kind::renew}},
      {"upload 200", handleUploadAnswer, ok(R"({"status":200,"message":"ok","data":{"fileToken":"t"}})"), {Kind::complete, true, std::nullopt, "ok"}},
      {"upload not JSON", handleUploadAnswer, failed(200), {Kind::complete, false, 807, "Data not available"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    check(c.handler(c.answer), c.expect);
  }
  const auto synced = handleContactSyncAnswer(ok(R"({"status":200,"data":{"liveContacts":[{"name":"Ann"},{"name":"Bo","mobileNumber":"42"}]}})"));
  const auto* contacts = synced.dict.data<std::vector<ContactInfo>>();
  ASSERT_NE(contacts, nullptr);
  // A contact without a number is kept with an empty one, and the order of the answer is kept.
  EXPECT_EQ(*contacts, (std::vector<ContactInfo>{{"Ann", ""}, {"Bo", "42"}}));
}

TEST_F(RestAnswerTest, UserListTable) {
  struct Case {
    const char* name;
    RestAnswer answer;
    Expect expect;
  };
  // Both flags are set, so the handler has to look at cancelled before failed. Otherwise a
  // replaced request would complete with error 1000 instead of being reported as superseded.
  RestAnswer cancelled = failed(0, "cancelled");
  cancelled.cancelled = true;
  // Unlike the general handler, this one completes on HTTP 401 instead of asking for renewal. A
  // 200 without data is still a success, and an error status keeps the server's message.
  const std::vector<Case> cases = {
      {"superseded", cancelled, {Kind::superseded}},
      {"HTTP 500", failed(500), {Kind::complete, false, 1000, "Failed Response"}},
      {"HTTP 401 after the retrier", failed(401), {Kind::complete, false, 1000, "Failed Response"}},
      {"not object", ok("[]"), {Kind::complete, false, 1000, "Failed Response"}},
      {"status 404", ok(R"({"status":404,"message":"Missing"})"), {Kind::complete, false, 1000, "Missing"}},
      {"200 without data", ok(R"({"status":200,"message":"Users"})"), {Kind::complete, true, std::nullopt, "Users"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The second argument is the page that was asked for, which the box hands back as currentPage.
    check(handleUserListAnswer(c.answer, 3), c.expect);
  }
  const auto out = handleUserListAnswer(
      ok(R"({"status":200,"data":{"totalPages":2,"totalRecords":3,"userList":[{},{"userId":7,"nickName":"N","isAdminBlocked":true,"thumbImage":"t"}]}})"),
      2);
  // The answer has no message, so the fallback text is used although its status is 200. The text
  // alone therefore does not tell that something failed.
  EXPECT_EQ(*out.dict.message(), "Failed Response");
  EXPECT_EQ(*out.dict.get<std::int64_t>("totalPages"), 2);
  EXPECT_EQ(*out.dict.get<std::int64_t>("totalRecords"), 3);
  // The page comes from the argument 2, not from the answer, which has no such field.
  EXPECT_EQ(*out.dict.get<std::int64_t>("currentPage"), 2);
  const auto* users = out.dict.get<std::vector<UserData>>("users");
  ASSERT_NE(users, nullptr);
  // The empty object still counts as a user, with empty texts and not blocked, so the list keeps
  // its length and order.
  ASSERT_EQ(users->size(), 2u);
  EXPECT_EQ((*users)[0].userId, "");
  EXPECT_FALSE((*users)[0].isAdminBlocked);
  EXPECT_EQ((*users)[1].userId, "");  // a number is no text
  EXPECT_EQ((*users)[1].nickName, "N");
  EXPECT_EQ((*users)[1].thumbImage, "t");
  EXPECT_TRUE((*users)[1].isAdminBlocked);

  // What the server did not send stays absent.
  const auto bare = handleUserListAnswer(ok(R"({"status":200,"data":{"totalRecords":"3","userList":[1]}})"), 1);
  // The lookup gives a null pointer for a missing entry. The total sent as the text "3" is not
  // converted, and a list holding something other than an object is dropped whole, not shortened.
  EXPECT_EQ(bare.dict.get<std::int64_t>("totalPages"), nullptr);
  EXPECT_EQ(bare.dict.get<std::int64_t>("totalRecords"), nullptr);
  EXPECT_EQ(bare.dict.get<std::vector<UserData>>("users"), nullptr);
}

TEST_F(RestAnswerTest, PushedMessagesTable) {
  struct Case {
    const char* name;
    RestAnswer answer;
    Expect expect;
    std::vector<std::string> ids;  // the records' ids in order, when it succeeds
  };
  // The times are 30, 10 and 10, so sorting has to move the first record to the end, and the tie
  // between "b" and "c" shows whether order is kept. The fourth record has its time as text and
  // must be left out.
  const std::string m1 = R"({"messageContent":"c1","messageId":"a","messageFrom":"bob","messageTo":"me","messageTime":30})";
  const std::string m2 = R"({"messageContent":"c2","messageId":"b","messageFrom":"bob","messageTo":"me","messageTime":10})";
  const std::string m3 = R"({"messageContent":"c3","messageId":"c","messageFrom":"bob","messageTo":"me","messageTime":10})";
  const std::string bad = R"({"messageContent":"c4","messageId":"d","messageFrom":"bob","messageTo":"me","messageTime":"10"})";
  // Data may be a list under "messages", a single message or an empty object, which succeeds with
  // no records. In the first row "d" is dropped without failing the others, although totalRecords
  // says 4, and the rest come out by rising time as b, c, a. Data or "messages" of the wrong kind
  // fails the whole answer with 807.
  const std::vector<Case> cases = {
      {"list sorted, equal times keep order", ok(R"({"status":200,"data":{"totalRecords":4,"messages":[)" + m1 + "," + m2 + "," + bad + "," + m3 + "]}}"),
       {Kind::complete, true}, {"b", "c", "a"}},
      {"single", ok(R"({"status":200,"data":)" + m1 + "}"), {Kind::complete, true}, {"a"}},
      {"empty data", ok(R"({"status":200,"data":{}})"), {Kind::complete, true}, {}},
      {"messages not a list", ok(R"({"status":200,"data":{"totalRecords":1,"messages":{}}})"), {Kind::complete, false, 807, "Data not available"}, {}},
      {"data not object", ok(R"({"status":200,"data":[]})"), {Kind::complete, false, 807, "Data not available"}, {}},
      {"status 500 message", ok(R"({"status":500,"message":"Later"})"), {Kind::complete, false, 807, "Later"}, {}},
      {"empty object", ok("{}"), {Kind::complete, false, 807, "Data not available"}, {}},
      {"failed", failed(500), {Kind::complete, false, 807, "Data not available"}, {}},
      {"not object", ok("\"x\""), {Kind::complete, false, 807, "Data not available"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Set again for each row, so that finding it false afterwards shows that this very call
    // cleared it.
    QorDefaults::setOfflineParam(true);
    const auto out = handlePushAnswer(c.answer);
    check(out, c.expect);
    // Refused rows have no list to read, and the flag's state after a failure is not checked.
    if (!c.expect.success) continue;
    EXPECT_FALSE(QorDefaults::offlineParam());
    const auto* list = out.dict.get<std::vector<FetchedMessage>>("messageContent");
    ASSERT_NE(list, nullptr);
    std::vector<std::string> ids;
    for (const auto& r : *list) ids.push_back(r.messageId);
    EXPECT_EQ(ids, c.ids);
  }
}

TEST_F(RestAnswerTest, PushedMessageConversion) {
  const std::string iv = QorDefaults::profileIV();
  // The profile fields are sealed with the user name "bob" and the profile IV, the same name the
  // vcard carries, so the conversion can open them.
  const auto seal = [&](const std::string& t) { return QorEncryption::encryptDecryptData("bob", t, true, iv); };
  // Before the swap the sender is "bob@other" and the receiver "me". The carbon flag exchanges
  // them, after which the bare name gets the domain and the full address is left as it is.
  Json m = Json::parse(R"({"messageContent":"c","messageId":"a","messageFrom":"bob@other","messageTo":"me","messageTime":5,"carbon":true,"sentFrom":"grp"})");
  // The image is given in the clear and read as it stands. The numeric status is no text, so it
  // ends up empty instead of failing the message.
  m["vcardDetails"] = {{"username", "bob"}, {"nickname", seal("Bobby")}, {"email", seal("b@x")}, {"mobilenumber", seal("42")},
                       {"image", "img"}, {"status", 3}};
  const auto r = processMessageData(m);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->messageFromJid, "me@chat.example");  // carbon: swapped
  EXPECT_EQ(r->messageToJid, "bob@other");          // had "@": as received
  EXPECT_EQ(r->groupJid, "grp@mix.chat.example");
  ASSERT_NE(r->profileDetails, nullptr);
  EXPECT_EQ(r->profileDetails->jid, "bob@chat.example");
  EXPECT_EQ(r->profileDetails->name, "Bobby");
  EXPECT_EQ(r->profileDetails->email, "b@x");
  EXPECT_EQ(r->profileDetails->mobileNumber, "42");
  EXPECT_EQ(r->profileDetails->image, "img");
  EXPECT_EQ(r->profileDetails->status, "");

  // An empty sentFrom must count as no group; adding the group domain to it would give an address
  // without a name.
  m["sentFrom"] = "";
  m.erase("vcardDetails");
  const auto plain = processMessageData(m);
  EXPECT_FALSE(plain->groupJid.has_value());
  // Without a vcard the profile is a null pointer, not an empty record, so readers have to test it
  // first.
  EXPECT_EQ(plain->profileDetails, nullptr);
}

}  // namespace
