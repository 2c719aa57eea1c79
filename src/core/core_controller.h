// The core controller graph: created once per process by the start-up builder and by the chat
// facade's application-group setter.
#pragma once

namespace quorvane {

// Creates the core controller graph the first time; later calls do nothing.
void createCoreControllerOnce();

}  // namespace quorvane
