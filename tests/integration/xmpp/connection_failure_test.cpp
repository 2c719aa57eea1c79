// The real stream (relay, libstrophe) on what a server says before the login is done: a port
// nobody listens on is a refusal (the host hears of it; a lost network is not), and the stanza
// limit a server gives among its stream features after the login is the stream's.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <string>

#include "recording_listener.h"
#include "scripted_xmpp_server.h"
#include "support/devserver.h"
#include "support/test_support.h"
#include "xmpp/libstrophe_transport.h"

namespace {
using namespace quorvane;
using qortest::ScriptPeer;

// A loopback port nothing listens on (bound, then closed).
int closedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed port asks the kernel to pick a free one at bind; getsockname then reads back its
  // choice.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

TEST(StreamFailures, APortNobodyListensOnIsARefusal) {
  qortest::PlainClient client;
  // A true result only means that the attempt has begun; the refusal arrives later through the
  // listener, hence the wait.
  ASSERT_TRUE(client.stream.connect({"127.0.0.1", closedPort(), "alice@localhost/Mobile-abcdef12", "secret", {}}));
  ASSERT_TRUE(qortest::waitUntil([&] { return client.listener->has("disconnect"); }, std::chrono::seconds(20)));
  EXPECT_TRUE(client.listener->has("refused the server refused the connection")) << client.listener->events();
  EXPECT_TRUE(client.listener->has("disconnect the server refused the connection")) << client.listener->events();
}

TEST(StreamFailures, AHostThatCannotBeFoundIsNotARefusal) {
  qortest::PlainClient client;
  // The .invalid top-level domain is reserved and never resolves, so the attempt fails at the name
  // lookup, before any server could refuse it.
  ASSERT_TRUE(client.stream.connect({"no-such-host.invalid", 5222, "alice@localhost/Mobile-abcdef12", "secret", {}}));
  ASSERT_TRUE(qortest::waitUntil([&] { return client.listener->has("disconnect"); }, std::chrono::seconds(20)));
  // Looked at only once the disconnect is in: before that, a missing refusal would prove nothing.
  EXPECT_FALSE(client.listener->has("refused")) << client.listener->events();
}

struct LimitCase {
  const char* name;
  std::string features;                // beside the binding feature after the login
  // Empty when the stream must report no limit at all, which differs from a limit of 0.
  std::optional<std::size_t> expected;
};

// The idle-seconds case puts another number first, so max-bytes has to be found by name: 10000,
// not 600. "-5" must give no limit rather than wrap round to a huge unsigned size. The last case
// has a valid number, 100, and only its namespace rules it out.
const LimitCase kLimitCases[] = {
    {"Advertised", "<limits xmlns='urn:xmpp:stream-limits:0'><max-bytes>262144</max-bytes></limits>", 262144},
    {"WithIdleSeconds",
     "<limits xmlns='urn:xmpp:stream-limits:0'><idle-seconds>600</idle-seconds><max-bytes>10000</max-bytes></limits>",
     10000},
    {"NotAdvertised", "", std::nullopt},
    {"NotANumber", "<limits xmlns='urn:xmpp:stream-limits:0'><max-bytes>lots</max-bytes></limits>", std::nullopt},
    {"Negative", "<limits xmlns='urn:xmpp:stream-limits:0'><max-bytes>-5</max-bytes></limits>", std::nullopt},
    {"AnotherNamespace", "<limits xmlns='urn:example:limits'><max-bytes>100</max-bytes></limits>", std::nullopt},
};

// GoogleTest finds this by its name and signature and prints the case's name in failures instead
// of its raw bytes.
void PrintTo(const LimitCase& c, std::ostream* out) { *out << c.name; }

class StreamLimits : public ::testing::TestWithParam<LimitCase> {};

TEST_P(StreamLimits, TheServersStanzaLimitIsTheStreams) {
  const LimitCase& c = GetParam();
  qortest::TempDir dir;
  // The certificate is made for "localhost", so the client below connects by that name and is
  // given this CA file.
  const auto caFile = qortest::makeCertificates(dir.path(), "Quorvane Test CA", {"localhost"});
  qortest::ScriptedXmppServer server(dir.path());
  std::atomic<bool> bound{false};
  server.serveOne(
      [&](ScriptPeer& peer) {
        if (peer.logIn(0, false, c.features)) bound = true;
        // Keeps the session open until the client ends its stream, so the limit is read from a
        // live login.
        peer.readUntil("</stream:stream>");
      },
      false);
  qortest::PlainClient client;
  ASSERT_TRUE(client.stream.connect({"localhost", server.port(), "alice@localhost/Mobile-abcdef12", "secret", caFile}));
  ASSERT_TRUE(qortest::waitUntil([&] { return client.listener->has("authenticated"); }, std::chrono::seconds(20)))
      << client.listener->events();
  // Read after "authenticated" because the limit comes with the features sent after the login.
  EXPECT_EQ(client.stream.maxStanzaBytes(), c.expected);
  client.stream.disconnect();
  // The result is left unchecked: this only gives the stream time to close before client and
  // server are destroyed.
  qortest::waitUntil([&] { return client.listener->has("disconnect"); });
}

// The case name becomes the end of the test's name, so it must be unique and hold only letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Features, StreamLimits, ::testing::ValuesIn(kLimitCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
