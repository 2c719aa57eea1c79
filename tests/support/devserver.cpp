/*
 * Runs scripts/devserver as a child process for tests and steers it over HTTP control URLs.
 * start() launches the script and polls its captured output for the JSON line with the ports, URLs
 * and process ids. The control calls depend on those URLs, so they need a start() that succeeded.
 * Keys and accounts can also pass through keys.json and users.json in the run directory, which
 * lets a test prepare them before the start. shared() keeps one server per distinct set of options
 * and stops them after the last test. Failures surface mostly as std::runtime_error, several with
 * the tail of the logs.
 */
#include "support/devserver.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace qortest {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// A file that cannot be opened reads as an empty string. start() relies on this while the child
// has not yet created its output.
std::string readFile(const fs::path& path) {
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Steps back one newline per pass, with one pass more than `lines` because a log normally ends in
// a newline. For "a\nb\nc\n" and 1 line, the passes stop at index 5, then 3, and the result is
// "c\n". Text without the final newline yields one line more.
std::string lastLines(const std::string& text, std::size_t lines) {
  std::size_t pos = text.size();
  for (std::size_t n = 0; n <= lines; ++n) {
    // At 0, pos - 1 would wrap to the largest value and rfind would start again from the end.
    if (pos == 0) return text;
    pos = text.rfind('\n', pos - 1);
    if (pos == std::string::npos) return text;
  }
  return text.substr(pos + 1);
}

// The text with every occurrence of the secret replaced by a marker.
std::string withoutSecret(std::string text, const std::string& secret) {
  // An empty secret matches at every position, so the loop below would insert markers without end.
  // This is the case for a server that reported no password.
  if (secret.empty()) return text;
  for (auto pos = text.find(secret); pos != std::string::npos; pos = text.find(secret, pos)) {
    text.replace(pos, secret.size(), "<secret>");
  }
  return text;
}

// Writes beside the target and renames over it, so a reader of `path` sees either the old text or
// the new, not half a file. The temporary file sits in the same directory because a rename cannot
// cross file systems.
void writeAtomically(const fs::path& path, const std::string& text) {
  const fs::path temp = path.string() + ".tmp";
  {
    // The inner scope closes the stream, which flushes the text before the rename publishes it.
    std::ofstream f(temp, std::ios::trunc);
    f << text;
  }
  // These files hold keys and passwords. Narrowing the mode before the rename means the new file
  // is already owner-only when it takes its final name.
  fs::permissions(temp, fs::perms::owner_read | fs::perms::owner_write);
  fs::rename(temp, path);
}

}  // namespace

// Hands the directory, the CA name and the certificate names to the make-certificates script in
// that order, and returns the path of the CA file to trust. A non-zero exit throws with the
// script's output.
fs::path makeCertificates(const fs::path& dir, const std::string& caName, const std::vector<std::string>& names) {
  std::vector<std::string> argv{(fs::path(QOR_SOURCE_DIR) / "devserver" / "prosody" / "make-certificates").string(),
                                dir.string(), caName};
  argv.insert(argv.end(), names.begin(), names.end());
  auto [status, output] = run(argv);
  if (status != 0) throw std::runtime_error("make-certificates failed: " + output);
  return dir / "ca.pem";
}

// Runs the curl program and splits its output at the last newline, since -w appends a newline and
// the status code after the body. Output of {"a":1}, a newline and 200 gives status 200 and body
// {"a":1}; newlines inside the body survive because the search runs from the end. It does not
// throw on an HTTP error, so callers check the status.
ControlAnswer httpRequest(const std::string& method, const std::string& url, const std::string& body,
                          const fs::path& caFile, const std::vector<std::string>& headers) {
  std::vector<std::string> argv{"curl", "-s", "--max-time", "20", "-X", method, "-o", "-", "-w", "\n%{http_code}"};
  if (!caFile.empty()) argv.insert(argv.end(), {"--cacert", caFile.string()});
  for (const auto& header : headers) argv.insert(argv.end(), {"-H", header});
  if (!body.empty()) argv.insert(argv.end(), {"-H", "Content-Type: application/json", "--data-binary", body});
  argv.push_back(url);
  auto [status, output] = run(argv);
  const auto cut = output.rfind('\n');
  ControlAnswer answer;
  // Without a newline the -w part was not written, so there is no status to read and the answer
  // stays at its defaults.
  if (cut == std::string::npos) return answer;
  answer.status = std::atol(output.c_str() + cut + 1);
  answer.body = output.substr(0, cut);
  // curl writes 000 when no response came, which parses to 0. If a status did arrive before curl
  // failed, the status and the partial body are kept.
  if (status != 0 && answer.status == 0) answer.body = "curl failed: " + output;
  return answer;
}

