// The example host: a command-line program that embeds the library the way an application does,
// through the public headers only. It configures the library, then reads one command per line on
// standard input and prints one line per event on standard output, each starting with "host: ".
//
//   quorvane_example --device-root DIR --rest-url https://127.0.0.1:8443/ [--rest-ca CA.pem]
//                    [--ca-file CA.pem] (--keys keys.json | --login-key KEY --iv 0123456789abcdef
//                    [--profile-iv IV]) [--network wifi|cellular|wired|none] [--socket-url URL]
//                    [--media-url URL]
//
// --keys: a JSON file holding "loginKeyMaterial", "messageIV" and "profileIV" (the local
//   back end's keys.json); the keys are never printed. Profiles (names in vCards) are read and
//   published with the profile IV, which is the message IV when none is given.
// --network: the host reports the network path itself (NetStatus::setHostPath) instead of the
//   library reading the routing tables: a machine without a default route still counts as online
//   (wifi), or the host stays offline (none). Without it the routing tables decide.
// --socket-url: the call signalling server, for previewing a call by its link and for calls.
// --media-url: the call media server (wss://).
// Calls use the call servers the registration answer names (signalling, media server, TURN with
// its credential, which the library keeps and the host never prints); --socket-url and --media-url
// take the place of the answer's URLs. The call screen is the library's headless one; capture
// uses the engine's test sources: a moving test picture for the camera and a 440 Hz tone for the
// microphone (nothing is played on the speaker). Microphone and camera count as granted.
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
//   history JID                       the chat's stored messages, oldest first
//   recents                           the stored recent chats, as the chat list shows them
//   backup                            a backup of the stored chats into the user's backup file
//   restore FILE                      restores a backup file (named as the user's backup file,
//                                     "Backup_<user>.txt") into the store of the registered user
//   background / foreground           the application's state
//   voip JSON                         a VoIP push's payload (the rest of the line) handed to the
//                                     library as the host's push channel delivered it
//   logout                            the REST logout
//   preview LINK NAME                 follows the call of a call link under NAME (the rest of the
//                                     line) as the registered user: who is in it (--socket-url)
//   preview end                       stops following it
//   call JID voice|video              places a call (registered users only: the call side is set
//                                     up after the registration)
//   call group GROUPJID JID... voice|video   a group call of the group GROUPJID to these of its
//                                     members (one at least)
//   answer / decline                  the user's answer or refusal of the incoming call, on the
//                                     call screen
//   end                               ends the current call (the host's own end button)
//   mute on|off                       the microphone off or on
//   video on|off                      the own video on or off
//   calls                             the call history on the device, newest first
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
//   history JID N                     N lines follow, one per stored message, oldest first:
//   message ID STATUS TYPE from SENDER at TIME[ recalled][ starred]: CONTENT   (SENDER "me" for
//                                     the user's own, TIME the message's time in microseconds,
//                                     CONTENT the text or notice, or "[image]" and the like)
//   recents N                         N lines follow, one per recent chat, in the list's order:
//   recent JID chat|group last ID|- STATUS|- at TIME unread N[ pinned][ archived]: CONTENT
//   backup progress P%                the share of records written (P as the library words it)
//   backup finished FILE              the backup file's path / backup failed: ERROR
//   restore progress P%               the share of records restored
//   restore finished                  / restore failed: ERROR
//   incoming call NAME [video]        a call the library shows on the (headless) call screen
//                                     (NAME: the caller's name as the host knows it, or the JID)
//   call start answered: success / ...: failure TEXT   the start of "call" (success: it rings out)
//   calls unavailable: ERROR          the registration named no call servers
//   call answered [by JID]            the call was answered (here, or by JID)
//   call connected JID                media flows with JID
//   call left JID                     JID left the call (hung up, declined or lost); in a group
//                                     call the others' call goes on
//   call ended REASON                 the call is over: "declined by JID", "hung up by JID" or
//                                     "connection lost with JID" (the last one left, within 2 s
//                                     of the end),
//                                     "engaged JID", "no answer" (nobody answered: the call rang
//                                     out), "permission denied", "ended here", "declined here" or
//                                     "disconnected" (an answered call ended with no other reason)
//   call status STATUS JID / call action ACTION JID / mute EVENT JID   the library's other call
//                                     reports, by their case names
//   media JID video N audio LEVEL     once a second per other participant while a call is up: the
//                                     video frames decoded since the last line and the loudest audio
//                                     level heard since then (dB below full scale, -127 silence)
//   missed call from JID TYPE         a missed-call notice ("audio call", "video call", ...)
//   missed calls N                    the unread missed-call count (after registration and each
//                                     missed call)
//   calls N                           the call history; N lines follow, newest first:
//   call incoming|outgoing|missed PEER audio|video STATE START DURATION   (STATE the stored
//                                     state, START the call's time in UTC, DURATION the seconds
//                                     from answer to end, 0 when never answered)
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

