// QorCallController: holds a QorCallControllerDelegate (strongly; none when made). Nothing in the
// library makes one. Header only.
#pragma once

#include <memory>

#include "quorvane/qor_call_controller_delegate.h"

namespace quorvane {

class QorCallController {
 public:
  std::shared_ptr<QorCallControllerDelegate> delegate;
};

}  // namespace quorvane
