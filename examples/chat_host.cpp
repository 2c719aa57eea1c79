// The example host: a command-line program that embeds the library the way an application does,
// through the public headers only. It configures the library, then reads one command per line on
// standard input and prints one line per event on standard output, each starting with "host: ".
//
//   quorvane_example --device-root DIR --rest-url https://127.0.0.1:8443/ [--rest-ca CA.pem]
//                    [--ca-file CA.pem] (--keys keys.json | --login-key KEY --iv 0123456789abcdef
//                    [--profile-iv IV]) [--network wifi|cellular|wired|none] [--socket-url URL]
//
// --keys: a JSON file holding "loginKeyMaterial", "messageIV" and "profileIV" (the local
//   back end's keys.json); the keys are never printed. Profiles (names in vCards) are read and
//   published with the profile IV, which is the message IV when none is given.
// --network: the host reports the network path itself (NetStatus::setHostPath) instead of the
//   library reading the routing tables: a machine without a default route still counts as online
//   (wifi), or the host stays offline (none). Without it the routing tables decide.
// --socket-url: the call signalling server, for previewing a call by its link.
//
// Commands (words separated by one space; the text of "send" is the rest of the line):
//   register ID                       registers the user with the REST server; the library stores
//                                     the XMPP account of the answer and logs in
//   login USER PASSWORD DOMAIN PORT   an XMPP account prepared elsewhere (ChatManager::initialize)
//   contact JID                       the user's profile from the server, kept as a contact
//   send JID TEXT                     a text message
//   image JID FILE                    an image message with FILE's bytes unchanged
//   read JID                          marks the chat read
//   recall JID ID                     deletes the message for everyone
//   resend JID                        sends again what the chat holds waiting for the server
//   open JID / close                  the conversation the user has open (none at start)
//   group create NAME JID...          a group named NAME (one word) with these members (two at
//                                     least, the user not among them); the host's GroupConfig
//                                     allows creating groups
//   groups                            the group list from the server
//   group rename GROUPJID NAME        the group's new name (the rest of the line)
//   background / foreground           the application's state
//   voip JSON                         a VoIP push's payload (the rest of the line) handed to the
//                                     library as the host's push channel delivered it
//   logout                            the REST logout
//   preview LINK NAME                 follows the call of a call link under NAME (the rest of the
//                                     line) as the registered user: who is in it (--socket-url)
//   preview end                       stops following it
//   quit                              disconnects and exits 0 (so does the end of the input)
//
// Events (the driver of scripts/demo and the integration tests wait for these):
//   network ...                       the path the host reports (--network)
//   registered: new login|same user   / register failed: ERROR
//   account JID                       the user the library logs in as
//   connected / disconnected / reconnecting / connection failed: ERROR
//   send answered: sent ID            / send answered: queued ID (ERROR) / send answered: ERROR
//   received ID from JID: TEXT        (TEXT is "[image]" and the like for media)
//   status ID STATUS                  (acknowledge, delivered, seen, ...)
//   media ID upload STATE download STATE
//   downloaded ID FILE                a received file, deciphered
//   recalled ID...                    messages the peer deleted for everyone
//   deleted ID... / cleared JID
//   ANSWERED answered: success|failure [CODE] TEXT   for read, recall, logout, groups, group rename
//   contact answered: success JID NAME / ...: failure CODE TEXT
//   group create answered: success GROUPJID NAME      / ...: failure CODE TEXT (the stored group)
//   group created ID                  the service made the group (the id its answer carries)
//   groups fetched N                  the group list was stored; N lines "group GROUPJID: NAME" follow
//   group notification GROUPJID ID: TEXT   a stored group notification ("Group created", "alice
//                                     added You", "Group name changed from Team to Crew by alice")
//   group member added|removed GROUPJID MEMBER by JID / group admin GROUPJID MEMBER by JID
//   group left GROUPJID JID / group deleted GROUPJID / group profile fetched|updated GROUPJID
//   group members fetched GROUPJID
//   incoming call HANDLE [video]      a call the library shows on the (headless) call screen
//   preview answered: success         / ...: failure CODE TEXT (the subscription to a linked call)
//   preview users JID...              who is in the previewed call (on each change)
//   preview error TEXT / preview ended
//   resent N, state background|active, done, unknown command WORD
//
// Exit status 0 after quit, 2 for a bad command line, 1 when the configuration is refused.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <quorvane/contact_manager.h>
#include <quorvane/headless_call_screen.h>
#include <quorvane/quorvane.h>
#include <quorvane/voip_manager.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {
using namespace quorvane;

