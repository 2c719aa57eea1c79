// The libstrophe stream against a real prosody: TLS verification, login, stanzas both ways.
#include <gtest/gtest.h>

#include <deque>
#include <mutex>

#include "login_record.h"
#include "recording_listener.h"
#include "support/devserver.h"
#include "xmpp/libstrophe_transport.h"

namespace {
using namespace quorvane;
using qortest::RecordingListener;

// Given both to the DevServer and to makeLoginRecord: the two ends have to agree on the pair for
// an enciphered login to succeed.
constexpr const char* kKeyMaterial = "test-login-key";
constexpr const char* kIV = "0123456789abcdef";

// The password goes in as the caller gives it, so a test against a server with key material has to
// encipher it first. The CA file is the server's own; a test that wants a refusal replaces it
// afterwards. User "alice" on domain "localhost" logs in as "alice@localhost/Mobile-abcdef12".
XmppTransportSettings settingsFor(const qortest::DevServer& server, const std::string& user,
                                  const std::string& password) {
  return {server.domain(), server.port(), user + "@" + server.domain() + "/Mobile-abcdef12", password, server.caFile()};
}

TEST(LibstropheTransport, LogsInWithTheEncipheredRecordAndExchangesAnIq) {
  qortest::DevServer server({.keyMaterial = kKeyMaterial, .iv = kIV, .xmppOnly = true});
  server.addAccount("alice", "secret");
  server.start();
  qortest::PlainClient client;  // the stream's thread ends before its listener goes
  LibstropheTransport& transport = client.stream;
  RecordingListener& listener = *client.listener;
  // True here means only that the attempt has begun. How it ends comes later through the listener,
  // which is why the refused logins below also expect true.
  ASSERT_TRUE(transport.connect(settingsFor(server, "alice", qortest::makeLoginRecord("secret", kKeyMaterial, kIV))));
  // Waiting for either outcome lets a failed login end the wait at once instead of after ten
  // seconds; the assertion that follows tells the two apart.
  ASSERT_TRUE(qortest::waitUntil([&] { return listener.has("authenticated") || listener.has("disconnect"); },
                                 std::chrono::seconds(10)))
      << server.logTail();
  ASSERT_TRUE(listener.has("authenticated")) << listener.events() << server.logTail();
  EXPECT_TRUE(transport.serverSupportsStartTls());
  EXPECT_EQ(transport.state(), XmppStreamState::authenticated);

  // An XMPP server answers an iq under the same id, so "ping-1" is what picks the reply out of the
  // other stanzas.
  XmlElement iq("iq");
  iq.setAttribute("type", "get").setAttribute("id", "ping-1").setAttribute("to", server.domain());
  iq.addChild(XmlElement("ping", "urn:xmpp:ping"));
  transport.send(iq);
  ASSERT_TRUE(qortest::waitUntil([&] { return listener.stanzaWithId("ping-1").has_value(); }));
  EXPECT_EQ(listener.stanzaWithId("ping-1")->attributeValue("type"), "result");

  transport.disconnect();
  // The end of the stream is reported through the listener, so the state is read only once that
  // event has come.
  ASSERT_TRUE(qortest::waitUntil([&] { return listener.has("disconnect"); }));
  EXPECT_EQ(transport.state(), XmppStreamState::disconnected);
}

TEST(LibstropheTransport, AWrongPasswordReportsTheServersFailureElement) {
  qortest::DevServer server({.keyMaterial = kKeyMaterial, .iv = kIV, .xmppOnly = true});
  server.addAccount("alice", "secret");
  server.start();
  qortest::PlainClient client;  // the stream's thread ends before its listener goes
  LibstropheTransport& transport = client.stream;
  RecordingListener& listener = *client.listener;
  // Key and IV match the server's, so the password inside the record is the only thing wrong with
  // this login.
  ASSERT_TRUE(transport.connect(settingsFor(server, "alice", qortest::makeLoginRecord("wrong", kKeyMaterial, kIV))));
  ASSERT_TRUE(qortest::waitUntil([&] { return listener.has("disconnect"); }, std::chrono::seconds(10)));
  // The expected text breaks off inside the failure element: whatever the server puts after the
  // condition's name is not compared.
  EXPECT_TRUE(listener.has("authfail <failure xmlns=\"urn:ietf:params:xml:ns:xmpp-sasl\"><not-authorized"))
      << listener.events();
  EXPECT_FALSE(listener.has("authenticated"));
}

// Each row spoils one thing only: "OtherCA" keeps the right host name under a foreign signer,
// "OtherHostName" keeps the right signer and changes the name.
struct RefusedCertificateCase {
  const char* name;
  bool otherCa;           // the client trusts another CA than the one that signed the server
  const char* certName;   // the server certificate's name
};

class LibstropheTransportRefusal : public ::testing::TestWithParam<RefusedCertificateCase> {};

TEST_P(LibstropheTransportRefusal, RefusesTheServer) {
  const auto& c = GetParam();
  // Without key material the plain "secret" is a valid login, so the certificate alone can be the
  // cause of the refusal.
  qortest::DevServer server({.keyMaterial = "", .xmppOnly = true, .certificateName = std::string(c.certName)});
  server.addAccount("alice", "secret");
  server.start();
  auto settings = settingsFor(server, "alice", "secret");
  qortest::TempDir other;
  // The directory is declared before the client, so the CA file in it outlives the stream that
  // uses it.
  if (c.otherCa) settings.caFile = qortest::makeCertificates(other.path(), "Other CA", {"localhost"});
  qortest::PlainClient client;  // the stream's thread ends before its listener goes
  LibstropheTransport& transport = client.stream;
  RecordingListener& listener = *client.listener;
  ASSERT_TRUE(transport.connect(settings));
  ASSERT_TRUE(qortest::waitUntil([&] { return listener.has("disconnect"); }, std::chrono::seconds(10)));
  // The wait above has just found "disconnect", yet "connect" must not be found: has() therefore
  // cannot be searching for the text anywhere within an event.
  EXPECT_FALSE(listener.has("connect")) << listener.events();
  EXPECT_TRUE(listener.has("disconnect TLS certificate refused")) << listener.events();
  // Told as a refusal (the host hears it), not as a lost network.
  EXPECT_TRUE(listener.has("refused TLS certificate refused: ")) << listener.events();
}

INSTANTIATE_TEST_SUITE_P(Certificates, LibstropheTransportRefusal,
                         ::testing::Values(RefusedCertificateCase{"OtherCA", true, "localhost"},
                                           RefusedCertificateCase{"OtherHostName", false, "elsewhere.test"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LibstropheTransport, FallbackStoredPasswordWithInternalAccounts) {
  qortest::DevServer server({.keyMaterial = "", .xmppOnly = true});  // no key material: password compared as stored
  server.addAccount("bob", "plain-secret");
  server.start();
  qortest::PlainClient client;  // the stream's thread ends before its listener goes
  LibstropheTransport& transport = client.stream;
  RecordingListener& listener = *client.listener;
  // The bare password is sent, with no login record made from it, because this server compares it
  // with the stored one directly.
  ASSERT_TRUE(transport.connect(settingsFor(server, "bob", "plain-secret")));
  ASSERT_TRUE(qortest::waitUntil([&] { return listener.has("authenticated") || listener.has("disconnect"); },
                                 std::chrono::seconds(10)));
  EXPECT_TRUE(listener.has("authenticated")) << listener.events() << server.logTail();
}

}  // namespace
