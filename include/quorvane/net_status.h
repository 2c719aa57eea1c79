// Network reachability.
//
// NetStatus watches the device's network path and keeps the library-wide flag isConnected().
// Every path the monitor delivers (not only a change) is posted on the main queue as the
// notification "networkNotificationObserver" with the Bool "isNetworkAvailable" in its user info.
// isConnected() is false until the first path arrives.
//
// Connectivity answers whether the device has a usable route to the internet right now.
#pragma once

#include <functional>
#include <memory>

namespace quorvane {

namespace platform {
class PathSource;
}

class NetStatus {
 public:
  static constexpr const char* networkNotificationObserver = "networkNotificationObserver";
  static constexpr const char* isNetworkAvailable = "isNetworkAvailable";

  using Handler = std::function<void()>;

  // The shared instance, watching the kernel's routing tables; created on first use.
  static NetStatus& shared();

  // An instance over the given path source (nullptr: the kernel's). The library uses shared();
  // separate instances are for tests.
  explicit NetStatus(std::shared_ptr<platform::PathSource> source = nullptr);
  ~NetStatus();
  NetStatus(const NetStatus&) = delete;
  NetStatus& operator=(const NetStatus&) = delete;

  // Starts the monitor unless it is running; the start handler runs afterwards on the main queue.
  void startMonitoring();
  // Stops the monitor (also when not running); the stop handler runs afterwards on the main
  // queue. isConnected() keeps its last value.
  void stopMonitoring();
  // Starts the monitor when it is neither running nor reporting a connection (start-up path).
  void startMonitoringIfNeeded();

  bool isConnected() const;
  bool isMonitoring() const;
  // Whether the monitor's current path uses a Wi-Fi, respectively a cellular, interface.
  bool isWifi() const;
  bool isCellular() const;
  // Whether the monitor's current path uses a wired Ethernet interface.
  bool isWiredEthernet() const;

  // Handlers, called on the main queue. The change handler runs for every satisfied path.
  Handler didStartMonitoringHandler() const;
  void setDidStartMonitoringHandler(Handler handler);
  Handler didStopMonitoringHandler() const;
  void setDidStopMonitoringHandler(Handler handler);
  Handler netStatusChangeHandler() const;
  void setNetStatusChangeHandler(Handler handler);

  // Replaces the path source of this instance (stops monitoring first). For tests and for hosts
  // that know the path better than the routing tables do.
  void setPathSource(std::shared_ptr<platform::PathSource> source);

  // The path as the host knows it, for a host that knows better than the kernel's routing tables
  // (a device without a default route whose servers are on loopback or behind a tunnel, a host
  // that simulates its network). The first call replaces this instance's path source with one
  // that delivers only these calls' paths and (re)starts monitoring on it; every later call
  // delivers its path, also an unchanged one. `none` is an unusable path; the others are usable
  // paths over one interface of that kind. isConnected() tells the new path on return; the change
  // handler and the availability notification follow on the main queue. The routing tables are
  // not watched again by this instance unless setPathSource is called.
  enum class HostPath { none, wifi, cellular, wiredEthernet };
  void setHostPath(HostPath path);

 private:
  friend class Connectivity;
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

class Connectivity {
 public:
  Connectivity() = delete;
  // True when a default route over a usable link (Wi-Fi, Ethernet, cellular) exists now; once the
  // host reports its path (NetStatus::setHostPath on the shared instance), whether that path is
  // usable.
  static bool isConnectedToInternet();
};

}  // namespace quorvane
