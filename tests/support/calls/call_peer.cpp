// A call peer for tests: one library instance in its own process, registered on the local back end
// as one user, with its call side configured against the back end's REST, signalling, media
// server and coturn, and a recording call screen. The two-library call tests
// (tests/support/call_peers.h) start one per user and drive it through standard input.
//
//   qor_call_peer --device-root DIR --user ID --rest-url URL --ca-file PEM --login-key K --iv IV
//                 --profile-iv IV --socket-url URL --media-url URL --turn-url URL --turn-user U
//                 --turn-password P [--push-token T] [--signed-in 1] [--prepare-call-media 1]
//
// --push-token is the push token the device registers with (default "peer-device-token");
// --signed-in 1 starts the peer as the app started again on a device root where the user signed in
// earlier: no registration; the call side is configured and the chat connects with the stored
// account ("registered" then reports the stored JID).
// --prepare-call-media 1 asks for the call media to be prepared (CallManager::prepareCallMedia) as
// the peer starts, before it signs in.
//
// Commands, one per line:
//   call JID audio|video          makeVoiceCall / makeVideoCall
//   answer / decline              the user's answer or refusal on the call screen (newest incoming call)
//   hangup                        CallManager::disconnectCall (the host's own end button)
//   end                           the end action on the call screen for every call it lists
//   mute audio|video on|off       muteAudio / muteVideo
//   hold / resume                 holdCall / resumeCall
//   video-request                 requestVideoCallSwitch
//   video-accept / video-decline  acceptVideoCallSwitchRequest / declineVideoCallSwitchRequest
//   permission microphone|camera granted|denied|undetermined   what the permission provider answers
//   name JID NAME                 the name the host gives the user (the rest of the line)
//   stats                         the media received from each remote user
//   row ROOM                      the stored call-log row of the room
//   counts                        the unread missed calls and the badge
//   background / foreground       the application's state
//   link                          the room link of the current call (CallManager::getCallLink)
//   link-setup                    setJoinCallDelegate (the recording one) and setupJoinCallViaLink
//   link-subscribe LINK NAME      subscribeToCallEvents (NAME: the rest of the line)
//   link-join                     joinCall
//   link-cleanup                  cleanUpJoinCallViaLink
//   quit                          disconnects and exits 0 (so does the end of the input)
//   resources                     the process's resident memory, threads, descriptors, timers and
//                                 the media engine's GStreamer pipelines (for leak checks between
//                                 calls: listing live pipelines during a call disturbs them)
//   leakcheck                     LeakSanitizer's check of the heap now (ASan builds)
//   call-group GROUP audio|video JID...   makeGroupVoiceCall / makeGroupVideoCall with these users
//                                 and the group id GROUP
//   invite JID...                 inviteUsersToOngoingCall
//   users                         the participant list of the current call
//   voip-token TOKEN              the host's VoIP token (and its push token) handed to VOIPManager,
//                                 then its registration check (PUT "users/device" when changed)
//   voip-push JSON                one VoIP push, its payload (the rest of the line), handed to
//                                 VOIPManager::processPayload as the host's push channel does
//   xmpp off|on                   ChatManager::disconnect / connect (the chat session alone: the
//                                 call servers stay as they are)
//   history                       the call history (CallLogManager::getAllCallLogs)
//
// Every output line is one JSON object with "event":
//   ready / registered {"jid"} / connected / disconnected / register failed {"error"}
//   status {"status", "user"}     CallManagerDelegate::onCallStatusUpdated (CALLSTATUS case name)
//   action {"action", "user"}     onCallAction (CallAction case name)
//   mute {"mute", "user"}         onMuteStatusUpdated (MuteEvent case name)
//   payload {"callStatus", "room", "users"}   sendCallMessage, handed on to QorMessenger::sendCallMessage
//   incoming {"uuid", "handle", "video"}      the call screen's incoming report
//   missed {"oneToOne", "user", "callType", "users"}   MissedCallNotificationDelegate::onMissedCall
//   started {"success", "message"}            a start's completion
//   videoRequest {"asked"}                    requestVideoCallSwitch's completion
//   stats {"users": {JID: {"videoFrames", "audioTracks", "audioLevelDb"}}, "session"}
//   row {"room", "row": {...} or null} / counts {"unreadMissed", "badge"}
//   link {"link": text or null}
//   linkSubscribe / linkJoin {"success", "code"}   the completion of a subscription / join (code 0 on success)
//   linkSubscribed / linkUsers {"users"} / linkTrack / linkError {"reason"}   the JoinCallDelegate's calls
//   resources {"rssKiB", "heapKiB", "heapFreeKiB", "threads", "fds", "timers", "pipelines"}   pipelines -1
//                                            before the engine ran; heapKiB: the C allocator's bytes in use
//                                            (its mapped blocks included), heapFreeKiB: what it holds free
//   leakcheck {"checked", "leaks"}            checked false in a build without LeakSanitizer
//   invited {"success", "message"}            inviteUsersToOngoingCall's completion
//   users {"all", "statuses": {JID: CALLSTATUS case name}}   getAllCallUsersList (the own JID
//                                 included) and getCallUsersWithStatus (the others)
//   voipPush                                  processPayload returned
//   callScreen {"report", "uuid"}             the outgoing call's reports to the call screen: "start"
//                                             (the start asked of it), "startedConnecting", "connected"
//   callServers {"media", "signalling"}       the call servers' connections, on each change
//   publisherHandle {"handle"}                the media server channel's new publisher handle
//   history {"calls": [{"callId", "callState", "fromUser", "toUser"}]}   newest first
// Every event also has "t": when it was written, ms of the system clock.
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <gst/gst.h>
#include <nlohmann/json.hpp>
#include <quorvane/headless_call_screen.h>
#include <quorvane/permissions.h>
#include <quorvane/quorvane.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "calls/media/peer_connection_client.h"
#include "calls/media/vevor_web_rtc.h"
#include "calls/control/web_rtc_call_service.h"
#include "calls/media/websocket_channel.h"
#include "calls/signalling/signal_server_manager.h"
#include "calls/system/realm_call_log.h"
#include "platform/dispatch.h"
#include "platform/timer_count.h"
#include "quorvane/call_log_manager.h"
#include "quorvane/call_manager.h"
#include "quorvane/call_sdk.h"
#include "quorvane/join_call_delegate.h"
#include "quorvane/voip_manager.h"

