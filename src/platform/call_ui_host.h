// The host's call UI (QorHost::setCallUi), for the library's callers: the installed QorCallUi, or
// the headless one (HeadlessCallUi) while none is. Guarded: install and read from any thread.
#pragma once

#include <memory>

#include "quorvane/call_ui.h"

namespace quorvane::platform {

class CallUiHost {
 public:
  // nullptr goes back to the headless one.
  static void install(std::shared_ptr<QorCallUi> ui);
  // Never null.
  static std::shared_ptr<QorCallUi> current();
};

}  // namespace quorvane::platform