std::mutex outputMutex;

void print(const std::string& event) {
  std::lock_guard lock(outputMutex);
  std::cout << "host: " << event << std::endl;
}

// Several lines at once, so no other event falls between them.
void print(const std::vector<std::string>& events) {
  std::lock_guard lock(outputMutex);
  for (const auto& event : events) std::cout << "host: " << event << '\n';
  std::cout.flush();
}

// The name the library shows for a user or a group.
std::string displayName(const ProfileDetails& profile) {
  return QorUtils::getUserName(profile.jid.value_or(""), profile.name, profile.nickName, profile.contactType);
}

std::string errorText(const std::optional<QorError>& error) {
  return error ? std::to_string(error->code()) + " " + error->message() : "failed";
}

// Connection and logout events (main queue).
class ConnectionEvents final : public ConnectionEventDelegate, public LogoutDelegate {
 public:
  void onConnected() override {
    connected = true;
    print("connected");
  }
  void onDisconnected() override {
    connected = false;
    print("disconnected");
  }
  void onConnectionFailed(const QorError& error) override { print("connection failed: " + error.description()); }
  void onReconnecting() override { print("reconnecting"); }
  void didReceiveLogout() override { print("logged out by the server"); }
  bool connected = false;  // main queue only: the host pumps it on this thread
};

std::string joined(const std::vector<std::string>& ids) {
  std::string out;
  for (const auto& id : ids) out += (out.empty() ? "" : " ") + id;
  return out;
}

// The chat facade's and the messenger's message events.
class MessageEvents final : public MessageEventsDelegate {
 public:
  void onMessageReceived(const ChatMessage& message, const std::string& chatJid) override {
    const std::string content = message.messageType == MessageType::text
                                    ? message.messageTextContent
                                    : "[" + description(message.messageType) + "]";
    print("received " + message.messageId + " from " + chatJid + ": " + content);
  }
  void onMessageStatusUpdated(const std::string& messageId, const std::string&, MessageStatus status) override {
    print("status " + messageId + " " + description(status));
  }
  void onMediaStatusUpdated(const ChatMessage& message) override {
    const auto& media = message.mediaChatMessage;
    if (!media) return;
    print("media " + message.messageId + " upload " + description(media->mediaUploadStatus) + " download " +
          description(media->mediaDownloadStatus));
    if (media->mediaDownloadStatus == MediaDownloadStatus::downloaded && !message.isMessageSentByMe)
      print("downloaded " + message.messageId + " " + media->mediaLocalStoragePath);
  }
  void onMediaStatusFailed(const std::string& error, const std::string& messageId, std::int64_t code) override {
    print("media failed " + messageId + " " + std::to_string(code) + " " + error);
  }
  void onMediaProgressChanged(const ChatMessage&, float) override {}
  void onMessagesClearedOrDeleted(const std::vector<std::string>& ids) override { print("deleted " + joined(ids)); }
  void onMessagesDeletedforEveryone(const std::vector<std::string>& ids) override {
    print("recalled " + joined(ids));
  }
  void showOrUpdateOrCancelNotification() override {}
  void onMessagesCleared(const std::string& toJid, const std::string&) override { print("cleared " + toJid); }
  void setOrUpdateFavourite(const std::string&, bool, bool) override {}
  void onMessageTranslated(const ChatMessage&, const std::string&) override {}
  void clearAllConversationForSyncedDevice() override {}
};

