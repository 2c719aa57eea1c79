// Each endpoint against the local back end: the request as the double received it (method, path,
// query, headers, body) and the completion of its answer, real or scripted.
#include <fstream>

#include "account/push_message_reader.h"
#include "account/qor_forward_manager.h"
#include "account/qor_network_controller.h"
#include "account/request_manager.h"
#include "rest_fixture.h"

namespace {

using namespace quorvane;
using namespace quorvane::account;
using resttest::Json;

// Signs a device in before each test, so calls go out with a stored account and token. A test
// calls the client, lets `Outcomes` gather the completions, then asks the double what it received.
// Waits count completions since the test began, not since the last call: a second call in the same
// test waits for 2.
class EndpointsTest : public resttest::RestFixture {
 protected:
  void SetUp() override {
    // The base set-up comes first: it resets the double and points the client at it. An account
    // made before that reset could be lost with it.
    RestFixture::SetUp();
    signIn(user);
  }
  // The one request the double received for the endpoint.
  Json only(const std::string& endpoint) {
    // A count other than one is reported without stopping the test, because gtest's ASSERT macros
    // cannot be used in a function that returns a value. With no request the result is an empty
    // object, which spares back() an empty list.
    const auto list = received(endpoint);
    EXPECT_EQ(list.size(), 1u) << endpoint;
    return list.empty() ? Json::object() : list.back();
  }
  // The text the tests expect in the recorded authorization header. It names the account, so no
  // test has to compare the token value that signIn() stored.
  std::string tokenOf() const { return "<token of " + user + ">"; }
  std::string user = "endpoint-user";
};

// Runs the table one row at a time, each row waiting for its completion before the next call. An
// endpoint may stand in the table only once, since only() expects a single request for it.
TEST_F(EndpointsTest, RequestsAsTheServerReceivesThem) {
  auto& net = QorNetworkController::shared();
  resttest::Outcomes outcomes;
  struct Case {
    const char* endpoint;
    // The lambdas hold `net` and `outcomes` by reference, so both are declared before the table
    // and outlive it.
    std::function<void()> call;
    const char* method;
    const char* query;
    Json body;  // null: no body
    bool tokenHeader;
  };
  // The metadata row gives four entries and expects two: the first three count (a=1, b=2, a=3),
  // the later value of a repeated key wins, and c is left out. Were the limit on distinct keys, c
  // would have been sent. In the history row the space of "bob 1" becomes %20, and an empty
  // message id still goes out as "messageId=".
  const std::vector<Case> cases = {
      {"chat/recent", [&] { net.getRecentChats(1, 20, outcomes.completion()); }, "GET", "page=1&size=20", nullptr, true},
      {"chat/history", [&] { net.getChatHistory("singlechat", "bob 1", 20, "", outcomes.completion()); }, "GET",
       "chatType=singlechat&participant=bob%201&messageId=&direction=backward&size=20", nullptr, true},
      {"requestotp", [&] { net.requestOTP("+91 98", outcomes.completion()); }, "GET", "", {{"mobileNumber", "+91 98"}}, true},
      {"users/getMetaData", [&] { net.getMetaData(outcomes.completion()); }, "GET", "", nullptr, true},
      {"users/updateMetaData",
       [&] { net.updateMetaData(std::vector<MetaData>{{"a", "1"}, {"b", "2"}, {"a", "3"}, {"c", "4"}}, outcomes.completion()); },
       "PUT", "", {{"a", "3"}, {"b", "2"}}, true},
      {"moderation/feedback", [&] { net.sendContactUsInfo("Hi", "words", outcomes.completion()); }, "POST", "",
       {{"title", "Hi"}, {"description", "words"}}, true},
      {"moderation/report",
       [&] {
         // The report turns "singlechat" into "chat" and sends the messages as JSON text inside a
         // JSON string. That text is compared character by character, so the order of its members
         // matters, unlike that of the body around it.
         net.reportMessage({user + "@" + server().domain(), "bob@" + server().domain(), "singlechat",
                            {{"m1", "hello", "text", "", "1", "p"}}},
                           outcomes.completion());
       },
       "POST", "",
       {{"from", user + "@" + server().domain()},
        {"to", "bob@" + server().domain()},
        {"chatType", "chat"},
        {"data", R"([{"msgId":"m1","message":"hello","msgType":"text","filename":"","timestamp":"1","publisherId":"p"}])"}},
       true},
      {"contacts/syncContactsNew", [&] { net.syncContacts(true, {{"Ann", "123"}}, {}, true, outcomes.completion()); }, "POST", "",
       {{"addContacts", {{{"name", "Ann"}, {"mobileNumber", "123"}}}}, {"deleteContacts", Json::array()}, {"forceDelete", true},
        {"contactPermission", true}},
       true},
  };
  std::size_t expected = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.endpoint);
    c.call();
    // Stops the test when no completion came, because the lines below read the last entry of the
    // list.
    ASSERT_TRUE(outcomes.waitFor(++expected));
    EXPECT_TRUE(outcomes.list.back().success) << (outcomes.list.back().error ? outcomes.list.back().error->description() : "");
    EXPECT_TRUE(outcomes.list.back().onMain);
    const Json r = only(c.endpoint);
    EXPECT_EQ(r["method"], c.method);
    EXPECT_EQ(r["path"], std::string("/") + c.endpoint);
    EXPECT_EQ(r["query"], c.query);
    EXPECT_EQ(r["headers"]["content-type"], "application/json");
    if (c.tokenHeader) {
      EXPECT_EQ(r["headers"]["authorization"], tokenOf());
    }
    // A null `body` means that the request must carry none; an empty object would be a different
    // expectation.
    if (c.body.is_null()) {
      EXPECT_TRUE(r["body"].is_null()) << r["body"].dump();
    } else {
      // Compares the whole body, so a member the client adds fails the row as much as a missing
      // one.
      EXPECT_EQ(r["body"], c.body);
    }
  }
  // waitFor() accepts more completions than asked for, so this count is what catches a call that
  // completed twice.
  EXPECT_EQ(outcomes.list.size(), cases.size());
}

