// WebLoginsManager: the host's entry to web login by QR code and to the stored web sessions.
// Code: src/account/web_logins_manager.cpp.
//
// A web login: getSocketId() opens a web-login connection (SocketConnection) and answers
// (true, "Success") once the server has named the connection ("id"); handleQrCodeData() reads the
// scanned QR text, sends the user's XMPP credentials sealed under the web-login cipher as
// "qrlogin" (to be passed to the web client of that QR code: the peers' protocol), and answers
// with the server's "loginStatus" (success only for a "statusCode" number equal to 200). Every
// answer ends the attempt and closes the connection. The library stores no session by itself:
// the host calls saveWebLogin() with the same QR text.
//
// Answers: every handler is called exactly once, with (success, text), the text "Success",
// "Error" or "handleQrCodeData Error":
//   getSocketId        (true, "Success") when the "id" text arrives, or at once when the
//                      connection already has its id; (false, "Error") for an "id" without a
//                      text (the connection stays: a later "id" text still names it), no usable
//                      signalling URL, a connection error or disconnect, no "id" within 30 s, or
//                      a newer getSocketId() while this one waits (whose connection is closed).
//   handleQrCodeData   (false, "handleQrCodeData Error") for a QR text that does not decode, on
//                      the caller's thread before the call returns; (false, "Error") when there is
//                      no connection with an id, the credentials cannot be sealed, a connection
//                      error or disconnect comes, no "loginStatus" within 60 s, a newer
//                      handleQrCodeData() replaces it, or the answer is not a success.
// Every other answer runs on the library's "webLoginQueue" (not the main queue). reset() drops
// waiting handlers without calling them.
//
// Login state (on "webLoginQueue"): idle → connecting (getSocketId) → identified ("id") →
// awaiting answer (handleQrCodeData) → idle ("loginStatus", error, disconnect, time-out, reset).
//
// Stored web sessions: saveWebLogin, getWebLogins, getRecentWebLogin and logoutFromDevices run on
// the caller's thread. A web-logout notice from the server deletes the session's row and then
// calls the host's WebLogoutDelegate on the main queue (also when no row was stored).
//
// Nothing of a QR text, the credentials, keys or emitted data is ever logged.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quorvane/socket_connection.h"
#include "quorvane/web_login_records.h"

namespace quorvane {

class WebLogoutDelegate {
 public:
  virtual ~WebLogoutDelegate() = default;
  // A web session was logged out; `socketId` is its token. Always on the main queue.
  virtual void didLogoutWeb(const std::string& socketId) = 0;
};

class WebLoginsManager : public SocketDelegate,
                         public WebLoginDelegate,
                         public std::enable_shared_from_this<WebLoginsManager> {
 public:
  using CompletionHandler = std::function<void(bool success, const std::string& text)>;

  static constexpr const char* eventId = "id";
  static constexpr const char* eventQrLogin = "qrlogin";

  // The shared instance, made on first use; it registers for the XMPP layer's web-logout notices
  // and lives for the process.
  static WebLoginsManager& shared();

  ~WebLoginsManager() override;
  WebLoginsManager(const WebLoginsManager&) = delete;
  WebLoginsManager& operator=(const WebLoginsManager&) = delete;

  std::shared_ptr<WebLogoutDelegate> webLogoutDelegate() const;
  void setWebLogoutDelegate(std::shared_ptr<WebLogoutDelegate> delegate);

  // ---- login ----
  void getSocketId(CompletionHandler completionHandler);
  void handleQrCodeData(const std::string& qrCodeString, CompletionHandler completionHandler);
  // Closes the connection and forgets the socket id and both handlers (without calling them).
  void reset();
  // The QR text's record, or none when it does not decode.
  std::optional<QrCodeInfo> getQrCodeInfo(const std::string& qrCodeString) const;

  // ---- stored web sessions ----
  void saveWebLogin(const std::string& qrData);
  std::vector<std::optional<WebLoginInfo>> getWebLogins();
  std::vector<std::optional<WebLoginInfo>> getRecentWebLogin();
  // One web-logout request per stored session while the XMPP stream is authenticated (none
  // otherwise); rows go only when the server's notice for them comes.
  void logoutFromDevices();
  // The web-logout notice of the XMPP layer.
  void didLogoutWeb(const std::string& socketId);

  // ---- connection events (SocketDelegate, WebLoginDelegate), on "webLoginQueue" ----
  void didConnect() override;
  void onError() override;
  void didDisconnect() override;
  void onReconnecting() override;
  void didGetSocketId(const AnyList& data) override;
  void didLogin(const AnyList& data) override;

  struct State;

 private:
  WebLoginsManager();
  std::shared_ptr<State> state_;
};

}  // namespace quorvane
