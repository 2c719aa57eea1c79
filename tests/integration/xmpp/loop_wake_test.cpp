// The stream thread is woken out of libstrophe's wait by a space the relay writes to libstrophe's
// socket, and only where the server's stream stands between two stanzas of a bound stream: a
// stanza the server sends in pieces, with the client writing between them (each write wakes the
// waiting thread), reaches the client whole and unchanged, and so do the stanzas after it; writes
// made while the server's stream starts again after SASL leave the new stream's XML declaration
// first, so the login goes on.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "recording_listener.h"
#include "scripted_xmpp_server.h"
#include "support/devserver.h"
#include "support/test_support.h"
#include "xmpp/libstrophe_transport.h"

namespace {
using namespace quorvane;
using qortest::ScriptPeer;

constexpr int kWrites = 6;

std::string ping(int i) {
  return "<iq type='get' id='p" + std::to_string(i) + "' to='localhost'><ping xmlns='urn:xmpp:ping'/></iq>";
}

// A scripted server, the client's transport and its listener; `done` is set when the script ends.
class LibstropheLoopWake : public ::testing::Test {
 protected:
  // Marks the script's end however it returns.
  struct DoneMark {
    std::atomic<bool>& done;
    ~DoneMark() { done = true; }
  };

  void connect() {
    ASSERT_TRUE(client.stream.connect(
        XmppTransportSettings{"localhost", server.port(), "alice@localhost/Mobile-abcdef12", "secret", caFile}));
  }
  void disconnect() {
    client.stream.disconnect();
    ASSERT_TRUE(qortest::waitUntil([&] { return listener().has("disconnect"); }));
    server.join();
  }
  qortest::RecordingListener& listener() { return *client.listener; }

  qortest::TempDir dir;
  const std::filesystem::path caFile = qortest::makeCertificates(dir.path(), "Quorvane Test CA", {"localhost"});
  qortest::ScriptedXmppServer server{dir.path()};
  std::atomic<bool> done{false};
  qortest::PlainClient client;  // last: its stream's thread ends first
};

std::string bodyOf(qortest::RecordingListener& listener, const std::string& id) {
  const auto stanza = listener.stanzaWithId(id);
  const XmlElement* body = stanza ? stanza->child("body") : nullptr;
  return body ? body->text() : "(no body)";
}

TEST_F(LibstropheLoopWake, WritesWhileTheServersStanzaIsHalfWayLeaveItUnchanged) {
  std::atomic<int> received{0};  // the client's writes the server has read, in order
  std::atomic<bool> loggedIn{false};
  const std::string to = "to='alice@localhost/Mobile-abcdef12'";
  server.serveOne(
      [&](ScriptPeer& peer) {
        DoneMark mark{done};
        if (!peer.logIn(0)) return;
        loggedIn = true;
        // A message in three pieces; the client writes twice while each piece waits for the next.
        const std::string pieces[] = {"<message id='split' from='bob@localhost/x' " + to + "><bo",
                                      "dy>one  two", "\n three</body></message>"};
        int read = 0;
        for (const auto& piece : pieces) {
          if (!peer.send(piece)) return;
          for (int i = 0; i < 2 && read < kWrites; ++i, ++read) {
            if (!peer.readUntil("id='p" + std::to_string(read) + "'")) return;
            received = read + 1;
          }
        }
        // Between stanzas the spaces go through; the next stanzas stay whole too.
        while (read < kWrites) {
          if (!peer.readUntil("id='p" + std::to_string(read) + "'")) return;
          received = ++read;
        }
        peer.send("<message id='after' from='bob@localhost/x' " + to + "><body> four </body></message>");
        peer.readUntil("</stream:stream>");
      },
      false);

  connect();
  // The script notes the login after its last write, which the client may have read before.
  ASSERT_TRUE(qortest::waitUntil([&] { return (listener().has("authenticated") && loggedIn.load()) || done.load(); },
                                 std::chrono::seconds(15)))
      << listener().events();
  ASSERT_TRUE(loggedIn.load()) << listener().events();
  for (int i = 0; i < kWrites; ++i) {
    client.stream.sendRaw(ping(i));
    ASSERT_TRUE(qortest::waitUntil([&] { return received.load() > i || done.load(); })) << "write " << i;
    ASSERT_GT(received.load(), i) << listener().events();
  }
  ASSERT_TRUE(qortest::waitUntil([&] { return listener().stanzaWithId("after").has_value() || done.load(); }))
      << listener().events();
  EXPECT_EQ(bodyOf(listener(), "split"), "one  two\n three");
  EXPECT_EQ(bodyOf(listener(), "after"), " four ");
  EXPECT_FALSE(listener().has("disconnect")) << listener().events();
  disconnect();
}

TEST_F(LibstropheLoopWake, WritesWhileTheStreamStartsAgainAfterSaslLeaveTheLoginWhole) {
  std::atomic<bool> restarting{false};  // <success/> sent, the new stream not yet
  std::atomic<bool> written{false};     // the client has written meanwhile
  server.serveOne(
      [&](ScriptPeer& peer) {
        DoneMark mark{done};
        if (!peer.logIn(0, true)) return;
        restarting = true;
        if (!qortest::waitUntil([&] { return written.load(); }) || !peer.bind(1)) return;
        peer.readUntil("</stream:stream>");
      },
      false);

  connect();
  ASSERT_TRUE(qortest::waitUntil([&] { return restarting.load() || done.load(); }, std::chrono::seconds(15)))
      << listener().events();
  // Writes spread over several of the loop's turns while it waits for the server's new stream.
  for (int i = 0; i < 5; ++i) {
    client.stream.sendRaw(ping(100 + i));
    std::this_thread::sleep_for(std::chrono::milliseconds(7));
  }
  written = true;
  ASSERT_TRUE(qortest::waitUntil([&] { return listener().has("authenticated") || listener().has("disconnect"); },
                                 std::chrono::seconds(15)))
      << listener().events();
  EXPECT_TRUE(listener().has("authenticated")) << listener().events();
  EXPECT_FALSE(listener().has("disconnect")) << listener().events();
  disconnect();
}

}  // namespace
