// AES-CBC with PKCS#7 padding over OpenSSL EVP, streamed: the one-shot QorEncryption::crypt and
// the chunked file cipher both run through it, so both give the same bytes.
// Code: src/core/qor_encryption.cpp (AesCbcStream and isValidUtf8 sit beside the one-shot cipher).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "quorvane/qor_encryption.h"

typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;

namespace quorvane {

class AesCbcStream {
 public:
  // Fails (ok() false) for a key of another byte count than 16, 24 or 32 or an IV under 16 bytes
  // (the first 16 IV bytes are used).
  AesCbcStream(const QorEncryption& record, bool encrypt);
  ~AesCbcStream();
  AesCbcStream(const AesCbcStream&) = delete;
  AesCbcStream& operator=(const AesCbcStream&) = delete;

  bool ok() const { return ctx_ != nullptr; }
  // Appends the output to `out`.
  bool update(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out);
  // Appends the last block; deciphering fails on input that is not whole blocks or bad padding.
  bool finish(std::vector<std::uint8_t>& out);

 private:
  EVP_CIPHER_CTX* ctx_ = nullptr;
};

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past
// U+10FFFF).
bool isValidUtf8(std::span<const std::uint8_t> bytes);

}  // namespace quorvane