#include <quorvane/call_log_manager.h>
#include <quorvane/call_media_sources.h>
#include <quorvane/contact_manager.h>
#include <quorvane/headless_call_screen.h>
#include <quorvane/quorvane.h>
#include <quorvane/voip_manager.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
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

void configureCalls();  // below, with the call side

void registerUser(const std::string& id) {
  // The registration is refused while the network monitor has not seen a usable path yet.
  pumpUntil([] { return NetStatus::shared().isConnected(); }, std::chrono::seconds(20));
  // The push token names this device: one per user here, since a token the server hears again
  // from another registration is taken from the device that had it (two hosts of one run would
  // otherwise take each other's pushes).
  ChatManager::registerApiService(id, "example-device-token-" + id, "", false, false, std::nullopt, std::nullopt,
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
                                    configureCalls();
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

// ---- the stored chats, backup and restore ----

std::string timeText(double micros) {
  char text[32];
  std::snprintf(text, sizeof text, "%.0f", micros);
  return text;
}

// A text or a notice as it reads; another kind as "[image]" and the like.
std::string contentOf(MessageType type, const std::string& text) {
  return type == MessageType::text || type == MessageType::notification ? text : "[" + description(type) + "]";
}

void listHistory(const std::string& jid) {
  const auto messages = QorMessenger::getMessagesOf(jid);
  std::vector<std::string> lines{"history " + jid + " " + std::to_string(messages.size())};
  for (const auto& m : messages)
    lines.push_back("message " + m.messageId + " " + description(m.messageStatus) + " " + description(m.messageType) +
                    " from " + (m.isMessageSentByMe ? std::string("me") : m.senderUserJid) + " at " +
                    timeText(m.messageSentTime) + (m.isMessageRecalled ? " recalled" : "") +
                    (m.isMessageStarred ? " starred" : "") + ": " + contentOf(m.messageType, m.messageTextContent));
  print(lines);
}

void listRecents() {
  const auto chats = ChatManager::getRecentChatList();
  std::vector<std::string> lines{"recents " + std::to_string(chats.size())};
  for (const auto& c : chats)
    lines.push_back("recent " + c.jid + (c.isGroup ? " group" : " chat") + " last " +
                    (c.lastMessageId.empty() ? "-" : c.lastMessageId) + " " +
                    (c.lastMessageStatus ? description(*c.lastMessageStatus) : "-") + " at " +
                    timeText(c.lastMessageTime) + " unread " + std::to_string(c.unreadMessageCount) +
                    (c.isChatPinned ? " pinned" : "") + (c.isChatArchived ? " archived" : "") + ": " +
                    contentOf(c.lastMessageType.value_or(MessageType::text), c.lastMessageContent));
  print(lines);
}

// The backup's and the restore's reports (main queue, "backupBackgroundQueue" or the thread of
// the command: print is safe on any of them).
class BackupEvents final : public BackupEventDelegate, public RestoreEventDelegate {
 public:
  void backupProgressDidReceive(const std::string& completedCount, const std::string&) override {
    print("backup progress " + completedCount + "%");
  }
  void backupDidFinish(const std::string& fileUrl) override {
    constexpr std::string_view scheme = "file://";
    print("backup finished " + (fileUrl.starts_with(scheme) ? fileUrl.substr(scheme.size()) : fileUrl));
  }
  void backupDidFailed(const std::string& errorMessage) override { print("backup failed: " + errorMessage); }
  void restoreProgressDidReceive(double, const std::string& completedPercentage, const std::string&) override {
    print("restore progress " + completedPercentage + "%");
  }
  void restoreDidFinish() override { print("restore finished"); }
  void restoreDidFailed(const std::string& errorMessage) override { print("restore failed: " + errorMessage); }
};

// The manager takes its folder when first used: after the configuration named the application
// group.
BackupManager& backupManager() {
  static BackupManager& manager = []() -> BackupManager& {
    auto events = std::make_shared<BackupEvents>();
    BackupManager::shared().setBackupDelegate(events);
    BackupManager::shared().setRestoreDelegate(events);
    return BackupManager::shared();
  }();
  return manager;
}

// ---- calls ----

// The host's name for a user: the contact's name when the device knows the user, else the JID.
std::string nameOf(const std::string& jid) {
  const auto profile = ContactManager::shared().getUserProfileDetails(jid);
  return profile ? displayName(*profile) : jid;
}

// The call screen: the library's headless one, printing each incoming call it is asked to show
// (any thread: a VoIP push reports from the host's push thread) and keeping the newest one for
// "answer" and "decline".
class PrintingCallScreen : public HeadlessCallScreen {
 public:
  void reportNewIncomingCall(const std::string& uuid, const QorCallUpdate& update,
                             std::function<void(QorCallScreenError)> completion) override {
    {
      std::lock_guard lock(mutex_);
      lastIncoming_ = uuid;
    }
    print("incoming call " + (update.remoteHandle ? update.remoteHandle->value : std::string()) +
          (update.hasVideo ? " video" : ""));
    HeadlessCallScreen::reportNewIncomingCall(uuid, update, std::move(completion));
  }
  std::string lastIncoming() const {
    std::lock_guard lock(mutex_);
    return lastIncoming_;
  }

 private:
  mutable std::mutex mutex_;
  std::string lastIncoming_;  // guarded by mutex_
};

// The current call as the host follows it (main thread: the library's call events come on the
// main queue, which this thread pumps): whether one is up, why it ended, and the media received.
class CallWatch {
 public:
  // A report that says why the call will end; the first one counts.
  void setReason(const std::string& why) {
    if (leaving_) reason_ = leaving_->why;  // it came first
    leaving_.reset();
    if (reason_.empty()) reason_ = why;
  }
  // The library reported the call's end (DISCONNECTED for the call as a whole).
  void callDisconnected() { disconnectedReported_ = true; }
  // The call was answered (here or by another participant) or its media came up.
  void callAnswered() { answered_ = true; }
  // A participant hung up or was lost (both reports may come for one leaving): printed once. It is
  // the reason of the end only when the call ends soon after; a group call that goes on without
  // the participant keeps no reason from it.
  void participantLeft(const std::string& user, const std::string& why) {
    if (user.empty()) return;
    if (std::find(left_.begin(), left_.end(), user) == left_.end()) {
      left_.push_back(user);
      print("call left " + user);
    }
    if (reason_.empty() && !leaving_) leaving_ = Leaving{why, std::chrono::steady_clock::now() + std::chrono::seconds(2)};
  }

  // Called on every turn of the host's loop: notices a call's start and end, asks for the media
  // statistics four times a second and prints a media line per participant every second. The
  // reports that tell why a call ended reach the host on the main queue after the call's state
  // is gone: the end is printed once the call's DISCONNECTED came, or 2 s after the state went
  // (a call that rang out reports none). An end without a reason is "no answer" when nobody
  // answered (the call rang out), else "disconnected".
  void tick() {
    const bool ongoing = CallManager::isOngoingCall();
    const auto now = std::chrono::steady_clock::now();
    if (up_ && !ongoing && !endBy_) endBy_ = now + std::chrono::seconds(2);
    if (leaving_ && !endBy_ && ongoing && now >= leaving_->until) leaving_.reset();  // the call went on
    if (endBy_ && (disconnectedReported_ || now >= *endBy_ || ongoing)) {
      if (reason_.empty() && leaving_) reason_ = leaving_->why;
      if (reason_.empty()) reason_ = answered_ ? "disconnected" : "no answer";
      print("call ended " + reason_);
      up_ = false;
      endBy_.reset();
      leaving_.reset();
    }
    if (ongoing && !up_) {
      up_ = true;
      reason_.clear();
      leaving_.reset();
      left_.clear();
      disconnectedReported_ = false;
      answered_ = false;
      nextSample_ = now;
      nextLine_ = now + std::chrono::seconds(1);
      received_.clear();
    }
    if (!up_ || endBy_ || now < nextSample_) return;
    nextSample_ = now + std::chrono::milliseconds(250);
    const bool printLine = now >= nextLine_;
    if (printLine) nextLine_ = now + std::chrono::seconds(1);
    CallManager::getMediaStatistics([this, printLine](std::vector<CallMediaStatistics> statistics) {
      take(statistics, printLine);
    });
  }

 private:
  struct Received {
    std::int64_t framesAtLastLine = 0;
    std::int64_t frames = 0;
    double loudest = -127;  // since the last line
  };

  void take(const std::vector<CallMediaStatistics>& statistics, bool printLine) {
    if (!up_ || endBy_) return;
    std::vector<std::string> lines;
    for (const auto& entry : statistics) {
      auto& r = received_[entry.userJid];
      r.frames = entry.videoFramesDecoded;
      r.loudest = std::max(r.loudest, entry.audioLevelDb);
      if (!printLine) continue;
      // A connection made again counts from 0.
      const auto frames = r.frames >= r.framesAtLastLine ? r.frames - r.framesAtLastLine : r.frames;
      char level[32];
      std::snprintf(level, sizeof level, "%.1f", r.loudest);
      lines.push_back("media " + entry.userJid + " video " + std::to_string(frames) + " audio " + level);
      r.framesAtLastLine = r.frames;
      r.loudest = -127;
    }
    if (!lines.empty()) print(lines);
  }

  struct Leaving {
    std::string why;
    std::chrono::steady_clock::time_point until;
  };

  bool up_ = false;
  std::optional<std::chrono::steady_clock::time_point> endBy_;  // the call's state is gone
  std::optional<Leaving> leaving_;  // a participant's leaving, the end's reason if the call ends soon
  std::vector<std::string> left_;   // who left the current call
  bool disconnectedReported_ = false;
  bool answered_ = false;
  std::string reason_;
  std::chrono::steady_clock::time_point nextSample_, nextLine_;
  std::map<std::string, Received> received_;
};

CallWatch callWatch;  // main thread only

void printMissedCallCount() { print("missed calls " + std::to_string(CallLogManager::getUnreadMissedCallCount())); }

// The library's call events (main queue).
class CallEvents final : public CallManagerDelegate, public MissedCallNotificationDelegate {
 public:
  void getDisplayName(const std::vector<std::string>& users) override {
    std::vector<std::string> names;
    for (const auto& jid : users) names.push_back(nameOf(jid));
    CallManager::getContactNames(names);
  }
  void getGroupName(const std::string&) override {}
  // The call's messages travel as chat messages.
  void sendCallMessage(const GroupCallDetails& details, const std::vector<std::string>& users,
                       const std::vector<std::string>& invitedUsers) override {
    QorMessenger::sendCallMessage(details, users, invitedUsers, [](bool success, std::optional<QorError> error, ResultDict) {
      if (!success) print("call message failed: " + errorText(error));
    });
  }
  void onCallStatusUpdated(CALLSTATUS status, const std::string& user) override {
    switch (status) {
      case CALLSTATUS::ATTENDED:
        callWatch.callAnswered();
        print("call answered" + (user.empty() ? std::string() : " by " + user));
        return;
      case CALLSTATUS::CONNECTED:
        callWatch.callAnswered();
        print("call connected " + user);
        return;
      case CALLSTATUS::DISCONNECTED:
        if (user.empty())
          callWatch.callDisconnected();
        else
          callWatch.participantLeft(user, "hung up by " + user);
        break;
      case CALLSTATUS::CALL_TIME_OUT:
        // About a participant: the connection with them was lost (their media stopped and did
        // not come back); about nobody: the call was not answered.
        if (user.empty())
          callWatch.setReason("no answer");
        else
          callWatch.participantLeft(user, "connection lost with " + user);
        break;
      default:
        break;
    }
    print("call status " + caseName(status) + " " + user);
  }
  void onCallAction(CallAction action, const std::string& user) override {
    switch (action) {
      case CallAction::ACTION_REMOTE_BUSY:
        callWatch.setReason("declined by " + user);
        break;
      case CallAction::ACTION_REMOTE_ENGAGED:
        callWatch.setReason("engaged " + user);
        break;
      case CallAction::ACTION_REMOTE_HANGUP:
        callWatch.participantLeft(user, "hung up by " + user);
        break;
      case CallAction::ACTION_PERMISSION_DENIED:
      case CallAction::INCOMING_ACTION_PERMISSION_DENIED:
        callWatch.setReason("permission denied");
        break;
      default:
        break;
    }
    print("call action " + caseName(action) + " " + user);
  }
  void onLocalVideoTrackAdded(const std::string&, std::shared_ptr<VideoTrack>) override {}
  void onRemoteVideoTrackAdded(const std::string&, std::shared_ptr<VideoTrack>) override {}
  void onMuteStatusUpdated(MuteEvent event, const std::string& user) override {
    print("mute " + caseName(event) + " " + user);
  }
  void onUserSpeaking(const std::string&, std::int64_t) override {}
  void onUserStoppedSpeaking(const std::string&) override {}

  // A notice for the call history, which may be of another call than the one in progress (a call
  // refused as engaged during it): no reason for the current call's end, which its own reports give.
  void onMissedCall(bool, const std::string& userJid, const std::optional<std::string>&, const std::string& callType,
                    const std::vector<std::string>&) override {
    print("missed call from " + userJid + " " + callType);
    printMissedCallCount();
  }
};

auto callScreen = std::make_shared<PrintingCallScreen>();
auto callEvents = std::make_shared<CallEvents>();
std::string restUrl, socketUrl, mediaUrl;  // main thread: the options
bool callsReady = false;                    // main thread

// The call side, once the registration stored the account and its call servers. The application
// group is the chat side's (one settings store and one container for both).
constexpr char kAppGroup[] = "group.com.example.quorvane";

void configureCalls() {
  callsReady = false;
  try {
    CallManager::initCallSDK();  // the registration's call servers; QorError when it named none
    CallSDK::Builder()
        .setUserId(QorDefaults::myJid())
        .setDomainBaseUrl(restUrl)
        .setSignalSeverUrl(socketUrl.empty() ? QorDefaults::signalServerUrl() : socketUrl)
        .setVevorSeverUrl(mediaUrl.empty() ? QorDefaults::callMediaServer() : mediaUrl)
        .setAppGroupContainerID(kAppGroup)
        .setCallViewController(std::make_shared<int>(0))  // headless: no window of its own
        .setICEServersList(CallManager::shared().iceServerList().value_or(std::vector<RtcIceServer>{}))
        .setCallDelegate(callEvents)
        .buildAndInitialize();
  } catch (const std::exception& e) {
    print(std::string("calls unavailable: ") + e.what());
    return;
  }
  CallManager::setMissedCallNotificationDelegate(callEvents);
  CallManager::connectCallServers();
  callsReady = true;
  printMissedCallCount();
}

// "call JID voice|video" or "call group GROUPJID JID... voice|video" (the words after "call").
void placeCall(const std::vector<std::string>& args) {
  const bool group = !args.empty() && args[0] == "group";
  const std::string kind = args.empty() ? "" : args.back();
  if (!callsReady || (kind != "voice" && kind != "video") || (group ? args.size() < 4 : args.size() != 2)) {
    print(!callsReady ? "call start answered: failure calls need a registered user"
                      : "call needs JID voice|video or group GROUPJID JID... voice|video");
    return;
  }
  auto started = [](bool success, const std::string& message) {
    print(std::string("call start answered: ") + (success ? "success" : "failure " + message));
  };
  if (group) {
    const std::vector<std::string> members(args.begin() + 2, args.end() - 1);
    if (kind == "video")
      CallManager::makeGroupVideoCall(members, args[1], started);
    else
      CallManager::makeGroupVoiceCall(members, args[1], started);
  } else if (kind == "video") {
    CallManager::makeVideoCall(args[0], started);
  } else {
    CallManager::makeVoiceCall(args[0], started);
  }
}

// A time of the call history (microseconds since 1970) in UTC.
std::string utcTime(double micros) {
  const std::time_t seconds = static_cast<std::time_t>(micros / 1e6);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

void listCalls() {
  const auto logs = CallLogManager::getAllCallLogs();
  const std::string me = QorDefaults::myJid();
  std::vector<std::string> lines{"calls " + std::to_string(logs.size())};
  for (const auto& log : logs) {
    const bool outgoing = log.fromUserId() == me;
    const std::string direction =
        log.callState == CallState::MissedCall ? "missed" : outgoing ? "outgoing" : "incoming";
    const double seconds = log.callAttendedTime > 0 && log.callEndedTime > log.callAttendedTime
                               ? (log.callEndedTime - log.callAttendedTime) / 1e6
                               : 0;
    char duration[32];
    std::snprintf(duration, sizeof duration, "%.1f", seconds);
    lines.push_back("call " + direction + " " + (outgoing ? log.toUserId() : log.fromUserId()) + " " +
                    toRaw(log.callType) + " " + toRaw(log.callState) + " " + utcTime(log.callReceivedTime) + " " +
                    duration);
  }
  print(lines);
}

bool isCallCommand(const std::string& verb) {
  for (const char* name : {"call", "answer", "decline", "end", "mute", "video", "calls"})
    if (verb == name) return true;
  return false;
}

// Runs a call command (main queue: a host's UI acts on its main thread's turns).
void runCallCommand(const std::vector<std::string>& words) {
  const std::string& verb = words[0];
  const std::string arg = words.size() > 1 ? words[1] : "";
  if (verb == "call") {
    placeCall(std::vector<std::string>(words.begin() + 1, words.end()));
  } else if (verb == "answer") {
    if (!callScreen->answer(callScreen->lastIncoming())) print("answer: no incoming call");
  } else if (verb == "decline") {
    if (callScreen->end(callScreen->lastIncoming()))
      callWatch.setReason("declined here");
    else
      print("decline: no incoming call");
  } else if (verb == "end") {
    callWatch.setReason("ended here");
    CallManager::disconnectCall();
  } else if (verb == "mute" && (arg == "on" || arg == "off")) {
    CallManager::muteAudio(arg == "on");
  } else if (verb == "video" && (arg == "on" || arg == "off")) {
    CallManager::muteVideo(arg == "off");
  } else if (verb == "calls") {
    listCalls();
  } else {
    print(verb + " needs on|off");
  }
}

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
  } else if (verb == "history") {
    listHistory(arg(1));
  } else if (verb == "recents") {
    listRecents();
  } else if (verb == "backup") {
    backupManager().startBackup();
  } else if (verb == "restore") {
    backupManager().restoreMessages(restAfter(line, 1));
  } else if (verb == "voip") {
    VOIPManager::sharedInstance().processPayload(restAfter(line, 1));
  } else if (verb == "preview") {
    previewCall(words, line);
  } else if (isCallCommand(verb)) {
    executeOnMainThread([words] { runCallCommand(words); });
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
               "[--socket-url URL] [--media-url URL]\n"
               "then one command per line on standard input (see examples/chat_host.cpp)\n";
  return 2;
}

int wakeupPipe[2] = {-1, -1};

}  // namespace

// Read by LeakSanitizer only, in a sanitized build of this host: after a call, GLib and GStreamer
// (loaded with the call media engine) keep process-lifetime allocations (type registry, thread
// pools, the plugin registry) that nothing points to by design, and GStreamer's DTLS elements free
// their OpenSSL state on their own threads, which may still be at it when the process ends.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libglib-2.0.so\nleak:libgstreamer-1.0.so\nleak:libgstdtls.so\nleak:libgstdtls\n";
}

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
  QorHost::setCallScreen(callScreen);
  // Capture from the engine's test sources: a tone for the microphone, a moving test picture for
  // the camera; nothing is played.
  CallMediaSources::setAudioCaptureLaunch("audiotestsrc is-live=true wave=sine freq=440 volume=0.5");
  CallMediaSources::setAudioPlaybackLaunch("fakesink sync=false");
  CallMediaSources::setCameras(std::vector<CallCamera>{{.uniqueId = "test",
                                                        .name = "Test camera",
                                                        .position = CallCameraPosition::front,
                                                        .launchDescription = "videotestsrc is-live=true pattern=ball",
                                                        .formats = {{320, 240, {{1, 30}}}}}});
  restUrl = options["--rest-url"];
  socketUrl = options.count("--socket-url") ? options["--socket-url"] : "";
  mediaUrl = options.count("--media-url") ? options["--media-url"] : "";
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
        .setAppGroupContainerID(kAppGroup)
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
    callWatch.tick();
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
  return 0;
}