TEST_F(EndpointsTest, AnswerObjectHopHandsOnTheServersAnswer) {
  resttest::Outcomes outcomes;
  QorNetworkController::shared().getRecentChats(1, 20, outcomes.completion());
  // HTTP says 200 while the envelope says 500: the call must fail on the envelope's status. The
  // fault names only the history endpoint, so the recent-chats request already under way keeps its
  // real answer.
  fault({{"endpoint", "GET chat/history"}, {"status", 500}, {"httpStatus", 200}, {"message", "History down"}});
  QorNetworkController::shared().getChatHistory("singlechat", "bob", 20, "", outcomes.completion());
  ASSERT_TRUE(outcomes.waitFor(2));
  const auto& recent = outcomes.list[0];
  EXPECT_EQ(*recent.dict.get<std::int64_t>("status"), 200);
  // The typed lookup gives null when nothing of that type is there, so it is checked before it is
  // read.
  ASSERT_NE(recent.dict.data<AnyDict>(), nullptr);
  EXPECT_TRUE(recent.dict.data<AnyDict>()->count("chatList"));
  const auto& history = outcomes.list[1];
  EXPECT_FALSE(history.success);
  // The envelope's 500 is not handed on as the code: the caller sees 807, with an empty
  // dictionary.
  EXPECT_EQ(history.error->code(), 807);
  EXPECT_TRUE(history.dict.empty());
}

