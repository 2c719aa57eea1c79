/*
 * Turns the kernel's link and route tables into a NetworkPath and hands it to a handler through a
 * queue. One evaluation dumps the links, then the IPv4 and IPv6 routes, and joins them by
 * interface index. The netlink source does this on its own thread, at start and after change
 * messages, which serve only as a wake-up: their content is thrown away. It queries over a second
 * socket, so change messages do not mix with dump answers. The manual source has no thread and
 * queues what it is given.
 */
#include "platform/path_monitor.h"

#include <net/if.h>
#include <linux/if_arp.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

namespace quorvane::platform {

namespace {

struct LinkInfo {
  std::string name;
  unsigned flags = 0;
  unsigned short type = 0;
};

// A netlink socket, closed when the object goes.
class NetlinkSocket {
 public:
  explicit NetlinkSocket(unsigned groups) {
    fd_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd_ < 0) return;
    sockaddr_nl addr{};
    addr.nl_family = AF_NETLINK;
    addr.nl_groups = groups;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
    // A dump that never ends must not hang its caller.
    timeval tv{2, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~NetlinkSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  NetlinkSocket(const NetlinkSocket&) = delete;
  NetlinkSocket& operator=(const NetlinkSocket&) = delete;
  int fd() const { return fd_; }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Sends a dump request and calls `onMessage` for every answer until NLMSG_DONE. False on any
// failure (the answers seen so far may be partial).
template <class OnMessage>
bool dump(int fd, std::uint16_t type, unsigned char family, std::uint32_t seq, OnMessage onMessage) {
  struct {
    nlmsghdr hdr;
    rtgenmsg gen;
  } req{};
  req.hdr.nlmsg_len = NLMSG_LENGTH(sizeof(rtgenmsg));
  req.hdr.nlmsg_type = type;
  req.hdr.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  req.hdr.nlmsg_seq = seq;
  req.gen.rtgen_family = family;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd, &req, req.hdr.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
    return false;

  alignas(nlmsghdr) char buf[32768];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // A receive timeout also ends here, so a silent kernel gives a failed dump and not a hang.
      return false;
    }
    if (n == 0) return false;
    // The walk of NLMSG_OK/NLMSG_NEXT with an unsigned length (the macros compare an int length
    // with the header's unsigned one).
    std::size_t left = static_cast<std::size_t>(n);
    auto* h = reinterpret_cast<nlmsghdr*>(buf);
    while (left >= sizeof(nlmsghdr) && h->nlmsg_len >= sizeof(nlmsghdr) && h->nlmsg_len <= left) {
      // Skips answers to an earlier request on the same socket, such as the rest of a dump that
      // was given up halfway.
      if (h->nlmsg_seq == seq) {
        if (h->nlmsg_type == NLMSG_DONE) return true;
        if (h->nlmsg_type == NLMSG_ERROR) return false;
        onMessage(h);
      }
      // The last message may lack its padding: with 21 bytes left, a 21-byte message aligns to 24,
      // and without the clamp the unsigned `left` would wrap around.
      std::size_t step = std::min<std::size_t>(NLMSG_ALIGN(h->nlmsg_len), left);
      left -= step;
      h = reinterpret_cast<nlmsghdr*>(buf + (static_cast<std::size_t>(n) - left));
    }
  }
}

// The result of dump() is dropped: on failure the map holds the links read so far, perhaps none.
std::map<int, LinkInfo> readLinks(int fd, std::uint32_t seq) {
  std::map<int, LinkInfo> links;
  dump(fd, RTM_GETLINK, AF_UNSPEC, seq, [&](nlmsghdr* h) {
    if (h->nlmsg_type != RTM_NEWLINK || h->nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg))) return;
    auto* ifi = static_cast<ifinfomsg*>(NLMSG_DATA(h));
    LinkInfo info;
    info.flags = ifi->ifi_flags;
    info.type = ifi->ifi_type;
    int alen = static_cast<int>(h->nlmsg_len - NLMSG_LENGTH(sizeof(ifinfomsg)));
    for (auto* a = IFLA_RTA(ifi); RTA_OK(a, alen); a = RTA_NEXT(a, alen)) {
      if (a->rta_type == IFLA_IFNAME) {
        const char* p = static_cast<const char*>(RTA_DATA(a));
        // Bounded by the payload, so a name without a terminator is not read past its attribute.
        info.name.assign(p, strnlen(p, RTA_PAYLOAD(a)));
      }
    }
    links[ifi->ifi_index] = std::move(info);
  });
  return links;
}

