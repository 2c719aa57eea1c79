/*
 * Connects one signalling client to the component that follows it: connection changes arrive as
 * delegate calls, server events as notifications, and both go to the events delegate set at that
 * moment. connectToSignalServer() must come before the requests, which are otherwise dropped
 * without telling the caller. The ordinary and the link instance differ in forLink_, which keeps
 * their notification names apart. Manager and client hold each other strongly until
 * disconnectFromSocketServer() breaks the tie and clears the stored ids.
 */
#include "calls/signalling/signal_server_manager.h"

#include <cassert>
#include <utility>

#include "calls/state/call_service_state.h"
#include "calls/state/group_call_utils.h"
#include "calls/state/call_side_events.h"
#include "platform/debug_print.h"
#include "platform/dispatch.h"
#include "platform/notification_center.h"
#include "calls/state/call_manager_state.h"

namespace quorvane {
namespace {

using Json = nlohmann::json;

void checkQueue() { assert(platform::DispatchQueue::isMainThread() && "signalling runs on the main queue"); }

// The object of a notification when it is a JSON object with at least one member.
const Json* objectOf(const platform::Notification& notification) {
  // Null for a text, for another JSON kind such as an array, and for {}. The result points into
  // the notification, so it must not be kept beyond the observer's call.
  const Json* object = notification.objectAs<Json>();
  return object && object->is_object() && !object->empty() ? object : nullptr;
}

// Each inner pair starts with a string, so the brace list becomes an object rather than an array
// of arrays: "Ann" and "u" give {"displayName":"Ann","imageUrl":"u"}.
Json userDetails(const std::string& displayName, const std::string& imageUrl) {
  return Json{{"displayName", displayName}, {"imageUrl", imageUrl}};
}

}  // namespace

// The constructor is private, so make_shared cannot reach it. Without an owning shared_ptr,
// shared_from_this() in connectToSignalServer() would throw.
std::shared_ptr<SignalServerManager>* SignalServerManager::make(bool forLink) {
  // Held by a shared_ptr so that its clients can hold it as their delegate.
  return new std::shared_ptr<SignalServerManager>(new SignalServerManager(forLink));
}

SignalServerManager& SignalServerManager::shared() {
  // The pointer is never deleted, so no destructor runs at process exit while observers still hold
  // a bare pointer to the manager.
  static auto* instance = make(false);  // kept for the process
  return **instance;
}

SignalServerManager& SignalServerManager::sharedForLink() {
  static auto* instance = make(true);  // kept for the process
  return **instance;
}

SignalServerManager::SignalServerManager(bool forLink) : forLink_(forLink) {}

void SignalServerManager::connectToSignalServer() {
  checkQueue();
  // A client that is still connecting or reconnecting does not count as connected, so calling
  // again at that stage starts over with a new one.
  if (signalServer_ && signalServer_->isConnected()) return;
  // Releasing the previous client queues its stop and gives no onDisConnected(). Its handlers find
  // no state afterwards, so it cannot post under the names the new client uses.
  signalServer_ = std::make_shared<SignalServer>(forLink_);
  // Delegate and observers are set before connect(), so that neither the first onConnected() nor
  // the first "id" is lost.
  signalServer_->setConnectionDelegate(shared_from_this());
  addObservers();
  signalServer_->connect();
}

void SignalServerManager::disconnectFromSocketServer() {
  checkQueue();
  // The local copy keeps the client alive if a delegate called from disconnect() resets
  // signalServer_. Both delegates are cleared only after disconnect(), so socketDisconnected()
  // still gets through.
  if (auto server = signalServer_) {
    server->disconnect();
    server->setConnectionDelegate(nullptr);
  }
  signalServer_.reset();
  mySocketId_.reset();
  socketEventsDelegate_.reset();
  // Both instances write this one shared value, so ending either connection clears it.
  CallManagerState::shared().setOwnSocketId(std::nullopt);
  removeObservers();
}

bool SignalServerManager::isSocketConnected() const {
  checkQueue();
  return signalServer_ && signalServer_->isConnected();
}

// The manager's address is the tag given at registration in addObservers().
void SignalServerManager::removeObservers() { platform::NotificationCenter::defaultCenter().removeObservers(this); }

void SignalServerManager::addObservers() {
  checkQueue();
  // Each new connection registers again; without this removal a second one would deliver each
  // event twice.
  removeObservers();
  auto& center = platform::NotificationCenter::defaultCenter();
  auto observe = [&](const char* base, std::function<void(const platform::Notification&)> block) {
    // The link instance observes "ROOMSUBSCRIBED-LINK" where the ordinary one observes
    // "ROOMSUBSCRIBED".
    center.addObserver(SignalServer::notificationName(base, forLink_), std::move(block), this);
  };
  // Each event goes to the delegate registered when it arrives.
  auto forward = [this](void (SocketEventsDelegate::*call)(const Json&)) {
    // Captures by value, because the block outlives addObservers().
    return [this, call](const platform::Notification& n) {
      const Json* object = objectOf(n);
      if (!object) return;
      // The copy keeps the delegate alive even if its own handler replaces or clears the
      // registration.
      if (auto d = socketEventsDelegate_) ((*d).*call)(*object);
    };
  };
  auto subscription = [this](bool subscribed) {
    return [this, subscribed](const platform::Notification& n) {
      const Json* object = objectOf(n);
      if (!object) return;
      if (auto d = socketEventsDelegate_) d->subscribedToRoom(subscribed, *object);
    };
  };
  // The only event taken as a text; an "id" that carries an object is ignored.
  observe(kSocketIdCreatedNotification, [this](const platform::Notification& n) {
    if (const auto* id = n.objectAs<std::string>()) socketIdHandler(*id);
  });
  observe(kSocketMessageCreatedNotification, forward(&SocketEventsDelegate::socketMessageReceived));
  observe(kRoomCreatedNotification, forward(&SocketEventsDelegate::socketRoomCreated));
  observe(kRoomJoinedNotification, forward(&SocketEventsDelegate::socketRoomJoined));
  observe(kRoomJoinNotification, forward(&SocketEventsDelegate::socketRoomJoin));
  observe(kRoomSubscribedNotification, subscription(true));
  observe(kSubscriptionFailureNotification, subscription(false));
}

void SignalServerManager::socketIdHandler(const std::string& socketId) {
  checkQueue();
  // Both copies are stored before the delegate is considered, so exitRoom() can send "from" even
  // when nobody was told the id.
  mySocketId_ = socketId;
  CallManagerState::shared().setOwnSocketId(socketId);
  // The ordinary connection opened without a call keeps its id to itself.
  if (!forLink_ && CallManagerState::shared().makeConnectionsOnly()) return;
  if (auto d = socketEventsDelegate_) d->socketIdCreated(socketId);
}

void SignalServerManager::onConnected() {
  checkQueue();
  if (auto d = socketEventsDelegate_) d->socketConnected();
}

void SignalServerManager::onError() {
  checkQueue();
  if (auto d = socketEventsDelegate_) d->socketError();
}

// Leaves signalServer_ in place without a socket; the next connectToSignalServer() replaces it.
void SignalServerManager::onDisConnected() {
  checkQueue();
  if (auto d = socketEventsDelegate_) d->socketDisconnected();
}

void SignalServerManager::createAndJoinRoom(const std::string& roomId, const std::string& jid,
                                            const std::string& callType, const std::string& joinMode) {
  checkQueue();
  qorPrint("#signalling createAndJoinRoom roomID : " + roomId);
  const auto call = callservicestate::current();
  // With no current call this is false and the caller's joinMode goes out unchanged; for a call
  // joined by link, "link" overrides whatever was passed.
  const bool joinedViaLink = call && call->fields().isJoinedViaLink;
  // Read when the request is built, so the room gets the mute state of that moment.
  const auto mutes = callSideEvents().localTrackMutes();
  auto& manager = CallManagerState::shared();
  const Json request{{"room", roomId},
                     {"jid", jid},
                     {"callType", callType},
                     {"isAudioMute", mutes.audio},
                     {"isVideoMute", mutes.video},
                     {"joinMode", joinedViaLink ? std::string("link") : joinMode},
                     {"userDetails", userDetails(manager.myNamae(), manager.myImageUrl())}};
  if (signalServer_) signalServer_->emitMessageForRoomEvent(request);
}

// Name and image come from the caller here, whereas createAndJoinRoom() reads them from
// CallManagerState.
void SignalServerManager::subscribeToRoom(const std::string& roomId, const std::string& jid, const std::string& roomLink,
                                          const std::string& displayName, const std::string& imageUrl) {
  checkQueue();
  const Json request{
      {"room", roomId}, {"jid", jid}, {"roomLink", roomLink}, {"userDetails", userDetails(displayName, imageUrl)}};
  if (signalServer_) signalServer_->emitSubscribe(request);
}

// Must precede disconnectFromSocketServer(), which drops both the client and the id used for
// "from".
void SignalServerManager::exitRoom(const std::string& roomId, const std::string& jid) {
  checkQueue();
  Json request{{"room", roomId}, {"jid", jid}};
  // Without an id the key is absent, not null.
  if (mySocketId_) request["from"] = *mySocketId_;
  if (signalServer_) signalServer_->emitExitMessage(request);
}

// The payload is nested unchanged. Even with {} as payload the outer object has four members, so
// the empty-object check in SignalServer does not drop it.
void SignalServerManager::sendMessage(const std::string& from, SignalMessageType type, const nlohmann::json& payload,
                                      const std::string& room) {
  checkQueue();
  const Json message{{"from", from}, {"type", toRaw(type)}, {"payload", payload}, {"room", room}};
  if (signalServer_) signalServer_->emitMessage(message);
}

// Refers to the member itself, which changes with the next connect or disconnect; copy it to hold
// on to a client.
const std::shared_ptr<SignalServer>& SignalServerManager::signalServer() const {
  checkQueue();
  return signalServer_;
}

std::shared_ptr<SocketEventsDelegate> SignalServerManager::socketEventsDelegate() const {
  checkQueue();
  return socketEventsDelegate_;
}

// Past events are not replayed: a delegate set after "id" arrived has to read mySocketId(). The
// replaced delegate is not told.
void SignalServerManager::setSocketEventsDelegate(std::shared_ptr<SocketEventsDelegate> delegate) {
  checkQueue();
  socketEventsDelegate_ = std::move(delegate);
}

const std::optional<std::string>& SignalServerManager::mySocketId() const {
  checkQueue();
  return mySocketId_;
}

}  // namespace quorvane
