// QorXmppController (chat states, admin-block pushes, the builders it hands to the manager), the
// profile-field decipherment and the small readers of inbound stanzas.
#include <gtest/gtest.h>

#include "platform/dispatch.h"
#include "core/login_key.h"
#include "platform/locations.h"
#include "quorvane/qor_defaults.h"
#include "core/profile_cipher.h"
#include "quorvane/qor_encryption.h"
#include "support/test_support.h"
#include "xmpp/qor_xmpp_controller.h"
#include "xmpp_fakes.h"

namespace {
using namespace quorvane;
using platform::MainLoop;
using platform::MainLoopMode;

// Runs during static initialisation, before gtest starts a test, so the mode is set before a
// fixture touches the main loop. Work posted there then waits for an explicit runUntilIdle.
const bool kHostPumped = MainLoop::setMode(MainLoopMode::HostPumped);

// Records admin-block pushes and nothing else; the other overrides do nothing or return empty
// values.
class PushDelegate : public QorXmppControllerDelegate {
 public:
  std::vector<std::pair<std::string, std::string>> calls;
  void processPushMessage(const std::optional<std::string>&,
                          std::function<void(std::string, std::string, std::string, std::string)>) override {}
  std::string processGroupPushMessage(const std::optional<std::string>&) override { return {}; }
  // The answer carries both arguments, so a test can tell from the returned text what the
  // controller read from the payload. An argument that arrives empty leaves an empty section, as
  // in "handled:u@x:".
  std::string processAdminBlockPushMessage(const std::string& userJid, const std::string& blockStatus) override {
    calls.emplace_back(userJid, blockStatus);
    return "handled:" + userJid + ":" + blockStatus;
  }
  std::tuple<std::string, std::string, std::string> processDeleteMessagePushMessage(
      const std::vector<std::string>&, const std::string&, const std::string&) override {
    return {};
  }
};

class ControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kHostPumped);
    auto t = std::make_unique<qortest::FakeTransport>();
    // The raw pointer has to be taken before the unique_ptr moves into the manager. It is usable
    // until TearDown resets the manager.
    transport = t.get();
    XmppEnvironment env;
    // The account comes from a callback with fixed values, so these tests do not depend on stored
    // settings.
    env.account = [] { return XmppAccount{"example.test", 5222, "alice@example.test", "Mobile-1", "pw", {}}; };
    manager = std::make_unique<XMPPConnectionManager>(std::move(t), env);
    controller = std::make_unique<QorXmppController>(*manager);
  }
  // Reverse order of construction: the controller was built on a reference to the manager and must
  // go first. The final pump runs main-loop work still queued, so it cannot spill into the next
  // test.
  void TearDown() override {
    controller.reset();
    manager.reset();
    MainLoop::runUntilIdle();
  }
  qortest::FakeTransport* transport = nullptr;
  std::unique_ptr<XMPPConnectionManager> manager;
  std::unique_ptr<QorXmppController> controller;
};

// Both sides must hold the same IQ builder, and the controller must refer to this very manager,
// not to a copy.
TEST_F(ControllerTest, HandsItsIqBuilderToTheManager) {
  ASSERT_TRUE(controller->iqManager());
  EXPECT_EQ(manager->iqManager(), controller->iqManager());
  EXPECT_EQ(&controller->chatConnectionManager(), manager.get());
}

TEST_F(ControllerTest, ChatStatesAreSentOnlyWhenLoggedInAndOnlyToJids) {
  controller->sendChatState("bob@example.test", "compose");
  EXPECT_TRUE(transport->sentCopy().empty());  // not logged in: dropped

  // Setting the fake's state directly replaces a login. From here on the same call that was
  // dropped above is sent.
  transport->st = XmppStreamState::authenticated;
  // "compose" is the one input here that gives <composing>. The empty string, "paused" and even
  // the element name "composing" fall back to <gone>.
  const std::pair<const char*, const char*> cases[] = {
      {"compose", "composing"}, {"gone", "gone"}, {"", "gone"}, {"composing", "gone"}, {"paused", "gone"}};
  for (const auto& [state, element] : cases) {
    controller->sendChatState("bob@example.test", state);
    EXPECT_EQ(transport->sentCopy().back(), std::string("<message type=\"chat\" to=\"bob@example.test\"><") +
                                                element + " xmlns=\"http://jabber.org/protocol/chatstates\"/></message>")
        << state;
  }
  const auto before = transport->sentCopy().size();
  for (const char* notJid : {"", "bob", "@example.test", "bob@", "bob @example.test", "a/b@example.test", "bob@/r"})
    controller->sendChatState(notJid, "compose");
  EXPECT_EQ(transport->sentCopy().size(), before);
}