#if defined(__SANITIZE_ADDRESS__)
#define QOR_PEER_HAS_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QOR_PEER_HAS_LSAN 1
#endif
#endif
#ifdef QOR_PEER_HAS_LSAN
#include <sanitizer/lsan_interface.h>
#endif
// Any sanitizer's allocator and shadow memory make the resident size no measure of what the
// process keeps.
#if defined(QOR_PEER_HAS_LSAN) || defined(__SANITIZE_THREAD__)
#define QOR_PEER_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QOR_PEER_SANITIZED 1
#endif
#endif

namespace {

using namespace quorvane;
using json = nlohmann::json;

constexpr char kAppGroup[] = "group.com.example.callpeer";

std::mutex outputMutex;

// Every event carries "t": when it was written, in ms of the system clock (the same clock in every
// process, so the events of two peers can be put on one time line).
void emit(const std::string& event, json fields = json::object()) {
  fields["event"] = event;
  fields["t"] = std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
  std::lock_guard lock(outputMutex);
  std::cout << fields.dump() << std::endl;
}

// Names the host gives users ("name" command); a user without one is shown by its JID.
std::map<std::string, std::string> names;  // main thread only

// Decoded frames per remote user, over every video track the user had (sinks run on media threads).
class FrameCounters {
 public:
  void add(const std::string& user, const std::shared_ptr<VideoTrack>& track) {
    if (!track) return;
    std::shared_ptr<std::atomic<long>> counter;
    {
      std::lock_guard lock(mutex_);
      auto& slot = counters_[user];
      if (!slot) slot = std::make_shared<std::atomic<long>>(0);
      counter = slot;
    }
    track->addFrameSink([counter](const VideoTrackFrame& frame) {
      if (frame.width > 0 && frame.height > 0) ++*counter;
    });
  }
  std::map<std::string, long> snapshot() const {
    std::lock_guard lock(mutex_);
    std::map<std::string, long> out;
    for (const auto& [user, counter] : counters_) out[user] = counter->load();
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<std::atomic<long>>> counters_;
};

FrameCounters frames;

class CallEvents final : public CallManagerDelegate, public MissedCallNotificationDelegate {
 public:
  void getDisplayName(const std::vector<std::string>& users) override {
    std::vector<std::string> shown;
    for (const auto& jid : users) shown.push_back(names.count(jid) ? names[jid] : jid);
    CallManager::getContactNames(shown);
  }
  void getGroupName(const std::string&) override {}
  void sendCallMessage(const GroupCallDetails& details, const std::vector<std::string>& users,
                       const std::vector<std::string>& invitedUsers) override {
    emit("payload", {{"callStatus", details.callStatus.value_or("")}, {"room", details.roomId.value_or("")},
                     {"users", users}});
    QorMessenger::sendCallMessage(details, users, invitedUsers, [](bool success, std::optional<QorError> error, ResultDict) {
      emit("payloadSent", {{"success", success}, {"error", error ? error->description() : ""}});
    });
  }
  void onCallStatusUpdated(CALLSTATUS status, const std::string& user) override {
    emit("status", {{"status", caseName(status)}, {"user", user}});
  }
  void onCallAction(CallAction action, const std::string& user) override {
    emit("action", {{"action", caseName(action)}, {"user", user}});
  }
  void onLocalVideoTrackAdded(const std::string&, std::shared_ptr<VideoTrack>) override {}
  void onRemoteVideoTrackAdded(const std::string& user, std::shared_ptr<VideoTrack> track) override {
    frames.add(user, track);
    emit("remoteVideo", {{"user", user}});
  }
  void onMuteStatusUpdated(MuteEvent event, const std::string& user) override {
    emit("mute", {{"mute", caseName(event)}, {"user", user}});
  }
  void onUserSpeaking(const std::string&, std::int64_t) override {}
  void onUserStoppedSpeaking(const std::string&) override {}