TEST_F(EndpointsTest, MetadataHopAndLogout) {
  // The age is stored as the number 30 and expected back as the text "30", since MetaData values
  // are strings.
  control("POST", "/control/users", Json{{"username", user}, {"metaData", {{"plan", "gold"}, {"age", 30}}}}.dump());
  resttest::Outcomes outcomes;
  QorNetworkController::shared().getMetaData(outcomes.completion());
  ASSERT_TRUE(outcomes.waitFor(1));
  const auto* list = outcomes.list[0].dict.data<std::vector<MetaData>>();
  ASSERT_NE(list, nullptr);
  // Collected in a map so that the order in which the server lists the entries does not matter.
  std::map<std::string, std::string> got;
  for (const auto& m : *list) got[m.key] = m.value;
  EXPECT_EQ(got, (std::map<std::string, std::string>{{"age", "30"}, {"plan", "gold"}}));

  QorNetworkController::shared().logout(outcomes.completion());
  ASSERT_TRUE(outcomes.waitFor(2));
  EXPECT_TRUE(outcomes.list[1].success);
  EXPECT_TRUE(outcomes.list[1].dict.empty());
  // The request that ends the session must itself still carry the session's token.
  EXPECT_EQ(only("logout")["headers"]["authorization"], tokenOf());
}

TEST_F(EndpointsTest, ValidationsAnswerAtOnceAndSendNothing) {
  resttest::Outcomes outcomes;
  QorNetworkController::shared().sendContactUsInfo("", "d", outcomes.completion());
  QorNetworkController::shared().deleteMyAccount("", "f", outcomes.completion());
  // There is no wait here on purpose: the main loop is pumped by the test, so both completions can
  // be in the list only if they ran before the calls returned.
  ASSERT_EQ(outcomes.list.size(), 2u);
  EXPECT_EQ(outcomes.list[0].error->code(), 798);
  EXPECT_EQ(*outcomes.list[0].dict.message(), "Title or Description is Empty");
  EXPECT_EQ(*outcomes.list[1].dict.message(), "Reason can't be Empty");
  EXPECT_TRUE(received("moderation/feedback").empty());
  EXPECT_TRUE(received("users/deleteMyAccount").empty());
}

TEST_F(EndpointsTest, DeletionsSendTheirBodies) {
  resttest::Outcomes outcomes;
  auto& net = QorNetworkController::shared();
  // This call and the next take no completion; only the requests at the double show that they were
  // made.
  net.deleteConversations({}, true);
  net.deleteMediaFiles({"t1", "t2"}, "deleteForMe");
  net.deleteAllConversation(outcomes.completion());
  net.removeProfileImage(outcomes.completion());
  ASSERT_TRUE(outcomes.waitFor(2));
  // The two completions say nothing about the two calls without one, so the test also waits until
  // four requests have arrived.
  ASSERT_TRUE(qortest::waitUntil([&] { return received("media/").size() == 4; }));
  const auto list = received("media/");
  std::vector<Json> bodies;
  for (const auto& r : list) {
    EXPECT_EQ(r["method"], "DELETE");
    EXPECT_EQ(r["headers"]["authorization"], tokenOf());
    bodies.push_back(r["body"]);
  }
  // With no conversations given, `toUsers` is an empty object, not an empty array or a missing
  // member.
  const std::vector<Json> expected = {
      {{"starredMessage", true}, {"toUsers", Json::object()}, {"status", "deleteMultipleConversation"}},
      {{"status", "deleteForMe"}, {"fileTokens", {"t1", "t2"}}},
      {{"status", "deleteAllConversation"}},
      {{"status", "profile"}},
  };
  // Each body is looked up anywhere in the list, because the four requests may arrive in any
  // order.
  for (const auto& e : expected) EXPECT_NE(std::find(bodies.begin(), bodies.end(), e), bodies.end()) << e.dump();
  for (const auto& o : outcomes.list) EXPECT_TRUE(o.success);

  // A failed deletion completes once with 807.
  fault({{"endpoint", "DELETE media/"}, {"status", 500}, {"httpStatus", 500}});
  net.deleteAllConversation(outcomes.completion());
  ASSERT_TRUE(outcomes.waitFor(3));
  EXPECT_EQ(outcomes.list[2].error->code(), 807);
}

