/*
 * Acts as a call screen without drawing one: it keeps a list of calls and turns requests into
 * actions for the perform handlers. Answering, ending and holding do not touch the list at once;
 * they attach an onFulfill callback, and the list changes when that callback runs. Changes to the
 * list are made under the mutex and announced through callChanged() after it is released, so a
 * listener can query the screen from there.
 */
#include "quorvane/headless_call_screen.h"

#include <algorithm>

#include "platform/dispatch.h"
#include "quorvane/qor_log.h"

namespace quorvane {

namespace {
constexpr char kTag[] = "#CK";

// Runs `work` with the screen on a later main-queue turn, while the screen still exists.
void later(const std::weak_ptr<HeadlessCallScreen>& weak, std::function<void(HeadlessCallScreen&)> work) {
  // Queued work holds only a weak reference and does not keep the screen alive. If the screen is
  // gone by then, the work is dropped together with any completion inside it.
  platform::DispatchQueue::main().async([weak, work = std::move(work)] {
    if (auto self = weak.lock()) work(*self);
  });
}
}  // namespace

void HeadlessCallScreen::configure(const QorCallScreenConfiguration& configuration) {
  std::lock_guard lock(mutex_);
  configuration_ = configuration;
}

std::optional<QorCallScreenConfiguration> HeadlessCallScreen::configuration() const {
  std::lock_guard lock(mutex_);
  return configuration_;
}

std::optional<QorCallUpdate> HeadlessCallScreen::shownUpdate(const std::string& uuid) const {
  std::lock_guard lock(mutex_);
  const auto found = shown_.find(uuid);
  if (found == shown_.end()) return std::nullopt;
  return found->second;
}

std::vector<QorScreenCall> HeadlessCallScreen::calls() {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::optional<QorScreenCall> HeadlessCallScreen::find(const std::string& uuid) const {
  std::lock_guard lock(mutex_);
  const auto found = std::find_if(calls_.begin(), calls_.end(), [&](const QorScreenCall& c) { return c.uuid == uuid; });
  if (found == calls_.end()) return std::nullopt;
  return *found;
}

// Applies one alteration to a listed call and announces the result; an unknown UUID is ignored
// without an announcement. `how` runs under the lock, so it should touch nothing but the call it
// is given.
void HeadlessCallScreen::change(const std::string& uuid, const std::function<void(QorScreenCall&)>& how) {
  std::optional<QorScreenCall> changed;
  {
    std::lock_guard lock(mutex_);
    const auto found =
        std::find_if(calls_.begin(), calls_.end(), [&](const QorScreenCall& c) { return c.uuid == uuid; });
    if (found == calls_.end()) return;
    how(*found);
    // Copied before the erase below invalidates `found`. An ended call is therefore announced one
    // last time, although it is already off the list.
    changed = *found;
    if (found->hasEnded) {
      calls_.erase(found);
      shown_.erase(uuid);
    }
  }
  callChanged(*changed);
}

void HeadlessCallScreen::reportNewIncomingCall(const std::string& uuid, const QorCallUpdate& update,
                                               std::function<void(QorCallScreenError)> completion) {
  QorScreenCall call;
  call.uuid = uuid;
  bool listed = false;
  {
    std::lock_guard lock(mutex_);
    // The check and the insertion share one lock, so two simultaneous reports of the same UUID
    // cannot both add a call.
    listed = std::any_of(calls_.begin(), calls_.end(), [&](const QorScreenCall& c) { return c.uuid == uuid; });
    if (!listed) {
      calls_.push_back(call);
      shown_[uuid] = update;
    }
  }
  // A new call is announced before its completion, which waits for a main-queue turn. A duplicate
  // UUID leaves the first call and its update as they were and yields only the error.
  if (!listed) callChanged(call);
  platform::DispatchQueue::main().async([listed, completion = std::move(completion)] {
    if (completion) completion(listed ? QorCallScreenError("a call with this UUID is already shown") : std::nullopt);
  });
}

void HeadlessCallScreen::reportCallUpdated(const std::string& uuid, const QorCallUpdate& update) {
  std::lock_guard lock(mutex_);
  // An update for a UUID that is not listed is dropped, so it cannot introduce a call.
  if (std::any_of(calls_.begin(), calls_.end(), [&](const QorScreenCall& c) { return c.uuid == uuid; }))
    shown_[uuid] = update;
}

void HeadlessCallScreen::reportOutgoingCallStartedConnecting(const std::string&, std::chrono::system_clock::time_point) {}

void HeadlessCallScreen::reportOutgoingCallConnected(const std::string& uuid, std::chrono::system_clock::time_point) {
  change(uuid, [](QorScreenCall& c) { c.hasConnected = true; });
}

void HeadlessCallScreen::requestTransaction(const QorCallAction& action,
                                            std::function<void(QorCallScreenError)> completion) {
  later(weak_from_this(), [action, completion = std::move(completion)](HeadlessCallScreen& self) {
    QorCallScreenError error;
    switch (action.kind) {
      case QorCallActionKind::start: {
        if (self.find(action.callUUID)) {
          error = "a call with this UUID is already shown";
          break;
        }
        QorScreenCall call;
        call.uuid = action.callUUID;
        call.isOutgoing = true;
        {
          std::lock_guard lock(self.mutex_);
          self.calls_.push_back(call);
        }
        // The call is listed and announced before the start action is performed, so a handler that
        // looks it up finds it. Fulfilment only activates audio; the connected mark comes
        // separately, through reportOutgoingCallConnected().
        self.callChanged(call);
        auto started = action;
        // This replaces, in the copy, any onFulfill the requester had set.
        started.onFulfill = [weak = self.weak_from_this()] {
          if (auto s = weak.lock()) s->didActivateAudioSession();
        };
        self.performStartCallAction(std::move(started));
        break;
      }
      case QorCallActionKind::end:
        if (!self.find(action.callUUID)) {
          error = "no call with this UUID";
          break;
        }
        self.performEnd(action);
        break;
      case QorCallActionKind::setHeld:
        if (!self.setHeld(action.callUUID, action.isOnHold)) error = "no call with this UUID";
        break;
      // These two kinds are refused here and have their own entries, answer() and setMuted().
      case QorCallActionKind::answer:
      case QorCallActionKind::setMuted:
        error = "not a transaction";
        break;
    }
    if (error) QorLog::DLog(kTag, "headless screen refused a transaction: " + *error);
    // No error means that the action was handed to its handler, not that it has been fulfilled.
    if (completion) completion(error);
  });
}

// Shared by end() and the end transaction, which both check first that the call is listed. The
// kind is set here because end() fills in only the UUID. The call stays listed until fulfilment;
// then change() marks and removes it before audio is deactivated.
void HeadlessCallScreen::performEnd(const QorCallAction& action) {
  auto end = action;
  end.kind = QorCallActionKind::end;
  end.onFulfill = [weak = weak_from_this(), uuid = action.callUUID] {
    auto self = weak.lock();
    if (!self) return;
    self->change(uuid, [](QorScreenCall& c) { c.hasEnded = true; });
    self->didDeactivateAudioSession();
  };
  performEndCallAction(std::move(end));
}

bool HeadlessCallScreen::answer(const std::string& uuid) {
  const auto call = find(uuid);
  // Only an incoming call that is not yet connected can be answered, so trying again after
  // fulfilment gives false.
  if (!call || call->isOutgoing || call->hasConnected) return false;
  QorCallAction action;
  action.kind = QorCallActionKind::answer;
  action.callUUID = uuid;
  action.onFulfill = [weak = weak_from_this(), uuid] {
    auto self = weak.lock();
    if (!self) return;
    self->change(uuid, [](QorScreenCall& c) { c.hasConnected = true; });
    self->didActivateAudioSession();
  };
  performAnswerCallAction(std::move(action));
  return true;
}

bool HeadlessCallScreen::end(const std::string& uuid) {
  if (!find(uuid)) return false;
  QorCallAction action;
  action.callUUID = uuid;
  performEnd(action);
  return true;
}

bool HeadlessCallScreen::setHeld(const std::string& uuid, bool onHold) {
  if (!find(uuid)) return false;
  QorCallAction action;
  action.kind = QorCallActionKind::setHeld;
  action.callUUID = uuid;
  action.isOnHold = onHold;
  action.onFulfill = [weak = weak_from_this(), uuid, onHold] {
    // Until the handler fulfils the action, the call keeps its former hold state. If it has left
    // the list by then, change() does nothing.
    if (auto self = weak.lock()) self->change(uuid, [onHold](QorScreenCall& c) { c.isOnHold = onHold; });
  };
  performSetHeldCallAction(std::move(action));
  return true;
}

// No onFulfill is attached here, unlike for holding, so this list does not record the mute. True
// means only that the call was listed and the action passed on.
bool HeadlessCallScreen::setMuted(const std::string& uuid, bool muted) {
  if (!find(uuid)) return false;
  QorCallAction action;
  action.kind = QorCallActionKind::setMuted;
  action.callUUID = uuid;
  action.isMuted = muted;
  performSetMutedCallAction(std::move(action));
  return true;
}

// Takes the call's whole state from the caller: an unknown UUID is added, a known one overwritten,
// an ended one taken off. The announcement follows in each case, even for an ended call that was
// not listed.
void HeadlessCallScreen::reportDeviceCall(const QorScreenCall& call) {
  {
    std::lock_guard lock(mutex_);
    const auto found =
        std::find_if(calls_.begin(), calls_.end(), [&](const QorScreenCall& c) { return c.uuid == call.uuid; });
    if (call.hasEnded) {
      if (found != calls_.end()) calls_.erase(found);
    } else if (found != calls_.end()) {
      *found = call;
    } else {
      calls_.push_back(call);
    }
  }
  callChanged(call);
}

}  // namespace quorvane
