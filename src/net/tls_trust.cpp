/*
 * Decides which hosts count as loopback and loads extra PEM certificates into an OpenSSL store.
 * Loading from a file first reads the whole text under a size limit, then hands it to the
 * in-memory variant, so both share one parsing loop. Failures come back as false or no value, and
 * the two loaders also print a line.
 */
#include "net/tls_trust.h"

#include <arpa/inet.h>

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "platform/debug_print.h"
#include "quorvane/qor_defaults.h"

namespace quorvane::net {

std::string TlsTrust::caFile() { return QorDefaults::webCAFile(); }

bool TlsTrust::isLoopbackHost(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host == "localhost" || host == "localhost.") return true;
  std::string text(host);
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

bool TlsTrust::addCertificates(X509_STORE* store, const std::string& pemFile) {
  const auto pem = readPem(pemFile);
  if (!pem) {
    qorPrint("#tls CA file cannot be read");
    return false;
  }
  return addCertificatesFromPem(store, *pem);
}

bool TlsTrust::addCertificatesFromPem(X509_STORE* store, std::string_view pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  int added = 0;
  while (bio) {
    X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr);
    if (!cert) break;
    // The store takes its own reference, so the local one is freed below whether or not the add
    // succeeded.
    if (X509_STORE_add_cert(store, cert) == 1) ++added;
    X509_free(cert);
  }
  if (added == 0) qorPrint("#tls CA file holds no usable certificate");
  return added > 0;
}

std::optional<std::string> TlsTrust::readPem(const std::string& pemFile) {
  constexpr std::uintmax_t kMaxPemBytes = 1024 * 1024;
  std::error_code ec;
  const auto size = std::filesystem::file_size(pemFile, ec);
  // The error is tested along with the size because a failed file_size returns the largest
  // possible value.
  if (ec || size > kMaxPemBytes) return std::nullopt;
  std::ifstream in(pemFile, std::ios::binary);
  std::string text(static_cast<std::size_t>(size), '\0');
  // A file that shrank after it was measured fails this read, so no partial text is returned.
  if (!in || !in.read(text.data(), static_cast<std::streamsize>(text.size()))) return std::nullopt;
  return text;
}

}  // namespace quorvane::net
