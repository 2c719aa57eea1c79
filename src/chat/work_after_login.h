// The work after every login (profiles, roster, replay of offline actions, resends, receipts, the
// first pages from the server). Filled by "The work after login and the replay of offline
// actions, ..."; until then a seam that logs "ChatManager.workAfterLogin not built yet".
#pragma once

namespace quorvane {

// Runs on the main queue right after the host heard onConnected().
void workAfterLogin();

}  // namespace quorvane
