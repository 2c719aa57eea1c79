// SignalServerManager: the library's one door to the signalling server. It owns the current
// SignalServer (a new one for each connection attempt), remembers the socket id the server gave
// it, observes its client's notifications and hands each event to the one SocketEventsDelegate
// registered at the time; it builds the objects of the four requests.
//
//   SignalServerManager::shared()        ordinary calls; its delegate is the media-server client
//   SignalServerManager::sharedForLink() joining a call by link ("-LINK" notifications)
//
// Both are made on first use and kept for the process. States: idle (no client) → connecting
// (connectToSignalServer()) → connected (the client's connected event, then "id") → ended (the
// connection ended for good; the client has no socket). After a connection ends by itself
// mySocketId, CallManagerState::shared().ownSocketId() and the delegate stay; only
// disconnectFromSocketServer() clears them. A reconnection's new "id" overwrites both ids.
//
// Events without a delegate are lost (the socket id is still stored). A notification whose
// object is of the wrong kind, or an empty object, is ignored. Emits without a client, with an
// empty object or while the connection is not open send nothing (SignalServer).
//
// Threads: everything runs on the main queue (asserted in debug builds), where the client
// delivers its events; nothing is locked.
#pragma once

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>

#include "calls/state/signal_message_type.h"
#include "calls/signalling/signal_server.h"
#include "calls/signalling/socket_connection_delegate.h"
#include "calls/signalling/socket_events_delegate.h"

namespace quorvane {

class SignalServerManager : public SocketConnectionDelegate,
                            public std::enable_shared_from_this<SignalServerManager> {
 public:
  static SignalServerManager& shared();
  static SignalServerManager& sharedForLink();

  // Nothing while the current client is connected; otherwise a new client (the previous one is
  // dropped without a disconnect), this instance its connection delegate, addObservers(), connect.
  void connectToSignalServer();
  // Disconnects and drops the client; clears mySocketId, the events delegate and
  // CallManagerState::shared().ownSocketId(); stops observing.
  void disconnectFromSocketServer();
  bool isSocketConnected() const;
  // (Re)registers the observers of this instance's seven notification names.
  void addObservers();

  // "createAndJoinRoom" {"room", "jid", "callType", "isAudioMute", "isVideoMute", "joinMode",
  // "userDetails" {"displayName", "imageUrl"}}; "joinMode" is "link" whenever the call service's
  // current call was joined by link.
  void createAndJoinRoom(const std::string& roomId, const std::string& jid, const std::string& callType,
                         const std::string& joinMode);
  // "subscribeRoom" {"room", "jid", "roomLink", "userDetails" {"displayName", "imageUrl"}}.
  void subscribeToRoom(const std::string& roomId, const std::string& jid, const std::string& roomLink,
                       const std::string& displayName, const std::string& imageUrl);
  // "exit" {"room", "jid", "from" (only once a socket id is known)}.
  void exitRoom(const std::string& roomId, const std::string& jid);
  // "message" {"from", "type" (the raw text), "payload", "room"}.
  void sendMessage(const std::string& from, SignalMessageType type, const nlohmann::json& payload,
                   const std::string& room);

  bool forLink() const { return forLink_; }
  const std::shared_ptr<SignalServer>& signalServer() const;
  std::shared_ptr<SocketEventsDelegate> socketEventsDelegate() const;
  // Held strongly; replaced by whoever registers last.
  void setSocketEventsDelegate(std::shared_ptr<SocketEventsDelegate> delegate);
  const std::optional<std::string>& mySocketId() const;

  // SocketConnectionDelegate
  void onConnected() override;
  void onError() override;
  void onDisConnected() override;

  SignalServerManager(const SignalServerManager&) = delete;
  SignalServerManager& operator=(const SignalServerManager&) = delete;

 private:
  explicit SignalServerManager(bool forLink);
  static std::shared_ptr<SignalServerManager>* make(bool forLink);
  void removeObservers();
  void socketIdHandler(const std::string& socketId);

  const bool forLink_;
  std::shared_ptr<SignalServer> signalServer_;
  std::shared_ptr<SocketEventsDelegate> socketEventsDelegate_;
  std::optional<std::string> mySocketId_;
};

}  // namespace quorvane
