// The local back end (scripts/devserver: prosody for XMPP, the Node.js server for REST, Socket.IO
// and the control API) started for tests, in its own run folder, on free loopback ports.
//
//   qortest::DevServer& server = qortest::DevServer::shared();   // one per test binary
//   server.addAccount("alice-1", "secret", {"bob-1"});           // friends: both-way rosters
//   ... log in to server.domain() at server.port(), trusting server.caFile(), with a login
//       record made from server.loginKeyMaterial() and server.messageIV() ...
//
//   qortest::DevServer& keyed = qortest::DevServer::shared({.keyMaterial = "k", .iv = "..."});
//   keyed.reset();   // one per binary and set of options; a test that resets it starts from an
//                    // empty back end: no accounts, sessions, offline messages, groups, files
//
//   qortest::DevServer own({.keyMaterial = "k", .iv = "0123456789abcdef"});  // a test's own
//   own.start(); own.stop(); own.start();   // a restart keeps the run folder: accounts, keys,
//                                           // offline messages, groups
//
// - start() returns once both servers answer; a server that does not start throws with its log.
//   A start after stop() keeps the XMPP and control ports (clients reconnect to the same address).
// - keyMaterial and iv, when given, are written to the run's keys.json before the first start;
//   otherwise scripts/devserver makes them and they are read back.
// - xmppOnly starts prosody alone (a run without login key material, tests of the XMPP side);
//   certificateName makes a certificate for that name only (one a client must refuse).
// - media also starts the media-server double and coturn (scripts/devserver --media): their URLs,
//   coturn as the library's ICE server record, and coturn on turnAddress (127.0.0.1 unless
//   given; media flows only inside a private network, see private_network.h).
// - lean (benchmarks): prosody logs at info and keeps no per-stanza records (nothing for
//   /received; no messages.jsonl line when xmppOnly, as then nothing reads it); records keeps them
//   in a lean run. What the server sends and stores for its clients does not change.
// - The wire log: while on (wireLog, setWireLog(true)) the server keeps every stanza of the client
//   sessions both ways; wire() reads them.
// - reset() brings a running back end back to an empty run folder's state through the control
//   APIs (both sides): every XMPP session ends, prosody's stored data (offline messages, rosters,
//   vCards, blocklists, groups, settings) and messages.jsonl are removed, the Node side forgets
//   accounts, tokens, files, call logs, recorded requests, scripted faults and pushes. The keys,
//   the certificates and the ports stay. Tests that stop, restart or kill the server, or need a
//   certificate name or the media servers, keep a server of their own.
// - The control client: accounts go through the Node control API when it runs, else straight
//   into users.json (the XMPP side alone re-reads it); XMPP-side commands go to prosody's
//   internal control URL; control() reaches any Node control path, and takePushes() takes what
//   the push outbox queued for a device token (the double delivers no push itself).
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace qortest {

struct DevServerOptions {
  std::string domain = "localhost";
  std::optional<std::string> keyMaterial;
  std::optional<std::string> iv;  // the message IV (also the login record's), 16 characters
  bool xmppOnly = false;
  std::optional<std::string> certificateName;
  bool media = false;
  std::optional<std::string> turnAddress;
  bool lean = false;     // for benchmarks: prosody at info, no per-stanza records (see below)
  bool records = false;  // with lean: the records kept all the same
  bool wireLog = false;  // the wire log on from the start (setWireLog() turns it on later)
  std::optional<std::size_t> stanzaLimit;  // the largest stanza prosody takes (its own 256 KiB unless given)
};

// One stanza of the wire log, as a client session sent it ("in") or was sent it ("out").
struct WireStanza {
  long long seq = 0;
  std::string direction;  // "in" or "out"
  std::string jid;        // the session's full JID
  std::string xml;
};

// coturn as the library's ICE server record ("callIceServers").
struct IceServerRecord {
  std::string domain;  // "turn:<address>:<port>?transport=udp"
  std::string username;
  std::string password;
};

// The HTTP answer of a control request.
struct ControlAnswer {
  long status = 0;
  std::string body;
};

// One push the back end queued for a device token, oldest first.
struct QueuedPush {
  long long seq = 0;
  std::string token;
  std::string channel;   // "push" (the push token) or "voip" (the VoIP token)
  std::string user;      // the user id it is for
  std::string deviceId;
  std::string kind;      // "chat", "recall", "groupevent", "adminblock" or "media_call"
  std::string payload;   // the push's dictionary as JSON text, as the host's channel hands it on
};

class DevServer {
 public:
  explicit DevServer(DevServerOptions options = {});
  ~DevServer();
  DevServer(const DevServer&) = delete;
  DevServer& operator=(const DevServer&) = delete;

  // The server shared by the tests of this binary that ask for the same options (both sides
  // unless they say xmppOnly), started on first use, stopped once the last test has run (a
  // program without tests: at exit). Tests that share it without reset() use their own user names.
  static DevServer& shared(const DevServerOptions& options = {});

  void start();
  void stop();
  bool running();

  const std::string& domain() const { return options_.domain; }
  const std::string& host() const { return xmppHost_; }
  int port() const { return port_; }
  std::filesystem::path caFile() const { return runDir() / "tls" / "ca.pem"; }
  std::filesystem::path runDir() const { return dir_.path() / "run"; }
  const std::string& restBaseUrl() const { return restBaseUrl_; }
  const std::string& socketUrl() const { return socketUrl_; }
  const std::string& controlUrl() const { return controlUrl_; }
  const std::string& xmppControlUrl() const { return xmppControlUrl_; }
  const std::string& loginKeyMaterial() const { return keyMaterial_; }
  const std::string& messageIV() const { return messageIV_; }
  const std::string& profileIV() const { return profileIV_; }
  // The servers' process ids (0 when not running), for tests of a dying server.
  int prosodyPid() const { return prosodyPid_; }
  int nodePid() const { return nodePid_; }
  // With options.media: the media double's wss URL and control URL, coturn's record and pids.
  const std::string& mediaUrl() const { return mediaUrl_; }
  const std::string& mediaControlUrl() const { return mediaControlUrl_; }
  const IceServerRecord& iceServer() const { return iceServer_; }
  int mediaPid() const { return mediaPid_; }
  int turnPid() const { return turnPid_; }

  // Back to the state of a fresh run folder (see above); throws when a side does not answer.
  void reset();

  // Creates (or updates) an account; `friends` are user ids (rosters, both ways subscribed).
  void addAccount(const std::string& user, const std::string& password, const std::vector<std::string>& friends = {});

  // Requests on the XMPP side's control URL (method, path with query, JSON body or "").
  ControlAnswer xmppControl(const std::string& method, const std::string& path, const std::string& body = "");
  // Requests on the Node server's control API ("/control/..."), as xmppControl.
  ControlAnswer control(const std::string& method, const std::string& path, const std::string& body = "");
  // Requests on the media double's own control port ("/bots", "/reset", ...; what control()
  // reaches as "/control/media/..."), over a loopback socket of the calling thread: no process is
  // started and the Node server is not on the way, so a benchmark's bot joins when it is asked to.
  ControlAnswer mediaControl(const std::string& method, const std::string& path, const std::string& body = "");
  // Takes the pushes queued for `token` out of the outbox, oldest first; throws when the control
  // API does not answer.
  std::vector<QueuedPush> takePushes(const std::string& token);
  // Delivers a stanza to `to` (user id or JID), from the domain unless `from` is given.
  void sendEvent(const std::string& to, const std::string& xml, const std::string& from = "");
  // Turns the wire log on or off; returns the seq of the last stanza logged so far.
  long long setWireLog(bool on);
  // The wire log's stanzas after `since` (a seq; 0 for all), of `user`'s sessions when
  // given, in the order the server handled them; throws when the server does not answer.
  std::vector<WireStanza> wire(long long since = 0, const std::string& user = "");
  // Closes every session of the user; returns how many there were.
  int dropConnections(const std::string& user);
  // Makes a group on mix.<domain> owned by `owner` (admin) with `members`.
  void createGroup(const std::string& id, const std::string& owner, const std::vector<std::string>& members,
                   const std::string& name = "");

  // The last lines of the servers' logs and of scripts/devserver's output (for failed tests).
  std::string logTail(std::size_t lines = 60) const;

 private:
  void writeKeys();
  void readKeys();
  void writeUsersFile(const std::string& user, const std::string& password, const std::vector<std::string>& friends);

  DevServerOptions options_;
  TempDir dir_;
  std::unique_ptr<ChildProcess> process_;
  std::string xmppHost_ = "127.0.0.1";
  int port_ = 0;
  int xmppControlPort_ = 0;
  int prosodyPid_ = 0, nodePid_ = 0, mediaPid_ = 0, turnPid_ = 0;
  std::string restBaseUrl_, socketUrl_, controlUrl_, xmppControlUrl_, mediaUrl_, mediaControlUrl_;
  IceServerRecord iceServer_;
  std::string keyMaterial_, messageIV_, profileIV_;
};

// A fresh CA and a server certificate for `names`, made in `dir` by the local back end's own
// script (devserver/prosody/make-certificates); returns the CA certificate's path.
std::filesystem::path makeCertificates(const std::filesystem::path& dir, const std::string& caName,
                                       const std::vector<std::string>& names);

// Sends an HTTP request with the curl command (no shell); `caFile` for HTTPS, `headers` as
// "Name: value" lines.
ControlAnswer httpRequest(const std::string& method, const std::string& url, const std::string& body = "",
                          const std::filesystem::path& caFile = {}, const std::vector<std::string>& headers = {});

}  // namespace qortest
