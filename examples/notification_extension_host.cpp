// The example notification extension: the host's second process, through the public headers only.
// It starts the library on the app's device root as a notification extension does, reads one push
// as JSON from standard input (or the file of --push), hands it to the matching entry and prints
// what the handler got:
//
//   quorvane_notification_extension_host --device-root DIR --rest-url URL [--rest-ca PEM]
//       (--keys FILE | --login-key K --iv IV16 [--profile-iv IV16]) [--app-name NAME]
//       [--time-limit-ms N] [--push FILE]  < push.json
//
// The entry: "type" "call" or "media_call" → call pushes; a push with "user_jid" → the admin-block
// entry; anything else → chat pushes. The output is one line per member of the content, each
// starting with "host: ", then "host: done"; each local notification the library shows meanwhile
// (the earlier messages of a chat push) is printed as "host: announced <identifier>". Exit status
// 0 once the handler ran.
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "quorvane/chat_manager.h"
#include "quorvane/chat_sdk.h"
#include "quorvane/error.h"
#include "quorvane/host.h"
#include "quorvane/notification_extension.h"
#include "quorvane/qor_defaults.h"

using namespace quorvane;

namespace {

// The text under `key` of a flat JSON document (enough for the keys file and a push's "type").
std::optional<std::string> jsonText(const std::string& doc, const std::string& key) {
  const auto at = doc.find("\"" + key + "\"");
  if (at == std::string::npos) return std::nullopt;
  const auto colon = doc.find(':', at);
  const auto open = doc.find_first_not_of(" \t\r\n", colon + 1);
  if (open == std::string::npos || doc[open] != '"') return std::nullopt;
  const auto close = doc.find('"', open + 1);
  if (close == std::string::npos) return std::nullopt;
  return doc.substr(open + 1, close - open - 1);
}

int usage() {
  std::cerr << "usage: quorvane_notification_extension_host --device-root DIR --rest-url URL [--rest-ca PEM] "
               "(--keys FILE | --login-key K --iv IV16 [--profile-iv IV16]) [--app-name NAME] "
               "[--time-limit-ms N] [--push FILE] < push.json\n";
  return 2;
}

void print(const std::string& line) { std::cout << "host: " << line << std::endl; }

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> options;
  if (argc % 2 != 1) return usage();
  for (int i = 1; i + 1 < argc; i += 2) options[argv[i]] = argv[i + 1];
  for (const char* required : {"--device-root", "--rest-url"})
    if (!options.count(required)) return usage();
  if (options.count("--keys")) {
    std::ifstream in(options["--keys"]);
    const std::string doc{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const auto key = jsonText(doc, "loginKeyMaterial");
    const auto iv = jsonText(doc, "messageIV");
    if (!key || !iv) return usage();
    options["--login-key"] = *key;
    options["--iv"] = *iv;
    if (const auto profileIv = jsonText(doc, "profileIV")) options["--profile-iv"] = *profileIv;
  }
  if (!options.count("--login-key") || !options.count("--iv")) return usage();
  if (!options.count("--profile-iv")) options["--profile-iv"] = options["--iv"];
  const auto timeLimit = std::chrono::milliseconds(
      options.count("--time-limit-ms") ? std::stol(options["--time-limit-ms"]) : kNotificationTimeLimit.count());

  // 1. The app's device root; the library runs its main queue on a thread of its own.
  QorHost::setDeviceRoot(options["--device-root"]);
  // 2. The configuration, without an application-group id: the one the app stored is taken.
  try {
    ChatSDK::Builder()
        .setDomainBaseUrl(options["--rest-url"])
        .setEncryptionIVs(options["--iv"], options["--profile-iv"])
        .setLoginKeyMaterial(options["--login-key"])
        .buildAndInitialize();
  } catch (const QorError& e) {
    std::cerr << "host: configuration refused: " << e.description() << std::endl;
    return 1;
  }
  if (options.count("--rest-ca")) QorDefaults::setWebCAFile(options["--rest-ca"]);
  // 3. Never a stream in this process.
  ChatManager::sharedWithNoConnection();
  QorHost::setLocalNotificationPresenter(
      [](const QorLocalNotification& shown) { print("announced " + shown.identifier); });

  // 4. The push, and the content the system would show without the extension.
  std::ifstream file;
  if (options.count("--push")) file.open(options["--push"]);
  std::istream& in = options.count("--push") ? static_cast<std::istream&>(file) : std::cin;
  const std::string push{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  QorLocalNotification content;
  content.body = jsonText(push, "alert").value_or("");
  content.sound = "default";
  content.userInfoJson = push;

  std::mutex mutex;
  std::condition_variable changed;
  std::optional<std::optional<QorLocalNotification>> got;
  auto handler = [&](std::optional<QorLocalNotification> prepared) {
    std::lock_guard lock(mutex);
    got = std::move(prepared);
    changed.notify_all();
  };
  const std::string type = jsonText(push, "type").value_or("");
  if (type == "call" || type == "media_call") {
    NotificationExtensionSupport::shared().didReceiveNotificationRequest(
        content, options.count("--app-name") ? options["--app-name"] : "Example", handler, timeLimit);
  } else if (push.find("\"user_jid\"") != std::string::npos) {
    NotificationMessageSupport::shared().handleAdminBlockNotification(content, handler);
  } else {
    NotificationMessageSupport::shared().didReceiveNotificationRequest(content, handler, timeLimit);
  }

  std::unique_lock lock(mutex);
  changed.wait(lock, [&] { return got.has_value(); });
  if (!*got) {
    print("no content");
  } else {
    const QorLocalNotification& c = **got;
    print("title " + c.title);
    print("body " + c.body);
    print("thread " + c.threadIdentifier);
    print("sound " + c.sound.value_or("none"));
    print("badge " + std::to_string(c.badge));
    print("userInfo " + c.userInfoJson);
  }
  print("done");
  return 0;
}
