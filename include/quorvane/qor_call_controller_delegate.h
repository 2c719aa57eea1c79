// QorCallControllerDelegate: a protocol of the calls API with no requirements; nothing in the
// library calls it. Header only.
#pragma once

namespace quorvane {

class QorCallControllerDelegate {
 public:
  virtual ~QorCallControllerDelegate() = default;
};

}  // namespace quorvane
