// XMPPConnectionManager: owner of the one XMPP stream. Connects with verified TLS, authenticates
// with the transformed password, announces presence (priority 5), enables carbons, keeps the
// 5-second reconnect timer, sends stanzas and IQs, keeps the completions of pending IQs by id and
// routes inbound stanzas.
//
// Queues
// - Stream events, presence, error IQs, the reconnect timer and XMPPConnectionDelegate calls: main.
// - Every inbound message and every IQ that is not an error: "xmppBackgroundQueue", in arrival
//   order, straight from the stream thread. Messages that arrive one after another while the queue
//   is busy (nothing else queued between them, at most kMaxMessageBurst) are handled by one block
//   inside one CommitGroup scope, so the chat messages among them share one commit.
// - The public operations may be called from any queue.
//
// IQ completions (every completion is called exactly once)
// - sendIQ while the stream is not connected and authenticated: at once, on the caller's queue,
//   with (false, xmpp_connection_not_available "Internet Not Available" 800). The check and the
//   registration are one step under the lock that the failure of pending completions takes.
// - An error answer: on the main queue, (false, xmpp_server_error "IQ Failure response" 801,
//   {"message": "IQ Failure response"}).
// - A result claimed by a result handler (setInboundHandler): that handler completes it through
//   takeCallback(). A result nobody claims: (true, no error, {}) on "xmppBackgroundQueue".
// - When the stream ends: every pending completion, on the main queue, with the no-connection
//   error. So no completion waits forever and the map cannot grow without bound.
//
// Inbound IQs of type get or set: a ping (type "get" with <ping xmlns='urn:xmpp:ping'/>) is
// answered here, and only here, with a result and re-arms the reconnect timer; one that no handler
// claims (a "set" ping or a <ping/> in another namespace among them) is answered with a
// service-unavailable error. Results and errors are never answered.
//
// A stanza whose handling throws is dropped with a log line; the queue goes on.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dispatch.h"
#include "quorvane/result.h"
#include "xmpp/xmpp_delegates.h"
#include "xmpp/xmpp_transport.h"

namespace quorvane {

// The queue the manager owns for inbound messages and IQ results.
inline constexpr char kXmppBackgroundQueue[] = "xmppBackgroundQueue";
// The most messages one block of "xmppBackgroundQueue" takes (and one commit holds).
inline constexpr std::size_t kMaxMessageBurst = 256;

class IQManager;
class XMPPMessageManager;

// What the manager reads from the settings store at each connection attempt.
struct XmppAccount {
  std::string xmppDomain;
  int xmppPort = 0;
  std::string myJid;        // bare JID of the user
  std::string resource;     // "Mobile-xxxxxxxx"
  std::string password;     // stored XMPP password (never logged)
  std::optional<std::filesystem::path> caFile;  // trusted besides the system store
};

// Where the account comes from and how the password is transformed before it is sent. The
// defaults read the settings store and QorUtils::encryptLoginParamsData (see xmpp_account.cpp).
struct XmppEnvironment {
  std::function<XmppAccount()> account;
  std::function<std::optional<std::string>(const std::string& password)> transformPassword;
};
XmppEnvironment defaultXmppEnvironment();

using IqCompletion = std::function<void(bool success, std::optional<QorError> error, ResultDict result)>;

// Result handlers of the IQ and message layer; called on "xmppBackgroundQueue".
class XmppInboundHandler {
 public:
  virtual ~XmppInboundHandler() = default;
  // An inbound IQ of type get, set or result. True when a handler took it (a result handler then
  // completes its request through takeCallback); false leaves it to the default answer.
  virtual bool handleIq(const XmlElement& iq) = 0;
  virtual void handleMessage(const XmlElement& message) = 0;
};

class XMPPConnectionManager final : private XmppTransportListener {
 public:
  static constexpr double reconnectTimerDuration = 5;  // seconds
  // How long a login under way (connecting, TLS, SASL, binding) is left to finish before the
  // reconnect timer gives it up and starts another: a slow link or a loaded server can take longer
  // than one timer period, and giving the attempt up every period would never let it finish.
  static constexpr std::chrono::seconds kLoginAttemptLimit{30};
  // After an attempt the server refused (XmppTransportListener::transportDidFailToConnect, or a
  // stream error from the server), the next one waits: kRefusalBackoffFirst after the first refusal,
  // twice as long after each further one, at most kRefusalBackoffCap, each wait shortened by a
  // random part of up to half (so that many devices refused at once do not come back at once).
  // A login resets it.
  static constexpr std::chrono::seconds kRefusalBackoffFirst{5};
  static constexpr std::chrono::seconds kRefusalBackoffCap{300};
  // The wait after `refusals` refusals in a row (1 or more) with the random part `random` in
  // [0, 1): in [wait / 2, wait] of the doubling wait.
  static std::chrono::milliseconds refusalBackoff(unsigned refusals, std::chrono::milliseconds first,
                                                  std::chrono::milliseconds cap, double random);
  static constexpr const char* TAG = "ChatConnectionManager";

