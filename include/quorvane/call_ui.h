// QorCallUi: what the library asks of the host's windows during a call: whether a window can
// present, what is on screen, presenting the host's call screen, showing an alert with one "Ok"
// button, opening the application's settings and the idle-timer switch. The host installs its
// own with QorHost::setCallUi (quorvane/host.h); without one the library runs headless: nothing
// stays on screen, a presentation completes at once, alerts are logged, settings are not opened.
//
// Every requirement is called on the main queue, with no lock of the library held; a completion
// or "Ok" handler may be called on any thread, at most once.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace quorvane {

// A view controller or other UI object of the host: opaque, stored and handed back.
using ViewControllerHandle = std::shared_ptr<void>;

// What the application's key window presents now.
//   nothing     the root view controller presents nothing
//   callScreen  the call screen the library presented last (presentCallScreen's answer)
//   other       anything else (a sheet, another screen)
enum class QorPresentedScreen { nothing, callScreen, other };

// Where an alert is presented from.
//   callScreen  the call screen on top
//   root        the key window's root view controller
enum class QorAlertSource { callScreen, root };

class QorCallUi {
 public:
  virtual ~QorCallUi() = default;
  // The application has a key window with a root view controller.
  virtual bool canPresent() = 0;
  virtual QorPresentedScreen presentedScreen() = 0;
  // Presents the call view controller full screen (the host may wrap it, for example in a
  // navigation controller without a bar), from `from` when given, else from the root view
  // controller; calls `completion` once it is presented. Answers the handle of what it presented
  // (the library stores it as CallManager's callNavigationController), or nullptr when nothing was.
  virtual ViewControllerHandle presentCallScreen(ViewControllerHandle callViewController, ViewControllerHandle from,
                                                 std::function<void()> completion) = 0;
  // An alert with this title, an empty message and one "Ok" button; `onOk` (may be empty) runs
  // when the user taps it, after the alert is dismissed.
  virtual void showAlert(const std::string& title, QorAlertSource source, std::function<void()> onOk) = 0;
  // Opens the application's page of the system settings.
  virtual void openApplicationSettings() = 0;
  // Keeps the screen on (true) or lets it sleep again (false).
  virtual void setIdleTimerDisabled(bool disabled) = 0;
};

}  // namespace quorvane
