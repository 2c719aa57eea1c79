/*
 * Gathers the host's call settings one by one and puts them into effect together. The setters
 * write only values_, under mutex_; buildAndInitialize() copies the set, checks it, and hands it
 * to the call manager, the stored defaults and the call-log database. A setter called after that
 * shows in the getters at once, but reaches the call manager only with the next build.
 */
#include "quorvane/call_sdk.h"

#include "calls/system/call_database_controller.h"
#include "quorvane/call_utils.h"
#include "quorvane/qor_constants.h"
#include "quorvane/qor_defaults.h"

namespace quorvane {

namespace {

bool filled(const std::optional<std::string>& text) { return text && !text->empty(); }
// A case-sensitive search at any position: "a@b" contains "@". An absent or empty text answers
// false before the optional is dereferenced.
bool contains(const std::optional<std::string>& text, const char* part) {
  return filled(text) && text->find(part) != std::string::npos;
}

}  // namespace

CallSDK& CallSDK::Builder() {
  static CallSDK* shared = new CallSDK();  // lives for the process
  return *shared;
}

// Returning *this lets the calls be chained. The lock is taken anew for each setter, so a chain as
// a whole is not atomic.
#define QOR_CALL_BUILDER_SETTER(signature, body) \
  CallSDK& CallSDK::signature {                  \
    std::lock_guard lock(mutex_);                \
    body;                                        \
    return *this;                                \
  }
// Values are stored as given, empty ones too; they are judged only when buildAndInitialize() runs.
QOR_CALL_BUILDER_SETTER(setUserId(const std::string& id), values_.userId = id)
QOR_CALL_BUILDER_SETTER(setDomainBaseUrl(const std::string& baseUrl), values_.restServerBaseUrl = baseUrl)
QOR_CALL_BUILDER_SETTER(setSignalSeverUrl(const std::string& url), values_.signalServerUrl = url)
QOR_CALL_BUILDER_SETTER(setVevorSeverUrl(const std::string& url), values_.vevorServerUrl = url)
QOR_CALL_BUILDER_SETTER(setAppGroupContainerID(const std::string& containerID),
                        values_.appGroupContainerID = containerID)
QOR_CALL_BUILDER_SETTER(setCallViewController(ViewControllerHandle viewController),
                        values_.callViewController = std::move(viewController))
QOR_CALL_BUILDER_SETTER(setICEServersList(const std::vector<RtcIceServer>& iceServers),
                        values_.iceServerList = iceServers)
QOR_CALL_BUILDER_SETTER(setCallDelegate(std::shared_ptr<CallManagerDelegate> delegate),
                        values_.delegate = std::move(delegate))
#undef QOR_CALL_BUILDER_SETTER

void CallSDK::buildAndInitialize() {
  // Working on a copy gives the checks and the writes the same set of values, and frees mutex_
  // before other classes are called; code reached from there can use the getters without locking
  // twice.
  Values v;
  {
    std::lock_guard lock(mutex_);
    v = values_;
  }
  // 1. The checks; nothing is written before they pass. The user id is stored as the own JID
  //    (the chat side's own-message rules read it, every call message carries it), so a bare id
  //    is refused.
  const bool valid = contains(v.userId, "@") && contains(v.signalServerUrl, "https") &&
                     contains(v.vevorServerUrl, "wss") && v.iceServerList && !v.iceServerList->empty() &&
                     filled(v.appGroupContainerID) && v.callViewController && filled(v.restServerBaseUrl);
  // The dereferences below rely on this throw. The delegate is not among the checks, so a null one
  // is passed on.
  if (!valid) throw QorCallError::invalid_input();

  // 2-6. The settings suite, then the call manager.
  QorConstants::setSuiteName(*v.appGroupContainerID);
  auto& manager = CallManager::shared();
  manager.setOwnJID(v.userId);
  QorDefaults::setMyJid(*v.userId);
  CallManager::setDelegate(v.delegate);
  manager.setSignalServerUrl(v.signalServerUrl);
  manager.setVevorWebSocketUrl(v.vevorServerUrl);
  CallManager::setCallViewController(v.callViewController);
  manager.setIceServerList(v.iceServerList);
  // 7. The stored configuration, in this order.
  CallDefaults::setMyId(*v.userId);
  // The user id and the three server URLs go to both CallDefaults and QorDefaults. All come from
  // the same copy, so the two sets of keys agree after a build.
  CallDefaults::setBaseUrl(*v.restServerBaseUrl);
  CallDefaults::setSignalUrl(*v.signalServerUrl);
  CallDefaults::setVevorUrl(*v.vevorServerUrl);
  QorDefaults::setAppGroupContainerID(*v.appGroupContainerID);
  QorDefaults::setSignalServerUrl(*v.signalServerUrl);
  QorDefaults::setCallMediaServer(*v.vevorServerUrl);
  QorDefaults::setBaseURL(*v.restServerBaseUrl);
  // 8. The call-log database: its controller made once per process, its file opened.
  CallDatabaseController::openInstance();
}

// Getters return copies, which a later setter does not change.
#define QOR_CALL_BUILDER_GETTER(type, name) \
  type CallSDK::name() const {              \
    std::lock_guard lock(mutex_);           \
    return values_.name;                    \
  }
QOR_CALL_BUILDER_GETTER(std::optional<std::string>, userId)
QOR_CALL_BUILDER_GETTER(std::optional<std::string>, restServerBaseUrl)
QOR_CALL_BUILDER_GETTER(std::optional<std::string>, signalServerUrl)
QOR_CALL_BUILDER_GETTER(std::optional<std::string>, vevorServerUrl)
QOR_CALL_BUILDER_GETTER(std::optional<std::string>, appGroupContainerID)
QOR_CALL_BUILDER_GETTER(ViewControllerHandle, callViewController)
QOR_CALL_BUILDER_GETTER(ViewControllerHandle, rootViewController)
QOR_CALL_BUILDER_GETTER(std::optional<std::vector<RtcIceServer>>, iceServerList)
QOR_CALL_BUILDER_GETTER(std::shared_ptr<CallManagerDelegate>, delegate)
#undef QOR_CALL_BUILDER_GETTER

void CallSDK::setRootViewController(ViewControllerHandle rootViewController) {
  // buildAndInitialize() neither checks this value nor passes it on.
  std::lock_guard lock(mutex_);
  values_.rootViewController = std::move(rootViewController);
}

}  // namespace quorvane
