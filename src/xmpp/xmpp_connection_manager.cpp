/*
 * Keeps one XMPP stream logged in and carries stanzas between the transport, the server and the
 * registered handlers. Transport events arrive on the stream's thread and move on from there:
 * connection events, presence and error IQs to the main queue, other IQs and messages to a serial
 * background queue. A repeating timer calls reconnect(), which ends in connect(); closing_,
 * connectWhenClosed_ and notBefore_ decide whether a new stream may start yet. sendIQ() files a
 * completion under the stanza's id, and the answer, a replacement or the stream's end takes it out
 * again. mutex_ guards the shared state and is released before handlers, delegates or completions
 * run.
 */
#include "xmpp/xmpp_connection_manager.h"

#include <algorithm>
#include <random>
#include <utility>
#include <vector>

#include "core/jid_rules.h"
#include "database/commit_group.h"
#include "platform/debug_print.h"
#include "platform/application.h"
#include "quorvane/qor_log.h"
#include "xmpp/libstrophe_transport.h"

namespace quorvane {

namespace {
constexpr const char* kPingNs = "urn:xmpp:ping";
constexpr const char* kCarbonsNs = "urn:xmpp:carbons:2";
constexpr const char* kStanzasNs = "urn:ietf:params:xml:ns:xmpp-stanzas";
constexpr const char* kUserActivitiesNs = "jabber:iq:user_activities";

// Ids are unique within one run of the process ("qor1", "qor2", ...). The counter is atomic
// because IQs are sent from several queues.
std::string newStanzaId() {
  static std::atomic<std::uint64_t> counter{0};
  return "qor" + std::to_string(++counter);
}
}  // namespace

QorError XMPPConnectionManager::noConnectionError() {
  return QorError::xmpp_connection_not_available("Internet Not Available", ErrorCode::NO_NETWORK);
}

// whenServerHasTaken() recognises an error answer by this error's code, so the code must stay
// different from that of noConnectionError().
QorError XMPPConnectionManager::iqFailureError() {
  return QorError::xmpp_server_error("IQ Failure response", ErrorCode::NOT_SUCCESS);
}

XMPPConnectionManager& XMPPConnectionManager::shared() {
  // Created on first use and never deleted, so its destructor does not run at process exit, when
  // other static objects may already be gone.
  static XMPPConnectionManager* manager =
      new XMPPConnectionManager(std::make_unique<LibstropheTransport>(), defaultXmppEnvironment());
  return *manager;
}

XMPPConnectionManager::XMPPConnectionManager(std::unique_ptr<XmppTransport> transport, XmppEnvironment environment)
    : transport_(std::move(transport)),
      backgroundQueue_(platform::DispatchQueue::serial(kXmppBackgroundQueue)),
      environment_(std::move(environment)) {
  // Done in the body, once every member is initialised, because events may call back into this
  // object from the stream's thread.
  transport_->setListener(this);
}

XMPPConnectionManager::~XMPPConnectionManager() {
  qorPrint(" #xmpp deinit");
  {
    std::lock_guard lock(lifeMutex_);
    life_.reset();                    // blocks queued on the main queue do nothing now
  }
  invalidateReconnectionTimer();
  transport_.reset();                 // joins the stream thread: no more events
  backgroundQueue_.sync([] {});       // blocks already queued there finish first
  std::lock_guard lock(mutex_);
  callbacks_.clear();
  requestAddressees_.clear();
}

void XMPPConnectionManager::setEnvironment(XmppEnvironment environment) {
  std::lock_guard lock(mutex_);
  environment_ = std::move(environment);
}

// routeIq() and routeMessage() copy the pointer, so a stanza being handled finishes with the old
// handler. A message that arrives while no handler is set goes nowhere, so set the handler before
// connect().
void XMPPConnectionManager::setInboundHandler(std::shared_ptr<XmppInboundHandler> handler) {
  std::lock_guard lock(mutex_);
  inbound_ = std::move(handler);
}

void XMPPConnectionManager::setIqManager(std::shared_ptr<IQManager> iqManager) {
  std::lock_guard lock(mutex_);
  iqManager_ = std::move(iqManager);
}

std::shared_ptr<IQManager> XMPPConnectionManager::iqManager() const {
  std::lock_guard lock(mutex_);
  return iqManager_;
}

void XMPPConnectionManager::setMessageManager(std::shared_ptr<XMPPMessageManager> messageManager) {
  std::lock_guard lock(mutex_);
  messageManager_ = std::move(messageManager);
}

std::shared_ptr<XMPPMessageManager> XMPPConnectionManager::messageManager() const {
  std::lock_guard lock(mutex_);
  return messageManager_;
}

// The source is copied under the lock and called without it: it is outside code that may call back
// into this manager, and mutex_ is not recursive. Without a source the account is empty, and
// connect() then starts no stream.
XmppAccount XMPPConnectionManager::account() const {
  std::function<XmppAccount()> source;
  {
    std::lock_guard lock(mutex_);
    source = environment_.account;
  }
  return source ? source() : XmppAccount{};
}

std::string XMPPConnectionManager::myBareJid() const {
  auto a = account();
  std::string jid = a.myJid;
  for (auto& c : jid) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const auto first = jid.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  jid = jid.substr(first, jid.find_last_not_of(" \t\r\n") - first + 1);
  return jid_rules::beforeSlash(jid);
}

XmppStreamState XMPPConnectionManager::streamState() const { return transport_->state(); }

bool XMPPConnectionManager::isConnected() const {
  const auto s = transport_->state();
  return s == XmppStreamState::connected || s == XmppStreamState::authenticated;
}

bool XMPPConnectionManager::isConnectedAndAuthenticated() const {
  return transport_->state() == XmppStreamState::authenticated;
}

std::uint64_t XMPPConnectionManager::streamNumber() const { return streamNumber_.load(); }

// ---------------------------------------------------------------- life cycle

void XMPPConnectionManager::connect() {
  {
    // A stream that is being closed is not reused. The request is noted, and didDisconnect() calls
    // connect() again; several requests collapse into the one flag, so one new stream follows.
    std::lock_guard lock(mutex_);
    if (closing_) {
      // The transport marks the stream closed before it reports the close, which clears the flag.
      if (transport_->state() != XmppStreamState::disconnected) {
        connectWhenClosed_ = true;
        return;
      }
      // The stream is already down although didDisconnect() may still be queued. Left set, the
      // flag would make authenticate() and didAuthenticate() ignore the new stream.
      closing_ = false;
    }
  }
  // An already logged-in stream is kept: the call only announces presence again and leaves the
  // timer as it is.
  if (isConnectedAndAuthenticated()) {
    sendAvailablePresence();
    return;
  }
  // Armed before the checks below, so that every early return and every failed start still has a
  // later try coming.
  initiateReconnectionTimer();
  if (transport_->state() != XmppStreamState::disconnected) return;  // an attempt is under way
  if (refusalWait().count() > 0) return;  // after a refusal: the timer tries once the wait is over
  const XmppAccount a = account();
  std::function<std::optional<std::string>(const std::string&)> transform;
  {
    std::lock_guard lock(mutex_);
    transform = environment_.transformPassword;
  }
  XmppTransportSettings settings;
  settings.host = a.xmppDomain;
  settings.port = a.xmppPort;
  const std::string bare = myBareJid();
  settings.jid = a.resource.empty() ? bare : bare + "/" + a.resource;
  // The password is transformed as late as possible: the record carries a time stamp.
  std::optional<std::string> transformed = transform ? transform(a.password) : std::nullopt;
  settings.password = transformed.value_or(a.password);
  settings.caFile = a.caFile;
  {
    // reconnect() measures the age of the login from here, so the time is set before the transport
    // starts.
    std::lock_guard lock(mutex_);
    attemptStarted_ = std::chrono::steady_clock::now();
  }
  // The transport is asked only when the JID has an '@'. A failed start is just logged, as the
  // timer armed above tries again.
  if (bare.empty() || bare.find('@') == std::string::npos || !transport_->connect(settings))
    qorPrint(" #xmpp Error in connecting to xmpp server");
}

void XMPPConnectionManager::authenticate() {
  {
    std::lock_guard lock(mutex_);
    if (closing_) return;  // a stream this manager is closing: its close follows
  }
  if (auto d = connectionDelegate()) d->xmppDidConnected();
  {
    // From here a close is reported to the delegate again; see didDisconnect().
    std::lock_guard lock(mutex_);
    isInReconnectingState_ = false;
  }
  if (!transport_->authenticate()) {
    // The flag keeps didDisconnect() from reporting the close that follows a login that could not
    // start. The next authenticate() clears it.
    std::lock_guard lock(mutex_);
    isInReconnectingState_ = true;
    qorPrint(" #xmpp Exception while stream.authenticate ");
  }
}

void XMPPConnectionManager::didAuthenticate() {
  {
    std::lock_guard lock(mutex_);
    if (closing_) return;  // closed before its login finished: nobody is told of it
    // A login ends the run of refusals, so the next refusal starts again with the shortest wait.
    refusals_ = 0;
    notBefore_ = {};
  }
  // The timer keeps running while logged in: reconnect() returns at once then, and after a drop
  // the next tick starts a new stream.
  initiateReconnectionTimer();
  // The presence goes out before anyone hears of the login: the server delivers what it kept
  // offline when the presence arrives, so it comes before the answers to what the work after
  // login asks (else a group's current profile is stored before the offline events that led to it).
  sendAvailablePresence();
  XmlElement enable("iq");
  // This goes through sendElement(), not sendIQ(), so no completion is stored under the id. The
  // answer finds nothing to complete and is dropped quietly.
  enable.setAttribute("type", "set").setAttribute("id", "carbons-" + newStanzaId());
  enable.addChild(XmlElement("enable", kCarbonsNs));
  sendElement(enable);
  if (auto d = connectionDelegate()) d->xmppDidAuthorized();
}

void XMPPConnectionManager::didFailAuthentication(const XmlElement& failure) {
  disconnect();
  // Only a failure that has both elements returns here, with the timer still running, so a later
  // tick tries again. A failure with just one of them goes on to the logout.
  if (failure.child("bad-auth") && failure.child("not-authorized")) return;
  if (auto d = connectionDelegate()) d->xmppDidNotAuthorized();
  // Stopped after the delegate call, so a timer the delegate armed by calling connect() is
  // cancelled too, and the refused login is not repeated by a tick.
  invalidateReconnectionTimer();
  if (auto d = logoutDelegate()) d->didReceiveLogout(false);
}

void XMPPConnectionManager::didDisconnect() {
  // Runs first, before connect() below can start a stream whose new requests would otherwise be
  // failed along with the old ones.
  failAllPending();
  bool reconnecting;
  bool connectAgain;
  {
    // closing_ must be cleared before connect() below, which would otherwise take its closing
    // branch. The exchange reads and clears the request in one step, so one noted connect() leads
    // to one new stream.
    std::lock_guard lock(mutex_);
    reconnecting = isInReconnectingState_;
    closing_ = false;
    connectAgain = std::exchange(connectWhenClosed_, false);
  }
  if (!reconnecting)
    if (auto d = connectionDelegate()) d->xmppDidDisconnected();
  if (connectAgain) connect();
}

// Restarts the period from zero. It may be called from any queue; the application state is read
// and the timer created in a block on the main queue, and the generation ties that block to this
// call.
void XMPPConnectionManager::initiateReconnectionTimer() {
  invalidateReconnectionTimer();
  std::uint64_t generation;
  {
    std::lock_guard lock(mutex_);
    generation = timerGeneration_;
  }
  onMain([this, generation] {
    // In the background no timer is created, and the old one is already cancelled. A later
    // connect() arms it again.
    if (platform::Application::state() == platform::ApplicationState::background) return;
    std::lock_guard lock(mutex_);
    if (generation != timerGeneration_) return;  // invalidated since
    // Two calls that overlap can both read the same generation, so both blocks pass the check
    // above. The second then replaces the first's timer, and one timer remains.
    if (timer_) timer_->invalidate();
    timer_ = platform::Timer::schedule(
        platform::DispatchQueue::main(),
        std::chrono::milliseconds(static_cast<int>(reconnectTimerDuration * 1000)), true,
        [this](platform::Timer&) { reconnect(); });
  });
}

void XMPPConnectionManager::invalidateReconnectionTimer() {
  std::shared_ptr<platform::Timer> timer;
  {
    std::lock_guard lock(mutex_);
    // Counted up even when no timer exists, because an arming may still be queued: one queued with
    // generation 4 finds 5 here and does nothing.
    ++timerGeneration_;
    timer = std::move(timer_);
    timer_.reset();
  }
  if (timer) timer->invalidate();
}

bool XMPPConnectionManager::hasReconnectionTimer() const {
  std::lock_guard lock(mutex_);
  return timer_ && timer_->isValid();
}

void XMPPConnectionManager::reconnect() {
  // A tick outside the active state does nothing, but the timer repeats, so the first tick after
  // the application is active again goes on.
  if (platform::Application::state() != platform::ApplicationState::active) return;
  if (isConnectedAndAuthenticated()) return;
  // During the wait after a refusal the tick ends here, before the delegate is told of a
  // reconnection that would not start.
  if (transport_->state() == XmppStreamState::disconnected && refusalWait().count() > 0) return;
  const auto state = transport_->state();
  bool loginUnderWay;
  {
    // With the default limit of 30 s, a login 25 s old is left alone and one 30 s old is given up.
    // A stream being closed does not count as a login, whatever its age.
    std::lock_guard lock(mutex_);
    loginUnderWay = (state == XmppStreamState::connecting || state == XmppStreamState::connected) && !closing_ &&
                    std::chrono::steady_clock::now() - attemptStarted_ < loginAttemptLimit_;
  }
  // A login under way is left to finish; connect() below then finds it and starts nothing.
  if (!loginUnderWay) disconnect();
  if (auto d = connectionDelegate()) d->xmmpDidReconnecting();
  // After the disconnect() above the old stream is usually still closing, so this call only sets
  // connectWhenClosed_ and the new stream starts from didDisconnect(). If the stream was already
  // down, it starts here.
  connect();
}

void XMPPConnectionManager::setLoginAttemptLimit(std::chrono::milliseconds limit) {
  std::lock_guard lock(mutex_);
  loginAttemptLimit_ = limit;
}

void XMPPConnectionManager::setRefusalBackoff(std::chrono::milliseconds first, std::chrono::milliseconds cap) {
  std::lock_guard lock(mutex_);
  refusalBackoffFirst_ = first;
  refusalBackoffCap_ = cap;
}

// With first 5 s and cap 300 s, the third refusal doubles 5 to 10 to 20 s; a random of 0.5 takes
// off a quarter, leaving 15 s.
std::chrono::milliseconds XMPPConnectionManager::refusalBackoff(unsigned refusals, std::chrono::milliseconds first,
                                                                std::chrono::milliseconds cap, double random) {
  if (refusals == 0 || first.count() <= 0) return std::chrono::milliseconds(0);
  std::chrono::milliseconds wait = first;
  // Stops doubling once the cap is reached, so a long run of refusals cannot overflow: the seventh
  // gives 320 s, which is cut to 300, and later ones double no further.
  for (unsigned i = 1; i < refusals && wait < cap; ++i) wait *= 2;
  wait = std::min(wait, cap);
  random = std::clamp(random, 0.0, 1.0);
  return wait - std::chrono::milliseconds(static_cast<std::int64_t>(static_cast<double>(wait.count()) * random / 2));
}

std::chrono::milliseconds XMPPConnectionManager::refusalWait() const {
  std::lock_guard lock(mutex_);
  const auto now = std::chrono::steady_clock::now();
  if (notBefore_ <= now) return std::chrono::milliseconds(0);
  // Rounded up, because callers compare with zero: 0.4 ms left must count as 1 ms, not as a wait
  // that is over.
  return std::chrono::ceil<std::chrono::milliseconds>(notBefore_ - now);
}

void XMPPConnectionManager::didFailToConnect(const std::string& reason) {
  std::chrono::milliseconds wait;
  {
    std::lock_guard lock(mutex_);
    thread_local std::mt19937 random{std::random_device{}()};
    // Counted before the wait is computed, since refusalBackoff() gives no wait for zero refusals.
    ++refusals_;
    wait = refusalBackoff(refusals_, refusalBackoffFirst_, refusalBackoffCap_,
                          std::uniform_real_distribution<double>(0.0, 1.0)(random));
    // Only the earliest time is set; the timer is left alone. With 5 s ticks a wait of 12 s passes
    // over the ticks at 5 and 10 s, and the one at 15 s connects.
    notBefore_ = std::chrono::steady_clock::now() + wait;
  }
  qorPrint(" #xmpp connection refused: " + reason + "; next attempt in " + std::to_string(wait.count()) + " ms");
  if (auto d = connectionDelegate()) d->xmppDidFailToConnect(reason);
}

// The reconnect timer is not stopped here. A caller that wants to stay offline must also call
// invalidateReconnectionTimer(), as didFailAuthentication() does, or the next tick connects again.
void XMPPConnectionManager::disconnect() {
  const auto state = transport_->state();
  // closing_ must stay clear here: with no open stream, no close would follow to reset it.
  if (state == XmppStreamState::disconnected) return;
  // Sent before the close is asked for, while the stream can still carry it.
  if (state == XmppStreamState::authenticated) sendUnavailablePresence();
  {
    // Set before the transport is told, because its events can arrive at once on another thread.
    // The call itself is made without mutex_, which transportDidDisconnect() takes.
    std::lock_guard lock(mutex_);
    closing_ = true;
    connectWhenClosed_ = false;  // a close asked after a connect wins over it
  }
  transport_->disconnect();
}

// ---------------------------------------------------------------- sending

void XMPPConnectionManager::sendAvailablePresence() {
  XmlElement presence("presence");
  presence.addChild(XmlElement("priority")).setText("5");
  qorPrint(" #xmpp #presence SENT : " + presence.toXml());
  transport_->send(presence);
}

void XMPPConnectionManager::sendUnavailablePresence() {
  XmlElement presence("presence");
  presence.setAttribute("type", "unavailable");
  qorPrint(" #xmpp #presence SENT : " + presence.toXml());
  transport_->send(presence);
}

void XMPPConnectionManager::sendIQ(XmlElement iq, IqCompletion completionHandler) {
  std::string id = iq.attributeValue("id");
  if (id.empty()) {
    id = newStanzaId();
    iq.setAttribute("id", id);
  }
  IqCompletion replaced;
  bool connected;
  {
    // The state is checked under the lock that failAllPending() takes: a disconnect either sees
    // this completion registered and fails it, or this check sees the stream closed.
    std::lock_guard lock(mutex_);
    connected = isConnectedAndAuthenticated();
    if (connected) {
      // An id chosen by the caller may still be in use. The older completion is moved out here and
      // called after the lock is released, since it may itself send an IQ.
      auto it = callbacks_.find(id);
      if (it != callbacks_.end()) {
        replaced = std::move(it->second);
        callbacks_.erase(it);
      }
      if (completionHandler) callbacks_.emplace(id, std::move(completionHandler));
      const std::string type = iq.attributeValue("type");
      // Kept even when there is no completion, so a handler can still tell that this device asked.
      // Type "result" and "error" stanzas expect no answer and are not recorded.
      if (type == "get" || type == "set") requestAddressees_[id] = iq.attributeValue("to");
    }
  }
  if (!connected) {
    if (completionHandler) completionHandler(false, noConnectionError(), ResultDict().setMessage("Internet Not Available"));
    return;
  }
  // A request replaced under the same id will never be answered: it fails now.
  if (replaced) replaced(false, iqFailureError(), ResultDict().setMessage("IQ Failure response"));
  // Sent last, after the registration, because the answer can arrive on another thread before this
  // call returns.
  sendElement(iq, true);
}

void XMPPConnectionManager::sendMessageToXMPPServer(const XmlElement& message) {
  // The message is dropped without notice when the stream is not logged in, so the caller has to
  // keep what must not be lost.
  if (!isConnectedAndAuthenticated()) return;
  sendElement(message, true);
}

void XMPPConnectionManager::whenServerHasTaken(std::function<void(bool)> done) {
  XmlElement ping("iq");
  const std::string bare = myBareJid();
  ping.setAttribute("type", "get").setAttribute("to", bare.substr(bare.find('@') + 1));
  ping.addChild(XmlElement("ping", kPingNs));
  sendIQ(std::move(ping), [done = std::move(done)](bool ok, std::optional<QorError> error, ResultDict) {
    // An error answer still proves that the server got this far, so it counts as success. The
    // no-connection error has another code and gives false.
    done(ok || (error && error->code() == iqFailureError().code()));
  });
}

void XMPPConnectionManager::sendElement(const XmlElement& element, bool shouldLog) {
  if (shouldLog) qorPrint(" #xmpp SENT : " + element.toXml());
  transport_->send(element);
}

// ---------------------------------------------------------------- pending IQs

IqCompletion XMPPConnectionManager::takeCallback(const std::string& id) {
  // Find and erase under one lock, so of several takers only one gets the completion. The others,
  // and those with an unknown id, get an empty function they must test before calling.
  std::lock_guard lock(mutex_);
  auto it = callbacks_.find(id);
  if (it == callbacks_.end()) return nullptr;
  IqCompletion completion = std::move(it->second);
  callbacks_.erase(it);
  return completion;
}

std::size_t XMPPConnectionManager::pendingCallbackCount() const {
  std::lock_guard lock(mutex_);
  return callbacks_.size();
}

void XMPPConnectionManager::iqFailureResponse(const XmlElement& iq) {
  const auto id = iq.attribute("id");
  if (!id) return;
  // Removed even when no completion waits: a request sent without one would otherwise leave its
  // entry until the stream ends.
  takeRequestAddressee(*id);
  if (auto completion = takeCallback(*id))
    completion(false, iqFailureError(), ResultDict().setMessage("IQ Failure response"));
}

std::optional<std::string> XMPPConnectionManager::takeRequestAddressee(const std::string& id) {
  std::lock_guard lock(mutex_);
  auto it = requestAddressees_.find(id);
  if (it == requestAddressees_.end()) return std::nullopt;
  std::string addressee = std::move(it->second);
  requestAddressees_.erase(it);
  return addressee;
}

void XMPPConnectionManager::failAllPending() {
  std::map<std::string, IqCompletion> pending;
  {
    std::lock_guard lock(mutex_);
    // The swap lets the completions run without the lock. A request that one of them sends goes
    // into the fresh map and is not failed by this loop.
    pending.swap(callbacks_);
    requestAddressees_.clear();
  }
  for (auto& [id, completion] : pending)
    completion(false, noConnectionError(), ResultDict().setMessage("Internet Not Available"));
}

// ---------------------------------------------------------------- inbound

void XMPPConnectionManager::onMain(std::function<void()> block) {
  // The lock is needed because the destructor may reset life_ on another thread at this moment. If
  // it already has, the weak pointer is expired and the block is skipped.
  std::weak_ptr<int> life;
  {
    std::lock_guard lock(lifeMutex_);
    life = life_;
  }
  platform::DispatchQueue::main().async([life, block = std::move(block)] {
    if (!life.expired()) block();
  });
}

void XMPPConnectionManager::transportDidConnect() {
  ++streamNumber_;  // here, on the stream's thread: before the stream can authenticate
  inboundNumber_ = 0;
  onMain([this] { authenticate(); });
}

void XMPPConnectionManager::transportDidAuthenticate() {
  onMain([this] { didAuthenticate(); });
}

void XMPPConnectionManager::transportDidFailAuthentication(const XmlElement& failure) {
  // The failure is copied into the block, which runs after this call has returned and the
  // reference may no longer hold.
  onMain([this, failure] { didFailAuthentication(failure); });
}

void XMPPConnectionManager::transportDidReceiveStreamError(const XmlElement& error) {
  qorPrint(" #xmpp stream error : " + error.toXml());
  // The condition is the error's first child other than its text.
  std::string condition = "unknown";
  // With the children <text> and <conflict> the condition is "conflict"; without a child other
  // than text it stays "unknown".
  for (const XmlElement* child : error.elements())
    if (child->name() != "text") {
      condition = child->name().substr(0, 64);  // the server's text: kept short
      break;
    }
  onMain([this, reason = "the server ended the stream: " + condition] {
    // Close first, then count the error as a refusal: the connect() that follows the close finds
    // notBefore_ set and waits.
    disconnect();
    didFailToConnect(reason);
  });
}

void XMPPConnectionManager::transportDidFailToConnect(const std::string& reason) {
  onMain([this, reason] { didFailToConnect(reason); });
}

void XMPPConnectionManager::transportDidDisconnect(const std::optional<std::string>& error) {
  {
    std::lock_guard lock(mutex_);
    // Stored before didDisconnect() is queued, so a delegate told of the close can already read
    // the reason. An end without an error clears the older reason.
    lastDisconnectReason_ = error;
  }
  // The host's log says why a stream ended on an error (a refused certificate, no StartTLS, ...).
  if (error) QorLog::DLog("XMPP stream ended: " + *error);
  onMain([this] { didDisconnect(); });
}

std::optional<std::string> XMPPConnectionManager::lastDisconnectReason() const {
  std::lock_guard lock(mutex_);
  return lastDisconnectReason_;
}

void XMPPConnectionManager::guarded(std::string_view what, const XmlElement& stanza,
                                    const std::function<void()>& work) {
  // The callers report the stanza handled after this returns, so one that throws is still
  // acknowledged and is not handed over again for that reason.
  try {
    work();
  } catch (const std::exception& e) {
    qorPrint(" #xmpp " + std::string(what) + " dropped (" + e.what() + ") : id " + stanza.attributeValue("id") +
             " from " + stanza.attributeValue("from"));
  } catch (...) {
    qorPrint(" #xmpp " + std::string(what) + " dropped : id " + stanza.attributeValue("id") + " from " +
             stanza.attributeValue("from"));
  }
}

void XMPPConnectionManager::handled(std::uint64_t stream, std::vector<std::uint64_t> numbers) {
  // Under the life lock: a block the background queue runs while the manager goes away finds it
  // gone instead of a transport being destroyed.
  std::lock_guard lock(lifeMutex_);
  if (life_) transport_->stanzasHandled(stream, std::move(numbers));
}

void XMPPConnectionManager::transportDidReceive(XmlElement stanza) {
  // Each stanza is reported handled once its handling has run (a message: once its burst has
  // committed), so stream management acknowledges nothing the device has not stored.
  const std::uint64_t stream = streamNumber_.load();
  // Taken here and carried in the block, because the counter may belong to a newer stream by the
  // time the block runs.
  const std::uint64_t number = ++inboundNumber_;
  // A reference into the stanza, which the branches move away, so it must not be read after the
  // branch is chosen.
  const std::string& name = stanza.name();
  // Whatever a stanza makes the handlers throw, it is dropped with a log line: no stanza may end
  // a queue's thread.
  if (name == "iq") {
    if (stanza.attributeValue("type") == "error") {
      onMain([this, stream, number, iq = std::move(stanza)] {
        guarded("error IQ", iq, [&] {
          qorPrint(" #xmpp #IQ RECV : " + iq.toXml());
          iqFailureResponse(iq);
        });
        handled(stream, {number});
      });
    } else {
      {
        std::lock_guard lock(mutex_);
        // For message, message, IQ, message, the last one gets a new burst behind the IQ. Without
        // the reset it would join the first burst and be handled before the IQ.
        openBurst_.reset();  // a later message waits for this IQ
      }
      backgroundQueue_.async([this, stream, number, iq = std::move(stanza)] {
        guarded("IQ", iq, [&] { routeIq(iq); });
        handled(stream, {number});
      });
    }
  } else if (name == "message") {
    std::shared_ptr<MessageBurst> queued;
    {
      std::lock_guard lock(mutex_);
      // The message after the 256th opens a new burst. Only the message that opens a burst sets
      // queued, so each burst gets one block however many messages join it.
      if (!openBurst_ || openBurst_->size() >= kMaxMessageBurst) {
        openBurst_ = std::make_shared<MessageBurst>();
        queued = openBurst_;
      }
      // Added under the lock, which handleMessageBurst() takes to close the burst. After that no
      // message can join, and the burst is read without the lock.
      openBurst_->push_back({std::move(stanza), number});
    }
    if (queued) backgroundQueue_.async([this, stream, queued] {
      if (!handleMessageBurst(queued)) {
        // The burst's rows were not stored: the server must keep its stanzas. Its count of what
        // was handled stops before them, so it hands them over again when this stream ends.
        qorPrint(" #xmpp a burst of " + std::to_string(queued->size()) +
                 " messages was not stored: left unacknowledged");
        return;
      }
      std::vector<std::uint64_t> numbers;
      numbers.reserve(queued->size());
      for (const auto& m : *queued) numbers.push_back(m.number);
      handled(stream, std::move(numbers));
    });
  } else if (name == "presence") {
    onMain([this, stream, number, presence = std::move(stanza)] {
      guarded("presence", presence, [&] { handlePresence(presence); });
      handled(stream, {number});
    });
  } else {
    // No handler takes other stanzas, but the number must be reported: the count of handled
    // stanzas would otherwise stop before it.
    handled(stream, {number});
  }
}

void XMPPConnectionManager::routeIq(const XmlElement& iq) {
  const std::string type = iq.attributeValue("type");
  if (type == "get" && iq.child("ping", kPingNs)) {
    pingIQResponse(iq);
    return;
  }
  std::shared_ptr<XmppInboundHandler> handler;
  {
    std::lock_guard lock(mutex_);
    handler = inbound_;
  }
  // Called without mutex_, since a handler that claims a result takes its completion through
  // takeCallback(), which locks it.
  const bool taken = handler && handler->handleIq(iq);
  // Cleared only after the handler ran, so the handler can still ask whom the request went to. If
  // it already took the entry, this does nothing.
  if (type == "result") takeRequestAddressee(iq.attributeValue("id"));  // answered
  if (taken) return;
  if (type == "get" || type == "set") {
    answerServiceUnavailable(iq);
  } else if (type == "result") {
    // A result without a stored completion, such as the one for the carbons request, ends here
    // without effect.
    if (auto completion = takeCallback(iq.attributeValue("id"))) completion(true, std::nullopt, ResultDict());
  }
}

void XMPPConnectionManager::pingIQResponse(const XmlElement& iq) {
  XmlElement result("iq");
  result.setAttribute("type", "result");
  // Without a "from" the answer carries no "to" either.
  if (auto from = iq.attribute("from")) result.setAttribute("to", *from);
  if (auto id = iq.attribute("id")) result.setAttribute("id", *id);
  sendElement(result, true);
  // A ping shows that the stream is alive, so the timer's period starts over.
  initiateReconnectionTimer();
}

void XMPPConnectionManager::answerServiceUnavailable(const XmlElement& iq) {
  XmlElement answer("iq");
  answer.setAttribute("type", "error");
  if (auto from = iq.attribute("from")) answer.setAttribute("to", *from);
  if (auto id = iq.attribute("id")) answer.setAttribute("id", *id);
  auto& error = answer.addChild(XmlElement("error"));
  // In XMPP the type "cancel" tells the asker not to retry the request.
  error.setAttribute("type", "cancel");
  error.addChild(XmlElement("service-unavailable", kStanzasNs));
  sendElement(answer, true);
}

bool XMPPConnectionManager::handleMessageBurst(const std::shared_ptr<MessageBurst>& burst) {
  {
    std::lock_guard lock(mutex_);
    // The open burst may already be another one, if this one was full or an IQ came in between.
    // Clearing it then would cut that newer burst short.
    if (openBurst_ == burst) openBurst_.reset();  // later messages make a burst of their own
  }
  CommitGroup::Scope group;
  // Each message is guarded on its own, so one that throws does not keep the rest of the burst
  // from being handled.
  for (const auto& m : *burst) guarded("message", m.message, [&] { routeMessage(m.message); });
  // Commits before the result is read, so that nothingLost() also covers the rows of this last
  // commit.
  CommitGroup::flush();
  return group.nothingLost();
}

void XMPPConnectionManager::routeMessage(const XmlElement& message) {
  // A carbon is only trusted from the user's own account; anyone else could forge one.
  const bool isCarbon = message.child("received", kCarbonsNs) || message.child("sent", kCarbonsNs);
  if (isCarbon) {
    const std::string from = jid_rules::beforeSlash(message.attributeValue("from"));
    const std::string mine = myBareJid();
    // A carbon without "from" is taken as the account's own. When the own JID is unknown, every
    // carbon is dropped, as nothing can be compared.
    if (mine.empty() || (from != mine && !from.empty())) {
      qorPrint(" #xmpp #carbon dropped: not from the own account : " + from);
      return;
    }
  }
  std::shared_ptr<XmppInboundHandler> handler;
  {
    std::lock_guard lock(mutex_);
    handler = inbound_;
  }
  if (handler) handler->handleMessage(message);
}

void XMPPConnectionManager::handlePresence(const XmlElement& presence) {
  const auto type = presence.attribute("type");
  if (type && *type == "error") return;
  const auto from = presence.attribute("from");
  if (!from) return;
  const std::string bare = jid_rules::beforeSlash(*from);
  auto delegate = profileDelegate();
  // Presence without a type means available. This comes before the own-account check below, so
  // another device of the same user is reported online too.
  if (!type) {
    if (delegate) delegate->userCameOnline(bare);
    return;
  }
  if (presence.child("query", kUserActivitiesNs)) qorPrint("New User Registered");
  if (bare == myBareJid()) return;
  if (!delegate) return;
  // Types other than "unavailable" and "error", such as "subscribe", end in userCameOnline().
  if (*type == "unavailable")
    delegate->userWentOffline(bare);
  else
    delegate->userCameOnline(bare);
}

// ---------------------------------------------------------------- delegates

#define QOR_DELEGATE_ACCESSORS(Type, name, Setter)                        \
  void XMPPConnectionManager::Setter(std::weak_ptr<Type> d) {             \
    std::lock_guard lock(mutex_);                                         \
    name##_ = std::move(d);                                               \
  }                                                                       \
  std::shared_ptr<Type> XMPPConnectionManager::name() const {             \
    std::lock_guard lock(mutex_);                                         \
    return name##_.lock();                                                \
  }
// The manager does not keep delegates alive. A getter returns a strong pointer, or null once the
// delegate is gone, so callers test it and hold it for the call. mutex_ is released by then, so a
// delegate may call back into the manager.
QOR_DELEGATE_ACCESSORS(XMPPConnectionDelegate, connectionDelegate, setConnectionDelegate)
QOR_DELEGATE_ACCESSORS(XMPPMessageDelegate, messageDelegate, setMessageDelegate)
QOR_DELEGATE_ACCESSORS(XMPPProfileDelegate, profileDelegate, setProfileDelegate)
QOR_DELEGATE_ACCESSORS(XMPPTypingStatusDelegate, typingDelegate, setTypingDelegate)
QOR_DELEGATE_ACCESSORS(XMPPGroupDelegate, groupDelegate, setGroupDelegate)
QOR_DELEGATE_ACCESSORS(XMPPWebLogoutDelegate, webLogoutDelegate, setWebLogoutDelegate)
QOR_DELEGATE_ACCESSORS(XMPPLogoutDelegate, logoutDelegate, setLogoutDelegate)
QOR_DELEGATE_ACCESSORS(XMPPArchiveDelegate, archiveDelegate, setArchiveDelegate)
QOR_DELEGATE_ACCESSORS(XMPPAdminBlockDelegate, adminBlockDelegate, setAdminBlockDelegate)
#undef QOR_DELEGATE_ACCESSORS

}  // namespace quorvane
