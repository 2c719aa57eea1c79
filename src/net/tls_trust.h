// The TLS rule of the network layer, shared by HTTPS and WSS:
// - the server certificate is always verified (chain and host name) against the system store plus
//   the certificate authorities of the optional PEM file named by the setting
//   QorDefaults::webCAFile ("" = the system store alone); nothing turns verification off;
// - plain http:// and ws:// are accepted only for loopback hosts.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <openssl/types.h>

namespace quorvane::net {

class TlsTrust {
 public:
  // The extra CA file of the setting, read at each call ("" when none).
  static std::string caFile();
  // True for "localhost", 127.0.0.0/8 and ::1 (with or without brackets).
  static bool isLoopbackHost(std::string_view host);
  // Adds every certificate of the PEM file to the store. Returns false (and adds nothing more)
  // when the file cannot be read or holds no certificate.
  static bool addCertificates(X509_STORE* store, const std::string& pemFile);
  // The same for PEM text already read.
  static bool addCertificatesFromPem(X509_STORE* store, std::string_view pem);
  // The text of the PEM file (at most 1 MiB); no value when it cannot be read.
  static std::optional<std::string> readPem(const std::string& pemFile);
};

}  // namespace quorvane::net
