#include "net/tls_trust.h"

#include <arpa/inet.h>

#include <openssl/pem.h>
#include <openssl/x509.h>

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
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_file(pemFile.c_str(), "r"), BIO_free);
  if (!bio) {
    qorPrint("#tls CA file cannot be read");
    return false;
  }
  int added = 0;
  while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
    if (X509_STORE_add_cert(store, cert) == 1) ++added;
    X509_free(cert);
  }
  if (added == 0) qorPrint("#tls CA file holds no usable certificate");
  return added > 0;
}

}  // namespace quorvane::net
