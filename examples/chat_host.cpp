// The example host: a small command-line program that embeds the library the way an application
// does. It configures the library, stores the XMPP account, connects, prints every connection
// event it receives, optionally sends a text message (printing the listener's answer), sends one
// IQ (a server ping, answered only after the server handled the message) and disconnects.
//
//   quorvane_example --device-root DIR --domain localhost --port 5222 --user alice
//                    --password secret --login-key KEY --iv 0123456789abcdef [--ca-file CA.pem]
//                    [--timeout-seconds 20] [--send-to bob@localhost --text "hello"]
//                    [--resend yes]
//   quorvane_example ... --compose-offline-to bob@localhost --text "hello"
//
// --resend yes: after the login, every stored message still waiting for the server's
// acknowledgement is sent again under its first id (what the facade's replay after login does).
// --compose-offline-to: stores the message without connecting (the send answers success, the
// message waits for a resend), prints its id and then waits until it is killed.
//
// Exit status 0 when the login succeeded and the stream closed again, 1 otherwise.
#include <quorvane/quorvane.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Until the chat facade exists, the host reaches the XMPP layer directly.
#include "core/xmpp_identity.h"
#include "database/message_manager.h"
#include "database/qor_database_controller.h"
#include "xmpp/qor_xmpp_controller.h"

namespace {
using namespace quorvane;

// Prints each event as it arrives (on the main queue, which this host pumps).
class ConnectionEvents final : public XMPPConnectionDelegate, public XMPPLogoutDelegate {
 public:
  void xmppDidConnected() override { print("connected (TLS verified)"); }
  void xmppDidAuthorized() override {
    authorized = true;
    print("authorized");
  }
  void xmppDidNotAuthorized() override {
    rejected = true;
    print("not authorized");
  }
  void xmppDidDisconnected() override {
    disconnected = true;
    print("disconnected");
  }
  void xmmpDidReconnecting() override { print("reconnecting"); }
  void didReceiveLogout(bool isDeleteAccount) override {
    print(std::string("logout (delete account: ") + (isDeleteAccount ? "yes" : "no") + ")");
  }

  bool authorized = false;
  bool rejected = false;
  bool disconnected = false;

 private:
  static void print(const std::string& event) { std::cout << "host: xmpp " << event << std::endl; }
};

// Pumps the library's main queue until `done` holds or the time is up.
template <class Condition>
bool pumpUntil(Condition done, std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    QorHost::runFor(std::chrono::milliseconds(50));
  }
  return true;
}

// Sends a text and prints the listener's answer (given before sendTextMessage returns).
bool sendText(const std::string& to, const std::string& text) {
  bool ok = false;
  QorMessenger::sendTextMessage(
      to, text, std::nullopt, std::nullopt,
      [&ok](bool success, std::optional<QorError> error, std::optional<ChatMessage> message) {
        if (success && message)
          std::cout << "host: send answered: sent " << message->messageId << std::endl;
        else
          std::cout << "host: send answered: " << (error ? error->description() : "failed") << std::endl;
        ok = success;
      });
  return ok;
}

int usage() {
  std::cerr << "usage: quorvane_example --device-root DIR --domain D --port N --user U --password P "
               "--login-key K --iv IV16 [--ca-file PEM] [--timeout-seconds S] [--send-to JID --text T] "
               "[--resend yes] [--compose-offline-to JID --text T]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> options{{"--timeout-seconds", "20"}};
  for (int i = 1; i + 1 < argc; i += 2) options[argv[i]] = argv[i + 1];
  for (const char* required : {"--device-root", "--domain", "--port", "--user", "--password", "--login-key", "--iv"})
    if (!options.count(required)) return usage();
  const auto timeout = std::chrono::seconds(std::atoi(options["--timeout-seconds"].c_str()));

  // 1. Where the library keeps its files, and who runs its main queue: this thread.
  QorHost::setDeviceRoot(options["--device-root"]);
  QorHost::setMainLoopMode(QorMainLoopMode::hostPumped);

  // 2. The library's configuration.
  try {
    ChatSDK::Builder()
        .setDomainBaseUrl("https://" + options["--domain"] + "/")
        .setEncryptionIVs(options["--iv"], options["--iv"])
        .setLoginKeyMaterial(options["--login-key"])
        .buildAndInitialize();
  } catch (const QorError& e) {
    std::cerr << "host: configuration refused: " << e.description() << std::endl;
    return 1;
  }

  // 3. The XMPP account (normally stored by the login).
  const std::string jid = options["--user"] + "@" + options["--domain"];
  QorDefaults::setXmppDomain(options["--domain"]);
  QorDefaults::setXmppPort(std::atoll(options["--port"].c_str()));
  QorDefaults::setMyXmppUsername(options["--user"]);
  QorDefaults::setMyXmppPassword(options["--password"]);
  QorDefaults::setMyJid(jid);
  if (options.count("--ca-file")) QorDefaults::setXmppCAFile(options["--ca-file"]);
  generateXmppResource();
  if (options.count("--compose-offline-to")) {
    if (!sendText(options["--compose-offline-to"], options["--text"])) return 1;
    std::cout << "host: waiting" << std::endl;
    for (;;) QorHost::runFor(std::chrono::milliseconds(200));
  }
  std::cout << "host: logging in as " << getMyXmppJid().full() << std::endl;

  // 4. Connect and wait for the outcome.
  auto events = std::make_shared<ConnectionEvents>();
  XMPPConnectionManager& stream = QorXmppController::shared().chatConnectionManager();
  stream.setConnectionDelegate(events);
  stream.setLogoutDelegate(events);
  stream.connect();
  if (!pumpUntil([&] { return events->authorized || events->rejected; }, timeout)) {
    std::cerr << "host: no login within " << timeout.count() << " s" << std::endl;
  }
  bool ok = events->authorized;

  // 5. The resend of what waits for the server's acknowledgement, then a text, when asked for.
  if (ok && options.count("--resend")) {
    std::vector<std::optional<ChatMessage>> pending;
    for (auto& message : QorDatabaseController::shared().messageManager().getMessages(MessageStatus::sent))
      pending.emplace_back(std::move(message));
    QorMessenger::sendNotAcknowledgeMessage(pending);
    std::cout << "host: resent " << pending.size() << std::endl;
  }
  if (ok && options.count("--send-to")) ok = sendText(options["--send-to"], options["--text"]);

  // 6. One IQ round trip: a ping to the server.
  if (ok) {
    auto answered = std::make_shared<bool>(false);
    XmlElement ping("iq");
    ping.setAttribute("type", "get").setAttribute("to", options["--domain"]).setAttribute("id", "host-ping-1");
    ping.addChild(XmlElement("ping", "urn:xmpp:ping"));
    // Completions run on the library's queues; like every facade, hop to the main queue.
    stream.sendIQ(ping, [answered](bool success, std::optional<QorError> error, ResultDict) {
      executeOnMainThread([answered, success, error] {
        std::cout << "host: ping answered: " << (success ? "ok" : error ? error->description() : "failed")
                  << std::endl;
        *answered = true;
      });
    });
    ok = pumpUntil([&] { return *answered; }, timeout);
  }

  // 7. Disconnect as the chat facade does: stop the reconnect timer, then close the stream.
  stream.invalidateReconnectionTimer();
  stream.disconnect();
  if (!pumpUntil([&] { return events->disconnected || !stream.isConnected(); }, timeout)) ok = false;
  QorHost::runFor(std::chrono::milliseconds(100));
  std::cout << "host: done (" << (ok ? "success" : "failure") << ")" << std::endl;
  return ok ? 0 : 1;
}
