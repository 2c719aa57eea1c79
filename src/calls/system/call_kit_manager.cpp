/*
 * Carries call events both ways between the library and the call screen. A report sets the state
 * under mutex_, releases it and then calls the screen; a new call gets a new UUID, and the
 * screen's actions are matched against it before they reach the delegate. Every action handler
 * fulfills its action on each path, whether it acted or not. The stored record follows the state,
 * written while a call is shown and emptied at its end. endCall() notes which call it ended, so
 * that the screen's late answers can be told from events of a newer call.
 */
#include "calls/system/call_kit_manager.h"

#include <fstream>
#include <iterator>

#include "calls/state/call_service_state.h"
#include "calls/state/group_call_utils.h"
#include "core/log_writer.h"
#include "platform/clock.h"
#include "platform/host_interfaces.h"
#include "platform/vendor_id.h"
#include "calls/state/call_manager_state.h"
#include "quorvane/call_utils.h"
#include "quorvane/headless_call_screen.h"
#include "quorvane/host.h"
#include "quorvane/qor_log.h"

namespace quorvane {

namespace {

constexpr char kTag[] = "#CK";
constexpr char kCallKitCallKey[] = "kCallKitCall";
constexpr char kIconFile[] = "qor_call_app_icon.png";

// The bytes of the PNG file, or none when it is missing, unreadable or not a PNG.
std::optional<std::vector<std::uint8_t>> pngBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  static constexpr std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // The size test comes first because std::equal reads eight bytes from the file's buffer: a
  // 5-byte file is turned away before any comparison.
  if (bytes.size() < sizeof(kSignature) || !std::equal(std::begin(kSignature), std::end(kSignature), bytes.begin())) {
    QorLog::DLog(kTag, std::string("call screen icon is not a PNG: ") + kIconFile);
    return std::nullopt;
  }
  return bytes;
}

// No error means the screen took the request: "end call" logs as "end call requested", or as "end
// call failed: " and the error's text.
void logResult(const char* what, const QorCallScreenError& error) {
  QorLog::DLog(kTag, std::string(what) + (error ? " failed: " + *error : " requested"));
}

}  // namespace

// A UUID exists from the start, so uuid() has a value to compare actions with even before the
// first report.
CallKitManager::CallKitManager() : uuid_(platform::VendorIdentifier::makeUuid()) {}

CallKitManager& CallKitManager::shared() {
  static auto* manager = new CallKitManager();  // lives for the process
  return *manager;
}

QorCallScreenConfiguration CallKitManager::providerConfiguration() {
  QorCallScreenConfiguration c;
  c.localizedName = "Vevor SDK";
  c.iconTemplateImageData = pngBytes(QorHost::resourcesDirectory() / kIconFile);
  c.supportsVideo = true;
  c.maximumCallsPerCallGroup = 5;
  c.maximumCallGroups = 2;
  c.supportedHandleTypes = {QorCallHandleType::phoneNumber};
  c.includesCallsInRecents = false;
  return c;
}

// Asks for the host's screen on each use, so one set later takes over from the headless one.
// configured_ remembers the last screen by pointer: headless, then host, then host again
// configures twice, not three times.
std::shared_ptr<QorCallScreen> CallKitManager::screen() {
  auto chosen = platform::HostInterfaces::callScreen();
  bool configure = false;
  {
    std::lock_guard lock(mutex_);
    if (!chosen) {
      if (!headless_) headless_ = std::make_shared<HeadlessCallScreen>();
      chosen = headless_;
    }
    if (configured_ != chosen) {
      configured_ = chosen;
      configure = true;
    }
  }
  // Done after the lock is released, because it reads the icon file and calls out to the screen.
  if (configure) chosen->configure(providerConfiguration());
  return chosen;
}

void CallKitManager::storeCall(bool onScreen) {
  std::string stored;
  {
    std::lock_guard lock(mutex_);
    // Counted for the empty text too, so that an end also stops an incoming report's late store.
    ++callStores_;
    if (onScreen) {
      // The UUID goes into this copy alone; customCallModel_ keeps none, so uuid_ stays the one
      // source of the current UUID.
      auto record = customCallModel_;
      record.UUID1 = uuid_;
      stored = record.encoded();
    }
  }
  QorCallUtils::sharedInstance()->setConfigUserDefaults(stored, kCallKitCallKey);
}

std::uint64_t CallKitManager::callStores() const {
  std::lock_guard lock(mutex_);
  return callStores_;
}

