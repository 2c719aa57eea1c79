// QorTranslationManager through the real HTTP client against the local back end's translation
// stand-in over verified TLS, with ChatManager as its delegate and a stored message: the request
// forms, both answer tables, the base-address rule, and the stored translation with the host's
// event after the completion.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>

#include <nlohmann/json.hpp>

#include "platform/debug_print.h"
#include "platform/dispatch.h"
#include "platform/path_monitor.h"
#include "quorvane/chat_manager.h"
#include "quorvane/net_status.h"
#include "quorvane/qor_constants.h"
#include "quorvane/qor_defaults.h"
#include "quorvane/qor_translation_manager.h"
#include "support/chat_db_fixture.h"
#include "support/devserver.h"
#include "support/message_events_recorder.h"

namespace {
using namespace quorvane;
using Json = nlohmann::json;
using platform::MainLoop;
namespace Text = QorConstants::ErrorMessage;

// SetUp registers this key with the local service before every test, so a request that carries it
// is accepted, while "wrong" in the failure tables gets a 403. A test that uses a key of its own
// has to register it first.
constexpr char kKey[] = "test-translation-key";
// The domain must be the test domain: the same name at another domain counts as an invalid jid,
// and its translation is not stored.
const std::string kBob = std::string("bob@") + qortest::kTestDomain;

// Debug lines are on for this binary, so the test of secrets sees them.
const bool kDebugOn = [] {
  ::setenv("QUORVANE_DEBUG", "1", 1);
  // The variable is set during static initialisation, before the tests run, so the debug switch is
  // already on when the library is first used.
  return true;
}();

// Made once for the binary: the host-pumped main queue, no usable network path (so the facade
// never tries to connect), then the facade, which makes itself the translation delegate.
ChatManager& chatFacade() {
  // Every SetUp calls this function, but the static runs its initialiser once, so later tests get
  // the same facade and the path source is not replaced under it. Mode and path source have to be
  // in place before shared() first builds the facade.
  static ChatManager* chat = [] {
    MainLoop::setMode(platform::MainLoopMode::HostPumped);
    NetStatus::shared().setPathSource(std::make_shared<platform::ManualPathSource>(platform::unsatisfiedPath()));
    return &ChatManager::shared();
  }();
  return *chat;
}

// A scripted answer: status 200 with this JSON body.
Json ok200(const char* body) { return Json{{"httpStatus", 200}, {"body", Json::parse(body)}}; }

// One completion as it arrived, with what the store and the host showed at that moment.
struct Answer {
  // Stays empty for a language request; after a failed translation it holds the manager's
  // failedText, so success has to be checked, not emptiness.
  std::string text;
  std::vector<LanguageSelection> languages;
  bool success = false;
  std::string message;
  // Taken inside the callback, since the thread can't be told afterwards.
  bool onMain = false;
  bool storedBefore = false;     // the message already carried the translation
  // Lines the recorder held when the completion ran: 0 means that the host had not been told yet.
  // Language requests leave this and storedBefore at their defaults.
  std::size_t hostEventsBefore = 0;
};

// Each test starts from a reset service, one contact and one received text, "m1". It may script
// the next answer with fault(), then calls languages() or translate(), which send a real request
// and return the completions that came. What the service saw is read with received(), what was
// stored with row(), and what the host heard from events.
class TranslationService : public qortest::ChatDbTest {
 protected:
  // One server serves all the tests, so whatever a test changes on it lasts until the reset in the
  // next SetUp.
  static qortest::DevServer& server() { return qortest::DevServer::shared(); }

