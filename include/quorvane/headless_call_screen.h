// The call screen the library uses when the host sets none, and the tests' screen: it shows
// nothing and keeps the device's call list.
//
//   auto screen = std::make_shared<quorvane::HeadlessCallScreen>();   // always in a shared_ptr
//   quorvane::QorHost::setCallScreen(screen);
//   screen->answer(uuid);                 // the user's action from the host's own UI
//
// - A requested transaction (start, end, setHeld) is performed as the matching action on a later
//   main-queue turn; a start or end of a call it lists already / does not list is refused.
// - The audio is activated after a start or answer action is fulfilled and deactivated after an
//   end action is fulfilled.
// - The list holds the library's calls and every call the host reports with reportDeviceCall
//   (Linux has no telephone-call observer); each change is told to the library's observer.
// Any thread; the list is guarded by a lock, never held across a call out.
// Code: src/calls/system/headless_call_screen.cpp.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "quorvane/call_screen.h"

namespace quorvane {

class HeadlessCallScreen : public QorCallScreen, public std::enable_shared_from_this<HeadlessCallScreen> {
 public:
  void configure(const QorCallScreenConfiguration& configuration) override;
  void reportNewIncomingCall(const std::string& uuid, const QorCallUpdate& update,
                             std::function<void(QorCallScreenError)> completion) override;
  void reportCallUpdated(const std::string& uuid, const QorCallUpdate& update) override;
  void reportOutgoingCallStartedConnecting(const std::string& uuid, std::chrono::system_clock::time_point at) override;
  void reportOutgoingCallConnected(const std::string& uuid, std::chrono::system_clock::time_point at) override;
  void requestTransaction(const QorCallAction& action, std::function<void(QorCallScreenError)> completion) override;
  std::vector<QorScreenCall> calls() override;

  // The user's actions (any thread; performed on the main queue). False for a call that is not
  // listed (or, for answer, not an incoming call waiting).
  bool answer(const std::string& uuid);
  bool end(const std::string& uuid);
  bool setHeld(const std::string& uuid, bool onHold);
  bool setMuted(const std::string& uuid, bool muted);
  // A call of the device that is not the library's: listed (removed once ended) and told.
  void reportDeviceCall(const QorScreenCall& call);

  // What the library configured; none before.
  std::optional<QorCallScreenConfiguration> configuration() const;
  // What is shown for a call (the last report or update); none for a call never reported.
  std::optional<QorCallUpdate> shownUpdate(const std::string& uuid) const;

 private:
  std::optional<QorScreenCall> find(const std::string& uuid) const;
  // Changes the listed call (when listed), tells the observer; an ended call leaves the list.
  void change(const std::string& uuid, const std::function<void(QorScreenCall&)>& how);
  void performEnd(const QorCallAction& action);

  mutable std::mutex mutex_;
  std::vector<QorScreenCall> calls_;                // guarded by mutex_
  std::map<std::string, QorCallUpdate> shown_;      // guarded by mutex_
  std::optional<QorCallScreenConfiguration> configuration_;  // guarded by mutex_
};

}  // namespace quorvane
