// The example host: a small command-line program that embeds the library the way an application
// does. It configures the library, registers its user with the REST server (which hands back the
// XMPP account, stored and logged in by the library), prints every connection event it receives,
// optionally sends a text message (printing the listener's answer), sends one IQ (a server ping,
// answered only after the server handled the message) and disconnects.
//
//   quorvane_example --device-root DIR --register alice --rest-url https://127.0.0.1:8443/
//                    [--rest-ca CA.pem] --login-key KEY --iv 0123456789abcdef [--ca-file CA.pem]
//                    [--timeout-seconds 20] [--send-to bob@localhost --text "hello"]
//                    [--listen-seconds 10]
//
// After a registration the host prints the messages it receives and the status changes of the
// messages it sent, as the chat facade's message delegate reports them; --listen-seconds keeps it
// connected that long after the send before it pings the server and disconnects.
//
// An account prepared elsewhere (the integration tests drive one) is given instead of --register:
//
//   quorvane_example --device-root DIR --domain localhost --port 5222 --user alice
//                    --password secret --login-key KEY --iv 0123456789abcdef [--ca-file CA.pem]
//                    [--timeout-seconds 20] [--send-to bob@localhost --text "hello"]
//                    [--resend yes]
//   quorvane_example ... --compose-offline-to bob@localhost --text "hello"
//   quorvane_example ... --rest-url https://localhost:8443/ --rest-token T [--rest-ca CA.pem]
//                    [--address-book book.json] [--profile-name "Alice A" [--profile-image me.jpg]]
//
// --address-book: after the login, the entries of the JSON file are handed to the library as the
// device address book (authorized) and one device contact sync runs; its states and outcome are
// printed. The file: [{"name": "Bob", "numbers": [{"digits": "2025550142", "countryCode": "us"}]}]
// ("name" may be left out). --profile-name: publishes the own profile with this name (and the
// image, uploaded first) and prints the own profile as the library then holds it.
//
// --resend yes: after the login, every stored message still waiting for the server's
// acknowledgement is sent again under its first id (what the facade's replay after login does).
// --compose-offline-to: stores the message without connecting (the send answers success, the
// message waits for a resend), prints its id and then waits until it is killed.
//
// Exit status 0 when the login succeeded and the stream closed again, 1 otherwise.
#include <nlohmann/json.hpp>
#include <quorvane/address_book_snapshot.h>
#include <quorvane/contact_manager.h>
#include <quorvane/contact_sync_manager.h>
#include <quorvane/notification_center.h>
#include <quorvane/quorvane.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// For a prepared account and for the ping, the host reaches the XMPP layer directly.
#include "core/xmpp_identity.h"
#include "database/message_manager.h"
#include "database/qor_database_controller.h"
#include "xmpp/qor_xmpp_controller.h"

namespace {
using namespace quorvane;

// Prints each event as it arrives (on the main queue, which this host pumps): from the chat facade
// after a registration, from the stream itself for a prepared account.
class ConnectionEvents final : public XMPPConnectionDelegate, public XMPPLogoutDelegate, public ConnectionEventDelegate {
 public:
  void onConnected() override { xmppDidAuthorized(); }
  void onDisconnected() override { xmppDidDisconnected(); }
  void onConnectionFailed(const QorError& error) override {
    rejected = true;
    print("not authorized: " + error.description());
  }
  void onReconnecting() override { xmmpDidReconnecting(); }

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

// Prints the chat facade's message events (on the main queue).
class MessageEvents final : public MessageEventsDelegate {
 public:
  void onMessageReceived(const ChatMessage& message, const std::string& chatJid) override {
    print("received " + message.messageId + " from " + chatJid + ": " + message.messageTextContent);
  }
  void onMessageStatusUpdated(const std::string& messageId, const std::string&, MessageStatus status) override {
    print("status " + messageId + " " + description(status));
  }
  void onMediaStatusUpdated(const ChatMessage&) override {}
  void onMediaStatusFailed(const std::string&, const std::string&, std::int64_t) override {}
  void onMediaProgressChanged(const ChatMessage&, float) override {}
  void onMessagesClearedOrDeleted(const std::vector<std::string>& ids) override {
    print("deleted " + std::to_string(ids.size()) + " message(s)");
  }
  void onMessagesDeletedforEveryone(const std::vector<std::string>& ids) override {
    print("recalled " + std::to_string(ids.size()) + " message(s)");
  }
  void showOrUpdateOrCancelNotification() override {}
  void onMessagesCleared(const std::string& toJid, const std::string&) override { print("cleared " + toJid); }
  void setOrUpdateFavourite(const std::string&, bool, bool) override {}
  void onMessageTranslated(const ChatMessage&, const std::string&) override {}
  void clearAllConversationForSyncedDevice() override {}

