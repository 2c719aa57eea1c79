// The tests' private network itself (support/private_network.h): its two addresses reach each
// other from sockets pinned to their own interface, as ICE agents pin their host sockets
// (IP_UNICAST_IF). Without that, a peer on the second address cannot reach coturn on the first
// and every call connection with such a candidate waits for its checks to time out.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "support/private_network.h"

namespace {

constexpr int kWaitMs = 5000;  // a bound on the wait for one datagram, not a speed goal

// The index of the interface that holds the IPv4 address; 0 when none does.
unsigned interfaceOf(const std::string& address) {
  ifaddrs* all = nullptr;
  if (getifaddrs(&all) != 0) return 0;
  unsigned index = 0;
  for (ifaddrs* i = all; i && !index; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, text, sizeof text);
    if (address == text) index = if_nametoindex(i->ifa_name);
  }
  freeifaddrs(all);
  return index;
}

class Udp {
 public:
  explicit Udp(const std::string& address) : fd_(socket(AF_INET, SOCK_DGRAM, 0)) {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    inet_pton(AF_INET, address.c_str(), &at.sin_addr);
    bound_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
    socklen_t length = sizeof at;
    bound_ = bound_ && getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &length) == 0;
    address_ = at;
  }
  ~Udp() {
    if (fd_ >= 0) close(fd_);
  }
  Udp(const Udp&) = delete;
  Udp& operator=(const Udp&) = delete;

  bool bound() const { return bound_; }
  const sockaddr_in& address() const { return address_; }
  bool pinTo(unsigned interface) {
    const uint32_t value = htonl(interface);
    return setsockopt(fd_, IPPROTO_IP, IP_UNICAST_IF, &value, sizeof value) == 0;
  }
  bool sendTo(const Udp& other, const std::string& payload) {
    return sendto(fd_, payload.data(), payload.size(), 0, reinterpret_cast<const sockaddr*>(&other.address_),
                  sizeof other.address_) == static_cast<ssize_t>(payload.size());
  }
  // The next datagram and its sender, or nothing within the wait.
  bool receive(std::string& payload, sockaddr_in& from) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, kWaitMs) != 1) return false;
    char buffer[64];
    socklen_t length = sizeof from;
    const ssize_t n = recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
    if (n < 0) return false;
    payload.assign(buffer, static_cast<std::size_t>(n));
    return true;
  }

 private:
  int fd_;
  bool bound_ = false;
  sockaddr_in address_{};
};

TEST(PrivateNetwork, EachAddressReachesBothFromASocketPinnedToItsInterface) {
  if (!qortest::inPrivateNetwork()) GTEST_SKIP() << qortest::kPrivateNetworkSkip;
  const std::string turn = qortest::kPrivateNetworkTurnAddress, peer = qortest::kPrivateNetworkPeerAddress;
  const struct {
    std::string source, target;
  } cases[] = {{peer, turn}, {turn, peer}, {turn, turn}, {peer, peer}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source + " -> " + c.target);
    Udp sender(c.source), receiver(c.target);
    ASSERT_TRUE(sender.bound() && receiver.bound()) << std::strerror(errno);
    const unsigned interface = interfaceOf(c.source);
    ASSERT_NE(interface, 0u);
    ASSERT_TRUE(sender.pinTo(interface)) << std::strerror(errno);
    const std::string payload = c.source + ">" + c.target;
    ASSERT_TRUE(sender.sendTo(receiver, payload)) << std::strerror(errno);
    std::string got;
    sockaddr_in from{};
    ASSERT_TRUE(receiver.receive(got, from)) << "nothing arrived";
    EXPECT_EQ(got, payload);
    EXPECT_EQ(from.sin_addr.s_addr, sender.address().sin_addr.s_addr);
    EXPECT_EQ(from.sin_port, sender.address().sin_port);
  }
}

}  // namespace
