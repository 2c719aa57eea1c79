// The bare XMPP client of the end-to-end messaging benchmark (bench/messaging_e2e.cpp): TLS with
// OpenSSL and a few string searches, nothing else. It logs in as any client of the local back end
// does (STARTTLS, SASL PLAIN with the enciphered login record, a bound resource, the initial
// presence), then reads commands on standard input and prints events on standard output in the
// example host's words, so the benchmark drives both pairs alike:
//
//   send JID TEXT       a <message type='chat'/> with TEXT as its body
//   quit                closes the stream and exits 0 (so does the end of the input)
//
//   host: connected                        the presence is out: messages reach this client
//   host: received ID from JID: TEXT       a message with a body (JID without its resource)
//   host: failed: WHY                      the login failed (exit status 1)
//
// usage: qor_bench_bare_xmpp PORT DOMAIN USER PASSWORD CA_FILE KEY_MATERIAL IV   (server on 127.0.0.1)
//
// It stores nothing, sends no receipts and asks for no acknowledgements: the floor a client of
// this server can reach.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

[[noreturn]] void fail(const std::string& why) {
  std::printf("host: failed: %s\n", why.c_str());
  std::fflush(stdout);
  std::exit(1);
}

std::string base64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// The server's password check: Base64 of AES-256-CBC over {"password":..,"currentTimestamp":..},
// keyed by the first 32 hex digits of SHA-256 of the key material written three times.
std::string loginRecord(const std::string& password, const std::string& material, const std::string& iv) {
  unsigned char digest[32];
  const std::string thrice = material + material + material;
  EVP_Digest(thrice.data(), thrice.size(), digest, nullptr, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key;
  for (int i = 0; i < 16; ++i) key += {kHex[digest[i] >> 4], kHex[digest[i] & 15]};
  const long long now = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
  const std::string plain = "{\"password\":\"" + password + "\",\"currentTimestamp\":" + std::to_string(now) + "}";
  std::string sealed(plain.size() + 32, '\0');
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0, tail = 0;
  if (iv.size() != 16 ||
      !EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                          reinterpret_cast<const unsigned char*>(iv.data())) ||
      !EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(sealed.data()), &n,
                         reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size())) ||
      !EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(sealed.data()) + n, &tail))
    fail("login record");
  EVP_CIPHER_CTX_free(ctx);
  sealed.resize(static_cast<std::size_t>(n + tail));
  return base64(sealed);
}

std::string escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '\'': out += "&apos;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string unescaped(std::string_view text) {
  static constexpr std::pair<std::string_view, char> kEntities[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&apos;", '\''}, {"&quot;", '"'}};
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    bool replaced = false;
    if (text[i] == '&')
      for (const auto& [entity, c] : kEntities)
        if (text.substr(i, entity.size()) == entity) {
          out += c;
          i += entity.size();
          replaced = true;
          break;
        }
    if (!replaced) out += text[i++];
  }
  return out;
}

// An attribute of an opening tag, either quote; "" when absent.
std::string attribute(std::string_view tag, std::string_view name) {
  for (std::size_t at = tag.find(name); at != std::string_view::npos; at = tag.find(name, at + 1)) {
    const std::size_t eq = at + name.size();
    if (at == 0 || tag[at - 1] != ' ' || eq + 1 >= tag.size() || tag[eq] != '=') continue;
    const char quote = tag[eq + 1];
    const std::size_t end = tag.find(quote, eq + 2);
    if (end == std::string_view::npos) return "";
    return unescaped(tag.substr(eq + 2, end - eq - 2));
  }
  return "";
}

