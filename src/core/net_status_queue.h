// The name of the queue NetStatus delivers path updates on; NetStatus owns it. Tests that wait for
// reachability drain it by this name.
#pragma once

namespace quorvane {

inline constexpr char kNetworkMonitorQueue[] = "NetworkMonitor";

}  // namespace quorvane
