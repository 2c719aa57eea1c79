/*
 * Tracks whether the network is reachable, using a replaceable path source, and reports changes
 * through handlers and a notification. An update arrives on the monitor queue, is checked against
 * the current generation under the mutex, hops to the main thread and is checked again before it
 * sets the flag. The source's callback and the queued hops hold the shared Impl weakly, so a late
 * one finds nothing once the NetStatus is gone. A path supplied by the host goes through the same
 * route, but also sets the flag directly before the call returns.
 */
#include "quorvane/net_status.h"

#include <atomic>
#include <mutex>

#include "platform/debug_print.h"
#include "platform/dispatch.h"
#include "platform/notification_center.h"
#include "platform/path_monitor.h"
#include "core/net_status_queue.h"
#include "quorvane/qor_helpers.h"

namespace quorvane {

struct NetStatus::Impl {
  // Written on the main queue by path updates; read from anywhere.
  std::atomic<bool> isConnected{false};

  mutable std::mutex mutex;  // guards every member below
  std::shared_ptr<platform::PathSource> source;
  bool isMonitoring = false;
  std::uint64_t generation = 0;  // bumped by each start and stop; stale updates are dropped
  Handler didStart, didStop, changed;
  // The source of setHostPath once it is installed.
  std::shared_ptr<platform::ManualPathSource> hostPaths;
  // Serialises setHostPath calls, so two first calls install one source.
  std::mutex hostPathMutex;

  // Copies the handler under the mutex so the caller runs it unlocked. A handler may therefore
  // call back into NetStatus, which takes the same non-recursive mutex, without deadlocking.
  Handler handler(Handler Impl::*member) const {
    std::lock_guard lock(mutex);
    return this->*member;
  }

  // First of two staleness checks: this one drops updates of an ended run before they cost a hop
  // to the main thread. Only the availability goes on, not the whole path.
  static void onPath(const std::weak_ptr<Impl>& weak, std::uint64_t gen, const platform::NetworkPath& path) {
    // On "NetworkMonitor".
    if (auto self = weak.lock()) {
      std::lock_guard lock(self->mutex);
      if (!self->isMonitoring || self->generation != gen) return;
    } else {
      return;
    }
    const bool available = path.status == platform::PathStatus::satisfied;
    executeOnMainThread([weak, gen, available] {
      auto self = weak.lock();
      if (!self) return;
      {
        // A path of a source replaced while this hop waited is stale.
        std::lock_guard lock(self->mutex);
        // Comparing the generation is enough here, because a stop bumps it as well: an update
        // queued in generation 3 is dropped once a stop makes it 4.
        if (self->generation != gen) return;
      }
      self->isConnected = available;
      // The change handler runs only when the network is available; a loss is announced by the
      // notification alone, which is posted in both cases.
      if (available) {
        if (auto h = self->handler(&Impl::changed)) h();
      }
      postAvailability(available);
    });
  }

  static void postAvailability(bool available);
};

void NetStatus::Impl::postAvailability(bool available) {
  platform::NotificationCenter::defaultCenter().post(networkNotificationObserver, {},
                                                     {{isNetworkAvailable, available}});
}

NetStatus& NetStatus::shared() {
  static NetStatus* instance = new NetStatus();  // lives for the process
  return *instance;
}

NetStatus::NetStatus(std::shared_ptr<platform::PathSource> source) : impl_(std::make_shared<Impl>()) {
  // Without a given source the routing tables are watched. The source is never null after this,
  // since setPathSource ignores null, so the other methods use it unchecked.
  impl_->source = source ? std::move(source) : std::make_shared<platform::RtnetlinkPathSource>();
}

NetStatus::~NetStatus() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->source->cancel();
    impl_->isMonitoring = false;
    ++impl_->generation;
  }
  // The handler itself is copied into the main-thread call. A weak pointer to Impl, as
  // stopMonitoring uses, could already have expired by the time the call runs.
  if (auto h = impl_->handler(&Impl::didStop)) executeOnMainThread(h);
}

void NetStatus::startMonitoring() {
  std::shared_ptr<platform::PathSource> source;
  std::uint64_t gen;
  {
    std::lock_guard lock(impl_->mutex);
    // A second start while monitoring changes nothing and does not run the start handler again.
    if (impl_->isMonitoring) return;
    impl_->isMonitoring = true;
    gen = ++impl_->generation;
    source = impl_->source;
    // Impl owns the source and the source is given this callback, so a strong pointer here could
    // form a cycle that keeps both alive.
    std::weak_ptr<Impl> weak = impl_;
    // Started with the mutex held, so a stop on another thread cancels the source either before
    // this run begins or after it has started, not in between.
    source->start(platform::DispatchQueue::serial(kNetworkMonitorQueue),
                  [weak, gen](const platform::NetworkPath& path) { Impl::onPath(weak, gen, path); });
  }
  std::weak_ptr<Impl> weak = impl_;
  executeOnMainThread([weak] {
    qorPrint("#network startMonitoring");
    if (auto self = weak.lock())
      if (auto h = self->handler(&Impl::didStart)) h();
  });
}

