// Device contact sync: numbers normalised and cleaned on real libphonenumber, the checks, a run
// as (settings, address book, REST answer, network) → (notifications, request, rows, settings,
// completion), the serialised runs and the permission tracking. The server request is a recording
// stand-in answered by hand; the stream is the hand-driven one of the contacts tests.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "database/offline_action_manager.h"
#include "contacts/contact_rest_calls.h"
#include "contacts/contact_sync_queue.h"
#include "platform/dispatch.h"
#include "quorvane/qor_helpers.h"
#include "quorvane/address_book_snapshot.h"
#include "quorvane/contact_sync_manager.h"
#include "quorvane/host.h"
#include "quorvane/notification_center.h"
#include "unit/contacts/contact_test_support.h"

using namespace quorvane;

namespace {

using Auth = AddressBookAuthorization;

// The part before the @ is the normalised number with its country code: 2025550142 in region us
// becomes 12025550142, so address book entries and server answers for that number end up on this
// row.
const std::string kBob = "12025550142@chat.example";
const std::string kCarol = "12025550143@chat.example";
const std::string kDan = "12025550144@chat.example";

TEST(ContactSyncNumbers, NormaliseAndClean) {
  struct Case {
    const char* name;
    std::string contactName, region, digits;
    // No value here means normalizeContact has to refuse the input. A number that parses but is
    // not valid still passes, as 2025 becomes 12025, while the three digits 555 are refused.
    std::optional<std::string> mobile;
  } cases[] = {
      {"national digits, lower-case region", "Bob", "us", "2025550142", "12025550142"},
      {"written with signs", "Bob", "US", "+1 (202) 555-0142", "12025550142"},
      {"another region", "Ann", "gb", "020 7946 0958", "442079460958"},
      // A number that carries another country's code keeps that code, not the book's region's.
      {"a gb number in a us book", "Ann", "us", "+44 20 7946 0958", "442079460958"},
      {"a us number in a gb book", "Bob", "gb", "+1 202 555 0143", "12025550143"},
      {"a gb number dialled from the us", "Ann", "us", "011 44 20 7946 0958", "442079460958"},
      {"a gb number with a 1 inside, in a us book", "Ann", "us", "+44 20 7946 0158", "442079460158"},
      {"a national number of the book's region", "Bob", "gb", "07700 900123", "447700900123"},
      {"invalid but parsed", "Bob", "us", "2025", "12025"},
      {"three digits", "Bob", "us", "555", std::nullopt},
      {"empty name", "", "us", "2025550142", std::nullopt},
      {"unknown region", "Bob", "zz", "2025550142", std::nullopt},
      {"no region", "Bob", "", "2025550142", std::nullopt},
      {"letters do not parse", "Bob", "us", "call me", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto info = ContactSyncManager::normalizeContact(c.contactName, c.region, c.digits);
    // A mismatch has to stop the test here, because the checks below read both optionals. Once the
    // two agree, a missing info means the refusal was expected and the loop moves on.
    ASSERT_EQ(info.has_value(), c.mobile.has_value()) << (info ? info->mobileNumber : "");
    if (!info) continue;
    EXPECT_EQ(info->mobileNumber, *c.mobile);
    EXPECT_EQ(info->name, c.contactName);
  }

  // Signs such as plus, minus, dots, brackets and white space are dropped, but a letter, star,
  // hash or slash empties the whole result instead of being skipped. The digits also have to fit a
  // signed 64-bit integer: 9223372036854775807 passes and the next higher number gives an empty
  // string.
  const std::pair<std::string, std::string> cleaning[] = {
      {"+1 (202) 555-0142", "12025550142"},
      {"[12].<3>", "123"},
      {"\t12 34\r\n", "1234"},
      {"12\u00a034", "1234"},  // a no-break space is white space too
      {"-5", "5"},
      {"12a3", ""},
      {"12*3", ""},
      {"12#3", ""},
      {"12/3", ""},
      {"", ""},
      {"()", ""},
      {"9223372036854775807", "9223372036854775807"},
      {"9223372036854775808", ""},
      {"12345678901234567890", ""},
  };
  for (const auto& [in, out] : cleaning) EXPECT_EQ(ContactSyncManager::cleanNumber(in), out) << in;

  EXPECT_EQ(toRaw(ContactSyncState::success), "success");
  EXPECT_EQ(fromRaw<ContactSyncState>("inprogress"), ContactSyncState::inprogress);
  EXPECT_FALSE(fromRaw<ContactSyncState>("Success"));
}

// Fixture that lets a test play the server. The replaced REST call stores each request with its
// completion, so a run stays open until answerRequest hands it a result. The states posted
// meanwhile collect in notes as text, and drain moves the queued work forward between the steps.
class ContactSync : public qortest::ContactsTest {
 protected:
  void SetUp() override {
    ContactsTest::SetUp();
    token = QorNotificationCenter::addObserver(QorConstants::contactSyncState, [this](const QorNotification& n) {
      std::string line;
      // Joins the pairs of one notification in iteration order, giving for example
      // contactSyncState=failed,isContactSyncSuccess=failed, and the expected strings rely on that
      // order. The any_cast throws if a value is not a std::string.
      for (const auto& [k, v] : n.userInfo) line += (line.empty() ? "" : ",") + k + "=" + std::any_cast<std::string>(v);
      std::lock_guard lock(mutex);
      notes.push_back(line);
    });
    contacts::RestCalls calls;
    // The completion is kept and not called, which leaves the run in progress. Tests use that gap
    // to look at the settings while an answer is due, or to start further syncs.
    calls.syncContacts = [this](bool permission, const std::vector<ContactInfo>& list, QorCompletion completion) {
      std::lock_guard lock(mutex);
      requests.push_back({permission, list, std::move(completion)});
    };
    contacts::setRestCallsForTesting(calls);
    book = std::make_shared<AddressBookSnapshot>();
    QorHost::setAddressBook(book);
  }
  void TearDown() override {
    // Draining first lets a run that is still queued record its request, so that the loop below
    // finds it. Answering one request can start a follow-up with a request of its own, which is
    // why the count is read again on each pass.
    drain();
    // A run still waiting for its answer would hold the next test's starts.
    for (std::size_t i = 0; i < requestCount(); ++i)
      if (requests[i].completion) answerRequest(i, false);
    contacts::setRestCallsForTesting(std::nullopt);
    // The observer captures this fixture, so it has to be removed before the fixture is destroyed.
    QorNotificationCenter::removeObserver(token);
    QorHost::setAddressBook(nullptr);
    ContactsTest::TearDown();
  }

  // An empty completion marks a request that has been answered. TearDown relies on this to answer
  // just the ones still open.
  struct Request {
    bool permission;
    std::vector<ContactInfo> list;
    QorCompletion completion;
  };

  // Runs the sync queue, the inbound queue and the main queue until all are idle.
  void drain() {
    // Work hops between the queues, so one pass is not enough. The empty block passed to sync
    // returns once everything queued before it on the serial queue has run, and pump then handles
    // what that work handed on. The number of rounds is fixed, so a longer chain of hops would
    // need more.
    for (int i = 0; i < 4; ++i) {
      platform::DispatchQueue::serial(contacts::kContactSyncQueue).sync([] {});
      pump();
    }
  }
  static std::vector<OfflineActionModel> revokedActions() {
    return QorDatabaseController::shared().offlineManager().getOfflineActions(
        OfflineActionType::contactPermissionRevoked);
  }
  static void clearRevokedActions() {
    for (const auto& a : revokedActions()) QorDatabaseController::shared().offlineManager().deleteOfflineAction(*a.actionId);
  }
  std::size_t requestCount() {
    std::lock_guard lock(mutex);
    return requests.size();
  }
  // The server's answer to request i, delivered on the main queue as the REST client does.
  void answerRequest(std::size_t i, bool ok, std::vector<ContactInfo> live = {}) {
    QorCompletion completion;
    {
      std::lock_guard lock(mutex);
      // Taking the completion out leaves an empty one behind, so the same request is not answered
      // twice. The lock ends with this block because the completion leads to new notifications and
      // perhaps a follow-up request, and both lock the same mutex, which is not recursive. An
      // index without a request makes at() throw.
      completion = std::exchange(requests.at(i).completion, nullptr);
    }
    executeOnMainThread([completion, ok, live] {
      if (ok) {
        completion(true, std::nullopt,
                   ResultDict().setMessage(QorConstants::SuccessMessage::ContactSyncsuccess).setData(live));
      } else {
        const auto e = QorError::unexpected("server down", 1000);
        completion(false, e, ResultDict().setMessage(e.message()));
      }
    });
    drain();
  }
  std::vector<std::string> takeNotes() {
    std::lock_guard lock(mutex);
    // Reading also empties the list, so the next check sees just the states posted since this
    // call.
    return std::exchange(notes, {});
  }
  // Both switches have to be on for a run to start. The own jid is a third condition and has to be
  // set separately.
  void enable() {
    QorDefaults::setEnableContactSync(true);
    QorDefaults::setIsLoggedIn(true);
  }
  std::string type(const std::string& jid) {
    // The dash stands for a missing row, which lets the tables tell a deleted contact from one
    // that is merely unknown.
    auto row = db->object<Contact>(jid);
    return row ? row->activeType : "-";
  }

  std::mutex mutex;  // guards notes and requests
  std::vector<std::string> notes;
  std::vector<Request> requests;
  QorNotificationCenter::Token token = 0;
  // Shared with QorHost, so a test can change the status or the entries in place and the next run
  // reads the new state.
  std::shared_ptr<AddressBookSnapshot> book;
};

TEST_F(ContactSync, ChecksAnswerAtOnceAndPostNothing) {
  signIn();
  setNetwork(true);
  struct Case {
    const char* name;
    bool enabled, loggedIn, skipped;
    Auth auth;
    // The text is the word done, the error description and code, then a bar and the message. With
    // sync switched off the description and message are empty, which is why that row has two
    // spaces before 1000.
    std::string answer;  // "" = a run starts
  } cases[] = {
      {"off", false, true, false, Auth::authorized, "done  1000 | "},
      {"not logged in", true, false, false, Auth::authorized,
       "done Jid not set or Not logged in or xmpp domain not set 1000 | "
       "Jid not set or Not logged in or xmpp domain not set"},
      {"not determined", true, true, false, Auth::notDetermined, "done Permission Denied 785 | Permission Denied"},
      {"restricted", true, true, false, Auth::restricted, "done Permission Denied 785 | Permission Denied"},
      {"limited", true, true, false, Auth::limited, "done Permission Denied 785 | Permission Denied"},
      {"not determined but skipped", true, true, true, Auth::notDetermined, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QorDefaults::setEnableContactSync(c.enabled);
    QorDefaults::setIsLoggedIn(c.loggedIn);
    QorDefaults::setIsContactPermissionSkipped(c.skipped);
    book->setAuthorizationStatus(c.auth);
    ContactSyncManager::shared().syncContacts(record());
    if (c.answer.empty()) {
      drain();
      ASSERT_EQ(requestCount(), 1u);
      // The run has to be ended here, otherwise the start at the end of this test would join it
      // instead of being answered at once.
      answerRequest(0, false);
      EXPECT_EQ(takeNotes(), (std::vector<std::string>{"contactSyncState=inprogress", "contactSyncState=failed"}));
      log->take();
      continue;
    }
    // The log is read before drain, so an answer that had gone through a queue would be missing
    // here. After the drain there must still be no state posted.
    EXPECT_EQ(log->take(), std::vector<std::string>{c.answer}) << "answered on the caller's thread";
    drain();
    EXPECT_TRUE(takeNotes().empty());
  }
  // With both switches on, an empty own jid is enough to get an answer at once.
  QorDefaults::setMyJid("");
  QorDefaults::setEnableContactSync(true);
  QorDefaults::setIsLoggedIn(true);
  ContactSyncManager::shared().syncContacts(record());
  EXPECT_EQ(log->take().size(), 1u);
}

TEST_F(ContactSync, ARunFromAddressBookToRoster) {
  enum class Net { online, offline };
  struct Case {
    const char* name;
    Auth auth;
    bool skipped;
    bool readable;
    Net net;
    // Three outcomes: true and false are the server's answer, and no value means the run has to
    // end before a request is made, as it does offline or with an unreadable book.
    std::optional<bool> serverOk;  // no value: no request expected
    std::vector<std::string> notes;
    bool permissionSent;
    std::string completion;
    // A denied run turns Dan from live to unknown and removes the local row even when the server
    // fails, whereas an authorized run leaves both alone until a successful answer arrives.
    std::string bob, carol, dan, local;  // row types after ("-" none)
    bool deniedAfter, syncNeededAfter;
    // Just the denied run with a failing server leaves an action queued. When the server accepts
    // the request, it has been told about the permission and nothing stays pending.
    std::size_t revokedPending;  // queued "contact_permission_revoked" actions after the run
  } cases[] = {
      {"authorized", Auth::authorized, false, true, Net::online, true,
       {"contactSyncState=inprogress", "contactSyncState=success"}, true,
       "done ok | Contact synced Successfully", "live", "live", "unknown", "local", false, false, 0},
      {"denied", Auth::denied, false, true, Net::online, true,
       {"contactSyncState=inprogress", "contactSyncState=success"}, false,
       "done ok | Contact synced Successfully", "unknown", "-", "unknown", "-", true, false, 0},
      {"skipped", Auth::notDetermined, true, true, Net::online, true,
       {"contactSyncState=inprogress", "contactSyncState=success"}, false,
       "done ok | Contact synced Successfully", "unknown", "-", "unknown", "-", true, false, 0},
      {"unreadable", Auth::authorized, false, false, Net::online, std::nullopt,
       {"contactSyncState=inprogress", "contactSyncState=failed,isContactSyncSuccess=failed"}, false,
       "done Data not available 807 | Data not available", "unknown", "-", "live", "local", true, false, 0},
      {"offline", Auth::authorized, false, true, Net::offline, std::nullopt,
       {"contactSyncState=inprogress", "contactSyncState=failed"}, false,
       "done Internet Not Available 800 | Internet Not Available", "unknown", "-", "live", "local", true, true, 0},
      {"server fails", Auth::authorized, false, true, Net::online, false,
       {"contactSyncState=inprogress", "contactSyncState=failed"}, true, "done server down 1000 | server down",
       "unknown", "-", "live", "local", true, true, 0},
      {"denied, server fails", Auth::denied, false, true, Net::online, false,
       {"contactSyncState=inprogress", "contactSyncState=failed"}, false, "done server down 1000 | server down",
       "unknown", "-", "unknown", "-", true, true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Rows outlive a case, so contacts of the three types are removed before the next starting
    // state is stored.
    for (auto t : {ContactType::live, ContactType::unknown, ContactType::local}) roster().deleteContacts(t);
    goOnline();
    if (c.net == Net::offline) setNetwork(false);
    enable();
    QorDefaults::setIsContactPermissionSkipped(c.skipped);
    // Starting from true shows which runs write the setting: the successful authorized run turns
    // it to false, while failed runs leave it as it was. The two settings below start at false for
    // the same reason.
    QorDefaults::setIsContactPermissionDenied(true);
    QorDefaults::setIsContactSyncNeeded(false);
    QorDefaults::setIsLoginContactSyncDone(false);
    storeRow(kBob, "Bob", ContactType::unknown);
    storeRow(kDan, "Dan", ContactType::live);  // a friend the server no longer lists
    storeRow("local1@chat.example", "Lo", ContactType::local);
    book->setAuthorizationStatus(c.auth);
    // Of these entries two numbers should be sent. Bob's gets its country code, and the entry
    // without a name is sent as User. The number 555 is too short, the empty name is refused, and
    // Me has the user's own number.
    book->setEntries(c.readable ? std::optional(std::vector<AddressBookEntry>{
                                      {"Bob", {{"2025550142", "us"}}},
                                      {std::nullopt, {{"+1 (202) 555-0143", "US"}, {"555", "us"}}},
                                      {"", {{"2025550199", "us"}}},
                                      {"Me", {{"2025550100", "us"}}}})
                                : std::nullopt);
    // Matches the Me entry: 2025550100 in region us normalises to 12025550100, the number in this
    // jid, so the run has to leave it out.
    QorDefaults::setMyJid("12025550100@chat.example");
    clearRevokedActions();
    // Requests of earlier cases would shift the index, and the checks below expect this case's
    // request at position 0.
    requests.clear();
    log->take();

    ContactSyncManager::shared().syncContacts(record());
    drain();
    ASSERT_EQ(requestCount(), c.serverOk ? 1u : 0u);
    if (c.serverOk) {
      const auto& r = requests[0];
      EXPECT_EQ(r.permission, c.permissionSent);
      if (c.auth == Auth::authorized) {
        EXPECT_EQ(r.list, (std::vector<ContactInfo>{{"Bob", "12025550142"}, {"User", "12025550143"}}))
            << "own, short and empty-named numbers left out";
      } else {
        EXPECT_TRUE(r.list.empty());
      }
      EXPECT_TRUE(QorDefaults::isContactSyncNeeded()) << "due until the answer";
      // The server's answer is the same in each case. Bob's number comes with signs and still has
      // to reach the row for 12025550142, while 1a2 contains a letter and yields no contact. In
      // the denied and skipped cases the list is not applied: Bob stays unknown and Carol gets no
      // row.
      answerRequest(0, *c.serverOk, {{"Bob", "+1 (202) 555-0142"}, {"Carol", "12025550143"}, {"X", "1a2"}});
    }
    EXPECT_EQ(takeNotes(), c.notes);
    const auto heard = log->take();
    ASSERT_FALSE(heard.empty());
    // Other events can be logged during a run, such as profilesFetched, so the completion is
    // expected as the last entry and not as the sole one.
    EXPECT_EQ(heard.back(), c.completion);
    EXPECT_EQ(type(kBob), c.bob);
    EXPECT_EQ(type(kCarol), c.carol);
    EXPECT_EQ(type(kDan), c.dan);
    EXPECT_EQ(type("local1@chat.example"), c.local);
    EXPECT_EQ(QorDefaults::isContactPermissionDenied(), c.deniedAfter);
    EXPECT_EQ(QorDefaults::isContactSyncNeeded(), c.syncNeededAfter);
    EXPECT_EQ(revokedActions().size(), c.revokedPending);
    // Comparing the optional with true also rules out the cases without a value, so this block
    // runs for the successful authorized run alone.
    if (c.auth == Auth::authorized && c.serverOk == true) {
      EXPECT_TRUE(QorDefaults::isLoginContactSyncDone());
      EXPECT_EQ(db->object<Vcard>(kCarol)->name, "Carol");
      // Bob already had a row before the run, so a card is requested for Carol only. No card
      // request for X confirms that its number was dropped.
      const auto out = sent();
      ASSERT_EQ(out.size(), 2u) << "the new contact's card, then the friends list";
      EXPECT_NE(out[0].find(kCarol), std::string::npos);
      EXPECT_NE(out[1].find("jabber:iq:roster"), std::string::npos);
    }
    if (c.auth == Auth::denied) {
      EXPECT_NE(std::find(heard.begin(), heard.end(), "profilesFetched"), heard.end());
    }
    // The next case calls goOnline again and needs a stream that starts from the closed state.
    closeStream();
  }
}

// In a child process whose host names a phone-number object that does not exist: no number can
// be normalised, so the run fails as for an unreadable address book instead of sending an empty
// list, and a friend keeps the mark an empty answer would take away.
TEST_F(ContactSync, WithoutThePhoneNumberObjectARunFailsAndFriendsKeepTheirMark) {
  // In this style the child starts the test program afresh and runs this test up to the statement,
  // fixture setup included. That suits a process with queue threads, which a plain fork would not
  // carry over. The changed library path stays in the child, and since its failed expectations
  // would not reach the parent, each check exits with code 1 instead.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        auto fail = [](const char* what) {
          std::fprintf(stderr, "FAILED: %s\n", what);
          std::exit(1);
        };
        if (!QorHost::setPhoneNumbersPath("/nonexistent/libquorvane_phone.so.1")) fail("path refused");
        goOnline();
        enable();
        storeRow(kDan, "Dan", ContactType::live);
        book->setAuthorizationStatus(Auth::authorized);
        book->setEntries(std::vector<AddressBookEntry>{{"Bob", {{"2025550142", "us"}}}});
        ContactSyncManager::shared().syncContacts(record());
        drain();
        if (requestCount() != 0) fail("a list was sent");
        const auto heard = log->take();
        if (heard.empty() || heard.back() != "done Data not available 807 | Data not available") fail("not failed");
        if (takeNotes() != std::vector<std::string>{"contactSyncState=inprogress",
                                                    "contactSyncState=failed,isContactSyncSuccess=failed"})
          fail("wrong states posted");
        if (type(kDan) != "live") fail("the friend lost the mark");
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(ContactSync, AWithdrawnPermissionLeavesOneActionUntilASyncSucceeds) {
  goOnline();
  enable();
  clearRevokedActions();
  book->setAuthorizationStatus(Auth::denied);
  // The loop index is also the request index. Each run has to be answered before the next start,
  // or that start would join the open run and make no request of its own yet.
  for (std::size_t i = 0; i < 2; ++i) {
    ContactSyncManager::shared().syncContacts(record());
    drain();
    answerRequest(i, false);
    drain();
  }
  const auto pending = revokedActions();
  ASSERT_EQ(pending.size(), 1u) << "one pending action however many runs find the permission gone";
  // The action concerns the account's permission as a whole, so it names no contact and carries no
  // content.
  EXPECT_FALSE(pending[0].jid);
  EXPECT_EQ(pending[0].offlineContent, "");

  book->setAuthorizationStatus(Auth::authorized);
  book->setEntries(std::vector<AddressBookEntry>{{"Bob", {{"2025550142", "us"}}}});
  ContactSyncManager::shared().syncContacts(record());
  drain();
  // Index 2, because the two failed runs above left their requests in the list. The empty contact
  // list in this answer does not matter; success alone clears the pending action.
  answerRequest(2, true);
  drain();
  EXPECT_TRUE(revokedActions().empty()) << "the successful sync told the server";
}

TEST_F(ContactSync, StartsDuringARunJoinOneFollowUp) {
  goOnline();
  enable();
  book->setAuthorizationStatus(Auth::authorized);
  book->setEntries(std::vector<AddressBookEntry>{{"Bob", {{"2025550142", "us"}}}});
  std::atomic<int> done{0};
  // The first start opens a run and the other nine arrive while it waits for its answer, so they
  // share the one run that follows. The completions capture done by reference, so they must have
  // been called before this test returns.
  for (int i = 0; i < 10; ++i)
    ContactSyncManager::shared().syncContacts([&](bool, std::optional<QorError>, ResultDict) { ++done; });
  drain();
  ASSERT_EQ(requestCount(), 1u);
  // Changed between the two runs: the first request was built from one entry, and the follow-up
  // has to show two.
  book->setEntries(std::vector<AddressBookEntry>{{"Bob", {{"2025550142", "us"}}}, {"Dan", {{"2025550144", "us"}}}});
  answerRequest(0, true);
  // The first answer completes just the start that opened the run. The other nine wait for the
  // follow-up, whose answer brings the count from 1 to 10.
  EXPECT_EQ(done, 1);
  ASSERT_EQ(requestCount(), 2u) << "one follow-up";
  EXPECT_EQ(requests[1].list.size(), 2u) << "the follow-up reads the address book again";
  answerRequest(1, true);
  EXPECT_EQ(done, 10);
  EXPECT_EQ(requestCount(), 2u);
  // Ten starts give two runs, so there are two pairs of states and no extra inprogress for the
  // starts that joined.
  EXPECT_EQ(takeNotes(), (std::vector<std::string>{"contactSyncState=inprogress", "contactSyncState=success",
                                                   "contactSyncState=inprogress", "contactSyncState=success"}));
}

TEST_F(ContactSync, PermissionChangeIsTrueUntilASyncSucceeds) {
  struct Case {
    Auth auth;
    // A change is reported when the book is authorized but the last sync stored a denial, or the
    // reverse. An undetermined status after a denial, or a limited one after a grant, does not
    // count as a change.
    bool deniedAtLastSync, changed;
  } cases[] = {
      {Auth::authorized, true, true}, {Auth::denied, false, true},      {Auth::authorized, false, false},
      {Auth::denied, true, false},    {Auth::notDetermined, true, false}, {Auth::limited, false, false},
  };
  for (const auto& c : cases) {
    book->setAuthorizationStatus(c.auth);
    QorDefaults::setIsContactPermissionDenied(c.deniedAtLastSync);
    // Both settings start at the value that means nothing is due, so a flip below can only come
    // from the call under test.
    QorDefaults::setIsLoginContactSyncDone(true);
    QorDefaults::setIsContactSyncNeeded(false);
    EXPECT_EQ(ContactSyncManager::shared().isContactPermissionChanged(), c.changed);
    EXPECT_EQ(ContactSyncManager::shared().isContactPermissionChanged(), c.changed) << "asking changes nothing";
    // The question has a side effect: finding a change marks a sync as needed and takes back the
    // mark that the login sync is done. Without a change both settings stay as they were.
    EXPECT_EQ(QorDefaults::isContactSyncNeeded(), c.changed);
    EXPECT_EQ(QorDefaults::isLoginContactSyncDone(), !c.changed);
  }

  // Granted after a denial: true until a sync answer arrives, false after it.
  goOnline();
  enable();
  QorDefaults::setIsContactPermissionDenied(true);
  book->setAuthorizationStatus(Auth::authorized);
  EXPECT_TRUE(ContactSyncManager::shared().isContactPermissionChanged());
  ContactSyncManager::shared().syncContacts(record());
  drain();
  // Sending the request is not enough, because the stored denial is replaced when the server's
  // successful answer arrives. Until then the book and the stored setting still disagree.
  EXPECT_TRUE(ContactSyncManager::shared().isContactPermissionChanged());
  answerRequest(0, true);
  EXPECT_FALSE(ContactSyncManager::shared().isContactPermissionChanged());
}

}  // namespace
