#include "support/private_network.h"

#include <sched.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace qortest {
namespace {

enum class State { NotTried, Entered, Refused };
State state = State::NotTried;

bool ip(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"ip"};
  argv.insert(argv.end(), args.begin(), args.end());
  const auto [status, output] = run(argv);
  if (status != 0) std::fprintf(stderr, "private network: ip %s failed: %s\n", args.front().c_str(), output.c_str());
  return status == 0;
}

// Lets the device take packets whose source is an address of this namespace. Both veth ends live
// here, so a packet between the two addresses that leaves by the other end comes back in with a
// local source, which the kernel drops by default. ICE agents pin each host socket to its
// interface (IP_UNICAST_IF), and so every such packet took that path and was lost: a peer's
// candidates on the second address could not reach coturn on the first, and each connection
// waited for those checks (and its relay allocation from that address) to time out.
bool acceptLocal(const std::string& device) {
  // The calling thread's namespace: the one it has just entered.
  std::ofstream out("/proc/sys/net/ipv4/conf/" + device + "/accept_local");
  out << "1";
  out.flush();
  if (!out) std::fprintf(stderr, "private network: accept_local on %s failed\n", device.c_str());
  return static_cast<bool>(out);
}

}  // namespace

bool enterPrivateNetwork() {
  if (state != State::NotTried) return state == State::Entered;
  if (::unshare(CLONE_NEWNET) != 0) {
    if (errno != EPERM) std::fprintf(stderr, "private network: unshare: %s\n", std::strerror(errno));
    state = State::Refused;
    return false;
  }
  const bool ok = ip({"link", "set", "lo", "up"}) && ip({"link", "add", "qv0", "type", "veth", "peer", "name", "qv1"}) &&
                  ip({"addr", "add", std::string(kPrivateNetworkTurnAddress) + "/24", "dev", "qv0"}) &&
                  ip({"addr", "add", std::string(kPrivateNetworkPeerAddress) + "/24", "dev", "qv1"}) &&
                  ip({"link", "set", "qv0", "up"}) && ip({"link", "set", "qv1", "up"}) && acceptLocal("qv0") &&
                  acceptLocal("qv1");
  // A namespace that could not be set up is still private (nothing reaches outside), but media
  // cannot flow in it: the tests skip as without the privilege.
  state = ok ? State::Entered : State::Refused;
  return ok;
}

bool inPrivateNetwork() { return state == State::Entered; }

}  // namespace qortest