  void SetUp() override {
    ChatDbTest::SetUp();
    chat = &chatFacade();
    // Storing and telling the host both depend on this link: without it a translation would still
    // complete, but the row and the host would see nothing. The cast gives the address of the
    // facade's delegate part, which is what the manager holds.
    ASSERT_EQ(QorTranslationManager::shared().delegate().get(), static_cast<QorTranslationManagerDelegate*>(chat));
    // The CA file and the base address are set again for each test because the tests of addresses
    // and TLS change them.
    QorDefaults::setWebCAFile(server().caFile().string());
    QorDefaults::setTranslationBaseURL(server().restBaseUrl() + "translate");
    // Tests count the received requests exactly, so those of earlier tests must be gone. The key
    // is registered after the reset so that the reset can't undo it.
    control("POST", "/control/reset", "{}");
    control("POST", "/control/translation", Json{{"key", kKey}}.dump());
    // The list lives in the shared manager and would otherwise carry over from the previous test.
    QorTranslationManager::shared().setSupportedLanguagesArray({});
    storeContact(kBob, "Bob", "");
    storeReceivedText(kBob, "m1", "hello");
    // Attached after the contact and the message are stored, so nothing from the setup can be
    // recorded as an event of the test.
    chat->setMessageEventsDelegate(events);
  }
  void TearDown() override {
    // Work still waiting on the main queue runs while the recorder and the database are there. The
    // recorder is then detached before the base class takes the database down, because the facade
    // outlives both.
    MainLoop::runFor(std::chrono::milliseconds(50));
    chat->setMessageEventsDelegate(nullptr);
    ChatDbTest::TearDown();
  }

  static Json control(const std::string& method, const std::string& path, const std::string& body = "") {
    const auto a = qortest::httpRequest(method, server().controlUrl() + path, body);
    EXPECT_EQ(a.status, 200) << path << " " << a.body;
    // An empty body gives a null value and a body that isn't JSON gives a discarded one, so
    // parsing doesn't throw here.
    return a.body.empty() ? Json() : Json::parse(a.body, nullptr, false);
  }
  // A fault is used up by one request: the language list test scripts a 500, sees it fail, and its
  // next request succeeds without a reset. Script it directly before the call it is meant for.
  static void fault(const std::string& endpoint, Json f) {
    f["endpoint"] = endpoint;
    control("POST", "/control/fail", f.dump());
  }
  static std::vector<Json> received(const std::string& endpoint) {
    const Json r = control("GET", "/control/received?endpoint=" + endpoint);
    return r["requests"].get<std::vector<Json>>();
  }

  std::optional<Message> row(const std::string& id) { return db->object<Message>(id); }

  // Waits for the first answer, then lets the main queue run a while so a second would show.
  static void collect(const std::vector<Answer>& answers) {
    // A completion must not run inside the call that starts the request, even when that request is
    // refused for its address.
    EXPECT_TRUE(answers.empty()) << "answered before the call returned";
    EXPECT_TRUE(qortest::waitUntil([&] { return !answers.empty(); }, std::chrono::seconds(30))) << server().logTail();
    // This extra time is what gives the size checks of 1 in the tests their meaning, and it also
    // lets the host's event, which follows the completion, arrive.
    MainLoop::runFor(std::chrono::milliseconds(100));
  }

  // The answers are shared with the callback: one that comes after the wait gave up (the main
  // queue runs on in tear-down and in the next test) must not write into a finished frame.
  std::vector<Answer> languages(const std::string& target = "fr", const std::string& key = kKey) {
    const auto out = std::make_shared<std::vector<Answer>>();
    QorTranslationManager::shared().supportedTranslationLanguages(
        target, key, [out](std::vector<LanguageSelection> list, bool ok, std::string message) {
          out->push_back({"", std::move(list), ok, std::move(message), platform::DispatchQueue::isMainThread()});
        });
    collect(*out);
    // The caller gets a copy, so an answer that comes later changes the shared vector but not the
    // result under test.
    return *out;
  }

  // The text to translate is passed in and need not match the stored one: a test may send "first"
  // for "m1", whose text is "hello", and the result is still stored on "m1".
  std::vector<Answer> translate(const std::string& q, const std::string& target = "fr", const std::string& key = kKey,
                                const std::string& jid = kBob, const std::string& id = "m1") {
    const auto out = std::make_shared<std::vector<Answer>>();
    QorTranslationManager::shared().languageTransalation(
        jid, id, q, target, key,
        [out, id, db = db, events = events](std::string text, bool ok, std::string message) {
          // Reading the row and the event count here, not after the wait, is what shows the order
          // of storing, completing and telling the host. An id without a row gives storedBefore
          // false.
          const auto stored = db->object<Message>(id);
          out->push_back({std::move(text), {}, ok, std::move(message), platform::DispatchQueue::isMainThread(),
                          stored && stored->isTranslated, events->lines().size()});
        });
    collect(*out);
    return *out;
  }

