// WebSocketChannel: the instance, the message rule and the requests.
#include "calls/media/websocket_channel.h"

#include <cassert>

#include "calls/state/call_participants_utilities.h"
#include "calls/state/call_service_state.h"
#include "calls/state/group_call_utils.h"
#include "calls/media/session_description_json.h"
#include "core/log_writer.h"
#include "net/websocket.h"
#include "platform/debug_print.h"
#include "platform/dispatch.h"
#include "calls/state/call_manager_state.h"
#include "quorvane/call_utils.h"

namespace quorvane {

namespace {

void assertMain() { assert(platform::DispatchQueue::isMainThread()); }

// "handle 123", or "handle (none)" for a handle without an id.
std::string describe(const VevorHandle& handle) {
  return "VevorHandle " + (handle.handleId ? std::to_string(*handle.handleId) : std::string("(none)"));
}

}  // namespace

WebSocketChannel& WebSocketChannel::shared() {
  // Held through a shared_ptr so that weak_from_this() works for the reply actions, and never
  // deleted, so no destructor runs at process exit.
  static auto* channel = new std::shared_ptr<WebSocketChannel>(make());  // lives for the process
  return **channel;
}

std::shared_ptr<WebSocketChannel> WebSocketChannel::make() {
  return std::shared_ptr<WebSocketChannel>(new WebSocketChannel());
}

WebSocketChannel::WebSocketChannel() = default;
WebSocketChannel::~WebSocketChannel() = default;

void WebSocketChannel::setSocketForTesting(std::optional<TestSocket> socket) { testSocket_ = std::move(socket); }

bool WebSocketChannel::socketOpen() const { return hasSocket_ && socketOpen_; }

nlohmann::json WebSocketChannel::request(const char* vevor, bool withSession) const {
  // A request made while the socket is not open is dropped by send(): no id is drawn for it.
  nlohmann::json message = {{"vevor", vevor}, {"transaction", socketOpen() ? QorCallUtils::randomString(12) : ""}};
  if (withSession) message["session_id"] = sessionId.value_or(0);
  return message;
}

// The one way out for requests. The transaction is stored before the text goes out, so a reply
// delivered at once, as a test's socket may do, already finds its actions. A request given no
// actions stores nothing, and no reply can be matched to it by its transaction.
void WebSocketChannel::send(nlohmann::json message, const std::string& logLine,
                            std::function<void(const nlohmann::json&)> success,
                            std::function<void(const nlohmann::json&)> error) {
  assertMain();
  // A request that cannot go out leaves nothing behind: no transaction, no queueing, no line.
  if (!socketOpen()) return;
  if (!logLine.empty()) LogWriter::shared().write(logLine);
  const std::string tid = message["transaction"].get<std::string>();
  if (success || error) {
    if (transDict) {
      auto t = std::make_shared<VevorTransaction>();
      t->tid = tid;
      t->success = std::move(success);
      t->error = std::move(error);
      (*transDict)[tid] = std::move(t);
    }
  }
  std::string text;
  try {
    text = message.dump(2);
  } catch (const nlohmann::json::exception&) {
    qorPrint("#callopt WebSocketChannel message cannot be written as JSON");
  }
  if (testSocket_) {
    if (testSocket_->send) testSocket_->send(text);
  } else if (socket_) {
    socket_->sendText(std::move(text));
  }
}

// ---- the session and the handles ----

void WebSocketChannel::createSession() {
  // The channel owns transDict and so the stored actions; a strong pointer in them would form a
  // cycle and keep the channel alive while the reply is outstanding.
  auto weak = weak_from_this();
  send(request("create", false), "WebSocketChannel create session",
       [weak](const nlohmann::json& reply) {
         if (auto self = weak.lock()) self->onSessionCreated(reply);
       },
       [](const nlohmann::json&) { qorPrint("#callopt WebSocketChannel create session error"); });
}

void WebSocketChannel::publisherCreateHandle() {
  // Being in the maps is what counts, not just a remembered id. After leaveRoom() empties them, an
  // old publisherAttachTid_ or publisherHandleID no longer blocks a new attach.
  const bool pending = !publisherAttachTid_.empty() && transDict && transDict->count(publisherAttachTid_);
  const bool attached = publisherHandleID && handleDict && handleDict->count(publisherHandleID);
  if (pending || attached) {
    qorPrint("#callopt WebSocketChannel publisher handle not attached again: this session has one");
    return;
  }
  auto message = request("attach");
  message["plugin"] = kPlugin;
  // Read before the message is moved away. With a closed socket request() gives an empty
  // transaction, so this becomes empty too and the dropped attach does not look pending.
  publisherAttachTid_ = message["transaction"].get<std::string>();
  auto weak = weak_from_this();
  send(std::move(message), "WebSocketChannel publisher handle",
       [weak](const nlohmann::json& reply) {
         if (auto self = weak.lock()) self->onPublisherHandleAttached(reply);
       },
       [](const nlohmann::json&) {});
}

void WebSocketChannel::attachPublisherForCall(const std::string& url) {
  assertMain();
  // Set before the branches, since while the session's "create" is unanswered this wish is all the
  // call leaves behind.
  publisherWanted_ = true;
  if (socketOpen() && isSessionCreated) {
    publisherCreateHandle();
  } else if (socketOpen()) {
    // The session's reply attaches the publisher (no longer a pre-connection). An attach now would
    // name the previous session, and with the reply's own attach make a second handle and room.
    qorPrint("#callopt WebSocketChannel call start while the session is being made: its reply attaches");
  } else if (!url.empty()) {
    initWithURL(url, false);
  }
}

void WebSocketChannel::subscriberCreateHandle(const std::string& feedId, const std::string& display) {
  // Unanswered attaches count as well, or a burst of feeds could pass this test before a single
  // reply came. With 5 feeds held and 3 attaches in flight the sum is 8, and the next one is
  // refused.
  if (subscriberHandleCount() >= kMaxPublishers) {
    qorPrint("#callopt WebSocketChannel subscriber not attached: the room's publishers are all subscribed");
    return;
  }
  // Has to come before the count goes up: send() would drop the request, and no reply would take
  // the count down again.
  if (!socketOpen()) return;  // dropped, as every request without an open socket
  auto message = request("attach");
  message["plugin"] = kPlugin;
  auto weak = weak_from_this();
  ++subscriberAttachesInFlight_;
  // Shared by both outcomes. leaveRoom() may have set the count to 0 already, and taking one from
  // an unsigned 0 would wrap to a huge number and refuse all later attaches.
  const auto settled = [weak] {
    if (auto self = weak.lock(); self && self->subscriberAttachesInFlight_ > 0) --self->subscriberAttachesInFlight_;
  };
  send(std::move(message), "WebSocketChannel subcriber create display " + display,
       [weak, feedId, display, settled](const nlohmann::json& reply) {
         settled();
         if (auto self = weak.lock()) self->onSubscriberHandleAttached(reply, feedId, display);
       },
       [settled](const nlohmann::json&) { settled(); });
}

std::size_t WebSocketChannel::subscriberHandleCount() const {
  return (feedDict ? feedDict->size() : 0) + subscriberAttachesInFlight_;
}

// ---- the room ----

void WebSocketChannel::createRoom(const VevorHandle& handle) {
  auto message = request("message");
  message["handle_id"] = handle.handleId ? nlohmann::json(*handle.handleId) : nlohmann::json("");
  message["body"] = {{"request", "create"},       {"description", "iOS call room"}, {"bitrate", 512000},
                     {"bitrate_cap", true},       {"publishers", kMaxPublishers},                {"audiolevel_ext", true},
                     {"audiolevel_event", true},  {"audio_active_packets", 1},      {"audio_level_average", 60}};
  auto weak = weak_from_this();
  send(std::move(message), "WebSocketChannel create room",
       [weak](const nlohmann::json& reply) {
         if (auto self = weak.lock()) self->onRoomCreated(reply);
       },
       [](const nlohmann::json&) {});
}

void WebSocketChannel::publisherJoinRoom(const VevorHandle& handle, const std::string& roomId) {
  auto message = request("message");
  message["handle_id"] = handle.handleId ? nlohmann::json(*handle.handleId) : nlohmann::json("");
  message["body"] = {{"request", "join"},
                     {"room", roomId},
                     {"ptype", "publisher"},
                     {"display", CallManagerState::shared().ownJID().value_or("iOS WebRtc")}};
  send(std::move(message), "WebSocketChannel publisher join room, handle : " + describe(handle) + " roomid " + roomId);
}

void WebSocketChannel::publisherCreateOffer(std::int64_t handleId, const RtcSessionDescription& sdp, bool audio,
                                            bool video) {
  auto message = request("message");
  message["handle_id"] = handleId;
  message["jsep"] = SessionDescriptionJSON::dictionary(sdp);
  // configureBitRate() uses the same "configure" request with a bitrate alone; here it carries the
  // two media flags, and the offer travels beside the body in "jsep".
  message["body"] = {{"request", "configure"}, {"audio", audio}, {"video", video}};
  send(std::move(message), "WebSocketChannel create offer handleId " + std::to_string(handleId));
}

void WebSocketChannel::subcriberJoinRoom(const VevorHandle& handle, const std::string& roomId) {
  auto message = request("message");
  // An absent id goes out as the number 0, as in the detach request, while createRoom() and
  // publisherJoinRoom() send an empty text instead. An absent feed goes out as null.
  message["handle_id"] = handle.handleId.value_or(0);
  message["body"] = {{"request", "join"},
                     {"room", roomId},
                     {"ptype", "subscriber"},
                     {"feed", handle.feedId ? nlohmann::json(*handle.feedId) : nlohmann::json(nullptr)}};
  const std::string id = handle.handleId ? std::to_string(*handle.handleId) : std::string("(none)");
  send(std::move(message), "WebSocketChannel subscriber join room  handleId " + id + ", roomID " + roomId);
}

void WebSocketChannel::subscriberCreateAnswer(std::int64_t handleId, const RtcSessionDescription& sdp,
                                              const std::string& roomId) {
  auto message = request("message");
  message["handle_id"] = handleId;
  message["jsep"] = SessionDescriptionJSON::dictionary(sdp);
  message["body"] = {{"request", "start"}, {"room", roomId}};
  send(std::move(message), "WebSocketChannel subcriber create answer handleID " + std::to_string(handleId));
}

void WebSocketChannel::trickleCandidate(std::int64_t handleId, const RtcIceCandidate& candidate) {
  auto message = request("trickle");
  message["handle_id"] = handleId;
  message["candidate"] = {
      {"candidate", candidate.sdp},
      {"sdpMid", candidate.sdpMid.empty() ? nlohmann::json(nullptr) : nlohmann::json(candidate.sdpMid)},
      {"sdpMLineIndex", candidate.sdpMLineIndex}};
  send(std::move(message));
}

void WebSocketChannel::subscriberOnLeaving(const VevorHandle& handle) {
  auto message = request("detach");
  message["handle_id"] = handle.handleId.value_or(0);
  // The reply removes this handle (the maps may hold another under the same id by then).
  std::shared_ptr<VevorHandle> entry;
  if (handleDict) {
    // Looks for the very object, not an equal id: if id 7 now belongs to another handle, the
    // addresses differ and that one is not taken.
    if (auto it = handleDict->find(handle.handleId); it != handleDict->end() && it->second.get() == &handle) {
      entry = it->second;
    }
  }
  if (!entry && feedDict && handle.feedId) {
    if (auto it = feedDict->find(*handle.feedId); it != feedDict->end() && it->second.get() == &handle) {
      entry = it->second;
    }
  }
  // The parameter is only a reference and may be gone when the reply comes, so a handle held in
  // neither map is copied for the action to own.
  if (!entry) entry = std::make_shared<VevorHandle>(handle);
  auto weak = weak_from_this();
  send(std::move(message), "WebSocketChannel subcriber on leaving handle " + describe(handle),
       [weak, entry](const nlohmann::json&) {
         if (auto self = weak.lock()) self->onSubscriberDetached(entry);
       },
       [](const nlohmann::json&) {});
}

void WebSocketChannel::leaveRoom() {
  assertMain();
  if (publisherHandleID) {
    const std::size_t handles = handleDict ? handleDict->size() : 0;
    bool destroy = false;
    // The user list is asked for only with two handles or fewer. Three handles mean a leave at
    // once; two handles and a list of one user mean a destroy; two handles and two users, or an
    // empty list, mean a leave.
    if (handles <= 2) destroy = CallParticipantsUtilities::shared().getCallUsersList().size() == 1;
    if (destroy) {
      std::string room;
      if (auto call = callservicestate::current()) room = call->fields().mRoomId.value_or("");
      destroyRoom(*publisherHandleID, room);
    } else {
      leaveRoom(*publisherHandleID);
    }
  }
  // The maps are emptied after the requests, because the choice above counts handleDict. clear()
  // leaves an optional holding an empty map, so send() can store transactions again;
  // publisherHandleID keeps its value.
  if (transDict) transDict->clear();
  // The actions that would lower this count were just dropped with transDict, so without the reset
  // the lost attaches would go on taking up subscriber places.
  subscriberAttachesInFlight_ = 0;
  if (handleDict) handleDict->clear();
  if (feedDict) feedDict->clear();
}

void WebSocketChannel::leaveRoom(std::int64_t handleId) {
  auto message = request("message");
  message["handle_id"] = handleId;
  message["body"] = {{"request", "leave"}};
  send(std::move(message), "WebSocketChannel leave room handle " + std::to_string(handleId));
}

void WebSocketChannel::destroyRoom(std::int64_t handleId, const std::string& roomId) {
  auto message = request("message");
  message["handle_id"] = handleId;
  message["body"] = {{"request", "destroy"}, {"room", roomId}, {"permanent", true}};
  send(std::move(message), "WebSocketChannel destroy room " + roomId + " , handle " + std::to_string(handleId));
}

void WebSocketChannel::configureBitRate(std::int64_t session, std::int64_t handleId, std::int64_t bitrate) {
  // The session comes from the caller, not from sessionId, so request() is told to leave it out
  // and the one given is filled in afterwards.
  auto message = request("message", false);
  message["session_id"] = session;
  message["handle_id"] = handleId;
  message["body"] = {{"request", "configure"}, {"bitrate", bitrate}};
  send(std::move(message));
}

void WebSocketChannel::keepAlive() {
  // A tick before the session exists goes out with session id 0, and one on a closed socket is
  // dropped by send(), so the caller need not check either.
  send(request("keepalive"), "WebSocketChannel socket Keepalive");
}

// ---- lookups ----

std::string WebSocketChannel::displayName(std::optional<std::int64_t> handleId) const {
  // handleDict can hold a handle under no id, so an absent id is turned away here before the
  // search could find it.
  if (!handleId || !handleDict) return "";
  auto it = handleDict->find(handleId);
  if (it == handleDict->end() || !it->second) return "";
  return it->second->display.value_or("");
}

std::string WebSocketChannel::displayNameForFeed(const std::string& feedId) const {
  if (feedDict) {
    // A known feed without a display gives an empty text; the own JID stands in only for a feed
    // that has no handle.
    if (auto it = feedDict->find(feedId); it != feedDict->end() && it->second) return it->second->display.value_or("");
  }
  return CallManagerState::shared().ownJID().value_or("");
}

}  // namespace quorvane
