/*
 * Builds a folder holding certificates, a Lua configuration and account and roster files, then
 * runs prosody on it as a child process. The constructor does everything that must exist before
 * launch, so start() only spawns the process and polls the port. Accounts and rosters go in as Lua
 * files under the data folder, where the configured internal storage reads them. Folder, port and
 * certificates belong to the object and not to the process, which is why stop() followed by
 * start() brings back the same server.
 */
#include "support/prosody.h"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace qortest {
namespace fs = std::filesystem;

namespace {

// Needs at least two arguments, since the failure message reads argv.at(1), the openssl subcommand
// here.
void runOrThrow(const std::vector<std::string>& argv) {
  auto [status, output] = run(argv);
  if (status != 0) throw std::runtime_error("command failed: " + argv.front() + " " + argv.at(1) + ": " + output);
}

// prosody's file-name encoding of hosts and users: every non-alphanumeric byte as %xx.
std::string encodeStoreName(const std::string& name) {
  // The byte is unsigned because std::isalnum is undefined for negative values, and so that %02x
  // gives exactly two digits, which with the percent sign and the terminator fill buf.
  // "chat.example" becomes "chat%2eexample".
  std::string out;
  char buf[4];
  for (unsigned char c : name) {
    if (std::isalnum(c)) {
      out += static_cast<char>(c);
    } else {
      std::snprintf(buf, sizeof buf, "%%%02x", c);
      out += buf;
    }
  }
  return out;
}

// Quotes text as a Lua string literal, so that a quote, backslash or newline in a path or password
// cannot end the literal early: a"b becomes "a\"b". Other bytes pass through unchanged.
std::string luaString(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out + "\"";
}

}  // namespace