// The group service's events (main queue). Every call is one line, the group list one line per group.
class GroupEvents final : public GroupEventsDelegate {
 public:
  void didAddNewMemeberToGroup(const std::string& group, const std::string& member, const std::string& by) override {
    print("group member added " + group + " " + member + " by " + by);
  }
  void didRemoveMemberFromGroup(const std::string& group, const std::string& member, const std::string& by) override {
    print("group member removed " + group + " " + member + " by " + by);
  }
  void didFetchGroupProfile(const std::string& group) override { print("group profile fetched " + group); }
  void didUpdateGroupProfile(const std::string& group) override { print("group profile updated " + group); }
  void didMakeMemberAsAdmin(const std::string& group, const std::string& admin, const std::string& by) override {
    print("group admin " + group + " " + admin + " by " + by);
  }
  void didRemoveMemberFromAdmin(const std::string& group, const std::string& member, const std::string& by) override {
    print("group admin removed " + group + " " + member + " by " + by);
  }
  void didDeleteGroupLocally(const std::string& group) override { print("group deleted " + group); }
  void didLeftFromGroup(const std::string& group, const std::string& user) override {
    print("group left " + group + " " + user);
  }
  void didCreateGroup(const std::string& id) override { print("group created " + id); }
  void didFetchGroups(const std::vector<std::shared_ptr<ProfileDetails>>& groups) override {
    std::vector<std::string> lines{"groups fetched " + std::to_string(groups.size())};
    for (const auto& group : groups)
      if (group) lines.push_back("group " + group->jid.value_or("") + ": " + displayName(*group));
    print(lines);
  }
  void didFetchGroupMembers(const std::string& group) override { print("group members fetched " + group); }
  void didReceiveGroupNotificationMessage(const ChatMessage& message) override {
    print("group notification " + message.chatUserJid + " " + message.messageId + ": " + message.messageTextContent);
  }
};

// Prints a completion's outcome as "NAME answered: success|failure ...".
QorCompletion answerPrinter(const std::string& name) {
  return [name](bool success, std::optional<QorError> error, ResultDict dict) {
    const std::string text = dict.message().value_or("");
    if (success)
      print(name + " answered: success" + (text.empty() ? "" : " " + text));
    else
      print(name + " answered: failure " + (error ? errorText(error) : text));
  };
}

SendMessageListener sendPrinter() {
  return [](bool success, std::optional<QorError> error, std::optional<ChatMessage> message) {
    if (success && message)
      print("send answered: sent " + message->messageId);
    else if (message)  // stored, to go out later (an offline media message)
      print("send answered: queued " + message->messageId + " (" + errorText(error) + ")");
    else
      print("send answered: " + errorText(error));
  };
}

// The settings a host chooses: enciphered media files, the automatic download of images on
// Wi-Fi and wired networks, and its group policy (users may create groups; the policy is set on
// the shared GroupConfig before the library is configured). A registration of another user resets
// settings, so they are applied again after it.
void applyHostSettings() {
  QorDefaults::setEnableFileEncryption(true);
  QorDefaults::setAutoDownloadEnable(true);
  QorDefaults::setAutoDownloadWifi({{"photo", true}});
  GroupConfig::Builder()->build();
}

// Pumps the library's main queue until `done` holds or the time is up.
template <class Condition>
bool pumpUntil(Condition done, std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    QorHost::runFor(std::chrono::milliseconds(20));
  }
  return true;
}

void registerUser(const std::string& id) {
  // The registration is refused while the network monitor has not seen a usable path yet.
  pumpUntil([] { return NetStatus::shared().isConnected(); }, std::chrono::seconds(20));
  ChatManager::registerApiService(id, "example-device-token", "", false, false, std::nullopt, std::nullopt,
                                  PushServerType::firebase,
                                  [](bool success, std::optional<QorError> error, ResultDict answer) {
                                    if (!success) {
                                      print("register failed: " + errorText(error));
                                      return;
                                    }
                                    const auto fresh = answer.get<bool>("newLogin");
                                    applyHostSettings();
                                    print(std::string("registered: ") + (fresh && *fresh ? "new login" : "same user"));
                                    print("account " + QorDefaults::myJid());
                                  });
}

void login(const std::vector<std::string>& words) {
  if (words.size() != 5) {
    print("login needs USER PASSWORD DOMAIN PORT");
    return;
  }
  QorDefaults::setIsLoggedIn(true);
  try {
    ChatManager::shared().initialize(words[1], words[2], words[3], std::atoll(words[4].c_str()));
    print("account " + QorDefaults::myJid());
  } catch (const QorError& e) {
    print("login failed: " + e.description());
  }
}

void sendImage(const std::string& to, const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // Uncompressed: the library stores the bytes as they are (and their enciphered sibling).
  const auto prepared = MediaUtils::compressImage(bytes, MediaQuality::uncompressed);
  if (!prepared) {
    print("send answered: " + file + " is not an image");
    return;
  }
  const auto info = MediaUtils::getAssetsImageInfo(prepared->localUrl);
  MediaData data;
  data.fileName = prepared->fileName;
  data.fileURL = "file://" + prepared->localUrl.string();
  data.fileSize = prepared->size;
  data.fileKey = prepared->fileKey;
  data.mediaType = MediaType::image;
  if (info && info->thumbnail) data.base64Thumbnail = MediaUtils::convertImageToBase64(*info->thumbnail);
  QorMessenger::sendImageMessage(to, data, std::nullopt, {}, sendPrinter());
}