// Interface indexes that carry a unicast default route of the main table.
std::vector<int> readDefaultRouteInterfaces(int fd, std::uint32_t seq) {
  // Uses two sequence numbers, `seq` and `seq + 1`, one for each address family; the caller must
  // skip both.
  std::vector<int> out;
  for (unsigned char family : {AF_INET, AF_INET6}) {
    dump(fd, RTM_GETROUTE, family, seq++, [&](nlmsghdr* h) {
      if (h->nlmsg_type != RTM_NEWROUTE || h->nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg))) return;
      auto* rt = static_cast<rtmsg*>(NLMSG_DATA(h));
      // A zero-length destination prefix matches every address, which makes it a default route;
      // the type test drops unreachable and blackhole routes.
      if (rt->rtm_dst_len != 0 || rt->rtm_type != RTN_UNICAST) return;
      // This header field has only eight bits. A table number such as 1000 comes in RTA_TABLE,
      // which therefore overrides it below.
      std::uint32_t table = rt->rtm_table;
      // Held back until all attributes are read, because the table that decides whether they count
      // may come after them.
      std::vector<int> oifs;
      int alen = static_cast<int>(RTM_PAYLOAD(h));
      for (auto* a = RTM_RTA(rt); RTA_OK(a, alen); a = RTA_NEXT(a, alen)) {
        if (a->rta_type == RTA_TABLE && RTA_PAYLOAD(a) >= sizeof(std::uint32_t)) {
          std::memcpy(&table, RTA_DATA(a), sizeof table);
        } else if (a->rta_type == RTA_OIF && RTA_PAYLOAD(a) >= sizeof(int)) {
          int oif;
          std::memcpy(&oif, RTA_DATA(a), sizeof oif);
          oifs.push_back(oif);
        } else if (a->rta_type == RTA_MULTIPATH) {
          auto* nh = static_cast<rtnexthop*>(RTA_DATA(a));
          int left = static_cast<int>(RTA_PAYLOAD(a));
          // A hop shorter than its own header is refused: a length of zero would never advance the
          // loop.
          while (left >= static_cast<int>(sizeof(rtnexthop)) && nh->rtnh_len >= sizeof(rtnexthop) &&
                 nh->rtnh_len <= left) {
            oifs.push_back(nh->rtnh_ifindex);
            left -= RTNH_ALIGN(nh->rtnh_len);
            nh = RTNH_NEXT(nh);
          }
        }
      }
      if (table != RT_TABLE_MAIN) return;
      out.insert(out.end(), oifs.begin(), oifs.end());
    });
  }
  return out;
}

bool sysfsExists(const std::string& name, const char* entry) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::path("/sys/class/net") / name / entry, ec);
}

// Asks the driver's uevent first, then falls back to name prefixes (rmnet0 matches "rmnet") and,
// where defined, the raw-IP link type. A missing uevent file just yields no lines.
bool isCellularLink(const LinkInfo& link) {
  std::ifstream uevent(std::filesystem::path("/sys/class/net") / link.name / "uevent");
  std::string line;
  while (std::getline(uevent, line))
    if (line == "DEVTYPE=wwan") return true;
  for (const char* prefix : {"wwan", "rmnet", "ccmni"})
    if (link.name.rfind(prefix, 0) == 0) return true;
#ifdef ARPHRD_RAWIP
  if (link.type == ARPHRD_RAWIP) return true;
#endif
  return false;
}