void CallKitManager::storeCallUnlessStoredSince(std::uint64_t stores) {
  std::string stored;
  {
    std::lock_guard lock(mutex_);
    // Comparing and counting under one hold of the lock lets no other store slip in between. If
    // the report read 4 and an answer during it raised the count to 5, the report's record is
    // dropped and the answer's connected state stays.
    if (callStores_ != stores) return;
    ++callStores_;
    auto record = customCallModel_;
    record.UUID1 = uuid_;
    stored = record.encoded();
  }
  QorCallUtils::sharedInstance()->setConfigUserDefaults(stored, kCallKitCallKey);
}

// ---------------------------------------------------------------- reports

void CallKitManager::reportIncomingCall(const std::string& phoneNumber, bool hasVideo,
                                        std::function<void(QorCallScreenError)> completion) {
  QorCallUpdate update;
  update.supportsHolding = true;
  update.remoteHandle = QorCallHandle{QorCallHandleType::generic, phoneNumber};
  update.hasVideo = hasVideo;
  std::string uuid = platform::VendorIdentifier::makeUuid();
  {
    // Set before the screen hears of the call, so that an answer arriving during the report
    // already passes isCurrent(). Actions still under way for the former UUID stop matching here.
    std::lock_guard lock(mutex_);
    update_ = update;
    customCallModel_.isCallConnected = false;
    customCallModel_.isOutgoingCall = false;
    uuid_ = uuid;
  }
  LogWriter::shared().write("CallKit report incoming call " + uuid);
  // The screen rings first; the extension's record of the call (an enciphered write and a commit
  // of the application-group store) follows. What the screen did meanwhile (an answer, an end)
  // has stored a newer state, which the record of the report must not overwrite.
  const auto stores = callStores();
  screen()->reportNewIncomingCall(uuid, update, [completion = std::move(completion)](QorCallScreenError error) {
    if (error)
      QorLog::DLog(kTag, "Failed to report incoming call successfully: " + *error + ".");
    else
      QorLog::DLog(kTag, "Incoming call successfully reported.");
    if (completion) completion(error);
  });
  storeCallUnlessStoredSince(stores);
}

void CallKitManager::updateRemoteHandle(const std::string& handle) {
  std::optional<QorCallUpdate> update;
  std::string uuid;
  {
    // The update and its UUID are copied under one lock, so the pair belongs to one call. Changing
    // update_ in place sends the report's video and holding values along with the new handle.
    std::lock_guard lock(mutex_);
    if (!update_) return;
    update_->remoteHandle = QorCallHandle{QorCallHandleType::generic, handle};
    update = update_;
    uuid = uuid_;
  }
  screen()->reportCallUpdated(uuid, *update);
}

void CallKitManager::reportOutgoingCall(const std::string& handle) {
  std::string uuid = platform::VendorIdentifier::makeUuid();
  {
    // update_ is left alone here; performStartCallAction() fills it when the screen hands the
    // start action back.
    std::lock_guard lock(mutex_);
    customCallModel_.isCallConnected = false;
    customCallModel_.isOutgoingCall = true;
    uuid_ = uuid;
  }
  LogWriter::shared().write("CallKit report outgoing call " + uuid);
  // Stored before the request, unlike an incoming call: whatever the screen's actions store
  // afterwards is newer, so no count check is needed.
  storeCall(true);
  QorCallAction start;
  start.kind = QorCallActionKind::start;
  start.callUUID = uuid;
  start.handle = QorCallHandle{QorCallHandleType::phoneNumber, handle};
  const auto state = callservicestate::current();
  // Video comes from the call service's current call; with no such call the start is requested
  // without video.
  start.isVideo = state && state->fields().mCallType == CallType::Video;
  screen()->requestTransaction(start, [](QorCallScreenError error) { logResult("start call", error); });
}

void CallKitManager::reportOutgoingCallStartedConnecting() {
  // The UUID is read at the time of the call, so progress goes to the call reported last.
  screen()->reportOutgoingCallStartedConnecting(uuid(), platform::Clock::now());
}

void CallKitManager::reportOutgoingCallConnected() {
  screen()->reportOutgoingCallConnected(uuid(), platform::Clock::now());
}

void CallKitManager::endCall() {
  std::string uuid;
  const auto state = callservicestate::current();
  std::optional<std::string> room;
  // None means the service had no call, while an empty text means a call without a room;
  // laterCallThanTheEnded() tells the two apart.
  if (state) room = state->fields().mRoomId.value_or("");
  {
    // Recorded before the request goes out, so that the end action and the audio deactivation find
    // the ended call noted. uuid_ stays as it is, which lets that end action pass isCurrent().
    std::lock_guard lock(mutex_);
    uuid = uuid_;
    isCallEnded_ = true;
    endedUuid_ = uuid;
    endedRoom_ = room;
  }
  LogWriter::shared().write("CallKit end call " + uuid);
  QorCallAction end;
  end.kind = QorCallActionKind::end;
  end.callUUID = uuid;
  screen()->requestTransaction(end, [](QorCallScreenError error) { logResult("end call", error); });
  {
    std::lock_guard lock(mutex_);
    customCallModel_.isCallConnected = false;
  }
  storeCall(false);
}