// A newer user-list call silences the one before it: the older request reaches the server, but its
// caller never hears an answer.
TEST_F(EndpointsTest, UserListQueryAndSupersededSearch) {
  control("POST", "/control/users", Json{{"username", "listed-one"}, {"nickName", "Listed"}}.dump());
  resttest::Outcomes first, second;
  // Holds the first answer back for 1500 ms so that the second call is made while the first is
  // still open.
  fault({{"endpoint", "GET contacts/userList"}, {"stallMs", 1500}});
  QorNetworkController::shared().getUsersList(2, 20, "", std::nullopt, first.completion());
  // Makes sure the first request is at the server before the second is sent; this also fixes their
  // order in the list read below.
  ASSERT_TRUE(qortest::waitUntil([&] { return received("contacts/userList").size() == 1; }));
  QorNetworkController::shared().getUsersList(1, 5, "listed & more", MetaDataUserList{"plan", {"gold", "silver"}},
                                              second.completion());
  ASSERT_TRUE(second.waitFor(1));
  // Runs for 2000 ms, longer than the 1500 ms stall, so a late completion of the first call would
  // have had time to show.
  quorvane::platform::MainLoop::runFor(std::chrono::milliseconds(2000));
  EXPECT_TRUE(first.list.empty());
  ASSERT_EQ(second.list.size(), 1u);
  EXPECT_TRUE(second.list[0].success);
  EXPECT_NE(second.list[0].dict.get<std::vector<UserData>>("users"), nullptr);
  const auto list = received("contacts/userList");
  ASSERT_EQ(list.size(), 2u);
  // Without a metadata filter the key goes out bare, with no equals sign, while an empty name
  // keeps its own.
  EXPECT_EQ(list[0]["query"], "metadataKey&page=2&size=20&name=");
  // Each metadata value repeats the parameter, and the ampersand in the name is escaped to %26 so
  // that it does not split the query.
  EXPECT_EQ(list[1]["query"], "metadataKey=plan&page=1&size=5&name=listed%20%26%20more&metadataValues=gold&metadataValues=silver");
  EXPECT_TRUE(list[1]["body"].is_null());
}

TEST_F(EndpointsTest, ProfileImageUploadStreamsTheFileWithTheTokenOnly) {
  const auto file = dir.path() / "me.png";
  // The stream is a temporary, closed at the end of this statement, so the 5000 bytes are in the
  // file before the upload reads it.
  std::ofstream(file, std::ios::binary) << std::string(5000, 'x');
  resttest::Outcomes outcomes;
  // Given as a file URL here and as a plain path further down; both forms must work.
  RequestManager::shared().uploadProfileImage("file://" + file.string(), outcomes.completion());
  ASSERT_TRUE(outcomes.waitFor(1));
  ASSERT_TRUE(outcomes.list[0].success) << outcomes.list[0].error->description();
  const auto* answer = outcomes.list[0].dict.data<AnyDict>();
  ASSERT_NE(answer, nullptr);
  EXPECT_TRUE(answer->count("fileToken"));
  const Json r = only("media/");
  EXPECT_EQ(r["headers"]["authorization"], tokenOf());
  // Indexed by name, so the checks do not depend on the order of the form's parts.
  std::map<std::string, Json> parts;
  for (const auto& p : r["parts"]) parts[p["name"]] = p;
  EXPECT_EQ(parts["type"]["value"], "profile");
  EXPECT_EQ(parts["toUser"]["value"], user);
  EXPECT_EQ(parts["messageId"]["value"], "");
  EXPECT_EQ(parts["file"]["fileName"], "me.png");
  EXPECT_EQ(parts["file"]["size"], 5000);

  // An envelope 401 renews the token and the same caller hears the second upload.
  fault({{"endpoint", "POST media/"}, {"status", 401}, {"httpStatus", 200}});
  RequestManager::shared().uploadProfileImage(file.string(), outcomes.completion());
  ASSERT_TRUE(outcomes.waitFor(2));
  EXPECT_TRUE(outcomes.list[1].success);
  // signIn() got its token through the control interface, not by a login, so the one login counted
  // here is the renewal after the 401.
  EXPECT_EQ(received("login").size(), 1u);

  // Any HTTP status: the envelope is read.
  fault({{"endpoint", "POST media/"}, {"status", 500}, {"httpStatus", 500}, {"message", "Disk full"}});
  RequestManager::shared().uploadProfileImage(file.string(), outcomes.completion());
  RequestManager::shared().uploadProfileImage((dir.path() / "missing.png").string(), outcomes.completion());
  ASSERT_TRUE(outcomes.waitFor(4));
  ASSERT_EQ(outcomes.list.size(), 4u);
  // Keyed by error code because either call may finish first: the missing file fails with 799, the
  // scripted answer with 807 and the server's own message.
  std::map<int, std::string> failures;
  for (std::size_t i = 2; i < 4; ++i) failures[outcomes.list[i].error->code()] = outcomes.list[i].error->message();
  EXPECT_EQ(failures[807], "Disk full");
  EXPECT_EQ(failures[799], "Invalid file URL");
}

