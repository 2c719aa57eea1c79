// CallSystemFloor: what call control asks of the device's call screen (CallKitManager::shared())
// and of the call history's server sync (CallLogSync::libraryManager()). Reached through
// CallFloors::system(); a test installs a fake of its own. Code: call_floors.cpp.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quorvane {

class CallKitManagerDelegate;

class CallSystemFloor {
 public:
  virtual ~CallSystemFloor() = default;
  // The device lists a call other than the manager's current one.
  virtual bool hasOtherSystemCall() = 0;
  // The screen's delegate (call control: its answer and end actions).
  virtual void setCallKitDelegate(std::shared_ptr<CallKitManagerDelegate> delegate) = 0;
  // The device lists a call that has not ended.
  virtual bool hasUnendedSystemCall() = 0;
  // reportIncomingCall(handle, hasVideo, completion): the completion gets an error text, none on
  // success.
  virtual void reportIncomingCall(const std::string& handle, bool hasVideo,
                                  std::function<void(std::optional<std::string> error)> completion) = 0;
  virtual void updateRemoteHandle(const std::string& handle) = 0;
  virtual void reportOutgoingCall(const std::string& handle) = 0;
  // The screen hears the outgoing call is up.
  virtual void reportOutgoingCallConnected() = 0;
  // endCall(): asks the screen to end the current call (its end action follows on a later turn).
  virtual void endSystemCall() = 0;
  // syncCallLogs(): uploads the rows not yet synced; no completion is kept.
  virtual void syncCallLogs() = 0;
};

}  // namespace quorvane
