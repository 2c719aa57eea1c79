#include "platform/call_ui_host.h"

#include <mutex>

#include "platform/headless_call_ui.h"

namespace quorvane::platform {

namespace {
std::mutex uiMutex;
std::shared_ptr<QorCallUi> installed;  // guarded by uiMutex
}  // namespace

void CallUiHost::install(std::shared_ptr<QorCallUi> ui) {
  std::lock_guard lock(uiMutex);
  installed = std::move(ui);
}

std::shared_ptr<QorCallUi> CallUiHost::current() {
  {
    std::lock_guard lock(uiMutex);
    if (installed) return installed;
  }
  // Never destroyed: a queue's block may still ask for it while the process exits.
  static const auto& headless = *new std::shared_ptr<HeadlessCallUi>(std::make_shared<HeadlessCallUi>());
  return headless;
}

}  // namespace quorvane::platform