// Also cancels and runs the stop handler when nothing was being monitored. The connected flag
// keeps its last value.
void NetStatus::stopMonitoring() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->isMonitoring = false;
    ++impl_->generation;
    impl_->source->cancel();
  }
  std::weak_ptr<Impl> weak = impl_;
  executeOnMainThread([weak] {
    qorPrint("#network stopMonitoring");
    if (auto self = weak.lock())
      if (auto h = self->handler(&Impl::didStop)) h();
  });
}

void NetStatus::startMonitoringIfNeeded() {
  if (isConnected() || isMonitoring()) return;
  startMonitoring();
}

bool NetStatus::isConnected() const { return impl_->isConnected.load(); }

bool NetStatus::isMonitoring() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->isMonitoring;
}

bool NetStatus::isWifi() const {
  std::shared_ptr<platform::PathSource> source;
  {
    std::lock_guard lock(impl_->mutex);
    // The copied pointer keeps the source alive while it is queried outside the mutex, even if
    // another thread replaces it meanwhile.
    source = impl_->source;
  }
  return source->currentPath().usesWifi;
}

bool NetStatus::isWiredEthernet() const {
  std::shared_ptr<platform::PathSource> source;
  {
    std::lock_guard lock(impl_->mutex);
    source = impl_->source;
  }
  return source->currentPath().usesWiredEthernet;
}

bool NetStatus::isCellular() const {
  std::shared_ptr<platform::PathSource> source;
  {
    std::lock_guard lock(impl_->mutex);
    source = impl_->source;
  }
  return source->currentPath().usesCellular;
}

NetStatus::Handler NetStatus::didStartMonitoringHandler() const { return impl_->handler(&Impl::didStart); }
NetStatus::Handler NetStatus::didStopMonitoringHandler() const { return impl_->handler(&Impl::didStop); }
NetStatus::Handler NetStatus::netStatusChangeHandler() const { return impl_->handler(&Impl::changed); }

void NetStatus::setDidStartMonitoringHandler(Handler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->didStart = std::move(handler);
}
void NetStatus::setDidStopMonitoringHandler(Handler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->didStop = std::move(handler);
}
void NetStatus::setNetStatusChangeHandler(Handler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->changed = std::move(handler);
}

// Leaves the new source unstarted: a caller that wants updates calls startMonitoring afterwards,
// as setHostPath does. The stop comes before the lock because it takes the same mutex, and its
// generation bump makes late updates of the old source stale.
void NetStatus::setPathSource(std::shared_ptr<platform::PathSource> source) {
  if (!source) return;
  if (isMonitoring()) stopMonitoring();
  std::lock_guard lock(impl_->mutex);
  impl_->source->cancel();
  impl_->source = std::move(source);
}

void NetStatus::setHostPath(HostPath path) {
  platform::NetworkPath next = platform::unsatisfiedPath();
  switch (path) {
    case HostPath::none: break;
    case HostPath::wifi: next = platform::satisfiedPath(/*wifi=*/true, /*cellular=*/false); break;
    case HostPath::cellular: next = platform::satisfiedPath(/*wifi=*/false, /*cellular=*/true); break;
    // A wired path is expressed as satisfied with neither Wi-Fi nor cellular in use.
    case HostPath::wiredEthernet: next = platform::satisfiedPath(/*wifi=*/false, /*cellular=*/false); break;
  }
  // Taken before the Impl mutex and held to the end, while that mutex is only taken briefly inside
  // it; keep this order to avoid a deadlock.
  std::lock_guard serial(impl_->hostPathMutex);
  std::shared_ptr<platform::ManualPathSource> installed;
  {
    std::lock_guard lock(impl_->mutex);
    installed = impl_->hostPaths;
    // A source set since through setPathSource replaces this one.
    if (installed && impl_->source != installed) installed = nullptr;
  }
  if (installed) {
    installed->deliver(next);
  } else {
    auto source = std::make_shared<platform::ManualPathSource>(next);
    setPathSource(source);
    {
      std::lock_guard lock(impl_->mutex);
      impl_->hostPaths = source;
    }
    startMonitoring();  // delivers `next`
  }
  // The host knows its path: the flag holds it on return (the delivery above still runs the
  // change handler and the notification on the main queue), so a login right after it never
  // sees the routing tables' earlier answer.
  impl_->isConnected = next.status == platform::PathStatus::satisfied;
}

// Answers from the path at the moment of the call, not from the flag, so it needs no monitoring.
// The host's path wins while its source is still the current one; otherwise the platform evaluates
// the path afresh.
bool Connectivity::isConnectedToInternet() {
  {
    auto& impl = *NetStatus::shared().impl_;
    std::shared_ptr<platform::ManualPathSource> host;
    {
      std::lock_guard lock(impl.mutex);
      if (impl.hostPaths && impl.source == impl.hostPaths) host = impl.hostPaths;
    }
    if (host) return host->currentPath().status == platform::PathStatus::satisfied;
  }
  return platform::evaluateCurrentPath().status == platform::PathStatus::satisfied;
}

}  // namespace quorvane
