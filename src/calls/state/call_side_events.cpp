/*
 * Routes reports and questions through one atomic pointer that starts at a built-in fallback
 * object, so callSideEvents() can dereference it without a null check. setCallSideEvents() swaps
 * the pointer and answers the previous one, which lets a caller put it back later. The pointer
 * owns nothing.
 */
#include "calls/state/call_side_events.h"

#include <atomic>

#include "quorvane/qor_log.h"

namespace quorvane {

namespace {

// Before call control installs its implementation: reports are dropped with a log line.
class Unset final : public CallSideEvents {
 public:
  bool isLocalAudioMuted() override { return false; }
  bool isLocalVideoMuted() override { return false; }
  // The struct's defaults apply: audio false but video true, so this answers video muted while
  // isLocalVideoMuted() answers false.
  LocalTrackMutes localTrackMutes() override { return {}; }
  void disconnectCall() override { dropped("disconnectCall"); }
  void showMissedCallNotification(const std::string&, CallType) override { dropped("showMissedCallNotification"); }
  void destroyResources() override { dropped("destroyResources"); }
  void destroyResources(bool) override { dropped("destroyResources"); }
  void resetLinkData() override { dropped("resetLinkData"); }
  void connectToSignalServer() override { dropped("connectToSignalServer"); }
  std::shared_ptr<CallKitManagerDelegate> callScreenDelegate() override { return nullptr; }
  bool claimScreenForVoipPush(const std::string&) override { return false; }

 private:
  static void dropped(const char* name) { QorLog::DLog("#call", std::string("no call control: ") + name + " dropped"); }
};

std::atomic<CallSideEvents*>& installed() {
  static Unset unset;
  static std::atomic<CallSideEvents*> events{&unset};
  return events;
}

}  // namespace

CallSideEvents& callSideEvents() { return *installed().load(); }

CallSideEvents* setCallSideEvents(CallSideEvents* events) {
  // A null argument leaves the installed object in place; that keeps the pointer non-null for
  // callSideEvents().
  if (!events) return nullptr;
  return installed().exchange(events);
}

}  // namespace quorvane