TEST_F(ControllerTest, AdminBlockPushReadsTextKeysAndAnswersTheDelegatesText) {
  EXPECT_EQ(controller->handleAdminBlockPush(R"({"user_jid":"u@x","block_status":"1"})"), "");  // no delegate
  // Held in a local shared_ptr so that it outlives the calls below and its record can be read at
  // the end.
  auto delegate = std::make_shared<PushDelegate>();
  controller->setDelegate(delegate);
  // Only JSON strings count as values: 5 and true read as empty text, like missing keys. An absent
  // payload, broken JSON and a JSON array still reach the delegate, with two empty strings.
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {R"({"user_jid":"u@x","block_status":"1"})", "handled:u@x:1"},
      {R"({"user_jid":"u@x"})", "handled:u@x:"},
      {R"({"user_jid":5,"block_status":true})", "handled::"},
      {std::nullopt, "handled::"},
      {"not json", "handled::"},
      {"[1,2]", "handled::"},
  };
  for (const auto& [payload, answer] : cases) EXPECT_EQ(controller->handleAdminBlockPush(payload), answer);
  EXPECT_EQ(delegate->calls.size(), std::size(cases));
}

// Two lowercase digits per byte, the form openssl takes for -K and -iv.
std::string hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  // The unsigned type matters: with a signed char, bytes from 0x80 up would give negative indexes.
  // 0xAF becomes digits[10] and digits[15], "af".
  for (unsigned char c : bytes) out += {digits[c >> 4], digits[c & 15]};
  return out;
}

TEST(DecryptProfileString, DeciphersWhatTheCipherMadeAndKeepsAnythingElse) {
  // Sixteen characters, one AES block, which is the IV length CBC mode needs.
  const std::string iv = "0123456789abcdef";
  const std::string sealed = QorEncryption::encryptDecryptData("alice", "Alice Ünal +1/2", true, iv);
  ASSERT_NE(sealed, "Alice Ünal +1/2");
  EXPECT_EQ(decryptProfileString("alice", sealed, iv), "Alice Ünal +1/2");
  // The independent oracle: openssl with the same key text and IV.
  const auto [status, out] = qortest::run({"sh", "-c", "printf '%s' 'Bob%20B' | openssl enc -aes-256-cbc -K " +
                                                             hex(*QorEncryption::sha256("alice")) + " -iv " + hex(iv) +
                                                             " -base64 -A"});
  ASSERT_EQ(status, 0);
  // The deciphered text is percent-decoded as well: openssl sealed "Bob%20B" and the reader
  // returns "Bob B".
  EXPECT_EQ(decryptProfileString("alice", out, iv), "Bob B");

  // Plain text, text that is not base64, a value sealed under another name and the empty string
  // must come back untouched, so a caller can pass a field without knowing whether it was
  // enciphered.
  const std::string unchanged[] = {"plain name", "!!!notbase64", QorEncryption::encryptDecryptData("bob", "x", true, iv),
                                   ""};
  for (const auto& v : unchanged) EXPECT_EQ(decryptProfileString("alice", v, iv), v) << v;
  EXPECT_EQ(decryptProfileString("alice", sealed, "short-iv"), sealed);
  EXPECT_EQ(decryptProfileString("ålice", sealed, iv), sealed);  // no key from a non-ASCII name
}

// Points the device root at a temporary directory before writing settings, so the tests leave the
// real ones alone. The directory is a member and therefore outlives TearDown, which resets the
// root.
class ReadersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::Locations::setDeviceRoot(tmp.path());
    QorDefaults::setXmppDomain("chat.example");
  }
  void TearDown() override { platform::Locations::setDeviceRoot({}); }
  qortest::TempDir tmp;
};

// The comparison is case-sensitive, and a stanza without a type is not an error.
TEST_F(ReadersTest, ErrorStanzaTest) {
  EXPECT_TRUE(isErrorStanza(*XmlElement::parse("<message type='error'/>")));
  EXPECT_FALSE(isErrorStanza(*XmlElement::parse("<message type='chat'/>")));
  EXPECT_FALSE(isErrorStanza(*XmlElement::parse("<message/>")));
  EXPECT_FALSE(isErrorStanza(*XmlElement::parse("<iq type='ERROR'/>")));
}

