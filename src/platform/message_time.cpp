// QorUtils::getTimeInMillis (quorvane/qor_utils_jid.h): the message-time value. It lives with the
// platform's clocks because the records of src/model/ stamp their creation time with it.
#include <chrono>

#include "quorvane/qor_utils_jid.h"

namespace quorvane::QorUtils {

double getTimeInMillis() {
  using namespace std::chrono;
  auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  return static_cast<double>(ms) * 1000.0;
}

}  // namespace quorvane::QorUtils