  void onMissedCall(bool isOneToOneCall, const std::string& userJid, const std::optional<std::string>&,
                    const std::string& callType, const std::vector<std::string>& userList) override {
    emit("missed", {{"oneToOne", isOneToOneCall}, {"user", userJid}, {"callType", callType}, {"users", userList}});
  }
};

// The call screen: the library's headless one, reporting what it is asked to show.
class RecordingCallScreen final : public HeadlessCallScreen {
 public:
  void reportNewIncomingCall(const std::string& uuid, const QorCallUpdate& update,
                             std::function<void(QorCallScreenError)> completion) override {
    lastIncoming = uuid;
    emit("incoming", {{"uuid", uuid},
                      {"handle", update.remoteHandle ? update.remoteHandle->value : std::string()},
                      {"video", update.hasVideo}});
    HeadlessCallScreen::reportNewIncomingCall(uuid, update, std::move(completion));
  }
  // The outgoing call's reports: the start asked of the screen, then the two progress reports.
  void requestTransaction(const QorCallAction& action, std::function<void(QorCallScreenError)> completion) override {
    if (action.kind == QorCallActionKind::start) emit("callScreen", {{"report", "start"}, {"uuid", action.callUUID}});
    HeadlessCallScreen::requestTransaction(action, std::move(completion));
  }
  void reportOutgoingCallStartedConnecting(const std::string& uuid, std::chrono::system_clock::time_point at) override {
    emit("callScreen", {{"report", "startedConnecting"}, {"uuid", uuid}});
    HeadlessCallScreen::reportOutgoingCallStartedConnecting(uuid, at);
  }
  void reportOutgoingCallConnected(const std::string& uuid, std::chrono::system_clock::time_point at) override {
    emit("callScreen", {{"report", "connected"}, {"uuid", uuid}});
    HeadlessCallScreen::reportOutgoingCallConnected(uuid, at);
  }
  std::string lastIncoming;  // main thread (the library reports incoming calls from the main queue)
};

// The user's permissions as the test sets them ("permission" command); any thread.
class ScriptedPermissions final : public QorPermissionProvider {
 public:
  QorRecordPermission recordPermission() override { return microphone.load(); }
  void requestRecordPermission(std::function<void(bool)> answer) override {
    answer(microphone.load() != QorRecordPermission::denied);
  }
  QorAuthorizationStatus videoAuthorizationStatus() override { return camera.load(); }
  void requestVideoAccess(std::function<void(bool)> answer) override {
    answer(camera.load() != QorAuthorizationStatus::denied);
  }
  std::atomic<QorRecordPermission> microphone{QorRecordPermission::granted};
  std::atomic<QorAuthorizationStatus> camera{QorAuthorizationStatus::authorized};
};

class Connection final : public ConnectionEventDelegate {
 public:
  void onConnected() override {
    connected = true;
    emit("connected");
  }
  void onDisconnected() override {
    connected = false;
    emit("disconnected");
  }
  void onConnectionFailed(const QorError& error) override { emit("connectionFailed", {{"error", error.description()}}); }
  void onReconnecting() override {}
  bool connected = false;  // main thread
};

std::map<std::string, std::string> options;
auto callEvents = std::make_shared<CallEvents>();
auto screen = std::make_shared<RecordingCallScreen>();
auto permissions = std::make_shared<ScriptedPermissions>();

// ---- The call servers' connections, for the call set-up benchmark ----

// Between calls the library keeps its call servers connected (the media server's channel with its
// session, and the signalling socket); a call's end drops them and connects them again a moment
// later. Each change is reported as "callServers" {"media", "signalling"}, and a new publisher
// handle of the media server's channel (a call's first media-server step) as "publisherHandle".
// The state is read in a block of the main queue posted after each turn that ran other work, so a
// report follows its change within the same pass of the peer's loop.
class CallServerWatch {
 public:
  // Once the call side is configured (the watch reads its shared objects); any thread.
  void start() {
    platform::DispatchQueue::main().async([this] {
      started_ = true;
      look();
    });
  }
  // After a turn of the main queue that ran `ran` blocks (main thread).
  void afterTurn(std::size_t ran) {
    const std::size_t others = ran - std::min(ran, looks_);
    looks_ = 0;
    if (!started_ || others == 0) return;
    platform::DispatchQueue::main().async([this] {
      ++looks_;
      look();
    });
  }

