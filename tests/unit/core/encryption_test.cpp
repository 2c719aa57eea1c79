// QorEncryption against the `openssl` command as an independent oracle.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

#include "core/base64.h"
#include "core/file_encryption.h"
#include "quorvane/qor_encryption.h"
#include "support/test_support.h"

using quorvane::Bytes;
using quorvane::QorEncryption;
namespace fs = std::filesystem;

namespace {

// Each byte becomes exactly two lowercase digits, high half first, so 0x0f gives "0f". The leading
// zero must stay, because `openssl enc` reads -K and -iv as a run of digit pairs.
std::string hex(const Bytes& b) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (auto c : b) {
    s.push_back(d[c >> 4]);
    s.push_back(d[c & 15]);
  }
  return s;
}
// The length comes from the view, so a NUL inside a std::string is kept, while a plain literal
// ends at its first NUL.
Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// A file that cannot be opened reads as empty Bytes, the same as an empty file. Where the
// difference matters, check the path or the exit status first.
Bytes readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}
// Replaces whatever the file held. The stream closes when the function returns, so a command
// started afterwards sees the complete content.
void writeFile(const fs::path& p, const Bytes& b) {
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}
// The generator's sequence is fixed by the C++ standard, so the same size and seed give the same
// bytes on every run and a failure can be repeated. The cast keeps the low eight bits of each
// number.
Bytes randomBytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  Bytes b(n);
  for (auto& c : b) c = static_cast<std::uint8_t>(gen());
  return b;
}

// Enciphers (or deciphers) `in` with `openssl enc`; `base64` reads/writes the one-line base64 form.
std::optional<Bytes> opensslEnc(const qortest::TempDir& dir, const Bytes& in, const Bytes& key, const Bytes& iv,
                                bool encrypt, bool base64 = false) {
  // The oracle's two files have fixed names inside `dir`, so each call overwrites those of the
  // call before, and they count as entries of that folder.
  writeFile(dir / "oracle.in", in);
  // A key that is not 16 bytes long selects AES-256. The IV needs at least 16 bytes, since the
  // range below takes begin() + 16 without looking at the size.
  std::vector<std::string> argv = {"openssl", "enc", key.size() == 16 ? "-aes-128-cbc" : "-aes-256-cbc",
                                   "-K", hex(key), "-iv", hex(Bytes(iv.begin(), iv.begin() + 16)),
                                   "-in", (dir / "oracle.in").string(), "-out", (dir / "oracle.out").string()};
  if (!encrypt) argv.push_back("-d");
  // With -a alone openssl works with base64 broken into lines; -A makes it a single line, which is
  // the form the library stores.
  if (base64) {
    argv.push_back("-a");
    argv.push_back("-A");
  }
  auto [status, output] = qortest::run(argv);
  // A refusal by openssl, for example over bad padding, becomes an absent value, which never
  // compares equal to real bytes. An expectation against it therefore fails instead of passing on
  // stale output.
  if (status != 0) return std::nullopt;
  return readFile(dir / "oracle.out");
}

// Used as sixteen text bytes, not as hex digits for eight bytes: the tests pass bytes(kIV) to
// openssl, where hex() turns it into 32 digits.
const std::string kIV = "7be3a94d01f8c62e";

}  // namespace

// A key needs 16 or 32 characters and an IV 16, counted as a reader sees them. "\xc3\xa9" plus 15
// letters is 17 bytes but 16 characters, so a record is made.
TEST(QorEncryptionRecord, LengthRulesCountCharactersNotBytes) {
  struct Case {
    std::string key, iv;
    bool made;
  } cases[] = {
      {std::string(16, 'k'), kIV, true},
      {std::string(32, 'k'), kIV, true},
      {std::string(15, 'k'), kIV, false},
      {std::string(17, 'k'), kIV, false},
      {std::string(24, 'k'), kIV, false},  // AES would take 24 bytes; the record does not
      {std::string(33, 'k'), kIV, false},
      {std::string(16, 'k'), std::string(15, 'v'), false},
      {std::string(16, 'k'), std::string(17, 'v'), false},
      {"\xc3\xa9" + std::string(15, 'k'), kIV, true},                  // é: 2 bytes, 1 character
      {"e\xcc\x81" + std::string(15, 'k'), kIV, true},                 // e + combining acute: 1 character
      {"\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd" + std::string(15, 'k'), kIV, true},  // thumbs up + skin tone
      {"\r\n" + std::string(15, 'k'), kIV, true},                      // CR LF is one character
      {std::string(16, 'k'), "\xc3\xa9" + std::string(15, 'v'), true},
  };
  // A record that is made must hold the UTF-8 bytes exactly as given, with nothing normalized or
  // cut. Refused cases have no record to compare, hence the inner check.
  for (const auto& c : cases) {
    auto record = QorEncryption::make(c.key, c.iv);
    EXPECT_EQ(record.has_value(), c.made) << c.key << " / " << c.iv;
    if (record) {
      EXPECT_EQ(record->key, bytes(c.key));
      EXPECT_EQ(record->iv, bytes(c.iv));
    }
  }
}

