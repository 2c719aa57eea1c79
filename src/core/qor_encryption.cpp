/*
 * Encrypts and decrypts bytes with AES in CBC mode, and builds on that a text form that is
 * percent-encoded, enciphered and then base64-encoded. QorEncryption::make checks key and IV
 * lengths, crypt runs one AesCbcStream over the whole input, and the stream owns the OpenSSL
 * context from construction through update and finish. Failures travel as false or an absent value
 * up to encryptDecryptData, which returns its input instead.
 */
#include "quorvane/qor_encryption.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cstring>

#include "core/aes_cbc.h"
#include "core/lower_hex.h"
#include "core/base64.h"
#include "core/percent_coding.h"
#include "platform/debug_print.h"
#include "core/unicode_text.h"

namespace quorvane {

// ---- AES-CBC stream -------------------------------------------------------------------------

AesCbcStream::AesCbcStream(const QorEncryption& record, bool encrypt) {
  // The key's byte count picks the cipher, so 32 bytes select AES-256. Failed setup throws
  // nothing; update and finish test ctx_ and return false.
  const EVP_CIPHER* cipher = nullptr;
  switch (record.key.size()) {
    case 16: cipher = EVP_aes_128_cbc(); break;
    case 24: cipher = EVP_aes_192_cbc(); break;
    case 32: cipher = EVP_aes_256_cbc(); break;
    default: return;
  }
  // CBC setup reads 16 bytes from the IV pointer, so a shorter IV would be read past its end; of a
  // longer one just the first 16 count.
  if (record.iv.size() < 16) return;
  ctx_ = EVP_CIPHER_CTX_new();
  if (!ctx_) return;
  if (EVP_CipherInit_ex(ctx_, cipher, nullptr, record.key.data(), record.iv.data(), encrypt ? 1 : 0) != 1) {
    EVP_CIPHER_CTX_free(ctx_);
    ctx_ = nullptr;
  }
}

AesCbcStream::~AesCbcStream() {
  if (ctx_) EVP_CIPHER_CTX_free(ctx_);
}

bool AesCbcStream::update(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out) {
  if (!ctx_) return false;
  const std::size_t start = out.size();
  // An update may write up to one block more than it is given, hence the 16 spare bytes.
  // Encrypting 20 bytes writes 16 here and holds 4 back for finish.
  out.resize(start + in.size() + 16);
  std::size_t done = 0;
  std::size_t written = 0;
  // EVP takes int lengths: feed very large inputs in pieces.
  while (done < in.size()) {
    const int piece = static_cast<int>(std::min<std::size_t>(in.size() - done, 1u << 30));
    int len = 0;
    if (EVP_CipherUpdate(ctx_, out.data() + start + written, &len, in.data() + done, piece) != 1) {
      out.resize(start);
      return false;
    }
    done += static_cast<std::size_t>(piece);
    written += static_cast<std::size_t>(len);
  }
  out.resize(start + written);
  return true;
}

bool AesCbcStream::finish(std::vector<std::uint8_t>& out) {
  if (!ctx_) return false;
  const std::size_t start = out.size();
  // The last step writes at most one block. For those 20 bytes it pads the held 4 to 16, giving 32
  // in all. When decrypting it strips the padding, and fails if the total is not a multiple of 16
  // or the padding is malformed.
  out.resize(start + 16);
  int len = 0;
  if (EVP_CipherFinal_ex(ctx_, out.data() + start, &len) != 1) {
    out.resize(start);
    return false;
  }
  out.resize(start + static_cast<std::size_t>(len));
  return true;
}

bool isValidUtf8(std::span<const std::uint8_t> s) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    // ASCII, the common case, eight bytes at a time.
    while (i + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, s.data() + i, 8);
      // A set top bit in one of the eight bytes means non-ASCII text is near, so the byte-wise
      // code below takes over. The test does not depend on byte order.
      if (word & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i >= n) break;
    const std::uint8_t c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    std::uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > n) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    // Rejects overlong forms, surrogates and values past 10FFFF: E0 80 AF has valid continuation
    // bytes but yields 2F, below 800, and ED A0 80 yields D800.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
}