// Prepares the run directory and the keys but starts nothing, so accounts can be written to
// users.json before start().
DevServer::DevServer(DevServerOptions options) : options_(std::move(options)) {
  fs::create_directories(runDir());
  writeKeys();
}

DevServer::~DevServer() { stop(); }

namespace {

// The servers of DevServer::shared(), one per set of options. A test asks from the main thread, but
// the map is guarded all the same.
struct SharedServers {
  std::mutex mutex;
  std::map<std::string, std::unique_ptr<DevServer>> servers;
};

// Built on first use, so it does not depend on the order in which statics of different source
// files are initialised.
SharedServers& sharedServers() {
  static SharedServers shared;
  return shared;
}

// Stops the shared servers once the last test has run, before the program's statics go: a library
// worker still waiting on a server (an answer after the last test's tear-down) gets its failure
// while what it uses still lives, not during the seconds a stop takes at exit.
class StopSharedServers : public ::testing::Environment {
 public:
  void TearDown() override {
    SharedServers& shared = sharedServers();
    std::lock_guard lock(shared.mutex);
    // The stopped servers stay in the map, so references handed out by shared() remain valid, and
    // a later shared() call with the same options starts the server again.
    for (auto& [key, server] : shared.servers) server->stop();
  }
};

}  // namespace

DevServer& DevServer::shared(const DevServerOptions& options) {
  // A function static is initialised once, so googletest receives a single environment however
  // often shared() is called. It takes ownership of the pointer, hence the plain new.
  static const bool stopsAtTheEnd = (::testing::AddGlobalTestEnvironment(new StopSharedServers), true);
  (void)stopsAtTheEnd;
  SharedServers& shared = sharedServers();
  // The options as JSON text form the map key; nlohmann's objects sort their names, so equal
  // options give equal text. An unset string option is written as "\n", which keeps it apart from
  // one set to the empty string.
  const std::string key = json{{"domain", options.domain},
                               {"keyMaterial", options.keyMaterial.value_or("\n")},
                               {"iv", options.iv.value_or("\n")},
                               {"xmppOnly", options.xmppOnly},
                               {"certificateName", options.certificateName.value_or("\n")},
                               {"media", options.media},
                               {"turnAddress", options.turnAddress.value_or("\n")},
                               {"lean", options.lean},
                               {"records", options.records},
                               {"wireLog", options.wireLog},
                               {"stanzaLimit", options.stanzaLimit.value_or(0)}}
                              .dump();
  // Held through start() as well, so two callers cannot start the same server twice; a caller with
  // other options waits too.
  std::lock_guard lock(shared.mutex);
  auto& server = shared.servers[key];
  if (!server) server = std::make_unique<DevServer>(options);
  // Covers a new server as well as one that a test stopped or that exited since the last call.
  if (!server->running()) server->start();
  return *server;
}

// With neither option set, keys.json is left alone and readKeys() later takes what is there. With
// one set, the whole file is written and the other value gets its default; a given IV serves both
// messages and profiles.
void DevServer::writeKeys() {
  if (!options_.keyMaterial && !options_.iv) return;
  json keys = {{"loginKeyMaterial", options_.keyMaterial.value_or("")},
               {"messageIV", options_.iv.value_or("0123456789abcdef")},
               {"profileIV", options_.iv.value_or("0123456789abcdef")},
               {"translationKey", "test-translation-key"}};
  writeAtomically(runDir() / "keys.json", keys.dump() + "\n");
}

// Parsing runs without exceptions, so a missing, empty or broken file yields a value that is not
// an object and ends in the throw below. A missing key reads as an empty string.
void DevServer::readKeys() {
  const json keys = json::parse(readFile(runDir() / "keys.json"), nullptr, false);
  if (!keys.is_object()) throw std::runtime_error("keys.json is not JSON");
  keyMaterial_ = keys.value("loginKeyMaterial", "");
  messageIV_ = keys.value("messageIV", "");
  profileIV_ = keys.value("profileIV", "");
}

