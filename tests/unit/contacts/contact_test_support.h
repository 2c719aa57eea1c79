// The contacts facade's unit-test world: the chat facade's (ContactManager::shared() on the stream
// driven by hand, the inbound router on it, the host-pumped main queue, a chat database), a host
// that writes each delegate call into one log, and completions that write into the same log, so
// a test reads the order in which the host heard things.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "contacts/roster_manager.h"
#include "platform/dispatch.h"
#include "quorvane/address_book_snapshot.h"
#include "quorvane/host.h"
#include "quorvane/contact_manager.h"
#include "support/line_log.h"
#include "unit/chat/chat_fixture.h"
#include "xmpp/xmpp_connection_manager.h"

namespace qortest {

inline std::string jidsText(const std::vector<std::string>& jids) {
  std::string out;
  for (const auto& j : jids) out += (out.empty() ? "" : ",") + j;
  return "[" + out + "]";
}

class HostLog : public quorvane::ProfileEventsDelegate, public LineLog {
 public:
  using P = std::shared_ptr<quorvane::ProfileDetails>;
  void userCameOnline(const std::string& j) override { add("online " + j); }
  void userWentOffline(const std::string& j) override { add("offline " + j); }
  void userProfileFetched(const std::string& j, P p) override { add("fetched " + j + " " + (p ? p->name : "-")); }
  void myProfileUpdated() override { add("myProfileUpdated"); }
  void usersProfilesFetched() override { add("profilesFetched"); }
  void blockedThisUser(const std::string& j) override { add("blocked " + j); }
  void unblockedThisUser(const std::string& j) override { add("unblocked " + j); }
  void usersIBlockedListFetched(const std::vector<std::string>& l) override { add("iBlockedList " + jidsText(l)); }
  void usersBlockedMeListFetched(const std::vector<std::string>& l) override { add("blockedMeList " + jidsText(l)); }
  void userUpdatedTheirProfile(const std::string& j, P p) override { add("updated " + j + " " + (p ? p->name : "-")); }
  void userBlockedMe(const std::string& j) override { add("blockedMe " + j); }
  void userUnBlockedMe(const std::string& j) override { add("unblockedMe " + j); }
  void hideUserLastSeen() override { add("hideLastSeen"); }
  void getUserLastSeen() override { add("getLastSeen"); }
  void userDeletedTheirProfile(const std::string& j, P p) override { add("deleted " + j + " " + (p ? p->name : "-")); }

};

class ContactsTest : public ChatTest {
 protected:
  void SetUp() override {
    ChatTest::SetUp();
    contacts = &quorvane::ContactManager::shared();
    contacts->setProfileDelegate(log);
    quorvane::QorHost::setAddressBook(nullptr);
  }
  void TearDown() override {
    contacts->setProfileDelegate(nullptr);
    quorvane::QorHost::setAddressBook(nullptr);
    ChatTest::TearDown();
  }

  quorvane::RosterManager& roster() { return quorvane::QorDatabaseController::shared().rosterManager(); }

  // Online as ChatTest::goOnline, with the log emptied.
  void goOnline() {
    ChatTest::goOnline();
    log->take();
  }
  // A completion that writes "done <ok|error text> <code> <message>" into the log.
  quorvane::QorCompletion record() { return recordInto(log); }
  static std::string vCard(const std::string& name, const std::string& mobile) {
    return "<vCard xmlns='vcard-temp'><nickName>" + name + "</nickName><mobileNumber>" + mobile +
           "</mobileNumber><status>hi</status></vCard>";
  }
  void storeRow(const std::string& jid, const std::string& name, quorvane::ContactType type,
                bool isSyncNeeded = false) {
    quorvane::ProfileDetails p(jid);
    p.name = name;
    p.mobileNumber = "+1555";
    roster().saveContact({p}, quorvane::ChatType::singleChat, isSyncNeeded, type);
  }

  quorvane::ContactManager* contacts = nullptr;
  std::shared_ptr<HostLog> log = std::make_shared<HostLog>();
};

}  // namespace qortest