 private:
  void look() {
    const auto& channel = WebSocketChannel::shared();
    const std::array<bool, 3> now = {channel.isSocketConnected, channel.isSessionCreated,
                                     SignalServerManager::shared().isSocketConnected()};
    if (!reported_ || now != servers_) {
      reported_ = true;
      servers_ = now;
      emit("callServers", {{"media", now[0] && now[1]}, {"signalling", now[2]}});
    }
    if (channel.publisherHandleID && channel.publisherHandleID != handle_) {
      handle_ = channel.publisherHandleID;
      emit("publisherHandle", {{"handle", *handle_}});
    }
  }

  // Main thread only.
  bool started_ = false, reported_ = false;
  std::array<bool, 3> servers_{};  // the channel open, its session, the signalling socket
  std::size_t looks_ = 0;
  std::optional<std::int64_t> handle_;
};

CallServerWatch callServerWatch;

// The call side, once registration stored the account and the call servers.
void configureCalls() {
  try {
    CallSDK::Builder()
        .setUserId(QorDefaults::myJid())
        .setDomainBaseUrl(options["--rest-url"])
        .setSignalSeverUrl(options["--socket-url"])
        .setVevorSeverUrl(options["--media-url"])
        .setAppGroupContainerID(kAppGroup)
        .setCallViewController(std::make_shared<int>(1))
        .setICEServersList({{{options["--turn-url"]}, options["--turn-user"], options["--turn-password"]}})
        .setCallDelegate(callEvents)
        .buildAndInitialize();
    CallManager::initCallSDK();
  } catch (const std::exception& e) {
    emit("callSetupFailed", {{"error", e.what()}});
    return;
  }
  CallManager::setMissedCallNotificationDelegate(callEvents);
  CallManager::connectCallServers();
  callServerWatch.start();
  emit("registered", {{"jid", QorDefaults::myJid()}});
}

void registerUser() {
  const std::string pushToken = options.count("--push-token") ? options["--push-token"] : "peer-device-token";
  ChatManager::registerApiService(options["--user"], pushToken, "", false, false, std::nullopt, std::nullopt,
                                  PushServerType::firebase,
                                  [](bool success, std::optional<QorError> error, ResultDict) {
                                    if (!success) {
                                      emit("registerFailed", {{"error", error ? error->description() : "failed"}});
                                      return;
                                    }
                                    configureCalls();
                                  });
}

// The media received from each remote user: frames from the video sinks, the level of each
// subscriber connection's remote audio (main queue: the media client lives there).
void emitStats() {
  platform::DispatchQueue::main().async([] {
    json users = json::object();
    for (const auto& [user, count] : frames.snapshot()) users[user] = {{"videoFrames", count}};
    std::int64_t session = 0;
    if (auto client = WebRtcCallService::shared()->vevorWebRtc()) {
      session = client->channel()->sessionId.value_or(0);
      for (const auto& [key, record] : client->peerConnectionDict) {
        if (!record || record->isPublisher || !record->connection || !record->connection->peerConnection) continue;
        const std::string user = client->channel()->displayName(record->handleId.value_or(0));
        for (const auto& transceiver : record->connection->peerConnection->transceivers()) {
          const auto audio = transceiver ? transceiver->receiverAudioTrack() : nullptr;
          if (!audio) continue;
          auto& entry = users[user];
          if (!entry.is_object()) entry = json::object();
          entry["audioTracks"] = entry.value("audioTracks", 0) + 1;
          entry["audioLevelDb"] = std::max(entry.value("audioLevelDb", -127.0), audio->audioLevelDb());
        }
      }
    }
    emit("stats", {{"users", users}, {"session", session}});
  });
}

json rowJson(const RealmCallLog& row) {
  return {{"callId", row.callId.value_or("")},       {"fromUser", row.fromUser.value_or("")},
          {"toUser", row.toUser.value_or("")},       {"callType", row.callType.value_or("")},
          {"callState", row.callState.value_or("")}, {"callMode", row.callMode.value_or("")},
          {"userList", row.userList.value_or("")},   {"callTime", row.callTime},
          {"startTime", row.startTime},              {"endTime", row.endTime},
          {"isLogSync", row.isLogSync}};
}

void endEveryCall() {
  bool any = false;
  for (const auto& call : screen->calls()) {
    if (!call.hasEnded) any = screen->end(call.uuid) || any;
  }
  emit("ended", {{"accepted", any}});
}

std::optional<QorRecordPermission> recordPermissionNamed(const std::string& word) {
  if (word == "granted") return QorRecordPermission::granted;
  if (word == "denied") return QorRecordPermission::denied;
  if (word == "undetermined") return QorRecordPermission::undetermined;
  return std::nullopt;
}

std::optional<QorAuthorizationStatus> cameraPermissionNamed(const std::string& word) {
  if (word == "granted") return QorAuthorizationStatus::authorized;
  if (word == "denied") return QorAuthorizationStatus::denied;
  if (word == "undetermined") return QorAuthorizationStatus::notDetermined;
  return std::nullopt;
}

// ---- joining a call by link ----

// The host's JoinCallDelegate, reporting each call.
class LinkEvents final : public JoinCallDelegate {
 public:
  void onSubscribeSuccess() override { emit("linkSubscribed"); }
  void onUsersUpdated(const std::vector<std::string>& users) override { emit("linkUsers", {{"users", users}}); }
  void onLocalTrack(std::shared_ptr<VideoTrack>) override { emit("linkTrack"); }
  void onError(const std::string& reason) override { emit("linkError", {{"reason", reason}}); }
};

JoinCallCompletion linkCompletion(const std::string& event) {
  return [event](bool success, std::optional<QorError> error) {
    emit(event, {{"success", success}, {"code", error ? error->code() : 0}});
  };
}

// Runs a link command; false for a line that is not one.
bool runLinkCommand(const std::string& line, const std::vector<std::string>& words) {
  const std::string& verb = words[0];
  if (verb == "link") {
    const auto link = CallManager::getCallLink();
    emit("link", {{"link", link ? json(*link) : json(nullptr)}});
  } else if (verb == "link-setup") {
    CallManager::setJoinCallDelegate(std::make_shared<LinkEvents>());
    CallManager::setupJoinCallViaLink();
  } else if (verb == "link-subscribe" && words.size() >= 3) {
    const auto at = line.find(words[1]) + words[1].size() + 1;
    CallManager::subscribeToCallEvents(words[1], line.substr(at), linkCompletion("linkSubscribe"));
  } else if (verb == "link-join") {
    CallManager::joinCall(linkCompletion("linkJoin"));
  } else if (verb == "link-cleanup") {
    CallManager::cleanUpJoinCallViaLink();
  } else {
    return false;
  }
  return true;
}

// ---- VoIP pushes and the chat session ----

// Runs a push or chat-session command; false for a line that is not one.
bool runPushCommand(const std::string& line, const std::vector<std::string>& words) {
  const std::string& verb = words[0];
  auto& voip = VOIPManager::sharedInstance();
  if (verb == "voip-token" && words.size() == 2) {
    voip.savePushToken("peer-device-token");
    voip.saveVOIPToken(words[1]);
    voip.updateDeviceToken();
  } else if (verb == "voip-push" && words.size() >= 2) {
    voip.processPayload(line.substr(line.find(words[1])));
    emit("voipPush");
  } else if (verb == "xmpp" && words.size() == 2 && (words[1] == "off" || words[1] == "on")) {
    if (words[1] == "off")
      ChatManager::disconnect();
    else
      ChatManager::connect();
  } else {
    return false;
  }
  return true;
}

// ---- Resource counts for leak checks ("resources", "leakcheck") ----

// GStreamer's leaks tracer, limited to pipelines, lets the peer count the engine's live pipelines.
// It must be chosen before the engine initialises GStreamer (the first call).
void enableResourceCounting() { ::setenv("GST_TRACERS", "leaks(filters=\"GstPipeline\")", 0); }

// A field of /proc/self/status ("VmRSS", "Threads") as a number (kB for sizes); -1 when missing.
long procStatusField(const std::string& name) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.compare(0, name.size() + 1, name + ":") == 0) return std::strtol(line.c_str() + name.size() + 1, nullptr, 10);
  }
  return -1;
}

