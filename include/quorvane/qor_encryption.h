// QorEncryption: the library's one symmetric cipher (AES-CBC with PKCS#7 padding), the SHA-256
// key derivation that turns a text into a 32-character key text, the text-in/text-out
// composition used for message bodies, settings and login parameters, and whole-file
// encryption of media.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvane {

using Bytes = std::vector<std::uint8_t>;

// A key and an IV held as bytes. Only make() builds a checked record; it owns its two buffers and
// is copied freely.
struct QorEncryption {
  Bytes key;  // UTF-8 bytes of a key text of 16 or 32 characters
  Bytes iv;   // UTF-8 bytes of an IV text of 16 characters

  // Operation codes of crypt().
  static constexpr std::uint32_t kEncrypt = 0;
  static constexpr std::uint32_t kDecrypt = 1;

  // No record unless the key text has exactly 16 or 32 characters and the IV text exactly 16
  // (characters as a reader sees them, not bytes).
  static std::optional<QorEncryption> make(std::string_view encryptionKey,
                                           std::string_view initializationVector);

  // AES-CBC with PKCS#7 padding: kEncrypt enciphers, kDecrypt deciphers. The key's byte count
  // selects AES-128/192/256. No result for an absent input, a key of another byte count, input
  // that is not whole blocks or bad padding on deciphering. Enciphering n bytes gives
  // 16 * (n / 16 + 1) bytes.
  std::optional<Bytes> crypt(const std::optional<Bytes>& data, std::uint32_t option) const;
  std::optional<Bytes> crypt(const Bytes& data, std::uint32_t option) const;
  std::optional<Bytes> crypt(std::span<const std::uint8_t> data, std::uint32_t option) const;

  // crypt(kEncrypt) over the UTF-8 bytes of the text.
  std::optional<Bytes> encrypt(std::string_view string) const;
  // crypt(kDecrypt), read as UTF-8; none when it is not valid UTF-8.
  std::optional<std::string> decrypt(const std::optional<Bytes>& data) const;

  // The first 32 lower-case hex digits of the SHA-256 of the text's ASCII bytes up to the first
  // NUL. No result for a text with a character outside 7-bit ASCII. `length` has no effect.
  static std::optional<std::string> sha256(std::string_view text, int length = 32);

  // isEncode false: the percent escapes decoded (none for a malformed escape or bytes that are
  // not UTF-8). isEncode true: "\/" becomes "/", then every character outside the URL-host set
  // (letters, digits, -._~!$&'()*+,;=:[]) and every "+" and "=" is written as %XX.
  static std::optional<std::string> htmlEncoding(std::string_view content, bool isEncode);

  // Text in, text out: base64(AES(percent-form(data))) under the key text sha256(key) and the IV
  // text. Never fails: whatever cannot be enciphered or deciphered comes back unchanged.
  static std::string encryptDecryptData(std::string_view key, std::string_view data, bool encrypt,
                                        std::string_view iv);

  // Enciphers the file `fileName` in the folder `at` under a new random 32-character file key
  // and the IV setting QorDefaults::IV(). Writes the base64 text of the ciphertext as
  // "<first part>-encrypted.<last part>" in the same folder and leaves the source in place.
  // Answers (new file, file key), or (none, none) on any failure.
  static std::pair<std::optional<std::filesystem::path>, std::optional<std::string>> encryptFile(
      const std::filesystem::path& at, std::string_view fileName);

  // Deciphers the file `fileName` in the folder `at` (written by encryptFile) with its file key
  // and replaces it by the plain file under the same name. The enciphered file stays untouched
  // until the plain one is complete on disk. Answers (file, fileName), or (none, none).
  static std::pair<std::optional<std::filesystem::path>, std::optional<std::string>> decryptFile(
      const std::filesystem::path& at, std::string_view fileName, std::string_view key);
};

// The same as QorEncryption::encryptDecryptData (the module-level entry).
std::string encryptDecryptData(std::string_view key, std::string_view data, bool encrypt,
                               std::string_view iv);

// Data.write(withName:path:): writes the bytes atomically (owner-only) as the file `withName`
// inside the folder `path`. The file's path, or none when it could not be written.
std::optional<std::filesystem::path> dataWrite(std::span<const std::uint8_t> data,
                                               std::string_view withName,
                                               const std::filesystem::path& path);

}  // namespace quorvane