// Two messages to three targets make six copies, grouped by target: copy i belongs to target i / 2
// and message i % 2. Copy 3, for example, is the text message for the group.
TEST_F(EndpointsTest, ForwardGroupsByTargetAndAppliesTheReturnedTokens) {
  const Json seeded = control("POST", "/control/media",
                              Json{{"owner", user}, {"fileName", "a.jpg"}, {"contentType", "image/jpeg"}, {"base64", "aGVsbG8="}}.dump());
  ChatMessage withMedia;
  withMedia.messageId = "m1";
  withMedia.mediaChatMessage = std::make_shared<MediaChatMessage>();
  // The media field holds the file token the server gave, and that token is what the forward
  // request must name.
  withMedia.mediaChatMessage->mediaFileUrl = seeded["fileToken"];
  ChatMessage text;
  text.messageId = "m2";
  const std::string d = server().domain();
  const std::vector<std::string> targets = {"bob@" + d, "grp@mix." + d, "carl@" + d};
  resttest::Outcomes outcomes;
  QorForwardManager::shared().postForwardMessage({withMedia, text}, targets, outcomes.completion());
  ASSERT_TRUE(outcomes.waitFor(1));
  ASSERT_TRUE(outcomes.list[0].success);
  const auto* copies = outcomes.list[0].dict.data<std::vector<ChatMessage>>();
  ASSERT_NE(copies, nullptr);
  ASSERT_EQ(copies->size(), 6u);
  const Json body = only("media/forward")["body"];
  ASSERT_EQ(body["medias"].size(), 6u);
  for (std::size_t i = 0; i < 6; ++i) {
    const auto& e = body["medias"][i];
    const auto& copy = (*copies)[i];
    EXPECT_EQ(copy.chatUserJid, targets[i / 2]);
    // The shared message id ties each copy to its entry in the request.
    EXPECT_EQ(e["messageId"], copy.messageId);
    // Target 1, the address under "mix.", must be sent as a group chat; the other two are
    // one-to-one.
    EXPECT_EQ(e["type"], i / 2 == 1 ? "groupchat" : "chat");
    EXPECT_EQ(e["toUser"], targets[i / 2].substr(0, targets[i / 2].find('@')));
    if (i % 2 == 0) {
      // The request names the old token, while the copy handed to the caller must already hold
      // another one from the answer.
      EXPECT_EQ(e["fileToken"], seeded["fileToken"]);
      EXPECT_NE(copy.mediaChatMessage->mediaFileUrl, seeded["fileToken"].get<std::string>());  // the new token
    } else {
      EXPECT_EQ(e["fileToken"], "");
    }
  }

  // No targets is a success with no copies; a target without an at sign fails with 799. Neither
  // sends a request, so the count at the end stays at 1.
  QorForwardManager::shared().postForwardMessage({text}, {}, outcomes.completion());
  QorForwardManager::shared().postForwardMessage({text}, {"no-at-sign"}, outcomes.completion());
  ASSERT_TRUE(outcomes.waitFor(3));
  EXPECT_TRUE(outcomes.list[1].success);
  EXPECT_TRUE(outcomes.list[1].dict.data<std::vector<ChatMessage>>()->empty());
  EXPECT_EQ(outcomes.list[2].error->code(), 799);
  EXPECT_EQ(received("media/forward").size(), 1u);
}