// The two length rules meet here: the key has 16 characters, enough for make(), but 17 bytes,
// which is no AES key size. The refusal therefore comes from crypt(), so callers have to check
// both results.
TEST(QorEncryptionRecord, MultiByteKeyMakesRecordButCannotCipher) {
  auto record = QorEncryption::make("\xc3\xa9" + std::string(15, 'k'), kIV);
  ASSERT_TRUE(record);
  EXPECT_FALSE(record->crypt(bytes("hello"), QorEncryption::kEncrypt));
}

TEST(QorEncryptionCipher, MatchesOpensslForBothKeySizes) {
  qortest::TempDir dir;
  const std::string key16 = "0123456789abcdef";
  const std::string key32 = "0123456789abcdef0123456789ABCDEF";
  for (const auto& keyText : {key16, key32}) {
    auto record = QorEncryption::make(keyText, kIV);
    ASSERT_TRUE(record);
    // These sizes sit on both sides of the 16-byte block: nothing, less than a block, exactly one
    // block, one byte more, and many blocks.
    for (std::size_t n : {0u, 1u, 15u, 16u, 17u, 1000u}) {
      const Bytes plain = randomBytes(n, static_cast<unsigned>(n));
      auto cipher = record->crypt(plain, QorEncryption::kEncrypt);
      ASSERT_TRUE(cipher);
      // PKCS#7 padding adds between 1 and 16 bytes, so whole blocks grow too: 0 and 15 bytes give
      // 16, 16 and 17 give 32, and 1000 gives 16 * 63 = 1008.
      EXPECT_EQ(cipher->size(), 16 * (n / 16 + 1));
      // Padding and chaining are both covered by comparing every cipher byte with openssl; a round
      // trip alone would also pass if both directions shared the same mistake.
      EXPECT_EQ(*cipher, opensslEnc(dir, plain, record->key, record->iv, true)) << n;
      EXPECT_EQ(record->crypt(*cipher, QorEncryption::kDecrypt), plain) << n;
    }
  }
}

// Failure is reported as an absent result, never as empty bytes, because empty bytes are a valid
// plain text.
TEST(QorEncryptionCipher, DecipherFailuresGiveNoResult) {
  auto record = QorEncryption::make(std::string(32, 'a'), kIV);
  auto other = QorEncryption::make(std::string(32, 'b'), kIV);
  ASSERT_TRUE(record && other);
  EXPECT_FALSE(record->crypt(std::optional<Bytes>{}, QorEncryption::kEncrypt));
  // Cipher text is a whole number of blocks and has at least one, since even an empty text gets a
  // padding block. Fifteen bytes and zero bytes are both refused for that reason.
  EXPECT_FALSE(record->crypt(Bytes(15, 1), QorEncryption::kDecrypt));
  EXPECT_FALSE(record->crypt(Bytes(), QorEncryption::kDecrypt));
  // Four bytes are a fine input for enciphering, so an unknown operation code must not fall back
  // to kEncrypt.
  EXPECT_FALSE(record->crypt(Bytes(4), 7));
  auto cipher = record->encrypt("some secret text");
  ASSERT_TRUE(cipher);
  // Keys, IV and text are fixed, so this outcome is the same on every run. With random keys, a
  // wrong one would leave padding that looks valid about once in 256 tries.
  EXPECT_FALSE(other->crypt(*cipher, QorEncryption::kDecrypt));  // padding check fails
  EXPECT_EQ(record->decrypt(*cipher), "some secret text");
  // Deciphers, but the bytes are not UTF-8.
  EXPECT_FALSE(record->decrypt(record->crypt(bytes("\xff\xfe"), QorEncryption::kEncrypt)));
}