long openDescriptors() {
  std::error_code ec;
  long n = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec))
    ++n;
  return n - 1;  // the directory's own descriptor
}

// Live GstPipeline objects as the leaks tracer knows them; -1 before GStreamer is initialised.
long livePipelines() {
  if (!gst_is_initialized()) return -1;
  long count = -1;
  GList* tracers = gst_tracing_get_active_tracers();
  for (GList* t = tracers; t; t = t->next) {
    if (std::string(G_OBJECT_TYPE_NAME(t->data)) != "GstLeaksTracer") continue;
    GstStructure* info = nullptr;
    g_signal_emit_by_name(t->data, "get-live-objects", &info);
    if (!info) continue;
    const GValue* list = gst_structure_get_value(info, "live-objects-list");
    count = list ? static_cast<long>(gst_value_list_get_size(list)) : 0;
    gst_structure_free(info);
  }
  g_list_free_full(tracers, gst_object_unref);
  return count;
}

// What the C allocator has handed out and not had back, in KiB (glibc's count; the sanitizers'
// allocators keep their own and report nothing here). Beside the resident size it tells memory
// kept by the program from pages the allocator holds on to.
long heapInUseKiB() {
  const auto info = mallinfo2();
  return static_cast<long>((info.uordblks + info.hblkhd) / 1024);
}
// What the allocator holds free in its arenas (pages it has not given back), in KiB.
long heapFreeKiB() { return static_cast<long>(mallinfo2().fordblks / 1024); }