class Stream {
 public:
  Stream(int port, std::string domain) : domain_(std::move(domain)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) fail("connect");
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }

  // Blocking login; afterwards the socket is non-blocking and run() takes over.
  void logIn(const std::string& user, const std::string& password, const std::string& caFile,
             const std::string& material, const std::string& iv) {
    open();
    readUntil("</stream:features>");
    writePlain("<starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>");
    readUntil("<proceed");
    ctx_ = SSL_CTX_new(TLS_client_method());
    if (!ctx_ || SSL_CTX_load_verify_locations(ctx_, caFile.c_str(), nullptr) != 1) fail("CA file");
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
    ssl_ = SSL_new(ctx_);
    SSL_set_fd(ssl_, fd_);
    SSL_set_tlsext_host_name(ssl_, domain_.c_str());
    SSL_set1_host(ssl_, domain_.c_str());
    if (SSL_connect(ssl_) != 1) fail("TLS handshake");
    in_.clear();
    open();
    const std::string features = readUntil("</stream:features>");
    if (features.find(">PLAIN<") == std::string::npos) fail("the server offers no PLAIN");
    writeAll("<auth xmlns='urn:ietf:params:xml:ns:xmpp-sasl' mechanism='PLAIN'>" +
             base64(std::string(1, '\0') + user + '\0' + loginRecord(password, material, iv)) + "</auth>");
    if (readUntil("<success", "<failure").find("<success") == std::string::npos) fail("authentication");
    in_.clear();
    open();
    readUntil("</stream:features>");
    writeAll("<iq type='set' id='bind'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'><resource>bare</resource>"
             "</bind></iq>");
    if (readUntil("</iq>").find("<jid>") == std::string::npos) fail("bind");
    writeAll("<presence/>");
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    std::printf("host: connected\n");
    std::fflush(stdout);
  }

  // Commands from standard input, messages from the server, until quit or either side's end.
  void run() {
    ::fcntl(0, F_SETFL, ::fcntl(0, F_GETFL) | O_NONBLOCK);
    std::string commands;
    for (;;) {
      pollfd fds[2] = {{0, POLLIN, 0}, {fd_, static_cast<short>(POLLIN | (out_.empty() ? 0 : POLLOUT)), 0}};
      if (::poll(fds, 2, -1) < 0) continue;
      if (fds[0].revents) {
        char chunk[65536];
        const ssize_t n = ::read(0, chunk, sizeof chunk);
        if (n == 0) return close();
        if (n > 0) commands.append(chunk, static_cast<std::size_t>(n));
        for (std::size_t end; (end = commands.find('\n')) != std::string::npos; commands.erase(0, end + 1)) {
          const std::string_view line(commands.data(), end);
          if (line == "quit") return close();
          if (line.substr(0, 5) != "send ") continue;
          const std::size_t space = line.find(' ', 5);
          if (space == std::string_view::npos) continue;
          out_ += "<message type='chat' to='" + escaped(line.substr(5, space - 5)) + "' id='b" +
                  std::to_string(++sent_) + "'><body>" + escaped(line.substr(space + 1)) + "</body></message>";
        }
      }
      flush();
      if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
        if (!readAvailable()) return;
        printMessages();
      }
    }
  }

 private:
  void open() {
    const std::string header = "<?xml version='1.0'?><stream:stream to='" + domain_ +
                               "' xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams' version='1.0'>";
    ssl_ ? writeAll(header) : writePlain(header);
  }

  void writePlain(const std::string& text) {
    if (::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size())) fail("write");
  }

  void writeAll(const std::string& text) {
    out_ += text;
    while (!out_.empty())
      if (!flush()) fail("write");
  }

  // Writes what it can of out_; false when the stream broke.
  bool flush() {
    while (!out_.empty()) {
      const int n = SSL_write(ssl_, out_.data(), static_cast<int>(out_.size()));
      if (n > 0) {
        out_.erase(0, static_cast<std::size_t>(n));
        continue;
      }
      const int error = SSL_get_error(ssl_, n);
      return error == SSL_ERROR_WANT_WRITE || error == SSL_ERROR_WANT_READ;
    }
    return true;
  }

  // Blocking reads until one of the patterns arrived; answers what was read.
  std::string readUntil(std::string_view pattern, std::string_view other = {}) {
    while (in_.find(pattern) == std::string::npos && (other.empty() || in_.find(other) == std::string::npos)) {
      char chunk[16384];
      const int n = ssl_ ? SSL_read(ssl_, chunk, sizeof chunk) : static_cast<int>(::recv(fd_, chunk, sizeof chunk, 0));
      if (n <= 0) fail("the server closed the stream while logging in");
      in_.append(chunk, static_cast<std::size_t>(n));
    }
    std::string read = std::move(in_);
    in_.clear();
    return read;
  }

  // Non-blocking: everything OpenSSL has; false at the stream's end.
  bool readAvailable() {
    for (;;) {
      char chunk[65536];
      const int n = SSL_read(ssl_, chunk, sizeof chunk);
      if (n > 0) {
        in_.append(chunk, static_cast<std::size_t>(n));
        continue;
      }
      const int error = SSL_get_error(ssl_, n);
      return error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE;
    }
  }

  // Each complete <message> with a body; everything else the server sends is skipped.
  void printMessages() {
    std::string lines;
    for (;;) {
      const std::size_t start = in_.find("<message");
      if (start == std::string::npos) {
        in_.erase(0, in_.size() > 8 ? in_.size() - 8 : 0);  // may hold the start of "<message"
        break;
      }
      const std::size_t end = in_.find("</message>", start);
      if (end == std::string::npos) {
        in_.erase(0, start);
        break;
      }
      const std::string_view stanza(in_.data() + start, end - start);
      const std::string_view tag = stanza.substr(0, stanza.find('>'));
      const std::size_t body = stanza.find("<body>");
      const std::size_t bodyEnd = stanza.find("</body>");
      if (body != std::string_view::npos && bodyEnd != std::string_view::npos && bodyEnd > body) {
        std::string from = attribute(tag, "from");
        from = from.substr(0, from.find('/'));
        lines += "host: received " + attribute(tag, "id") + " from " + from + ": " +
                 unescaped(stanza.substr(body + 6, bodyEnd - body - 6)) + "\n";
      }
      in_.erase(0, end + 10);
    }
    if (!lines.empty()) {
      std::fwrite(lines.data(), 1, lines.size(), stdout);
      std::fflush(stdout);
    }
  }

  void close() {
    out_ += "</stream:stream>";
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
    flush();
    SSL_shutdown(ssl_);
  }

  std::string domain_;
  int fd_ = -1;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  std::string in_, out_;
  unsigned long long sent_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 8) {
    std::fprintf(stderr, "usage: %s PORT DOMAIN USER PASSWORD CA_FILE KEY_MATERIAL IV\n", argv[0]);
    return 2;
  }
  ::signal(SIGPIPE, SIG_IGN);
  Stream stream(std::atoi(argv[1]), argv[2]);
  stream.logIn(argv[3], argv[4], argv[5], argv[6], argv[7]);
  stream.run();
  return 0;
}
