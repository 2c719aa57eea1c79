// The call side's start-up: the host takes the shared builder, chains its setters and calls
// buildAndInitialize() (it may run again: each run checks and writes again).
//
//   CallSDK::Builder()
//       .setUserId("alice@chat.example.com")             // the user's JID
//       .setDomainBaseUrl("https://api.example.com/")
//       .setSignalSeverUrl("https://signal.example.com") // spelled so
//       .setVevorSeverUrl("wss://media.example.com")
//       .setAppGroupContainerID("group.com.example.app")
//       .setCallViewController(callScreen)               // an opaque handle of the host
//       .setICEServersList({{{"turn:turn.example.com:3478"}, "user", "credential"}})
//       .setCallDelegate(myCallEvents)
//       .buildAndInitialize();                           // throws QorCallError invalid_input
//
// Checks, in order; the first failure throws before anything is written, and the host cannot tell
// which: a user id that is a JID (contains "@"); a signalling URL containing "https"; a media-server
// URL containing "wss"; at least one ICE server; an application-group id together with a call view
// controller; a REST base URL. The URL checks are substring tests ("x-https-y" passes, "WSS://h"
// fails); the network layer refuses anything but https:// and wss:// (http:// and ws:// only to a
// loopback host) when it connects, with a clear error there.
//
// Then it selects the application group's settings suite, hands the user id, the delegate (none
// clears CallManager's), the URLs, the call view controller and the ICE servers to
// CallManager::shared() (made now when needed), writes CallDefaults (myId, baseUrl, signalUrl,
// vevorUrl) and QorDefaults (myJid, appGroupContainerID, signalServerUrl, callMediaServer,
// baseURL), and opens the call-log database once per process. The ICE servers given here are not
// stored: CallManager::initCallSDK() later reads "callIceServers", which registration writes.
//
// Unlike the chat builder it neither marks the group suite for use ("DidMigrateToAppGroups") nor
// keeps the group id in the library's own suite: until the chat builder has run, the settings
// store writes these values to the own suite.
//
// Threads: any. The builder's values are guarded by one lock; buildAndInitialize() takes a copy
// under it, then checks and writes without holding it, so two concurrent runs each write a
// consistent set. Code: src/calls/control/call_sdk.cpp.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "quorvane/call_delegates.h"
#include "quorvane/call_manager.h"
#include "quorvane/call_records.h"
#include "quorvane/qor_call_error.h"

namespace quorvane {

class CallSDK {
 public:
  // The shared builder, created on first use and kept for the process.
  static CallSDK& Builder();

  // A separate builder with every value absent (the library itself uses Builder()).
  CallSDK() = default;
  CallSDK(const CallSDK&) = delete;
  CallSDK& operator=(const CallSDK&) = delete;

  // ---- chaining setters; none checks its argument ----
  CallSDK& setUserId(const std::string& id);
  CallSDK& setDomainBaseUrl(const std::string& baseUrl);
  CallSDK& setSignalSeverUrl(const std::string& url);
  CallSDK& setVevorSeverUrl(const std::string& url);
  CallSDK& setAppGroupContainerID(const std::string& containerID);
  CallSDK& setCallViewController(ViewControllerHandle viewController);
  CallSDK& setICEServersList(const std::vector<RtcIceServer>& iceServers);
  CallSDK& setCallDelegate(std::shared_ptr<CallManagerDelegate> delegate);

  // Throws QorCallError invalid_input (see above).
  void buildAndInitialize();

  // ---- the builder's values (absent until set) ----
  std::optional<std::string> userId() const;
  std::optional<std::string> restServerBaseUrl() const;
  std::optional<std::string> signalServerUrl() const;
  std::optional<std::string> vevorServerUrl() const;
  std::optional<std::string> appGroupContainerID() const;
  ViewControllerHandle callViewController() const;
  // Kept for the host; nothing in the library reads it.
  ViewControllerHandle rootViewController() const;
  void setRootViewController(ViewControllerHandle rootViewController);
  std::optional<std::vector<RtcIceServer>> iceServerList() const;
  std::shared_ptr<CallManagerDelegate> delegate() const;

 private:
  struct Values {
    std::optional<std::string> userId;
    std::optional<std::string> restServerBaseUrl;
    std::optional<std::string> signalServerUrl;
    std::optional<std::string> vevorServerUrl;
    std::optional<std::string> appGroupContainerID;
    ViewControllerHandle callViewController;
    ViewControllerHandle rootViewController;
    std::optional<std::vector<RtcIceServer>> iceServerList;
    std::shared_ptr<CallManagerDelegate> delegate;
  };
  mutable std::mutex mutex_;
  Values values_;  // guarded by mutex_
};

}  // namespace quorvane