// Advances the caller's `seq` by three, one per dump: from 1, links use 1, routes 2 and 3, and the
// next evaluation starts at 4. A failed dump shows up as missing interfaces, not as an error.
NetworkPath evaluateWith(int fd, std::uint32_t& seq) {
  NetworkPath path;
  if (fd < 0) return path;
  auto links = readLinks(fd, seq++);
  auto oifs = readDefaultRouteInterfaces(fd, seq);
  seq += 2;
  for (int index : oifs) {
    auto it = links.find(index);
    if (it == links.end()) continue;
    const LinkInfo& link = it->second;
    if ((link.flags & IFF_LOOPBACK) || !(link.flags & IFF_UP) || !(link.flags & IFF_RUNNING)) continue;
    // An interface with both an IPv4 and an IPv6 default route turns up twice in `oifs` but is
    // listed once.
    bool known = false;
    for (const auto& n : path.interfaces) known |= (n == link.name);
    if (known) continue;
    path.interfaces.push_back(link.name);
    path.status = PathStatus::satisfied;
    // Wi-Fi and cellular are tested before the link type because such links can report
    // ARPHRD_ETHER too. An interface that fits none, such as a tunnel, still satisfies the path
    // but sets no flag.
    if (sysfsExists(link.name, "wireless") || sysfsExists(link.name, "phy80211")) path.usesWifi = true;
    else if (isCellularLink(link)) path.usesCellular = true;
    else if (link.type == ARPHRD_ETHER) path.usesWiredEthernet = true;
  }
  return path;
}

}  // namespace

// With both flags set, both uses are reported but only "wlan0" is listed; with neither, the path
// is wired over "eth0".
NetworkPath satisfiedPath(bool wifi, bool cellular) {
  NetworkPath p;
  p.status = PathStatus::satisfied;
  p.usesWifi = wifi;
  p.usesCellular = cellular;
  p.usesWiredEthernet = !wifi && !cellular;
  p.interfaces = {wifi ? "wlan0" : cellular ? "wwan0" : "eth0"};
  return p;
}

NetworkPath unsatisfiedPath() { return NetworkPath{}; }

NetworkPath evaluateCurrentPath() {
  NetlinkSocket sock(0);
  std::uint32_t seq = 1;
  return evaluateWith(sock.fd(), seq);
}

// ---- RtnetlinkPathSource ----

struct RtnetlinkPathSource::Impl {
  // Subscribed from construction on, so a change during the first evaluation waits in the socket
  // and is seen by the first poll.
  NetlinkSocket events{RTMGRP_LINK | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE};
  NetlinkSocket queries{0};
  int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);

  std::mutex mutex;  // guards the members below
  std::thread thread;
  bool running = false;
  NetworkPath current;

  std::atomic<bool> stop{false};
  std::uint32_t seq = 1;  // used only by the watcher thread

  ~Impl() {
    if (wake >= 0) ::close(wake);
  }

  void run(DispatchQueue* queue, UpdateHandler handler) {
    // Local to one run, so a restarted source delivers its first path even when it equals the last
    // one before cancel().
    std::optional<NetworkPath> delivered;
    auto evaluateAndDeliver = [&] {
      NetworkPath path = evaluateWith(queries.fd(), seq);
      {
        std::lock_guard lock(mutex);
        current = path;
      }
      if (delivered && *delivered == path) return;
      delivered = path;
      // The block owns copies of the handler and path, since it may run after this thread has
      // ended.
      queue->async([handler, path] { handler(path); });
    };
    evaluateAndDeliver();
    // Without an event socket the source delivers once and its thread ends; it still counts as
    // running until cancel().
    if (!events.ok()) return;
    alignas(nlmsghdr) char buf[32768];
    while (!stop.load()) {
      pollfd fds[2] = {{events.fd(), POLLIN, 0}, {wake, POLLIN, 0}};
      // Without the wake descriptor nothing can interrupt the poll, so it returns every 200 ms to
      // look at `stop`.
      int r = ::poll(fds, wake >= 0 ? 2 : 1, wake >= 0 ? -1 : 200);
      if (stop.load()) break;
      if (r < 0 && errno != EINTR) break;
      if (r <= 0 || !(fds[0].revents & (POLLIN | POLLERR))) continue;
      // Drain every queued event, then look at the path once.
      for (;;) {
        ssize_t n = ::recv(events.fd(), buf, sizeof buf, MSG_DONTWAIT);
        // ENOBUFS means the kernel dropped events. That loses nothing here, because the evaluation
        // below reads the full state.
        if (n > 0 || (n < 0 && (errno == ENOBUFS || errno == EINTR))) continue;
        break;
      }
      evaluateAndDeliver();
    }
  }
};

