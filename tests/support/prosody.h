// A real XMPP server for tests: prosody started as a child process with its own configuration in a
// temporary folder, listening for clients on a free loopback port, with TLS required and a
// certificate made by the test's own certificate authority.
//
//   qortest::ProsodyServer server({.auth = qortest::ProsodyAuth::loginRecord,
//                                  .keyMaterial = "k", .iv = "0123456789abcdef"});
//   server.addAccount("alice", "secret");
//   server.start();                       // returns once the port accepts connections
//   ... connect to server.domain() at server.port(), trusting server.caFile() ...
//   server.stop();                        // also done by the destructor
//
// - Configuration: data_path, pidfile and log inside the folder, daemonize = false, no s2s, no
//   mod_posix, no HTTP; c2s on 127.0.0.1:<port> with c2s_require_encryption.
// - Modules: roster, saslauth, tls, disco, carbons, ping, presence, blocklist, vcard (the stored
//   vcard-temp element as sent, custom children kept), lastactivity, plus ProsodyOptions::extraModules (our own test modules live in
//   tests/support/prosody/ and are on plugin_paths).
// - Authentication: internalPlain (prosody's internal accounts, passwords compared as stored) or
//   loginRecord (tests/support/prosody/mod_auth_loginrecord.lua: the password is the enciphered
//   login record, deciphered with keyMaterial and iv and compared with the stored password).
// - Accounts and rosters are written straight into the server's internal store, before start()
//   (accounts also after).
// - stop() and start() again keep the port, the data and the certificate (reconnect tests).
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace qortest {

enum class ProsodyAuth { internalPlain, loginRecord };

struct ProsodyOptions {
  std::string domain = "localhost";
  ProsodyAuth auth = ProsodyAuth::internalPlain;
  std::string keyMaterial;  // loginRecord
  std::string iv;           // loginRecord, 16 characters
  // The name the server certificate is made for; another name than the domain makes a
  // certificate that a client must refuse.
  std::optional<std::string> certificateName;
  std::vector<std::string> extraModules;
};

// A certificate authority and one server certificate signed by it, made with the openssl command.
struct TestCertificates {
  std::filesystem::path caCertificate;
  std::filesystem::path serverCertificate;
  std::filesystem::path serverKey;
};
// Makes a new CA (named caName) in `dir` and a server certificate for `hostName` (CN and DNS
// subjectAltName). Throws std::runtime_error when openssl fails.
TestCertificates makeTestCertificates(const std::filesystem::path& dir, const std::string& hostName,
                                      const std::string& caName = "Quorvane Test CA");

class ProsodyServer {
 public:
  explicit ProsodyServer(ProsodyOptions options = {});
  ~ProsodyServer();
  ProsodyServer(const ProsodyServer&) = delete;
  ProsodyServer& operator=(const ProsodyServer&) = delete;

  void addAccount(const std::string& user, const std::string& password);
  struct RosterItem {
    std::string jid;
    std::string subscription;  // "none", "to", "from" or "both"
  };
  // Replaces the roster of `user`.
  void setRoster(const std::string& user, const std::vector<RosterItem>& items);
  // Starts the server and waits until the port accepts connections (throws after 15 s).
  void start();
  void stop();
  bool running();

  const std::string& domain() const { return options_.domain; }
  int port() const { return port_; }
  const std::filesystem::path& caFile() const { return certificates_.caCertificate; }
  const std::filesystem::path& directory() const { return dir_.path(); }
  std::filesystem::path logFile() const { return dir_ / "prosody.log"; }
  // The last lines of the server log (diagnostics for failed tests).
  std::string logTail(std::size_t lines = 40) const;

  // Where our prosody modules live (tests/support/prosody).
  static std::filesystem::path modulesDirectory();

 private:
  void writeConfig();

  ProsodyOptions options_;
  TempDir dir_;
  int port_;
  TestCertificates certificates_;
  std::unique_ptr<ChildProcess> process_;
};

}  // namespace qortest