// Returns once the address line has been read, or throws if the script exits first or the time
// runs out. Calling it while the server runs does nothing.
void DevServer::start() {
  if (process_ && process_->running()) return;
  std::vector<std::string> argv{(fs::path(QOR_SOURCE_DIR) / "scripts" / "devserver").string(), "--run",
                                runDir().string(), "--domain", options_.domain};
  if (options_.xmppOnly) argv.emplace_back("--xmpp-only");
  if (options_.certificateName) argv.insert(argv.end(), {"--cert-name", *options_.certificateName});
  if (options_.media) argv.emplace_back("--media");
  if (options_.turnAddress) argv.insert(argv.end(), {"--turn-address", *options_.turnAddress});
  if (options_.lean) argv.emplace_back("--lean");
  if (options_.records) argv.emplace_back("--records");
  if (options_.wireLog) argv.emplace_back("--wire-log");
  if (options_.stanzaLimit) argv.insert(argv.end(), {"--stanza-limit", std::to_string(*options_.stanzaLimit)});
  // Both ports are 0 before the first start. Later starts ask for the ports learned then, so a
  // client that reconnects after a restart finds the server at the same place.
  if (port_ != 0) argv.insert(argv.end(), {"--xmpp-port", std::to_string(port_)});
  if (xmppControlPort_ != 0) argv.insert(argv.end(), {"--control-port", std::to_string(xmppControlPort_)});
  const fs::path out = dir_ / "devserver.out";
  // The address line of an earlier run would otherwise be taken for the new one's.
  fs::remove(out);
  process_ = std::make_unique<ChildProcess>(argv, out, std::nullopt,
                                            std::vector<std::pair<std::string, std::string>>{}, true);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20) * timeoutScale();
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string text = readFile(out);
    for (std::size_t start = 0; start < text.size();) {
      const auto end = text.find('\n', start);
      // The last line has no newline yet, so it may be half written; the next poll reads the file
      // again from the beginning.
      if (end == std::string::npos) break;
      const json line = json::parse(text.substr(start, end - start), nullptr, false);
      start = end + 1;
      // The script's other output is skipped, whether it is plain text or JSON without xmppPort.
      if (!line.is_object() || !line.contains("xmppPort")) continue;
      port_ = line.value("xmppPort", 0);
      xmppHost_ = line.value("xmppHost", "127.0.0.1");
      prosodyPid_ = line.value("prosodyPid", 0);
      nodePid_ = line.value("nodePid", 0);
      restBaseUrl_ = line.value("restBaseUrl", "");
      socketUrl_ = line.value("socketUrl", "");
      controlUrl_ = line.value("controlUrl", "");
      xmppControlUrl_ = line.value("xmppControlUrl", "");
      mediaUrl_ = line.value("mediaUrl", "");
      mediaControlUrl_ = line.value("mediaControlUrl", "");
      mediaPid_ = line.value("mediaPid", 0);
      turnPid_ = line.value("turnPid", 0);
      if (const auto ice = line.find("iceServer"); ice != line.end() && ice->is_object()) {
        iceServer_ = {ice->value("domain", ""), ice->value("username", ""), ice->value("password", "")};
        // The line carries coturn's password: the captured output keeps it no longer. Rewritten
        // in place, as the script appends to the same file.
        if (!iceServer_.password.empty()) {
          std::ofstream f(out, std::ios::trunc);
          f << withoutSecret(text, iceServer_.password);
        }
      }
      // The port is what follows the last colon: a URL ending in ":5281" gives 5281. It is kept
      // for the next start.
      const auto colon = xmppControlUrl_.rfind(':');
      if (colon != std::string::npos) xmppControlPort_ = std::atoi(xmppControlUrl_.c_str() + colon + 1);
      readKeys();
      return;
    }
    // Checked after the output was scanned, and the child is dropped before the throw, so
    // running() is false and start() can be tried again.
    if (!process_->running()) {
      process_.reset();
      throw std::runtime_error("scripts/devserver exited at start:\n" + logTail());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const std::string log = logTail();
  process_.reset();
  throw std::runtime_error("scripts/devserver did not print its addresses:\n" + log);
}

// Safe to call when nothing runs. The learned ports and URLs stay set, which is why other methods
// ask running() and not only whether a URL is filled.
void DevServer::stop() {
  if (process_) process_->stop(std::chrono::milliseconds(8000));
  process_.reset();
}

bool DevServer::running() { return process_ && process_->running(); }