TestCertificates makeTestCertificates(const fs::path& dir, const std::string& hostName, const std::string& caName) {
  fs::create_directories(dir);
  TestCertificates out{dir / "ca.pem", dir / (hostName + ".crt"), dir / (hostName + ".key")};
  const fs::path caKey = dir / "ca.key";
  const fs::path csr = dir / (hostName + ".csr");
  const fs::path ext = dir / (hostName + ".ext");
  runOrThrow({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
              "-keyout", caKey.string(), "-out", out.caCertificate.string(), "-days", "3", "-subj", "/CN=" + caName,
              "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
  runOrThrow({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
              out.serverKey.string(), "-out", csr.string(), "-subj", "/CN=" + hostName});
  {
    // The inner scope closes the stream, so the extensions are on disk before openssl reads them.
    std::ofstream f(ext);
    f << "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\n"
         "extendedKeyUsage=serverAuth\nsubjectAltName=DNS:"
      << hostName << "\n";
  }
  // Signing needs the CA key and the request from the two commands above. The extensions are given
  // here because the request carries none.
  runOrThrow({"openssl", "x509", "-req", "-in", csr.string(), "-CA", out.caCertificate.string(), "-CAkey",
              caKey.string(), "-CAcreateserial", "-out", out.serverCertificate.string(), "-days", "3", "-extfile",
              ext.string()});
  return out;
}

fs::path ProsodyServer::modulesDirectory() { return fs::path(QOR_SOURCE_DIR) / "tests" / "support" / "prosody"; }

// The order matters: writeConfig() writes the port and the certificate paths into the
// configuration, so both must be settled first.
ProsodyServer::ProsodyServer(ProsodyOptions options) : options_(std::move(options)), port_(freeLoopbackPort()) {
  certificates_ = makeTestCertificates(dir_ / "certs", options_.certificateName.value_or(options_.domain));
  fs::create_directories(dir_ / "data");
  writeConfig();
}

ProsodyServer::~ProsodyServer() { stop(); }

void ProsodyServer::writeConfig() {
  std::ofstream f(dir_ / "prosody.cfg.lua");
  const auto path = [](const fs::path& p) { return luaString(p.string()); };
  f << "daemonize = false\n"
    << "pidfile = " << path(dir_ / "prosody.pid") << "\n"
    << "data_path = " << path(dir_ / "data") << "\n"
    << "plugin_paths = { " << path(modulesDirectory()) << " }\n"
    << "log = { { levels = { min = \"debug\" }, to = \"file\", filename = " << path(logFile()) << " } }\n"
    << "modules_enabled = { \"roster\", \"saslauth\", \"tls\", \"disco\", \"carbons\", \"ping\", \"presence\", "
       "\"blocklist\", \"vcard\", \"lastactivity\"";
  for (const auto& m : options_.extraModules) f << ", " << luaString(m);
  f << " }\n"
    << "modules_disabled = { \"s2s\", \"posix\", \"http\", \"admin_socket\", \"offline\" }\n"
    << "c2s_ports = { " << port_ << " }\n"
    << "c2s_interfaces = { \"127.0.0.1\" }\n"
    << "s2s_ports = { }\n"
    << "component_ports = { }\n"
    << "http_ports = { }\nhttps_ports = { }\n"
    << "c2s_require_encryption = true\n"
    << "allow_unencrypted_plain_auth = false\n"
    << "storage = \"internal\"\n"
    << "run_as_root = true\n";
  if (options_.auth == ProsodyAuth::loginRecord) {
    f << "authentication = \"loginrecord\"\n"
      << "loginrecord_key_material = " << luaString(options_.keyMaterial) << "\n"
      << "loginrecord_iv = " << luaString(options_.iv) << "\n";
  } else {
    f << "authentication = \"internal_plain\"\n";
  }
  // Comes last because prosody applies settings after a VirtualHost line to that host only, and
  // the ones above are meant to be global.
  f << "VirtualHost " << luaString(options_.domain) << "\n"
    << "  ssl = { certificate = " << path(certificates_.serverCertificate) << ", key = "
    << path(certificates_.serverKey) << " }\n";
}

// For alice on localhost this writes data/localhost/accounts/alice.dat. Opening the file truncates
// it, so a second call replaces the password.
void ProsodyServer::addAccount(const std::string& user, const std::string& password) {
  const fs::path dir = dir_ / "data" / encodeStoreName(options_.domain) / "accounts";
  fs::create_directories(dir);
  std::ofstream f(dir / (encodeStoreName(user) + ".dat"));
  f << "return {\n\t[\"password\"] = " << luaString(password) << ";\n};\n";
}

void ProsodyServer::setRoster(const std::string& user, const std::vector<RosterItem>& items) {
  const fs::path dir = dir_ / "data" / encodeStoreName(options_.domain) / "roster";
  fs::create_directories(dir);
  std::ofstream f(dir / (encodeStoreName(user) + ".dat"));
  // The entry under the key false is the roster's own metadata, kept apart from the contacts,
  // which are keyed by JID.
  f << "return {\n\t[false] = { [\"version\"] = 1; [\"pending\"] = {}; };\n";
  for (const auto& item : items)
    f << "\t[" << luaString(item.jid) << "] = { [\"groups\"] = {}; [\"subscription\"] = "
      << luaString(item.subscription) << "; };\n";
  f << "};\n";
}

void ProsodyServer::start() {
  if (process_ && process_->running()) return;
  process_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"prosody", "--config", (dir_ / "prosody.cfg.lua").string()},
      dir_ / "prosody.stdout", dir_.path());
  // With the default scale of 4 the limit is 60 seconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15) * qortest::timeoutScale();
  while (std::chrono::steady_clock::now() < deadline) {
    // Checked before the port, so an early exit is reported at once with the log instead of after
    // the full wait.
    if (!process_->running()) throw std::runtime_error("prosody exited at start:\n" + logTail());
    if (canConnect(port_)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  throw std::runtime_error("prosody did not open its port:\n" + logTail());
}

void ProsodyServer::stop() {
  if (process_) process_->stop();
  process_.reset();
}

bool ProsodyServer::running() { return process_ && process_->running(); }

std::string ProsodyServer::logTail(std::size_t lines) const {
  std::string all;
  for (const auto& file : {logFile(), dir_ / "prosody.stdout"}) {
    std::ifstream f(file);
    std::stringstream ss;
    ss << f.rdbuf();
    all += ss.str();
  }
  std::size_t pos = all.size();
  // Steps back one newline more than the lines wanted, as the text's final newline counts too. For
  // "a\nb\nc\n" and 2 lines, pos goes 5, 3, 1 and the result is "b\nc\n". With fewer lines than
  // asked, rfind gives npos and everything is returned.
  for (std::size_t n = 0; n <= lines && pos != std::string::npos && pos > 0; ++n) pos = all.rfind('\n', pos - 1);
  return pos == std::string::npos ? all : all.substr(pos + 1);
}

}  // namespace qortest