void resend(const std::string& jid) {
  std::vector<std::optional<ChatMessage>> pending;
  for (auto& message : QorMessenger::getMessagesOf(jid))
    if (message.isMessageSentByMe && message.messageStatus == MessageStatus::sent) pending.emplace_back(std::move(message));
  QorMessenger::sendNotAcknowledgeMessage(pending);
  print("resent " + std::to_string(pending.size()));
}

ChatType chatTypeOf(const std::string& jid) {
  return jid.find("@mix.") != std::string::npos ? ChatType::groupChat : ChatType::singleChat;
}

// The line after its first `count` words and the one space that follows them.
std::string restAfter(const std::string& line, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t i = 0; i < count && at != std::string::npos; ++i) {
    at = line.find_first_not_of(' ', at);
    at = at == std::string::npos ? at : line.find(' ', at);
  }
  return at == std::string::npos ? "" : line.substr(at + 1);
}

// The user's profile from the server, kept as a contact (a friend).
void fetchContact(const std::string& jid) {
  try {
    ContactManager::shared().getUserProfile(jid, true, true, [jid](bool success, std::optional<QorError> error,
                                                                   ResultDict dict) {
      const auto* profile = dict.data<std::shared_ptr<ProfileDetails>>();
      if (success && profile && *profile)
        print("contact answered: success " + jid + " " + displayName(**profile));
      else
        print("contact answered: failure " + (error ? errorText(error) : dict.message().value_or("")));
    });
  } catch (const QorError& e) {
    print("contact answered: failure " + e.description());
  }
}

// A group named `name` with the members `jids`; the answer carries the group as stored.
void createGroup(const std::string& name, const std::vector<std::string>& jids) {
  GroupManager::shared().createGroup(name, jids, "", [](bool success, std::optional<QorError> error, ResultDict dict) {
    const auto* group = dict.data<std::shared_ptr<ProfileDetails>>();
    if (success && group && *group)
      print("group create answered: success " + (*group)->jid.value_or("") + " " + displayName(**group));
    else
      print("group create answered: failure " + (error ? errorText(error) : dict.message().value_or("")));
  });
}

void runGroupCommand(const std::vector<std::string>& words, const std::string& line) {
  const std::string sub = words.size() > 1 ? words[1] : "";
  if (sub == "create" && words.size() >= 3) {
    createGroup(words[2], std::vector<std::string>(words.begin() + 3, words.end()));
  } else if (sub == "rename" && words.size() >= 4) {
    GroupManager::shared().updateGroupName(words[2], restAfter(line, 3), answerPrinter("group rename"));
  } else {
    print("group needs create NAME JID... or rename GROUPJID NAME");
  }
}

// The call screen: the library's headless one, printing each incoming call it is asked to show.
class PrintingCallScreen : public HeadlessCallScreen {
 public:
  void reportNewIncomingCall(const std::string& uuid, const QorCallUpdate& update,
                             std::function<void(QorCallScreenError)> completion) override {
    print("incoming call " + (update.remoteHandle ? update.remoteHandle->value : std::string()) +
          (update.hasVideo ? " video" : ""));
    HeadlessCallScreen::reportNewIncomingCall(uuid, update, std::move(completion));
  }
};

// A call previewed by its link: who is in it.
class PrintingLinkPreview final : public JoinCallDelegate {
 public:
  void onSubscribeSuccess() override {}
  void onUsersUpdated(const std::vector<std::string>& users) override { print("preview users " + joined(users)); }
  void onLocalTrack(std::shared_ptr<VideoTrack>) override {}
  void onError(const std::string& reason) override { print("preview error " + reason); }
};

void previewCall(const std::vector<std::string>& words, const std::string& line) {
  if (words.size() == 2 && words[1] == "end") {
    CallManager::cleanUpJoinCallViaLink();
    print("preview ended");
    return;
  }
  if (words.size() < 3) {
    print("preview needs LINK NAME or end");
    return;
  }
  CallManager::setCurrentUserId(QorDefaults::myJid());
  CallManager::setJoinCallDelegate(std::make_shared<PrintingLinkPreview>());
  CallManager::setupJoinCallViaLink();
  CallManager::subscribeToCallEvents(words[1], restAfter(line, 2), [](bool success, std::optional<QorError> error) {
    print(success ? std::string("preview answered: success") : "preview answered: failure " + errorText(error));
  });
}