  ChatManager* chat = nullptr;
  std::shared_ptr<qortest::MessageEventsRecorder> events = std::make_shared<qortest::MessageEventsRecorder>();
};

// ---------------------------------------------------------------- request forms

TEST_F(TranslationService, RequestFormsCarryTheKeyTextAndTargetAndNothingElse) {
  // A key and a text that need encoding reach the service intact, in the query and in the form.
  const std::string key = "k&y=+/é %";
  // Sent raw, the "&" and "=" in this key would split the parameter, "+" would be read as a space
  // and "%" would start an escape. The service refuses a key that doesn't match, so the successes
  // below show that it arrived whole.
  control("POST", "/control/translation", Json{{"key", key}}.dump());
  const auto list = languages("de", key);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_TRUE(list[0].success) << list[0].message;
  const auto done = translate("héllo & wörld=1+2", "es", key);
  ASSERT_EQ(done.size(), 1u);
  // The service answers with the target in brackets and the text it decoded. An unencoded "1+2"
  // would come back as "1 2".
  EXPECT_EQ(done[0].text, "[es] héllo & wörld=1+2");

  // For a GET the recorded "body" holds the decoded query parameters. The service records the key
  // as "<key>", so these comparisons show which fields were sent, not the key's value.
  const auto get = received("translate/languages");
  ASSERT_EQ(get.size(), 1u);
  EXPECT_EQ(get[0]["method"], "GET");
  EXPECT_EQ(get[0]["path"], "/translate/language/translate/v2/languages");
  // "target" is always "en", whatever the language argument.
  EXPECT_EQ(get[0]["body"], (Json{{"target", "en"}, {"key", "<key>"}}));
  EXPECT_EQ(get[0]["query"].get<std::string>().rfind("target=en&key=", 0), 0u) << get[0]["query"];

  const auto post = received("translate/translate");
  ASSERT_EQ(post.size(), 1u);
  EXPECT_EQ(post[0]["method"], "POST");
  EXPECT_EQ(post[0]["path"], "/translate/language/translate/v2/");
  // The text and the key travel in the form body, so neither stands in the address of the POST.
  EXPECT_EQ(post[0]["query"], "");
  EXPECT_EQ(post[0]["body"], (Json{{"q", "héllo & wörld=1+2"}, {"target", "es"}, {"format", "text"}, {"key", "<key>"}}));
  EXPECT_EQ(post[0]["headers"]["content-type"], "application/x-www-form-urlencoded");

  // No header beyond what HTTP itself needs: no token, no header of the library's own.
  for (const auto* r : {&get[0], &post[0]}) {
    for (const auto& [name, value] : (*r)["headers"].items()) {
      // A header outside this set fails the test, so one added to the HTTP client for all requests
      // will show up here.
      static const std::set<std::string> plain = {"host", "accept", "content-type", "content-length", "connection"};
      EXPECT_TRUE(plain.count(name)) << (*r)["method"] << " sent " << name;
    }
  }
}

// ---------------------------------------------------------------- language list

TEST_F(TranslationService, LanguageAnswers) {
  const std::string unacceptable500 = "Response status code was unacceptable: 500.";
  // The body decides before the status: a 404 with JSON gives unknownError, but a 404 with the
  // body "no" gives the serialization error. A 500 with JSON is reported by its status. Valid JSON
  // without a usable list gives jsonDecodeFailure, and one null entry fails the whole list, while
  // an empty list is a success.
  struct Case {
    const char* name;
    Json fault;  // null: the stand-in's own answer
    std::string key;
    bool success;
    std::string message;  // a prefix of the expected text
    std::size_t count;
  } cases[] = {
      {"own answer", nullptr, kKey, true, "", 4},
      {"refused key: 403 with a JSON body", nullptr, "wrong", false, Text::unknownError, 0},
      {"404 with a JSON body", {{"httpStatus", 404}, {"body", {{"error", "not found"}}}}, kKey, false, Text::unknownError, 0},
      {"500 with a JSON body", {{"httpStatus", 500}, {"body", {{"error", "down"}}}}, kKey, false, unacceptable500, 0},
      {"body not JSON", {{"httpStatus", 200}, {"rawBody", "<html>busy</html>"}}, kKey, false,
       "Response could not be serialized", 0},
      {"404 body not JSON", {{"httpStatus", 404}, {"rawBody", "no"}}, kKey, false, "Response could not be serialized", 0},
      {"204 without a body", {{"httpStatus", 204}, {"status", 204}}, kKey, false, Text::jsonDecodeFailure, 0},
      {"no data", {{"httpStatus", 200}, {"body", Json::object()}}, kKey, false, Text::jsonDecodeFailure, 0},
      {"a null language", ok200(R"({"data":{"languages":[{"language":"fr"},null]}})"), kKey, false,
       Text::jsonDecodeFailure, 0},
      {"not the answer's form", {{"httpStatus", 200}, {"body", "text"}}, kKey, false, Text::jsonDecodeFailure, 0},
      {"empty list", ok200(R"({"data":{"languages":[]}})"), kKey, true, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without a fault the service judges the key itself and, if it accepts it, answers with its
    // own four languages.
    if (!c.fault.is_null()) fault("translate/languages", c.fault);
    const auto got = languages("fr", c.key);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0].onMain);
    EXPECT_EQ(got[0].success, c.success);
    EXPECT_EQ(got[0].message.rfind(c.message, 0), 0u) << got[0].message;
    // An empty prefix matches any text, so successful cases need this exact check as well.
    if (c.message.empty()) {
      EXPECT_EQ(got[0].message, "");
    }
    EXPECT_EQ(got[0].languages.size(), c.count);
  }
}