void DevServer::reset() {
  // The XMPP side first: its sessions end and its storage empties before the Node side forgets
  // the accounts those sessions logged in with.
  const ControlAnswer xmpp = xmppControl("POST", "/reset", R"({"all":true})");
  if (xmpp.status != 200) throw std::runtime_error("control: XMPP side reset: " + xmpp.body + "\n" + logTail());
  // Without a Node server there is no control URL to ask, so the account list is emptied directly
  // in users.json.
  if (!controlUrl_.empty()) {
    const ControlAnswer node = control("POST", "/control/reset", R"({"all":true})");
    if (node.status != 200) throw std::runtime_error("control: Node side reset: " + node.body + "\n" + logTail());
    return;
  }
  writeAtomically(runDir() / "users.json", R"({"version":1,"users":{}})" "\n");
}

void DevServer::addAccount(const std::string& user, const std::string& password,
                           const std::vector<std::string>& friends) {
  // controlUrl_ outlives stop(), so running() is needed too. Before a start, after a stop or
  // without a Node server, the account goes into users.json instead.
  if (!controlUrl_.empty() && running()) {
    const json body = {{"username", user}, {"password", password}, {"friends", friends}};
    const ControlAnswer answer = httpRequest("POST", controlUrl_ + "/control/users", body.dump());
    if (answer.status != 200) throw std::runtime_error("control: creating " + user + ": " + answer.body);
    return;
  }
  writeUsersFile(user, password, friends);
}

void DevServer::writeUsersFile(const std::string& user, const std::string& password,
                               const std::vector<std::string>& friends) {
  const fs::path path = runDir() / "users.json";
  // A missing file counts as an empty object, and so does one that does not parse, in which case
  // its earlier content is replaced.
  json doc = json::parse(fs::exists(path) ? readFile(path) : std::string("{}"), nullptr, false);
  if (!doc.is_object()) doc = json::object();
  doc["version"] = 1;
  if (!doc.contains("users") || !doc["users"].is_object()) doc["users"] = json::object();
  // Indexing creates a null entry for a new user, which the next line turns into an object. An
  // existing record keeps its other fields, while password and friends are overwritten.
  json& record = doc["users"][user];
  if (!record.is_object()) record = json::object();
  record["password"] = password;
  record["friends"] = friends;
  // Adding an account that was marked deleted brings it back.
  record["deleted"] = false;
  writeAtomically(path, doc.dump(1) + "\n");
}

ControlAnswer DevServer::xmppControl(const std::string& method, const std::string& path, const std::string& body) {
  return httpRequest(method, xmppControlUrl_ + path, body);
}

ControlAnswer DevServer::control(const std::string& method, const std::string& path, const std::string& body) {
  if (controlUrl_.empty()) throw std::runtime_error("control: the Node server does not run");
  return httpRequest(method, controlUrl_ + path, body);
}

