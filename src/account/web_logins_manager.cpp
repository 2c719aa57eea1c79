/*
 * Runs a web login over a Socket.IO connection and looks after the stored web sessions.
 * getSocketId opens the connection and waits for an id; only then can handleQrCodeData seal the
 * credentials with that id and emit them, and didLogin ends the attempt with the server's verdict.
 * Errors, disconnects and two timers end it too. The shared State is changed on one serial queue,
 * and counters tell a timer whether its attempt is still the current one. Logouts reported by the
 * server delete the stored row and then reach the host's delegate on the main thread.
 */
#include "quorvane/web_logins_manager.h"

#include <any>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <utility>

#include "account/web_login_cipher.h"
#include "account/web_login_manager.h"
#include "account/web_login_queue.h"
#include "account/web_login_waits.h"
#include "account/web_logout_listener.h"
#include "database/qor_database_controller.h"
#include "platform/debug_print.h"
#include "platform/dispatch.h"
#include "quorvane/qor_defaults.h"
#include "quorvane/qor_helpers.h"
#include "xmpp/qor_xmpp_controller.h"

namespace quorvane {

namespace account {

namespace {
constexpr std::chrono::milliseconds kIdWait = std::chrono::seconds(30);
constexpr std::chrono::milliseconds kAnswerWait = std::chrono::seconds(60);
// Atomic because a test may change the waits on one thread while the login queue reads them.
std::atomic<std::int64_t> idWaitMs{kIdWait.count()};
std::atomic<std::int64_t> answerWaitMs{kAnswerWait.count()};
}  // namespace

std::chrono::milliseconds webLoginIdWait() { return std::chrono::milliseconds(idWaitMs.load()); }
std::chrono::milliseconds webLoginAnswerWait() { return std::chrono::milliseconds(answerWaitMs.load()); }

void setWebLoginWaitsForTesting(std::chrono::milliseconds idWait, std::chrono::milliseconds answerWait) {
  // Each wait falls back on its own: 500 ms and zero give 500 ms for the id and the default 60 s
  // for the answer.
  idWaitMs = (idWait.count() > 0 ? idWait : kIdWait).count();
  answerWaitMs = (answerWait.count() > 0 ? answerWait : kAnswerWait).count();
}

}  // namespace account

namespace {

constexpr char kSuccess[] = "Success";
constexpr char kError[] = "Error";
constexpr char kQrError[] = "handleQrCodeData Error";

using Handler = WebLoginsManager::CompletionHandler;

// Blocks on this queue call handlers that may call the manager again, so the code depends on sync
// accepting a nested call from the queue itself.
platform::DispatchQueue& webLoginQueue() { return platform::DispatchQueue::serial(kWebLoginQueue); }

void flowLog(const std::string& what) { qorPrint("#flow WebLoginsManager " + what); }

void answer(const Handler& handler, bool success, const char* text) {
  if (handler) handler(success, text);
}

// A "statusCode" that is a number equal to 200.
bool isLoginSuccess(const AnyList& data) {
  if (data.empty()) return false;
  const auto* map = std::any_cast<AnyDict>(&data.front());
  if (!map) return false;
  const auto it = map->find("statusCode");
  if (it == map->end()) return false;
  // any_cast matches the exact type and gives null otherwise, so 200 as int64 and 200.0 as double
  // pass, while the text "200" or a plain int is refused.
  if (const auto* i = std::any_cast<std::int64_t>(&it->second)) return *i == 200;
  if (const auto* d = std::any_cast<double>(&it->second)) return *d == 200.0;
  return false;
}

}  // namespace

// The login fields are confined to "webLoginQueue": every host call changes them inside a sync
// block on it, the connection's events arrive there. Handlers are taken out of the state before
// they are called, so a handler that calls the manager again finds a consistent state.
// `mutex` guards only the host's web-logout delegate.
struct WebLoginsManager::State {
  // Empty until the current connection has received its id; the login and the id timer both test
  // for that.
  std::string socketId;                          // mSocketId
  std::shared_ptr<SocketConnection> connection;  // socketConnection
  Handler loginHandler;
  Handler socketIdHandler;
  std::uint64_t attempt = 0;     // each new connection and each reset: older timers are stale
  std::uint64_t loginRound = 0;  // each "qrlogin" sent