TEST_F(EndpointsTest, DeliveredStatusBodiesAndPushedMessages) {
  const std::string d = server().domain();
  const std::string me = user + "@" + d;
  struct Case {
    const char* name;
    AnyDict info;
    std::string lastTime;
    Json expect;  // the members checked
  };
  // A missing chat type becomes "chat". For "normal" the group id is the part of `from_user`
  // before the at sign and the recipient comes from `sent_from`; "Normal" with a capital gets no
  // group id. A `from_user` that is the number 7 yields an empty recipient. Last times lose their
  // fraction ("10.05" gives 10), and "0" is sent as null.
  const std::vector<Case> cases = {
      {"one-to-one carbon", {{"message_id", std::string("m1")}, {"from_user", me}}, "0",
       {{"messageId", "m1"}, {"messageTo", me}, {"messageFrom", me}, {"chatType", "chat"}, {"carbon", true}, {"offline", true},
        {"lastMessageDateTime", nullptr}}},
      {"group", {{"message_id", std::string("m2")}, {"from_user", "grp@mix." + d}, {"sent_from", "bob@" + d}, {"chat_type", std::string("normal")}},
       "12.0",
       {{"messageTo", "bob@" + d}, {"groupId", "grp"}, {"chatType", "normal"}, {"carbon", false}, {"lastMessageDateTime", 12}}},
      {"capital Normal is no group", {{"chat_type", std::string("Normal")}, {"from_user", 7}}, "10.05",
       {{"chatType", "Normal"}, {"messageTo", ""}, {"carbon", false}, {"lastMessageDateTime", 10}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the requests of the case before, since only() expects exactly one.
    control("POST", "/control/reset", "{}");
    QorDefaults::setLastMessageTime(c.lastTime);
    // Shared with the completion: an answer after a failed wait must not write into this frame.
    const auto answered = std::make_shared<std::optional<ResultDict>>();
    QorNetworkController::shared().sendMessageReceivedStatusApiService(c.info, [answered](ResultDict r) { *answered = r; });
    ASSERT_TRUE(qortest::waitUntil([&] { return answered->has_value(); }, std::chrono::seconds(20)));
    const auto& result = *answered;
    EXPECT_NE(result->get<std::vector<FetchedMessage>>("messageContent"), nullptr);
    const Json r = only("users/delivered");
    EXPECT_EQ(r["method"], "PUT");
    for (const auto& [k, v] : c.expect.items()) EXPECT_EQ(r["body"][k], v) << k;
    // The loop above checks only the members a case lists, so this line catches a group id sent
    // where none belongs.
    EXPECT_EQ(r["body"].contains("groupId"), c.expect.contains("groupId"));
    EXPECT_EQ(r["body"]["deviceId"].get<std::string>().size(), 8u);
  }
  fault({{"endpoint", "PUT users/delivered"}, {"status", 500}, {"httpStatus", 500}});
  const auto failed = std::make_shared<std::optional<ResultDict>>();
  QorNetworkController::shared().sendMessageReceivedStatusApiService(std::nullopt, [failed](ResultDict r) { *failed = r; });
  ASSERT_TRUE(qortest::waitUntil([&] { return failed->has_value(); }, std::chrono::seconds(20)));
  // On failure the same key holds an empty string instead of a list of messages, so a reader must
  // ask for the right type. The call was also made without any push data.
  EXPECT_EQ(*(*failed)->get<std::string>("messageContent"), "");
}

}  // namespace