// The manager keeps the last successful list and replaces it whole: the count is 4 after the first
// request, still 4 and not 8 after the second, 4 after the failed one and 1 after the service
// offers a single language.
TEST_F(TranslationService, EachLanguageListReplacesTheLastAndFailuresKeepIt) {
  const auto first = languages();
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(first[0].languages.size(), 4u);
  EXPECT_EQ(first[0].languages[1].language, "fr");
  EXPECT_EQ(first[0].languages[1].name, "French");
  EXPECT_EQ(languages()[0].languages.size(), 4u);
  EXPECT_EQ(QorTranslationManager::shared().supportedLanguagesArray().size(), 4u);

  fault("translate/languages", {{"httpStatus", 500}, {"body", {{"error", "down"}}}});
  EXPECT_FALSE(languages()[0].success);
  EXPECT_EQ(QorTranslationManager::shared().supportedLanguagesArray().size(), 4u);

  control("POST", "/control/translation", R"({"languages":[{"language":"it"}]})");
  const auto last = languages();
  ASSERT_EQ(last[0].languages.size(), 1u);
  EXPECT_EQ(last[0].languages[0].language, "it");
  // A language without a name keeps it unset; the code "it" is not used in its place.
  EXPECT_FALSE(last[0].languages[0].name);
  EXPECT_EQ(QorTranslationManager::shared().supportedLanguagesArray().size(), 1u);
}

// ---------------------------------------------------------------- translation

TEST_F(TranslationService, TranslationFailuresTouchNeitherTheMessageNorTheHost) {
  // Unlike the language request, a translation reports failures with two fixed texts:
  // urlRequestFailure for a 500 or a body that isn't JSON, translationFailed for the rest. A first
  // entry without translatedText fails even when the second one has it.
  struct Case {
    const char* name;
    Json fault;
    std::string key;
    std::string message;
  } cases[] = {
      {"refused key: 403 with a JSON body", nullptr, "wrong", Text::translationFailed},
      {"404 with a JSON body", {{"httpStatus", 404}, {"body", {{"error", "x"}}}}, kKey, Text::translationFailed},
      {"500", {{"httpStatus", 500}, {"body", {{"error", "x"}}}}, kKey, Text::urlRequestFailure},
      {"body not JSON", {{"httpStatus", 200}, {"rawBody", "uno"}}, kKey, Text::urlRequestFailure},
      {"204 without a body", {{"httpStatus", 204}, {"status", 204}}, kKey, Text::translationFailed},
      {"no data", {{"httpStatus", 200}, {"body", Json::object()}}, kKey, Text::translationFailed},
      {"no translation", ok200(R"({"data":{"translations":[]}})"), kKey, Text::translationFailed},
      {"no translatedText in the first",
       ok200(R"({"data":{"translations":[{"detectedSourceLanguage":"en"},{"translatedText":"uno"}]}})"), kKey,
       Text::translationFailed},
      {"not the answer's form", ok200(R"({"data":{"translations":[{"translatedText":5}]}})"), kKey,
       Text::translationFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.fault.is_null()) fault("translate/translate", c.fault);
    const auto got = translate("hello", "fr", c.key);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0].onMain);
    EXPECT_EQ(got[0].text, QorTranslationManager::failedText);
    EXPECT_FALSE(got[0].success);
    EXPECT_EQ(got[0].message, c.message);
  }
  // Every case above aimed at "m1", so one look after the loop covers them all.
  EXPECT_FALSE(row("m1")->isTranslated);
  EXPECT_EQ(row("m1")->textTranslationMessage, "");
  EXPECT_TRUE(events->lines().empty());
}