namespace {

std::span<const std::uint8_t> bytesOf(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

Bytes toBytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

std::optional<std::string> percentEncode(std::string_view content) {
  std::string text;
  text.reserve(content.size());
  // "\/" (an escaped slash of JSON text) becomes "/".
  for (std::size_t i = 0; i < content.size(); ++i) {
    if (content[i] == '\\' && i + 1 < content.size() && content[i + 1] == '/') {
      text.push_back('/');
      // Skips the slash just written. Decoding cannot bring the dropped backslash back: a\/b
      // returns as a/b.
      ++i;
    } else {
      text.push_back(content[i]);
    }
  }
  // Everything outside the host set is escaped, and "+" and "=" as well. A text that is not
  // UTF-8 has no percent form: the empty text stands in for it.
  return percent::encode(text, percent::AllowedSet::urlHost, "+=");
}

}  // namespace

// ---- QorEncryption --------------------------------------------------------------------------

std::optional<QorEncryption> QorEncryption::make(std::string_view encryptionKey,
                                                 std::string_view initializationVector) {
  const std::size_t keyLength = characterCount(encryptionKey);
  if (keyLength != 16 && keyLength != 32) {
    qorPrint("Error: Failed to set a key.");
    return std::nullopt;
  }
  if (characterCount(initializationVector) != 16) {
    qorPrint("Error: Failed to set an initial vector.");
    return std::nullopt;
  }
  return QorEncryption{toBytes(encryptionKey), toBytes(initializationVector)};
}

std::optional<Bytes> QorEncryption::crypt(const std::optional<Bytes>& data, std::uint32_t option) const {
  if (!data) return std::nullopt;
  return crypt(std::span<const std::uint8_t>(*data), option);
}

// A Bytes argument converts equally well to an optional and to a span, so without this exact match
// the call would be ambiguous.
std::optional<Bytes> QorEncryption::crypt(const Bytes& data, std::uint32_t option) const {
  return crypt(std::span<const std::uint8_t>(data), option);
}

std::optional<Bytes> QorEncryption::crypt(std::span<const std::uint8_t> data, std::uint32_t option) const {
  if (option != kEncrypt && option != kDecrypt) return std::nullopt;
  AesCbcStream stream(*this, option == kEncrypt);
  Bytes out;
  out.reserve(data.size() + 16);
  if (!stream.update(data, out) || !stream.finish(out)) return std::nullopt;
  return out;
}

std::optional<Bytes> QorEncryption::encrypt(std::string_view string) const {
  return crypt(bytesOf(string), kEncrypt);
}

std::optional<std::string> QorEncryption::decrypt(const std::optional<Bytes>& data) const {
  auto plain = crypt(data, kDecrypt);
  // A wrong key can by chance leave well-formed padding; the UTF-8 check turns away plain bytes
  // that are not text.
  if (!plain || !isValidUtf8(*plain)) return std::nullopt;
  return std::string(plain->begin(), plain->end());
}

std::optional<std::string> QorEncryption::sha256(std::string_view text, int /*length*/) {
  // The whole text is checked before the cut at NUL, so a non-ASCII byte after a NUL still gives
  // nothing.
  for (unsigned char c : text)
    if (c >= 0x80) return std::nullopt;
  // Handled as a C string: the bytes up to the first NUL.
  if (const auto nul = text.find('\0'); nul != std::string_view::npos) text = text.substr(0, nul);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  // Sixteen bytes make 32 hex characters, a length that make accepts as a key and the stream uses
  // for AES-256.
  return lowerHex(digest, 16);  // the first half of the digest
}

std::optional<std::string> QorEncryption::htmlEncoding(std::string_view content, bool isEncode) {
  return isEncode ? percentEncode(content) : percent::decode(content);
}

std::string QorEncryption::encryptDecryptData(std::string_view key, std::string_view data, bool encrypt,
                                              std::string_view iv) {
  const auto keyText = sha256(key);
  if (!keyText) return std::string(data);
  const auto record = make(*keyText, iv);
  if (!record) return std::string(data);
  if (encrypt) {
    const auto percent = htmlEncoding(data, true);
    if (!percent) return std::string(data);
    const auto cipher = record->encrypt(*percent);
    if (!cipher) return std::string(data);
    return b64::encode(*cipher);
  }
  // Undoes base64, cipher and percent-coding in that order. A step that fails gives data back as
  // it came, so text that b64::decode rejects passes through unchanged.
  const auto raw = b64::decode(data);
  if (!raw) return std::string(data);
  const auto plain = record->decrypt(*raw);
  if (!plain) return std::string(data);
  const auto text = htmlEncoding(*plain, false);
  if (!text) return std::string(data);
  return *text;
}

std::string encryptDecryptData(std::string_view key, std::string_view data, bool encrypt, std::string_view iv) {
  return QorEncryption::encryptDecryptData(key, data, encrypt, iv);
}

}  // namespace quorvane
