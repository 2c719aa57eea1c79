/*
 * Answers call UI requests without a screen, finishing each one before the call returns.
 */
#include "platform/headless_call_ui.h"

#include "platform/system_log.h"

namespace quorvane::platform {

ViewControllerHandle HeadlessCallUi::presentCallScreen(ViewControllerHandle callViewController, ViewControllerHandle,
                                                       std::function<void()> completion) {
  // The completion runs inside this call, before the caller has the returned handle.
  if (completion) completion();
  return callViewController;
}

void HeadlessCallUi::showAlert(const std::string& title, QorAlertSource, std::function<void()>) {
  platform::systemLog("Call alert (no call UI installed): " + title);
}

}  // namespace quorvane::platform
