// HeadlessCallUi: the call UI of a host that installed none. A window can always present and
// nothing stays on it; the call screen's presentation completes at once (its handle is the call
// view controller itself); an alert is logged (its title) and never tapped; settings and the idle
// timer are left alone. Stateless: any thread.
#pragma once

#include "quorvane/call_ui.h"

namespace quorvane::platform {

class HeadlessCallUi : public QorCallUi {
 public:
  bool canPresent() override { return true; }
  QorPresentedScreen presentedScreen() override { return QorPresentedScreen::nothing; }
  ViewControllerHandle presentCallScreen(ViewControllerHandle callViewController, ViewControllerHandle from,
                                         std::function<void()> completion) override;
  void showAlert(const std::string& title, QorAlertSource source, std::function<void()> onOk) override;
  void openApplicationSettings() override {}
  void setIdleTimerDisabled(bool) override {}
};

}  // namespace quorvane::platform