// Answers the resource commands; false for any other line.
bool runResourceCommand(const std::string& verb) {
  if (verb == "resources") {
    emit("resources", {{"rssKiB", procStatusField("VmRSS")},
                       {"heapKiB", heapInUseKiB()},
                       {"heapFreeKiB", heapFreeKiB()},
                       {"threads", procStatusField("Threads")},
                       {"fds", openDescriptors()},
                       {"timers", platform::scheduledTimerCount()},
                       {"pipelines", livePipelines()},
#ifdef QOR_PEER_SANITIZED
                       {"sanitized", true}});
#else
                       {"sanitized", false}});
#endif
    return true;
  }
  if (verb == "leakcheck") {
#ifdef QOR_PEER_HAS_LSAN
    emit("leakcheck", {{"checked", true}, {"leaks", __lsan_do_recoverable_leak_check() != 0}});
#else
    emit("leakcheck", {{"checked", false}, {"leaks", false}});
#endif
    return true;
  }
  return false;
}

// ---- group calls and invitations ----

// Runs a group-call command; false for a line that is not one.
bool runGroupCommand(const std::vector<std::string>& words) {
  const std::string& verb = words[0];
  const auto started = [](bool success, const std::string& message) {
    emit("started", {{"success", success}, {"message", message}});
  };
  if (verb == "call-group" && words.size() >= 4) {
    const std::vector<std::string> users(words.begin() + 3, words.end());
    if (words[2] == "video")
      CallManager::makeGroupVideoCall(users, words[1], started);
    else
      CallManager::makeGroupVoiceCall(users, words[1], started);
  } else if (verb == "invite" && words.size() >= 2) {
    CallManager::inviteUsersToOngoingCall(std::vector<std::string>(words.begin() + 1, words.end()),
                                          [](bool success, const std::string& message) {
                                            emit("invited", {{"success", success}, {"message", message}});
                                          });
  } else if (verb == "users") {
    json statuses = json::object();
    for (const auto& [user, status] : CallManager::getCallUsersWithStatus()) statuses[user] = caseName(status);
    emit("users", {{"all", CallManager::getAllCallUsersList()}, {"statuses", statuses}});
  } else {
    return false;
  }
  return true;
}

