/*
 * Turns bytes into base64 text and back through two streaming objects, which the one-shot
 * functions drive over a single piece. Both directions keep an incomplete group in carry_ between
 * calls (up to two bytes when encoding, up to three characters when decoding), so where the input
 * is cut does not affect the result. Bulk data takes a fast loop into output grown beforehand, and
 * the rest goes group by group. finish() must come last: it writes the final padded group or
 * reports a cut-off quartet.
 */
#include "core/base64.h"

#include <array>

namespace quorvane::b64 {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// -1 marks every byte outside the alphabet, "=" included, so one sign test catches both stray
// characters and padding.
constexpr std::array<std::int8_t, 256> makeTable() {
  std::array<std::int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return t;
}
constexpr auto kTable = makeTable();

// Packs one to three bytes into the top of a 24-bit value and cuts it into 6-bit indexes; n must
// be at least 1. The single byte 0x4D gives v = 0x4D0000, the indexes 19 and 16, and the text
// "TQ==".
void encodeTriple(const std::uint8_t* p, std::size_t n, std::string& out) {
  std::uint32_t v = static_cast<std::uint32_t>(p[0]) << 16;
  if (n > 1) v |= static_cast<std::uint32_t>(p[1]) << 8;
  if (n > 2) v |= p[2];
  out.push_back(kAlphabet[(v >> 18) & 63]);
  out.push_back(kAlphabet[(v >> 12) & 63]);
  out.push_back(n > 1 ? kAlphabet[(v >> 6) & 63] : '=');
  out.push_back(n > 2 ? kAlphabet[v & 63] : '=');
}

// Decodes one quartet; sets `padded` when it carried "=".
bool decodeQuartet(const char* q, std::vector<std::uint8_t>& out, bool& padded) {
  // Each "=" means one byte less: "TQ==" has pad 2, so two characters are read and one byte comes
  // out.
  int pad = 0;
  if (q[3] == '=') pad = (q[2] == '=') ? 2 : 1;
  std::uint32_t v = 0;
  for (int i = 0; i < 4 - pad; ++i) {
    const auto d = kTable[static_cast<unsigned char>(q[i])];
    if (d < 0) return false;
    v |= static_cast<std::uint32_t>(d) << (18 - 6 * i);
  }
  out.push_back(static_cast<std::uint8_t>(v >> 16));
  if (pad < 2) out.push_back(static_cast<std::uint8_t>(v >> 8));
  if (pad < 1) out.push_back(static_cast<std::uint8_t>(v));
  padded = pad > 0;
  return true;
}

}  // namespace

std::string encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  Encoder e;
  e.update(bytes, out);
  e.finish(out);
  return out;
}

std::optional<std::vector<std::uint8_t>> decode(std::string_view text) {
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  Decoder d;
  if (!d.update(text, out) || !d.finish()) return std::nullopt;
  return out;
}

void Encoder::update(std::span<const std::uint8_t> bytes, std::string& out) {
  std::size_t i = 0;
  while (carryLen_ > 0 && carryLen_ < 3 && i < bytes.size()) carry_[carryLen_++] = bytes[i++];
  if (carryLen_ == 3) {
    encodeTriple(carry_, 3, out);
    carryLen_ = 0;
  }
  // Whole triples straight into the grown text (no per-character append).
  const std::size_t triples = (bytes.size() - i) / 3;
  const std::size_t at = out.size();
  out.resize(at + triples * 4);
  char* dst = out.data() + at;
  for (std::size_t k = 0; k < triples; ++k, i += 3, dst += 4) {
    const std::uint32_t v = static_cast<std::uint32_t>(bytes[i]) << 16 | static_cast<std::uint32_t>(bytes[i + 1]) << 8 |
                            static_cast<std::uint32_t>(bytes[i + 2]);
    // v has only 24 bits, so the top index needs no mask.
    dst[0] = kAlphabet[v >> 18];
    dst[1] = kAlphabet[(v >> 12) & 63];
    dst[2] = kAlphabet[(v >> 6) & 63];
    dst[3] = kAlphabet[v & 63];
  }
  for (; i < bytes.size(); ++i) carry_[carryLen_++] = bytes[i];
}

void Encoder::finish(std::string& out) {
  if (carryLen_ > 0) encodeTriple(carry_, carryLen_, out);
  carryLen_ = 0;
}

bool Decoder::take(char c, std::vector<std::uint8_t>& out) {
  if (ended_) return false;
  carry_[carryLen_++] = c;
  if (carryLen_ < 4) return true;
  carryLen_ = 0;
  // "=" may only stand in the last two places of a quartet, and "x=y" is malformed.
  if (carry_[0] == '=' || carry_[1] == '=' || (carry_[2] == '=' && carry_[3] != '=')) return false;
  bool padded = false;
  if (!decodeQuartet(carry_, out, padded)) return false;
  ended_ = padded;
  return true;
}

bool Decoder::update(std::string_view text, std::vector<std::uint8_t>& out) {
  std::size_t i = 0;
  // The quartet the previous piece began.
  while (carryLen_ > 0 && i < text.size())
    if (!take(text[i++], out)) return false;
  // Whole quartets of the alphabet straight into the grown output (no per-byte append); the first
  // one with padding or a stray character stops it, and take() below decides what it is.
  if (!ended_) {
    const std::size_t quartets = (text.size() - i) / 4;
    const std::size_t at = out.size();
    out.resize(at + quartets * 3);
    std::uint8_t* dst = out.data() + at;
    const char* src = text.data() + i;
    std::size_t k = 0;
    for (; k < quartets; ++k, src += 4, dst += 3) {
      const int a = kTable[static_cast<unsigned char>(src[0])], b = kTable[static_cast<unsigned char>(src[1])],
                c = kTable[static_cast<unsigned char>(src[2])], d = kTable[static_cast<unsigned char>(src[3])];
      // -1 has its sign bit set, so the OR is negative as soon as one of the four is invalid.
      if ((a | b | c | d) < 0) break;
      const auto v = static_cast<std::uint32_t>(a) << 18 | static_cast<std::uint32_t>(b) << 12 |
                     static_cast<std::uint32_t>(c) << 6 | static_cast<std::uint32_t>(d);
      dst[0] = static_cast<std::uint8_t>(v >> 16);
      dst[1] = static_cast<std::uint8_t>(v >> 8);
      dst[2] = static_cast<std::uint8_t>(v);
    }
    // Drops the room grown for quartets that were not decoded; take() then continues at the first
    // of them.
    out.resize(at + k * 3);
    i += k * 4;
  }
  for (; i < text.size(); ++i)
    if (!take(text[i], out)) return false;
  return true;
}

// Leftover characters mean the length was not a multiple of 4. Nothing is reset here, so a new
// text needs a new Decoder.
bool Decoder::finish() { return carryLen_ == 0; }

}  // namespace quorvane::b64
