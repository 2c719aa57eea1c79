// CallManager's join-by-link operations: forwards to LinkManager::shared(), and the two questions
// answered from CallManager's current call and the participant list.
#include "calls/state/call_participants_utilities.h"
#include "calls/state/group_call_utils.h"
#include "calls/control/link_manager.h"
#include "quorvane/call_manager.h"

namespace quorvane {

// The join-by-link operations keep nothing in CallManager: the delegate and the completions are
// moved on to the one shared LinkManager, which does the work.
void CallManager::setupJoinCallViaLink() { LinkManager::shared().setupJoinCallViaLink(); }

void CallManager::setJoinCallDelegate(std::shared_ptr<JoinCallDelegate> delegate) {
  LinkManager::shared().setEventDelegate(std::move(delegate));
}

void CallManager::subscribeToCallEvents(const std::string& link, const std::string& name,
                                        JoinCallCompletion completion) {
  LinkManager::shared().subscribeToCallEvents(link, name, std::move(completion));
}

void CallManager::startVideoCapture() { LinkManager::shared().startVideoCapture(); }

void CallManager::joinCall(JoinCallCompletion completion) { LinkManager::shared().joinCall(std::move(completion)); }

void CallManager::cleanUpJoinCallViaLink() { LinkManager::shared().unSubscribeToCallEvents(); }

std::optional<std::string> CallManager::getCallLink() {
  const auto state = shared().groupCallUtils();
  // nullopt stands both for no call state and for a state without a room link, so a caller cannot
  // tell the two apart.
  return state ? state->fields().mRoomLink : std::nullopt;
}

bool CallManager::isUserJoinedViaLink(const std::string& userId) {
  // Both sides are optionals, so a participant with no known join mode compares unequal to "link"
  // and gives false without a separate check.
  return CallParticipantsUtilities::shared().getJoinMode(userId) == std::optional<std::string>("link");
}

}  // namespace quorvane
