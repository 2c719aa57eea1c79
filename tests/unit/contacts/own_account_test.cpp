// ContactManager on the user's own account: profile and image updates, the image removal, account
// deletion, the contact-us message and the user directory. The REST side is a recording stand-in
// answered by hand (on the main queue, as the REST client answers); the vCard goes over the
// hand-driven stream.
#include <gtest/gtest.h>

#include <fstream>

#include "contacts/contact_rest_calls.h"
#include "xmpp/xml_element.h"
#include "quorvane/any_value.h"
#include "quorvane/chat_manager.h"
#include "quorvane/qor_helpers.h"
#include "quorvane/qor_encryption.h"
#include "quorvane/qor_utils_files.h"
#include "unit/contacts/contact_test_support.h"

using namespace quorvane;

namespace {

// One REST request caught by the fixture. The label lets a test compare requests as plain text,
// and the completion stays parked here until answerRest runs it, so a test can check the state
// between request and answer.
struct RestCall {
  std::string name;  // "upload <file>", "remove", "delete <reason>/<feedback>", "feedback ...", "users ..."
  QorCompletion completion;
};

// Replaces the REST layer with recorders that make no request and only append to calls. A test
// starts an operation, checks callNames(), lets answerRest() finish the REST half, then reads the
// vCard with sentCard() and answers that over the stream. Both halves report through record() into
// the shared log.
class OwnAccount : public qortest::ContactsTest {
 protected:
  // The base set-up runs first because it provides the contacts facade and the temporary folder.
  // The recorders capture this, so they must not outlive the fixture; TearDown takes them out
  // again.
  void SetUp() override {
    ContactsTest::SetUp();
    contacts::RestCalls c;
    c.uploadProfileImage = [this](const std::string& file, QorCompletion done) { add("upload " + file, done); };
    c.removeProfileImage = [this](QorCompletion done) { add("remove", done); };
    c.deleteMyAccount = [this](const std::string& r, const std::string& f, QorCompletion done) {
      add("delete " + r + "/" + f, done);
    };
    c.sendContactUsInfo = [this](const std::string& t, const std::string& d, QorCompletion done) {
      add("feedback " + t + "/" + d, done);
    };
    c.getUsersList = [this](int page, int size, const std::string& search, const std::optional<MetaDataUserList>& m,
                            QorCompletion done) {
      // Optional metadata is reduced to its key, or "-" when absent: page 1, size 2, search "bo"
      // and key "plan" give "users 1/2/bo/plan". The metadata values are not part of the label.
      add("users " + std::to_string(page) + "/" + std::to_string(size) + "/" + search + "/" + (m ? m->key : "-"), done);
    };
    contacts::setRestCallsForTesting(c);
    image = tmp.path() / "me.jpg";
    // The file has to exist on disk, since the local-image forms reject a path that names no file.
    // The temporary stream closes at the end of this statement, so the content is written before a
    // test body runs.
    std::ofstream(image) << "jpeg";
  }
  void TearDown() override {
    // Removes the recorders before the base tears down, as they hold a pointer to this fixture.
    contacts::setRestCallsForTesting(std::nullopt);
    ContactsTest::TearDown();
  }