RtnetlinkPathSource::RtnetlinkPathSource() : impl_(std::make_unique<Impl>()) {}

// The thread uses a raw pointer to Impl, so it must be joined before `impl_` is freed.
RtnetlinkPathSource::~RtnetlinkPathSource() { cancel(); }

void RtnetlinkPathSource::start(DispatchQueue& queue, UpdateHandler handler) {
  std::lock_guard lock(impl_->mutex);
  if (impl_->running) return;
  impl_->running = true;
  // Cleared before the thread exists; a value left by an earlier cancel() would end the new loop
  // at once.
  impl_->stop = false;
  impl_->thread = std::thread([impl = impl_.get(), q = &queue, h = std::move(handler)] { impl->run(q, h); });
}

void RtnetlinkPathSource::cancel() {
  // Moved out under the lock but joined after it: run() takes the same mutex to store `current`,
  // so joining while holding it could deadlock.
  std::thread t;
  {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->running) return;
    impl_->running = false;
    impl_->stop = true;
    t = std::move(impl_->thread);
  }
  if (impl_->wake >= 0) {
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(impl_->wake, &one, sizeof one);
  }
  if (t.joinable()) t.join();
  // Empties the counter; otherwise the descriptor would stay readable and the next run's poll
  // would return without waiting.
  if (impl_->wake >= 0) {
    std::uint64_t v;
    [[maybe_unused]] auto n = ::read(impl_->wake, &v, sizeof v);
  }
}

NetworkPath RtnetlinkPathSource::currentPath() {
  std::lock_guard lock(impl_->mutex);
  return impl_->current;
}

// ---- ManualPathSource ----

ManualPathSource::ManualPathSource(NetworkPath initial) : current_(std::move(initial)) {}

void ManualPathSource::start(DispatchQueue& queue, UpdateHandler handler) {
  std::lock_guard lock(mutex_);
  if (queue_) return;
  queue_ = &queue;
  handler_ = std::move(handler);
  // Queued under the lock, so no deliver() from another thread can get ahead of the initial path.
  // The queue is not owned and must outlive its use here.
  queue.async([h = handler_, p = current_] { h(p); });
}

void ManualPathSource::cancel() {
  std::lock_guard lock(mutex_);
  queue_ = nullptr;
  handler_ = nullptr;
}

NetworkPath ManualPathSource::currentPath() {
  std::lock_guard lock(mutex_);
  return current_;
}

// When not started, the path is only stored, and the next start() delivers it.
void ManualPathSource::deliver(const NetworkPath& path) {
  std::lock_guard lock(mutex_);
  current_ = path;
  if (queue_) queue_->async([h = handler_, p = path] { h(p); });
}

bool ManualPathSource::isStarted() {
  std::lock_guard lock(mutex_);
  return queue_ != nullptr;
}

}  // namespace quorvane::platform
