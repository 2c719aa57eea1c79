#include "quorvane/qor_utils_jid.h"

#include <cmath>

#include "core/secure_random.h"
#include "quorvane/error.h"

namespace quorvane {

namespace {
constexpr std::string_view kRandomAlphabet =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}
}  // namespace

namespace QorUtils {

bool isValidGroupJid(const std::optional<std::string>& groupJid) {
  return groupJid && !groupJid->empty() && contains(*groupJid, "@mix");
}

std::string generateUniqueId() {
  std::uint8_t b[16];
  secureRandomBytes(b, sizeof b);
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x40);  // version 4
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
  static constexpr char hex[] = "0123456789abcdef";
  std::string id;
  id.reserve(32);
  for (std::uint8_t v : b) {
    id.push_back(hex[v >> 4]);
    id.push_back(hex[v & 0x0f]);
  }
  return id;
}

std::string randomString(int of) {
  if (of < 1) throw QorError::arguments_empty_or_nil("argument passed for id is empty", ErrorCode::ARGUMENTS_EMPTY_OR_NIL_OR_INVALID);
  return secureRandomString(kRandomAlphabet, static_cast<std::size_t>(of));
}

double getTimeInMillis() {
  using namespace std::chrono;
  auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  return static_cast<double>(ms) * 1000.0;
}

double getUTCTimeInMillis() { return millisecondsSince1970(std::chrono::system_clock::now()); }

}  // namespace QorUtils

double millisecondsSince1970(std::chrono::system_clock::time_point date) {
  using namespace std::chrono;
  double seconds = duration<double>(date.time_since_epoch()).count();
  return std::round(seconds * 1000.0);
}

namespace Utils {
std::string randomString(int of) {
  if (of < 1) return {};
  return secureRandomString(kRandomAlphabet, static_cast<std::size_t>(of));
}
}  // namespace Utils

}  // namespace quorvane
