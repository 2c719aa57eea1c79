/*
 * Encrypts a file to base64 text beside it, decrypts such a file in place, and saves plain data
 * under a checked name. Content flows chunk by chunk through the AES stream and the base64 coder
 * into an AtomicFileWriter, with the two coders swapped when decrypting. The target changes only
 * at commit(), so a failure before it leaves the target as it was and gives an empty result.
 */
#include "core/file_encryption.h"

#include <cstdio>
#include <memory>
#include <vector>

#include "core/aes_cbc.h"
#include "core/atomic_file.h"
#include "core/base64.h"
#include "quorvane/qor_defaults.h"
#include "quorvane/qor_encryption.h"
#include "quorvane/qor_utils_jid.h"

namespace quorvane::files {
namespace {

constexpr std::size_t kChunk = 256 * 1024;

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// The file key is not used directly: its SHA-256 text is what make() receives as the key. Both
// directions come through here, so the same key text and IV lead to the same record.
std::optional<QorEncryption> recordFor(std::string_view fileKey, std::string_view iv) {
  const auto keyText = QorEncryption::sha256(fileKey);
  if (!keyText) return std::nullopt;
  return QorEncryption::make(*keyText, iv);
}

// Reads the file in chunks and hands each to `consume`; false when reading or `consume` fails.
template <class Consume>
bool readChunks(std::FILE* in, Consume&& consume) {
  std::vector<std::uint8_t> buf(kChunk);
  for (;;) {
    const std::size_t n = std::fread(buf.data(), 1, buf.size(), in);
    if (n > 0 && !consume(std::span<const std::uint8_t>(buf.data(), n))) return false;
    // A short read means the end or an error, and ferror tells which. A file of exactly 262144
    // bytes takes a second read of 0 bytes, for which consume is not called.
    if (n < buf.size()) return std::ferror(in) == 0;
  }
}

}  // namespace

bool isPlainFileName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

std::string encryptedFileName(std::string_view fileName) {
  const auto firstDot = fileName.find('.');
  const auto lastDot = fileName.rfind('.');
  const std::string_view first = fileName.substr(0, firstDot);
  const std::string_view last = lastDot == std::string_view::npos ? fileName : fileName.substr(lastDot + 1);
  std::string name(first);
  name += "-encrypted.";
  name += last;
  return name;
}

std::string randomFileKey() { return QorUtils::randomString(32); }

// On success gives the encrypted file's path and its new random key. The key is not written to the
// file, so the caller must keep it to decrypt. The source file stays.
FileResult encryptFile(const std::filesystem::path& at, std::string_view fileName, std::string_view iv) {
  if (!isPlainFileName(fileName)) return {};
  const auto source = at / std::filesystem::path(fileName);
  std::error_code ec;
  if (!std::filesystem::exists(source, ec)) return {};
  const auto target = at / encryptedFileName(fileName);
  const std::string fileKey = randomFileKey();
  const auto record = recordFor(fileKey, iv);
  if (!record) return {};
  FilePtr in(std::fopen(source.c_str(), "rb"));
  if (!in) return {};
  AesCbcStream aes(*record, true);
  AtomicFileWriter out(target);
  if (!aes.ok() || !out.ok()) return {};

  b64::Encoder base64;
  std::vector<std::uint8_t> cipher;
  std::string text;
  // The encoder appends to text, so both buffers are emptied after use. It holds back up to two
  // bytes itself, which lets chunks join without padding in between.
  auto emit = [&] {
    base64.update(cipher, text);
    cipher.clear();
    const bool written = out.write(text);
    text.clear();
    return written;
  };
  const bool read = readChunks(in.get(), [&](std::span<const std::uint8_t> chunk) {
    return aes.update(chunk, cipher) && emit();
  });
  if (!read || !aes.finish(cipher) || !emit()) return {};
  // Must follow the last cipher bytes, since this writes the closing group with any "=" padding.
  base64.finish(text);
  if (!out.write(text) || !out.commit()) return {};
  return {target, fileKey};
}

FileResult decryptFile(const std::filesystem::path& at, std::string_view fileName, std::string_view key,
                       std::string_view iv) {
  if (!isPlainFileName(fileName)) return {};
  const auto source = at / std::filesystem::path(fileName);
  std::error_code ec;
  if (!std::filesystem::exists(source, ec)) return {};
  const auto record = recordFor(key, iv);
  if (!record) return {};
  FilePtr in(std::fopen(source.c_str(), "rb"));
  if (!in) return {};
  AesCbcStream aes(*record, false);
  // The plain file replaces the enciphered one only once it is whole on disk.
  AtomicFileWriter out(source);
  if (!aes.ok() || !out.ok()) return {};

  b64::Decoder base64;
  std::vector<std::uint8_t> cipher;
  std::vector<std::uint8_t> plain;
  const bool read = readChunks(in.get(), [&](std::span<const std::uint8_t> chunk) {
    const std::string_view text(reinterpret_cast<const char*>(chunk.data()), chunk.size());
    if (!base64.update(text, cipher) || !aes.update(cipher, plain)) return false;
    cipher.clear();
    const bool written = out.write(plain);
    plain.clear();
    return written;
  });
  // The source is closed before commit() renames the new file over it.
  in.reset();
  // Evaluated left to right: a cut-off base64 text or a failing last cipher step stops before
  // commit(), and the source keeps its encrypted content.
  if (!read || !base64.finish() || !aes.finish(plain) || !out.write(plain) || !out.commit()) return {};
  return {source, std::string(fileName)};
}

}  // namespace quorvane::files

namespace quorvane {

std::pair<std::optional<std::filesystem::path>, std::optional<std::string>> QorEncryption::encryptFile(
    const std::filesystem::path& at, std::string_view fileName) {
  return files::encryptFile(at, fileName, QorDefaults::IV());
}

// Reads the IV setting at call time, so it must still be the one the file was encrypted with.
std::pair<std::optional<std::filesystem::path>, std::optional<std::string>> QorEncryption::decryptFile(
    const std::filesystem::path& at, std::string_view fileName, std::string_view key) {
  return files::decryptFile(at, fileName, key, QorDefaults::IV());
}

// Replaces an existing file of that name; the path comes back only once the write has succeeded.
std::optional<std::filesystem::path> dataWrite(std::span<const std::uint8_t> data, std::string_view withName,
                                               const std::filesystem::path& path) {
  if (!files::isPlainFileName(withName)) return std::nullopt;
  const auto target = path / std::filesystem::path(withName);
  if (!writeFileAtomically(target, data)) return std::nullopt;
  return target;
}

}  // namespace quorvane