  void add(std::string name, QorCompletion done) { calls.push_back({std::move(name), std::move(done)}); }
  std::vector<std::string> callNames() {
    std::vector<std::string> out;
    for (const auto& c : calls) out.push_back(c.name);
    return out;
  }
  // Answers the last REST call on the main queue.
  void answerRest(bool ok, ResultDict dict = {}) {
    // Needs at least one recorded call, since back() on an empty vector is undefined. The
    // completion is copied because running it may record a further call and reallocate the vector.
    // The entry stays in calls, so callNames() still lists it, and answering again without a new
    // request would run the same completion twice.
    auto done = calls.back().completion;
    executeOnMainThread([done, ok, dict]() mutable {
      if (ok) return done(true, std::nullopt, dict);
      const auto e = QorError::data_not_available("upload refused", 807);
      // The error text is repeated as the result's message, which is why a refusal reads "done
      // upload refused 807 | upload refused" in the log: error text, code, then message.
      done(false, e, ResultDict().setMessage(e.message()));
    });
    pump();
  }
  // A missing token leaves its key out of the data altogether instead of storing an empty text, so
  // tokens("F", {}) models an upload answer that has no thumbnail token.
  static ResultDict tokens(std::optional<std::string> file, std::optional<std::string> thumb) {
    AnyDict data;
    if (file) data["fileToken"] = *file;
    if (thumb) data["fileTokenThumb"] = *thumb;
    return ResultDict().setMessage("ok").setData(data);
  }
  // The one vCard sent since the last look: its image and thumbImage texts.
  std::optional<std::pair<std::string, std::string>> sentCard(std::string* stanza = nullptr) {
    // Returns nullopt both when nothing was sent and when the stanza holds no vCard. The count
    // check is non-fatal, so with several stanzas the last one is still parsed. The raw stanza is
    // handed out because answer() needs it to reply to that request.
    const auto out = sent();
    if (out.empty()) return std::nullopt;
    EXPECT_EQ(out.size(), 1u);
    if (stanza) *stanza = out.back();
    const auto iq = XmlElement::parse(out.back());
    const auto* card = iq->child("vCard");
    if (!card) return std::nullopt;
    const auto text = [&](const char* name) {
      const auto* c = card->child(name);
      return c ? c->text() : std::string("<none>");
    };
    return std::pair{text("image"), text("thumbImage")};
  }
  // Image URL and token start equal, so a profile carrying "tok0" counts as unchanged, and a later
  // difference shows which of the two settings was written.
  void storeOwnProfile() {
    QorDefaults::setMyName("Me");
    QorDefaults::setMyNickName("nick");
    QorDefaults::setMyImageUrl("tok0");
    QorDefaults::setMyImageToken("tok0");
    QorDefaults::setMyMobileNumber("+4912");
    QorDefaults::setMyStatus("old status");
    QorDefaults::setMyEmail("me@x");
  }
  // The fields set here differ from those of storeOwnProfile(), so an assertion can tell whether
  // the old or new profile was stored. The thumbnail "th0" shows up in the vCard whenever no
  // uploaded thumbnail token replaces it.
  QorProfile newProfile(const std::string& img) {
    QorProfile p(std::string("ignored@chat.example"));
    p.name = "New Me";
    p.nickName = "newnick";
    p.image = img;
    p.mobileNumber = "+4913";
    p.status = "new status";
    p.email = "new@x";
    p.thumbImage = "th0";
    return p;
  }

