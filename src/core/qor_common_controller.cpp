/*
 * Hands out one process-wide controller and swaps or copies its delegate under a single mutex.
 */
#include "core/qor_common_controller.h"

namespace quorvane {

QorCommonController& QorCommonController::shared() {
  static QorCommonController* controller = new QorCommonController();  // lives for the process
  return *controller;
}

std::shared_ptr<QorCommonControllerDelegate> QorCommonController::delegate() const {
  std::lock_guard lock(mutex_);
  return delegate_;
}

void QorCommonController::setDelegate(std::shared_ptr<QorCommonControllerDelegate> delegate) {
  std::lock_guard lock(mutex_);
  // Dropping the last reference to the old delegate runs its destructor under mutex_, so that
  // destructor must not call back here.
  delegate_ = std::move(delegate);
}

}  // namespace quorvane