TEST_F(ReadersTest, ArchivedChatsAndArchiveSetting) {
  const auto iq = *XmlElement::parse(
      "<iq type='result'><query xmlns='jabber:iq:user_activities'><archived_chats>\n"
      "  <item chat_type='chat'>bob</item>\n  <item chat_type='normal'>g1</item>\n"
      "  <item>carol</item><item chat_type='chat'></item>\n"
      "</archived_chats><user_settings>1</user_settings></query></iq>");
  // "normal" puts the name under the mix subdomain; "chat" or no chat_type uses the plain domain.
  // An empty item stays in the list as an empty string, while the whitespace between items adds
  // nothing.
  EXPECT_EQ(archivedChats(iq), (std::vector<std::string>{"bob@chat.example", "g1@mix.chat.example",
                                                        "carol@chat.example", ""}));
  EXPECT_TRUE(archiveSetting(iq));

  // Both "1" and "true" switch the setting on. An empty element, another namespace or a missing
  // query reads as off.
  const std::pair<const char*, bool> settings[] = {
      {"<iq><query xmlns='jabber:iq:user_activities'><user_settings>0</user_settings></query></iq>", false},
      {"<iq><query xmlns='jabber:iq:user_activities'><user_settings>true</user_settings></query></iq>", true},
      {"<iq><query xmlns='jabber:iq:user_activities'><user_settings/></query></iq>", false},
      {"<iq><query xmlns='jabber:iq:other'><user_settings>1</user_settings></query></iq>", false},
      {"<iq/>", false},
  };
  for (const auto& [xml, value] : settings) {
    EXPECT_EQ(archiveSetting(*XmlElement::parse(xml)), value) << xml;
    EXPECT_TRUE(archivedChats(*XmlElement::parse(xml)).empty()) << xml;
  }
}

}  // namespace

namespace {

TEST_F(ReadersTest, TheDefaultAccountComesFromTheSettings) {
  QorDefaults::setXmppPort(5223);
  // The stored JID is given with spaces, a newline and capitals to show that the account gets it
  // trimmed and in lower case.
  QorDefaults::setMyJid(" Alice@Chat.Example\n");
  QorDefaults::setMyXmppResource("Mobile-abcd1234");
  QorDefaults::setMyXmppPassword("secret");
  auto account = defaultXmppEnvironment().account();
  EXPECT_EQ(account.xmppDomain, "chat.example");
  EXPECT_EQ(account.xmppPort, 5223);
  EXPECT_EQ(account.myJid, "alice@chat.example");
  EXPECT_EQ(account.resource, "Mobile-abcd1234");
  EXPECT_EQ(account.password, "secret");
  EXPECT_FALSE(account.caFile);  // the system store alone

  QorDefaults::setXmppCAFile("/etc/quorvane/ca.pem");
  EXPECT_EQ(defaultXmppEnvironment().account().caFile, std::filesystem::path("/etc/quorvane/ca.pem"));
  // 70000 is above the highest TCP port, 65535. It must become -1 and not wrap round to 4464,
  // which would be a valid port.
  QorDefaults::setXmppPort(70000);
  EXPECT_EQ(defaultXmppEnvironment().account().xmppPort, -1);  // refused by the stream
}

TEST_F(ReadersTest, TheLoginPasswordIsTheEncipheredRecordWhenKeyMaterialIsSet) {
  // Fetched once, before the key material is set. The same function then gives two different
  // answers, so it has to read the key material at each call.
  const auto transform = defaultXmppEnvironment().transformPassword;
  setLoginKeyMaterial("");
  EXPECT_FALSE(transform("secret"));  // the stored password is sent as it is
  setLoginKeyMaterial("login-key");
  const auto record = transform("secret");
  // The key material is global state. It is cleared before the first assertion that could end the
  // test early and leave it set for later tests.
  setLoginKeyMaterial("");
  ASSERT_TRUE(record);
  // Deciphered independently: openssl with the key text made from the key material and the IV setting.
  const std::string command = "printf '%s' '" + *record + "' | openssl enc -d -aes-256-cbc -K " +
                              hex(*QorEncryption::sha256("login-keylogin-keylogin-key")) + " -iv " +
                              hex(QorDefaults::IV()) + " -base64 -A";
  const auto [status, json] = qortest::run({"sh", "-c", command});
  ASSERT_EQ(status, 0) << json;
  // rfind with position 0 is a starts-with test. The record goes on with the current time, so only
  // the part before that value can be compared.
  EXPECT_EQ(json.rfind("{\"password\":\"secret\",\"currentTimestamp\":", 0), 0u) << json;
}

}  // namespace
