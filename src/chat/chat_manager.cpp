// ChatManager: the two objects and what making them does, the process-wide state, the host's
// delegates, the configuration setters and initialize. The connection life cycle is in
// chat_connection.cpp, the session clear in chat_session_clear.cpp, the unread separator and the
// senders outside the roster in chat_unread.cpp.
#include "quorvane/chat_manager.h"

#include <atomic>

#include "account/rest_token.h"
#include "account/rest_url.h"
#include "chat/chat_background_queue.h"
#include "chat/chat_log.h"
#include "chat/chat_xmpp_delegates.h"
#include "chat/qor_core_controller.h"
#include "contacts/feature_hooks.h"
#include "platform/debug_print.h"
#include "core/unicode_text.h"
#include "core/xmpp_identity.h"
#include "database/qor_database_controller.h"
#include "platform/application.h"
#include "platform/notification_center.h"
#include "quorvane/media_utils.h"
#include "quorvane/net_status.h"
#include "quorvane/qor_constants.h"
#include "quorvane/qor_defaults.h"
#include "quorvane/qor_helpers.h"
#include "quorvane/qor_utils_jid.h"
#include "quorvane/web_logins_manager.h"
#include "messaging/ongoing_chat.h"

namespace quorvane {

namespace {

// Process-wide, not per object: both ChatManager objects and the static accessors below share this
// one flag. It is atomic because it is read and written without taking mutex_.
std::atomic<bool> connectionSuspended{false};

// What the layers below ask of the chat facade (contacts/feature_hooks.h).
void registerFeatureHooks() {
  // Each hook calls shared() when it runs, not when it is registered, so registering at program
  // start builds no ChatManager. The first hook to run may build the full object.
  featurehooks::setLocalNotification([](const ChatMessage& message, const std::string& groupJid, bool isFromPush) {
    ChatManager::shared().showLocalNotification(message, groupJid, isFromPush);
  });
  featurehooks::setSessionReset([] { ChatManager::shared().resetSDKData(); });
  // The delegate is held as a local shared pointer for the length of the call, so the host can
  // replace it meanwhile. With no delegate set, the announcement does nothing.
  featurehooks::setLogoutAnnouncement([] {
    if (auto delegate = ChatManager::shared().logoutDelegate()) delegate->didReceiveLogout();
  });
}


}  // namespace

// Registered when the program starts. Every program that links the library links this object:
// the archive's link interface names the symbol as undefined (CMakeLists.txt, quorvane.pc).
extern "C" const bool qor_chat_feature_hooks = (registerFeatureHooks(), true);

// ---------------------------------------------------------------- the two objects

ChatManager& ChatManager::shared() {
  // The static is initialised once even when several threads arrive together, and it is never
  // deleted. Blocks queued with a captured this therefore stay valid until the process ends.
  static ChatManager* manager = new ChatManager(Creation::full);  // lives for the process
  return *manager;
}

// A second, separate object for use without a stream. Making it also suspends the connection for
// the full object, because the flag is shared.
ChatManager& ChatManager::sharedWithNoConnection() {
  static ChatManager* manager = new ChatManager(Creation::reduced);  // lives for the process
  return *manager;
}

ChatManager::ChatManager(Creation creation) {
  // Done before any other step. Making the full object later does not clear the flag; only
  // setIsConnectionSuspended(false) does.
  if (creation == Creation::reduced) connectionSuspended = true;
  // One queue per process: a second object keeps the first one's queue and its order.
  chatBackgroundQueue();
  // The handlers are set before monitoring starts, so its start is reported too. Whichever object
  // is made second finds monitoring running and does not start it again.
  auto& net = NetStatus::shared();
  net.setDidStartMonitoringHandler([] { chatLog("Network Monitoring Started"); });
  net.setDidStopMonitoringHandler([] { chatLog("Network Monitoring Stopped"); });
  if (!net.isMonitoring()) net.startMonitoring();
  // The reduced object ends here: it opens no database, registers no stream delegates and observes
  // no application state.
  if (creation == Creation::reduced) return;

  // Called for its effect, with the result dropped. The controller has to exist before
  // initDelegates, because the stream delegates registered there read and write through it.
  QorDatabaseController::shared();
  QorDatabaseController::printDatabasePath();
  // Run in the background so that the first caller of shared() does not wait for the files to be
  // moved.
  executeInBackground([] { MediaUtils::transferDocumentDirectoryFiles(); });
  initDelegates();
  // Both blocks capture nothing, as connect and willResignActive are static. The observers are
  // never removed here, which fits an object that lives for the process.
  auto& center = platform::NotificationCenter::defaultCenter();
  center.addObserver(
      platform::Application::kWillEnterForeground,
      [](const platform::Notification&) {
        chatLog("#con  #app entered foreground");
        connect();
      },
      this);
  center.addObserver(
      platform::Application::kWillResignActive,
      [](const platform::Notification&) { willResignActive(); }, this);
}

// Run once, from the full object's constructor. The reduced object never gets here, so it does not
// replace these registrations.
void ChatManager::initDelegates() {
  // The network handler keeps no reference to the object.
  NetStatus::shared().setNetStatusChangeHandler([] { netStatusChanged(); });
  // The member is filled before the registration that passes it on, and it keeps the adapter
  // alive. The adapter refers back to this object, which is never destroyed.
  xmppDelegates_ = std::make_shared<ChatXmppDelegates>(*this);
  ChatXmppDelegates::registerWith(QorXmppController::current().chatConnectionManager(), xmppDelegates_);
  // Held strongly there; this object lives for the process, so the hold owns nothing.
  QorTranslationManager::shared().setDelegate(
      std::shared_ptr<QorTranslationManagerDelegate>(std::shared_ptr<void>(), static_cast<QorTranslationManagerDelegate*>(this)));
  // Web sessions hear the server's web-logout notices from the first stream on, not only once the
  // host first asks for them.
  WebLoginsManager::shared();
}

// ---------------------------------------------------------------- process-wide state

std::string ChatManager::onGoingChatUserJid() { return OngoingChat::jid(); }

// The receive code is given this jid anew with each arriving message, so a change counts from the
// next message on.
void ChatManager::setOnGoingChatUser(const std::string& jid) { OngoingChat::set(jid); }

bool ChatManager::isConnectionSuspended() { return connectionSuspended.load(); }
// Only stores the flag; it neither opens nor closes the stream. The logout, for example, sets it
// and then disconnects in a step of its own.
void ChatManager::setIsConnectionSuspended(bool suspended) { connectionSuspended.store(suspended); }

// ---------------------------------------------------------------- host delegates

#define QOR_CHAT_DELEGATE(Type, getter, setter, member)                       \
  std::shared_ptr<Type> ChatManager::getter() const {                         \
    std::lock_guard lock(mutex_);                                             \
    return member;                                                            \
  }                                                                           \
  void ChatManager::setter(std::shared_ptr<Type> delegate) {                  \
    std::shared_ptr<Type> previous;                                           \
    {                                                                         \
      std::lock_guard lock(mutex_);                                           \
      previous = std::exchange(member, std::move(delegate));                  \
    }                                                                         \
  }
// The getter copies the pointer under the lock, so the caller can use the delegate unlocked even
// if it is replaced meanwhile. The setter moves the old delegate into previous, declared outside
// the locked block, so a host destructor that runs there does not run under mutex_. Passing null
// clears the delegate.
QOR_CHAT_DELEGATE(ConnectionEventDelegate, connectionDelegate, setConnectionDelegate, connectionDelegate_)
QOR_CHAT_DELEGATE(LogoutDelegate, logoutDelegate, setLogoutDelegate, logoutDelegate_)
QOR_CHAT_DELEGATE(MessageEventsDelegate, messageEventsDelegate, setMessageEventsDelegate, messageEventsDelegate_)
QOR_CHAT_DELEGATE(TypingStatusDelegate, typingStatusDelegate, setTypingStatusDelegate, typingStatusDelegate_)
QOR_CHAT_DELEGATE(AdminBlockDelegate, adminBlockDelegate, setAdminBlockDelegate, adminBlockDelegate_)
QOR_CHAT_DELEGATE(AdminBlockCurrentUserDelegate, adminBlockCurrentUserDelegate, setAdminBlockCurrentUserDelegate,
                  adminBlockCurrentUserDelegate_)
QOR_CHAT_DELEGATE(ArchiveEventsDelegate, archiveEventsDelegate, setArchiveEventsDelegate, archiveEventsDelegate_)
QOR_CHAT_DELEGATE(LocalNotificationDelegate, localNotificationDelegate, setLocalNotificationDelegate,
                  localNotificationDelegate_)
#undef QOR_CHAT_DELEGATE

// ---------------------------------------------------------------- configuration

void ChatManager::setAppGroupContainerId(const std::string& id) {
  // The order matters: the suite name is in place before the core controller is first asked for
  // and before the id is written to the defaults.
  QorConstants::setSuiteName(id);
  QorCoreController::shared();
  QorDefaults::setAppGroupContainerID(id);
}

// A refused URL is only logged, nothing is thrown, and the URL stored earlier stays in force.
void ChatManager::setBaseURL(const std::string& baseURL) {
  if (baseURL.empty()) {
    chatLog("Base URL cannot be empty");
    return;
  }
  // The stored form ends in a slash: a URL ending in "/v1" is kept as "/v1/", and one ending in
  // "/v1/" is unchanged. back() needs the empty check above.
  const std::string url = baseURL.back() == '/' ? baseURL : baseURL + "/";
  if (!account::isAcceptedRestUrl(url)) {
    chatLog("Base URL not stored: only https:// (or http:// to a loopback host) is accepted");
    return;
  }
  QorDefaults::setBaseURL(url);
}

void ChatManager::setUserCountryISOCode(const std::string& isoCode) {
  // The code is checked only while contact sync is on, so enableContactSync has to be called first
  // for the checks to apply. With sync off the code is stored as given.
  if (QorDefaults::enableContactSync()) {
    if (isoCode.empty()) throw QorError::unexpected("ISO Code cannot be empty", ErrorCode::CANNOT_PROCESS);
    // Two or three characters pass, four throw, and the code stored earlier is then kept.
    if (characterCount(isoCode) > 3)
      throw QorError::unexpected("ISO code of a country cannot be greater than 3 characters", ErrorCode::INVALID_DATA);
  }
  QorDefaults::setCountryCode(isoCode);
}

void ChatManager::setIV(const std::string& iv) {
  // Both checks throw before the write, so a refused IV leaves the stored one untouched. Empty
  // input gets its own error; 15 or 17 characters get the invalid data one.
  if (iv.empty()) throw QorError::unexpected("IV cannot be empty", ErrorCode::CANNOT_PROCESS);
  // The cipher takes only 16 characters: any other IV would make every later message fail.
  if (characterCount(iv) != 16)
    throw QorError::invalid_data("IV must be 16 characters", ErrorCode::INVALID_DATA);
  QorDefaults::setIV(iv);
}

void ChatManager::setAuthToken(const std::string& token) { account::storeRestToken(token); }

// Checks its arguments before writing, so a bad argument changes nothing stored. After that it
// stores the account, derives the user's jid, marks the user logged in and connects, in that
// order.
void ChatManager::initialize(const std::string& username, const std::string& secretKey,
                             const std::string& xmppDomain, std::int64_t xmppPort) {
  chatLog("initialize " + username + " " + xmppDomain + " " + std::to_string(xmppPort));  // never the key
  // Port 0 passes; only a negative port is refused.
  if (username.empty() || secretKey.empty() || xmppDomain.empty() || xmppPort < 0)
    throw QorError::arguments_empty_or_nil("One of the passed  argument is empty or invalid",
                                           ErrorCode::ARGUMENTS_EMPTY_OR_NIL_OR_INVALID);
  QorDefaults::setMyXmppUsername(username);
  QorDefaults::setMyXmppPassword(secretKey);
  QorDefaults::setXmppDomain(xmppDomain);
  QorDefaults::setXmppPort(xmppPort);
  generateXmppResource();
  // Read back from the defaults, not taken from the argument, so a username that was not kept
  // stops the login here. The account values are already written by then, but the user is not yet
  // marked logged in.
  const std::string stored = QorDefaults::myXmppUsername();
  if (stored.empty())
    throw QorError::unexpected("ChatManager not initialised, to initialise call ChatManager.shared().initialize()",
                               ErrorCode::DATA_NOT_AVAILABLE);
  // getMyJid takes no argument and works from stored values, so it must follow the writes above.
  // The last login jid is then copied from what was just stored.
  QorDefaults::setMyJid(QorUtils::getMyJid());
  QorDefaults::setLastLoginJid(QorDefaults::myJid());
  // Set before connecting. A forced logout is ignored while this is false, so one arriving on the
  // new stream must find it true.
  QorDefaults::setIsLoggedIn(true);
  connect();
}

bool ChatManager::isLastSeenEnabled() { return QorDefaults::hideLastSeen(); }
void ChatManager::setMediaEncryption(bool isEnable) { QorDefaults::setEnableFileEncryption(isEnable); }
void ChatManager::hideNotificationContent(bool hide) { QorDefaults::setHideNotificationContent(hide); }
// Turning sync on does not recheck a country code that is already stored.
void ChatManager::enableContactSync(bool isEnable) { QorDefaults::setEnableContactSync(isEnable); }

// An empty URL is logged and the stored one kept. Any other is stored exactly as given, with no
// slash added, unlike the base URL.
void ChatManager::setSignalServer(const std::string& signalServerUrl) {
  if (signalServerUrl.empty()) {
    chatLog("Signal Server Url cannot be empty");
    return;
  }
  QorDefaults::setSignalServerUrl(signalServerUrl);
}

void ChatManager::setMaximumPinningForRecentChat(std::int64_t maxPinChat) {
  QorDefaults::setMaximumRecentChatPin(maxPinChat);
}
// Deletes nothing itself. It stores the setting that deleteMediaFromGallery checks first: while it
// is false, that method returns at once, even when the caller asks to revoke media access. The
// overload taking message ids does the removal.
void ChatManager::deleteMediaFromDevice(bool deleteMedia) { QorDefaults::setDeleteMediaFromDevice(deleteMedia); }
void ChatManager::disableLocalNotification() { QorConstants::setIsLoaclNotificationEnabled(false); }
void ChatManager::setRegisterDeviceType(const std::string& deviceType) { QorDefaults::setDeviceType(deviceType); }

}  // namespace quorvane
