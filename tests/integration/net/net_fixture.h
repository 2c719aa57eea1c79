// What the network tests share: a device root (for the webCAFile setting), a CA with a server
// certificate for "localhost", the Node test server on a plain and a TLS port, and a collector of
// answers delivered on a serial queue.
#pragma once

#include <gtest/gtest.h>

#include <openssl/sha.h>

#include <memory>
#include <mutex>
#include <vector>

#include "net/http_client.h"
#include "platform/dispatch.h"
#include "platform/locations.h"
#include "quorvane/qor_defaults.h"
#include "support/node_server.h"
#include "support/devserver.h"
#include "support/test_support.h"

namespace nettest {

// A CA and a server certificate signed by it (the local back end's make-certificates script).
struct Certificates {
  std::filesystem::path caCertificate;
  std::filesystem::path serverCertificate;
  std::filesystem::path serverKey;
};
inline Certificates makeCertificates(const std::filesystem::path& dir, const std::string& hostName,
                                     const std::string& caName = "Quorvane Test CA") {
  return {qortest::makeCertificates(dir, caName, {hostName}), dir / "server-cert.pem", dir / "server-key.pem"};
}

inline quorvane::platform::DispatchQueue& answerQueue() {
  return quorvane::platform::DispatchQueue::serial("netTestAnswers");
}

inline std::string sha256Hex(std::string_view data) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), d);
  return qortest::hex(std::string_view(reinterpret_cast<const char*>(d), sizeof d));
}

// The test server's byte pattern: byte i is (i * 31 + 7) & 255.
inline std::string pattern(std::size_t from, std::size_t to) {
  std::string s(to - from, '\0');
  for (std::size_t i = from; i < to; ++i) s[i - from] = static_cast<char>((i * 31 + 7) & 255);
  return s;
}

// Answers (and progress reports) as they arrive on the answer queue. The handlers share what
// they record with this object, so an answer that comes after the test gave up waiting (and this
// object is gone) writes into a record still alive, never into freed memory.
struct Answers {
  struct Record {
    std::mutex mutex;
    std::vector<quorvane::net::HttpResult> results;
    std::vector<quorvane::net::HttpProgress> progress;
  };
  std::shared_ptr<Record> record = std::make_shared<Record>();
  std::mutex& mutex = record->mutex;
  std::vector<quorvane::net::HttpResult>& results = record->results;
  std::vector<quorvane::net::HttpProgress>& progress = record->progress;

  Answers() = default;
  Answers(const Answers&) = delete;
  Answers& operator=(const Answers&) = delete;

  quorvane::net::HttpCompletion completion() {
    return [record = record](quorvane::net::HttpResult r) {
      std::lock_guard lock(record->mutex);
      record->results.push_back(std::move(r));
    };
  }
  quorvane::net::HttpProgressHandler progressHandler() {
    return [record = record](const quorvane::net::HttpProgress& p) {
      std::lock_guard lock(record->mutex);
      record->progress.push_back(p);
    };
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return results.size();
  }
  // Waits for `n` answers, then drains the queue once more so a late extra answer would show.
  bool waitFor(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    bool ok = qortest::waitUntil([&] { return count() >= n; }, timeout);
    answerQueue().sync([] {});
    return ok;
  }
  quorvane::net::HttpResult at(std::size_t i) {
    std::lock_guard lock(mutex);
    return results.at(i);
  }
};

class NetFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    quorvane::platform::Locations::setDeviceRoot(tmp.path() / "device");
    certs = makeCertificates(tmp.path() / "certs", "localhost");
    quorvane::QorDefaults::setWebCAFile(certs.caCertificate.string());
  }
  void TearDown() override {
    server.reset();
    quorvane::QorDefaults::setWebCAFile("");
    quorvane::platform::Locations::setDeviceRoot({});
  }

  // Starts the HTTP(S)/WebSocket test server with the given certificate (default: localhost's).
  void startServer(std::optional<Certificates> serverCerts = std::nullopt) {
    auto c = serverCerts.value_or(certs);
    server.reset();
    server = qortest::startOnFreshPorts([&] {
      port = qortest::freeLoopbackPort();
      tlsPort = qortest::freeLoopbackPort();
      return std::make_unique<qortest::NodeServer>(
          tmp.path(), "http_server.js",
          std::vector<std::string>{"--port", std::to_string(port), "--tls-port", std::to_string(tlsPort), "--cert",
                                   c.serverCertificate.string(), "--key", c.serverKey.string()});
    });
  }
  // Server certificates and CA settings for the TLS rule: only the first case may connect.
  struct TlsCase {
    std::string name;
    Certificates serverCerts;
    std::string caSetting;
    bool ok;
  };
  std::vector<TlsCase> tlsCases() {
    const auto otherCa = makeCertificates(tmp / "other-ca", "localhost", "Other CA");
    const auto otherHost = makeCertificates(tmp / "other-host", "otherhost.test");
    return {
        {"our CA, our host", certs, certs.caCertificate.string(), true},
        {"no CA file: the system store does not know the test CA", certs, "", false},
        {"certificate from another CA", otherCa, certs.caCertificate.string(), false},
        {"certificate for another host", otherHost, otherHost.caCertificate.string(), false},
        {"CA file missing", certs, (tmp / "missing.pem").string(), false},
    };
  }

  std::string http(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
  std::string https(const std::string& path) const {
    return "https://localhost:" + std::to_string(tlsPort) + path;
  }

  qortest::TempDir tmp;
  Certificates certs;
  std::unique_ptr<qortest::NodeServer> server;
  int port = 0;
  int tlsPort = 0;
};

}  // namespace nettest
