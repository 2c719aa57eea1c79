// The stream in a host that holds every descriptor below 1024: libstrophe's loop waits with
// select(), so its socket must be numbered below FD_SETSIZE. The stream keeps a low number in
// reserve for it; without one the attempt ends with a clear reason, never with the process.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <unistd.h>

#include <optional>
#include <vector>

#include "login_record.h"
#include "recording_listener.h"
#include "support/devserver.h"
#include "xmpp/libstrophe_transport.h"

namespace {
using namespace quorvane;

constexpr const char* kKeyMaterial = "test-login-key";
constexpr const char* kIV = "0123456789abcdef";

// Opens /dev/null until the next descriptor would be FD_SETSIZE or above, then closes `freeLow`
// of the low ones again; closes what is left when it goes.
class LowDescriptorsTaken {
 public:
  explicit LowDescriptorsTaken(int freeLow) {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur < FD_SETSIZE + 64 && limit.rlim_max > limit.rlim_cur) {
      limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, FD_SETSIZE + 256);
      ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    for (;;) {
      const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (fd < 0) break;
      if (fd >= FD_SETSIZE) {
        ::close(fd);
        break;
      }
      fds_.push_back(fd);
    }
    for (int i = 0; i < freeLow && !fds_.empty(); ++i) {
      ::close(fds_.back());
      fds_.pop_back();
    }
  }
  ~LowDescriptorsTaken() { release(); }
  LowDescriptorsTaken(const LowDescriptorsTaken&) = delete;
  LowDescriptorsTaken& operator=(const LowDescriptorsTaken&) = delete;

  void release() {
    for (int fd : fds_) ::close(fd);
    fds_.clear();
  }
  // True when the next descriptor the process opens is numbered FD_SETSIZE or above.
  static bool nextIsHigh() {
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::close(fd);
    return fd >= FD_SETSIZE;
  }

 private:
  std::vector<int> fds_;
};

struct HighDescriptorCase {
  const char* name;
  bool streamMadeFirst;  // the stream object exists before the host takes the low descriptors
  int freeLow;           // low descriptors left free
  bool connects;         // else the attempt ends with the reason, and works once some are free
};

class StreamWithHighDescriptors : public ::testing::TestWithParam<HighDescriptorCase> {};

// Logs in, sends a message to its own resource and receives it.
void exchangeAMessage(LibstropheTransport& transport, qortest::RecordingListener& listener,
                      const XmppTransportSettings& settings, const qortest::DevServer& server) {
  ASSERT_TRUE(qortest::waitUntil([&] { return listener.has("authenticated"); }, std::chrono::seconds(10)))
      << listener.events() << server.logTail();
  XmlElement message("message");
  message.setAttribute("to", settings.jid).setAttribute("type", "chat").setAttribute("id", "high-1");
  XmlElement body("body");
  body.setText("over a socket numbered below FD_SETSIZE");
  message.addChild(body);
  transport.send(message);
  ASSERT_TRUE(qortest::waitUntil([&] { return listener.stanzaWithId("high-1").has_value(); })) << listener.events();
  EXPECT_EQ(listener.stanzaWithId("high-1")->child("body")->text(), "over a socket numbered below FD_SETSIZE");
}

TEST_P(StreamWithHighDescriptors, ConnectsOrEndsWithTheReason) {
  const auto& c = GetParam();
  qortest::DevServer server({.keyMaterial = kKeyMaterial, .iv = kIV, .xmppOnly = true});
  server.addAccount("alice", "secret");
  server.start();
  const XmppTransportSettings settings{server.domain(), server.port(),
                                       "alice@" + server.domain() + "/Mobile-abcdef12",
                                       qortest::makeLoginRecord("secret", kKeyMaterial, kIV), server.caFile()};

  std::optional<qortest::PlainClient> client;
  if (c.streamMadeFirst) client.emplace();
  LowDescriptorsTaken taken(c.freeLow);
  if (c.freeLow == 0) {
    ASSERT_TRUE(LowDescriptorsTaken::nextIsHigh());
  }
  if (!client) client.emplace();
  LibstropheTransport& transport = client->stream;
  qortest::RecordingListener& listener = *client->listener;

  ASSERT_TRUE(transport.connect(settings));
  if (c.connects) {
    exchangeAMessage(transport, listener, settings, server);
    taken.release();
    return;
  }
  ASSERT_TRUE(qortest::waitUntil([&] { return listener.has("disconnect"); }, std::chrono::seconds(10)));
  EXPECT_TRUE(listener.has("disconnect the stream's socket would be descriptor ")) << listener.events();
  EXPECT_FALSE(listener.has("connect")) << listener.events();
  EXPECT_EQ(transport.state(), XmppStreamState::disconnected);

  // Once the host closes some, the next attempt works.
  taken.release();
  ASSERT_TRUE(transport.connect(settings));
  exchangeAMessage(transport, listener, settings, server);
}

INSTANTIATE_TEST_SUITE_P(
    Descriptors, StreamWithHighDescriptors,
    ::testing::Values(HighDescriptorCase{"StreamMadeBeforeTheLowOnesWereTaken", true, 0, true},
                      HighDescriptorCase{"AFewLowOnesFree", false, 2, true},
                      HighDescriptorCase{"NoLowOneFree", false, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