TEST_F(TranslationService, ATranslationIsStoredThenCompletedThenToldToTheHost) {
  const auto got = translate("hello", "fr");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].onMain);
  EXPECT_TRUE(got[0].success);
  EXPECT_EQ(got[0].text, "[fr] hello");
  EXPECT_EQ(got[0].message, "");
  EXPECT_TRUE(got[0].storedBefore) << "the delegate stores before the completion";
  EXPECT_EQ(got[0].hostEventsBefore, 0u) << "the host hears after the completion";
  // The event comes after the completion; the time collect() lets the main queue run is what makes
  // it visible here.
  const auto told = events->events();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].line, "translated m1 " + kBob + " [fr] hello");
  EXPECT_TRUE(told[0].onMain);

  // Read through the facade this time, to show that the stored translation reaches the host's form
  // of the message and that the original text stays beside it.
  const auto stored = ChatManager::getMessageOfId("m1");
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->isMessageTranslated);
  EXPECT_EQ(stored->translatedMessageTextContent, "[fr] hello");
  EXPECT_EQ(stored->messageTextContent, "hello");
}

// The second translation must neither replace the first in the row nor cause a second event.
TEST_F(TranslationService, OnlyTheFirstOfSeveralTranslationsCounts) {
  fault("translate/translate",
        ok200(R"({"data":{"translations":[{"translatedText":"premier"},{"translatedText":"second"}]}})"));
  const auto got = translate("first");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].text, "premier");
  EXPECT_EQ(row("m1")->textTranslationMessage, "premier");
  EXPECT_EQ(events->lines(), std::vector<std::string>{"translated m1 " + kBob + " premier"});
}

// Completing doesn't depend on storing: the caller gets the translated text in all three cases, a
// jid without a domain, one at another domain, and an id with no row. No row is made for the
// unknown id.
TEST_F(TranslationService, AnInvalidJidOrUnknownMessageStillCompletesButStoresAndTellsNothing) {
  struct Case {
    std::string jid, id;
  } cases[] = {{"bob", "m1"}, {"bob@elsewhere.example", "m1"}, {kBob, "not-stored"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.jid + " " + c.id);
    const auto got = translate("hello", "fr", kKey, c.jid, c.id);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0].success);
    EXPECT_EQ(got[0].text, "[fr] hello");
  }
  EXPECT_FALSE(row("m1")->isTranslated);
  EXPECT_FALSE(row("not-stored"));
  EXPECT_TRUE(events->lines().empty());
}

// ---------------------------------------------------------------- the service's address and TLS

TEST_F(TranslationService, WithoutAUsableAddressNothingIsSent) {
  const std::string port = server().restBaseUrl().substr(server().restBaseUrl().rfind(':'));
  // An empty address, two schemes other than https, and one that points at the running service and
  // is unusable only for its query. If that last one were let through, its request would show in
  // the received lists below.
  for (const std::string& base : {std::string(""), std::string("http://example.com/translate"),
                                 std::string("ftp://127.0.0.1/translate"),
                                 "https://127.0.0.1" + port + "translate?x=1"}) {
    SCOPED_TRACE(base);
    QorDefaults::setTranslationBaseURL(base);
    const auto list = languages();
    ASSERT_EQ(list.size(), 1u);
    // Even a refusal that needs no network comes through the main queue.
    EXPECT_TRUE(list[0].onMain);
    EXPECT_FALSE(list[0].success);
    EXPECT_EQ(list[0].message, Text::translationNotConfigured);
    EXPECT_TRUE(list[0].languages.empty());
    const auto done = translate("hello");
    ASSERT_EQ(done.size(), 1u);
    EXPECT_TRUE(done[0].onMain);
    EXPECT_EQ(done[0].text, QorTranslationManager::failedText);
    EXPECT_FALSE(done[0].success);
    EXPECT_EQ(done[0].message, Text::translationNotConfigured);
  }
  EXPECT_TRUE(received("translate/languages").empty());
  EXPECT_TRUE(received("translate/translate").empty());
  EXPECT_FALSE(row("m1")->isTranslated);
}

