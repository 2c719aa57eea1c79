// The web client's side of QR web login, made with the `openssl` command as an independent
// oracle: the AES key is the first 32 hex digits of SHA-256 of the key material written three
// times (openssl dgst), the cipher AES-256-CBC under the message IV (openssl enc).
//
//   std::string qr = qortest::WebClient(material, iv).qrText(R"({"browser":"b",...})");
//   std::optional<std::string> plain = qortest::WebClient(material, iv).open(base64);
#pragma once

#include <cctype>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/test_support.h"

namespace qortest {

class WebClient {
 public:
  WebClient(std::string keyMaterial, std::string iv) : material_(std::move(keyMaterial)), iv_(std::move(iv)) {}

  // The AES key text: 32 lower-case hex digits.
  std::string keyText() const {
    const auto [rc, out] = run({"sh", "-c", "printf %s \"$0$0$0\" | openssl dgst -sha256 -r", material_});
    return rc == 0 ? out.substr(0, 32) : std::string();
  }

  // Base64 (one line) of the AES encipherment of the bytes.
  std::string seal(const std::string& bytes) const {
    const auto out = enc(bytes, true);
    return out ? *out : std::string();
  }
  // A QR text: the JSON percent-encoded as a browser's encodeURIComponent does, then sealed.
  std::string qrText(const std::string& json) const { return seal(uriComponent(json)); }

  // The bytes of a Base64 ciphertext, or none when openssl refuses it.
  std::optional<std::string> open(const std::string& base64) const { return enc(base64, false); }

  static std::string uriComponent(const std::string& text) {
    static const char* hexDigits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
      if (std::isalnum(c) || std::string_view("-_.!~*'()").find(static_cast<char>(c)) != std::string_view::npos) {
        out += static_cast<char>(c);
      } else {
        out += '%';
        out += hexDigits[c >> 4];
        out += hexDigits[c & 15];
      }
    }
    return out;
  }
  // The percent escapes decoded; none for a malformed one.
  static std::optional<std::string> decodeUri(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] != '%') {
        out += text[i];
        continue;
      }
      if (i + 2 >= text.size()) return std::nullopt;
      const std::string digits = text.substr(i + 1, 2);
      if (digits.size() != 2 || !std::isxdigit(static_cast<unsigned char>(digits[0])) ||
          !std::isxdigit(static_cast<unsigned char>(digits[1])))
        return std::nullopt;
      out += static_cast<char>(std::stoi(digits, nullptr, 16));
      i += 2;
    }
    return out;
  }

 private:
  std::optional<std::string> enc(const std::string& in, bool encrypt) const {
    const TempDir dir;
    {
      std::ofstream f(dir / "in", std::ios::binary);
      f << in;
    }
    const std::string key = keyText();
    std::vector<std::string> argv = {"openssl", "enc", "-aes-256-cbc", "-K", hex(key), "-iv", hex(iv_), "-a", "-A",
                                     "-in", (dir / "in").string(), "-out", (dir / "out").string()};
    if (!encrypt) argv.push_back("-d");
    if (run(argv).first != 0) return std::nullopt;
    std::ifstream f(dir / "out", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }

  std::string material_;
  std::string iv_;
};

}  // namespace qortest