// ---------------------------------------------------------------- the screen's actions

bool CallKitManager::isCurrent(const QorCallAction& action) {
  if (action.callUUID == uuid()) return true;
  QorLog::DLog(kTag, "action for a call that is not the current one ignored: " + action.callUUID);
  // An ignored action is still completed, so callers must return at once on false and not fulfill
  // it again.
  action.fulfill();
  return false;
}

void CallKitManager::performStartCallAction(const QorCallAction& action) {
  if (!isCurrent(action)) return;
  if (auto d = delegate()) d->enableAudioSession();
  QorCallUpdate update;
  std::string uuid;
  {
    std::lock_guard lock(mutex_);
    // An outgoing report makes no update, so the first one may start here; one left by an earlier
    // call is reused with its three fields overwritten below.
    if (!update_) update_ = QorCallUpdate{};
    // From here an audio deactivation counts as a pause in a live call, and
    // didDeactivateAudioSession() leaves the audio work alone.
    isCallEnded_ = false;
    update_->supportsHolding = true;
    update_->hasVideo = action.isVideo;
    update_->remoteHandle = action.handle;
    update = *update_;
    uuid = uuid_;
  }
  screen()->reportCallUpdated(uuid, update);
  reportOutgoingCallStartedConnecting();
  action.fulfill();
}

void CallKitManager::performAnswerCallAction(const QorCallAction& action) {
  if (!isCurrent(action)) return;
  if (auto d = delegate()) {
    d->enableAudioSession();
    d->callDidAnswered();
  }
  {
    // Marked connected even without a delegate. The store that follows raises the count, which
    // keeps a report still in progress from writing the call back as unconnected.
    std::lock_guard lock(mutex_);
    customCallModel_.isCallConnected = true;
  }
  storeCall(true);
  action.fulfill();
}

bool CallKitManager::laterCallThanTheEnded(const std::optional<std::string>& uuid) const {
  const auto state = callservicestate::current();
  if (!state) return false;
  const std::string room = state->fields().mRoomId.value_or("");
  std::lock_guard lock(mutex_);
  // False when nothing was ended yet or the action names another call than the ended one.
  if (endedUuid_.empty() || (uuid && *uuid != endedUuid_)) return false;
  // Rooms decide, as the UUID may not have changed yet: ended in "A" with "A" still current is the
  // same call, with "B" current a later one. If no call existed at the end, any call now is later.
  return !endedRoom_ || *endedRoom_ != room;
}

void CallKitManager::performEndCallAction(const QorCallAction& action) {
  if (!isCurrent(action)) return;
  if (laterCallThanTheEnded(action.callUUID)) {
    // The screen's end of a call the library tore down already: the call going on now is a later
    // one, which this end must neither end nor report.
    LogWriter::shared().write("CallKit end action of an ended call, a later call going on: ignored");
    action.fulfill();
    return;
  }
  const auto d = delegate();
  // Only a delegate reporting a ringing timeout holds the status back; without a delegate it is
  // still processed. callDidFailed() follows in either case.
  if (!(d && d->isOutgoingRingingTimedOut())) CallManagerState::processCallStatus("", CALLSTATUS::DISCONNECTED);
  if (d) d->callDidFailed();
  {
    std::lock_guard lock(mutex_);
    customCallModel_.isCallConnected = false;
  }
  // After endCall() this stores the empty text a second time, which changes nothing; for an end
  // begun on the screen it is what clears the record.
  storeCall(false);
  action.fulfill();
}

void CallKitManager::performSetHeldCallAction(const QorCallAction& action) {
  if (!isCurrent(action)) return;
  if (auto d = delegate()) {
    // Holding shuts the audio session down before the call is held; releasing only resumes the
    // call and does not touch the session here.
    if (action.isOnHold) {
      d->deactivateAudioSession();
      d->holdCall();
    } else {
      d->resumeCall();
    }
  }
  action.fulfill();
}

void CallKitManager::performSetMutedCallAction(const QorCallAction& action) {
  if (!isCurrent(action)) return;
  if (auto d = delegate()) {
    if (action.isMuted)
      d->muteLocalAudio();
    else
      d->unmuteLocalAudio();
  }
  action.fulfill();
}

