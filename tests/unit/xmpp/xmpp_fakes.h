// Fakes of the XMPP unit tests: a recorder of delegate calls and a recorder of IQ completions (the
// stream driven by hand is support/fake_transport.h).
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "support/fake_transport.h"
#include "xmpp/xmpp_connection_manager.h"

namespace qortest {
using namespace quorvane;

// Turns delegate callbacks into short text events, kept in the order they arrive, so a test can
// compare the whole sequence. One mutex guards the list because callbacks may run on another
// thread than the test's. Connection, logout and presence calls are recorded, with any argument
// joined to the name, as in "online " plus the id; the profile callbacks with empty bodies leave
// no trace.
class Recorder : public XMPPConnectionDelegate, public XMPPLogoutDelegate, public XMPPProfileDelegate {
 public:
  std::mutex mutex;
  std::vector<std::string> events;
  void add(std::string e) {
    std::lock_guard lock(mutex);
    events.push_back(std::move(e));
  }
  // Returns a snapshot taken under the lock, so a test can go through it while callbacks still
  // append. Reading events directly needs the mutex held.
  std::vector<std::string> copy() {
    std::lock_guard lock(mutex);
    return events;
  }
  void xmppDidConnected() override { add("connected"); }
  void xmppDidAuthorized() override { add("authorized"); }
  void xmppDidNotAuthorized() override { add("notAuthorized"); }
  void xmppDidDisconnected() override { add("disconnected"); }
  void xmmpDidReconnecting() override { add("reconnecting"); }
  void xmppDidFailToConnect(const std::string& reason) override { add("failedToConnect " + reason); }
  void didReceiveLogout(bool isDeleteAccount) override { add(isDeleteAccount ? "logout(true)" : "logout(false)"); }
  void userCameOnline(const std::string& j) override { add("online " + j); }
  void userWentOffline(const std::string& j) override { add("offline " + j); }
  void userProfileFetched(const std::string&, std::shared_ptr<ProfileDetails>) override {}
  void usersProfilesFetched() override {}
  void blockedThisUser(const std::string&) override {}
  void unblockedThisUser(const std::string&) override {}
  void userUpdatedTheirProfile(const std::string&, std::shared_ptr<ProfileDetails>) override {}
  void userBlockedMe(const std::string&) override {}
  void userUnBlockedMe(const std::string&) override {}
  void usersIBlockedListFetched(const std::vector<std::string>&) override {}
  void usersBlockedMeListFetched(const std::vector<std::string>&) override {}
  void hideUserLastSeen() override {}
  void getUserLastSeen() override {}
  void userDeletedTheirAccount(const std::string&) override {}
  void userRegisterUpdate(const std::string&) override {}
};

// The completions share the record: the connection manager may answer a pending IQ (failed)
// after the log's test has ended.
struct CompletionLog {
  using Call = std::tuple<bool, std::optional<int>, std::string>;
  struct Record {
    std::mutex mutex;
    std::vector<Call> calls;
  };
  std::shared_ptr<Record> record = std::make_shared<Record>();
  // These references are bound once, to the Record that record holds at construction, so record
  // must be declared before them. Pointing record elsewhere later would leave them on the old one.
  std::mutex& mutex = record->mutex;
  std::vector<Call>& calls = record->calls;

  CompletionLog() = default;
  CompletionLog(const CompletionLog&) = delete;
  CompletionLog& operator=(const CompletionLog&) = delete;

  // The lambda captures the shared pointer by value and not this, which keeps the Record alive for
  // a late call. Completions from repeated calls append to the same list.
  IqCompletion make() {
    return [record = record](bool ok, std::optional<QorError> e, ResultDict r) {
      std::lock_guard lock(record->mutex);
      // A failure with code 404 and no message is stored as (false, 404, ""), so a missing message
      // and an empty one look alike.
      record->calls.emplace_back(ok, e ? std::optional<int>(e->code()) : std::nullopt, r.message().value_or(""));
    };
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return calls.size();
  }
};

}  // namespace qortest