// ---- the app started again, and its call history ("--signed-in", "history") ----

// The app starting again for the user signed in on the device root: no registration.
void resumeSignedIn() {
  configureCalls();
  ChatManager::connect();
}

// Answers "history"; false for any other line.
bool runHistoryCommand(const std::string& verb) {
  if (verb != "history") return false;
  json calls = json::array();
  for (const auto& call : CallLogManager::getAllCallLogs()) {
    calls.push_back({{"callId", call.callLogId()},
                     {"callState", toRaw(call.callState)},
                     {"fromUser", call.fromUserId()},
                     {"toUser", call.toUserId()}});
  }
  emit("history", {{"calls", calls}});
  return true;
}

// Runs one command line (main queue).
void runCommand(const std::string& line) {
  std::istringstream split(line);
  std::vector<std::string> words;
  for (std::string w; split >> w;) words.push_back(w);
  if (words.empty()) return;
  if (runResourceCommand(words[0]) || runHistoryCommand(words[0])) return;
  if (runGroupCommand(words)) return;
  const auto arg = [&](std::size_t i) { return i < words.size() ? words[i] : std::string(); };
  const std::string& verb = words[0];
  const auto started = [](bool success, const std::string& message) {
    emit("started", {{"success", success}, {"message", message}});
  };
  if (verb == "call") {
    if (arg(2) == "video")
      CallManager::makeVideoCall(arg(1), started);
    else
      CallManager::makeVoiceCall(arg(1), started);
  } else if (verb == "answer") {
    emit("answered", {{"accepted", screen->answer(screen->lastIncoming)}});
  } else if (verb == "decline") {
    emit("declined", {{"accepted", screen->end(screen->lastIncoming)}});
  } else if (verb == "hangup") {
    CallManager::disconnectCall();
  } else if (verb == "end") {
    endEveryCall();
  } else if (verb == "mute" && (arg(1) == "audio" || arg(1) == "video")) {
    const bool on = arg(2) == "on";
    if (arg(1) == "audio")
      CallManager::muteAudio(on);
    else
      CallManager::muteVideo(on);
  } else if (verb == "hold") {
    CallManager::holdCall();
  } else if (verb == "resume") {
    CallManager::resumeCall();
  } else if (verb == "video-request") {
    CallManager::requestVideoCallSwitch([](bool asked) { emit("videoRequest", {{"asked", asked}}); });
  } else if (verb == "video-accept") {
    CallManager::acceptVideoCallSwitchRequest();
  } else if (verb == "video-decline") {
    CallManager::declineVideoCallSwitchRequest();
  } else if (verb == "permission" && arg(1) == "microphone" && recordPermissionNamed(arg(2))) {
    permissions->microphone = *recordPermissionNamed(arg(2));
  } else if (verb == "permission" && arg(1) == "camera" && cameraPermissionNamed(arg(2))) {
    permissions->camera = *cameraPermissionNamed(arg(2));
  } else if (verb == "name" && words.size() >= 3) {
    const auto at = line.find(words[1]) + words[1].size() + 1;
    names[words[1]] = line.substr(at);
  } else if (verb == "stats") {
    emitStats();
  } else if (verb == "row") {
    const auto row = RealmCallLog::fetch(arg(1));
    emit("row", {{"room", arg(1)}, {"row", row ? rowJson(*row) : json(nullptr)}});
  } else if (verb == "counts") {
    emit("counts", {{"unreadMissed", CallLogManager::getUnreadMissedCallCount()},
                    {"badge", QorHost::applicationBadgeNumber()}});
  } else if (verb == "background" || verb == "foreground") {
    QorHost::setApplicationState(verb == "background" ? QorApplicationState::background : QorApplicationState::active);
  } else if (runLinkCommand(line, words)) {
  } else if (runPushCommand(line, words)) {
  } else {
    emit("unknownCommand", {{"line", line}});
  }
}