TEST(QorEncryptionSha256, FirstHalfOfOpensslDigest) {
  qortest::TempDir dir;
  for (const std::string text : {"", "myXmppPassword", "isLoggedIn", "a longer text with spaces ~!@#"}) {
    writeFile(dir / "in", bytes(text));
    auto [status, out] = qortest::run({"openssl", "dgst", "-sha256", "-r", (dir / "in").string()});
    ASSERT_EQ(status, 0);
    // With -r openssl prints the digest first and the file name after it. The first 32 of the 64
    // hex digits stand for 16 digest bytes.
    const std::string expected = out.substr(0, 32);
    // The length argument has no influence: 0, 64 and -1 still give 32 characters. That matches
    // the 32-character key size, so the result can go straight into make().
    for (int length : {0, 16, 32, 64, -1}) EXPECT_EQ(QorEncryption::sha256(text, length), expected) << text;
  }
  // Text outside ASCII has no digest here, so a key such as this one cannot be used for
  // enciphering text either.
  EXPECT_FALSE(QorEncryption::sha256("caf\xc3\xa9", 32));
  // Hashing stops at the first NUL: the seven bytes "abc\0def" give the digest of "abc".
  EXPECT_EQ(QorEncryption::sha256(std::string("abc\0def", 7), 32), QorEncryption::sha256("abc", 32));
}

TEST(QorEncryptionHtmlEncoding, EncodeAndDecode) {
  struct Case {
    std::string in;
    std::optional<std::string> out;
  };
  // Letters, digits and the listed marks stay as they are, while '+', '=', '/', '?', '#' and '%'
  // are escaped. A backslash directly before a slash is dropped, so "\\/path" becomes "%2Fpath"; a
  // lone backslash is kept as %5C.
  const Case encode[] = {
      {"abcXYZ019", "abcXYZ019"},
      {"-._~!$&'()*,;:[]", "-._~!$&'()*,;:[]"},
      {"a+b=c", "a%2Bb%3Dc"},
      {"a b/c?d#e%f\"g", "a%20b%2Fc%3Fd%23e%25f%22g"},
      {"\\/path", "%2Fpath"},
      {"back\\slash", "back%5Cslash"},
      {"line\nfeed", "line%0Afeed"},
      {"caf\xc3\xa9", "caf%C3%A9"},
      {"\xff", ""},  // not UTF-8: no percent form, the empty text stands in
  };
  for (const auto& c : encode) EXPECT_EQ(QorEncryption::htmlEncoding(c.in, true), c.out) << c.in;
  // Decoding takes hex digits in either case and leaves '+' alone instead of reading it as a
  // space. A cut or malformed escape, or bytes that are not UTF-8 such as %FF, give an absent
  // result, whereas a failed encoding gives the empty text.
  const Case decode[] = {
      {"a%2Bb%3Dc", "a+b=c"},
      {"caf%c3%a9", "caf\xc3\xa9"},
      {"plain+text", "plain+text"},
      {"100%", std::nullopt},
      {"%4", std::nullopt},
      {"%zz", std::nullopt},
      {"%FF", std::nullopt},
  };
  for (const auto& c : decode) EXPECT_EQ(QorEncryption::htmlEncoding(c.in, false), c.out) << c.in;
}

TEST(QorEncryptionText, EncipheredFormIsBase64OfAesOfPercentForm) {
  qortest::TempDir dir;
  const std::string key = "message-key";
  // The digest's 32 hex characters are themselves the key bytes, which makes this AES-256; they
  // are not turned back into 16 binary bytes.
  const auto keyText = *QorEncryption::sha256(key);
  for (const std::string& text : std::vector<std::string>{"hello", "a+b=c d", "caf\xc3\xa9 \xf0\x9f\x91\x8d", std::string(100, 'x')}) {
    // The free function enciphers and the static member deciphers below, so the two entry points
    // must agree on the format.
    const std::string enciphered = quorvane::encryptDecryptData(key, text, true, kIV);
    // openssl deciphers it back to the percent form.
    auto plain = opensslEnc(dir, bytes(enciphered), bytes(keyText), bytes(kIV), false, true);
    ASSERT_TRUE(plain) << text;
    // The cipher holds the percent form, not the text itself, so another reader of this format has
    // to undo the percent encoding after deciphering.
    EXPECT_EQ(std::string(plain->begin(), plain->end()), QorEncryption::htmlEncoding(text, true));
    EXPECT_EQ(QorEncryption::encryptDecryptData(key, enciphered, false, kIV), text);
  }
}