  // The process-wide manager on the libstrophe stream.
  static XMPPConnectionManager& shared();

  XMPPConnectionManager(std::unique_ptr<XmppTransport> transport, XmppEnvironment environment);
  ~XMPPConnectionManager() override;
  XMPPConnectionManager(const XMPPConnectionManager&) = delete;
  XMPPConnectionManager& operator=(const XMPPConnectionManager&) = delete;

  void setEnvironment(XmppEnvironment environment);
  void setInboundHandler(std::shared_ptr<XmppInboundHandler> handler);

  // ---- builders (set by QorXmppController when it is created; read by the result handlers) ----
  void setIqManager(std::shared_ptr<IQManager> iqManager);
  std::shared_ptr<IQManager> iqManager() const;
  void setMessageManager(std::shared_ptr<XMPPMessageManager> messageManager);
  std::shared_ptr<XMPPMessageManager> messageManager() const;

  // ---- life cycle ----
  // Starts a stream with the account as stored now. While a stream this manager asked to close is
  // still open, the new one starts as soon as the old one has closed (never on the old stream).
  void connect();
  void initiateReconnectionTimer();
  void invalidateReconnectionTimer();
  bool hasReconnectionTimer() const;
  // The timer's target: a stream that is not logged in starts again, unless a login is under way
  // and younger than the login attempt limit.
  void reconnect();
  void disconnect();
  // Replaces kLoginAttemptLimit (tests).
  void setLoginAttemptLimit(std::chrono::milliseconds limit);
  // Replaces kRefusalBackoffFirst and kRefusalBackoffCap (tests).
  void setRefusalBackoff(std::chrono::milliseconds first, std::chrono::milliseconds cap);
  // While an attempt waits after a refusal: how long from now; zero otherwise.
  std::chrono::milliseconds refusalWait() const;
  bool isConnected() const;                 // connected or authenticated
  bool isConnectedAndAuthenticated() const;
  // Counts the streams that have connected; the number changes before a new stream can
  // authenticate, so a stanza handed over while it is authenticated went out on stream
  // `streamNumber()` read before the check.
  std::uint64_t streamNumber() const;
  XmppStreamState streamState() const;
  // Why the last stream ended, when it ended on an error ("TLS required, not offered", a refused
  // certificate, ...); also written to the host's log (QorLog::DLog) when it happens.
  std::optional<std::string> lastDisconnectReason() const;
  // The largest stanza the server takes, when it said so (see XmppTransport::maxStanzaBytes).
  std::optional<std::size_t> maxStanzaBytes() const { return transport_->maxStanzaBytes(); }

  // ---- sending ----
  void sendAvailablePresence();
  void sendUnavailablePresence();
  void sendIQ(XmlElement iq, IqCompletion completionHandler = nullptr);
  void sendMessageToXMPPServer(const XmlElement& message);
  // Asks the server for a ping answer: `done(true)` once it answered (a result or an error: either
  // way it has taken every stanza this stream sent before, as it handles a session's stanzas in
  // order), `done(false)` when the stream is not logged in or ends first. What must leave before a
  // queued action is removed waits for it.
  void whenServerHasTaken(std::function<void(bool)> done);
  void sendElement(const XmlElement& element, bool shouldLog = true);

