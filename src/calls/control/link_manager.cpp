/*
 * Takes a user from a call link to a joined call. The link is looked up over REST for its room id,
 * the link's own socket connects and subscribes to that room, and the room's users are previewed
 * through the delegate until joinCall turns the stored room, link and users into a "CALLING"
 * payload for call control. The lookup and the socket can finish in either order, so each path
 * checks whether the other's details are stored before subscribing. One subscription and one join
 * can wait for an answer at a time, each with a time-out. State is kept under mutex_, which is
 * released before completions and delegates are called.
 */
#include "calls/control/link_manager.h"

#include <algorithm>
#include <utility>

#include "calls/control/call_manager_record.h"
#include "calls/state/call_participants_utilities.h"
#include "calls/control/call_floors.h"
#include "calls/state/group_call_utils.h"
#include "calls/control/incoming_call_payload.h"
#include "calls/state/signal_message_type.h"
#include "calls/media/webrtc_track_manager.h"
#include "calls/signalling/signal_server_manager.h"
#include "calls/system/call_rest_client.h"
#include "core/log_writer.h"
#include "platform/dispatch.h"
#include "quorvane/call_manager.h"

namespace quorvane {
namespace {

constexpr const char* kRoomDetailsPath = "users/calls/getRoomDetails";

QorError invalidLink() { return QorError::invalid_call_link("Call link is not valid", 100601); }
// Also what a waiting subscription gets when its answer never comes, and what a refusal gets when
// its code isn't one of those subscribedToRoom knows.
QorError noSuccessCode() { return QorError::invalid_call_link("Server didn't give success response code", 100605); }
QorError cantJoin() { return QorError::unexpected("Can't join call", 403); }

void log(const std::string& line) { LogWriter::shared().write("LinkManager " + line); }

// The users without duplicates, in first-seen order.
std::vector<std::string> withoutDuplicates(const std::vector<std::string>& users) {
  std::vector<std::string> out;
  for (const auto& u : users)
    if (std::find(out.begin(), out.end(), u) == out.end()) out.push_back(u);
  return out;
}

// Empty for a non-object, a missing key or a value of another type, so server JSON can be read
// without nlohmann's type errors being thrown.
std::optional<std::string> text(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Strict about the type: 200 is read, but "200" in quotes and 200.0 both give an empty result.
std::optional<long long> integer(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<long long>();
}

// The lookup's reply, read: (true, {"roomId"}) or (false, {"message"}).
std::pair<bool, nlohmann::json> readLookup(const calls::CallRestAnswer& answer) {
  const auto failure = [](std::string message) {
    return std::pair<bool, nlohmann::json>{false, {{"message", std::move(message)}}};
  };
  if (!calls::CallRestClient::accepted(answer.result, true)) return failure(answer.description());
  // With exceptions off, a broken body parses to a discarded value. That is not an object, so it
  // ends as "Invalid Response" on the next line.
  const auto json = nlohmann::json::parse(answer.result.response.body, nullptr, false);
  if (!json.is_object()) return failure("Invalid Response");
  const auto status = integer(json, "status");
  // The body's own "status" counts beside the HTTP one. HTTP 200 with {"status": 400, "message":
  // "Expired"} skips this block and fails with "Expired"; HTTP 200 with {"status": 200, "data":
  // {}} enters it, finds no room and fails with "Invalid Response".
  if (answer.status() == 200 && status && *status != 400) {
    const auto data = json.find("data");
    if (data != json.end()) {
      if (auto roomId = text(*data, "roomId")) return {true, {{"roomId", *roomId}}};
    }
    return failure("Invalid Response");
  }
  // Without an integer "status" a 200 reply is not understood, so its "message", if any, is not
  // passed on either.
  if (answer.status() == 200 && !status) return failure("Invalid Response");
  return failure(text(json, "message").value_or("Invalid Response"));
}

}  // namespace

// The object is not destroyed, which is what lets queued tasks, timers and permission callbacks
// below capture a bare `this`. It is held as a shared_ptr because the signalling and track
// managers are handed it as their delegate.
std::shared_ptr<LinkManager>& LinkManager::instance() {
  static auto* manager = new std::shared_ptr<LinkManager>(new LinkManager());  // lives for the process
  return *manager;
}

LinkManager& LinkManager::shared() { return *instance(); }

LinkManager::LinkManager() = default;
LinkManager::~LinkManager() = default;

// The lock covers just the copy of outside_. Entries left empty are then filled with the real
// services, so a test can replace one function and keep the others. The result is a copy, so its
// functions run without mutex_ held and may call back into this class.
LinkManager::Outside LinkManager::outside() const {
  Outside o;
  {
    std::lock_guard lock(mutex_);
    o = outside_;
  }
  if (!o.connect)
    o.connect = [] {
      auto& link = SignalServerManager::sharedForLink();
      // The delegate is set before connecting, so that socketIdCreated for the new socket finds
      // this manager listening.
      link.setSocketEventsDelegate(instance());
      link.connectToSignalServer();
    };
  if (!o.isConnected) o.isConnected = [] { return SignalServerManager::sharedForLink().isSocketConnected(); };
  if (!o.mySocketId) o.mySocketId = [] { return SignalServerManager::sharedForLink().mySocketId(); };
  if (!o.subscribe)
    o.subscribe = [](const std::string& room, const std::string& jid, const std::string& link,
                     const std::string& name, const std::string& imageUrl) {
      SignalServerManager::sharedForLink().subscribeToRoom(room, jid, link, name, imageUrl);
    };
  if (!o.disconnect) o.disconnect = [] { SignalServerManager::sharedForLink().disconnectFromSocketServer(); };
  if (!o.isVideoMuted) o.isVideoMuted = [] { return WebRTCTrackManager::shared().isVideoMuted.load(); };
  if (!o.createAudioTrack)
    o.createAudioTrack = [] {
      auto& tracks = WebRTCTrackManager::shared();
      tracks.delegate = instance();
      tracks.createLocalAudioTrack();
    };
  if (!o.createVideoTrack)
    o.createVideoTrack = [] {
      auto& tracks = WebRTCTrackManager::shared();
      tracks.delegate = instance();
      // Unmuting here also decides the later call: setupCallDetails reads this flag and makes a
      // video call when it is false.
      tracks.isVideoMuted = false;
      tracks.createLocalVideoTrack();
    };
  if (!o.releaseTracks) o.releaseTracks = [] { WebRTCTrackManager::shared().releaseLocalTracks(); };
  if (!o.sendLookup)
    o.sendLookup = [](const std::string& link, std::function<void(calls::CallRestAnswer)> answer) {
      calls::CallRestClient::shared().send(net::HttpMethod::get, kRoomDetailsPath, {{"roomLink", link}}, std::nullopt,
                                           std::move(answer));
    };
  if (!o.renew) o.renew = calls::CallRestClient::renewAfterRefusal;
  return o;
}

void LinkManager::setEventDelegate(std::shared_ptr<JoinCallDelegate> delegate) {
  std::lock_guard lock(mutex_);
  eventDelegate_ = std::move(delegate);
}

// The caller gets its own reference, so the delegate stays alive through a call even if
// setEventDelegate replaces it meanwhile.
std::shared_ptr<JoinCallDelegate> LinkManager::eventDelegate() const {
  std::lock_guard lock(mutex_);
  return eventDelegate_;
}

std::optional<std::string> LinkManager::roomLink() const {
  std::lock_guard lock(mutex_);
  return roomLink_;
}

// Gives a reference into guarded state: the caller must hold mutex_ for as long as it uses the
// slot.
LinkManager::PendingCompletion& LinkManager::slot(Pending kind) {
  return kind == Pending::join ? join_ : subscription_;
}

// Ends a request. The completion is taken out of its slot under the lock, so two answers racing
// each other can't both run it, and it is called after the lock is released because it may start a
// new request. Raising the generation makes the request's timer stale. With nothing waiting this
// runs no completion and returns false.
bool LinkManager::answer(Pending kind, bool success, const std::optional<QorError>& error) {
  Completion completion;
  bool pending;
  {
    std::lock_guard lock(mutex_);
    auto& s = slot(kind);
    pending = s.pending;
    completion = std::move(s.completion);
    // A moved-from std::function may hold anything, so it is emptied explicitly; failPending and
    // the timer test it.
    s.completion = nullptr;
    s.pending = false;
    ++s.generation;
  }
  if (completion) completion(success, error);
  return pending;
}

// Reports the outcome of a join from outside this class. False means that no join was waiting any
// more, for instance because it had timed out.
bool LinkManager::completionHandler(bool success, const std::optional<QorError>& error) {
  return answer(Pending::join, success, error);
}

// A call that was itself joined through a link doesn't count as another one. Without a service
// state there are no fields to judge by, so CallManager's view decides.
bool LinkManager::anotherCallGoingOn() {
  const auto service = serviceCallSnapshot();
  if (!service.state) return CallManager::isOngoingCall();
  return (service.fields.isOngoing() || service.fields.mIsCallConnected) && !service.fields.isJoinedViaLink;
}

void LinkManager::reportError(const std::string& reason) {
  if (auto delegate = eventDelegate()) delegate->onError(reason);
}

// The completion hears of the error before the delegate does.
void LinkManager::fail(Pending kind, const QorError& error, bool report) {
  answer(kind, false, error);
  if (report) reportError(error.message());
}

// Does nothing for a slot that is idle or was filled without a completion. The lock is dropped
// before fail, since answer takes mutex_ itself. A join ends with code 403, a subscription with
// 100605.
void LinkManager::failPending(Pending kind) {
  bool pending;
  {
    std::lock_guard lock(mutex_);
    pending = slot(kind).pending && slot(kind).completion;
  }
  if (pending) fail(kind, kind == Pending::join ? cantJoin() : noSuccessCode(), true);
}

void LinkManager::failPending() {
  failPending(Pending::subscription);
  failPending(Pending::join);
}

// A request of the same kind that is still waiting is failed first, so its completion is not
// silently overwritten. The generation ties the timer to this request: if it becomes 5 here and
// the answer makes it 6, the timer holding 5 finds a mismatch and returns, even if a newer request
// is waiting by then.
void LinkManager::keepCompletion(Completion completion, Pending kind) {
  failPending(kind);
  std::uint64_t generation;
  std::chrono::milliseconds timeout;
  {
    std::lock_guard lock(mutex_);
    auto& s = slot(kind);
    s.completion = std::move(completion);
    s.pending = true;
    generation = ++s.generation;
    timeout = answerTimeout_;
  }
  platform::DispatchQueue::main().asyncAfter(timeout, [this, generation, kind] {
    {
      std::lock_guard lock(mutex_);
      const auto& s = slot(kind);
      // A request without a completion is not timed out: its slot stays pending until answer is
      // called or another request takes its place.
      if (generation != s.generation || !s.pending || !s.completion) return;
    }
    log("no answer in time");
    failPending(kind);
  });
}

void LinkManager::setupJoinCallViaLink() {
  onMainQueue([this] {
    {
      std::lock_guard lock(mutex_);
      // Set before connecting, because subscribeWithStoredDetails sends nothing while it is false
      // and the socket id may come soon after. resetData clears it.
      linkConnectionInUse_ = true;
    }
    outside().connect();
  });
}

// A link of unusable length is refused before any request is sent. Otherwise the completion
// travels with the lookup and enters the subscription slot in lookupAnswered, so the answer
// time-out starts after the lookup, not here.
void LinkManager::subscribeToCallEvents(const std::string& link, const std::string& name, Completion completion) {
  onMainQueue([this, link, name, completion = std::move(completion)] {
    if (link.size() < kMinLinkLength || link.size() > kMaxLinkLength) {
      log("link refused: length");
      if (completion) completion(false, invalidLink());
      reportError(invalidLink().message());
      return;
    }
    getLinkInfo(link, [this, link, name, completion](bool success, const nlohmann::json& answer) {
      lookupAnswered(link, name, completion, success, answer);
    });
  });
}

void LinkManager::getLinkInfo(const std::string& link, LinkInfoCompletion completion, int round) {
  outside().sendLookup(
      link, [this, link, completion, round](calls::CallRestAnswer answer) {
        // An expired login is no verdict on the link: renew gets one callback that repeats the
        // lookup with `round` raised by one and another that ends it as "Unauthorized".
        if (answer.status() == 401) {
          outside().renew(
              answer, round, [this, link, completion, round] { getLinkInfo(link, completion, round + 1); },
              [completion] { completion(false, {{"message", "Unauthorized"}}); });
          return;
        }
        const auto [success, reply] = readLookup(answer);
        if (!success) log("lookup failed (HTTP " + std::to_string(answer.status()) + ")");
        completion(success, reply);
      });
}

// Second half of subscribeToCallEvents. A failed lookup leaves the stored link and room as they
// were.
void LinkManager::lookupAnswered(const std::string& link, const std::string& name, Completion completion,
                                 bool success, const nlohmann::json& answer) {
  const auto roomId = success ? text(answer, "roomId") : std::nullopt;
  if (success) {
    std::lock_guard lock(mutex_);
    roomLink_ = link;
  }
  // The lookup's own message stops here: whatever it was, the completion and the delegate get the
  // invalid link error, code 100601.
  if (!roomId) {
    if (completion) completion(false, invalidLink());
    reportError(invalidLink().message());
    return;
  }
  {
    std::lock_guard lock(mutex_);
    roomId_ = roomId;
  }
  // Kept before connecting, since connectAndReceiveCallEvents may fail at once on an empty id or
  // name and looks for the completion in the slot.
  keepCompletion(std::move(completion), Pending::subscription);
  auto& manager = CallManager::shared();
  manager.setMyNamae(name);
  manager.setMyImageUrl("");
  // A missing own JID becomes an empty text, which the next method refuses with code 803.
  connectAndReceiveCallEvents(*roomId, manager.ownJID().value_or(""), name);
}

// Opens no connection itself; setupJoinCallViaLink does that. If the socket is up, the
// subscription goes out now; if not, socketIdCreated sends it once the details stored here are in
// place.
void LinkManager::connectAndReceiveCallEvents(const std::string& roomId, const std::string& myId,
                                              const std::string& name) {
  bool inUse;
  std::uint64_t generation;
  {
    std::lock_guard lock(mutex_);
    roomId_ = roomId;
    myId_ = myId;
    inUse = linkConnectionInUse_;
    // Remembered so that the delayed subscription can tell whether resetData ran in between.
    generation = resetGeneration_;
  }
  if (myId.empty()) return fail(Pending::subscription, QorError::unexpected("UserId Should Not be Empty", 803), true);
  if (name.empty()) return fail(Pending::subscription, QorError::unexpected("Name can't be Empty", 803), true);
  const auto o = outside();
  if (inUse && o.isConnected()) return subscribeWithStoredDetails();
  // Normally the link connection's socket id brings the subscription; this is the fallback.
  platform::DispatchQueue::main().asyncAfter(kDelayedSubscription, [this, generation] {
    bool ready;
    {
      std::lock_guard lock(mutex_);
      // After a reset the numbers differ and the task does nothing, even if a new link has been
      // set up since then.
      ready = generation == resetGeneration_ && linkConnectionInUse_ && roomLink_ && !roomLink_->empty();
    }
    if (ready && outside().isConnected()) subscribeWithStoredDetails(true);
  });
}

// Sends the subscription once the connection is in use and room, own id and link are all known;
// until then it returns quietly and a later caller tries again. With `unlessSubscribed` a room
// already asked for on this socket is not asked for twice.
void LinkManager::subscribeWithStoredDetails(bool unlessSubscribed) {
  std::optional<std::string> room, jid, link;
  {
    std::lock_guard lock(mutex_);
    if (!linkConnectionInUse_) return;
    room = roomId_;
    jid = myId_;
    link = roomLink_;
    if (!room || !jid || !link) return;
    if (unlessSubscribed && subscribedRoom_ == room) {
      log("delayed subscription skipped: the room is subscribed");
      return;
    }
    // Marked under the same lock as the check and before the request is sent, so it means "asked
    // for", not "confirmed".
    subscribedRoom_ = room;
  }
  const auto& manager = CallManager::shared();
  log("subscribing to room " + *room);
  outside().subscribe(*room, *jid, *link, manager.myNamae(), manager.myImageUrl());
}

// When the socket is up before the lookup has answered, there are no details yet and nothing is
// sent; connectAndReceiveCallEvents then finds the socket connected and subscribes.
void LinkManager::socketIdCreated(const std::string&) {
  {
    std::lock_guard lock(mutex_);
    subscribedRoom_.reset();  // a new socket follows nothing yet
  }
  subscribeWithStoredDetails();
}

void LinkManager::subscribedToRoom(bool subscribed, const nlohmann::json& details) {
  if (!subscribed) {
    const auto code = integer(details, "errorCode");
    const auto message = text(details, "message");
    QorError error = noSuccessCode();
    // Both the code and the message must be there: a known code without a text message still ends
    // as 100605.
    if (code && message) {
      log("subscription refused " + std::to_string(*code) + ": " + *message);
      if (*code == 100603) error = QorError::max_users_reached("Maximum participants already in call", 100603);
      if (*code == 100602) error = QorError::call_ended_already("Api returned ended status for call", 100602);
      if (*code == 100601) error = invalidLink();
    } else {
      log("subscription refused without a code");
    }
    return fail(Pending::subscription, error, true);
  }
  // Answered before the users are read, so the completion runs ahead of the delegate's
  // onSubscribeSuccess and onUsersUpdated, which are posted to the main queue.
  answer(Pending::subscription, true, std::nullopt);
  std::vector<std::string> peerJids;
  if (anotherCallGoingOn()) {
    // The preview's users stay its own: the call going on keeps its participant list.
    if (const auto it = details.find("peers"); details.is_object() && it != details.end() && it->is_array())
      for (const auto& peer : *it)
        if (auto jid = text(peer, "jid")) peerJids.push_back(*jid);
  } else {
    auto& participants = CallParticipantsUtilities::shared();
    participants.addOrUpdateParticipant(details);
    for (const auto& peer : participants.participants(details, "peers"))
      if (peer.remoteUserJId) peerJids.push_back(*peer.remoteUserJId);
  }
  bool peers = false;
  {
    std::lock_guard lock(mutex_);
    for (const auto& jid : peerJids) {
      if (jid.empty()) continue;
      peers = true;
      // Users known from an earlier join event are kept, and a peer already listed is not added
      // again.
      if (std::find(callUsers_.begin(), callUsers_.end(), jid) == callUsers_.end()) callUsers_.push_back(jid);
    }
  }
  platform::DispatchQueue::main().async([this] {
    if (auto delegate = eventDelegate()) delegate->onSubscribeSuccess();
  });
  // With nobody in the room the delegate gets an empty list and the microphone is not opened.
  if (!peers) return reportUsersLater(true);
  reportUsersLater(false);
  startAudioCapture();
}

// The list is read when the task runs, not when it is posted, so the delegate sees changes made in
// between. `empty` sends an empty list whatever is stored.
void LinkManager::reportUsersLater(bool empty) {
  platform::DispatchQueue::main().async([this, empty] {
    const auto users = empty ? std::vector<std::string>{} : withoutDuplicates(callUsers());
    if (auto delegate = eventDelegate()) delegate->onUsersUpdated(users);
  });
}

void LinkManager::socketRoomJoined(const nlohmann::json& participant) {
  // During another call just the "jid" is read, so that call's shared participant list isn't
  // touched; otherwise the participant is recorded there too.
  const auto jid = anotherCallGoingOn() ? text(participant, "jid")
                                        : CallParticipantsUtilities::shared().addOrUpdateParticipant(participant).remoteUserJId;
  if (!jid || jid->empty()) return;
  std::vector<std::string> users;
  {
    std::lock_guard lock(mutex_);
    // Added without a check, so a user who joins again is listed twice here; the reports filter
    // duplicates out.
    callUsers_.push_back(*jid);
    users = withoutDuplicates(callUsers_);
  }
  if (auto delegate = eventDelegate()) delegate->onUsersUpdated(users);
}

void LinkManager::socketMessageReceived(const nlohmann::json& message) {
  if (!message.is_object()) return;
  const auto payloadIt = message.find("payload");
  const nlohmann::json payload =
      payloadIt != message.end() && payloadIt->is_object() ? *payloadIt : nlohmann::json::object();
  const auto room = text(message, "room");
  {
    std::lock_guard lock(mutex_);
    // Messages about other rooms must not remove users from this preview.
    if (room != roomId_) return;
  }
  const auto typeText = text(message, "type");
  const auto type = typeText ? fromRaw<SignalMessageType>(*typeText) : std::nullopt;
  if (!type) return;
  // Just these three types take a user off the list; the others don't concern the preview.
  if (*type != SignalMessageType::BUSY && *type != SignalMessageType::ENDED && *type != SignalMessageType::ENGAGED)
    return;
  const auto userJid = text(payload, "userJid");
  if (userJid && !userJid->empty()) removeUser(*userJid);
}

// One remaining user is no longer treated as a call, so the list is emptied. From [a, b, c],
// removing c leaves [a, b] and one report; then removing b leaves [a], which is cleared and
// reported as empty. joinAfterMicrophone later reads an empty list as an ended call.
void LinkManager::removeUser(const std::string& userId) {
  bool lastOneLeft;
  {
    std::lock_guard lock(mutex_);
    std::erase(callUsers_, userId);
    lastOneLeft = callUsers_.size() == 1;
    if (lastOneLeft) callUsers_.clear();
  }
  // The first report reads the list when it runs: after the clearing above it is empty too.
  reportUsersLater(false);
  if (lastOneLeft) reportUsersLater(true);
}

// Asks for the microphone if the user hasn't decided yet. A refusal ends quietly, without an error
// to the delegate.
void LinkManager::startAudioCapture() {
  onMainQueue([this] {
    switch (CallFloors::permissions().recordPermission()) {
      case QorRecordPermission::granted:
        return outside().createAudioTrack();
      case QorRecordPermission::undetermined:
        return CallFloors::permissions().requestRecordPermission([this](bool granted) {
          if (granted) onMainQueue([this] { outside().createAudioTrack(); });
        });
      case QorRecordPermission::denied:
        return;
    }
  });
}

// The audio track comes first and doesn't depend on the camera, so a refused camera still leaves
// audio. Called with the microphone already granted.
void LinkManager::previewVideo() {
  outside().createAudioTrack();
  // Hops to the main queue itself, as it also runs from the camera permission's callback.
  const auto cameraGranted = [this] { onMainQueue([this] { outside().createVideoTrack(); }); };
  switch (CallFloors::permissions().cameraAuthorization()) {
    case QorAuthorizationStatus::authorized:
      return cameraGranted();
    case QorAuthorizationStatus::notDetermined:
      return CallFloors::permissions().requestCameraAccess([cameraGranted](bool granted) {
        if (granted) cameraGranted();
      });
    default:
      return;
  }
}

// The microphone is a condition for video too: if it is denied, the camera is not even asked for.
void LinkManager::startVideoCapture() {
  onMainQueue([this] {
    switch (CallFloors::permissions().recordPermission()) {
      case QorRecordPermission::granted:
        return previewVideo();
      case QorRecordPermission::undetermined:
        return CallFloors::permissions().requestRecordPermission([this](bool granted) {
          if (granted) onMainQueue([this] { previewVideo(); });
        });
      case QorRecordPermission::denied:
        return;
    }
  });
}

void LinkManager::onLocalVideoTrackCreated(std::shared_ptr<RtcVideoTrack> videoTrack) {
  if (auto delegate = eventDelegate()) delegate->onLocalTrack(std::move(videoTrack));
}

// Nothing is passed on: the delegate is told of the video track alone.
void LinkManager::onLocalAudioTrackCreated(std::shared_ptr<RtcAudioTrack>) {}

void LinkManager::joinCall(Completion completion) {
  // `mutable` lets the captured completion be moved out; in a const lambda std::move would copy
  // it.
  onMainQueue([this, completion = std::move(completion)]() mutable {
    // Kept before any permission is asked for, so the time-out also runs while the user decides.
    // If it fires first, joinAfterMicrophone finds the join no longer pending and stops.
    keepCompletion(std::move(completion), Pending::join);
    const auto refused = [this] {
      // Goes to the completion alone; the delegate's onError is not called for a refused
      // microphone.
      answer(Pending::join, false, QorError::permissonNotGranted("Audio Permission not granted", 785));
    };
    switch (CallFloors::permissions().recordPermission()) {
      case QorRecordPermission::denied:
        return refused();
      case QorRecordPermission::undetermined:
        return CallFloors::permissions().requestRecordPermission([this, refused](bool granted) {
          onMainQueue([this, refused, granted] {
            if (!granted) return refused();
            joinAfterMicrophone();
          });
        });
      case QorRecordPermission::granted:
        // The camera question is asked on the side: its answer is ignored and the join goes on
        // without waiting for it.
        if (CallFloors::permissions().cameraAuthorization() == QorAuthorizationStatus::notDetermined)
          CallFloors::permissions().requestCameraAccess([](bool) {});
        return joinAfterMicrophone();
    }
  });
}

void LinkManager::joinAfterMicrophone() {
  {
    std::lock_guard lock(mutex_);
    if (!join_.pending) return;  // answered meanwhile (time-out, reset)
  }
  const auto service = serviceCallSnapshot();
  // Stricter than anotherCallGoingOn: a connected call blocks the join even if it was itself
  // joined through a link.
  if (CallManager::isOngoingCall() || (service.state && service.fields.mIsCallConnected)) {
    answer(Pending::join, false, QorError::unexpected("Already in Another call", 403));
    return;
  }
  bool inUse, haveRoom, haveUsers;
  {
    std::lock_guard lock(mutex_);
    inUse = linkConnectionInUse_;
    haveRoom = roomId_.has_value();
    haveUsers = !callUsers_.empty();
  }
  const auto socketId = inUse ? outside().mySocketId() : std::nullopt;
  // The call state needs both the link socket's id and the room; without either the join fails
  // below.
  if (socketId && haveRoom) {
    setupCallDetails();
    std::shared_ptr<GroupCallUtils> state;
    nlohmann::json info;
    {
      std::lock_guard lock(mutex_);
      state = groupCallUtils_;
      // If the payload was reset in the meantime, an empty object is passed, which has no
      // "call_status" to act on.
      info = callInfoDict_.value_or(nlohmann::json::object());
    }
    log("joining");
    // Called without mutex_ held, and on the main queue as call control requires: both ways into
    // this method go through onMainQueue.
    incomingcall::handleIncomingCallPayload(info, state);
    return;  // the media-server client answers the completion
  }
  // Known users mean the call seems to be still there, so the error is a plain 403; with none left
  // it is reported as ended, 100602.
  if (haveUsers) {
    answer(Pending::join, false, cantJoin());
  } else {
    answer(Pending::join, false, QorError::call_ended_already("Api returned ended status for call", 100602));
  }
}

// Describes the link's call as if it had been an incoming one, in a new state and a matching
// payload. For room "r1", users [a, b] and muted video this gives call type Audio and a payload
// with "call_type" "audio", "room_id" "r1" and "Jid" a.
void LinkManager::setupCallDetails() {
  const auto o = outside();
  const bool audio = o.isVideoMuted();
  const auto socketId = o.mySocketId();
  std::optional<std::string> room, link;
  std::vector<std::string> users;
  {
    std::lock_guard lock(mutex_);
    room = roomId_;
    link = roomLink_;
    users = callUsers_;
  }
  auto state = std::make_shared<GroupCallUtils>();
  state->update([&](GroupCallUtils::Fields& f) {
    f.mCallDirection = CallDirection::Incoming;
    // Keeps this call from counting as another call in anotherCallGoingOn, and keeps its tracks
    // from being released in unSubscribeToCallEvents.
    f.isJoinedViaLink = true;
    f.mLocalUserSocketId = socketId;
    f.mRoomLink = link;
    f.mRoomId = room;
    f.mCallType = audio ? CallType::Audio : CallType::Video;
  });
  nlohmann::json info = {{"call_status", "CALLING"},
                         {"call_mode", "onetomany"},
                         {"call_type", audio ? "audio" : "video"},
                         {"room_id", room.value_or("")},
                         {"users", users}};
  // front() on an empty vector is undefined, so "Jid" is left out when there are no users.
  if (!users.empty()) info["Jid"] = users.front();
  std::lock_guard lock(mutex_);
  groupCallUtils_ = std::move(state);
  callInfoDict_ = std::move(info);
}

void LinkManager::resetData() {
  // Waiting requests are failed first, so their completions are told rather than left hanging.
  failPending();
  bool inUse;
  {
    std::lock_guard lock(mutex_);
    roomId_.reset();
    roomLink_.reset();
    myId_.reset();
    callUsers_.clear();
    groupCallUtils_.reset();
    callInfoDict_.reset();
    subscribedRoom_.reset();
    inUse = linkConnectionInUse_;
    linkConnectionInUse_ = false;
    // Cancels the delayed subscription posted by connectAndReceiveCallEvents.
    ++resetGeneration_;
  }
  // Disconnects just when the link connection was in use, so a second reset in a row doesn't
  // disconnect again.
  if (inUse) onMainQueue([o = outside()] { o.disconnect(); });
}

// The order matters: waiting requests fail while the delegate is still set, so it hears of them,
// and it is removed before the data goes.
void LinkManager::unSubscribeToCallEvents() {
  onMainQueue([this] {
    failPending();
    setEventDelegate(nullptr);
    resetData();
    const auto service = serviceCallSnapshot();
    const auto current = CallManager::shared().groupCallUtils();
    const bool joinedViaLink = current && current->fields().isJoinedViaLink;
    // A connected call, or a current one joined through the link, may be using the preview's
    // tracks, so they are released when there is neither.
    if (!(service.state && service.fields.mIsCallConnected) && !joinedViaLink) outside().releaseTracks();
  });
}

void LinkManager::setOutsideForTesting(Outside o) {
  std::lock_guard lock(mutex_);
  outside_ = std::move(o);
}

// Zero or a negative time restores kAnswerTimeout. It applies to requests made afterwards; timers
// already running keep theirs.
void LinkManager::setAnswerTimeoutForTesting(std::chrono::milliseconds timeout) {
  std::lock_guard lock(mutex_);
  answerTimeout_ = timeout.count() > 0 ? timeout : std::chrono::milliseconds(kAnswerTimeout);
}

std::optional<std::string> LinkManager::roomId() const {
  std::lock_guard lock(mutex_);
  return roomId_;
}
// A copy in stored order, which may hold duplicates.
std::vector<std::string> LinkManager::callUsers() const {
  std::lock_guard lock(mutex_);
  return callUsers_;
}
std::optional<nlohmann::json> LinkManager::callInfoDict() const {
  std::lock_guard lock(mutex_);
  return callInfoDict_;
}
// Copies the pointer, not the state: the caller shares the object with the call.
std::shared_ptr<GroupCallUtils> LinkManager::groupCallUtils() const {
  std::lock_guard lock(mutex_);
  return groupCallUtils_;
}
bool LinkManager::isLinkConnectionInUse() const {
  std::lock_guard lock(mutex_);
  return linkConnectionInUse_;
}

}  // namespace quorvane
