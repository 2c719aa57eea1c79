// What a call component implements to follow a signalling connection. The room control
// (SignalServerManager) holds one as its socketEventsDelegate and calls it on the main queue.
// Every operation has an empty default, so an adopter overrides only what it follows.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace quorvane {

class SocketEventsDelegate {
 public:
  virtual ~SocketEventsDelegate() = default;
  virtual void socketConnected() {}
  virtual void socketError() {}
  virtual void socketDisconnected() {}
  // The server sent "id" (not told on SignalServerManager::shared() while
  // CallManagerState::shared().makeConnectionsOnly() is true).
  virtual void socketIdCreated(const std::string& socketId) { (void)socketId; }
  // The objects below are never empty.
  // "message": the call-message envelope {"from", "type", "payload", "room"}.
  virtual void socketMessageReceived(const nlohmann::json& message) { (void)message; }
  // "created".
  virtual void socketRoomCreated(const nlohmann::json& room) { (void)room; }
  // "join".
  virtual void socketRoomJoin(const nlohmann::json& room) { (void)room; }
  // "joined".
  virtual void socketRoomJoined(const nlohmann::json& participant) { (void)participant; }
  // true for "subscribed", false for "failure".
  virtual void subscribedToRoom(bool subscribed, const nlohmann::json& details) {
    (void)subscribed;
    (void)details;
  }
};

}  // namespace quorvane