  std::vector<RestCall> calls;
  std::filesystem::path image;
};

TEST_F(OwnAccount, MyProfileIsReadAfreshFromTheSettings) {
  storeOwnProfile();
  // Makes token and URL differ, otherwise the image check below could not tell which setting was
  // read.
  QorDefaults::setMyImageToken("other");
  const QorProfile p = ContactManager::getMyProfile();
  EXPECT_EQ(p.jid, qortest::kMe);
  EXPECT_EQ(p.name, "Me");
  EXPECT_EQ(p.nickName, "nick");
  EXPECT_EQ(p.image, "tok0") << "the image URL, not the token";
  EXPECT_EQ(p.mobileNumber, "+4912");
  EXPECT_EQ(p.status, "old status");
  EXPECT_EQ(p.email, "me@x");
  EXPECT_EQ(p.thumbImage, "");
  QorDefaults::setMyName("Renamed");
  EXPECT_EQ(ContactManager::getMyProfile().name, "Renamed");
}

// Runs each way of changing the profile or image through the same steps: request, REST answer if
// one is expected, vCard, server result. Cases without a card must end early with an error and
// leave the settings alone.
TEST_F(OwnAccount, ProfileUpdateForms) {
  enum Form { updateProfile, fromLocal, notFromLocal, newImage, removeImage };
  struct Case {
    const char* name;
    Form form;
    std::string image;  // "FILE" = the local JPEG
    std::vector<std::string> rest;  // REST calls made
    std::optional<bool> restOk;     // the REST call's answer
    ResultDict restAnswer;
    std::optional<std::pair<std::string, std::string>> card;  // vCard (image, thumbImage); none = not sent
    std::string completion;
    // The stored image token after the vCard went out but before the server answered it. For a
    // case that fails earlier it is the untouched "tok0".
    std::string tokenBeforeResult;
  };
  const std::string file = image.string();
  // Tracing "a file is uploaded": the path names a real file, so one upload is recorded; its
  // answer F/T puts F in the stored token and F and T in the vCard. Without T, updateMyProfile
  // fails with 807, while the from-local form accepts the answer and keeps "th0". The image-only
  // form sends an empty thumbnail even when T was returned.
  const Case cases[] = {
      {"same token: no upload", updateProfile, "tok0", {}, {}, {}, std::pair{"tok0", "th0"}, "", "tok0"},
      {"a text naming no file is a token", updateProfile, "tokX", {}, {}, {}, std::pair{"tokX", "th0"}, "", "tokX"},
      {"a file is uploaded", updateProfile, "FILE", {"upload " + file}, true, tokens("F", "T"), std::pair{"F", "T"},
       "", "F"},
      {"a failed upload", updateProfile, "FILE", {"upload " + file}, false, {}, std::nullopt,
       "done upload refused 807 | upload refused", "tok0"},
      {"an upload without its thumbnail token", updateProfile, "FILE", {"upload " + file}, true, tokens("F", {}),
       std::nullopt, "done Data not available 807 | Data not available", "tok0"},
      {"from local: uploaded, no thumbnail token used", fromLocal, "FILE", {"upload " + file}, true,
       tokens("F", {}), std::pair{"F", "th0"}, "", "F"},
      {"from local: no such file", fromLocal, "/nope.jpg", {}, {}, {}, std::nullopt,
       "done Invalid file URL 799 | Invalid file URL", "tok0"},
      {"from local: a folder is no file", fromLocal, "DIR", {}, {}, {}, std::nullopt,
       "done Invalid file URL 799 | Invalid file URL", "tok0"},
      {"not from local: never uploads", notFromLocal, "FILE", {}, {}, {}, std::pair{file, "th0"}, "", file},
      {"new image", newImage, "FILE", {"upload " + file}, true, tokens("F", "T"), std::pair{"F", ""}, "", "F"},
      {"new image: no such file", newImage, "/nope.jpg", {}, {}, {}, std::nullopt,
       "done Invalid file URL 799 | Invalid file URL", "tok0"},
      {"removal", removeImage, "", {"remove"}, true, ResultDict().setMessage("ok"), std::pair{"", ""}, "", ""},
      {"removal refused", removeImage, "", {"remove"}, false, {}, std::nullopt,
       "done upload refused 807 | upload refused", "tok0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh connection and reset settings, because the previous one may have
    // changed the name, URL and token. Both exits of the loop body close the stream for the same
    // reason.
    goOnline();
    storeOwnProfile();
    calls.clear();
    const std::string img = c.image == "FILE" ? file : c.image == "DIR" ? tmp.path().string() : c.image;
    switch (c.form) {
      case updateProfile: contacts->updateMyProfile(newProfile(img), record()); break;
      case fromLocal: contacts->updateMyProfile(newProfile(img), true, record()); break;
      case notFromLocal: contacts->updateMyProfile(newProfile(img), false, record()); break;
      case newImage: contacts->updateMyProfileImage(img, record()); break;
      case removeImage: contacts->removeProfileImage(record()); break;
    }
    // Checked before any answer is given, so it also proves that a rejected path or plain token
    // caused no REST request.
    EXPECT_EQ(callNames(), c.rest);
    if (c.restOk) answerRest(*c.restOk, c.restAnswer);
    pump();
    std::string stanza;
    EXPECT_EQ(sentCard(&stanza), c.card);
    EXPECT_EQ(QorDefaults::myImageToken(), c.tokenBeforeResult) << "the vCard carries the stored token";
    if (!c.card) {
      EXPECT_EQ(log->take(), std::vector<std::string>{c.completion});
      EXPECT_EQ(QorDefaults::myName(), "Me");
      closeStream();
      continue;
    }
    EXPECT_TRUE(log->take().empty());
    EXPECT_EQ(QorDefaults::myImageUrl(), "tok0") << "settings wait for the server";
    answer(stanza, "result");
    EXPECT_EQ(log->take(), std::vector<std::string>{"done ok | Profile Update Success"});
    // The image-only forms send the stored profile with another image, so name and status must
    // keep their old values after success. The other forms take both from the profile passed in.
    const bool mine = c.form == newImage || c.form == removeImage;
    EXPECT_EQ(QorDefaults::myName(), mine ? "Me" : "New Me");
    EXPECT_EQ(QorDefaults::myStatus(), mine ? "old status" : "new status");
    EXPECT_EQ(QorDefaults::myImageUrl(), c.card->first);
    EXPECT_EQ(QorDefaults::myImageToken(), c.card->first);
    EXPECT_EQ(QorDefaults::myNickName(), "nick") << "never written";
    closeStream();
  }
}

// Covers three outcomes in turn: no connection, a vCard the server refuses, and a status-only
// change that succeeds without a completion.
TEST_F(OwnAccount, RefusedCardOfflineAndStatusOnly) {
  // Offline: 800 at once, nothing uploaded or sent; the removal looks at the device only.
  storeOwnProfile();
  signIn();
  contacts->updateMyProfile(newProfile(image.string()), record());
  contacts->updateMyProfileImage(image.string(), record());
  setNetwork(true);
  // "tok0" names no local file, which would give 799 when online. Getting 800 here shows that the
  // connection is checked before the path.
  contacts->updateMyProfile(newProfile("tok0"), true, record());  // stream not connected
  contacts->removeProfileImage(record());                         // the device is online: REST first
  EXPECT_EQ(callNames(), std::vector<std::string>{"remove"});
  answerRest(true, ResultDict().setMessage("ok"));
  // Three of the four lines come from the updates refused at once. The fourth is the removal,
  // whose REST call succeeded but whose vCard then found no connected stream.
  EXPECT_EQ(log->take(), std::vector<std::string>(4, "done Internet Not Available 800 | Internet Not Available"));

  // A refused vCard: the settings stay, the token too.
  goOnline();
  storeOwnProfile();
  contacts->updateMyProfile(newProfile("tokX"), record());
  std::string stanza;
  ASSERT_TRUE(sentCard(&stanza));
  answer(stanza, "error");
  EXPECT_EQ(log->take(), std::vector<std::string>{"done IQ Failure response 801 | IQ Failure response"});
  // The token had to be "tokX" while the vCard was under way, so finding "tok0" means the refusal
  // put the earlier token back.
  EXPECT_EQ(QorDefaults::myImageToken(), "tok0");
  EXPECT_EQ(QorDefaults::myName(), "Me");

  // Status only: the stored profile with the new status, nothing reported.
  contacts->updateProfileDetails("on leave");
  ASSERT_EQ(sentCard(&stanza), (std::pair<std::string, std::string>{"tok0", ""}));
  EXPECT_NE(stanza.find("<status>on leave</status>"), std::string::npos);
  answer(stanza, "result");
  EXPECT_EQ(QorDefaults::myStatus(), "on leave");
  EXPECT_TRUE(log->take().empty());
}

// Writes the logout into the same log as the completions, which makes the order of the two
// observable.
class LogoutLog : public LogoutDelegate {
 public:
  explicit LogoutLog(std::shared_ptr<qortest::HostLog> log) : log_(std::move(log)) {}
  void didReceiveLogout() override { log_->add("logout"); }

 private:
  std::shared_ptr<qortest::HostLog> log_;
};

// Deletes the account twice, first refused and then accepted. The media folder, the contact row
// and the login must survive the refusal and be gone after the success.
TEST_F(OwnAccount, AccountDeletionResetsOnlyOnSuccess) {
  goOnline();
  const auto media = *QorUtils::getGroupContainerIDPath() / QorConstants::qorMedia;
  std::filesystem::create_directories(media / "Image");
  storeRow("bob@chat.example", "Bob", ContactType::live);
  chat->setLogoutDelegate(std::make_shared<LogoutLog>(log));

  contacts->deleteMyAccountRequest("leaving", "bye", record());
  EXPECT_EQ(callNames(), std::vector<std::string>{"delete leaving/bye"});
  answerRest(false);
  EXPECT_EQ(log->take(), std::vector<std::string>{"done upload refused 807 | upload refused"});
  EXPECT_TRUE(std::filesystem::exists(media));
  EXPECT_EQ(QorDefaults::myJid(), qortest::kMe);
  EXPECT_TRUE(roster().contactExists("bob@chat.example"));

  contacts->deleteMyAccountRequest("leaving", "", record());
  answerRest(true, ResultDict().setMessage("Account deleted"));
  std::vector<std::string> heard;
  // The completion may arrive after several turns of the main queue, so the queue is pumped until
  // two lines are in. take() empties the log, hence the lines are gathered in heard across rounds.
  ASSERT_TRUE(qortest::waitUntil([&] {
    pump();
    for (auto& line : log->take()) heard.push_back(line);
    return heard.size() >= 2;
  }));
  EXPECT_EQ(heard, (std::vector<std::string>{"logout", "done ok | Account deleted"})) << "the host hears the logout first";
  EXPECT_FALSE(std::filesystem::exists(media));
  EXPECT_FALSE(QorDefaults::isLoggedIn());
  EXPECT_EQ(QorDefaults::myXmppUsername(), "");
  EXPECT_FALSE(roster().contactExists("bob@chat.example"));
  chat->setLogoutDelegate(nullptr);
}

TEST_F(OwnAccount, FeedbackPassesThrough) {
  contacts->sendContactUsInfo("T", "D", record());
  EXPECT_EQ(log->take(), std::vector<std::string>{"done Internet Not Available 800 | Internet Not Available"});
  EXPECT_TRUE(calls.empty());
  setNetwork(true);  // the stream plays no part
  contacts->sendContactUsInfo("T", "D", record());
  ASSERT_EQ(callNames(), std::vector<std::string>{"feedback T/D"});
  // The data is a plain string here, not a dictionary, and must not disturb the success.
  answerRest(true, ResultDict().setMessage("Thanks").setData(std::string("raw")));
  EXPECT_EQ(log->take(), std::vector<std::string>{"done ok | Thanks"});
}

// Takes one directory page through decryption, the blocking flags from the local roster and the
// paging values, then checks that the contact count has not changed.
TEST_F(OwnAccount, DirectoryPageIsDecipheredAndFlaggedWithoutStoring) {
  setNetwork(true);
  signIn();
  const std::string iv = QorDefaults::profileIV();
  // Encrypts a field with the user's own id and the profile IV, so the code under test has to pair
  // each value with the right user to read it back.
  const auto seal = [&](const std::string& id, const std::string& v) {
    return QorEncryption::encryptDecryptData(id, v, true, iv);
  };
  storeRow("bob@chat.example", "Bob", ContactType::live);
  // Sets the "blocked by me" flag on the stored row. The server's entry for bob says nothing of
  // it, so isBlocked in the result can only come from the roster.
  ASSERT_TRUE(roster().setBlockedFlag("bob@chat.example", false, true));
  // Three entries go in and two come out, while totalRecords stays 3: the server's total is passed
  // on, not recounted from the list.
  const std::vector<UserData> users{
      UserData(seal("bob", "b@x"), "img", seal("bob", "+1555"), seal("bob", "Bobby"), "hi", "bob", false, "th"),
      UserData("", "", "", "", "", "", false, ""),  // no user id: left out
      UserData(seal("eve", ""), "", seal("eve", "+1666"), seal("eve", ""), "", "eve", true, ""),
  };
  ResultDict answerDict;
  answerDict.set("users", users).set("totalRecords", std::int64_t{3}).setMessage("Users fetched");
  const auto before = db->count<Contact>();
  std::optional<ResultDict> result;
  contacts->getUsersList(1, 2, "bo", MetaDataUserList("plan", {"gold"}),
                         [&](bool ok, std::optional<QorError>, ResultDict d) {
                           if (ok) result = d;
                         });
  ASSERT_EQ(callNames(), std::vector<std::string>{"users 1/2/bo/plan"});
  answerRest(true, answerDict);
  ASSERT_TRUE(result);
  EXPECT_EQ(*result->message(), "Data fetched from server successfully");
  EXPECT_EQ(*result->get<int>("pageNo"), 1);
  EXPECT_EQ(*result->get<int>("pageSize"), 2);
  EXPECT_EQ(*result->get<std::string>("searchTerm"), "bo");
  EXPECT_EQ(*result->get<std::int64_t>("totalRecords"), 3);
  EXPECT_EQ(result->get<std::int64_t>("totalPages"), nullptr) << "not sent, not there";
  const auto* list = result->data<std::vector<std::shared_ptr<ProfileDetails>>>();
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->size(), 2u);
  const auto& bob = *(*list)[0];
  EXPECT_EQ(bob.jid, "bob@chat.example");
  EXPECT_EQ(bob.nickName, "Bobby");
  EXPECT_EQ(bob.mobileNumber, "+1555");
  EXPECT_EQ(bob.email, "b@x");
  EXPECT_EQ(bob.image, "img");
  EXPECT_EQ(bob.thumbImage, "th");
  EXPECT_TRUE(bob.isBlocked);
  EXPECT_FALSE(bob.isBlockedMe);
  const auto& eve = *(*list)[1];
  EXPECT_EQ(eve.nickName, "eve") << "an empty nick name becomes the user id";
  EXPECT_TRUE(eve.isBlockedByAdmin);
  EXPECT_EQ(db->count<Contact>(), before) << "the directory writes nothing";

  // Failures: the REST answer handed on; a success without "users" is no data.
  contacts->getUsersList(1, 2, "", std::nullopt, record());
  // Each request is answered before the next is made, since answerRest() reaches only the latest
  // call.
  answerRest(false);
  contacts->getUsersList(1, 2, "", std::nullopt, record());
  answerRest(true, ResultDict().setMessage("Users fetched"));
  EXPECT_EQ(log->take(), (std::vector<std::string>{"done upload refused 807 | upload refused",
                                                   "done Data not available 807 | Data not available"}));
}

}  // namespace
