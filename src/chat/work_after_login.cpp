#include "chat/work_after_login.h"

#include "core/not_built.h"

namespace quorvane {

void workAfterLogin() { seams::notBuiltYet("ChatManager.workAfterLogin"); }

}  // namespace quorvane