void CallKitManager::didActivateAudioSession() {
  const auto d = delegate();
  if (!d) return;
  d->autoReRoute();
  if (const auto state = callservicestate::current()) {
    const auto f = state->fields();
    // The tone is for a caller still waiting: an incoming call, or an outgoing one already
    // connected, gets none.
    if (f.mCallDirection == CallDirection::Outgoing && !f.mIsCallConnected) d->playRingingTone();
  }
  d->getCurrentAudioInput();
}

void CallKitManager::didDeactivateAudioSession() {
  // A deactivation while the call goes on, for instance through a hold, must not end the audio
  // work.
  if (!isCallEnded()) return;
  // An audio deactivation carries no UUID, so only the rooms are compared.
  if (laterCallThanTheEnded(std::nullopt)) {
    LogWriter::shared().write("CallKit audio deactivation of an ended call, a later call going on: ignored");
    return;
  }
  if (auto d = delegate()) d->disableAudioSession();
}

void CallKitManager::providerDidReset() { QorLog::DLog(kTag, "provider reset"); }

void CallKitManager::callChanged(const QorScreenCall& call) {
  const std::string current = uuid();
  // The current call's own end is left out, as there is nothing to resume then. The delegate is
  // resumed directly below, without waiting for the screen to answer the release.
  if (call.uuid != current && call.hasEnded) {
    QorCallAction release;
    release.kind = QorCallActionKind::setHeld;
    release.callUUID = current;
    release.isOnHold = false;
    screen()->requestTransaction(release, [](QorCallScreenError error) { logResult("release of hold", error); });
    if (auto d = delegate()) d->resumeCall();
  }
  notifyCallStateChange(call);
}

void CallKitManager::notifyCallStateChange(const QorScreenCall& call) {
  auto d = callKitMobileCallActionDelegate();
  if (!d) return;
  // Tested first because a finished call can also have hasConnected set and would otherwise be
  // classified as connected.
  if (call.hasEnded)
    d->callKitDisconnected();
  else if (call.isOutgoing && !call.hasConnected)
    d->callKitDialing();
  else if (!call.isOutgoing && !call.hasConnected)
    d->callKitIncoming();
  else
    d->callKitConnected();
}

// ---------------------------------------------------------------- fields

std::string CallKitManager::uuid() const {
  std::lock_guard lock(mutex_);
  return uuid_;
}
CallKitCall CallKitManager::customCallModel() const {
  std::lock_guard lock(mutex_);
  return customCallModel_;
}
std::optional<QorCallUpdate> CallKitManager::update() const {
  std::lock_guard lock(mutex_);
  return update_;
}
bool CallKitManager::isCallEnded() const {
  std::lock_guard lock(mutex_);
  return isCallEnded_;
}
std::shared_ptr<CallKitManagerDelegate> CallKitManager::delegate() const {
  // The returned copy keeps the delegate alive through the caller's use of it, even if another
  // thread replaces it meanwhile, and lets it be called without the lock.
  std::lock_guard lock(mutex_);
  return delegate_;
}
void CallKitManager::setDelegate(std::shared_ptr<CallKitManagerDelegate> delegate) {
  std::lock_guard lock(mutex_);
  // The swap leaves the old delegate in the parameter, which outlives the lock guard; a destructor
  // that calls back into the manager then cannot deadlock on mutex_.
  std::swap(delegate_, delegate);
}
std::shared_ptr<CallKitMobileCallActionDelegate> CallKitManager::callKitMobileCallActionDelegate() const {
  std::lock_guard lock(mutex_);
  return mobileDelegate_;
}
void CallKitManager::setCallKitMobileCallActionDelegate(std::shared_ptr<CallKitMobileCallActionDelegate> delegate) {
  std::lock_guard lock(mutex_);
  std::swap(mobileDelegate_, delegate);
}

std::vector<QorScreenCall> CallKitManager::calls() { return screen()->calls(); }

bool CallKitManager::hasOtherCall() {
  // Read once, so every listed call is compared with the same UUID; an empty list gives false.
  const std::string current = uuid();
  for (const auto& call : calls())
    if (call.uuid != current) return true;
  return false;
}

void CallKitManager::resetForTesting() {
  // Declared outside the locked block so that the swapped-out objects are released after mutex_ is
  // free.
  std::shared_ptr<CallKitManagerDelegate> delegate;
  std::shared_ptr<QorCallScreen> configured, headless;
  {
    std::lock_guard lock(mutex_);
    customCallModel_ = CallKitCall{};
    uuid_ = platform::VendorIdentifier::makeUuid();
    std::swap(delegate, delegate_);
    update_.reset();
    isCallEnded_ = false;
    endedUuid_.clear();
    endedRoom_.reset();
    // With configured_ empty, the next screen() call sees a change and configures whichever screen
    // it picks.
    std::swap(configured, configured_);
    std::swap(headless, headless_);
  }
}

}  // namespace quorvane