 private:
  static void print(const std::string& event) { std::cout << "host: " << event << std::endl; }
};

// Registers the user with the REST server: the library stores the XMPP account of the answer and
// logs in with it. False when the server refused or did not answer in time.
bool registerUser(const std::string& id, std::chrono::seconds timeout) {
  // The registration is refused while the network monitor has not seen a usable path yet.
  pumpUntil([] { return NetStatus::shared().isConnected(); }, timeout);
  bool done = false, ok = false;
  ChatManager::registerApiService(id, "example-device-token", "", false, false, std::nullopt, std::nullopt,
                                  PushServerType::firebase,
                                  [&](bool success, std::optional<QorError> error, ResultDict answer) {
                                    const auto fresh = answer.get<bool>("newLogin");
                                    std::cout << "host: registered: "
                                              << (success ? std::string(fresh && *fresh ? "new login" : "same user")
                                                          : error ? error->description() : "failed")
                                              << std::endl;
                                    done = true;
                                    ok = success;
                                  });
  return pumpUntil([&] { return done; }, timeout) && ok;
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

// The address book of a JSON file (see the top of this file); no value when it does not read.
std::optional<std::vector<AddressBookEntry>> readAddressBook(const std::string& file) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  const auto doc = nlohmann::json::parse(in, nullptr, false);
  if (!doc.is_array()) return std::nullopt;
  std::vector<AddressBookEntry> entries;
  for (const auto& e : doc) {
    if (!e.is_object()) return std::nullopt;
    AddressBookEntry entry;
    if (e.contains("name") && e["name"].is_string()) entry.fullName = e["name"].get<std::string>();
    for (const auto& n : e.value("numbers", nlohmann::json::array()))
      if (n.is_object())
        entry.phoneNumbers.push_back({n.value("digits", std::string()), n.value("countryCode", std::string())});
    entries.push_back(std::move(entry));
  }
  return entries;
}

// Runs one device contact sync over the file's entries, printing its states and its outcome.
bool syncAddressBook(const std::string& file, std::chrono::seconds timeout) {
  auto entries = readAddressBook(file);
  if (!entries) {
    std::cerr << "host: address book " << file << " does not read" << std::endl;
    return false;
  }
  QorHost::setAddressBook(std::make_shared<AddressBookSnapshot>(AddressBookAuthorization::authorized, *entries));
  QorDefaults::setEnableContactSync(true);
  QorDefaults::setIsLoggedIn(true);
  const auto token = QorNotificationCenter::addObserver(QorConstants::contactSyncState, [](const QorNotification& n) {
    for (const auto& [key, value] : n.userInfo)
      if (const auto* text = std::any_cast<std::string>(&value))
        std::cout << "host: " << key << " " << *text << std::endl;
  });
  bool done = false, ok = false;
  ContactSyncManager::shared().syncContacts([&](bool success, std::optional<QorError> error, ResultDict result) {
    const auto* live = result.data<std::vector<ContactInfo>>();
    std::cout << "host: contact sync: "
              << (success ? std::to_string(live ? live->size() : 0) + " registered"
                          : error ? error->description() : "failed")
              << std::endl;
    done = true;
    ok = success;
  });
  pumpUntil([&] { return done; }, timeout);
  QorNotificationCenter::removeObserver(token);
  return ok;
}

// Publishes the own profile with a new name (and image) and prints what the library holds then.
bool updateProfile(const std::string& name, const std::string& image, std::chrono::seconds timeout) {
  QorProfile profile = ContactManager::getMyProfile();
  profile.name = name;
  if (!image.empty()) profile.image = image;
  bool done = false, ok = false;
  ContactManager::shared().updateMyProfile(profile, [&](bool success, std::optional<QorError> error, ResultDict) {
    std::cout << "host: profile update: " << (success ? "ok" : error ? error->description() : "failed") << std::endl;
    done = true;
    ok = success;
  });
  pumpUntil([&] { return done; }, timeout);
  const QorProfile mine = ContactManager::getMyProfile();
  std::cout << "host: my profile: name \"" << mine.name << "\" image \"" << mine.image << "\" status \""
            << mine.status << "\"" << std::endl;
  return ok;
}

int usage() {
  std::cerr << "usage: quorvane_example --device-root DIR (--register ID --rest-url URL [--rest-ca PEM] | "
               "--domain D --port N --user U --password P) "
               "--login-key K --iv IV16 [--ca-file PEM] [--timeout-seconds S] [--send-to JID --text T] "
               "[--listen-seconds S] [--resend yes] [--compose-offline-to JID --text T] [--rest-url URL --rest-token T [--rest-ca PEM]] "
               "[--address-book FILE] [--profile-name NAME [--profile-image FILE]]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> options{{"--timeout-seconds", "20"}};
  for (int i = 1; i + 1 < argc; i += 2) options[argv[i]] = argv[i + 1];
  const bool registering = options.count("--register") > 0;
  for (const char* required : {"--device-root", "--login-key", "--iv"})
    if (!options.count(required)) return usage();
  if (registering && !options.count("--rest-url")) return usage();
  if (!registering)
    for (const char* required : {"--domain", "--port", "--user", "--password"})
      if (!options.count(required)) return usage();
  const auto timeout = std::chrono::seconds(std::atoi(options["--timeout-seconds"].c_str()));

  // 1. Where the library keeps its files, and who runs its main queue: this thread.
  QorHost::setDeviceRoot(options["--device-root"]);
  QorHost::setMainLoopMode(QorMainLoopMode::hostPumped);

  // 2. The library's configuration.
  try {
    ChatSDK::Builder()
        .setDomainBaseUrl(registering ? options["--rest-url"] : "https://" + options["--domain"] + "/")
        .setEncryptionIVs(options["--iv"], options["--iv"])
        .setLoginKeyMaterial(options["--login-key"])
        .buildAndInitialize();
  } catch (const QorError& e) {
    std::cerr << "host: configuration refused: " << e.description() << std::endl;
    return 1;
  }
  if (options.count("--rest-url")) {
    QorDefaults::setBaseURL(options["--rest-url"]);
    if (options.count("--rest-token")) QorDefaults::setAuthtoken(options["--rest-token"]);
    if (options.count("--rest-ca")) QorDefaults::setWebCAFile(options["--rest-ca"]);
  }
  if (options.count("--ca-file")) QorDefaults::setXmppCAFile(options["--ca-file"]);

  auto events = std::make_shared<ConnectionEvents>();
  auto messageEvents = std::make_shared<MessageEvents>();
  XMPPConnectionManager& stream = QorXmppController::shared().chatConnectionManager();
  if (registering) {
    // 3. The registration: the server creates or finds the user and answers with its XMPP account;
    // the library stores it and logs in.
    ChatManager::shared().setConnectionDelegate(events);
    ChatManager::shared().setMessageEventsDelegate(messageEvents);
    if (!registerUser(options["--register"], timeout)) return 1;
    std::cout << "host: logging in as " << getMyXmppJid().full() << std::endl;
  } else {
    // 3. A prepared XMPP account, stored by hand.
    const std::string jid = options["--user"] + "@" + options["--domain"];
    QorDefaults::setXmppDomain(options["--domain"]);
    QorDefaults::setXmppPort(std::atoll(options["--port"].c_str()));
    QorDefaults::setMyXmppUsername(options["--user"]);
    QorDefaults::setMyXmppPassword(options["--password"]);
    QorDefaults::setMyJid(jid);
    generateXmppResource();
    if (options.count("--compose-offline-to")) {
      if (!sendText(options["--compose-offline-to"], options["--text"])) return 1;
      std::cout << "host: waiting" << std::endl;
      for (;;) QorHost::runFor(std::chrono::milliseconds(200));
    }
    std::cout << "host: logging in as " << getMyXmppJid().full() << std::endl;
    stream.setConnectionDelegate(events);
    stream.setLogoutDelegate(events);
    stream.connect();
  }

  // 4. Wait for the outcome of the login.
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
  if (ok && options.count("--listen-seconds"))
    pumpUntil([] { return false; }, std::chrono::seconds(std::atoi(options["--listen-seconds"].c_str())));

  // 6. The REST side: a device contact sync and a profile update, when asked for.
  if (ok && options.count("--address-book")) ok = syncAddressBook(options["--address-book"], timeout);
  if (ok && options.count("--profile-name"))
    ok = updateProfile(options["--profile-name"], options["--profile-image"], timeout);

  // 7. One IQ round trip: a ping to the server.
  if (ok) {
    auto answered = std::make_shared<bool>(false);
    XmlElement ping("iq");
    ping.setAttribute("type", "get").setAttribute("to", QorDefaults::xmppDomain()).setAttribute("id", "host-ping-1");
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

  // 8. Disconnect: through the facade after a registration; for a prepared account as the facade
  // does it (stop the reconnect timer, then close the stream).
  if (registering) {
    ChatManager::disconnect();
  } else {
    stream.invalidateReconnectionTimer();
    stream.disconnect();
  }
  if (!pumpUntil([&] { return events->disconnected || !stream.isConnected(); }, timeout)) ok = false;
  QorHost::runFor(std::chrono::milliseconds(100));
  std::cout << "host: done (" << (ok ? "success" : "failure") << ")" << std::endl;
  return ok ? 0 : 1;
}