TEST(QorEncryptionText, EdgeCases) {
  const std::string key = "k";
  const std::string empty = QorEncryption::encryptDecryptData(key, "", true, kIV);
  // An empty text still enciphers to one 16-byte padding block. In base64 that is six groups, 24
  // characters, and the last group carries a single byte, hence the "==".
  EXPECT_EQ(empty.size(), 24u);
  EXPECT_EQ(empty.substr(22), "==");
  EXPECT_EQ(QorEncryption::encryptDecryptData(key, empty, false, kIV), "");
  // The backslash before a slash is lost on the way.
  const auto slashed = QorEncryption::encryptDecryptData(key, "a\\/b", true, kIV);
  EXPECT_EQ(QorEncryption::encryptDecryptData(key, slashed, false, kIV), "a/b");
  // What cannot be deciphered passes through unchanged.
  const auto enciphered = QorEncryption::encryptDecryptData(key, "secret", true, kIV);
  // Three different steps refuse these: the first has characters foreign to base64, the second
  // decodes to 6 bytes, which is no whole block, and the third has a line feed after the padding.
  for (const std::string& in : {std::string("not base64!"), std::string("c2VjcmV0"), enciphered + "\n"})
    EXPECT_EQ(QorEncryption::encryptDecryptData(key, in, false, kIV), in);
  // CBC mixes the IV into the first block only. "secret" and its ten padding bytes fit in that
  // block, so a different IV disturbs the padding and the input comes back.
  EXPECT_EQ(QorEncryption::encryptDecryptData(key, enciphered, false, "0000000000000000"), enciphered);
  EXPECT_EQ(QorEncryption::encryptDecryptData("other", enciphered, false, kIV), enciphered);
  // No usable key or IV: unchanged both ways.
  EXPECT_EQ(QorEncryption::encryptDecryptData("caf\xc3\xa9", "secret", true, kIV), "secret");
  // Failure shows as the unchanged input, not as an absent value, so here the returned text is
  // still plain.
  EXPECT_EQ(QorEncryption::encryptDecryptData(key, "secret", true, "short"), "secret");
}