  mutable std::mutex mutex;
  std::shared_ptr<WebLogoutDelegate> webLogoutDelegate;
  std::shared_ptr<WebLogoutListener> listener;

  // The steps of reset(), on the queue. Without a connection nothing changes.
  void reset() {
    if (!connection) return;
    // The local pointer keeps the old connection alive for the calls below while the state already
    // shows none.
    auto old = std::move(connection);
    connection.reset();
    socketId.clear();
    // Delegates go first, so that closing the connection is not reported back here as a disconnect
    // of the attempt.
    old->setConnectionDelegate(nullptr);
    old->setWebLoginDelegate(nullptr);
    old->disConnectFor(WebLoginsManager::eventId);
    old->disConnectFor(WebLoginsManager::eventQrLogin);
    // Handlers still held here are dropped without an answer. Code that owes one moves them out
    // before calling reset.
    loginHandler = nullptr;
    socketIdHandler = nullptr;
    ++attempt;
  }
};

WebLoginsManager& WebLoginsManager::shared() {
  // The outer pointer is never freed, so the manager is not destroyed at process exit. The inner
  // shared_ptr is what makes shared_from_this work in getSocketId.
  static auto* manager = new std::shared_ptr<WebLoginsManager>(new WebLoginsManager());
  return **manager;
}

WebLoginsManager::WebLoginsManager() : state_(std::make_shared<State>()) {
  state_->listener = std::make_shared<WebLogoutListener>(*this);
  QorXmppController::shared().chatConnectionManager().setWebLogoutDelegate(state_->listener);
}

WebLoginsManager::~WebLoginsManager() = default;

std::shared_ptr<WebLogoutDelegate> WebLoginsManager::webLogoutDelegate() const {
  std::lock_guard lock(state_->mutex);
  return state_->webLogoutDelegate;
}

void WebLoginsManager::setWebLogoutDelegate(std::shared_ptr<WebLogoutDelegate> delegate) {
  std::lock_guard lock(state_->mutex);
  state_->webLogoutDelegate = std::move(delegate);
}

// ---------------------------------------------------------------- login

std::optional<QrCodeInfo> WebLoginsManager::getQrCodeInfo(const std::string& qrCodeString) const {
  return account::WebLoginCipher::decodeQrCode(qrCodeString);
}

void WebLoginsManager::getSocketId(CompletionHandler completionHandler) {
  flowLog("getSocketId");
  webLoginQueue().sync([&] {
    auto& s = *state_;
    // A live connection that already has its id is reused, and the waiting time and a new
    // connection are spared.
    if (s.connection && s.connection->hasSocket() && !s.socketId.empty()) {
      answer(completionHandler, true, kSuccess);
      return;
    }
    // Taken out before reset, which would drop it unanswered. The explicit null is needed because
    // a moved-from std::function has an unspecified state.
    Handler replaced = std::move(s.socketIdHandler);
    s.socketIdHandler = nullptr;
    // A connection still waiting for its id is closed before the new one is made.
    s.reset();
    // Set only after reset, which clears both handlers.
    s.socketIdHandler = std::move(completionHandler);
    auto connection = std::make_shared<SocketConnection>();
    s.connection = connection;
    const std::uint64_t attempt = ++s.attempt;
    // The replaced handler is answered only once the new attempt is in place. It may call reset or
    // getSocketId itself, which the next line detects by comparing connections.
    answer(replaced, false, kError);
    if (s.connection != connection) return;  // the replaced handler started something else
    if (!connection->hasSocket()) {
      flowLog("getSocketId: no usable signalling URL");
      Handler waiting = std::move(s.socketIdHandler);
      s.reset();
      answer(waiting, false, kError);
      return;
    }
    auto self = shared_from_this();
    // Both delegates are set before connect so that early events find a receiver.
    connection->setWebLoginDelegate(self);
    connection->setConnectionDelegate(self);
    connection->connect();
    // The weak pointer keeps a pending timer from prolonging the life of the state.
    webLoginQueue().asyncAfter(account::webLoginIdWait(), [weak = std::weak_ptr<State>(state_), attempt] {
      auto st = weak.lock();
      if (!st || st->attempt != attempt || !st->socketId.empty()) return;
      flowLog("no id in time");
      Handler waiting = std::move(st->socketIdHandler);
      st->reset();
      answer(waiting, false, kError);
    });
  });
}

void WebLoginsManager::handleQrCodeData(const std::string& qrCodeString, CompletionHandler completionHandler) {
  flowLog("handleQrCodeData");
  // Decoding touches none of the login state, so it stays off the queue.
  const auto info = getQrCodeInfo(qrCodeString);
  if (!info) {
    // Even an unreadable code supersedes an earlier login that is still waiting: its handler gets
    // an error, and the connection stays open.
    webLoginQueue().sync([&] {
      Handler replaced = std::move(state_->loginHandler);
      state_->loginHandler = nullptr;
      answer(replaced, false, kError);
    });
    answer(completionHandler, false, kQrError);
    return;
  }
  webLoginQueue().sync([&] {
    auto& s = *state_;
    Handler replaced = std::move(s.loginHandler);
    s.loginHandler = nullptr;
    // Stays empty on every failure: no connection with an id, credentials that cannot be sealed,
    // or a token that is not UTF-8. One test below covers them all.
    std::string text;
    if (s.connection && s.connection->hasSocket() && !s.socketId.empty()) {
      const QrCodeRequest request(QorDefaults::myXmppUsername(), QorDefaults::myXmppPassword(), s.socketId);
      if (const auto sealed = account::WebLoginCipher::sealCredentials(request))
        text = account::WebLoginCipher::qrLoginText(*sealed, info->token);
    } else {
      flowLog("handleQrCodeData: no connection with a socket id");
    }
    if (text.empty()) {
      // The connection and its id are kept, so another QR code can be tried without a new
      // getSocketId.
      answer(replaced, false, kError);
      answer(completionHandler, false, kError);
      return;
    }
    // Handler and round are in place before the emit, so an answer finds its handler however soon
    // it comes.
    s.loginHandler = std::move(completionHandler);
    const std::uint64_t round = ++s.loginRound;
    s.connection->emit(eventQrLogin, text);
    webLoginQueue().asyncAfter(account::webLoginAnswerWait(), [weak = std::weak_ptr<State>(state_), round] {
      auto st = weak.lock();
      // If round 2 was sent while the timer of round 1 ran, 1 no longer matches and the newer
      // login goes on. A missing handler means that the login was already answered or reset.
      if (!st || st->loginRound != round || !st->loginHandler) return;
      flowLog("no loginStatus in time");
      Handler waiting = std::move(st->loginHandler);
      // The id handler is taken as well, because reset would drop it without an answer.
      Handler idWaiting = std::move(st->socketIdHandler);
      st->reset();
      answer(waiting, false, kError);
      answer(idWaiting, false, kError);
    });
    // Answered last, so a handler that calls the manager again meets the new login already under
    // way.
    answer(replaced, false, kError);
  });
}

void WebLoginsManager::reset() {
  flowLog("reset");
  // Handlers still waiting are discarded, not called.
  webLoginQueue().sync([&] { state_->reset(); });
}

// ---------------------------------------------------------------- connection events

void WebLoginsManager::didGetSocketId(const AnyList& data) {
  webLoginQueue().sync([&] {
    auto& s = *state_;
    Handler waiting = std::move(s.socketIdHandler);
    s.socketIdHandler = nullptr;
    // any_cast on a pointer gives null for another type instead of throwing, so an empty list and
    // a value that is not a std::string share the branch below.
    const auto* text = data.empty() ? nullptr : std::any_cast<std::string>(&data.front());
    // The connection is left open here. If no id follows, the timer of getSocketId resets it
    // later, with no handler left to answer.
    if (!text) {
      flowLog("didGetSocketId: no socket id text");
      answer(waiting, false, kError);
      return;
    }
    s.socketId = *text;
    answer(waiting, true, kSuccess);
  });
}

void WebLoginsManager::didLogin(const AnyList& data) {
  webLoginQueue().sync([&] {
    auto& s = *state_;
    const bool success = isLoginSuccess(data);
    flowLog(success ? "didLogin: success" : "didLogin: refused");
    Handler waiting = std::move(s.loginHandler);
    Handler idWaiting = std::move(s.socketIdHandler);  // an answer before the id: the attempt ends
    s.loginHandler = nullptr;
    s.socketIdHandler = nullptr;
    // Success and refusal both close the connection, so the next login starts again with
    // getSocketId. Resetting before the answers lets a handler do that at once.
    s.reset();
    answer(waiting, success, success ? kSuccess : kError);
    answer(idWaiting, false, kError);
  });
}

// A connection error and a disconnect both end the attempt: the waiting handlers are answered.
void WebLoginsManager::onError() {
  flowLog("onError");
  webLoginQueue().sync([&] {
    auto& s = *state_;
    Handler login = std::move(s.loginHandler);
    Handler id = std::move(s.socketIdHandler);
    s.loginHandler = nullptr;
    s.socketIdHandler = nullptr;
    s.reset();
    answer(login, false, kError);
    answer(id, false, kError);
  });
}

void WebLoginsManager::didDisconnect() {
  flowLog("didDisconnect");
  // When an error is followed by a disconnect, the second call finds no connection and no
  // handlers, so nobody is answered twice.
  onError();
}

// A connection alone is not enough for a login; the attempt moves on when the id arrives in
// didGetSocketId.
void WebLoginsManager::didConnect() { flowLog("didConnect"); }

// The state is left as it is, and a running id timer keeps counting through the reconnect.
void WebLoginsManager::onReconnecting() { flowLog("onReconnecting"); }

// ---------------------------------------------------------------- stored web sessions

void WebLoginsManager::saveWebLogin(const std::string& qrData) {
  // Takes the same QR text as handleQrCodeData; an unreadable one stores nothing. didLogin does
  // not save the session, so this is a separate call.
  const auto info = getQrCodeInfo(qrData);
  if (!info) return;
  QorDatabaseController::shared().webLoginManager().saveWebLogin(WebLoginInfo(info->browser, info->platform, info->token));
}

std::vector<std::optional<WebLoginInfo>> WebLoginsManager::getWebLogins() {
  return QorDatabaseController::shared().webLoginManager().getWebLogins();
}

std::vector<std::optional<WebLoginInfo>> WebLoginsManager::getRecentWebLogin() {
  return QorDatabaseController::shared().webLoginManager().getRecentWebLogin();
}

void WebLoginsManager::logoutFromDevices() {
  auto& xmpp = QorXmppController::shared();
  const auto iq = xmpp.iqManager();
  // Rows are not deleted here. Each goes when didLogoutWeb is called with its token.
  for (const auto& entry : getWebLogins()) {
    const std::string socketId = entry && entry->token ? *entry->token : std::string();
    auto& connection = xmpp.chatConnectionManager();
    // Only while the stream is authenticated: otherwise the request is dropped without notice.
    if (!iq || !connection.isConnectedAndAuthenticated()) continue;
    connection.sendIQ(iq->webLogoutIQ(socketId), [](bool success, std::optional<QorError>, ResultDict) {
      flowLog(std::string("web logout request answered: ") + (success ? "success" : "failure"));
    });
  }
}

void WebLoginsManager::didLogoutWeb(const std::string& socketId) {
  // The value is matched against the stored token, the same one that logoutFromDevices puts into
  // its request. The row goes first, so the delegate no longer finds it in getWebLogins.
  QorDatabaseController::shared().webLoginManager().deleteWebLogin(socketId);
  executeOnMainThread([weak = std::weak_ptr<State>(state_), socketId] {
    auto s = weak.lock();
    if (!s) return;
    std::shared_ptr<WebLogoutDelegate> delegate;
    {
      std::lock_guard lock(s->mutex);
      // Read when the block runs, so a delegate set in the meantime counts. It is copied out so
      // that the call happens without the lock and may itself replace the delegate.
      delegate = s->webLogoutDelegate;
    }
    if (delegate) delegate->didLogoutWeb(socketId);
  });
}

}  // namespace quorvane