  // ---- pending IQs ----
  // Removes and returns the completion stored under the id (for result handlers).
  IqCompletion takeCallback(const std::string& id);
  std::size_t pendingCallbackCount() const;
  // The failure path: completes the request the IQ answers with xmpp_server_error 801.
  void iqFailureResponse(const XmlElement& iq);
  // Whom a request went to: the "to" of the get or set IQ sent (sendIQ) under the id ("" without
  // one), kept until its result or error has been handled or the stream ends, so a result handler
  // can tell an answer from a stanza nobody asked for. Removes it; no value when no request of
  // this device waits under the id.
  std::optional<std::string> takeRequestAddressee(const std::string& id);

  // ---- delegates (weak) ----
  void setConnectionDelegate(std::weak_ptr<XMPPConnectionDelegate> d);
  void setMessageDelegate(std::weak_ptr<XMPPMessageDelegate> d);
  void setProfileDelegate(std::weak_ptr<XMPPProfileDelegate> d);
  void setTypingDelegate(std::weak_ptr<XMPPTypingStatusDelegate> d);
  void setGroupDelegate(std::weak_ptr<XMPPGroupDelegate> d);
  void setWebLogoutDelegate(std::weak_ptr<XMPPWebLogoutDelegate> d);
  void setLogoutDelegate(std::weak_ptr<XMPPLogoutDelegate> d);
  void setArchiveDelegate(std::weak_ptr<XMPPArchiveDelegate> d);
  void setAdminBlockDelegate(std::weak_ptr<XMPPAdminBlockDelegate> d);
  std::shared_ptr<XMPPConnectionDelegate> connectionDelegate() const;
  std::shared_ptr<XMPPMessageDelegate> messageDelegate() const;
  std::shared_ptr<XMPPProfileDelegate> profileDelegate() const;
  std::shared_ptr<XMPPTypingStatusDelegate> typingDelegate() const;
  std::shared_ptr<XMPPGroupDelegate> groupDelegate() const;
  std::shared_ptr<XMPPWebLogoutDelegate> webLogoutDelegate() const;
  std::shared_ptr<XMPPLogoutDelegate> logoutDelegate() const;
  std::shared_ptr<XMPPArchiveDelegate> archiveDelegate() const;
  std::shared_ptr<XMPPAdminBlockDelegate> adminBlockDelegate() const;

  // The no-connection error of IQ completions.
  static QorError noConnectionError();
  static QorError iqFailureError();

 private:
  // XmppTransportListener (stream thread)
  void transportDidConnect() override;
  void transportDidAuthenticate() override;
  void transportDidFailAuthentication(const XmlElement& failure) override;
  void transportDidReceiveStreamError(const XmlElement& error) override;
  void transportDidFailToConnect(const std::string& reason) override;
  void transportDidDisconnect(const std::optional<std::string>& error) override;
  void transportDidReceive(XmlElement stanza) override;

  // main queue
  void authenticate();
  void didAuthenticate();
  void didFailAuthentication(const XmlElement& failure);
  void didDisconnect();
  // The server refused an attempt: the host hears why, and the next attempt backs off.
  void didFailToConnect(const std::string& reason);
  void handlePresence(const XmlElement& presence);
  // xmppBackgroundQueue
  void routeIq(const XmlElement& iq);
  void routeMessage(const XmlElement& message);
  // A message and its number on its stream (XmppTransport::stanzasHandled).
  struct NumberedMessage {
    XmlElement message;
    std::uint64_t number = 0;
  };
  using MessageBurst = std::vector<NumberedMessage>;
  // Routes the burst's messages in one CommitGroup scope and commits it; false when a commit of
  // the group failed (rows of the burst were lost).
  bool handleMessageBurst(const std::shared_ptr<MessageBurst>& burst);
  // Tells the transport that these stanzas of stream `stream` are handled.
  void handled(std::uint64_t stream, std::vector<std::uint64_t> numbers);
  void pingIQResponse(const XmlElement& iq);
  void answerServiceUnavailable(const XmlElement& iq);

