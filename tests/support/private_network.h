// A private network for tests that carry call media: a network namespace of the test process
// with `lo` up and a veth pair 10.254.0.1/24 – 10.254.0.2/24 whose ends take packets with a local
// source (ICE agents pin host sockets to their interface, so traffic between the two addresses
// crosses the pair), so everything the test starts (the local back end, coturn, the media
// double, a second library process) lives there and vanishes with the process. ICE ignores
// loopback, so media goes over the veth addresses.
//
//   int main(int argc, char** argv) {
//     const bool privateNetwork = qortest::enterPrivateNetwork();   // first, before any thread
//     ...
//   }
//   TEST(Media, Something) {
//     if (!qortest::inPrivateNetwork()) GTEST_SKIP() << qortest::kPrivateNetworkSkip;
//     qortest::DevServer server({.media = true, .turnAddress = qortest::kPrivateNetworkTurnAddress});
//   }
//
// Without the privilege to make a namespace (not root) enterPrivateNetwork() changes nothing and
// returns false. A second call returns the first one's result.
#pragma once

namespace qortest {

inline constexpr const char* kPrivateNetworkSkip = "media tests need a private network namespace (run as root)";
// The two ends of the veth pair: coturn listens on the first, the media double's peers use both.
inline constexpr const char* kPrivateNetworkTurnAddress = "10.254.0.1";
inline constexpr const char* kPrivateNetworkPeerAddress = "10.254.0.2";

// Moves this process into a new network namespace and sets it up; true when it is in one.
bool enterPrivateNetwork();
// Whether enterPrivateNetwork() succeeded in this process.
bool inPrivateNetwork();

}  // namespace qortest
