// QorCallScreen's entries: each hops to the main queue and runs there on CallKitManager::shared().
#include "quorvane/call_screen.h"

#include "calls/system/call_kit_manager.h"
#include "platform/dispatch.h"

namespace quorvane {

namespace {
// The manager is fetched inside the posted block, so shared() is called on the main queue and not
// on the host's thread. The entry returns without waiting for the work, so a host cannot take its
// return as a sign that the action was handled.
void onMain(std::function<void(CallKitManager&)> work) {
  platform::DispatchQueue::main().async([work = std::move(work)] { work(CallKitManager::shared()); });
}
}  // namespace

// The action is moved into the block because the parameter is gone once this function returns. The
// lambda is not mutable, so the manager receives it as a const object.
void QorCallScreen::performStartCallAction(QorCallAction action) {
  onMain([action = std::move(action)](CallKitManager& m) { m.performStartCallAction(action); });
}
void QorCallScreen::performAnswerCallAction(QorCallAction action) {
  onMain([action = std::move(action)](CallKitManager& m) { m.performAnswerCallAction(action); });
}
void QorCallScreen::performEndCallAction(QorCallAction action) {
  onMain([action = std::move(action)](CallKitManager& m) { m.performEndCallAction(action); });
}
void QorCallScreen::performSetHeldCallAction(QorCallAction action) {
  onMain([action = std::move(action)](CallKitManager& m) { m.performSetHeldCallAction(action); });
}
void QorCallScreen::performSetMutedCallAction(QorCallAction action) {
  onMain([action = std::move(action)](CallKitManager& m) { m.performSetMutedCallAction(action); });
}
void QorCallScreen::didActivateAudioSession() {
  onMain([](CallKitManager& m) { m.didActivateAudioSession(); });
}
void QorCallScreen::didDeactivateAudioSession() {
  onMain([](CallKitManager& m) { m.didDeactivateAudioSession(); });
}
void QorCallScreen::providerDidReset() {
  onMain([](CallKitManager& m) { m.providerDidReset(); });
}
// Captured by copy: the block sees the call as it was now, even if the caller changes or frees it
// before the main queue gets there.
void QorCallScreen::callChanged(const QorScreenCall& call) {
  onMain([call](CallKitManager& m) { m.callChanged(call); });
}

}  // namespace quorvane
