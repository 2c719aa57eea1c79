// WebSocketChannel: what the media server sends, and the actions of the kept transactions.
#include <cassert>
#include <cmath>
#include <limits>

#include "calls/state/call_service_state.h"
#include "calls/state/call_side_events.h"
#include "calls/state/group_call_utils.h"
#include "calls/media/websocket_channel.h"
#include "model/json_nesting.h"
#include "platform/debug_print.h"
#include "platform/dispatch.h"
#include "calls/state/call_manager_state.h"
#include "quorvane/qor_helpers.h"

namespace quorvane {

namespace {

// A session or handle id: a JSON integer that fits 64 bits, or a number without a fraction in
// that range; anything else is absent.
std::optional<std::int64_t> readId(const nlohmann::json& value) {
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float()) {
    const double d = value.get<double>();
    if (!std::isfinite(d) || std::trunc(d) != d || d < -9.2233720368547758e18 || d >= 9.2233720368547758e18) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

const nlohmann::json* member(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> text(const nlohmann::json& object, const char* key) {
  const auto* v = member(object, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

// "plugindata"."data" when it is an object.
const nlohmann::json* pluginData(const nlohmann::json& message) {
  const auto* plugin = member(message, "plugindata");
  const auto* data = plugin ? member(*plugin, "data") : nullptr;
  return data && data->is_object() ? data : nullptr;
}

// "data"."id" of a success reply.
std::optional<std::int64_t> replyId(const nlohmann::json& reply) {
  const auto* data = member(reply, "data");
  const auto* id = data ? member(*data, "id") : nullptr;
  return id ? readId(*id) : std::nullopt;
}

// The speaking level of an "audio-level-dBov-avg" (lower is louder).
std::int64_t audioLevel(std::int64_t dBov) {
  if (dBov < 0) return 0;
  if (dBov <= 20) return 10;
  if (dBov <= 55) return 9 - (dBov - 21) / 5;
  if (dBov <= 58) return 2;
  if (dBov == 59) return 1;
  return 0;
}

std::string trimmed(const std::string& s) {
  const char* space = " \t\n\r\v\f";
  const auto first = s.find_first_not_of(space);
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(space) - first + 1);
}

// The call service's call state, when there is one.
std::optional<GroupCallUtils::Fields> serviceCall() {
  auto call = callservicestate::current();
  if (!call) return std::nullopt;
  return call->fields();
}

}  // namespace

std::shared_ptr<VevorHandle> WebSocketChannel::handleFor(const nlohmann::json& message) const {
  const auto* sender = member(message, "sender");
  if (!sender || !handleDict) return nullptr;
  const auto id = readId(*sender);
  if (!id) return nullptr;
  auto it = handleDict->find(id);
  return it == handleDict->end() ? nullptr : it->second;
}

void WebSocketChannel::onSocketMessage(const std::string& text) {
  assert(platform::DispatchQueue::isMainThread());
  if (text.size() > kMaxTextBytes) {
    qorPrint("#callopt WebSocketChannel message dropped: longer than 1 MiB");
    return;
  }
  if (!jsonNestingWithin(text, kMaxJsonDepth)) {
    qorPrint("#callopt WebSocketChannel message dropped: nested too deep");
    return;
  }
  nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
  if (message.is_discarded()) {
    qorPrint("#callopt WebSocketChannel message dropped: not JSON");
    return;
  }
  if (!message.is_object()) return;
  onMessageObject(message);
}

void WebSocketChannel::onMessageObject(const nlohmann::json& message) {
  const auto transaction = text(message, "transaction");
  const auto vevor = text(message, "vevor").value_or("");
  const auto handle = handleFor(message);

  if (vevor == "success" || vevor == "error") {
    if (!transaction || !transDict) return;
    auto it = transDict->find(*transaction);
    if (it == transDict->end()) return;
    const auto t = it->second;  // the action may change the map
    const auto& action = vevor == "success" ? t->success : t->error;
    if (action) action(message);
    if (transDict) transDict->erase(*transaction);
  } else if (vevor == "event") {
    onPluginEvent(message, handle);
  } else if (vevor == "detached") {
    if (handle && handle->onLeaving) handle->onLeaving(*handle);
  } else if (vevor == "slowlink") {
    const auto* sender = member(message, "sender");
    onSlowLink(sender ? readId(*sender).value_or(0) : 0);
  } else if (vevor == "webrtcup" || vevor == "media" || vevor == "ack" || vevor == "keepalive") {
    qorPrint("#callopt WebSocketChannel " + vevor);
  } else if (vevor == "timeout") {
    const auto* session = member(message, "session_id");
    qorPrint("#callopt WebSocketChannel timeout session " + (session ? session->dump() : std::string("none")));
  } else if (vevor == "hangup") {
    const auto* sender = member(message, "sender");
    const auto* session = member(message, "session_id");
    const auto* reason = member(message, "reason");
    qorPrint("#callopt WebSocketChannel hangup sender " + (sender ? sender->dump() : std::string("none")) +
             " session " + (session ? session->dump() : std::string("none")) + " reason " +
             (reason ? reason->dump() : std::string("none")));
  }
}

void WebSocketChannel::onPluginEvent(const nlohmann::json& message, const std::shared_ptr<VevorHandle>& handle) {
  if (const auto* data = pluginData(message)) {
    const auto videoroom = text(*data, "videoroom").value_or("");
    // Publishers: every listed feed but the own one gets a subscriber handle. Before the own
    // "joined" is acted on: the own publisher's set-up (its connection, the local tracks, the
    // offer) holds this queue for tens of ms, and the subscriptions' round trips need not wait.
    if (const auto* publishers = member(*data, "publishers"); publishers && publishers->is_array()) {
      const auto own = CallManagerState::shared().ownJID();
      for (const auto& entry : *publishers) {
        const auto id = text(entry, "id");
        const auto display = text(entry, "display");
        if (!id || !display) continue;
        if (own && trimmed(*display) == *own) continue;
        subscriberCreateHandle(*id, *display);
      }
    }
    if (videoroom == "joined") {
      if (handle && handle->onJoined) handle->onJoined(*handle);
    } else if (videoroom == "destroyed") {
      callRoomDestroyed(text(*data, "room").value_or(""));
    } else if (videoroom == "talking" || videoroom == "stopped-talking") {
      const auto* level = member(*data, "audio-level-dBov-avg");
      const auto id = text(*data, "id");
      if (level && level->is_number_integer() && id) {
        const auto user = displayNameForFeed(*id);
        if (auto host = CallManagerState::delegate()) {
          if (videoroom == "talking") {
            const std::int64_t dBov = level->is_number_unsigned() && level->get<std::uint64_t>() > 1'000'000
                                          ? 1'000'000
                                          : level->get<std::int64_t>();
            host->onUserSpeaking(user, audioLevel(dBov));
          } else {
            host->onUserStoppedSpeaking(user);
          }
        }
      }
    }
    // Leaving: the feed's subscriber handle detaches.
    if (const auto leaving = text(*data, "leaving"); leaving && feedDict) {
      if (auto it = feedDict->find(*leaving); it != feedDict->end() && it->second) {
        const auto h = it->second;
        if (h->onLeaving) h->onLeaving(*h);
      }
    }
  }
  const auto* jsep = member(message, "jsep");
  if (jsep && jsep->is_object() && handle && handle->onRemoteJsep) handle->onRemoteJsep(*handle, *jsep);
}

// The media server destroyed a room (its owner ended the call, unheard here while this device's
// signalling was away, for instance): the call in that room has no media left and ends now, as
// the host is told, rather than when its connections time out. Another room's end is not ours.
void WebSocketChannel::callRoomDestroyed(const std::string& room) {
  const auto call = serviceCall();
  if (room.empty() || !call || call->mRoomId.value_or("") != room) return;
  qorPrint("#callopt WebSocketChannel the call's room was destroyed: the call ends");
  CallManagerState::processCallStatus("", CALLSTATUS::DISCONNECTED);
  callSideEvents().disconnectCall();
}

// ---- the actions of the kept transactions ----

void WebSocketChannel::onSessionCreated(const nlohmann::json& reply) {
  if (const auto* data = member(reply, "data"); data && data->is_object()) sessionId = replyId(reply);
  // A new session (the re-open after a failure): the handles and requests of the old one are gone
  // with it, and the room's publishers are subscribed again under this one.
  if (handleDict) handleDict->clear();
  if (feedDict) feedDict->clear();
  if (transDict) {
    const auto current = text(reply, "transaction");
    std::erase_if(*transDict, [&](const auto& entry) { return entry.first != current; });
  }
  subscriberAttachesInFlight_ = 0;
  isSessionCreated = true;
  fireKeepAlive();
  if (publisherWanted_) {
    publisherCreateHandle();
  } else if (CallManagerState::shared().makeConnectionsOnly()) {
    callSideEvents().connectToSignalServer();
  } else {
    // A pre-connection's session, answered after a call started and before its media did: that
    // start attaches the publisher on this session (one handle, one room).
    qorPrint("#callopt WebSocketChannel session made before the call's media start: nothing attached yet");
  }
}

void WebSocketChannel::onPublisherHandleAttached(const nlohmann::json& reply) {
  auto handle = std::make_shared<VevorHandle>();
  handle->handleId = replyId(reply);
  handle->display = CallManagerState::shared().ownJID();
  auto weak = weak_from_this();
  handle->onJoined = [weak](VevorHandle& h) {
    auto self = weak.lock();
    if (self && self->delegate) self->delegate->onPublisherJoined(h.handleId.value_or(0));
  };
  handle->onRemoteJsep = [weak](VevorHandle& h, const nlohmann::json& jsep) {
    auto self = weak.lock();
    if (self && self->delegate) self->delegate->onPublisherRemoteJsep(h.handleId.value_or(0), jsep);
  };
  if (handleDict) (*handleDict)[handle->handleId] = handle;
  publisherHandleID = handle->handleId;

  const auto call = serviceCall();
  const std::string room = call ? call->mRoomId.value_or("") : "";
  if (isRejoinCalled && !room.empty()) {
    publisherJoinRoom(*handle, room);
  } else if (call && call->mCallDirection == CallDirection::Outgoing) {
    createRoom(*handle);
  } else {
    publisherJoinRoom(*handle, room);
  }
}

void WebSocketChannel::onRoomCreated(const nlohmann::json& reply) {
  const auto* data = pluginData(reply);
  if (!data || text(*data, "videoroom") != std::optional<std::string>("created")) return;
  if (const auto tid = text(reply, "transaction"); tid && transDict) transDict->erase(*tid);
  const auto handle = handleFor(reply);
  if (!handle) return;
  const std::string room = text(*data, "room").value_or("");
  if (delegate) delegate->onRoomCreated(room);
  publisherJoinRoom(*handle, room);
}

void WebSocketChannel::onSubscriberHandleAttached(const nlohmann::json& reply, const std::string& feedId,
                                                  const std::string& display) {
  auto handle = std::make_shared<VevorHandle>();
  handle->handleId = replyId(reply);
  handle->feedId = feedId;
  handle->display = display;
  auto weak = weak_from_this();
  handle->onRemoteJsep = [weak, display](VevorHandle& h, const nlohmann::json& jsep) {
    auto self = weak.lock();
    if (self && self->delegate && h.handleId) self->delegate->subscriberHandleRemoteJsep(*h.handleId, jsep, display);
  };
  handle->onLeaving = [weak](VevorHandle& h) {
    if (auto self = weak.lock()) self->subscriberOnLeaving(h);
  };
  if (handleDict) (*handleDict)[handle->handleId] = handle;
  if (feedDict) (*feedDict)[feedId] = handle;
  const auto call = serviceCall();
  subcriberJoinRoom(*handle, call ? call->mRoomId.value_or("") : "");
}

void WebSocketChannel::onSubscriberDetached(const std::shared_ptr<VevorHandle>& handle) {
  if (delegate && handle->handleId) delegate->onLeaving(std::to_string(*handle->handleId));
  if (handleDict) {
    if (auto it = handleDict->find(handle->handleId); it != handleDict->end() && it->second == handle) {
      handleDict->erase(it);
    }
  }
  if (feedDict && handle->feedId) {
    if (auto it = feedDict->find(*handle->feedId); it != feedDict->end() && it->second == handle) feedDict->erase(it);
  }
}

}  // namespace quorvane