TEST(Base64, StrictDecodingAndStreamingMatchesOneShot) {
  const Bytes data = randomBytes(1000, 3);
  const std::string text = quorvane::b64::encode(data);
  EXPECT_EQ(quorvane::b64::decode(text), data);
  // None of these sizes but 64 is a multiple of four, and none is a multiple of three, so both
  // coders have to carry an incomplete group from one update() to the next.
  for (std::size_t piece : {1u, 2u, 5u, 7u, 64u}) {
    std::string streamed;
    quorvane::b64::Encoder e;
    for (std::size_t i = 0; i < data.size(); i += piece)
      e.update(std::span<const std::uint8_t>(data).subspan(i, std::min(piece, data.size() - i)), streamed);
    // 1000 bytes are 333 groups of three and one byte over. That last byte and its "==" are
    // written by finish(), so the text is incomplete before this call.
    e.finish(streamed);
    EXPECT_EQ(streamed, text);
    Bytes decoded;
    // Each round takes a new decoder, so no state from an earlier piece size carries over.
    // update() appends to `decoded` and reports a bad character, while finish() tells whether the
    // text ended on a complete group.
    quorvane::b64::Decoder d;
    for (std::size_t i = 0; i < text.size(); i += piece) ASSERT_TRUE(d.update(std::string_view(text).substr(i, piece), decoded));
    EXPECT_TRUE(d.finish());
    EXPECT_EQ(decoded, data);
  }
  // One kind of fault each: a line feed, a cut group, padding inside a group, a single data
  // character, text after the padding, a space, and a foreign character.
  for (const char* bad : {"QUJD\n", "QUJ", "QU=D", "Q===", "QQ==QUJD", "QUJD QUJD", "QU*D"})
    EXPECT_FALSE(quorvane::b64::decode(bad)) << bad;
  EXPECT_EQ(quorvane::b64::decode("QQ=="), bytes("A"));
  EXPECT_EQ(quorvane::b64::decode(""), Bytes());
  // A stray character, or text after the padding, deep in a long text: refused however it is cut.
  std::string stray = text;
  // Position 401 is the second character of a group, since 401 = 4 * 100 + 1, so the fault lies in
  // the middle of a group.
  stray[401] = '*';
  std::string afterPad = "QQ==" + text;
  std::string padInside = text;
  // Offset 600 is a multiple of four, so "QQ==" replaces exactly one group and is valid in itself.
  // The padding followed by more text is the whole fault.
  padInside.replace(600, 4, "QQ==");
  for (const std::string& bad : {stray, afterPad, padInside}) {
    EXPECT_FALSE(quorvane::b64::decode(bad));
    for (std::size_t piece : {1u, 3u, 256u}) {
      Bytes out;
      quorvane::b64::Decoder d;
      bool ok = true;
      // The loop stops at the first refusal. The fault may be reported by update() or only by
      // finish(), so the check below accepts either.
      for (std::size_t i = 0; i < bad.size() && ok; i += piece) ok = d.update(std::string_view(bad).substr(i, piece), out);
      EXPECT_FALSE(ok && d.finish()) << piece;
    }
  }
  // The standard's test vectors, each also streamed a byte at a time.
  const std::pair<const char*, const char*> vectors[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
                                                         {"foo", "Zm9v"},  {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
                                                         {"foobar", "Zm9vYmFy"}};
  for (const auto& [plain, encoded] : vectors) {
    EXPECT_EQ(quorvane::b64::encode(bytes(plain)), encoded) << plain;
    std::string streamed;
    quorvane::b64::Encoder e;
    // One-byte pieces make the encoder hold back up to two bytes, the most that can wait for a
    // group of three.
    for (const auto b : bytes(plain)) e.update(std::span<const std::uint8_t>(&b, 1), streamed);
    e.finish(streamed);
    EXPECT_EQ(streamed, encoded) << plain;
  }
}

// ---- files ----------------------------------------------------------------------------------

namespace files = quorvane::files;

// The base runs up to the first dot and the extension starts after the last, so "a.tar.gz" loses
// its middle part. Without a dot the whole name serves as both, giving "notes-encrypted.notes",
// and ".hidden" has an empty base.
TEST(FileEncryption, EncryptedFileNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"photo.jpg", "photo-encrypted.jpg"},
      {"a.tar.gz", "a-encrypted.gz"},
      {"notes", "notes-encrypted.notes"},
      {".hidden", "-encrypted.hidden"},
  };
  for (auto [in, out] : cases) EXPECT_EQ(files::encryptedFileName(in), out);
}

