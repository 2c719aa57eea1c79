// A recorder of the connection manager's connection and logout delegate calls, one word per call.
#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "xmpp/xmpp_delegates.h"

namespace qortest {

// Each delegate call appends one word to a single list, and tests poll that list with count() or
// all() to see what has happened so far and in what order. add(), count() and all() take the same
// mutex, so a test may ask while callbacks are still arriving.
class ConnectionEvents : public quorvane::XMPPConnectionDelegate, public quorvane::XMPPLogoutDelegate {
 public:
  void xmppDidConnected() override { add("connected"); }
  void xmppDidAuthorized() override { add("authorized"); }
  void xmppDidNotAuthorized() override { add("notAuthorized"); }
  void xmppDidDisconnected() override { add("disconnected"); }
  void xmmpDidReconnecting() override { add("reconnecting"); }
  void xmppDidFailToConnect(const std::string&) override { add("failedToConnect"); }
  void didReceiveLogout(bool) override { add("logout"); }
  int count(const std::string& e) {
    std::lock_guard lock(mutex_);
    return static_cast<int>(std::count(events_.begin(), events_.end(), e));
  }
  std::string all() {
    std::lock_guard lock(mutex_);
    std::string s;
    // Every word is followed by a space, the last one too, so an expected text must end in one:
    // "connected authorized ".
    for (auto& e : events_) s += e + " ";
    return s;
  }

 private:
  void add(std::string e) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(e));
  }
  std::mutex mutex_;
  std::vector<std::string> events_;
};

}  // namespace qortest