  // Runs the handling of one inbound stanza; an exception drops the stanza with a log line.
  static void guarded(std::string_view what, const XmlElement& stanza, const std::function<void()>& work);
  void failAllPending();
  // Queues the block on the main queue; it is skipped once the manager is gone.
  void onMain(std::function<void()> block);
  XmppAccount account() const;
  std::string myBareJid() const;

  // Expires when the manager goes away; the stream thread reads it while the destructor resets it.
  std::shared_ptr<int> life_ = std::make_shared<int>(0);  // guarded by lifeMutex_
  std::mutex lifeMutex_;  // also held while a handled stanza is reported to transport_
  std::unique_ptr<XmppTransport> transport_;
  std::atomic<std::uint64_t> streamNumber_{0};
  std::uint64_t inboundNumber_ = 0;  // stanzas received on the current stream (stream thread only)
  platform::DispatchQueue& backgroundQueue_;

  mutable std::mutex mutex_;  // guards every member below
  XmppEnvironment environment_;
  std::shared_ptr<XmppInboundHandler> inbound_;
  std::shared_ptr<MessageBurst> openBurst_;  // the queued burst new messages join; none once its block runs
  std::shared_ptr<IQManager> iqManager_;
  std::shared_ptr<XMPPMessageManager> messageManager_;
  std::map<std::string, IqCompletion> callbacks_;
  std::map<std::string, std::string> requestAddressees_;  // IQ id → the request's "to"
  std::optional<std::string> lastDisconnectReason_;
  std::shared_ptr<platform::Timer> timer_;
  std::uint64_t timerGeneration_ = 0;  // an arming queued before an invalidation is dropped
  bool isInReconnectingState_ = false;
  bool closing_ = false;               // disconnect() asked the open stream to close
  bool connectWhenClosed_ = false;     // connect() came while it was closing
  std::chrono::steady_clock::time_point attemptStarted_{};  // when connect() last started a stream
  std::chrono::milliseconds loginAttemptLimit_{kLoginAttemptLimit};
  std::chrono::milliseconds refusalBackoffFirst_{kRefusalBackoffFirst};
  std::chrono::milliseconds refusalBackoffCap_{kRefusalBackoffCap};
  unsigned refusals_ = 0;                                   // in a row, since the last login
  std::chrono::steady_clock::time_point notBefore_{};       // no attempt starts before this
  std::weak_ptr<XMPPConnectionDelegate> connectionDelegate_;
  std::weak_ptr<XMPPMessageDelegate> messageDelegate_;
  std::weak_ptr<XMPPProfileDelegate> profileDelegate_;
  std::weak_ptr<XMPPTypingStatusDelegate> typingDelegate_;
  std::weak_ptr<XMPPGroupDelegate> groupDelegate_;
  std::weak_ptr<XMPPWebLogoutDelegate> webLogoutDelegate_;
  std::weak_ptr<XMPPLogoutDelegate> logoutDelegate_;
  std::weak_ptr<XMPPArchiveDelegate> archiveDelegate_;
  std::weak_ptr<XMPPAdminBlockDelegate> adminBlockDelegate_;
};

// ---- readers of inbound stanzas ----

// True when the stanza's "type" attribute is "error" (a stanza without "type" is not).
bool isErrorStanza(const XmlElement& stanza);
// The archived chats of a "jabber:iq:user_activities" answer: each child node of
// query/archived_chats, in document order, through archivedChatJid. Empty when the query, the
// list or its entries are missing.
std::vector<std::string> archivedChats(const XmlElement& iq);
// One entry of an "archived_chats" list: nothing for a text node; "chat_type" "normal" gives
// <text>@mix.<xmppDomain>, any other <text>@<xmppDomain> ("" when no JID can be made).
void archivedChatJid(const XmlElement& node, std::vector<std::string>& list);
// The archive setting of a "jabber:iq:user_activities" answer: query/user_settings's text is
// anything but "0"; false when the query, the element or its text is missing.
bool archiveSetting(const XmlElement& iq);

}  // namespace quorvane
