// Network path monitoring: the stand-in for a mobile platform's path monitor.
//
// A PathSource delivers the device's network path on a queue: once promptly after start(), then
// whenever the path changes. RtnetlinkPathSource watches the kernel's routing tables and links
// over an rtnetlink socket; ManualPathSource is driven by hand (tests, hosts with their own
// connectivity knowledge).
//
// The path is satisfied when there is a default route (IPv4 or IPv6, main table, unicast) whose
// outgoing interface is up and running and is not a loopback. Its interface types are those of
// the interfaces carrying such routes.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch.h"

namespace quorvane::platform {

enum class PathStatus { satisfied, unsatisfied, requiresConnection };

struct NetworkPath {
  PathStatus status = PathStatus::unsatisfied;
  bool usesWifi = false;
  bool usesCellular = false;
  bool usesWiredEthernet = false;
  // Names of the interfaces that carry a usable default route.
  std::vector<std::string> interfaces;

  friend bool operator==(const NetworkPath&, const NetworkPath&) = default;
};

class PathSource {
 public:
  using UpdateHandler = std::function<void(const NetworkPath&)>;
  virtual ~PathSource() = default;

  // Starts delivering paths to `handler` on `queue`: the current path at once, then every
  // change. Starting a running source replaces nothing and is ignored. A source may be started
  // again after cancel().
  virtual void start(DispatchQueue& queue, UpdateHandler handler) = 0;
  // Stops delivering; blocks already queued may still run. Safe when not started.
  virtual void cancel() = 0;
  // The last path the source computed (unsatisfied before the first one).
  virtual NetworkPath currentPath() = 0;
};

// Watches rtnetlink. The netlink sockets are opened in the constructor, so they belong to the
// network namespace of the constructing thread for the life of the object.
class RtnetlinkPathSource : public PathSource {
 public:
  RtnetlinkPathSource();
  ~RtnetlinkPathSource() override;
  RtnetlinkPathSource(const RtnetlinkPathSource&) = delete;
  RtnetlinkPathSource& operator=(const RtnetlinkPathSource&) = delete;

  void start(DispatchQueue& queue, UpdateHandler handler) override;
  void cancel() override;
  NetworkPath currentPath() override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Delivers exactly the paths it is given.
class ManualPathSource : public PathSource {
 public:
  // `initial` is delivered by start().
  explicit ManualPathSource(NetworkPath initial = {});
  void start(DispatchQueue& queue, UpdateHandler handler) override;
  void cancel() override;
  NetworkPath currentPath() override;
  // Queues the path for delivery when started (every call delivers, even an unchanged path).
  void deliver(const NetworkPath& path);
  bool isStarted();

 private:
  std::mutex mutex_;  // guards every member below
  NetworkPath current_;
  DispatchQueue* queue_ = nullptr;
  UpdateHandler handler_;
};

// Evaluates the current path once over a fresh rtnetlink socket (unsatisfied when none can be
// opened).
NetworkPath evaluateCurrentPath();

// A satisfied path over one interface, and an unsatisfied one (tests, manual sources).
NetworkPath satisfiedPath(bool wifi = true, bool cellular = false);
NetworkPath unsatisfiedPath();

}  // namespace quorvane::platform