// Speaks HTTP over a plain socket and reads until the server closes. If the connection fails or
// the reply has no complete head, the answer keeps its default status instead of throwing; only a
// missing media double throws.
ControlAnswer DevServer::mediaControl(const std::string& method, const std::string& path, const std::string& body) {
  // The double's control URL is "http://127.0.0.1:<port>"; it answers with Content-Length and closes.
  const std::string prefix = "http://127.0.0.1:";
  if (mediaControlUrl_.rfind(prefix, 0) != 0) throw std::runtime_error("mediaControl: no media double");
  const int port = std::atoi(mediaControlUrl_.c_str() + prefix.size());
  ControlAnswer answer;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return answer;
  // Twenty seconds for each blocking socket call, not for the whole exchange.
  const timeval limit{20, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  std::string out;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    const std::string request = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                                "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    bool sent = true;
    for (std::size_t at = 0; sent && at < request.size();) {
      // send() may take only part of the request, so the loop continues from `at`. MSG_NOSIGNAL
      // makes a closed peer an error here instead of a SIGPIPE that would end the test process.
      const ssize_t n = ::send(fd, request.data() + at, request.size() - at, MSG_NOSIGNAL);
      sent = n > 0;
      if (sent) at += static_cast<std::size_t>(n);
    }
    char buf[16384];
    // Ends at 0, when the peer has closed, and at -1, on an error or the time limit; what arrived
    // until then is still parsed.
    for (ssize_t n; sent && (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  const auto headEnd = out.find("\r\n\r\n");
  const auto space = out.find(' ');
  // In "HTTP/1.1 200 OK" the code follows the first space. A first space beyond the head means
  // there is no status line to read.
  if (headEnd == std::string::npos || space == std::string::npos || space > headEnd) return answer;
  answer.status = std::atol(out.c_str() + space + 1);
  answer.body = out.substr(headEnd + 4);
  return answer;
}

std::vector<QueuedPush> DevServer::takePushes(const std::string& token) {
  const ControlAnswer answer = control("POST", "/control/calls/pushes/take", json{{"token", token}}.dump());
  const json doc = json::parse(answer.body, nullptr, false);
  if (answer.status != 200 || !doc.is_object() || !doc.contains("pushes") || !doc["pushes"].is_array()) {
    throw std::runtime_error("control: taking the pushes of " + token + ": " + answer.body);
  }
  std::vector<QueuedPush> out;
  for (const json& p : doc["pushes"]) {
    // The payload is turned back into JSON text, "{}" when absent; other missing fields become 0
    // or an empty string.
    out.push_back({p.value("seq", 0LL), p.value("token", ""), p.value("channel", ""), p.value("user", ""),
                   p.value("deviceId", ""), p.value("kind", ""), p.value("payload", json::object()).dump()});
  }
  return out;
}

void DevServer::sendEvent(const std::string& to, const std::string& xml, const std::string& from) {
  json body = {{"to", to}, {"xml", xml}};
  // With an empty `from` the request carries no such field at all, rather than an empty one.
  if (!from.empty()) body["from"] = from;
  const ControlAnswer answer = xmppControl("POST", "/event", body.dump());
  if (answer.status != 200) throw std::runtime_error("control: event to " + to + ": " + answer.body);
}

long long DevServer::setWireLog(bool on) {
  const ControlAnswer answer = xmppControl("POST", "/wire", json{{"on", on}}.dump());
  const json doc = json::parse(answer.body, nullptr, false);
  if (answer.status != 200 || !doc.is_object()) throw std::runtime_error("control: the wire log: " + answer.body);
  return doc.value("next", 0LL);
}

std::vector<WireStanza> DevServer::wire(long long since, const std::string& user) {
  std::string path = "/wire?since=" + std::to_string(since);
  // The name goes into the query as it stands, so it must not need URL escaping.
  if (!user.empty()) path += "&user=" + user;
  const ControlAnswer answer = xmppControl("GET", path);
  const json doc = json::parse(answer.body, nullptr, false);
  if (answer.status != 200 || !doc.is_object() || !doc.contains("stanzas") || !doc["stanzas"].is_array()) {
    throw std::runtime_error("control: the wire log: " + answer.body);
  }
  std::vector<WireStanza> out;
  for (const json& s : doc["stanzas"]) {
    out.push_back({s.value("seq", 0LL), s.value("dir", ""), s.value("jid", ""), s.value("xml", "")});
  }
  return out;
}

int DevServer::dropConnections(const std::string& user) {
  const ControlAnswer answer = xmppControl("POST", "/drop", json{{"user", user}}.dump());
  if (answer.status != 200) throw std::runtime_error("control: drop " + user + ": " + answer.body);
  // Unlike the other control answers, this one is parsed with exceptions on: a body that is not
  // JSON throws nlohmann's parse_error.
  return json::parse(answer.body).value("dropped", 0);
}

void DevServer::createGroup(const std::string& id, const std::string& owner, const std::vector<std::string>& members,
                            const std::string& name) {
  const json body = {{"id", id}, {"owner", owner}, {"members", members}, {"name", name.empty() ? id : name}};
  const ControlAnswer answer = xmppControl("POST", "/groups", body.dump());
  if (answer.status != 200) throw std::runtime_error("control: group " + id + ": " + answer.body);
}

// The limit applies to each log, not to the sum, and logs that do not exist are skipped. The TURN
// password is masked in the joined text because this text ends up in exception messages.
std::string DevServer::logTail(std::size_t lines) const {
  std::string all;
  for (const auto& file : {dir_ / "devserver.out", runDir() / "prosody.log", runDir() / "prosody.stdout",
                           runDir() / "node.log", runDir() / "media.log", runDir() / "turn.log"}) {
    if (!fs::exists(file)) continue;
    all += "---- " + file.filename().string() + "\n" + lastLines(readFile(file), lines) + "\n";
  }
  return withoutSecret(all, iceServer_.password);
}

}  // namespace qortest