// Runs one command line; false for quit.
bool runCommand(const std::string& line) {
  std::istringstream split(line);
  std::vector<std::string> words;
  for (std::string w; split >> w;) words.push_back(w);
  if (words.empty()) return true;
  const std::string& verb = words[0];
  const auto arg = [&](std::size_t i) { return i < words.size() ? words[i] : std::string(); };
  if (verb == "quit") return false;
  if (verb == "register") {
    registerUser(arg(1));
  } else if (verb == "login") {
    login(words);
  } else if (verb == "contact") {
    fetchContact(arg(1));
  } else if (verb == "send") {
    QorMessenger::sendTextMessage(arg(1), restAfter(line, 2), std::nullopt, std::nullopt, sendPrinter());
  } else if (verb == "image") {
    sendImage(arg(1), arg(2));
  } else if (verb == "read") {
    ChatManager::markConversationAsRead({arg(1)});
    print("read marked " + arg(1));
  } else if (verb == "recall") {
    ChatManager::deleteMessagesForEveryone(arg(1), {arg(2)}, chatTypeOf(arg(1)), false, answerPrinter("recall"));
  } else if (verb == "resend") {
    resend(arg(1));
  } else if (verb == "open") {
    ChatManager::setOnGoingChatUser(arg(1));
  } else if (verb == "close") {
    ChatManager::setOnGoingChatUser("");
  } else if (verb == "background" || verb == "foreground") {
    const bool background = verb == "background";
    QorHost::setApplicationState(background ? QorApplicationState::background : QorApplicationState::active);
    print(std::string("state ") + (background ? "background" : "active"));
  } else if (verb == "group") {
    runGroupCommand(words, line);
  } else if (verb == "groups") {
    GroupManager::shared().getGroups(true, answerPrinter("groups"));
  } else if (verb == "voip") {
    VOIPManager::sharedInstance().processPayload(restAfter(line, 1));
  } else if (verb == "preview") {
    previewCall(words, line);
  } else if (verb == "logout") {
    ChatManager::logoutApi(answerPrinter("logout"));
  } else {
    print("unknown command " + verb);
  }
  return true;
}

std::optional<NetStatus::HostPath> hostPathNamed(const std::string& name) {
  if (name == "wifi") return NetStatus::HostPath::wifi;
  if (name == "cellular") return NetStatus::HostPath::cellular;
  if (name == "wired") return NetStatus::HostPath::wiredEthernet;
  if (name == "none") return NetStatus::HostPath::none;
  return std::nullopt;
}

// The run's login key material and IVs from the local back end's keys.json (no JSON
// library: the host uses the public headers and the standard library only).
std::optional<std::string> jsonText(const std::string& doc, const std::string& key) {
  const auto at = doc.find("\"" + key + "\"");
  if (at == std::string::npos) return std::nullopt;
  const auto open = doc.find('"', doc.find(':', at) + 1);
  const auto close = open == std::string::npos ? open : doc.find('"', open + 1);
  if (close == std::string::npos) return std::nullopt;
  return doc.substr(open + 1, close - open - 1);
}

int usage() {
  std::cerr << "usage: quorvane_example --device-root DIR --rest-url URL [--rest-ca PEM] [--ca-file PEM] "
               "(--keys FILE | --login-key K --iv IV16 [--profile-iv IV16]) [--network wifi|cellular|wired|none] "
               "[--socket-url URL]\n"
               "then one command per line on standard input (see examples/chat_host.cpp)\n";
  return 2;
}