TEST_F(TranslationService, ATransportFailureIsReportedByBothRequests) {
  // Nothing listens there: the connection is refused.
  QorDefaults::setTranslationBaseURL("https://127.0.0.1:" + std::to_string(qortest::freeLoopbackPort()) + "/translate");
  const auto list = languages();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_FALSE(list[0].success);
  // The language request passes on the cause behind this prefix, while the translation gives its
  // fixed text for the same failure.
  EXPECT_EQ(list[0].message.rfind("The request failed: ", 0), 0u) << list[0].message;
  EXPECT_TRUE(list[0].languages.empty());
  const auto done = translate("hello");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].text, QorTranslationManager::failedText);
  EXPECT_FALSE(done[0].success);
  EXPECT_EQ(done[0].message, Text::urlRequestFailure);
  EXPECT_FALSE(row("m1")->isTranslated);
}

TEST_F(TranslationService, AnAddressWithATrailingSlashWorksAndAnUntrustedCertificateIsRefused) {
  QorDefaults::setTranslationBaseURL(server().restBaseUrl() + "translate/");
  EXPECT_TRUE(languages()[0].success);

  // Without the test CA the service's certificate is not trusted. (Another host name of the same
  // server, so that no connection made while the CA was trusted is used again.)
  QorDefaults::setWebCAFile("");
  // Holds the port and the closing slash, so "translate" can follow directly.
  const std::string port = server().restBaseUrl().substr(server().restBaseUrl().rfind(':'));
  QorDefaults::setTranslationBaseURL("https://localhost" + port + "translate");
  const auto list = languages();
  EXPECT_FALSE(list[0].success);
  // The cause is checked too, so that a failure of another kind, such as a refused connection,
  // doesn't pass for a refused certificate.
  EXPECT_NE(list[0].message.find("tls"), std::string::npos) << list[0].message;
  const auto done = translate("hello");
  EXPECT_EQ(done[0].message, Text::urlRequestFailure);
  EXPECT_FALSE(row("m1")->isTranslated);
}

// The API key and the texts never reach the debug lines: they name the request and its status only.
TEST_F(TranslationService, DebugLinesHoldNoKeyAndNoText) {
  // With debug lines off the log would be empty and the searches for secrets would pass without
  // proving anything.
  ASSERT_TRUE(kDebugOn && qorPrintEnabled());
  const std::string key = "SECRET-KEY-4711";
  control("POST", "/control/translation", Json{{"key", key}}.dump());
  const auto capture = tmp.path() / "stderr.txt";
  // Text already buffered goes to the real stderr first and stays out of the capture.
  std::fflush(stderr);
  // The descriptor itself is redirected, so lines from any thread are caught, however they are
  // written. This copy is the way back.
  const int saved = ::dup(2);
  const int fd = ::open(capture.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::dup2(fd, 2);
  // Keep ASSERT out of this stretch: it returns at once and would leave stderr pointing at the
  // file for the tests that follow.
  const auto list = languages("fr", key);
  const auto done = translate("SECRET-TEXT", "fr", key);
  // The service's error text is marked as well, since a refused request is where an answer is most
  // likely to be printed.
  fault("translate/translate", {{"httpStatus", 403}, {"body", {{"error", "SECRET-ANSWER"}}}});
  const auto refused = translate("SECRET-TEXT", "fr", key);
  // Must come before stderr is put back, or buffered lines would miss the file.
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  ::close(fd);
  EXPECT_TRUE(list[0].success);
  EXPECT_TRUE(done[0].success);
  EXPECT_FALSE(refused[0].success);
  std::ifstream in(capture);
  const std::string log((std::istreambuf_iterator<char>(in)), {});
  // These two lines prove that the capture worked and that both requests were logged, which the
  // absence checks below rely on.
  EXPECT_NE(log.find("#translation GET languages 200"), std::string::npos) << log;
  EXPECT_NE(log.find("#translation POST translate 403"), std::string::npos) << log;
  // The key, the text and the scripted answer share this prefix, so one search covers the three.
  EXPECT_EQ(log.find("SECRET"), std::string::npos) << log;
  // Catches a printed query or form even if the key in it were encoded or masked.
  EXPECT_EQ(log.find("key="), std::string::npos) << log;
}

}  // namespace