int wakeupPipe[2] = {-1, -1};

}  // namespace

int main(int argc, char** argv) {
  if (argc % 2 != 1) return 2;
  for (int i = 1; i + 1 < argc; i += 2) options[argv[i]] = argv[i + 1];
  for (const char* required : {"--device-root", "--user", "--rest-url", "--ca-file", "--login-key", "--iv",
                               "--profile-iv", "--socket-url", "--media-url", "--turn-url", "--turn-user",
                               "--turn-password"}) {
    if (!options.count(required)) {
      std::cerr << "call peer: " << required << " is required\n";
      return 2;
    }
  }
  ::signal(SIGPIPE, SIG_IGN);
  enableResourceCounting();

  QorHost::setDeviceRoot(options["--device-root"]);
  QorHost::setMainLoopMode(QorMainLoopMode::hostPumped);
  QorHost::setCallScreen(screen);
  QorHost::setPermissionProvider(permissions);
  QorHost::setApplicationState(QorApplicationState::active);
  if (::pipe2(wakeupPipe, O_NONBLOCK | O_CLOEXEC) != 0) return 1;
  QorHost::setWakeup([] {
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(wakeupPipe[1], &byte, 1);
  });
  // Test sources: a tone for the microphone, a test picture for the camera, no speaker.
  CallMediaSources::setAudioCaptureLaunch("audiotestsrc is-live=true wave=sine freq=440 volume=0.5");
  CallMediaSources::setAudioPlaybackLaunch("fakesink sync=false");
  CallMediaSources::setCameras(std::vector<CallCamera>{{.uniqueId = "test",
                                                        .name = "Test camera",
                                                        .position = CallCameraPosition::front,
                                                        .launchDescription = "videotestsrc is-live=true",
                                                        .formats = {{320, 240, {{1, 30}}}}}});
  try {
    ChatSDK::Builder()
        .setDomainBaseUrl(options["--rest-url"])
        .setAppGroupContainerID(kAppGroup)
        .setEncryptionIVs(options["--iv"], options["--profile-iv"])
        .setLoginKeyMaterial(options["--login-key"])
        .buildAndInitialize();
  } catch (const QorError& e) {
    std::cerr << "call peer: configuration refused: " << e.description() << std::endl;
    return 1;
  }
  QorDefaults::setBaseURL(options["--rest-url"]);
  QorDefaults::setWebCAFile(options["--ca-file"]);
  QorDefaults::setXmppCAFile(options["--ca-file"]);
  auto connection = std::make_shared<Connection>();
  ChatManager::shared().setConnectionDelegate(connection);
  // The private network has no default route: the host reports its path.
  NetStatus::shared().setHostPath(NetStatus::HostPath::wifi);
  emit("ready");
  if (options.count("--prepare-call-media")) CallManager::prepareCallMedia();
  if (options.count("--signed-in"))
    resumeSignedIn();
  else
    registerUser();

  ::fcntl(0, F_SETFL, ::fcntl(0, F_GETFL) | O_NONBLOCK);
  std::string pending;
  bool running = true, inputOpen = true;
  while (running && inputOpen) {
    callServerWatch.afterTurn(QorHost::runPending());
    pollfd fds[2] = {{0, POLLIN, 0}, {wakeupPipe[0], POLLIN, 0}};
    if (::poll(fds, 2, 100) < 0) continue;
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
        const std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        // As a host's UI does, each command runs as a turn of the main queue.
        if (line == "quit") {
          running = false;
        } else {
          platform::DispatchQueue::main().async([line] { runCommand(line); });
        }
      }
    }
  }

  ChatManager::disconnect();
  const auto closeBy = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (connection->connected && std::chrono::steady_clock::now() < closeBy) QorHost::runFor(std::chrono::milliseconds(50));
  emit("done");
  // The library's threads run to the end of the process: leave without static destructors.
  std::cout.flush();
  std::_Exit(0);
}
