// SignallingFloor: what call control asks of the signalling client (SignalServerManager::shared(),
// main queue). Reached through CallFloors::signalling(); a test installs a fake of its own.
// Code: call_floors.cpp.
#pragma once

#include <string>

namespace quorvane {

class SignallingFloor {
 public:
  virtual ~SignallingFloor() = default;
  virtual bool isSignalServerConnected() = 0;
  // disconnectFromSocketServer(); signalServer = nil.
  virtual void disconnectSignalServer() = 0;
  // socketEventsDelegate = nil.
  virtual void clearSocketEventsDelegate() = 0;
  // createAndJoinRoom(room, jid, callType, joinMode).
  virtual void createAndJoinRoom(const std::string& roomId, const std::string& jid, const std::string& callType,
                                 const std::string& joinMode) = 0;
  // connectToSignalServer(): opens the signalling connection.
  virtual void connectToSignalServer() = 0;
};

}  // namespace quorvane