TEST(FileEncryption, RandomFileKeys) {
  const auto a = files::randomFileKey();
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(a.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"), std::string::npos);
  // There are 62^32 possible keys, about 2^190, so two equal ones in a row would mean the
  // generator repeats itself.
  EXPECT_NE(a, files::randomFileKey());
}

TEST(FileEncryption, StreamedFileEqualsOneShotAndOpensslDeciphersIt) {
  qortest::TempDir dir;
  // Sizes around the chunk size (256 KiB) and the base64 and block boundaries.
  for (std::size_t n : {0u, 5u, 262143u, 262144u, 262145u, 600001u}) {
    const Bytes plain = randomBytes(n, static_cast<unsigned>(n + 1));
    writeFile(dir / "clip.mp4", plain);
    // Every round writes the same clip-encrypted.mp4, over the deciphered content the round before
    // left there.
    auto [file, key] = files::encryptFile(dir.path(), "clip.mp4", kIV);
    ASSERT_TRUE(file && key) << n;
    EXPECT_EQ(*file, dir / "clip-encrypted.mp4");
    EXPECT_EQ(readFile(dir / "clip.mp4"), plain);  // the source stays
    // The copy is readable and writable by its owner alone.
    EXPECT_EQ(fs::status(*file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    // The returned file key is not the AES key: its digest text is, just as for enciphered
    // messages.
    const auto record = QorEncryption::make(*QorEncryption::sha256(*key), kIV);
    const Bytes stored = readFile(*file);
    const std::string oneShot = quorvane::b64::encode(*record->crypt(plain, QorEncryption::kEncrypt));
    EXPECT_EQ(std::string(stored.begin(), stored.end()), oneShot) << n;
    // Sizes 0 and 5 go through openssl directly. The larger files rest on the comparison with the
    // one-shot form above.
    if (n < 1000) {
      EXPECT_EQ(opensslEnc(dir, stored, record->key, record->iv, false, true), plain) << n;
    }

    // Deciphering replaces the enciphered file in place and keeps its name. Afterwards
    // clip-encrypted.mp4 holds plain bytes, so `stored` had to be read before this call.
    auto [back, name] = files::decryptFile(dir.path(), "clip-encrypted.mp4", *key, kIV);
    ASSERT_TRUE(back && name) << n;
    EXPECT_EQ(*back, dir / "clip-encrypted.mp4");
    EXPECT_EQ(*name, "clip-encrypted.mp4");
    EXPECT_EQ(readFile(*back), plain) << n;
  }
}

TEST(FileEncryption, FailuresLeaveFilesAlone) {
  qortest::TempDir dir;
  writeFile(dir / "a.tar.gz", bytes("archive bytes"));
  auto [file, key] = files::encryptFile(dir.path(), "a.tar.gz", kIV);
  ASSERT_TRUE(file && key);
  EXPECT_EQ(file->filename(), "a-encrypted.gz");
  // The same form under a fixed file key, so that the wrong-key checks below are deterministic.
  key = "fixedFileKey0123456789abcdefghij";
  const auto record = QorEncryption::make(*QorEncryption::sha256(*key), kIV);
  const std::string text = quorvane::b64::encode(*record->crypt(bytes("archive bytes"), QorEncryption::kEncrypt));
  const Bytes enciphered(text.begin(), text.end());
  writeFile(*file, enciphered);

  // Counts the folder's entries, so a leftover temporary file under any name would show.
  auto count = [&] { return std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()); };
  const auto before = count();
  // A failure leaves both halves of the pair absent, the path as well as the key or name.
  const std::pair<std::optional<fs::path>, std::optional<std::string>> none;
  EXPECT_EQ(files::decryptFile(dir.path(), "a-encrypted.gz", "wrong key", kIV), none);
  EXPECT_EQ(files::decryptFile(dir.path(), "a-encrypted.gz", *key, "0000000000000000"), none);
  EXPECT_EQ(files::decryptFile(dir.path(), "a-encrypted.gz", *key, "short"), none);
  EXPECT_EQ(files::decryptFile(dir.path(), "a.tar.gz", *key, kIV), none);  // not base64
  EXPECT_EQ(files::decryptFile(dir.path(), "missing", *key, kIV), none);
  EXPECT_EQ(readFile(*file), enciphered);
  EXPECT_EQ(count(), before);  // no temporary file left behind

  // A missing source must not leave an empty destination behind.
  EXPECT_EQ(files::encryptFile(dir.path(), "missing.jpg", kIV), none);
  EXPECT_FALSE(fs::exists(dir / "missing-encrypted.jpg"));
  EXPECT_EQ(files::encryptFile(dir.path(), "a.tar.gz", "short"), none);
  // Names that would reach outside the folder are refused.
  fs::create_directory(dir / "sub");
  // The target of "../a.tar.gz" exists and the IV is valid, so the name itself is what gets
  // refused.
  EXPECT_EQ(files::encryptFile(dir / "sub", "../a.tar.gz", kIV), none);
  EXPECT_EQ(files::decryptFile(dir / "sub", "../a-encrypted.gz", *key, kIV), none);
  // The one extra entry is the folder "sub" made above.
  EXPECT_EQ(count(), before + 1);
  // The right key still works after all the refusals, which shows that the arguments caused them
  // and that the enciphered file was not damaged.
  EXPECT_EQ(files::decryptFile(dir.path(), "a-encrypted.gz", *key, kIV).first, *file);
  EXPECT_EQ(readFile(*file), bytes("archive bytes"));
}

TEST(FileEncryption, DataWrite) {
  qortest::TempDir dir;
  const Bytes data = bytes("payload");
  auto path = quorvane::dataWrite(data, "out.bin", dir.path());
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, dir / "out.bin");
  EXPECT_EQ(readFile(*path), data);
  // An existing file is replaced as a whole: the shorter "new" leaves no tail of "payload".
  EXPECT_EQ(quorvane::dataWrite(bytes("new"), "out.bin", dir.path()), dir / "out.bin");
  EXPECT_EQ(readFile(*path), bytes("new"));
  // A missing folder is not created, and a name that climbs out of the folder is refused even
  // though the parent exists.
  EXPECT_FALSE(quorvane::dataWrite(data, "x", dir / "no-such-folder"));
  EXPECT_FALSE(quorvane::dataWrite(data, "../x", dir.path()));
}
