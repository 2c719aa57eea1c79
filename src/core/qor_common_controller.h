// QorCommonController: a small shared holder with one delegate reference. The core controller
// (src/chat/qor_core_controller.h) sets itself as the delegate when it is created; a host may
// replace it.
//
// Threads: any. The delegate is held strongly and guarded by a mutex; readers get a copy.
#pragma once

#include <memory>
#include <mutex>

namespace quorvane {

// A protocol without requirements; the core controller conforms to it.
class QorCommonControllerDelegate {
 public:
  virtual ~QorCommonControllerDelegate() = default;
};

class QorCommonController {
 public:
  // Created on first use; lives for the process.
  static QorCommonController& shared();

  QorCommonController() = default;
  QorCommonController(const QorCommonController&) = delete;
  QorCommonController& operator=(const QorCommonController&) = delete;

  // Initially absent.
  std::shared_ptr<QorCommonControllerDelegate> delegate() const;
  void setDelegate(std::shared_ptr<QorCommonControllerDelegate> delegate);

 private:
  mutable std::mutex mutex_;  // guards delegate_
  std::shared_ptr<QorCommonControllerDelegate> delegate_;
};

}  // namespace quorvane