int wakeupPipe[2] = {-1, -1};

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
    if (!key || !iv) {
      std::cerr << "host: " << options["--keys"] << " holds no loginKeyMaterial and messageIV" << std::endl;
      return 2;
    }
    options["--login-key"] = *key;
    options["--iv"] = *iv;
    if (const auto profileIv = jsonText(doc, "profileIV")) options["--profile-iv"] = *profileIv;
  }
  if (!options.count("--login-key") || !options.count("--iv")) return usage();
  if (!options.count("--profile-iv")) options["--profile-iv"] = options["--iv"];
  std::optional<NetStatus::HostPath> hostPath;
  if (options.count("--network") && !(hostPath = hostPathNamed(options["--network"]))) return usage();
  ::signal(SIGPIPE, SIG_IGN);  // a driver that went away ends the host through the end of its input

  // 1. Where the library keeps its files, and who runs its main queue: this thread, woken by the
  // library through a pipe whenever work is queued.
  QorHost::setDeviceRoot(options["--device-root"]);
  QorHost::setMainLoopMode(QorMainLoopMode::hostPumped);
  QorHost::setCallScreen(std::make_shared<PrintingCallScreen>());
  if (::pipe2(wakeupPipe, O_NONBLOCK | O_CLOEXEC) != 0) return 1;
  QorHost::setWakeup([] {
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(wakeupPipe[1], &byte, 1);
  });

  // 2. The library's configuration, with the host's group policy: users may create groups
  // (creation is off unless a host turns it on).
  try {
    const auto groupConfig = GroupConfig::Builder();
    groupConfig->enableGroupCreation(true);
    ChatSDK::Builder()
        .setDomainBaseUrl(options["--rest-url"])
        .setEncryptionIVs(options["--iv"], options["--profile-iv"])
        .setLoginKeyMaterial(options["--login-key"])
        .setGroupConfiguration(groupConfig)
        .buildAndInitialize();
  } catch (const QorError& e) {
    std::cerr << "host: configuration refused: " << e.description() << std::endl;
    return 1;
  }
  QorDefaults::setBaseURL(options["--rest-url"]);
  if (options.count("--rest-ca")) QorDefaults::setWebCAFile(options["--rest-ca"]);
  if (options.count("--ca-file")) QorDefaults::setXmppCAFile(options["--ca-file"]);
  if (options.count("--socket-url")) CallManager::setSignalServerUrl(options["--socket-url"]);
  applyHostSettings();

  // 3. The chat facade and the host's delegates.
  auto& chat = ChatManager::shared();
  auto connectionEvents = std::make_shared<ConnectionEvents>();
  auto messageEvents = std::make_shared<MessageEvents>();
  chat.setConnectionDelegate(connectionEvents);
  chat.setLogoutDelegate(connectionEvents);
  chat.setMessageEventsDelegate(messageEvents);
  QorMessenger::shared().setMessageEventsDelegate(messageEvents);
  auto groupEvents = std::make_shared<GroupEvents>();
  GroupManager::shared().setGroupDelegate(groupEvents);
  if (hostPath) {
    NetStatus::shared().setHostPath(*hostPath);
    print("network " + options["--network"] + " (reported by the host: no default route needed)");
  }
  print("ready");

  // 4. Commands and events until quit or the end of the input.
  ::fcntl(0, F_SETFL, ::fcntl(0, F_GETFL) | O_NONBLOCK);
  std::string pending;
  bool running = true, inputOpen = true;
  while (running && inputOpen) {
    QorHost::runPending();
    pollfd fds[2] = {{0, POLLIN, 0}, {wakeupPipe[0], POLLIN, 0}};
    if (::poll(fds, 2, 200) < 0) continue;
    if (fds[1].revents & POLLIN) {
      char drain[64];
      while (::read(wakeupPipe[0], drain, sizeof drain) > 0) {
      }
    }
    if (fds[0].revents & (POLLIN | POLLHUP)) {
      char buffer[4096];
      const auto n = ::read(0, buffer, sizeof buffer);
      if (n == 0) inputOpen = false;
      if (n > 0) pending.append(buffer, static_cast<std::size_t>(n));
      for (auto end = pending.find('\n'); running && end != std::string::npos; end = pending.find('\n')) {
        std::string line = pending.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        pending.erase(0, end + 1);
        running = runCommand(line);
      }
    }
  }

  // 5. Disconnect, let the stream close (what was handed to it goes out before the close) and the
  // library finish what it queued, and leave.
  ChatManager::disconnect();
  const auto closeBy = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (connectionEvents->connected && std::chrono::steady_clock::now() < closeBy)
    QorHost::runFor(std::chrono::milliseconds(50));
  QorHost::runFor(std::chrono::milliseconds(200));
  print("done");
  // The library's threads keep running to the end of the process: leave without running static
  // destructors under them (a thread was seen reading a destroyed static at exit).
  std::cout.flush();
  std::_Exit(0);
}
